#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QList>
#include <QFile>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <limits>
#include <thread>

#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/error.h"
#include "platform/large_heap.h"
#include "platform/log.h"
#include "platform/log_hold.h"
#include "platform/ref_counted.h"
#include "platform/types.h"

namespace orvix {
namespace {

TEST(AssertionsTest, FatalAssertionNamesSourceLineAndCondition) {
  EXPECT_DEATH(ORVIX_ASSERT(1 + 1 == 3), R"(platform_test\.cpp:[0-9]+: Assertion failed: 1 \+ 1 == 3)");
}

TEST(AssertionsTest, DebugAssertionPrintsAndContinues) {
  int evaluated = 0;
  testing::internal::CaptureStderr();
  ORVIX_DEBUG_ASSERT(++evaluated == 2);
  ORVIX_DEBUG_ASSERT(evaluated == 1);  // holds: prints nothing
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(evaluated, 1);
  EXPECT_THAT(out, testing::MatchesRegex(R"(.*platform_test\.cpp:[0-9]+: Failed debug assertion `\+\+evaluated == 2'
)"));
}

#if !defined(__SANITIZE_ADDRESS__)
// Run in a child: the pad and the marking stay for a process's life.
// Exit 0: the heap grew by about the pad at once, small blocks that fill most of
// it do not grow it further, and, where the kernel offers huge pages on
// request, the heap's mapping is marked for them ("hg").
int growHeapAndCheck() {
  constexpr uint64_t Pad = 64u << 20;
  if (platform::growHeapWithLargePages(Pad)) return 7;  // not allowed yet
  platform::allowLargeHeapGrowth();
  auto* before = static_cast<char*>(sbrk(0));
  const bool marked = platform::growHeapWithLargePages(Pad);
  auto* grown = static_cast<char*>(sbrk(0));
  if (uint64_t(grown - before) < Pad - (1u << 20)) return 1;  // the old top counts toward the pad
  for (int i = 0; i < 1000; ++i) {
    auto* p = static_cast<char*>(malloc(32u << 10));
    if (!p) return 2;
    p[0] = char(i);  // kept: the blocks fill the pad
  }
  if (sbrk(0) != grown) return 3;
  QFile thp(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
  const bool offered = thp.open(QIODevice::ReadOnly) && !thp.readAll().contains("[never]");
  if (offered != marked) return 4;
  QFile maps(QStringLiteral("/proc/self/smaps"));
  if (!maps.open(QIODevice::ReadOnly)) return 5;
  const QByteArray text = maps.readAll();
  // The marking splits the heap's mapping: some part of it carries "hg".
  bool largePages = false;
  for (qsizetype heap = text.indexOf("[heap]"); heap >= 0; heap = text.indexOf("[heap]", heap + 1)) {
    const qsizetype flags = text.indexOf("VmFlags:", heap);
    if (flags >= 0 && text.mid(flags, text.indexOf('\n', flags) - flags).contains(" hg")) largePages = true;
  }
  return offered && !largePages ? 6 : 0;
}

TEST(LargeHeapTest, TheHeapGrowsOnceByThePadOnLargePages) {
  EXPECT_EXIT(exit(growHeapAndCheck()), testing::ExitedWithCode(0), "");
}

TEST(LargeHeapTest, ASmallPadDoesNothing) {
  EXPECT_EXIT(
      {
        platform::allowLargeHeapGrowth();
        exit(platform::growHeapWithLargePages(1u << 20) ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST(LogTest, LinesCarryTheirPrefixAndOneNewline) {
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  logInfo("Loaded %d nets", 10);
  logWarning(QStringLiteral("disk almost full\n"));
  logError("plain text with %% kept");
  logMessage(LogLevel::RobotError, QStringLiteral("cannot read"));
  logMessage(LogLevel::RobotWarning, QStringLiteral("slow"));
  setLogSink(old);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "INFO: Loaded 10 nets\n");
  EXPECT_EQ(lines[1], "WARNING: disk almost full\n");
  EXPECT_EQ(lines[2], "ERROR: plain text with %% kept\n");  // no arguments: not a format
  EXPECT_EQ(lines[3], "Error: cannot read\n");
  EXPECT_EQ(lines[4], "Warning: slow\n");
}

// A hold keeps its thread's lines back: a discarded one drops them, a kept
// one writes them when it ends (to the hold around it, when there is one);
// other threads' lines pass.
TEST(LogTest, AHoldDropsOrWritesWhatItsThreadLogged) {
  QList<QByteArray> lines;
  LogSink old = setLogSink([&](const QByteArray& line) { lines.append(line); });
  {
    LogHold outer;
    {
      LogHold thrownAway;
      logInfo("from work done again");
      thrownAway.discard();
    }
    {
      LogHold kept;
      logInfo("kept");
      std::thread([] { logInfo("another thread"); }).join();
      EXPECT_EQ(lines, QList<QByteArray>{"INFO: another thread\n"});
    }
    EXPECT_EQ(lines.size(), 1);  // still held by the outer hold
  }
  setLogSink(old);
  EXPECT_EQ(lines, (QList<QByteArray>{"INFO: another thread\n", "INFO: kept\n"}));
}

TEST(ByteOrderTest, WritesBigEndianAndReadsBack) {
  uint8_t buf[8];
  putBigEndian16(buf, 0x0102);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x02);
  putBigEndian32(buf, 0x3BBA7151);
  EXPECT_EQ(buf[0], 0x3B);
  EXPECT_EQ(buf[3], 0x51);
  putBigEndian64(buf, 0x0102030405060708ULL);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], i + 1);
  EXPECT_EQ(getBigEndian64(buf), 0x0102030405060708ULL);

  putBigEndianFloat(buf, 1.0f);  // 3F 80 00 00
  EXPECT_EQ(getBigEndian32(buf), 0x3F800000u);
  EXPECT_EQ(getBigEndianFloat(buf), 1.0f);
  putBigEndianDouble(buf, -0.0);
  EXPECT_TRUE(std::signbit(getBigEndianDouble(buf)));
  putBigEndianDouble(buf, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(getBigEndianDouble(buf)));
}

TEST(ByteOrderTest, CheckedReadersStopAtTheEnd) {
  const uint8_t data[] = {0x00, 0x00, 0x00, 0x2A, 0xFF};
  uint32_t v32 = 7;
  EXPECT_TRUE(decodeBigEndian32(data, data + 4, &v32));
  EXPECT_EQ(v32, 42u);
  v32 = 7;
  EXPECT_FALSE(decodeBigEndian32(data + 2, data + 5, &v32));  // three bytes left
  EXPECT_EQ(v32, 7u);                                          // untouched
  uint64_t v64 = 0;
  EXPECT_FALSE(decodeBigEndian64(data, data + 5, &v64));
  uint16_t v16 = 0;
  EXPECT_FALSE(decodeBigEndian16(nullptr, nullptr, &v16));
  EXPECT_FALSE(decodeBigEndian16(data + 5, data + 4, &v16));  // begin past end
  EXPECT_TRUE(decodeBigEndian16(data + 3, data + 5, &v16));
  EXPECT_EQ(v16, 0x2AFF);
}

class Counted : public RefCounted {
 public:
  explicit Counted(int* deaths, bool refuse = false) : deaths_(deaths), refuse_(refuse) {}
  ~Counted() override { ++*deaths_; }

 protected:
  bool willDeallocate() override { return !refuse_; }

 private:
  int* deaths_;
  bool refuse_;
};

TEST(RefCountedTest, HandlesRetainAndReleaseBalanced) {
  int deaths = 0;
  {
    Ref<Counted> a = Ref<Counted>::adopt(new Counted(&deaths));
    EXPECT_EQ(a->retainCount(), 1u);
    {
      Ref<Counted> b(a.get());
      Ref<Counted> c = b;
      EXPECT_EQ(a->retainCount(), 3u);
      Ref<Counted> d = std::move(c);
      EXPECT_FALSE(c);
      EXPECT_EQ(a->retainCount(), 3u);
    }
    EXPECT_EQ(a->retainCount(), 1u);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(RefCountedTest, ObjectMayRefuseDeallocation) {
  int deaths = 0;
  Counted* kept = new Counted(&deaths, /*refuse=*/true);
  Ref<Counted>::adopt(kept).reset();
  EXPECT_EQ(deaths, 0);
  EXPECT_EQ(kept->retainCount(), 0u);
  delete kept;  // the class that refused now frees it itself
  EXPECT_EQ(deaths, 1);
}

TEST(TypesTest, NotFoundIsTheLargestSignedValue) {
  EXPECT_EQ(NotFound, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  EXPECT_FALSE(RangeNotFound.found());
  EXPECT_EQ(RangeNotFound.length, 0u);
  Range r = makeRange(7, 5);
  EXPECT_EQ(r.end(), 12u);
  EXPECT_TRUE(r.contains(7));
  EXPECT_TRUE(r.contains(11));
  EXPECT_FALSE(r.contains(12));
}

Result<int> parsePositive(int v) {
  if (v <= 0) return Error(QStringLiteral("com.halvenor.test"), 3, QStringLiteral("not positive"));
  return v;
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  Result<int> good = parsePositive(4);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 4);
  EXPECT_FALSE(good.error().isError());

  Result<int> bad = parsePositive(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().domain, "com.halvenor.test");
  EXPECT_EQ(bad.error().code, 3);
  EXPECT_EQ(bad.error().description(), "not positive (com.halvenor.test 3)");

  Error out;
  EXPECT_FALSE(setError(&out, bad.error()));
  EXPECT_EQ(out, bad.error());
  EXPECT_FALSE(setError(nullptr, bad.error()));  // a null out-parameter is fine
}

}  // namespace
}  // namespace orvix
