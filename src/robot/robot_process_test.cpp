// The robot as it runs: the real executable, its output and exit status,
// signals, a second robot, and its progress signal on a private session bus.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "robot/file_types.h"
#include "robot/robot_main.h"
#include "services/contracts/robot_contract.h"
#include "robot/testing/robot_run.h"
#include "robot/testing/robot_test_support.h"
#include "search/language_filter.h"
#include "search/query_terms.h"
#include "storage/keyed_data.h"
#include "storage/simple_vesmor.h"
#include "storage/testing/index_test_support.h"
#include "storage/url_storage.h"
#include "testing/wait_until.h"

namespace orvix::robot {
namespace {

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

using testing::RobotRun;
using testing::runRobot;

// A base folder with a folder-mode configuration over `folder`.
struct Base {
  QTemporaryDir dir;
  QString cfg;
  explicit Base(const QString& folder, const QString& extra = QString()) {
    cfg = dir.path() + QStringLiteral("/default.cfg");
    testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFolder %2\n%3").arg(dir.path(), folder, extra).toUtf8());
  }
  QString option() const { return QStringLiteral("-cfg=") + cfg; }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
};

// Many small text files, so that a crawl takes a moment.
void makeTree(const QString& root, int files) {
  QDir().mkpath(root);
  for (int i = 0; i < files; ++i) {
    const QString sub = root + QStringLiteral("/d%1").arg(i / 100);
    QDir().mkpath(sub);
    testing::writeFile(sub + QStringLiteral("/f%1.txt").arg(i), QByteArray("word ").repeated(200 + i % 50));
  }
}

bool waitFor(const std::function<bool()>& ready, int timeoutMs = 60000) {
  return orvix::testing::waitUntil(ready, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(5));
}

// Whether the signal is sent to the process but not yet delivered (the
// pending masks of /proc/<pid>/status).
bool signalPending(qint64 pid, int signal) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
      if (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ull << (signal - 1))) return true;
  return false;
}

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether process `pid` holds the exclusive lock on the file at `path` (not
// one it waits for), as /proc/locks shows it: "1: FLOCK  ADVISORY  WRITE 4711 fe:00:404740
// 0 EOF", a waiting lock with "->" after the number.
bool holdsLockOn(qint64 pid, const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : locks.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] == "->" || fields[3] != "WRITE") continue;
    const QList<QByteArray> file = fields[5].split(':');
    if (fields[4].toLongLong() == pid && file.size() == 3 && file[2].toULongLong() == qulonglong(st.st_ino))
      return true;
  }
  return false;
}

// Whether process `pid` is stopped (state T in /proc/<pid>/stat).
bool isStopped(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  return line.mid(line.lastIndexOf(')') + 2, 1) == "T";
}

TEST(RobotProcess, BannerHelpAndExitStatus) {
  const RobotRun none = runRobot({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, bannerText() + helpText());
  EXPECT_TRUE(none.out.startsWith("orvixvesmorbot 1.0beta19\n"));
  EXPECT_TRUE(helpText().contains(
      "\t-update\t\tUpdate downloaded pages (older than n days) and\n\t\t\tfollow links if modified.\n\n"));
  EXPECT_EQ(runRobot({"-h"}).out, bannerText() + helpText());
  const RobotRun version = runRobot({"-v", "--VERSION"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, bannerText() + bannerText());

  const RobotRun missing = runRobot({"-cfg=/nonexistent/robot.cfg", "-query"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Configuration not found at /nonexistent/robot.cfg\n");

  QTemporaryDir folder;
  Base base(folder.path());
  const RobotRun quiet = runRobot({base.option(), "-Quiet", "-query"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "Error: Unknown command/argument: -Quiet\n");
  EXPECT_FALSE(QFile::exists(base.path("Logs/orvixbot.log")) &&
               readAll(base.path("Logs/orvixbot.log")).contains("Updating storage"));  // stopped before "-query"

  // "-v" with a command: the banner, then the command runs.
  testing::writeFile(folder.path() + "/a.txt", "alpha");
  const RobotRun vq = runRobot({"-v", base.option(), "-query", "-quiet"});
  EXPECT_EQ(vq.status, 0);
  EXPECT_EQ(vq.out, bannerText());
  storage::URLStorage pages(base.path("Sites"), "Vesmor", true, storage::KeyedKey::URL, 1);
  EXPECT_EQ(pages.count(), 1u);
}

// A first run builds the whole index because there is none yet, and says
// so: its change journal, started before the new page storage had its
// identifier, is not what keeps it from updating. The index it swaps in
// restarts the journal for that storage, so the next run after an edit
// updates.
TEST(RobotProcess, AFirstRunSaysTheIndexIsBuiltWholeForWantOfOne) {
  QTemporaryDir folder;
  testing::writeFile(folder.path() + "/a.txt", "alpha beta");
  testing::writeFile(folder.path() + "/b.txt", "gamma delta");
  Base base(folder.path());
  const auto said = [&](const RobotRun& run) { return run.out + run.err + readAll(base.path("Logs/orvixbot.log")); };
  const RobotRun first = runRobot({base.option(), "-query", "-index"}, {.timeoutMs = 120000});
  EXPECT_EQ(first.status, 0) << said(first).toStdString();
  EXPECT_TRUE(said(first).contains("Building the whole index: there is no index yet\n")) << said(first).toStdString();
  EXPECT_FALSE(said(first).contains("another page storage")) << said(first).toStdString();

  QFile::remove(base.path("Logs/orvixbot.log"));
  testing::writeFile(folder.path() + "/a.txt", "alpha epsilon");
  const RobotRun second = runRobot({base.option(), "-query", "-index"}, {.timeoutMs = 120000});
  EXPECT_EQ(second.status, 0) << said(second).toStdString();
  EXPECT_FALSE(said(second).contains("Building the whole index")) << said(second).toStdString();
}

// A configuration file that exists but cannot be read (damaged, cut short,
// not a dictionary, an unknown kind of file) stops the robot: running with
// the defaults would crawl nothing and build an empty index in the
// program's own folder.
TEST(RobotProcess, UnreadableConfigurationRunsNothing) {
  QTemporaryDir dir;
  const QByteArray whole = QByteArrayLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "  <key>BaseDirectory</key><string>/tmp</string>\n</dict>\n</plist>\n");
  const struct {
    const char* name;
    QByteArray data;
  } cases[] = {
      {"cut.plist", whole.left(whole.size() / 2)},
      {"garbage.plist", "garbage<plist"},
      {"array.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array/></plist>\n"},
      {"robot.conf", "BaseDirectory /tmp\n"},
  };
  const QString programIndex = QFileInfo(Robot).absolutePath() + QStringLiteral("/Index");
  const bool indexBefore = QFileInfo::exists(programIndex);
  for (const auto& c : cases) {
    const QString path = dir.path() + u'/' + QLatin1String(c.name);
    testing::writeFile(path, c.data);
    const RobotRun r = runRobot({QStringLiteral("-cfg=") + path, "-query", "-index", "-quiet"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, QStringLiteral("Error: Configuration cannot be read at %1\n").arg(path)) << c.name;
  }
  if (!indexBefore) {
    EXPECT_FALSE(QFileInfo::exists(programIndex));
  }
}

TEST(RobotProcess, QueryPlusIndexWithNothingFoundFails) {
  QTemporaryDir folder;
  Base base(folder.path());
  const RobotRun r = runRobot({base.option(), "-query+index", "-quiet", "-check"});
  EXPECT_EQ(r.status, 1);  // the crawl found nothing; later words still ran
  EXPECT_TRUE(readAll(base.path("Logs/orvixbot.log")).contains("Checking..."))
      << readAll(base.path("Logs/orvixbot.log")).toStdString();
}

TEST(RobotProcess, SecondRobotIsRefused) {
  QTemporaryDir folder;
  makeTree(folder.path(), 300);
  Base base(folder.path());
  QProcess first;
  first.start(Robot, {base.option(), "-query", "-quiet"});
  // The storage file is made before it is locked: the first robot is
  // stopped once it holds the lock, and the lock is held while it stays
  // stopped.
  const QString storage = base.path("Sites/Vesmor.storage");
  ASSERT_TRUE(waitFor([&] { return holdsLockOn(first.processId(), storage); }));
  ::kill(pid_t(first.processId()), SIGSTOP);
  ASSERT_TRUE(waitFor([&] { return isStopped(first.processId()); }));
  ASSERT_TRUE(holdsLockOn(first.processId(), storage)) << "the first robot ended before it was stopped";
  const RobotRun second = runRobot({base.option(), "-query", "-quiet"});
  ::kill(pid_t(first.processId()), SIGCONT);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "Error: Storage is in use/not writable\n");
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0);
}

// The text the storage in `base` keeps for the file at `path`.
std::string storedText(const Base& base, const QString& path) {
  storage::URLStorage pages(base.path("Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
  const std::optional<QByteArray> record = pages.dataForURL(path);
  return record ? storage::stringForKey(*record, storage::fourCharCode("TEXT")).toStdString() : std::string();
}

// The number of records the index in `base` finds for `word`.
size_t recordsFound(const Base& base, const QString& word) {
  storage::SimpleVesmor index;
  index.setLoadDirectory(base.path("Index"));
  index.loadBrainInBackground();
  index.waitForLoad();
  index.lock();
  const std::optional<search::RecordSet> found =
      index.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(word), 511, false, 3, nullptr);
  index.unlock();
  return found ? found->size() : 0;
}

// A text's language comes from the installed stop-word lists when the base
// folder holds none, as a first run's does: with "Language DE" the index
// keeps the German text and leaves the English one out, without a warning.
// A "StopWords" folder in the base folder's resources wins over them (here
// one whose only list, German by its name, holds English words).
TEST(RobotProcess, StopWordsComeFromTheInstallationUnlessTheBaseFolderHasItsOwn) {
  QTemporaryDir folder;
  const QString english = folder.path() + QStringLiteral("/english.txt");
  const QString german = folder.path() + QStringLiteral("/german.txt");
  ASSERT_TRUE(testing::writeFile(english, "The walrus and the carpenter were walking close at hand, and they wept "
                                          "like anything to see such quantities of sand.\n"));
  ASSERT_TRUE(testing::writeFile(german, "Der Schneemann steht auf dem Hof und wartet auf den Winter, weil er sich "
                                         "nicht bewegen kann und die Sonne nicht mag.\n"));
  const uint32_t lang = storage::fourCharCode("LANG");
  const uint32_t en = search::LanguageFilter::ISOCodeForLanguage(QStringLiteral("EN"));
  const uint32_t de = search::LanguageFilter::ISOCodeForLanguage(QStringLiteral("DE"));
  const auto languageOf = [&](const Base& base, const QString& path) {
    storage::URLStorage pages(base.path("Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
    return storage::unsignedForKey(pages.dataForURL(path).value_or(QByteArray()), lang);
  };
  {
    SCOPED_TRACE("installed lists");
    Base base(folder.path(), QStringLiteral("Language DE\n"));
    const RobotRun r = runRobot({base.option(), "-query", "-index"}, {.timeoutMs = 120000});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("stopwords"), Qt::CaseInsensitive)) << r.err.toStdString();
    EXPECT_EQ(languageOf(base, english), en);
    EXPECT_EQ(languageOf(base, german), de);
    EXPECT_EQ(recordsFound(base, QStringLiteral("schneemann")), 1u);
    EXPECT_EQ(recordsFound(base, QStringLiteral("walrus")), 0u);
  }
  {
    SCOPED_TRACE("the base folder's lists");
    Base base(folder.path(), QStringLiteral("Language DE\n"));
    ASSERT_TRUE(QDir().mkpath(base.path("Resources/StopWords")));
    ASSERT_TRUE(testing::writeFile(base.path("Resources/StopWords/StopWordsDE"),
                                   "and\nat\nlike\nof\nsee\nsuch\nthe\nthey\nto\nwere\n"));
    const RobotRun r = runRobot({base.option(), "-query", "-index"}, {.timeoutMs = 120000});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(languageOf(base, english), de);
    EXPECT_EQ(recordsFound(base, QStringLiteral("walrus")), 1u);
  }
}

// An excluded root holds every folder: a crawl that excludes "/" stores
// nothing and takes out what an earlier crawl stored.
TEST(RobotProcess, AnExcludedRootLeavesNothingIndexed) {
  QTemporaryDir folder;
  const QString file = folder.path() + QStringLiteral("/sub/report.txt");
  QDir().mkpath(folder.path() + QStringLiteral("/sub"));
  ASSERT_TRUE(testing::writeFile(file, "walrus figures\n"));
  Base base(folder.path());
  const auto crawl = [&](const QString& exclusion) {
    const QString extra = exclusion.isEmpty() ? QString() : QStringLiteral("ExcludeFolder ") + exclusion + u'\n';
    testing::writeFile(base.cfg,
                       QStringLiteral("BaseDirectory %1\nFolder %2\n%3").arg(base.dir.path(), folder.path(), extra).toUtf8());
    const RobotRun r = runRobot({base.option(), "-query", "-quiet"});
    EXPECT_EQ(r.status, 0) << exclusion.toStdString() << r.err.toStdString();
  };
  for (const QString root : {"/", "//"}) {
    crawl(QString());
    ASSERT_EQ(storedText(base, file), "walrus figures");
    crawl(root);
    EXPECT_EQ(storedText(base, file), "") << "excluded " << root.toStdString();
  }
}

// A file replaced by another of the same date and size, as "cp -p",
// "rsync -t" or "tar x" restore one: only its inode tells, and the next
// crawl reads the new file.
TEST(RobotProcess, AFileReplacedByOneOfTheSameDateAndSizeIsReadAgain) {
  QTemporaryDir folder;
  const QString file = folder.path() + QStringLiteral("/report.txt");
  ASSERT_TRUE(testing::writeFile(file, "walrus figures of the first quarter\n"));
  ASSERT_TRUE(testing::writeFile(folder.path() + QStringLiteral("/other.txt"), "other words\n"));
  Base base(folder.path());
  ASSERT_EQ(runRobot({base.option(), "-query", "-quiet"}).status, 0);
  ASSERT_EQ(storedText(base, file), "walrus figures of the first quarter");

  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
  const QString restored = folder.path() + QStringLiteral("/.restored");
  ASSERT_TRUE(testing::writeFile(restored, "otters figures of the final quarter\n"));
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(restored).constData(), times, 0), 0);
  ASSERT_EQ(::rename(QFile::encodeName(restored).constData(), QFile::encodeName(file).constData()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_NE(after.st_ino, before.st_ino);

  ASSERT_EQ(runRobot({base.option(), "-query", "-quiet"}).status, 0);
  EXPECT_EQ(storedText(base, file), "otters figures of the final quarter");
}

// Manual pages stored by a robot whose helper read a page's non-ASCII
// letters as "?" when its coding tag named its encoding: their records
// (without the mark the robot now writes) are read once more, changed or
// not, and then not again; a page that fails keeps its record and is not
// read at every run. Other files are not read again. A page compressed by
// zstd, which the older robot stored as an archive it did not support, and
// one compressed by compress, which it stored as a document it did not
// support, are read once as well.
TEST(RobotProcess, ManualPagesStoredByAnOlderRobotAreReadAgainOnce) {
  QTemporaryDir folder;
  struct Page {
    const char* source;    // Debian's UTF-8 page
    const char* encoding;  // converted to this by iconv, its tag saying so
    const char* file;
    const char* word;  // a word of it with a non-ASCII letter
  };
  const Page pages[] = {
      {"de/man4/cpuid.4.gz", "ISO-8859-1", "cpuid.4", "Ger\u00e4t"},
      {"ru/man7/aio.7.gz", "KOI8-R", "aio.7.gz", "\u0430\u0441\u0438\u043d\u0445\u0440\u043e\u043d\u043d\u044b\u0439"},
  };
  for (const Page& p : pages) {
    const QString source = QStringLiteral("/usr/share/man/") + QLatin1String(p.source);
    ASSERT_TRUE(QFileInfo::exists(source)) << p.source << " is missing (scripts/setup installs manpages-de/-ru)";
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {"-c",
                                         "gzip -dc \"$0\" | iconv -f UTF-8 -t \"$1//TRANSLIT\" |"
                                         " sed '1s/coding: UTF-8/coding: '\"$1\"'/' |"
                                         " { case \"$2\" in *.gz) gzip -n -c ;; *) cat ;; esac; } > \"$2\"",
                                         source, QLatin1String(p.encoding), folder.filePath(QLatin1String(p.file))});
    ASSERT_TRUE(sh.waitForFinished(60000));
    ASSERT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
  }
  const QString broken = folder.filePath(QStringLiteral("broken.1.gz"));  // no gzip stream
  ASSERT_TRUE(testing::writeFile(broken, "plain words, not gzip\n"));
  const QString zstd = folder.filePath(QStringLiteral("passwd.5.zst")), lzw = folder.filePath(QStringLiteral("passwd.5.Z"));
  for (const auto& [file, compressor] : {std::pair{zstd, "zstd -q -c"}, std::pair{lzw, "compress -c"}}) {
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"),
             {"-c", QStringLiteral("gzip -dc /usr/share/man/man5/passwd.5.gz | %1 > \"$0\"").arg(QLatin1String(compressor)),
              file});
    ASSERT_TRUE(sh.waitForFinished(60000));
    ASSERT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
  }
  const QString note = folder.filePath(QStringLiteral("note.txt"));
  ASSERT_TRUE(testing::writeFile(note, "Ger\xc3\xa4t in a note\n"));
  Base base(folder.path());
  const auto run = [&] {
    const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, {.timeoutMs = 120000});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    return r;
  };
  const auto records = [&] {
    storage::URLStorage stored(base.path("Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
    QMap<QString, QByteArray> out;
    for (const QString& key : stored.existingURLs())
      if (const std::optional<QByteArray> r = stored.dataForURL(key)) out.insert(key, *r);
    return out;
  };
  const uint32_t mark = storage::fourCharCode("MANV"), text = storage::fourCharCode("TEXT");
  const RobotRun first = run();
  ASSERT_TRUE(first.err.contains(QStringLiteral("Failed: %1").arg(broken))) << first.err.toStdString();

  // The records as the older robot left them: no mark, and "?" for every
  // letter beyond ASCII.
  {
    storage::URLStorage stored(base.path("Sites"), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
    for (const QString& key : stored.existingURLs()) {
      std::optional<QByteArray> r = stored.dataForURL(key);
      ASSERT_TRUE(r);
      if (key == note) {
        ASSERT_FALSE(storage::boolForKey(*r, mark));
        continue;
      }
      ASSERT_TRUE(storage::boolForKey(*r, mark)) << key.toStdString();
      storage::removeBoolForKey(*r, mark);
      if (key == zstd || key == lzw) {
        // "Not supported": an archive (zstd) or document (compress) record
        // with its name alone.
        if (key == zstd) {
          ASSERT_TRUE(storage::setUnsigned(*r, DocumentType::Archive, storage::fourCharCode("TYPE")));
        }
        storage::removeStringForKey(*r, text);
        ASSERT_TRUE(stored.updateData(*r, key));
        continue;
      }
      QString old = storage::stringForKey(*r, text);
      for (QChar& c : old)
        if (c.unicode() > 0x7f) c = u'?';
      if (!old.isEmpty()) storage::setString(*r, old, text);
      ASSERT_TRUE(stored.updateData(*r, key));
    }
  }
  const QMap<QString, QByteArray> old = records();
  for (const Page& p : pages)
    ASSERT_FALSE(storage::stringForKey(old.value(folder.filePath(QLatin1String(p.file))), text)
                     .contains(QString::fromUtf8(p.word)));

  const RobotRun second = run();
  const QMap<QString, QByteArray> again = records();
  for (const Page& p : pages) {
    const QByteArray& r = again.value(folder.filePath(QLatin1String(p.file)));
    SCOPED_TRACE(p.file);
    EXPECT_TRUE(storage::stringForKey(r, text).contains(QString::fromUtf8(p.word)));
    EXPECT_TRUE(storage::boolForKey(r, mark));
  }
  for (const QString& page : {zstd, lzw}) {
    SCOPED_TRACE(page.toStdString());
    EXPECT_TRUE(storage::stringForKey(again.value(page), text).contains(QStringLiteral("sulogin")));
    EXPECT_EQ(storage::unsignedForKey(again.value(page), storage::fourCharCode("TYPE")), DocumentType::Document);
    EXPECT_TRUE(storage::boolForKey(again.value(page), mark));
  }
  EXPECT_TRUE(second.err.contains(QStringLiteral("Failed: %1").arg(broken))) << second.err.toStdString();
  EXPECT_TRUE(storage::boolForKey(again.value(broken), mark));
  EXPECT_EQ(again.value(note), old.value(note));

  // The next run reads none of them.
  const RobotRun third = run();
  EXPECT_FALSE(third.err.contains(broken)) << third.err.toStdString();
  EXPECT_EQ(records(), again);
}

// A manual page's stored text is the one it gives indexed alone, whatever
// page the same helper's typesetter read before it. Each "1" page here
// leaves a setting the typesetter would keep for the next one: a change
// bar that Tcl's pages open (".VS") and this one does not close (".VE"), a
// line length, a page offset. After each comes a page that shows it: a
// paragraph that wraps, and a page offset taken back (".po" alone goes
// back to the one before). One worker reads them in the order of their
// names, one after another; a pool of four as they come.
TEST(RobotProcess, AManualPageGivesItsOwnTextWhateverPageCameBefore) {
  if (!QFileInfo::exists(QStringLiteral("/usr/sbin/mandocd"))) GTEST_SKIP() << "mandocd is missing (scripts/setup)";
  const QString paragraph = QStringLiteral(
      "The heron waits in the reeds of the estuary while the tide turns, and the mudflats shine under a low sun "
      "as the waders come back to feed along the channels before the water rises again.\n");
  const auto page = [&](const QString& name, const QString& body) {
    return QStringLiteral(".TH %1 1\n.SH NAME\n%2 \\- a page\n.SH DESCRIPTION\n%3").arg(name.toUpper(), name, body);
  };
  const QString changeBar = QStringLiteral(
      ".de VS\n.if !\"\\\\$2\"\" .br\n.ie n 'mc \\s12\\(br\\s0\n.el .mc \\(br\n..\n"
      ".de VE\n.ie n 'mc\n.el .mc\n..\n");
  const std::pair<QString, QString> pages[] = {
      {QStringLiteral("a1-changebar.1"), page(QStringLiteral("changebar"), changeBar + QStringLiteral(".VS 8.5\n") + paragraph)},
      {QStringLiteral("a2-after.1"), page(QStringLiteral("after"), paragraph + QStringLiteral(".PP\n") + paragraph)},
      {QStringLiteral("b1-width.1"), page(QStringLiteral("width"), paragraph + QStringLiteral(".ll 100n\n") + paragraph)},
      {QStringLiteral("b2-after.1"), page(QStringLiteral("after"), paragraph)},
      {QStringLiteral("c1-offset.1"), page(QStringLiteral("offset"), QStringLiteral(".po 9n\n") + paragraph)},
      {QStringLiteral("c2-back.1"), page(QStringLiteral("back"), paragraph + QStringLiteral(".po\n") + paragraph)},
  };
  QTemporaryDir together;
  for (const auto& [name, source] : pages) ASSERT_TRUE(testing::writeFile(together.filePath(name), source.toUtf8()));
  const auto indexed = [](const QString& folder, int workers) {
    auto base = std::make_unique<Base>(folder);
    const RobotRun r = runRobot({base->option(), "-query", "-quiet"}, {.timeoutMs = 300000, .extractionWorkers = workers});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    return base;
  };
  const std::unique_ptr<Base> inTurn = indexed(together.path(), 1);
  const std::unique_ptr<Base> pool = indexed(together.path(), 4);
  for (const auto& [name, source] : pages) {
    SCOPED_TRACE(name.toStdString());
    QTemporaryDir alone;
    ASSERT_TRUE(testing::writeFile(alone.filePath(name), source.toUtf8()));
    const std::string own = storedText(*indexed(alone.path(), 1), alone.filePath(name));
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(storedText(*inTurn, together.filePath(name)), own);
    EXPECT_EQ(storedText(*pool, together.filePath(name)), own);
  }
}

// A stored record whose bytes were damaged on the disk (an uncompressed
// block, which no inflating checks) is not taken as good by the index
// update that reads the changed records: its garbled text never reaches
// the index.
TEST(RobotProcess, ADamagedStoredRecordNeverReachesTheIndex) {
  QTemporaryDir folder;
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(testing::writeFile(folder.path() + QStringLiteral("/n%1.txt").arg(i),
                                   QStringLiteral("note%1 shared words\n").arg(i).toUtf8()));
  Base base(folder.path());
  RobotRun r = runRobot({base.option(), "-query+index", "-quiet"});  // plain blocks: no -compressed
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  ASSERT_EQ(recordsFound(base, QStringLiteral("shared")), 8u);

  const QString changed = folder.path() + QStringLiteral("/n3.txt");
  ASSERT_TRUE(testing::writeFile(changed, "note3 walrusword shared words\n"));
  ::utimes(QFile::encodeName(changed).constData(), nullptr);
  r = runRobot({base.option(), "-query", "-quiet"});
  ASSERT_EQ(r.status, 0) << r.err.toStdString();
  ASSERT_EQ(storedText(base, changed), "note3 walrusword shared words");
  // The new record is the last block holding its word: "walrusword" becomes
  // "walruxword" there, and its checksum no longer matches.
  ASSERT_TRUE(storage::rewriteFile(base.path("Sites/Vesmor.storage"), [](QByteArray& bytes) {
    const qsizetype at = bytes.lastIndexOf("walrusword");
    if (at >= 0) bytes[at + 5] = 'x';
  }));
  ASSERT_TRUE(storage::readUtf8File(base.path("Sites/Vesmor.storage")).contains(QStringLiteral("walruxword")));

  r = runRobot({base.option(), "-index", "-quiet"});
  EXPECT_EQ(recordsFound(base, QStringLiteral("walruxword")), 0u);
  EXPECT_EQ(recordsFound(base, QStringLiteral("note0")), 1u);
}

// A storage that cannot be opened (an I/O error, a full disk) is not one in
// use: the run fails as a storing failure, says why, and changes nothing.
TEST(RobotProcess, AStorageThatCannotBeOpenedIsAStoringFailure) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) << "strace is needed";
  QTemporaryDir folder;
  makeTree(folder.path(), 20);
  Base base(folder.path());
  ASSERT_EQ(runRobot({base.option(), "-query", "-quiet"}).status, 0);
  const QString storage = base.path("Sites/Vesmor.storage");
  const auto bytesOf = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = bytesOf(storage);
  ASSERT_FALSE(before.isEmpty());
  const struct {
    const char* error;
    const char* text;
  } cases[] = {{"EIO", "Input/output error"}, {"ENOSPC", "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const RobotRun r = runRobot({base.option(), "-query", "-index", "-quiet"},
                                {.strace = {QStringLiteral("-e"), QStringLiteral("trace=openat"), QStringLiteral("-e"),
                                            QStringLiteral("inject=openat:error=%1").arg(QLatin1String(c.error)),
                                            QStringLiteral("-P"), storage}});
    EXPECT_EQ(r.status, contract::ExitStoringFailed);
    EXPECT_EQ(r.err, QStringLiteral("Error: Storage cannot be opened at %1: %2\n").arg(storage, QLatin1String(c.text)));
    EXPECT_EQ(bytesOf(storage), before);
  }
}

// Started by name through PATH from another working folder, the robot
// hands its files to the helper beside its executable, not to one in the
// working folder (nor reads them in process for want of one there).
TEST(RobotProcess, StartedByNameThroughPathUsesTheHelperBesideIt) {
  QTemporaryDir program, working, files;
  const QString marker = program.path() + QStringLiteral("/helper-started");
  ASSERT_TRUE(QFile::copy(Robot, program.path() + "/orvixvesmorbot"));
  QFile::setPermissions(program.path() + "/orvixvesmorbot", QFile::ReadOwner | QFile::ExeOwner);
  // A helper that says it ran, then exits at once: the robot reports the
  // file it could not hand over.
  testing::writeFile(program.path() + "/orvixbotd64",
                     QStringLiteral("#!/bin/sh\necho started >> '%1'\nexit 1\n").arg(marker).toUtf8());
  QFile::setPermissions(program.path() + "/orvixbotd64", QFile::ReadOwner | QFile::ExeOwner);
  testing::writeFile(files.path() + "/doc.rtf", "{\\rtf1\\ansi rtfword here}");
  Base base(files.path());
  QTemporaryDir runtime;  // no other robot's helper answers here

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(working.path());
  // env finds the robot through PATH and starts it with its bare name as
  // the first argument, as a shell does.
  p.start(QStringLiteral("env"), {QStringLiteral("PATH=%1:%2").arg(program.path(), env.value(QStringLiteral("PATH"))),
                                  QStringLiteral("orvixvesmorbot"), base.option(), QStringLiteral("-query"),
                                  QStringLiteral("-quiet")});
  ASSERT_TRUE(p.waitForStarted(30000));
  if (!p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished();
    FAIL() << "the robot did not end";
  }
  const QString err = QString::fromUtf8(p.readAllStandardError());
  const QString said = err + readAll(base.path("Logs/orvixbot.log"));
  EXPECT_FALSE(said.contains("No extraction helper at")) << said.toStdString();
  EXPECT_TRUE(QFileInfo::exists(marker)) << said.toStdString();
  // The file went to that helper, which could not read it.
  EXPECT_TRUE(err.contains(QStringLiteral("Failed: %1/doc.rtf (the extraction helper could not be started")
                               .arg(files.path())))
      << err.toStdString();
}

TEST(RobotProcess, TerminateMidCrawlFlushesAndFailsHangUpIsIgnored) {
  QTemporaryDir folder;
  makeTree(folder.path(), 3000);
  {
    Base base(folder.path());
    QProcess robot;
    robot.start(Robot, {base.option(), "-query", "-quiet"});
    // Signal once records are being stored.
    ASSERT_TRUE(waitFor([&] { return QFileInfo(base.path("Sites/Vesmor.storage")).size() > 64 * 1024; }));
    ::kill(pid_t(robot.processId()), SIGHUP);  // ignored
    ASSERT_TRUE(waitFor([&] { return !signalPending(robot.processId(), SIGHUP); })) << "SIGHUP never delivered";
    ::kill(pid_t(robot.processId()), SIGTERM);
    ASSERT_TRUE(robot.waitForFinished(60000));
    EXPECT_EQ(robot.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(robot.exitCode(), 1);
    // The storage was flushed and unlocked: its index holds what was stored.
    EXPECT_TRUE(QFile::exists(base.path("Sites/Vesmor.urlIndex")));
    storage::URLStorage pages(base.path("Sites"), "Vesmor", true, storage::KeyedKey::URL, 1);
    EXPECT_TRUE(pages.isValid());
    EXPECT_GT(pages.count(), 0u);
    EXPECT_LT(pages.count(), 3000u);
  }
  Base base(folder.path());
  QProcess robot;
  robot.start(Robot, {base.option(), "-query", "-quiet"});
  // Signals are routed once the robot object exists and its log is open.
  ASSERT_TRUE(waitFor([&] { return readAll(base.path("Logs/orvixbot.log")).contains("Updating storage"); }));
  ::kill(pid_t(robot.processId()), SIGHUP);
  ASSERT_TRUE(robot.waitForFinished(60000));
  EXPECT_EQ(robot.exitCode(), 0);
  storage::URLStorage pages(base.path("Sites"), "Vesmor", true, storage::KeyedKey::URL, 1);
  EXPECT_EQ(pages.count(), 3000u);
}

TEST(RobotProcess, ProgressReachesTheSessionBus) {
  QTemporaryDir folder;
  testing::writeFile(folder.path() + "/a.txt", "alpha");
  Base base(folder.path());
  const QString monitor = base.path("monitor.txt");
  const QString script =
      QStringLiteral(
          "dbus-monitor --session \"type='signal',interface='com.halvenor.bot'\" > '%1' 2>/dev/null & m=$!\n"
          "sleep 0.5\n"
          "'%2' '%3' -query -notify -quiet; s=$?\n"
          "'%2' '%3' -check -quiet\n"
          "sleep 0.5; kill $m; exit $s\n")
          .arg(monitor, Robot, base.option());
  QProcess session;
  session.start(QStringLiteral("dbus-run-session"), {"--", "sh", "-c", script});
  ASSERT_TRUE(session.waitForFinished(60000));
  EXPECT_EQ(session.exitCode(), 0) << session.readAllStandardError().toStdString();
  const QString seen = readAll(monitor);
  EXPECT_TRUE(seen.contains("member=OrvixBotVesmorProgressNotificationName")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("string \"-Initializing...\""));
  EXPECT_TRUE(seen.contains(QStringLiteral("string \"1/1>Traversing-%1\"").arg(folder.path())));
  EXPECT_EQ(seen.count("member=OrvixBotVesmorProgressNotificationName"), 3);  // without "-notify": none
}

}  // namespace
}  // namespace orvix::robot
