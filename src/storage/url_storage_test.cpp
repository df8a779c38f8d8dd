#include "storage/url_storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <functional>
#include <thread>
#include <unistd.h>

#include "platform/byte_order.h"
#include "platform/testing/full_disk_for_tests.h"
#include "platform/log.h"
#include "storage/file_faults.h"
#include "storage/keyed_data.h"

namespace orvix::storage {
namespace {

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A page record: keyed data holding its URL under "URL " and some text.
QByteArray page(const QString& url, int size, char fill = 'p') {
  QByteArray d;
  addString(d, url, KeyedKey::URL);
  addData(d, QByteArray(size, fill), fourCharCode("TEXT"));
  return d;
}

struct LogCapture {
  QStringList lines;
  LogSink old;
  LogCapture() { old = setLogSink([this](const QByteArray& l) { lines << QString::fromUtf8(l); }); }
  ~LogCapture() { setLogSink(old); }
  bool contains(const QString& s) const { return !lines.filter(s).isEmpty(); }
};

// Runs `check` in a child process; true when it answered true there.
template <typename Check>
bool inSecondProcess(Check check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class URLStorageFormats : public ::testing::TestWithParam<int> {
 protected:
  QTemporaryDir dir;
};

TEST_P(URLStorageFormats, AddReplaceRemoveAndReopenInAnotherProcess) {
  const int format = GetParam();
  const QString base = dir.filePath("stores");
  {
    URLStorage store(base, "Pages", true, 0, format);
    ASSERT_TRUE(store.isValid());
    EXPECT_FALSE(URLStorage(base, "Pages", true, 0, format).isValid());  // exclusive lock
    ASSERT_TRUE(store.addData(QByteArray(100, 'a'), "http://example.org/a"));
    ASSERT_TRUE(store.addData(QByteArray(100, 'b'), "http://example.org/b"));
    ASSERT_TRUE(store.addData(QByteArray(100, 'c'), "http://example.org/c"));
    EXPECT_EQ(store.keyForURL("http://example.org/a"), 0u);
    // Bigger than payload + slack: moves to the end.
    ASSERT_TRUE(store.addData(QByteArray(600, 'A'), "https://www.example.org/a/"));
    EXPECT_EQ(store.keyForURL("http://example.org/a"), 1536u);
    // Fits: stays in place.
    ASSERT_TRUE(store.addData(QByteArray(50, 'B'), "http://example.org/b"));
    EXPECT_EQ(store.keyForURL("http://example.org/b"), 512u);
    ASSERT_TRUE(store.removeDataForURL("http://example.org/c"));
    EXPECT_FALSE(store.removeDataForURL("http://example.org/unknown"));
    EXPECT_EQ(store.count(), 2u);
    ASSERT_TRUE(store.close());
  }
  const QString index = base + "/Pages." + (format == 1 ? "urlIndex" : format == 2 ? "urlStore" : "urls");
  EXPECT_TRUE(QFileInfo::exists(index));
  EXPECT_TRUE(inSecondProcess([&] {
    URLStorage store(base, "Pages", true, 0, format);
    return store.isValid() && store.count() == 2 && store.dataForURL("http://example.org/a") == QByteArray(600, 'A') &&
           store.dataForURL("HTTP://EXAMPLE.ORG/b") == QByteArray(50, 'B') &&
           !store.existsDataForURL("http://example.org/c") && store.close();
  }));

  // The index bytes follow the entry layouts.
  const QByteArray bytes = fileBytes(index);
  if (format == 1 || format == 2) {
    // Format 1 starts with the store's identifier.
    EXPECT_EQ(bytes.size(), (format == 1 ? 16 : 0) + 2 * 32 + QByteArray("http://example.org/a").size() * 2);
    EXPECT_TRUE(isValid(bytes));
  }
  if (format == 0) {
    QProcess p;
    p.start("plistutil", {"-i", index, "-f", "xml"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray xml = p.readAllStandardOutput();
    EXPECT_TRUE(xml.contains("<key>http://example.org/a</key>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<integer>1536</integer>"));
  }
}

INSTANTIATE_TEST_SUITE_P(IndexFormats, URLStorageFormats, ::testing::Values(0, 1, 2));

TEST(URLStorage, IndexEntryLayoutsAndTheBlockAtOffsetZero) {
  QTemporaryDir dir;
  for (int format : {1, 2}) {
    SCOPED_TRACE(format);
    {
      URLStorage store(dir.path(), QString::number(format), false, 0, format);
      ASSERT_TRUE(store.addData("x", "k"));
      ASSERT_TRUE(store.close());
    }
    const QByteArray bytes = fileBytes(dir.filePath(QString::number(format) + (format == 1 ? ".urlIndex" : ".urlStore")));
    const QByteArray expected =
        format == 1 ? QByteArray::fromHex("5658756c504f53200000000000000000" "5658737455524c2000000001000000006b")
                    : QByteArray::fromHex("56587374 5f6b6579 00000001 00000000 6b 5658736c 5f76616c 0000000000000000");
    // Format 1: a "SID " record with the store's random identifier first.
    const QByteArray entries = format == 1 ? bytes.mid(16) : bytes;
    if (format == 1) {
      EXPECT_EQ(bytes.left(8), QByteArray("VXulSID "));
      EXPECT_NE(bytes.mid(8, 8), QByteArray(8, '\0'));
    }
    EXPECT_EQ(entries.toHex().toStdString(), expected.toHex().toStdString());
    URLStorage again(dir.path(), QString::number(format), false, 0, format);
    EXPECT_EQ(again.dataForURL("k"), "x");
  }
}

// A store that marks its unflushed changes: a process that ends before the
// flush leaves the marker beside an index that no longer shows the blocks;
// the next open rebuilds the map from the blocks and tells the rebuild (with
// a new identifier) to the change observer.
TEST(URLStorage, AStoreLeftBeforeItsFlushIsRebuiltFromItsBlocks) {
  QTemporaryDir dir;
  const QString base = dir.filePath("stores");
  uint64_t identifier = 0;
  {
    URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
    store.setChangesMarked(true);
    ASSERT_TRUE(store.addData(page("/a", 100), "/a"));
    ASSERT_TRUE(store.addData(page("/b", 100), "/b"));
    ASSERT_TRUE(store.addData(page("/gone", 100), "/gone"));
    ASSERT_TRUE(store.flush());
    identifier = store.identifier();
    EXPECT_NE(identifier, 0u);
    EXPECT_TRUE(QFileInfo::exists(store.indexPath()));
    EXPECT_FALSE(QFileInfo::exists(store.changingMarkerPath()));
  }
  const QByteArray flushedIndex = fileBytes(base + "/Pages.urlIndex");
  // A second process changes the store and dies before its flush.
  EXPECT_TRUE(inSecondProcess([&] {
    URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
    store.setChangesMarked(true);
    int flushes = 0;
    store.setFlushObserver([&] {
      ++flushes;
      return true;
    });
    const bool changed = store.addData(page("/new", 100), "/new") && store.addData(page("/b", 900, 'q'), "/b") &&
                         store.removeDataForURL("/gone") && QFileInfo::exists(store.changingMarkerPath());
    ::_exit(changed && flushes == 0 ? 0 : 1);
    return false;
  }));
  EXPECT_EQ(fileBytes(base + "/Pages.urlIndex"), flushedIndex);  // only ever replaced whole
  URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
  EXPECT_TRUE(store.wasRebuiltAtOpen());
  EXPECT_FALSE(QFileInfo::exists(store.changingMarkerPath()));
  QStringList noted;
  store.setChangeObserver([&](const QString& key) {
    noted << key;
    return true;
  });
  EXPECT_EQ(noted, QStringList{QString()});  // every record may have changed
  EXPECT_EQ(store.count(), 3u);
  EXPECT_EQ(store.dataForURL("/new"), page("/new", 100));
  EXPECT_EQ(store.dataForURL("/b"), page("/b", 900, 'q'));
  EXPECT_FALSE(store.existsDataForURL("/gone"));
  EXPECT_NE(store.identifier(), identifier);
  // A store closed after its flush is not rebuilt.
  ASSERT_TRUE(store.close());
  URLStorage again(base, "Pages", true, KeyedKey::URL, 1);
  EXPECT_FALSE(again.wasRebuiltAtOpen());
}

TEST(URLStorage, MapKeys) {
  QTemporaryDir dir;
  URLStorage simplified(dir.filePath("s"), "S");
  EXPECT_TRUE(simplified.addData("one", "HTTPS://WWW.Example.org/Page/"));
  EXPECT_TRUE(simplified.addData("two", "http://example.org/page"));
  EXPECT_EQ(simplified.count(), 1u);
  EXPECT_EQ(simplified.dataForURL("http://EXAMPLE.org/page/index.html"), "two");
  EXPECT_TRUE(simplified.isURL("https://www.example.org/x", "HTTP://example.org/x/"));
  // File paths keep their case: these are two files.
  EXPECT_TRUE(simplified.addData("upper", "/home/u/A.txt"));
  EXPECT_TRUE(simplified.addData("lower", "/home/u/a.txt"));
  EXPECT_EQ(simplified.dataForURL("/home/u/A.txt"), "upper");
  EXPECT_EQ(simplified.normalizedIndexURL(QUrl::fromLocalFile("/home/u/A.txt")), "/home/u/A.txt");

  URLStorage plain(dir.filePath("p"), "P", false, 0, 1);
  EXPECT_EQ(plain.normalizedIndexURL(QStringLiteral("HTTP://www.X.org/index.html")), "http://www.x.org/index.html");
  EXPECT_TRUE(plain.normalizedIndexURL(QString()).isNull());
  EXPECT_EQ(plain.description(), QStringLiteral("URLStorage 'P' <%1>").arg(dir.filePath("p")));
}

TEST(URLStorage, LostIndexNeverEmptiesTheBlocks) {
  QTemporaryDir dir;
  const QString base = dir.path();
  {
    URLStorage store(base, "Thumbs", false, 0, 1);
    ASSERT_TRUE(store.addData("image", "/a.png"));
    ASSERT_TRUE(store.close());
  }
  const qint64 size = QFileInfo(base + "/Thumbs.storage").size();
  ASSERT_GT(size, 0);
  for (const char* damage : {"missing", "garbage", "empty"}) {
    SCOPED_TRACE(damage);
    if (QByteArray(damage) == "missing") {
      QFile::remove(base + "/Thumbs.urlIndex");
    } else {
      writeFile(base + "/Thumbs.urlIndex", QByteArray(damage) == "garbage" ? "garbage" : "");
    }
    LogCapture log;
    {
      URLStorage store(base, "Thumbs", false, 0, 1);
      EXPECT_EQ(store.count(), 0u);
      EXPECT_TRUE(store.flush());
    }
    EXPECT_EQ(QFileInfo(base + "/Thumbs.storage").size(), size);
    EXPECT_TRUE(log.contains("the blocks are kept")) << log.lines.join("").toStdString();
  }

  // With a URL key the map is rebuilt from the blocks, and said so.
  {
    URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
    ASSERT_TRUE(store.addData(page("http://h/1", 10), "http://h/1"));
    ASSERT_TRUE(store.addData(page("http://h/2", 10), "http://h/2"));
    ASSERT_TRUE(store.close());
  }
  writeFile(base + "/Pages.urlIndex", "\x01\x02garbage");
  LogCapture log;
  URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
  EXPECT_EQ(store.count(), 2u);
  EXPECT_EQ(store.dataForURL("http://h/2"), page("http://h/2", 10));
  EXPECT_TRUE(log.contains("rebuilding"));
}

// A full disk when the URL index is written again: the flush fails and the
// old index stays whole (it once became an empty file with success reported).
TEST(URLStorage, AFullDiskKeepsTheOldURLIndex) {
  if (!fullDiskAvailable()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const int status = onSmallDisk(512 * 1024, [](const QString& base) {
    URLStorage store(base, "Sites", true, KeyedKey::URL, 1);
    for (int i = 0; i < 200; ++i)
      if (!store.addData(page(QStringLiteral("http://h/%1").arg(i), 10), QStringLiteral("http://h/%1").arg(i))) return 1;
    if (!store.flush()) return 2;
    QFile index(store.indexPath());
    if (!index.open(QIODevice::ReadOnly)) return 3;
    const QByteArray old = index.readAll();
    index.close();
    // The new index needs `pages` pages; one fewer is left free, enough for
    // the new block (at most one page) but not for the index.
    const qint64 pages = (old.size() + 100 + 4095) / 4096;
    if (pages < 2) return 4;
    QFile filler(base + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return 5;
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    if (!filler.resize(filler.size() - (pages - 1) * 4096)) return 6;
    filler.close();
    if (!store.addData(page(QStringLiteral("http://h/new"), 10), QStringLiteral("http://h/new"))) return 7;
    if (store.flush()) return 8;  // the failure is reported
    if (!index.open(QIODevice::ReadOnly) || index.readAll() != old) return 9;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(URLStorage, RemoveAllEmptiesBothFiles) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "S");
  ASSERT_TRUE(store.addData("x", "http://a"));
  ASSERT_TRUE(store.flush());
  ASSERT_TRUE(QFileInfo::exists(store.indexPath()));
  ASSERT_TRUE(store.removeAll());
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(QFileInfo(store.storagePath()).size(), 0);
  EXPECT_FALSE(QFileInfo::exists(store.indexPath()));
  // Removing the last URL one by one does the same.
  ASSERT_TRUE(store.addData("y", "http://b"));
  ASSERT_TRUE(store.flush());
  ASSERT_TRUE(store.removeDataForURL("http://b"));
  ASSERT_TRUE(store.flush());
  EXPECT_EQ(QFileInfo(store.storagePath()).size(), 0);
}

TEST(URLStorage, ManyURLsReadTogetherEqualThemReadOneByOne) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "S", true, KeyedKey::URL, 1);
  store.setCompressed(true);
  QStringList urls;
  for (int i = 0; i < 60; ++i) {
    const QString url = QStringLiteral("/d/file%1.txt").arg(i);
    // Compressed and plain blocks (a short one is stored as it is).
    ASSERT_TRUE(store.addData(page(url, i % 3 == 0 ? 4 : 4000), url));
    urls << url;
  }
  ASSERT_TRUE(store.removeDataForURL(urls[7]));
  urls << QStringLiteral("/d/absent.txt");
  const std::vector<std::optional<QByteArray>> together = store.dataForURLs(urls, 4);
  ASSERT_EQ(together.size(), size_t(urls.size()));
  for (qsizetype i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i].toStdString());
    EXPECT_EQ(together[size_t(i)], store.dataForURL(urls[i]));
  }
  EXPECT_FALSE(together[7]);
  EXPECT_FALSE(together.back());
  EXPECT_TRUE(together[1]);
  // Heads are the first bytes of the same data.
  const std::vector<std::optional<QByteArray>> heads = store.dataForURLs(urls, 4, 100);
  for (size_t i = 0; i < heads.size(); ++i) {
    ASSERT_EQ(bool(heads[i]), bool(together[i])) << i;
    if (heads[i]) {
      EXPECT_EQ(*heads[i], together[i]->left(100)) << i;
    }
  }
  // A block damaged on disk reads as nothing, and only that one.
  const std::optional<uint64_t> offset = store.keyForURL(urls[5]);
  ASSERT_TRUE(offset);
  ASSERT_TRUE(store.flush());
  {
    QFile f(store.storagePath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(qint64(*offset) + 20));
    char c = 0;
    ASSERT_TRUE(f.getChar(&c));
    ASSERT_TRUE(f.seek(qint64(*offset) + 20));
    ASSERT_TRUE(f.putChar(char(c ^ 0x5a)));
  }
  const std::vector<std::optional<QByteArray>> damaged = store.dataForURLs(urls, 4);
  for (size_t i = 0; i < damaged.size(); ++i) EXPECT_EQ(damaged[i], i == 5 ? std::nullopt : together[i]) << i;
}

class Recorder : public BlockStorageIteration {
 public:
  std::vector<QByteArray> blocks;
  URLStorage* storeToPoke = nullptr;
  bool pokeRefused = false;
  bool storage(IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
    blocks.push_back(data);
    if (storeToPoke) pokeRefused = !storeToPoke->addData(page("http://h/new", 5), "http://h/new");
    return true;
  }
};

TEST(URLStorage, OptimisingWalkClosesGaps) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "Pages", true, KeyedKey::URL, 1);
  for (int i = 0; i < 4; ++i) {
    const QString url = QStringLiteral("http://h/%1").arg(i);
    ASSERT_TRUE(store.addData(page(url, 100 + 600 * (i == 1)), url));
  }
  // Blocks: 0 at 0 (512), 1 at 512 (1024), 2 at 1536, 3 at 2048.
  ASSERT_EQ(store.keyForURL("http://h/3"), 2048u);
  ASSERT_TRUE(store.removeDataForURL("http://h/1"));
  Recorder recorder;
  EXPECT_FALSE(store.iterateUsingHandler(&recorder, true, 0));
  EXPECT_TRUE(recorder.blocks.empty());
  recorder.storeToPoke = &store;
  ASSERT_TRUE(store.iterateUsingHandler(&recorder, true, KeyedKey::URL));
  EXPECT_EQ(recorder.blocks.size(), 3u);
  EXPECT_TRUE(recorder.pokeRefused);  // appends are refused while blocks move
  EXPECT_EQ(QFileInfo(store.storagePath()).size(), 2560 - 1024);
  EXPECT_EQ(store.keyForURL("http://h/3"), 1024u);
  EXPECT_EQ(store.dataForURL("http://h/2"), page("http://h/2", 100));
  EXPECT_EQ(store.dataForURL("http://h/3"), page("http://h/3", 100));
  // A plain walk sees every block and changes nothing.
  recorder = Recorder();
  EXPECT_TRUE(store.iterateUsingHandler(&recorder));
  EXPECT_EQ(recorder.blocks.size(), 3u);
}

TEST(URLStorage, BackupKeepsFirstDuplicateAndReindexTheLast) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "Pages", true, 0, 1);
  ASSERT_TRUE(store.addDataKnownAbsent(page("http://h/x", 10, '1'), "http://h/x"));
  ASSERT_TRUE(store.addDataKnownAbsent(page("http://h/x", 10, '2'), "http://h/x"));
  ASSERT_TRUE(store.addDataKnownAbsent(page("http://h/y", 10), "http://h/y"));
  EXPECT_EQ(store.dataForURL("http://h/x"), page("http://h/x", 10, '2'));
  {
    LogCapture log;
    EXPECT_FALSE(store.backupUsingHandler(nullptr, 0));
    ASSERT_TRUE(store.backupUsingHandler(nullptr, KeyedKey::URL));
    EXPECT_TRUE(log.contains("Duplicate URL http://h/x"));
  }
  {
    auto backup = BlockStorage::blockStorageForReadingAtPath(store.storagePath() + "~");
    std::vector<QByteArray> blocks;
    while (auto b = backup->mutableCopyOfNextAvailableBlock()) blocks.push_back(*b);
    EXPECT_EQ(blocks, (std::vector<QByteArray>{page("http://h/x", 10, '1'), page("http://h/y", 10)}));
  }
  EXPECT_TRUE(QFileInfo::exists(store.indexPath() + "~"));
  LogCapture log;
  ASSERT_TRUE(store.reindexUsingKey(KeyedKey::URL));
  EXPECT_TRUE(log.contains("Reindexing: Duplicate URL http://h/x"));
  EXPECT_EQ(store.dataForURL("http://h/x"), page("http://h/x", 10, '2'));
}

TEST(URLStorage, FailedBackupOrOptimisationLeavesTheFilesIntact) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "Pages", true, 0, 1);
  for (int i = 0; i < 3; ++i) {
    const QString url = QStringLiteral("http://h/%1").arg(i);
    ASSERT_TRUE(store.addData(page(url, 100), url));
  }
  ASSERT_TRUE(store.removeDataForURL("http://h/1"));
  ASSERT_TRUE(store.flush());
  ASSERT_TRUE(store.backupUsingHandler(nullptr, KeyedKey::URL));
  const QByteArray storage = fileBytes(store.storagePath());
  const QByteArray backup = fileBytes(store.storagePath() + "~");

  struct Fault {
    const char* name;
    FileOperation operation;
    const char* suffix;
  } faults[] = {{"copy write fails", FileOperation::Write, ".storage-"},
                {"rename fails", FileOperation::Rename, ".storage"},
                {"backup rename fails", FileOperation::Rename, ".storage~"}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    setFileFaultHook([&](FileOperation op, const QString& p) { return op == f.operation && p.endsWith(f.suffix); });
    LogCapture log;
    EXPECT_FALSE(store.backupUsingHandler(nullptr, KeyedKey::URL) && store.optimizeUsingHandler(nullptr, KeyedKey::URL));
    setFileFaultHook({});
    EXPECT_TRUE(log.contains("failed"));
    EXPECT_EQ(fileBytes(store.storagePath()), storage);
    EXPECT_EQ(fileBytes(store.storagePath() + "~"), backup);
    EXPECT_FALSE(QFileInfo::exists(store.storagePath() + "-"));
    EXPECT_EQ(store.dataForURL("http://h/2"), page("http://h/2", 100));
  }
  // Without faults the optimisation drops the deleted block.
  ASSERT_TRUE(store.optimizeUsingHandler(nullptr, KeyedKey::URL));
  EXPECT_EQ(QFileInfo(store.storagePath()).size(), 1024);
  EXPECT_EQ(store.dataForURL("http://h/2"), page("http://h/2", 100));
  EXPECT_EQ(store.count(), 2u);
}

TEST(URLStorage, CopyToAnotherDirectory) {
  QTemporaryDir dir;
  URLStorage store(dir.filePath("a"), "Icons");
  ASSERT_TRUE(store.addData("icon", "http://h/favicon.ico"));
  ASSERT_TRUE(store.copyToBaseDirectory(dir.filePath("b/c"), "Copy"));
  EXPECT_FALSE(store.copyToBaseDirectory(dir.filePath("b/c"), "Copy"));  // targets exist
  store.close();
  URLStorage copy(dir.filePath("b/c"), "Copy");
  EXPECT_EQ(copy.dataForURL("http://h/favicon.ico"), "icon");
}

TEST(URLStorage, ConcurrentAddsFromSeveralThreads) {
  QTemporaryDir dir;
  URLStorage store(dir.path(), "Shared", true, 0, 0);
  store.setCompressed(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 50; ++i) {
        store.addData(QByteArray(100 + i * 10, char('a' + t)), QStringLiteral("http://h/%1/%2").arg(t).arg(i));
        store.addData(QByteArray(20 + i, char('A' + t)), QStringLiteral("http://h/shared/%1").arg(i));
        (void)store.dataForURL(QStringLiteral("http://h/%1/%2").arg(t).arg(i / 2));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store.count(), 8u * 50 + 50);
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(store.dataForURL(QStringLiteral("http://h/%1/49").arg(t)), QByteArray(590, char('a' + t)));
  }
  EXPECT_EQ(store.dataForURL("http://h/shared/7")->size(), 27);
}

// The URLs of the blocks a walk of the store reads, in file order.
struct URLCollector : BlockStorageIteration {
  QStringList urls;
  bool storage(IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
    urls << stringForKey(data, KeyedKey::URL);
    return true;
  }
};

// A full disk while a record is appended: the write is short, the store
// reports it, and the bytes written in part are cut off again, so that a
// record appended once space returns is found by every walk (a torn block
// once hid every block behind it from the index build). The store's changes
// stay marked: the next open rebuilds the map from the blocks.
TEST(URLStorage, AShortAppendIsCutOffAndTheStoreStaysMarked) {
  if (!fullDiskAvailable()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const int status = onSmallDisk(1024 * 1024, [](const QString& base) {
    QString marker;
    {
      URLStorage store(base, "Sites", true, KeyedKey::URL, 1);
      store.setChangesMarked(true);
      marker = store.changingMarkerPath();
      for (int i = 0; i < 20; ++i)
        if (!store.addData(page(QStringLiteral("/f%1").arg(i), 2000), QStringLiteral("/f%1").arg(i))) return 1;
      if (!store.flush() || store.storingFailed()) return 2;
      // Four pages are left free: the big record is written short.
      QFile filler(base + QStringLiteral("/filler"));
      if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return 3;
      while (filler.write(QByteArray(4096, 'f')) == 4096) {
      }
      if (!filler.resize(filler.size() - 4 * 4096)) return 4;
      filler.close();
      const qint64 before = QFileInfo(store.storagePath()).size();
      if (store.addData(page(QStringLiteral("/big"), 200000), QStringLiteral("/big"))) return 5;
      if (QFileInfo(store.storagePath()).size() != before) return 6;
      if (!store.storingFailed()) return 7;
      // Space returns.
      filler.remove();
      if (!store.addData(page(QStringLiteral("/after"), 2000), QStringLiteral("/after"))) return 8;
      if (!store.flush() || !QFileInfo::exists(marker)) return 9;
      URLCollector walk;
      if (!store.iterateUsingHandler(&walk) || walk.urls.size() != 21 || walk.urls.last() != u"/after") return 10;
    }
    URLStorage again(base, "Sites", true, KeyedKey::URL, 1);
    if (!again.wasRebuiltAtOpen() || again.count() != 21 || again.existsDataForURL(QStringLiteral("/big"))) return 11;
    if (again.dataForURL(QStringLiteral("/after")) != page(QStringLiteral("/after"), 2000)) return 12;
    if (again.storingFailed() || QFileInfo::exists(marker)) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Damage a power loss or a failed write leaves in the blocks: the rebuild
// mends it as it walks (the damaged bytes become deleted blocks, or are cut
// off at the end), so that the map names exactly the blocks every later walk
// reads, and a block appended afterwards is read by them too. A record whose
// block was damaged is not mapped: the next crawl takes it again.
TEST(URLStorage, ARebuildMendsDamageSoEveryLaterWalkReadsTheSameBlocks) {
  // Three blocks of 1024 bytes: /a at 0, /b at 1024, /c at 2048.
  const auto payloadOf = [](const QByteArray& file, int at) { return int(getBigEndian32(reinterpret_cast<const uint8_t*>(file.constData() + at + 4))); };
  struct Row {
    const char* damage;
    std::function<void(QByteArray&)> change;
    QStringList mapped;
  };
  const std::vector<Row> rows{
      {"the last block cut inside its payload", [](QByteArray& f) { f.truncate(2048 + 16 + 100); }, {"/a", "/b"}},
      {"the last block cut inside its header", [](QByteArray& f) { f.truncate(2048 + 8); }, {"/a", "/b"}},
      {"the last block's slack cut",
       [&](QByteArray& f) { f.truncate(2048 + 16 + payloadOf(f, 2048) + 10); }, {"/a", "/b", "/c"}},
      {"a block written in part with a block behind it",
       [](QByteArray& f) { f = f.left(1024 + 16 + 100) + f.mid(2048); }, {"/a", "/c"}},
      {"zeros in the middle", [](QByteArray& f) { f.replace(1024, 1024, QByteArray(1024, '\0')); }, {"/a", "/c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.damage);
    QTemporaryDir dir;
    const QString base = dir.path();
    QString storagePath, marker;
    {
      URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
      for (const char* url : {"/a", "/b", "/c"}) ASSERT_TRUE(store.addData(page(QLatin1String(url), 700), QLatin1String(url)));
      ASSERT_TRUE(store.close());
      storagePath = store.storagePath();
      marker = store.changingMarkerPath();
    }
    QByteArray file = fileBytes(storagePath);
    ASSERT_EQ(file.size(), 3072);
    row.change(file);
    writeFile(storagePath, file);
    writeFile(marker, "");  // the run that damaged it never flushed
    {
      LogCapture log;
      URLStorage store(base, "Pages", true, KeyedKey::URL, 1);
      EXPECT_TRUE(store.wasRebuiltAtOpen());
      QStringList mapped = store.existingURLs();
      mapped.sort();
      EXPECT_EQ(mapped, row.mapped);
      EXPECT_TRUE(log.contains(QStringLiteral("Damaged bytes")) || row.mapped.size() == 3) << log.lines.join("").toStdString();
      EXPECT_FALSE(store.storingFailed());
      ASSERT_TRUE(store.addData(page("/d", 700), "/d"));
      URLCollector walk;
      ASSERT_TRUE(store.iterateUsingHandler(&walk));
      EXPECT_EQ(walk.urls, row.mapped + QStringList{"/d"});
      ASSERT_TRUE(store.close());
    }
    // The file now reads from end to end without damage.
    auto reader = BlockStorage::blockStorageForReadingAtPath(storagePath);
    bool error = false;
    int blocks = 0;
    while (reader->mutableCopyOfNextAvailableBlock(nullptr, &error)) ++blocks;
    EXPECT_FALSE(error);
    EXPECT_EQ(blocks, row.mapped.size() + 1);
  }
}

}  // namespace
}  // namespace orvix::storage
