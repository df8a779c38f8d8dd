// The real robot with its real helper on files and situations that must not
// pass silently: unreadable files (run as an unprivileged user), files over
// the reading bounds, a file name that is not UTF-8, a helper folder taken by
// another user, a helper that cannot start, and a stopped helper. Each gives
// one line naming the file and the reason, memory stays bounded, the exit
// status tells whether the run succeeded, and no helper outlives the robot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <thread>

#include "robot/page_records.h"
#include "robot/testing/robot_run.h"
#include "robot/testing/robot_test_support.h"
#include "services/contracts/robot_contract.h"
#include "storage/keyed_data.h"
#include "storage/url_storage.h"
#include "testing/wait_until.h"

namespace orvix::robot {
namespace {

const QString Robot = QStringLiteral(ORVIX_ROBOT_PATH);

using testing::RobotRun;
using testing::RobotRunOptions;
using testing::runRobot;

// The runs of these tests: up to five minutes, the robot's memory watched.
RobotRunOptions hostileRun() { return {.timeoutMs = 300000, .watchMemory = true}; }

// `o` with `started` seeing the robot's pid once it runs.
RobotRunOptions startedBy(RobotRunOptions o, std::function<void(qint64)> started) {
  o.started = std::move(started);
  return o;
}

// A base folder with a folder-mode configuration over `folder`, owned by
// `uid` when one is given.
struct Base {
  QTemporaryDir dir;
  QString cfg;
  Base(const QString& folder, const QString& extra, uid_t uid = 0) {
    cfg = dir.path() + QStringLiteral("/default.cfg");
    testing::writeFile(cfg, QStringLiteral("BaseDirectory %1\nFolder %2\n%3").arg(dir.path(), folder, extra).toUtf8());
    if (uid) {
      EXPECT_EQ(::chown(QFile::encodeName(dir.path()).constData(), uid, uid), 0);
      EXPECT_EQ(::chown(QFile::encodeName(cfg).constData(), uid, uid), 0);
    }
  }
  QString option() const { return QStringLiteral("-cfg=") + cfg; }
  QString path(const QString& name) const { return dir.path() + u'/' + name; }
  std::optional<QByteArray> record(const QString& url) const {
    storage::URLStorage pages(path(QStringLiteral("Sites")), QStringLiteral("Vesmor"), true, storage::KeyedKey::URL, 1);
    return pages.dataForURL(url);
  }
};

// The end of the "Failed:" line of a file the helper left to the next run.
constexpr char kReadAgain[] = "; read again at the next run)";

// The lines of `err` that name `path`.
QStringList linesNaming(const QString& err, const QString& path) {
  QStringList out;
  for (const QString& line : err.split(u'\n'))
    if (line.contains(path)) out.append(line);
  return out;
}

void makeSparse(const QString& path, qint64 size) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(size));
}

// A folder readable by everybody (tests run as root; the robot may not).
QString openFolder(const QTemporaryDir& dir) {
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  return dir.path();
}

void removeRuntimeFolders(uid_t uid) {
  const QString name = QStringLiteral("orvixvesmor-%1").arg(uid);
  for (const QString& entry : QDir(QStringLiteral("/tmp")).entryList({name, name + QStringLiteral("-*")}, QDir::Dirs))
    QDir(QStringLiteral("/tmp/") + entry).removeRecursively();
}

constexpr uid_t kUser = 54320;       // an unprivileged user of these tests
constexpr uid_t kOtherUser = 54321;  // one whose helper folder is taken

TEST(RobotHostileFiles, EachGivesOneLineAndMemoryStaysBounded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the robot as another user";
  removeRuntimeFolders(kUser);
  QTemporaryDir files;
  const QString root = openFolder(files);
  testing::writeFile(root + "/plain.txt", "plainword in a readable file");
  for (const char* name : {"locked.txt", "locked.html", "locked.rtf"}) {
    testing::writeFile(root + u'/' + QLatin1String(name), "{\\rtf1 hidden} <p>hidden</p>");
    ::chmod(QFile::encodeName(root + u'/' + QLatin1String(name)).constData(), 0);
  }
  ASSERT_TRUE(QDir().mkpath(root + "/lockeddir"));
  testing::writeFile(root + "/lockeddir/inside.txt", "insideword");
  ::chmod(QFile::encodeName(root + "/lockeddir").constData(), 0700);
  makeSparse(root + "/big.eml", 97LL << 20);
  makeSparse(root + "/huge.html", 3LL << 30);
  {
    QFile card(root + "/card.vcf");
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Long Note\r\nN:Note;Long;;;\r\nNOTE:");
    const QByteArray chunk = QByteArray("noteword ").repeated(1 << 16);
    for (qint64 written = 0; written < (20LL << 20); written += chunk.size()) card.write(chunk);
    card.write("\r\nEND:VCARD\r\n");
  }
  const QByteArray badName = QFile::encodeName(root) + "/caf\xe9.txt";
  const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);

  Base base(root, QStringLiteral("IndexMessages YES\nIndexContacts YES\n"), kUser);
  RobotRunOptions o = hostileRun();
  o.uid = kUser;
  o.runtimeFolder = false;
  o.home = base.dir.path();
  o.dataLimit = 300LL << 20;
  const RobotRun r = runRobot({base.option(), "-query+index", "-quiet"}, o);
  ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  EXPECT_GT(r.peakKB, 0);
  EXPECT_LT(r.peakKB, 300 * 1024) << r.err.toStdString();
  RecordProperty("robot_peak_kb", int(r.peakKB));

  const struct {
    QString file;
    QString line;  // the whole line, or its start when it ends with "…"
  } cases[] = {
      {root + "/locked.txt", "Failed: " + root + "/locked.txt (Permission denied)"},
      {root + "/locked.html", "Failed: " + root + "/locked.html (Permission denied)"},
      {root + "/locked.rtf", "Failed: " + root + "/locked.rtf (Permission denied)"},
      {root + "/lockeddir", "Failed: " + root + "/lockeddir (Permission denied: its contents are not indexed)"},
      {root + "/big.eml", "Skipped: " + root + "/big.eml (97.0 MB, over the 64.0 MB limit)"},
      {root + "/huge.html", "Skipped: " + root + "/huge.html (3072.0 MB, over the 256.0 MB limit)"},
      {root + "/caf", "Skipped: " + root + "/caf\uFFFD.txt (the file name is not valid UTF-8)"},
      {root + "/card.vcf", "Truncated: " + root + "/card.vcf (text of …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QStringList lines = linesNaming(r.err, c.file);
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    if (c.line.endsWith(u'…'))
      EXPECT_TRUE(lines[0].startsWith(c.line.chopped(1))) << lines[0].toStdString();
    else
      EXPECT_EQ(lines[0], c.line);
  }
  EXPECT_TRUE(linesNaming(r.err, root + "/plain.txt").isEmpty());
  // Name-only records for the files no reader took; text for the others.
  for (const char* name : {"locked.txt", "big.eml", "huge.html"}) {
    const std::optional<QByteArray> rec = base.record(root + u'/' + QLatin1String(name));
    ASSERT_TRUE(rec) << name;
    EXPECT_EQ(storage::stringForKey(*rec, PageKey::TITL), QLatin1String(name));
    EXPECT_FALSE(storage::containsStringForKey(*rec, PageKey::TEXT));
  }
  EXPECT_TRUE(storage::stringForKey(base.record(root + "/plain.txt").value_or(QByteArray()), PageKey::TEXT)
                  .contains("plainword"));
  const QString cardText = storage::stringForKey(base.record(root + "/card.vcf").value_or(QByteArray()), PageKey::TEXT);
  EXPECT_TRUE(cardText.contains("noteword"));
  EXPECT_LE(cardText.size(), 4 << 20);
  ::unlink(badName.constData());  // a name QDir cannot remove
  removeRuntimeFolders(kUser);
}

// What the helper reads and cannot take whole: a large HTML file (more
// markup than is converted, more text than a record keeps), a message with
// thousands of parts, a Word document whose converters fail. Each keeps a
// record (with the text that was read) and gets lines that say why; the
// helper's answer never exceeds its frame.
TEST(RobotHostileFiles, LargeMarkupHugeMessagesAndFailingConvertersSayWhy) {
  QTemporaryDir files, runtime, tools;
  const QString root = files.path();
  {
    QFile page(root + "/large.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>Large page</title></head><body>\n");
    const QByteArray paragraph =
        QByteArray("<p>The largemarkupword paragraph repeats its sentence about harbours and ships.</p>\n").repeated(1024);
    while (page.size() < (40LL << 20)) ASSERT_EQ(page.write(paragraph), paragraph.size());
    page.write("<p>tailmarkupword</p></body></html>\n");
  }
  QByteArray message = "From: a@example.org\nSubject: Many parts\nContent-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 5000; ++i) message += "--b\nContent-Type: text/plain\n\nmanypartsword " + QByteArray::number(i) + "\n";
  testing::writeFile(root + "/many-parts.eml", message + "--b--\n");
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc"), root + "/broken.doc"));
  // Converters that fail, one at its memory limit.
  for (const auto& [name, body] : {std::pair{"antiword", "echo 'not a Word document' >&2\nexit 1\n"},
                                   std::pair{"catdoc", "echo 'Cannot allocate memory' >&2\nkill -ABRT $$\n"}}) {
    testing::writeFile(tools.path() + u'/' + QLatin1String(name), QByteArray("#!/bin/sh\n") + body);
    QFile::setPermissions(tools.path() + u'/' + QLatin1String(name), QFile::ReadOwner | QFile::ExeOwner);
  }
  Base base(root, QStringLiteral("IndexMessages YES\n"));
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  o.pathPrefix = tools.path();
  const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, o);
  ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  EXPECT_FALSE(r.err.contains("exceeds the largest frame")) << r.err.toStdString();

  const QString markupMB = QString::number(double(QFileInfo(root + "/large.html").size()) / double(1 << 20), 'f', 1);
  const struct {
    QString file;
    QStringList lines;
    const char* word;  // in the record's text, or null: a name-only record
  } cases[] = {
      {root + "/large.html",
       {QStringLiteral("Truncated: %1 (only the first 32 MB of its %2 MB of markup were read)")
            .arg(root + "/large.html")
            .arg(markupMB),
        "Truncated: " + root + "/large.html (text of …"},
       "largemarkupword"},
      {root + "/many-parts.eml",
       {"Truncated: " + root + "/many-parts.eml (only the first 1000 parts of the message were read)"},
       "manypartsword"},
      {root + "/broken.doc",
       {"Failed: " + root +
        "/broken.doc (antiword: exit status 1: not a Word document; catdoc: killed by signal 6 (Aborted): Cannot "
        "allocate memory (its limit: 512 MiB of memory))"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QStringList lines = linesNaming(r.err, c.file);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.err.toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (c.lines[i].endsWith(u'…')) {
        EXPECT_TRUE(lines[i].startsWith(c.lines[i].chopped(1))) << lines[i].toStdString();
      } else {
        EXPECT_EQ(lines[i], c.lines[i]);
      }
    }
    const std::optional<QByteArray> rec = base.record(c.file);
    ASSERT_TRUE(rec);
    const QString text = storage::stringForKey(*rec, PageKey::TEXT);
    EXPECT_LE(text.size(), 4 << 20);
    if (c.word) {
      EXPECT_TRUE(text.contains(QLatin1String(c.word)));
    } else {
      EXPECT_EQ(storage::stringForKey(*rec, PageKey::TITL), QFileInfo(c.file).fileName());
    }
  }
  EXPECT_EQ(storage::stringForKey(base.record(root + "/large.html").value_or(QByteArray()), PageKey::TITL),
            "Large page");
}

TEST(RobotHostileFiles, HelperFolderTakenByAnotherUserFallsBackToAPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the robot as another user";
  removeRuntimeFolders(kOtherUser);
  // Another user (root here) made the shared helper folder first.
  const QString taken = QStringLiteral("/tmp/orvixvesmor-%1").arg(kOtherUser);
  ASSERT_TRUE(QDir().mkpath(taken));
  ::chmod(QFile::encodeName(taken).constData(), 0700);
  QTemporaryDir files;
  const QString root = openFolder(files);
  for (int i = 0; i < 3; ++i)
    testing::writeFile(root + QStringLiteral("/doc%1.rtf").arg(i), "{\\rtf1\\ansi rtfword here}");
  Base base(root, QString(), kOtherUser);
  RobotRunOptions o = hostileRun();
  o.uid = kOtherUser;
  o.runtimeFolder = false;
  o.home = base.dir.path();
  const RobotRun r = runRobot({base.option(), "-query+index", "-quiet"}, o);
  EXPECT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("Refusing the helper folder %1 (owned by user 0): using %1-").arg(taken)))
      << r.err.toStdString();
  EXPECT_FALSE(r.err.contains("Failed:")) << r.err.toStdString();
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(storage::stringForKey(base.record(root + QStringLiteral("/doc%1.rtf").arg(i)).value_or(QByteArray()),
                                      PageKey::TEXT)
                    .contains("rtfword"));
  // The private folder went with the robot.
  EXPECT_EQ(QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("orvixvesmor-%1-*").arg(kOtherUser)}, QDir::Dirs),
            QStringList());
  removeRuntimeFolders(kOtherUser);
}

QMap<QString, QByteArray> snapshot(const QString& folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) out.insert(path, f.readAll());
  }
  return out;
}

TEST(RobotHostileFiles, HelperThatCannotStartFailsTheRunAndKeepsTheIndex) {
  QTemporaryDir files;
  for (int i = 0; i < 3; ++i)
    testing::writeFile(files.path() + QStringLiteral("/doc%1.rtf").arg(i), "{\\rtf1\\ansi rtfword here}");
  testing::writeFile(files.path() + "/plain.txt", "plainword");
  Base base(files.path(), QString());
  // A runtime folder of its own: no other robot's helper answers here.
  QTemporaryDir runtime;
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  const RobotRun first = runRobot({base.option(), "-query+index", "-quiet"}, o);
  ASSERT_EQ(first.status, contract::ExitSuccess) << first.err.toStdString();
  const QMap<QString, QByteArray> before = snapshot(base.dir.path() + QStringLiteral("/"));
  QMap<QString, QByteArray> indexBefore;
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (it.key().endsWith(".ovIndex") || it.key().endsWith("Vesmor.meta")) indexBefore.insert(it.key(), it.value());
  ASSERT_FALSE(indexBefore.isEmpty());

  // The same robot beside a helper that exits at once.
  QTemporaryDir program;
  ASSERT_TRUE(QFile::copy(Robot, program.path() + "/orvixvesmorbot"));
  QFile::setPermissions(program.path() + "/orvixvesmorbot", QFile::ReadOwner | QFile::ExeOwner);
  testing::writeFile(program.path() + "/orvixbotd64", "#!/bin/sh\nexit 1\n");
  QFile::setPermissions(program.path() + "/orvixbotd64", QFile::ReadOwner | QFile::ExeOwner);
  for (int i = 0; i < 3; ++i)
    testing::writeFile(files.path() + QStringLiteral("/doc%1.rtf").arg(i), "{\\rtf1\\ansi changedword here}");
  testing::writeFile(files.path() + "/new.txt", "newword");
  o.program = program.path() + "/orvixvesmorbot";
  const RobotRun second = runRobot({base.option(), "-query+index", "-quiet"}, o);
  EXPECT_EQ(second.status, contract::ExitExtractionFailed) << second.err.toStdString();
  EXPECT_TRUE(second.err.contains("Error: The extraction helper could not be started: 3 files were left unread; "
                                  "the index is not rebuilt\n"))
      << second.err.toStdString();
  const QMap<QString, QByteArray> after = snapshot(base.dir.path() + QStringLiteral("/"));
  for (auto it = indexBefore.cbegin(); it != indexBefore.cend(); ++it)
    EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
  // The next run with a working helper reads them (retry markers).
  o.program = Robot;
  const RobotRun third = runRobot({base.option(), "-query+index", "-quiet"}, o);
  EXPECT_EQ(third.status, contract::ExitSuccess) << third.err.toStdString();
  EXPECT_TRUE(storage::stringForKey(base.record(files.path() + "/doc0.rtf").value_or(QByteArray()), PageKey::TEXT)
                  .contains("changedword"));
}

// However few files a run has to read, one that a helper that cannot start
// leaves unread fails the run ("-query" alone): the one file of the run as
// well as two.
TEST(RobotHostileFiles, AFileLeftUnreadForWantOfAHelperFailsTheRunHoweverFewThereAre) {
  QTemporaryDir program;
  ASSERT_TRUE(QFile::copy(Robot, program.path() + "/orvixvesmorbot"));
  QFile::setPermissions(program.path() + "/orvixvesmorbot", QFile::ReadOwner | QFile::ExeOwner);
  testing::writeFile(program.path() + "/orvixbotd64", "#!/bin/sh\nexit 1\n");
  QFile::setPermissions(program.path() + "/orvixbotd64", QFile::ReadOwner | QFile::ExeOwner);
  const struct {
    int files;
    const char* unread;
  } cases[] = {{1, "1 file was left unread"}, {2, "2 files were left unread"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    QTemporaryDir files, runtime;  // a runtime folder of its own: no other robot's helper answers here
    for (int i = 0; i < c.files; ++i)
      testing::writeFile(files.path() + QStringLiteral("/doc%1.rtf").arg(i), "{\\rtf1\\ansi rtfword here}");
    Base base(files.path(), QString());
    RobotRunOptions o = hostileRun();
    o.runtimeDir = runtime.path();
    o.program = program.path() + "/orvixvesmorbot";
    const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, o);
    EXPECT_EQ(r.status, contract::ExitExtractionFailed) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Error: The extraction helper could not be started: %1; the index is "
                                              "not rebuilt\n")
                                   .arg(QLatin1String(c.unread))))
        << r.err.toStdString();
    for (int i = 0; i < c.files; ++i)
      EXPECT_TRUE(r.err.contains(QStringLiteral("Failed: %1/doc%2.rtf (the extraction helper could not be started")
                                     .arg(files.path())
                                     .arg(i)))
          << r.err.toStdString();
  }
}

bool processGone(qint64 pid, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    QThread::msleep(20);
  }
  return false;
}

TEST(RobotHostileFiles, StoppedHelperDoesNotOutliveTheRobot) {
  QTemporaryDir files, runtime;
  RobotRunOptions own = hostileRun();
  own.runtimeDir = runtime.path();  // no other robot's helper answers here
  // Enough files that the helper is busy for a while.
  for (int i = 0; i < 400; ++i)
    testing::writeFile(files.path() + QStringLiteral("/doc%1.rtf").arg(i, 3, 10, QLatin1Char('0')),
                       "{\\rtf1\\ansi rtfword here}");
  {
    // Stopped mid-run: the robot gives up on it after the time-out, goes on
    // with a new helper, and leaves none behind.
    Base base(files.path(), QString());
    qint64 stopped = 0;
    QList<qint64> seen;
    const RobotRun r =
        runRobot({base.option(), "-query", "-quiet"}, startedBy(own, [&](qint64 robot) {
                   QElapsedTimer t;
                   t.start();
                   while (seen.isEmpty() && t.elapsed() < 60000) {
                     seen = testing::helpersOf(robot);
                     QThread::msleep(2);
                   }
                   if (seen.isEmpty()) return;
                   // Once it has answered (records are being stored), in the middle of
                   // its work.
                   while (QFileInfo(base.path("Sites/Vesmor.storage")).size() < 16 * 1024 && t.elapsed() < 60000)
                     QThread::msleep(1);
                   stopped = seen.first();
                   ::kill(pid_t(stopped), SIGSTOP);
                 }));
    ASSERT_NE(stopped, 0) << "no helper seen";
    EXPECT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
    EXPECT_TRUE(processGone(stopped)) << "the stopped helper " << stopped << " is still there";
    storage::URLStorage pages(base.path("Sites"), "Vesmor", true, storage::KeyedKey::URL, 1);
    EXPECT_EQ(pages.count(), 400u);
    // The file it held says why, and is left to the next run.
    for (const QString& line : r.err.split(u'\n')) {
      if (line.startsWith(QStringLiteral("Failed: "))) {
        EXPECT_TRUE(line.endsWith(QLatin1String(kReadAgain))) << line.toStdString();
      }
    }
  }
  {
    // The robot killed while its helper is stopped: the helper goes too.
    Base base(files.path(), QString());
    qint64 stopped = 0;
    runRobot({base.option(), "-query", "-quiet"}, startedBy(own, [&](qint64 robot) {
               QElapsedTimer t;
               t.start();
               QList<qint64> seen;
               while (seen.isEmpty() && t.elapsed() < 60000) {
                 seen = testing::helpersOf(robot);
                 QThread::msleep(2);
               }
               if (seen.isEmpty()) return;
               stopped = seen.first();
               ::kill(pid_t(stopped), SIGSTOP);
               ::kill(pid_t(robot), SIGKILL);
             }));
    ASSERT_NE(stopped, 0) << "no helper seen";
    EXPECT_TRUE(processGone(stopped)) << "the stopped helper " << stopped << " is still there";
  }
}


// A file of `pages` pages without text, under 1 MiB for 100,000 of them: the
// page objects are packed in deflated object streams, found through a
// deflated cross-reference stream, and all draw one shared stream of
// strokes, so that reading them takes far longer than the 15 s limit even
// on a fast processor.
QByteArray emptyPagesPdf(int pages) {
  const auto deflated = [](const QByteArray& data) { return qCompress(data, 9).mid(4); };  // zlib, no length
  QByteArray out = "%PDF-1.5\n";
  QMap<int, qint64> offsets;  // objects stored plainly
  QMap<int, std::pair<int, int>> packed;  // object → (its stream, index)
  offsets[1] = out.size();
  out += "1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n";
  // Every page draws one shared content stream of a few hundred strokes, so
  // that each page costs its reader work without making the file larger.
  const int contents = pages + 3;
  QByteArray strokes;
  for (int i = 0; i < 400; ++i) strokes += "0 0 m 100 100 l S\n";
  offsets[contents] = out.size();
  out += QByteArray::number(contents) + " 0 obj\n<</Length " + QByteArray::number(strokes.size()) + ">>\nstream\n" +
         strokes + "endstream\nendobj\n";
  QList<int> numbers{2};
  for (int i = 0; i < pages; ++i) numbers.append(3 + i);
  int next = pages + 4;
  for (qsizetype at = 0; at < numbers.size(); at += 10000) {
    QByteArray head, body;
    const qsizetype end = std::min<qsizetype>(numbers.size(), at + 10000);
    for (qsizetype i = at; i < end; ++i) {
      const int n = numbers[i];
      head += QByteArray::number(n) + ' ' + QByteArray::number(body.size()) + ' ';
      if (n == 2) {
        body += "<</Type/Pages/Count " + QByteArray::number(pages) + "/Kids[";
        for (int p = 0; p < pages; ++p) body += QByteArray::number(3 + p) + " 0 R ";
        body += "]>> ";
      } else {
        body += "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents " + QByteArray::number(contents) + " 0 R>> ";
      }
      packed[n] = {next, int(i - at)};
    }
    const QByteArray z = deflated(head + body);
    offsets[next] = out.size();
    out += QByteArray::number(next) + " 0 obj\n<</Type/ObjStm/N " + QByteArray::number(end - at) + "/First " +
           QByteArray::number(head.size()) + "/Filter/FlateDecode/Length " + QByteArray::number(z.size()) +
           ">>\nstream\n" + z + "\nendstream\nendobj\n";
    ++next;
  }
  const int xref = next;
  offsets[xref] = out.size();
  QByteArray rows;
  const auto row = [&](int type, quint32 field, quint16 index) {
    char bytes[7];
    bytes[0] = char(type);
    qToBigEndian(field, bytes + 1);
    qToBigEndian(index, bytes + 5);
    rows.append(bytes, 7);
  };
  for (int n = 0; n <= xref; ++n) {
    if (n == 0)
      row(0, 0, 65535);
    else if (packed.contains(n))
      row(2, quint32(packed[n].first), quint16(packed[n].second));
    else
      row(1, quint32(offsets[n]), 0);
  }
  const QByteArray z = deflated(rows);
  out += QByteArray::number(xref) + " 0 obj\n<</Type/XRef/Size " + QByteArray::number(xref + 1) +
         "/W[1 4 2]/Root 1 0 R/Filter/FlateDecode/Length " + QByteArray::number(z.size()) + ">>\nstream\n" + z +
         "\nendstream\nendobj\nstartxref\n" + QByteArray::number(offsets[xref]) + "\n%%EOF\n";
  return out;
}

// A file whose reading takes the helper its whole time limit: one line names
// the limit, the file keeps a name-only record, and the next run with
// nothing changed does not read it again (nor spend the limit again). On a
// machine so busy that the helper cannot have its limit's processor time
// within the longest wait, the run leaves the file to the next run and says
// so: the test then runs again.
TEST(RobotHostileFiles, FileThatTakesItsWholeTimeLimitIsNamedAndNotReadAgainUnchanged) {
  QTemporaryDir files, runtime;
  const QString root = files.path();
  const QString pdf = root + "/pages100k.pdf";
  ASSERT_TRUE(testing::writeFile(pdf, emptyPagesPdf(100000)));
  ASSERT_LT(QFileInfo(pdf).size(), 1 << 20);  // the limit of a small file: 15 s
  testing::writeFile(root + "/plain.txt", "plainword");
  Base base(root, QStringLiteral("IndexPDF YES\n"));
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  const QString outOfTime =
      "Failed: " + pdf +
      " (reading it took more than its limit of 15 s of processor time; it is read again when it changes or at a "
      "whole index)";
  RobotRun r;
  for (int run = 0; run < 3; ++run) {
    r = runRobot({base.option(), "-query", "-quiet"}, o);
    ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
    const QStringList lines = linesNaming(r.err, pdf);
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    if (lines[0] == outOfTime) break;
    // Starved by a busy machine: said, and read again by the next run.
    EXPECT_TRUE(lines[0].endsWith(QLatin1String(kReadAgain))) << lines[0].toStdString();
    EXPECT_TRUE(storage::boolForKey(base.record(pdf).value_or(QByteArray()), PageKey::RTRY));
  }
  ASSERT_EQ(linesNaming(r.err, pdf), QStringList{outOfTime}) << r.err.toStdString();
  const QByteArray record = base.record(pdf).value_or(QByteArray());
  EXPECT_EQ(storage::stringForKey(record, PageKey::TITL), QStringLiteral("pages100k.pdf"));
  EXPECT_TRUE(storage::boolForKey(record, PageKey::TOUT));
  EXPECT_FALSE(storage::boolForKey(record, PageKey::RTRY));
  EXPECT_FALSE(storage::containsStringForKey(record, PageKey::TEXT));

  // Nothing changed: the file is not read, its record not stored again.
  const RobotRun next = runRobot({base.option(), "-query", "-quiet"}, o);
  ASSERT_EQ(next.status, contract::ExitSuccess) << next.err.toStdString();
  EXPECT_TRUE(linesNaming(next.err, pdf).isEmpty()) << next.err.toStdString();
  EXPECT_EQ(base.record(pdf).value_or(QByteArray()), record);
}

// A helper that ends while it reads a file (killed here; a crash, the
// memory limit, another program's signal in the field): the file's line
// says so, the run goes on, and the next run reads the file.
TEST(RobotHostileFiles, HelperThatEndsMidFileSaysSoAndTheNextRunReadsIt) {
  QTemporaryDir files, runtime, tools;
  const QString root = files.path();
  const QString doc = root + "/ended.doc";
  ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc"), doc));
  testing::writeFile(root + "/plain.txt", "plainword");
  // A Word converter that tells it has begun, then waits as long as its
  // helper lives.
  const QString mark = tools.path() + "/begun";
  const QString antiword = tools.path() + "/antiword";
  testing::writeFile(antiword, QStringLiteral("#!/bin/sh\ntouch '%1'\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n")
                                   .arg(mark)
                                   .toUtf8());
  QFile::setPermissions(antiword, QFile::ReadOwner | QFile::ExeOwner);
  Base base(root, QString());
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  o.pathPrefix = tools.path();
  bool killed = false;
  const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, startedBy(o, [&](qint64 robot) {
                                if (!orvix::testing::waitUntil([&] { return QFile::exists(mark); },
                                                               std::chrono::minutes(4)))
                                  return;
                                for (qint64 helper : testing::helpersOf(robot)) killed |= ::kill(pid_t(helper), SIGKILL) == 0;
                              }));
  ASSERT_TRUE(killed) << "the converter never began: " << r.err.toStdString();
  ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  EXPECT_EQ(linesNaming(r.err, doc),
            QStringList{"Failed: " + doc + " (the extraction helper ended while reading it" + kReadAgain})
      << r.err.toStdString();
  EXPECT_TRUE(storage::boolForKey(base.record(doc).value_or(QByteArray()), PageKey::RTRY));

  // Nothing changed on disk; the next run reads it.
  testing::writeFile(antiword, "#!/bin/sh\necho endedword survives\n");
  const RobotRun next = runRobot({base.option(), "-query", "-quiet"}, o);
  ASSERT_EQ(next.status, contract::ExitSuccess) << next.err.toStdString();
  EXPECT_TRUE(linesNaming(next.err, doc).isEmpty()) << next.err.toStdString();
  const QByteArray record = base.record(doc).value_or(QByteArray());
  EXPECT_TRUE(storage::stringForKey(record, PageKey::TEXT).contains("endedword")) << next.err.toStdString();
  EXPECT_FALSE(storage::boolForKey(record, PageKey::RTRY));
}

// Two robots of one user at once (one runtime folder): each reads with
// helpers of its own, so the first one ending takes nothing from the second.
TEST(RobotHostileFiles, TwoRobotsOfOneUserAtOnceLoseNoText) {
  QTemporaryDir first, second, runtime, tools;
  const QString office = QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/office.doc");
  // Word documents whose converter takes a second, and 8 s (of the 15 s a
  // helper has) for the first robot's one, so that the second robot starts
  // while the first reads it and reads its own for a while after.
  ASSERT_TRUE(QFile::copy(office, first.path() + "/slow.doc"));
  testing::writeFile(tools.path() + "/antiword",
                     "#!/bin/sh\ncase \"$*\" in *slow.doc*) sleep 8;; *) sleep 1;; esac\necho docword here\n");
  QFile::setPermissions(tools.path() + "/antiword", QFile::ReadOwner | QFile::ExeOwner);
  const auto name = [&](int i) { return second.path() + QStringLiteral("/doc%1.doc").arg(i, 2, 10, QLatin1Char('0')); };
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(QFile::copy(office, name(i)));
  Base one(first.path(), QString()), two(second.path(), QString());
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  o.pathPrefix = tools.path();
  RobotRun secondRun;
  bool overlapped = false;
  const RobotRun firstRun = runRobot({one.option(), "-query", "-quiet"}, startedBy(o, [&](qint64 robot) {
                                       // Once the first robot's helper runs.
                                       overlapped = orvix::testing::waitUntil(
                                           [&] { return !testing::helpersOf(robot).isEmpty(); }, std::chrono::minutes(4));
                                       secondRun = runRobot({two.option(), "-query", "-quiet"}, o);
                                     }));
  EXPECT_TRUE(overlapped) << "the first robot's helper never showed: the robots did not run at once";
  EXPECT_EQ(firstRun.status, contract::ExitSuccess) << firstRun.err.toStdString();
  EXPECT_TRUE(storage::stringForKey(one.record(first.path() + "/slow.doc").value_or(QByteArray()), PageKey::TEXT)
                  .contains("docword"));
  ASSERT_EQ(secondRun.status, contract::ExitSuccess) << secondRun.err.toStdString();
  EXPECT_FALSE(secondRun.err.contains("Failed:")) << secondRun.err.toStdString();
  int withText = 0;
  for (int i = 0; i < 80; ++i)
    withText += storage::stringForKey(two.record(name(i)).value_or(QByteArray()), PageKey::TEXT).contains("docword");
  EXPECT_EQ(withText, 80);
}

// ---- Crafted .DS_Store files ----

QByteArray bigEndian32(uint32_t v) {
  QByteArray b(4, Qt::Uninitialized);
  qToBigEndian(v, b.data());
  return b;
}

QByteArray utf16BE(const QString& s) {
  QByteArray b;
  for (QChar c : s) b += bigEndian32(c.unicode()).right(2);
  return b;
}

// A record of a .DS_Store node: a comment ("cmmt", a string), or a number
// under another code.
QByteArray dsRecord(const QString& name, const char* code, const QString& comment = {}) {
  QByteArray b = bigEndian32(uint32_t(name.size())) + utf16BE(name) + code;
  if (qstrcmp(code, "cmmt") == 0) return b + "ustr" + bigEndian32(uint32_t(comment.size())) + utf16BE(comment);
  return b + "long" + bigEndian32(7);
}

// A .DS_Store file: blocks at 32-byte steps after the header (block offsets
// count from file byte 4), or named over bytes already there; `bytes` adds
// the "DSDB" block and the root block with its address table.
struct DSStoreFile {
  QByteArray body = QByteArray(32, '\0');
  std::vector<uint32_t> addresses{0};  // index 0: the root block
  uint32_t add(const QByteArray& data) {
    int exponent = 5;
    while ((qsizetype(1) << exponent) < data.size()) ++exponent;
    const uint32_t offset = uint32_t(body.size());
    body += data;
    body.resize(offset + (qsizetype(1) << exponent), '\0');
    return alias(offset, exponent);
  }
  uint32_t alias(uint32_t offset, int exponent) {
    addresses.push_back(offset | uint32_t(exponent));
    return uint32_t(addresses.size() - 1);
  }
  QByteArray bytes(uint32_t rootNode) {
    const uint32_t dsdb = add(bigEndian32(rootNode) + bigEndian32(1) + bigEndian32(1) + bigEndian32(1) +
                              bigEndian32(4096));
    const uint32_t rootOffset = uint32_t(body.size());
    const uint32_t count = uint32_t(addresses.size());
    addresses[0] = rootOffset;  // its size exponent is set below
    QByteArray root = bigEndian32(count) + bigEndian32(0);
    const qsizetype table = root.size();
    root.resize(table + (count + 255) / 256 * 256 * 4, '\0');
    root += bigEndian32(1) + QByteArray("\x04" "DSDB") + bigEndian32(dsdb);
    int exponent = 5;
    while ((qsizetype(1) << exponent) < root.size()) ++exponent;
    addresses[0] |= uint32_t(exponent);
    for (uint32_t i = 0; i < count; ++i) qToBigEndian(addresses[i], root.data() + table + 4 * i);
    body += root;
    body.resize(rootOffset + (qsizetype(1) << exponent), '\0');
    body.replace(0, 16, QByteArray("Bud1") + bigEndian32(rootOffset) + bigEndian32(uint32_t(root.size())) +
                            bigEndian32(rootOffset));
    return bigEndian32(1) + body;
  }
};

// An inner node: its rightmost child `p` and its pairs of child and record.
QByteArray dsInner(uint32_t p, const QList<std::pair<uint32_t, QByteArray>>& pairs) {
  QByteArray b = bigEndian32(p) + bigEndian32(uint32_t(pairs.size()));
  for (const auto& [child, record] : pairs) b += bigEndian32(child) + record;
  return b;
}

// Crafted .DS_Store files beside the files they comment on: a tree that is a
// chain of 200,000 nodes (each inner node's child the next, the comment in
// the last), and one whose nodes are 4 MiB blocks over the same bytes (a
// walk of them would read and hold 8 GiB). The robot reads the folder's
// files, and their comments as far as the file holds them; what it left is
// said on one line.
TEST(RobotHostileFiles, CraftedDSStoreTreesAreReadAsFarAsTheFileGoes) {
  QTemporaryDir files, runtime;
  const QString chained = files.path() + QStringLiteral("/chained");
  const QString overlapping = files.path() + QStringLiteral("/overlapping");
  for (const QString& folder : {chained, overlapping}) {
    ASSERT_TRUE(QDir().mkpath(folder));
    testing::writeFile(folder + "/a.txt", "commentedword in a commented file");
  }
  testing::writeFile(chained + "/b.txt", "neighbourword beside it");
  {
    DSStoreFile store;
    const int nodes = 200000;
    const uint32_t first = uint32_t(store.addresses.size());
    for (int i = 0; i < nodes; ++i) {
      const uint32_t node = first + uint32_t(i);
      store.add(dsInner(node, {{node + 1, dsRecord("a", "Iloc")}}));  // 32 bytes
    }
    store.add(bigEndian32(0) + bigEndian32(1) + dsRecord("a.txt", "cmmt", "chaincomment"));
    ASSERT_TRUE(testing::writeFile(chained + "/.DS_Store", store.bytes(first)));
  }
  {
    DSStoreFile store;
    const uint32_t leaf = store.add(bigEndian32(0) + bigEndian32(1) + dsRecord("a.txt", "cmmt", "keptcomment"));
    // 2,048 nodes 32 bytes apart, each the first bytes of a 4 MiB block:
    // node k's rightmost child is node k + 1.
    const uint32_t start = uint32_t(store.body.size()), first = uint32_t(store.addresses.size());
    for (uint32_t k = 0; k < 2048; ++k) store.alias(start + 32 * k, 22);
    for (uint32_t k = 0; k < 2048; ++k) store.body += (bigEndian32(first + k + 1) + bigEndian32(0)).leftJustified(32, '\0');
    store.body.resize(start + (qsizetype(1) << 22) + 32 * 2048, '\0');
    const uint32_t root = store.add(dsInner(first, {{leaf, dsRecord("a.txt", "Iloc")}}));
    ASSERT_TRUE(testing::writeFile(overlapping + "/.DS_Store", store.bytes(root)));
  }
  Base base(files.path(), QString());
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, o);
  ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  EXPECT_LT(r.peakKB, 300 * 1024);
  const auto record = [&](const QString& path) { return base.record(path).value_or(QByteArray()); };
  EXPECT_TRUE(storage::stringForKey(record(chained + "/b.txt"), PageKey::TEXT).contains("neighbourword"));
  EXPECT_EQ(storage::stringForKey(record(chained + "/a.txt"), PageKey::FCMM), "chaincomment");
  EXPECT_TRUE(linesNaming(r.err, chained).isEmpty()) << r.err.toStdString();
  EXPECT_TRUE(storage::stringForKey(record(overlapping + "/a.txt"), PageKey::TEXT).contains("commentedword"));
  EXPECT_EQ(storage::stringForKey(record(overlapping + "/a.txt"), PageKey::FCMM), "keptcomment");
  EXPECT_EQ(linesNaming(r.err, overlapping),
            QStringList{QStringLiteral("Truncated: %1/a.txt (the comments of %1/.DS_Store were read only in part: its "
                                       "tree asks for more than the file's %2 bytes)")
                            .arg(overlapping)
                            .arg(QFileInfo(overlapping + "/.DS_Store").size())})
      << r.err.toStdString();
}

// ---- Crafted property lists ----

// A binary property list of `objects` (each its marker and what follows,
// references 4 bytes wide); the first is the top object.
QByteArray binaryPlist(const QList<QByteArray>& objects) {
  QByteArray out = "bplist00", table;
  for (const QByteArray& object : objects) {
    table += bigEndian32(uint32_t(out.size()));
    out += object;
  }
  const qsizetype tableOffset = out.size();
  out += table + QByteArray(6, '\0') + char(4) + char(4);
  for (quint64 v : {quint64(objects.size()), quint64(0), quint64(tableOffset)}) {
    QByteArray b(8, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    out += b;
  }
  return out;
}

// Arrays `levels` deep, each holding the next (and `width` references to
// it: 2 makes every level stand for twice the values of the one below),
// a string last.
QByteArray nestedBinaryPlist(int levels, int width = 1) {
  QList<QByteArray> objects;
  for (int i = 0; i < levels; ++i) objects << QByteArray(1, char(0xA0 | width)) + bigEndian32(uint32_t(i + 1)).repeated(width);
  objects << QByteArray("\x55" "lists");
  return binaryPlist(objects);
}

QByteArray nestedXMLPlist(int levels) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + QByteArray("<array>").repeated(levels) +
         "<string>lists</string>" + QByteArray("</array>").repeated(levels) + "</plist>\n";
}

// Property lists made to break their parser, as bookmarks, clippings and
// saved pages: nested 200,000 levels deep (binary and XML), and 40 levels
// of arrays that each refer twice to the next (a trillion values once
// expanded). The robot reads the other files, keeps a record of each of
// these and says why it was not read.
TEST(RobotHostileFiles, PropertyListsNestedPastTheirParserAreRefusedWithALine) {
  QTemporaryDir files, runtime;
  const QString root = files.path();
  testing::writeFile(root + "/plain.txt", "plainword beside them");
  const QString deep = QStringLiteral("its property list nests more than 512 levels deep");
  const struct {
    const char* name;
    QByteArray bytes;
    QString reason;
  } cases[] = {
      {"deep.webloc", nestedBinaryPlist(200000), deep},
      {"deep.textClipping", nestedXMLPlist(200000), deep},
      {"deep.webarchive", nestedBinaryPlist(200000), deep},
      {"shared.webloc", nestedBinaryPlist(40, 2), QStringLiteral("its property list expands to more than 1048576 values")},
  };
  for (const auto& c : cases) ASSERT_TRUE(testing::writeFile(root + u'/' + QLatin1String(c.name), c.bytes));
  Base base(root, QStringLiteral("IndexBookmarks YES\nIndexClippings YES\nIndexWebPages YES\n"));
  RobotRunOptions o = hostileRun();
  o.runtimeDir = runtime.path();
  o.dataLimit = 1LL << 30;
  const RobotRun r = runRobot({base.option(), "-query", "-quiet"}, o);
  ASSERT_EQ(r.status, contract::ExitSuccess) << r.err.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = root + u'/' + QLatin1String(c.name);
    const QStringList failed = linesNaming(r.err, path).filter(QRegularExpression(QStringLiteral("^Failed: ")));
    EXPECT_EQ(failed, QStringList{QStringLiteral("Failed: %1 (%2)").arg(path, c.reason)}) << r.err.toStdString();
    EXPECT_EQ(storage::stringForKey(base.record(path).value_or(QByteArray()), PageKey::TITL), QLatin1String(c.name));
  }
  EXPECT_TRUE(storage::stringForKey(base.record(root + "/plain.txt").value_or(QByteArray()), PageKey::TEXT)
                  .contains("plainword"));
}

}  // namespace
}  // namespace orvix::robot
