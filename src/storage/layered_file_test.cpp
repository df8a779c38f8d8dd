#include "storage/layered_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "platform/byte_order.h"
#include "storage/file_faults.h"
#include "storage/index_check.h"

namespace orvix::storage {
namespace {

using Mode = LayeredFile::Mode;
constexpr uint64_t Chunk = LayeredFile::ChunkSize;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The file as a reader sees it, through reads and through a view; both
// must agree.
QByteArray contents(const QString& path) {
  QString why;
  auto f = LayeredFile::open(path, Mode::ReadOnly, &why);
  if (!f) {
    ADD_FAILURE() << why.toStdString();
    return {};
  }
  QByteArray read(qsizetype(f->size()), '\0');
  EXPECT_EQ(f->readAt(0, read.data(), f->size()), f->size());
  if (f->size() > 0) {
    auto view = f->map();
    EXPECT_TRUE(view);
    if (view) {
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view->data()), qsizetype(view->size())), read);
      // Pages given back come again from the base; copied chunks stay.
      view->release(0, view->size());
      EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(view->data()), qsizetype(view->size())), read);
    }
  }
  return read;
}

QByteArray randomBytes(std::mt19937& rng, uint64_t n) {
  QByteArray b(qsizetype(n), '\0');
  for (char& c : b) c = char(rng() & 0xFF);
  return b;
}

// A model of the file: what every layered session must leave.
struct Model {
  QByteArray bytes;
  void write(uint64_t at, const QByteArray& b) {
    if (uint64_t(bytes.size()) < at + uint64_t(b.size())) bytes.resize(qsizetype(at + b.size()), '\0');
    std::memcpy(bytes.data() + at, b.constData(), size_t(b.size()));
  }
  void truncate(uint64_t n) {
    const qsizetype old = bytes.size();
    bytes.resize(qsizetype(n));
    if (bytes.size() > old) std::memset(bytes.data() + old, 0, size_t(bytes.size() - old));
  }
};

struct Folders {
  QTemporaryDir dir;
  // The base lives in "live"; "next" holds hard links of it (as an index
  // update's folder does), so every write there must go into layers.
  QString live() const { return dir.path() + QStringLiteral("/live"); }
  QString next() const { return dir.path() + QStringLiteral("/next"); }
  Folders() {
    QDir().mkpath(live());
    QDir().mkpath(next());
  }
  void link(const QString& name) const {
    ASSERT_EQ(::link(QFile::encodeName(live() + u'/' + name).constData(),
                     QFile::encodeName(next() + u'/' + name).constData()),
              0);
  }
};

// Random sessions of writes and cuts over a hard-linked base: the file
// reads as the model after each session (layers added and folded as they
// come), and the base the other folder shares never changes.
TEST(LayeredFile, SessionsOfChangesReadAsTheModelAndNeverTouchTheSharedBase) {
  struct Case {
    const char* name;
    uint64_t baseSize;
    int sessions;
    int opsPerSession;
    uint64_t maxWrite;
    bool cuts;
  };
  const Case cases[] = {
      {"small writes over a large base", 300 * Chunk + 123, 30, 20, 300, false},
      {"writes and cuts inside chunks", 40 * Chunk + 7, 40, 12, 3 * Chunk, true},
      {"an empty base that grows", 0, 15, 10, 2 * Chunk, true},
      {"large writes past the end", 5 * Chunk, 10, 5, 40 * Chunk, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    std::mt19937 rng(uint32_t(c.baseSize + c.sessions));
    Model model;
    model.bytes = randomBytes(rng, c.baseSize);
    writeAll(f.live() + QStringLiteral("/net"), model.bytes);
    const QByteArray shared = model.bytes;
    f.link(QStringLiteral("net"));
    const QString path = f.next() + QStringLiteral("/net");
    for (int s = 0; s < c.sessions; ++s) {
      QString why;
      auto file = LayeredFile::open(path, Mode::Writable, &why);
      ASSERT_TRUE(file) << why.toStdString();
      ASSERT_TRUE(file->writesLayer());
      ASSERT_EQ(file->size(), uint64_t(model.bytes.size()));
      for (int k = 0; k < c.opsPerSession; ++k) {
        const uint64_t size = uint64_t(model.bytes.size());
        if (c.cuts && rng() % 5 == 0) {
          const uint64_t n = rng() % (size + 2 * Chunk + 1);
          ASSERT_TRUE(file->truncate(n));
          model.truncate(n);
        } else {
          const uint64_t at = rng() % (size + Chunk + 1);
          const QByteArray b = randomBytes(rng, 1 + rng() % c.maxWrite);
          ASSERT_TRUE(file->writeAt(at, b.constData(), uint64_t(b.size())));
          model.write(at, b);
        }
        if (k % 4 == 0) {  // reads within a session see the writes
          QByteArray back(model.bytes.size(), '\0');
          ASSERT_EQ(file->readAt(0, back.data(), uint64_t(back.size())), uint64_t(back.size()));
          ASSERT_EQ(back, model.bytes) << "session " << s << " op " << k;
          // So does a view over the open top layer, with its base pages
          // given back.
          if (auto view = file->map()) {
            view->release(0, view->size());
            ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(view->data()), qsizetype(view->size())), model.bytes)
                << "session " << s << " op " << k;
          } else {
            ASSERT_TRUE(model.bytes.isEmpty());
          }
        }
      }
      if (s % 3 == 0) {
        ASSERT_TRUE(file->sync());
      }
      ASSERT_TRUE(file->close());
      file.reset();
      ASSERT_EQ(contents(path), model.bytes) << "after session " << s;
      EXPECT_LE(LayeredFile::layerPaths(path).size(), LayeredFile::MaxLayers);
    }
    EXPECT_EQ(readAll(f.live() + QStringLiteral("/net")), shared);
    EXPECT_EQ(readAll(path), shared);  // the base itself: only layers changed
  }
}

TEST(LayeredFile, AFileNothingSharesIsWrittenInPlace) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/net");
  writeAll(path, QByteArray(3 * Chunk, 'a'));
  auto file = LayeredFile::open(path, Mode::Writable);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->writesLayer());
  ASSERT_TRUE(file->writeAt(Chunk + 5, "xyz", 3));
  ASSERT_TRUE(file->truncate(2 * Chunk));
  ASSERT_TRUE(file->close());
  EXPECT_TRUE(LayeredFile::layerPaths(path).isEmpty());
  QByteArray expected(2 * Chunk, 'a');
  expected.replace(Chunk + 5, 3, "xyz");
  EXPECT_EQ(readAll(path), expected);
}

// A layer holds what changed, in whole chunks: rewriting bytes as they
// are adds nothing, and a session that changed nothing leaves no layer.
TEST(LayeredFile, ALayerHoldsOnlyTheChunksThatChanged) {
  Folders f;
  const QByteArray base(100 * Chunk, 'b');
  writeAll(f.live() + QStringLiteral("/net"), base);
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  {
    auto file = LayeredFile::open(path, Mode::Writable);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAt(10, base.constData(), 50 * Chunk));  // the same bytes
    ASSERT_TRUE(file->close());
  }
  EXPECT_TRUE(LayeredFile::layerPaths(path).isEmpty());
  {
    auto file = LayeredFile::open(path, Mode::Writable);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAt(5 * Chunk - 1, "xy", 2));  // two chunks
    ASSERT_TRUE(file->writeAt(70 * Chunk, "c", 1));
    ASSERT_TRUE(file->close());
  }
  const QStringList layers = LayeredFile::layerPaths(path);
  ASSERT_EQ(layers.size(), 1);
  EXPECT_EQ(layers.first(), path + QStringLiteral(".1"));
  // Header, three chunks, the map and its check.
  EXPECT_EQ(QFileInfo(layers.first()).size(), qint64(4 * Chunk + 3 * 12 + 4));
  QByteArray expected = base;
  expected.replace(5 * Chunk - 1, 2, "xy");
  expected[70 * Chunk] = 'c';
  EXPECT_EQ(contents(path), expected);
}

// Layers written with another chunk size (an index of an earlier version
// wrote 4 KiB chunks) read as before, and a new layer over them keeps their
// size; a chain whose layers disagree on it is damage.
TEST(LayeredFile, ALayerKeepsTheChunkSizeOfTheLayersBeneathIt) {
  Folders f;
  const QByteArray base(40 * 4096, 'o');
  writeAll(f.live() + QStringLiteral("/net"), base);
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  QByteArray expected = base;
  auto session = [&](uint64_t at, const char* bytes, uint32_t chunk) {
    QString why;
    auto file = LayeredFile::open(path, Mode::Writable, &why, chunk);
    ASSERT_TRUE(file) << why.toStdString();
    ASSERT_TRUE(file->writeAt(at, bytes, qstrlen(bytes)));
    ASSERT_TRUE(file->close());
    expected.replace(qsizetype(at), qsizetype(qstrlen(bytes)), bytes);
  };
  session(3 * 4096 + 7, "older", 4096);
  ASSERT_EQ(LayeredFile::layerPaths(path).size(), 1);
  EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), qint64(2 * 4096 + 12 + 4));
  // A second chunk so that the first layer is not folded into the next.
  session(20 * 4096, "a", 4096);
  session(30 * 4096, "b", LayeredFile::ChunkSize);
  const QStringList layers = LayeredFile::layerPaths(path);
  ASSERT_EQ(layers.size(), 2);
  {
    auto file = LayeredFile::open(path, Mode::ReadOnly);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->chunkSize(), 4096u);
  }
  EXPECT_EQ(contents(path), expected);

  // The top layer's header claims another chunk size (its check made
  // good): the chain is refused.
  QByteArray top = readAll(layers.last());
  putBigEndian32(reinterpret_cast<uint8_t*>(top.data()) + 8, 512);
  putBigEndian32(reinterpret_cast<uint8_t*>(top.data()) + 80,
                 indexCheckCrc(reinterpret_cast<const uint8_t*>(top.constData()), 80));
  writeAll(layers.last(), top);
  QString why;
  EXPECT_FALSE(LayeredFile::open(path, Mode::ReadOnly, &why));
  EXPECT_TRUE(why.contains(QStringLiteral("chunks of another size")) || why.contains(QStringLiteral("map of")))
      << why.toStdString();
}

// Folding a file into its base gives one whole file that reads as the file
// with its layers did, leaves the base another folder shares untouched,
// and, when the rename fails, leaves the file with its layers as it was and
// no temporary behind.
TEST(LayeredFile, FoldingIntoTheBaseGivesOneWholeFileAndAFailedFoldChangesNothing) {
  for (const bool renameFails : {true, false}) {
    SCOPED_TRACE(renameFails ? "the rename fails" : "the fold succeeds");
    Folders f;
    const QByteArray base(20 * Chunk, 'm');
    writeAll(f.live() + QStringLiteral("/meta"), base);
    f.link(QStringLiteral("meta"));
    const QString path = f.next() + QStringLiteral("/meta");
    QByteArray expected = base;
    {
      auto file = LayeredFile::open(path, Mode::Writable);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->writeAt(5 * Chunk + 3, "blob", 4));
      ASSERT_TRUE(file->writeAt(20 * Chunk, "appended", 8));
      ASSERT_TRUE(file->close());
    }
    expected.replace(5 * Chunk + 3, 4, "blob");
    expected.append("appended");
    EXPECT_GT(LayeredFile::open(path, Mode::ReadOnly)->layerOverhead(), 0u);
    if (renameFails)
      setFileFaultHook([&](FileOperation op, const QString& p) { return op == FileOperation::Rename && p == path; });
    const bool folded = LayeredFile::foldIntoBase(path);
    setFileFaultHook({});
    EXPECT_EQ(folded, !renameFails);
    EXPECT_EQ(LayeredFile::layerPaths(path).isEmpty(), !renameFails);
    EXPECT_FALSE(QFileInfo::exists(path + u'-'));
    EXPECT_EQ(contents(path), expected);
    EXPECT_EQ(readAll(f.live() + QStringLiteral("/meta")), base);
    if (!renameFails) {
      EXPECT_EQ(readAll(path), expected);
      EXPECT_EQ(LayeredFile::open(path, Mode::ReadOnly)->layerOverhead(), 0u);
    }
  }
}

// Small layers are folded into the one above them: after many sessions a
// file has a handful of layers, and the folded files are gone.
TEST(LayeredFile, SmallLayersAreFoldedIntoTheTop) {
  Folders f;
  writeAll(f.live() + QStringLiteral("/net"), QByteArray(1000 * Chunk, 'z'));
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  Model model;
  model.bytes = QByteArray(1000 * Chunk, 'z');
  for (int s = 0; s < 64; ++s) {
    auto file = LayeredFile::open(path, Mode::Writable);
    ASSERT_TRUE(file);
    const QByteArray b = QByteArray::number(s).repeated(10);
    const uint64_t at = uint64_t(s) * 7 * Chunk % (990 * Chunk);
    ASSERT_TRUE(file->writeAt(at, b.constData(), uint64_t(b.size())));
    model.write(at, b);
    ASSERT_TRUE(file->close());
  }
  // 64 sessions of one chunk each: a binary count of layers.
  EXPECT_LE(LayeredFile::layerPaths(path).size(), 7);
  EXPECT_EQ(contents(path), model.bytes);
}

// A stop after the top was written and before the folded files went
// leaves files that no chain passes: they are not read.
TEST(LayeredFile, LayersThatNoChainPassesAreNotRead) {
  Folders f;
  writeAll(f.live() + QStringLiteral("/net"), QByteArray(8 * Chunk, 'a'));
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  for (char c : {'b', 'c'}) {
    auto file = LayeredFile::open(path, Mode::Writable);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAt(Chunk, &c, 1));
    ASSERT_TRUE(file->close());
  }
  // The second folded the first; put a stale first layer back.
  ASSERT_EQ(LayeredFile::layerPaths(path), QStringList{path + QStringLiteral(".2")});
  writeAll(path + QStringLiteral(".1"), QByteArray("stale"));
  QByteArray expected(8 * Chunk, 'a');
  expected[Chunk] = 'c';
  EXPECT_EQ(contents(path), expected);
}

// Damage in a layer fails the open with its reason; nothing is read
// outside the files.
TEST(LayeredFile, ADamagedLayerFailsTheOpenWithItsReason) {
  using Damage = std::function<void(const QString& path, const QString& layer)>;
  auto change = [](const QString& file, qsizetype at, char value) {
    QByteArray b = readAll(file);
    ASSERT_LT(at, b.size());
    b[at] = value;
    writeAll(file, b);
  };
  const std::vector<std::tuple<const char*, Damage, const char*>> rows{
      {"a byte of the header", [&](const QString&, const QString& l) { change(l, 45, 9); }, "fails its check"},
      {"a byte of the map", [&](const QString&, const QString& l) { change(l, 2 * Chunk + 3, 1); },
       "map of"},
      {"cut short", [&](const QString&, const QString& l) { QFile(l).resize(Chunk + 10); }, "cut short"},
      {"not a layer", [&](const QString&, const QString& l) { writeAll(l, QByteArray(100, 'x')); },
       "not an update layer"},
      {"the base replaced",
       [&](const QString& p, const QString&) {
         QFile::remove(p);
         writeAll(p, QByteArray(16 * Chunk, 'q'));
       },
       "made over another"},
      {"a link in its place",
       [&](const QString&, const QString& l) {
         const QString target = l + QStringLiteral("-target");
         ASSERT_TRUE(QFile::rename(l, target));
         ASSERT_TRUE(QFile::link(target, l));
       },
       "cannot be opened"},
      {"a lower layer missing",
       [&](const QString& p, const QString& l) {
         // A second layer over the first (a cut: it holds no chunk, so
         // the first is not folded into it), then the first removed.
         auto file = LayeredFile::open(p, Mode::Writable);
         ASSERT_TRUE(file);
         ASSERT_TRUE(file->truncate(15 * Chunk));
         ASSERT_TRUE(file->close());
         ASSERT_EQ(LayeredFile::layerPaths(p).size(), 2);
         QFile::remove(l);
       },
       "is missing"},
  };
  for (const auto& [name, damage, reason] : rows) {
    SCOPED_TRACE(name);
    Folders f;
    writeAll(f.live() + QStringLiteral("/net"), QByteArray(16 * Chunk, 'a'));
    f.link(QStringLiteral("net"));
    const QString path = f.next() + QStringLiteral("/net");
    {
      auto file = LayeredFile::open(path, Mode::Writable);
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->writeAt(3 * Chunk, "changed", 7));
      ASSERT_TRUE(file->close());
    }
    damage(path, path + QStringLiteral(".1"));
    if (::testing::Test::HasFatalFailure()) return;
    QString why;
    EXPECT_FALSE(LayeredFile::open(path, Mode::ReadOnly, &why));
    EXPECT_TRUE(why.contains(QLatin1String(reason))) << why.toStdString();
  }
}

// Readers share the files; a writer holds its top layer alone, so a second
// writer, or a reader of the file while it is written, fails at once.
TEST(LayeredFile, AWriterHoldsItsLayerAlone) {
  Folders f;
  writeAll(f.live() + QStringLiteral("/net"), QByteArray(4 * Chunk, 'a'));
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  auto reader = LayeredFile::open(path, Mode::ReadOnly);
  ASSERT_TRUE(reader);
  auto writer = LayeredFile::open(path, Mode::Writable);
  ASSERT_TRUE(writer) << "readers of the base do not keep a layer from being written";
  QString why;
  EXPECT_FALSE(LayeredFile::open(path, Mode::Writable, &why));
  EXPECT_TRUE(why.contains(QLatin1String("locked"))) << why.toStdString();
  EXPECT_FALSE(LayeredFile::open(path, Mode::ReadOnly, &why));
  ASSERT_TRUE(writer->writeAt(0, "w", 1));
  ASSERT_TRUE(writer->close());
  writer.reset();
  EXPECT_EQ(contents(path).left(2), QByteArray("wa"));
  char first = 0;
  EXPECT_EQ(reader->readAt(0, &first, 1), 1u);
  EXPECT_EQ(first, 'a');  // a reader keeps the file as it opened it
}

TEST(LayeredFile, TheStampFollowsTheTopLayer) {
  Folders f;
  writeAll(f.live() + QStringLiteral("/net"), QByteArray(4 * Chunk, 'a'));
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  const LayeredFile::Stamp before = LayeredFile::stampOf(path);
  EXPECT_EQ(before.size, 4 * Chunk);
  EXPECT_EQ(before.layer, 0u);
  auto file = LayeredFile::open(path, Mode::Writable);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAt(4 * Chunk, "more", 4));
  ASSERT_TRUE(file->close());
  const LayeredFile::Stamp after = LayeredFile::stampOf(path);
  EXPECT_EQ(after.size, 4 * Chunk + 4);
  EXPECT_EQ(after.layer, 1u);
  EXPECT_EQ(LayeredFile::stampOf(f.live() + QStringLiteral("/net")), before);
}

TEST(LayeredFile, ACopyReadsAsTheFileInOnePiece) {
  Folders f;
  writeAll(f.live() + QStringLiteral("/net"), QByteArray(6 * Chunk, 'a'));
  f.link(QStringLiteral("net"));
  const QString path = f.next() + QStringLiteral("/net");
  {
    auto file = LayeredFile::open(path, Mode::Writable);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->writeAt(2 * Chunk + 1, "copy", 4));
    ASSERT_TRUE(file->truncate(5 * Chunk - 3));
    ASSERT_TRUE(file->close());
  }
  const QString copy = f.dir.path() + QStringLiteral("/copy");
  ASSERT_TRUE(LayeredFile::copyAsItReads(path, copy));
  EXPECT_EQ(readAll(copy), contents(path));
  EXPECT_TRUE(LayeredFile::layerPaths(copy).isEmpty());
  EXPECT_FALSE(LayeredFile::copyAsItReads(path, copy)) << "never over an existing file";
}

}  // namespace
}  // namespace orvix::storage
