#include "storage/data_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace orvix::storage {
namespace {

QByteArray sampleText() {
  QByteArray text;
  for (int i = 0; i < 2000; ++i) text += "the quick brown fox jumps over the lazy dog " + QByteArray::number(i % 37);
  return text;
}

TEST(DataCompression, GzipAndZlibFormatsRoundTrip) {
  const QByteArray text = sampleText();
  const auto gz = dataByGzippingData(text);
  const auto z = dataByDeflatingData(text);
  ASSERT_TRUE(gz && z);
  EXPECT_EQ(uint8_t((*gz)[0]), 0x1F);
  EXPECT_EQ(uint8_t((*gz)[1]), 0x8B);
  // A zlib header: deflate method, 32K window, check bits.
  EXPECT_EQ(uint8_t((*z)[0]), 0x78);
  EXPECT_EQ(((uint8_t((*z)[0]) << 8) | uint8_t((*z)[1])) % 31, 0);
  EXPECT_EQ(dataByInflatingData(*gz), text);
  EXPECT_EQ(dataByInflatingData(*z), text);
  // zlib's own one-shot inflate agrees.
  QByteArray out(text.size(), '\0');
  uLongf outLength = out.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                       reinterpret_cast<const Bytef*>(z->constData()), z->size()),
            Z_OK);
  EXPECT_EQ(out, text);
}

TEST(DataCompression, LevelsAreClampedAndZeroNeverStores) {
  const QByteArray text = sampleText();
  // Level 0 would be "stored" (longer than the input); it compresses at 1.
  const auto level0 = dataByDeflatingData(text, 0);
  const auto level1 = dataByDeflatingData(text, 1);
  const auto level42 = dataByDeflatingData(text, 42);
  const auto level9 = dataByDeflatingData(text, 9);
  ASSERT_TRUE(level0 && level1 && level42 && level9);
  EXPECT_EQ(*level0, *level1);
  EXPECT_EQ(*level42, *level9);
  EXPECT_LT(level0->size(), text.size() / 4);
  EXPECT_EQ(uint8_t((*level1)[1]) >> 6, 0);  // header FLEVEL: fastest
}

TEST(DataCompression, FailuresGiveNothing) {
  EXPECT_FALSE(dataByDeflatingData(QByteArray()));
  EXPECT_FALSE(dataByGzippingBytes(nullptr, 10));
  EXPECT_FALSE(dataByInflatingData(QByteArray()));
  EXPECT_FALSE(dataByInflatingData(QByteArray("not compressed at all")));

  const QByteArray text = sampleText();
  const QByteArray z = *dataByDeflatingData(text);
  // Trailing bytes after the stream: inflated, but the answer is false.
  QByteArray receiver("old");
  EXPECT_FALSE(setDataByInflating(receiver, z + "xyz"));
  EXPECT_EQ(receiver, text);
  // A stream cut short ends with false instead of looping.
  EXPECT_FALSE(setDataByInflating(receiver, z.left(z.size() / 2)));
  // Empty input leaves the receiver as it was.
  receiver = "keep";
  EXPECT_FALSE(setDataByInflating(receiver, QByteArray()));
  EXPECT_EQ(receiver, "keep");
}

TEST(DataCompression, HeadsInflateOnlyWhatIsAskedFor) {
  const QByteArray text = sampleText();
  const QByteArray z = *dataByDeflatingData(text);
  const QByteArray gz = *dataByGzippingData(text);
  const QByteArray cut = z.left(z.size() / 2);
  const struct {
    const char* name;
    const QByteArray& stream;
    qsizetype limit;
    std::optional<QByteArray> head;
  } cases[] = {
      {"short head", z, 100, text.left(100)},
      {"gzip head", gz, 5000, text.left(5000)},
      {"exactly all", z, text.size(), text},
      {"more than all", z, text.size() + 1, text},
      {"head before the cut", cut, 100, text.left(100)},
      {"head beyond the cut", cut, text.size(), std::nullopt},
      {"trailing bytes", z + "xyz", text.size() + 10, std::nullopt},
      {"not compressed", text, 10, std::nullopt},
      {"nothing asked", z, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dataByInflatingHead(c.stream, c.limit), c.head) << c.name;
}

// A cut stream gives what inflates before the cut, and says it was cut; a
// whole one says it was not.
TEST(DataCompression, ReadableHeadsOfCutAndDamagedStreams) {
  const QByteArray text = sampleText();
  const QByteArray gz = *dataByGzippingData(text);
  const struct {
    const char* name;
    QByteArray stream;
    qsizetype limit;
    bool someButNotAll;  // a proper head of the text, else all of it or nothing
    qsizetype size;      // when not someButNotAll: the size given (-1: nothing)
    bool cut;
  } cases[] = {
      {"whole", gz, text.size() + 1, false, text.size(), false},
      {"full before the end", gz, 100, false, 100, false},
      {"cut in half", gz.left(gz.size() / 2), text.size() + 1, true, 0, true},
      {"cut inside the header", gz.left(5), text.size(), false, -1, true},
      {"not compressed", text, 100, false, -1, true},
  };
  for (const auto& c : cases) {
    bool cut = !c.cut;
    const std::optional<QByteArray> head = dataByInflatingReadableHead(c.stream, c.limit, &cut);
    EXPECT_EQ(cut, c.cut) << c.name;
    if (c.someButNotAll) {
      ASSERT_TRUE(head) << c.name;
      EXPECT_GT(head->size(), 0) << c.name;
      EXPECT_LT(head->size(), text.size()) << c.name;
      EXPECT_TRUE(text.startsWith(*head)) << c.name;
    } else if (c.size < 0) {
      EXPECT_FALSE(head) << c.name;
    } else {
      ASSERT_TRUE(head) << c.name;
      EXPECT_EQ(*head, text.left(c.size)) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvix::storage
