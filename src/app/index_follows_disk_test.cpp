// The index follows the disk: a generated tree is changed step by step, and
// after each step the application's automatic path (the watcher's changes,
// a ChangedFolder run of the real robot with its real helper, the reload)
// must leave the same page records and the same index as a full first run
// over the same tree from scratch (records, titles, properties, the words
// every field links to, and the answers with scores of a set of queries),
// with the robot's counts matching the step's known changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <utime.h>

#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "app/bot_launcher.h"
#include "app/folder_change_watcher.h"
#include "app/power_state.h"
#include "app/base/scheduler.h"
#include "app/settings/settings.h"
#include "engine/neuron.h"
#include "search/query_terms.h"
#include "services/defaults.h"
#include "services/property_list.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/url_storage.h"
#include "storage/vesmor_neuron.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);
constexpr uint32_t kTITL = storage::fourCharCode("TITL");
constexpr uint32_t kTEXT = storage::fourCharCode("TEXT");

bool waitUntil(const std::function<bool()>& done, int ms = 600000) {
  return orvix::testing::waitUntilProcessingEvents(done, std::chrono::milliseconds(ms));
}

void write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(data);
}

void setModificationTime(const QString& path, time_t seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

time_t modificationTime(const QString& path) { return QFileInfo(path).lastModified().toSecsSinceEpoch(); }

// URL → title and a digest of the text, of every record in the page storage.
using Records = QMap<QString, QString>;

struct Collector : storage::BlockStorageIteration {
  Records records;
  bool storage(storage::IterableStorage*, const QByteArray& data, std::optional<uint64_t>) override {
    const QString url = storage::stringForKey(data, storage::KeyedKey::URL);
    const QByteArray digest =
        QCryptographicHash::hash(storage::stringForKey(data, kTEXT).toUtf8(), QCryptographicHash::Sha1).toHex();
    records.insert(url, storage::stringForKey(data, kTITL) + u'|' + QString::fromLatin1(digest));
    return true;
  }
};

Records storedRecords(const QString& dataFolder) {
  storage::URLStorage pages(dataFolder + QStringLiteral("/Sites"), QStringLiteral("Vesmor"), true,
                            storage::KeyedKey::URL, 1);
  Collector c;
  pages.iterateUsingHandler(&c);
  return c.records;
}

// What the application sees of an index: per record URL its title and
// properties, and the words each of its fields links to (net, word,
// counter, in field order); per query the records it finds with their
// scores. Two indexes built from the same page records must give equal
// summaries, whatever way each was built.
struct IndexSummary {
  Records records;                  // URL → title
  QMap<QString, QString> links;     // URL → properties and fields
  QMap<QString, QString> answers;   // query → sorted "URL score" lines
  bool operator==(const IndexSummary&) const = default;
};

QString scoreText(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return QString::number(bits, 16);
}

// The children of a container: words as "net:word*counter", nested
// containers in brackets.
QString describeChildren(engine::Neuron* n, int depth) {
  engine::swapInIfNeeded(n);
  const engine::DendriformPool* pool = n->childrenPool();
  QStringList parts;
  for (uint32_t i = 0; i < pool->count; ++i) {
    engine::Neuron* c = engine::poolNeuron(*pool, i);
    const QString counter = QString::number(engine::poolCounter(*pool, i));
    if (c->atomic())
      parts << QString::number(c->netID()) + u':' + c->string() + u'*' + counter;
    else if (depth < 3)
      parts << QString::number(c->netID()) + QStringLiteral(":(") + describeChildren(c, depth + 1) + QStringLiteral(")*") +
                   counter;
    else
      parts << QStringLiteral("...");
  }
  return parts.join(u' ');
}

const char* const SummaryQueries[] = {
    "alpha",       "beta AND notes", "gamma",       "delta OR epsilon", "\"text of the page\"", "notes NEAR/3 file",
    "page*",       "NOT alpha",      "zeta",        "eta",              "theta iota",           "kappa",
    "f0",          "a5",             "renamed",     "s0 AND page"};

IndexSummary summaryOfIndex(const QString& folder) {
  IndexSummary out;
  storage::SimpleVesmor v;
  v.setLoadDirectory(folder);
  v.loadBrainInBackground();
  v.waitForLoad();
  v.lock();
  for (storage::Neuron* n : v.records())
    if (storage::VesmorNeuron* r = storage::asRecord(n)) {
      out.records.insert(r->stringURL(), r->title());
      const storage::RecordProperties p = r->properties();
      out.links.insert(r->stringURL(), QStringLiteral("type %1 scanners %2 size %3 date %4 meta %5 flags %6 | %7")
                                           .arg(p.typeMask)
                                           .arg(p.scannerMask)
                                           .arg(p.size)
                                           .arg(p.secondsSinceReferenceDate)
                                           .arg(p.metaLen)
                                           .arg(r->userFlags(), 0, 16)
                                           .arg(describeChildren(r, 0)));
    }
  for (const char* q : SummaryQueries) {
    const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(QString::fromUtf8(q));
    const std::optional<search::RecordSet> found = v.findQueryTerms(terms, 511, false, 3, nullptr);
    QStringList lines;
    if (found)
      for (storage::Neuron* n : *found) lines << storage::asRecord(n)->stringURL() + u' ' + scoreText(n->stimulation());
    lines.sort();
    out.answers.insert(QString::fromUtf8(q), found ? lines.join(u'\n') : QStringLiteral("(none)"));
  }
  v.unlock();
  return out;
}

// The index folder the application would load.
QString indexFolderOf(const QString& dataFolder) {
  QString folder;
  QDirIterator it(dataFolder, {QStringLiteral("Vesmor.meta")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString meta = it.next();
    if (!meta.contains(u'~')) folder = QFileInfo(meta).absolutePath();
  }
  return folder;
}

IndexSummary indexSummary(const QString& dataFolder) {
  const QString folder = indexFolderOf(dataFolder);
  return folder.isEmpty() ? IndexSummary{} : summaryOfIndex(folder);
}

// Compares two summaries entry by entry, so that a failure names the record
// or query that differs.
void expectEqualSummaries(const IndexSummary& got, const IndexSummary& expected) {
  EXPECT_EQ(got.records, expected.records);
  for (auto it = expected.links.cbegin(); it != expected.links.cend(); ++it)
    EXPECT_EQ(got.links.value(it.key(), QStringLiteral("(missing)")).toStdString(), it.value().toStdString())
        << it.key().toStdString();
  EXPECT_EQ(got.links.size(), expected.links.size());
  for (auto it = expected.answers.cbegin(); it != expected.answers.cend(); ++it)
    EXPECT_EQ(got.answers.value(it.key()).toStdString(), it.value().toStdString()) << "query " << it.key().toStdString();
}

class FixedFactor : public LoadFactorSource {
 public:
  double loadFactor() override { return 1; }
};

// One application side: settings, launcher and (for the automatic runs)
// folder watching, over its own data folder.
struct Side {
  QTemporaryDir data, config;
  services::Defaults defaults{QStringLiteral("com.halvenor.test.follow"), config.path()};
  Settings settings{defaults};
  ManualScheduler scheduler;
  FixedFactor factor;
  BotLauncher launcher{defaults, settings, scheduler, data.path()};
  int reloads = 0;
  IndexSummary loaded;

  // Sets one configuration value, as the preferences do.
  void configure(const QString& key, const QVariant& value) {
    QVariantMap cfg = settings.configuration();
    cfg.insert(key, value);
    settings.setConfiguration(cfg);
  }

  explicit Side(const QString& tree) {
    launcher.setRobotPath(Robot);
    launcher.setIndexNotAvailable([this] { return reloads == 0; });
    launcher.setReloadIndex([this] {
      ++reloads;
      loaded = indexSummary(data.path());
    });
    launcher.setLoadFactorSource(&factor);
    launcher.setMailAccessCheck([] { return true; });
    QVariantMap cfg = settings.configuration();
    for (const QString& key : Settings::defaultKeys()) cfg.insert(key, false);
    for (const char* key : {"IndexDocuments", "IndexWebPages", "IndexDirectories"}) cfg.insert(QLatin1String(key), true);
    cfg.insert(QStringLiteral("IndexDatabases"), false);
    cfg.insert(QStringLiteral("Folder"), QStringList{tree});
    cfg.insert(QStringLiteral("ExcludeFolder"), QStringList{});
    settings.setConfiguration(cfg);
  }
  bool runToEnd(bool byUser) {
    scheduler.advance(1000);
    launcher.updateIndex(byUser);
    if (!launcher.isUpdatingIndex()) return false;
    return waitUntil([&] { return !launcher.isUpdatingIndex(); });
  }
  QString log() const {
    QFile f(data.path() + QStringLiteral("/Logs/orvixbot.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Whether the robot's last index run updated the index in place (took
  // the changed records out of a copy and put them in) rather than
  // building it whole.
  bool lastRunUpdatedInPlace() const {
    const QString text = log();
    return text.lastIndexOf(QStringLiteral("Updated the index:")) > text.lastIndexOf(QStringLiteral("Building the whole index:"));
  }
  // The last "n added, n updated, n removed" line of the robot's log.
  QString lastCounts() const {
    const QString text = log();
    static const QRegularExpression re(QStringLiteral("(\\d+ added, \\d+ updated, \\d+ removed)"));
    QString last;
    for (auto it = re.globalMatch(text); it.hasNext();) last = it.next().captured(1);
    return last;
  }
};

// A tree of 12 folders with two subfolders each, 10 text files and one
// HTML page in every subfolder: 300 files and folders.
void makeTree(const QString& root) {
  for (int a = 0; a < 12; ++a)
    for (int s = 0; s < 2; ++s) {
      const QString folder = root + QStringLiteral("/a%1/s%2").arg(a).arg(s);
      ASSERT_TRUE(QDir().mkpath(folder));
      for (int f = 0; f < 10; ++f)
        write(folder + QStringLiteral("/f%1.txt").arg(f),
              QStringLiteral("notes of a%1 s%2 file %3 alpha beta\n").arg(a).arg(s).arg(f).toUtf8());
      write(folder + QStringLiteral("/page.html"),
            QStringLiteral("<html><head><title>Page a%1 s%2</title></head><body>text of the page</body></html>")
                .arg(a)
                .arg(s)
                .toUtf8());
    }
}

// The application's automatic path: the first run (the user's) starts
// watching; the first automatic run after that is full; from then on runs
// cover the changed folders.
void startAutomaticUpdates(Side& side, FolderChangeWatcher& watcher) {
  watcher.setLatency(0.2);
  side.launcher.setWatcher(&watcher);
  side.settings.setUpdateIndex(-1);
  ASSERT_TRUE(side.runToEnd(true));
  ASSERT_TRUE(watcher.isWatching());
  ASSERT_TRUE(watcher.stream()->waitUntilReady(10));
  ASSERT_TRUE(side.runToEnd(false));
  ASSERT_FALSE(watcher.needsFullRun());
}

// The generated tree and the application side that follows it with
// automatic updates.
struct FollowedTree {
  QTemporaryDir treeDir;
  QString root = treeDir.path() + QStringLiteral("/tree");
  Side automatic{root};
  FolderChangeWatcher watcher{automatic.settings};
  void start() {
    makeTree(root);
    if (!::testing::Test::HasFatalFailure()) startAutomaticUpdates(automatic, watcher);
  }
};

TEST(IndexFollowsDisk, AutomaticUpdatesEqualAFullRunAfterEveryStep) {
  FollowedTree tree;
  ASSERT_NO_FATAL_FAILURE(tree.start());
  const QString& root = tree.root;
  Side& automatic = tree.automatic;
  FolderChangeWatcher& watcher = tree.watcher;
  ASSERT_EQ(automatic.reloads, 1);  // the second found nothing to do: status 1, no reload
  ASSERT_EQ(storedRecords(automatic.data.path()).size(), 12 + 24 + 24 * 11);

  const auto path = [&](const char* relative) { return root + u'/' + QLatin1String(relative); };
  const time_t past = modificationTime(path("a5/s0/f0.txt"));
  const struct Step {
    const char* name;
    std::function<void()> change;
    QStringList changedFolders;  // what the watcher must have reported
    const char* counts;
  } steps[] = {
      {"add a file", [&] { write(path("a0/s0/new.txt"), "a new file gamma\n"); }, {path("a0/s0")},
       "1 added, 0 updated, 0 removed"},
      {"delete a file", [&] { QFile::remove(path("a1/s0/f3.txt")); }, {path("a1/s0")}, "0 added, 0 updated, 1 removed"},
      {"rename a file", [&] { ASSERT_TRUE(QFile::rename(path("a2/s0/f1.txt"), path("a2/s0/renamed.txt"))); },
       {path("a2/s0")},
       "1 added, 0 updated, 1 removed"},
      {"move a file between folders", [&] { ASSERT_TRUE(QFile::rename(path("a3/s0/f2.txt"), path("a4/f2.txt"))); },
       {path("a3/s0"), path("a4")}, "1 added, 0 updated, 1 removed"},
      {"edit with a newer date",
       [&] {
         write(path("a5/s0/f0.txt"), "edited delta\n");
         setModificationTime(path("a5/s0/f0.txt"), past + 3600);
       },
       {path("a5/s0")}, "0 added, 1 updated, 0 removed"},
      {"edit with an older date (a restore)",
       [&] {
         // Same size, date a day back: as cp -p or tar x leave a file.
         const QString f = path("a6/s0/f0.txt");
         const qint64 size = QFileInfo(f).size();
         write(f, QByteArray("restored epsilon ").leftJustified(size - 1, '.') + '\n');
         setModificationTime(f, past - 86400);
       },
       {path("a6/s0")}, "0 added, 1 updated, 0 removed"},
      {"change only the size",
       [&] {
         const QString f = path("a7/s0/f0.txt");
         const time_t date = modificationTime(f);
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write("zeta\n");
         file.close();
         setModificationTime(f, date);
       },
       {path("a7/s0")}, "0 added, 1 updated, 0 removed"},
      {"replace a file by another of the same size and date",
       [&] {
         const QString f = path("a9/s0/f0.txt");
         const time_t date = modificationTime(f);
         const qint64 size = QFileInfo(f).size();
         write(path("a9/other.tmp"), QByteArray("replaced eta ").leftJustified(size - 1, '.') + '\n');
         setModificationTime(path("a9/other.tmp"), date);
         ASSERT_EQ(::rename(QFile::encodeName(path("a9/other.tmp")).constData(), QFile::encodeName(f).constData()),
                   0);
       },
       {path("a9/s0")}, "0 added, 1 updated, 0 removed"},
      {"remove a whole folder", [&] { QDir(path("a8")).removeRecursively(); }, {root},
       "0 added, 0 updated, 25 removed"},  // a8, its two folders, 22 files
      {"add a folder",
       [&] {
         QDir().mkpath(path("b0/c0"));
         for (int i = 0; i < 4; ++i) write(path("b0/c0") + QStringLiteral("/n%1.txt").arg(i), "theta iota\n");
         write(path("b0/top.txt"), "kappa\n");
       },
       {root}, "7 added, 0 updated, 0 removed"},  // b0, c0, 5 files
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The watcher reports the folders that hold the changed items.
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const QString& f : step.changedFolders) {
            bool covered = false;
            for (const QString& seen : watcher.lastFSEventPaths())
              covered = covered || f == seen || f.startsWith(seen + u'/');
            if (!covered) return false;
          }
          return true;
        },
        60000))
        << "watching " << watcher.isWatching() << ": " << watcher.lastFSEventPaths().join(u' ').toStdString();
    const int reloads = automatic.reloads;
    ASSERT_TRUE(automatic.runToEnd(false));
    const QString log = automatic.log();
    EXPECT_EQ(automatic.reloads, reloads + 1) << log.right(2000).toStdString();
    EXPECT_EQ(automatic.lastCounts(), QLatin1String(step.counts)) << log.right(2000).toStdString();
    EXPECT_TRUE(automatic.lastRunUpdatedInPlace()) << log.right(2000).toStdString();

    std::printf("| %-52s | %-32s | %4lld records |\n", step.name, qPrintable(automatic.lastCounts()),
                static_cast<long long>(storedRecords(automatic.data.path()).size()));
    // A full first run over the same tree, from scratch.
    Side full(root);
    ASSERT_TRUE(full.runToEnd(true));
    ASSERT_EQ(full.reloads, 1) << full.log().toStdString();
    const Records expected = storedRecords(full.data.path());
    const Records got = storedRecords(automatic.data.path());
    EXPECT_EQ(got.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      EXPECT_EQ(got.value(it.key(), QStringLiteral("(missing)")), it.value()) << it.key().toStdString();
    for (auto it = got.cbegin(); it != got.cend(); ++it)
      EXPECT_TRUE(expected.contains(it.key())) << "extra record " << it.key().toStdString();
    // The reloaded index holds the same records, word links and answers as
    // the fresh one.
    expectEqualSummaries(automatic.loaded, full.loaded);
    EXPECT_EQ(automatic.loaded.records.size(), expected.size());
    EXPECT_FALSE(full.loaded.answers.value(QStringLiteral("alpha")).isEmpty());
  }
}

// A damaged index and a changed setting that the build reads: the next
// automatic run must still leave the index a full first run over the same
// tree (with the same setting) makes.
TEST(IndexFollowsDisk, DamagedIndexAndChangedSettingLeaveTheIndexOfAFullRun) {
  FollowedTree tree;
  ASSERT_NO_FATAL_FAILURE(tree.start());
  const QString& root = tree.root;
  Side& automatic = tree.automatic;
  FolderChangeWatcher& watcher = tree.watcher;

  const struct Case {
    const char* name;
    std::function<void()> change;  // besides the edit of one file
    const char* key;               // a setting both sides get, or none
    QVariant value;
  } cases[] = {
      {"a net file damaged in place (its size kept)",
       [&] {
         const QString folder = indexFolderOf(automatic.data.path());
         QString largest;
         qint64 size = 0;
         for (const QFileInfo& f : QDir(folder).entryInfoList({QStringLiteral("*.ovIndex")}, QDir::Files))
           if (f.size() > size) {
             size = f.size();
             largest = f.filePath();
           }
         ASSERT_GT(size, 64) << folder.toStdString();
         QFile file(largest);
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.seek(size / 2);
         QByteArray bytes = file.read(16);
         for (char& c : bytes) c = char(~c);
         file.seek(size / 2);
         file.write(bytes);
       },
       nullptr, {}},
      {"the page storage's change journal lost",
       [&] { ASSERT_TRUE(QFile::remove(automatic.data.path() + QStringLiteral("/Sites/Vesmor.changes"))); }, nullptr,
       {}},
      {"web pages no longer indexed", [] {}, "IndexWebPages", false},
  };
  int edit = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    if (c.key) automatic.configure(QLatin1String(c.key), c.value);
    const QString folder = root + QStringLiteral("/a%1/s1").arg(edit++);
    write(folder + QStringLiteral("/f1.txt"), "edited lambda\n");
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const QString& seen : watcher.lastFSEventPaths())
            if (folder == seen || folder.startsWith(seen + u'/')) return true;
          return false;
        },
        60000));
    const int reloads = automatic.reloads;
    ASSERT_TRUE(automatic.runToEnd(false));
    EXPECT_EQ(automatic.reloads, reloads + 1) << automatic.log().right(2000).toStdString();
    EXPECT_FALSE(automatic.lastRunUpdatedInPlace()) << automatic.log().right(2000).toStdString();

    Side full(root);
    if (c.key) full.configure(QLatin1String(c.key), c.value);
    ASSERT_TRUE(full.runToEnd(true));
    ASSERT_EQ(full.reloads, 1) << full.log().toStdString();
    ASSERT_FALSE(full.loaded.records.isEmpty());
    expectEqualSummaries(automatic.loaded, full.loaded);
    if (c.key) {
      for (const QString& url : automatic.loaded.records.keys()) {
        EXPECT_FALSE(url.endsWith(u".html")) << url.toStdString();
      }
    }
  }
}

// A page storage that cannot be opened (an I/O error, a full disk) ends the
// robot's run as a failed one: the changes it was to take in are not lost,
// and the next automatic run, over another folder, brings them in.
TEST(IndexFollowsDisk, AStorageThatCannotBeOpenedLosesNoChange) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  FollowedTree tree;
  ASSERT_NO_FATAL_FAILURE(tree.start());
  const QString& root = tree.root;
  Side& automatic = tree.automatic;
  FolderChangeWatcher& watcher = tree.watcher;
  const auto reported = [&](const QString& folder) {
    return waitUntil(
        [&] {
          for (const QString& seen : watcher.lastFSEventPaths())
            if (folder == seen || folder.startsWith(seen + u'/')) return true;
          return false;
        },
        60000);
  };
  // The robot as the application starts it, with every open of its page
  // storage failing.
  QTemporaryDir wrappers;
  const QString storage = automatic.data.path() + QStringLiteral("/Sites/Vesmor.storage");
  ASSERT_TRUE(QFileInfo::exists(storage));

  int step = 0;
  for (const char* error : {"EIO", "ENOSPC"}) {
    SCOPED_TRACE(error);
    const QString wrapper = wrappers.filePath(QLatin1String(error));
    write(wrapper, QStringLiteral("#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=openat -e "
                                  "inject=openat:error=%1 -P '%2' -- '%3' \"$@\"\n")
                       .arg(QLatin1String(error), storage, Robot)
                       .toUtf8());
    QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // An edit, an added and a removed file in one folder.
    const QString changed = root + QStringLiteral("/a%1/s0").arg(step);
    write(changed + QStringLiteral("/f0.txt"), QStringLiteral("edited mu %1\n").arg(step).toUtf8());
    setModificationTime(changed + QStringLiteral("/f0.txt"), modificationTime(changed + QStringLiteral("/f2.txt")) + 3600);
    write(changed + QStringLiteral("/added.txt"), "an added nu\n");
    ASSERT_TRUE(QFile::remove(changed + QStringLiteral("/f1.txt")));
    ASSERT_TRUE(reported(changed)) << watcher.lastFSEventPaths().join(u' ').toStdString();
    const int reloads = automatic.reloads;
    automatic.launcher.setRobotPath(wrapper);
    ASSERT_TRUE(automatic.runToEnd(false));
    automatic.launcher.setRobotPath(Robot);
    EXPECT_EQ(automatic.reloads, reloads);

    // The next automatic run follows a change in another folder.
    const QString other = root + QStringLiteral("/a%1/s1").arg(step + 6);
    write(other + QStringLiteral("/other.txt"), "another xi\n");
    ASSERT_TRUE(reported(other));
    ASSERT_TRUE(automatic.runToEnd(false));
    EXPECT_EQ(automatic.reloads, reloads + 1) << automatic.log().right(2000).toStdString();
    ++step;

    Side full(root);
    ASSERT_TRUE(full.runToEnd(true));
    ASSERT_EQ(full.reloads, 1) << full.log().toStdString();
    const Records expected = storedRecords(full.data.path());
    const Records got = storedRecords(automatic.data.path());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      EXPECT_EQ(got.value(it.key(), QStringLiteral("(missing)")), it.value()) << it.key().toStdString();
    for (auto it = got.cbegin(); it != got.cend(); ++it)
      EXPECT_TRUE(expected.contains(it.key())) << "extra record " << it.key().toStdString();
    expectEqualSummaries(automatic.loaded, full.loaded);
  }
}

// Another robot (a run over another changed folder of the same index)
// holds the page storage while an automatic run starts: that run is refused
// ("in use", status 1), and once the other robot has ended the application
// runs again with the changes the refused run carried.
TEST(IndexFollowsDisk, ARunRefusedByAnotherRobotRunsAgainWithItsChanges) {
  FollowedTree tree;
  ASSERT_NO_FATAL_FAILURE(tree.start());
  const QString& root = tree.root;
  Side& automatic = tree.automatic;
  FolderChangeWatcher& watcher = tree.watcher;
  const QString data = automatic.data.path();

  // The other robot's configuration: the application's own, for a run over
  // another changed folder (as an earlier start of the application left it).
  QFile plist(automatic.launcher.configurationPath());
  ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
  QVariantMap otherConfiguration = services::propertyListFromData(plist.readAll()).value_or(QVariant()).toMap();
  ASSERT_FALSE(otherConfiguration.isEmpty());
  otherConfiguration.insert(QStringLiteral("ChangedFolder"), QStringList{root + QStringLiteral("/a7/s0")});
  const QString otherPlist = tree.treeDir.filePath(QStringLiteral("other.plist"));
  write(otherPlist, services::xmlPropertyListFromValue(otherConfiguration));

  // An edit, an added and a removed file.
  const QString changed = root + QStringLiteral("/a3/s1");
  write(changed + QStringLiteral("/f0.txt"), "edited rho\n");
  setModificationTime(changed + QStringLiteral("/f0.txt"), modificationTime(changed + QStringLiteral("/f2.txt")) + 3600);
  write(changed + QStringLiteral("/added.txt"), "an added sigma\n");
  ASSERT_TRUE(QFile::remove(changed + QStringLiteral("/f1.txt")));
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const QString& seen : watcher.lastFSEventPaths())
          if (changed == seen || changed.startsWith(seen + u'/')) return true;
        return false;
      },
      60000))
      << watcher.lastFSEventPaths().join(u' ').toStdString();

  // The other robot, stopped while it holds the storage.
  QProcess other;
  other.setProcessChannelMode(QProcess::ForwardedChannels);
  other.start(Robot, {QStringLiteral("-query+index"), QStringLiteral("-quiet"), QStringLiteral("-cfg=") + otherPlist});
  ASSERT_TRUE(other.waitForStarted(60000));
  const pid_t otherPid = pid_t(other.processId());
  ASSERT_TRUE(waitUntil([&] {
    ::kill(otherPid, SIGSTOP);
    if (BotLauncher::pageStorageIsInUse(data)) return true;
    ::kill(otherPid, SIGCONT);
    return other.state() == QProcess::NotRunning;  // it ended first: fails below
  })) << "the other robot never held the storage";
  ASSERT_EQ(other.state(), QProcess::Running) << "the other robot ended before it could be held";

  const int reloads = automatic.reloads;
  ASSERT_TRUE(automatic.runToEnd(false));
  EXPECT_EQ(automatic.reloads, reloads);
  EXPECT_TRUE(automatic.launcher.isWaitingForStorage());
  // Said where the update shows: which process holds the index, since when.
  int waitChanges = 0;
  QObject::connect(&automatic.launcher, &BotLauncher::storageWaitDidChange, [&waitChanges] { ++waitChanges; });
  const QString status = automatic.launcher.storageWaitStatus();
  EXPECT_TRUE(status.startsWith(QStringLiteral("Waiting: orvixvesmorbot (process %1) has held the index since ")
                                    .arg(otherPid)))
      << status.toStdString();
  EXPECT_TRUE(status.endsWith(QStringLiteral(". The update runs when it has ended."))) << status.toStdString();
  EXPECT_EQ(BotLauncher::pageStorageHolder(data), std::optional<pid_t>(otherPid));
  EXPECT_TRUE(watcher.lastFSEventPaths().contains(changed) || watcher.lastFSEventPaths().contains(root))
      << watcher.lastFSEventPaths().join(u' ').toStdString();
  // No run while the other robot holds the storage.
  automatic.scheduler.advance(BotLauncher::StorageWaitInterval * 3);
  EXPECT_FALSE(automatic.launcher.isUpdatingIndex());
  EXPECT_EQ(automatic.launcher.storageWaitStatus(), status);
  EXPECT_EQ(waitChanges, 0);  // the same holder: nothing new to say

  ::kill(otherPid, SIGCONT);
  ASSERT_TRUE(other.waitForFinished(120000));
  EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);  // 1: its folder had nothing new
  automatic.scheduler.advance(BotLauncher::StorageWaitInterval);
  ASSERT_TRUE(automatic.launcher.isUpdatingIndex());
  EXPECT_TRUE(automatic.launcher.storageWaitStatus().isEmpty());
  EXPECT_EQ(waitChanges, 1);
  ASSERT_TRUE(waitUntil([&] { return !automatic.launcher.isUpdatingIndex(); }));
  EXPECT_EQ(automatic.reloads, reloads + 1) << automatic.log().right(2000).toStdString();
  EXPECT_FALSE(automatic.launcher.isWaitingForStorage());
  // It carried the refused run's changed folders.
  EXPECT_FALSE(automatic.launcher.lastFolders(QStringLiteral("ChangedFolder")).toList().isEmpty());

  // The records are those of a full run over the tree; the loaded index
  // has the added file and not the removed one.
  Side full(root);
  ASSERT_TRUE(full.runToEnd(true));
  const Records expected = storedRecords(full.data.path());
  const Records got = storedRecords(data);
  EXPECT_EQ(got.size(), expected.size());
  for (auto it = expected.cbegin(); it != expected.cend(); ++it)
    EXPECT_EQ(got.value(it.key(), QStringLiteral("(missing)")), it.value()) << it.key().toStdString();
  EXPECT_TRUE(automatic.loaded.records.contains(changed + QStringLiteral("/added.txt")));
  EXPECT_FALSE(automatic.loaded.records.contains(changed + QStringLiteral("/f1.txt")));
  EXPECT_EQ(automatic.loaded.links.value(changed + QStringLiteral("/f0.txt")),
            full.loaded.links.value(changed + QStringLiteral("/f0.txt")));
}

}  // namespace
}  // namespace orvix::app
