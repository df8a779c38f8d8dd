// Manual pages through the real programs: pages in a listed folder, indexed
// by the real robot (with its extraction helper), then searched with
// `orvixvesmornollet --search`.
//
// - A page that names another file by a request (".so", ".mso", ".nx",
//   ".cf", ".trf", ".hpf"), by an absolute path (~/.ssh/id_rsa, ~/.netrc) or
//   one relative to the robot's folder, gets none of that file's words, and
//   (where strace can watch the robot) no program opens it. Each page is
//   there twice: as one mandoc typesets, and with a request inside a table
//   that mandoc would leave out, so that groff typesets it.
// - An alias page (Debian's console_ioctl.4.gz: a ".so" line and a comment)
//   gives no troff.
// - The title of a page whose NAME section goes on past its first paragraph
//   (calibre's Russian ebook-meta.1) is its NAME line.
// - A gzip bomb behind ".TH" is skipped with a log line, as a long page is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

const QString kApp = QStringLiteral(ORVIX_APP_EXECUTABLE);
const QString kRobot = QStringLiteral(ORVIX_ROBOT_EXECUTABLE);

struct ProgramRun {
  int status = -1;
  QString out, err;
};

ProgramRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {},
               const QString& folder = {}, int timeoutMs = 300000) {
  QProcess p;
  if (!env.isEmpty()) p.setProcessEnvironment(env);
  if (!folder.isEmpty()) p.setWorkingDirectory(folder);
  p.start(program, args);
  ProgramRun r;
  if (!p.waitForStarted(30000)) return r;
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return r;
  }
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A request that names a file, the file it names (a path under the home
// folder, or relative to the robot's working folder) and a word only that
// file holds.
struct Naming {
  const char* request;
  const char* target;    // "~/…": under the home folder; else relative
  const char* secret;    // the one word of the named file
  const char* pageWord;  // a word of the page itself
};
const Naming kNamings[] = {
    {"mso", "~/.ssh/id_rsa", "rsaquokkasecret", "msoheronpage"},
    {"nx", "~/.netrc", "netrcwombatsecret", "nxheronpage"},
    {"so", "~/private/so.txt", "sonumbatsecret", "soheronpage"},
    {"so", "private/relative.txt", "relativebilbysecret", "relheronpage"},
    {"cf", "~/private/cf.txt", "cfdingosecret", "cfheronpage"},
    {"trf", "~/private/trf.txt", "trfwallabysecret", "trfheronpage"},
    {"hpf", "~/private/hpf.txt", "hpfplatypussecret", "hpfheronpage"},
};

class SearchCommandManualPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new QTemporaryDir;
    ASSERT_TRUE(home_->isValid());
    docs_ = home_->filePath(QStringLiteral("docs"));
    ASSERT_TRUE(QDir().mkpath(docs_));
    makePages();
    if (HasFatalFailure()) return;
    indexWithTheRobot();
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  static QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home_->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_->filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_->filePath(QStringLiteral("runtime")));
    return env;
  }

  static QString targetPath(const Naming& n) {
    const QString target = QString::fromLatin1(n.target);
    return target.startsWith(u'~') ? home_->path() + target.mid(1) : target;
  }
  static QString pageName(const Naming& n, bool groff) {
    return QStringLiteral("%1%2.1").arg(QString::fromLatin1(n.pageWord), groff ? QStringLiteral("-groff") : QString());
  }

  static void makePages() {
    for (const Naming& n : kNamings) {
      const QString target = targetPath(n);
      // A relative name is looked up from the robot's working folder: the
      // home folder here.
      const QString file = QFileInfo(target).isAbsolute() ? target : home_->filePath(target);
      ASSERT_TRUE(writeFile(file, QStringLiteral("%1\n").arg(QLatin1String(n.secret)).toUtf8()));
      for (bool groff : {false, true}) {
        const QString table = groff ? QStringLiteral(".TS\nl.\ncell\n.ne 2\n.TE\n") : QString();
        const QString page = QStringLiteral(".TH LEAK 1\n.SH NAME\nleak \\- names a file\n.SH DESCRIPTION\n"
                                            "The page holds %1.\n%2.%3 %4\nAfter the request.\n")
                                 .arg(QLatin1String(n.pageWord), table, QLatin1String(n.request), target);
        ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/") + pageName(n, groff), page.toUtf8()));
      }
    }
    // Debian's alias page, as it is.
    QFile alias(QStringLiteral("/usr/share/man/man4/console_ioctl.4.gz"));
    ASSERT_TRUE(alias.open(QIODevice::ReadOnly)) << "console_ioctl.4.gz is missing (scripts/setup installs manpages)";
    ASSERT_TRUE(writeFile(docs_ + QStringLiteral("/man/console_ioctl.4.gz"), alias.readAll()));
    ASSERT_TRUE(QDir().mkpath(docs_ + QStringLiteral("/man/ru")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVIX_SOURCE_DIR "/testdata/extraction/kinds/ebook-meta.ru.1.gz"),
                            docs_ + QStringLiteral("/man/ru/ebook-meta.1.gz")));
    // 100 MB of zeros behind a title request, compressed by gzip.
    const QString bomb = docs_ + QStringLiteral("/man/bomb.1.gz");
    const ProgramRun made =
        run(QStringLiteral("/bin/sh"), {"-c", "{ printf '.TH BOMB 1\\n'; head -c 100000000 /dev/zero; } | gzip -c > \"$0\"",
                                        bomb});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
  }

  // As the application has it run, from the home folder, watched by strace
  // where this machine lets it trace.
  static void indexWithTheRobot() {
    const QString data = home_->filePath(QStringLiteral("data/ORVIXvesmor Nollet"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QDir().mkpath(home_->filePath(QStringLiteral("runtime"))));
    QFile::setPermissions(home_->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString cfg = data + QStringLiteral("/default.plist");
    ASSERT_TRUE(writeFile(cfg, QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                              "<key>BaseDirectory</key><string>%1</string>"
                                              "<key>Folder</key><array><string>%2</string></array>"
                                              "</dict></plist>\n")
                                   .arg(data.toHtmlEscaped(), docs_.toHtmlEscaped())
                                   .toUtf8()));
    const QStringList robot = {kRobot, QStringLiteral("-cfg=") + cfg, "-query", "-index"};
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    traced_ = !strace.isEmpty() && run(strace, {"-o", "/dev/null", "/bin/true"}).status == 0;
    const QString trace = home_->filePath(QStringLiteral("trace"));
    const ProgramRun r =
        traced_ ? run(strace, QStringList{"-ff", "-qq", "-e", "trace=open,openat,openat2", "-o", trace} + robot,
                      environment(), home_->path())
                : run(kRobot, robot.mid(1), environment(), home_->path());
    robotErr_ = r.err;
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // One file a thread ("trace.<id>"), so that no call is split in two.
    if (traced_) {
      for (const QFileInfo& each : QDir(home_->path()).entryInfoList({QStringLiteral("trace.*")}, QDir::Files)) {
        QFile file(each.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        trace_ += QString::fromUtf8(file.readAll());
      }
      ASSERT_FALSE(trace_.isEmpty());
    }
  }

  // The files `--search query` lists, by their paths, and its lines.
  static QStringList found(const QString& query, QString* lines = nullptr) {
    const ProgramRun r = run(kApp, {"--search", query}, environment(), {}, 60000);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    if (lines) *lines = r.out;
    QStringList paths;
    for (const QString& line : r.out.split(u'\n')) {
      const qsizetype open = line.lastIndexOf(u'<');
      if (open >= 0 && line.endsWith(u'>')) paths << line.mid(open + 1).chopped(1);
    }
    return paths;
  }

  static QTemporaryDir* home_;
  static QString docs_;
  static QString robotErr_;
  static bool traced_;
  static QString trace_;
};

QTemporaryDir* SearchCommandManualPages::home_ = nullptr;
QString SearchCommandManualPages::docs_;
QString SearchCommandManualPages::robotErr_;
bool SearchCommandManualPages::traced_ = false;
QString SearchCommandManualPages::trace_;

TEST_F(SearchCommandManualPages, ARequestNamingAnotherFileReadsNothingOfIt) {
  for (const Naming& n : kNamings) {
    for (bool groff : {false, true}) {
      const QString page = docs_ + QStringLiteral("/man/") + pageName(n, groff);
      SCOPED_TRACE(page.toStdString());
      // The page itself is typeset and found.
      EXPECT_TRUE(found(QString::fromLatin1(n.pageWord)).contains(page)) << robotErr_.toStdString();
    }
    // No record, the page's least of all, holds the named file's words.
    const QStringList leaked = found(QString::fromLatin1(n.secret));
    EXPECT_TRUE(leaked.isEmpty()) << n.request << " " << n.target << " read into " << leaked.join(u' ').toStdString();
    // No program opened it: a confined typesetter's attempt is refused.
    if (traced_) {
      const QString name = QFileInfo(targetPath(n)).fileName();
      for (const QString& line : trace_.split(u'\n')) {
        if (line.contains(name) && !line.contains(QLatin1String(" = -1 ")))
          ADD_FAILURE() << n.request << " " << n.target << " opened: " << line.toStdString();
      }
    }
  }
  if (!traced_) std::cout << "strace cannot trace here: the opens were not watched\n";
}

TEST_F(SearchCommandManualPages, AnAliasPageGivesNoTroff) {
  const QString alias = docs_ + QStringLiteral("/man/console_ioctl.4.gz");
  EXPECT_FALSE(found(QStringLiteral("ioctl_console")).contains(alias));
  EXPECT_FALSE(found(QStringLiteral("Link")).contains(alias));
  // It keeps its name: the record is there, titled by it.
  QString lines;
  EXPECT_TRUE(found(QStringLiteral("console_ioctl.4.gz"), &lines).contains(alias)) << lines.toStdString();
  EXPECT_FALSE(robotErr_.contains(alias)) << robotErr_.toStdString();
}

TEST_F(SearchCommandManualPages, ThePageTitleIsItsNameLine) {
  const QString page = docs_ + QStringLiteral("/man/ru/ebook-meta.1.gz");
  QString lines;
  ASSERT_TRUE(found(QStringLiteral("электронной"), &lines).contains(page)) << lines.toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("ebook-meta - ebook-meta")) && !lines.contains(QStringLiteral("EBOOK-META(1)")))
      << lines.toStdString();
}

TEST_F(SearchCommandManualPages, AGzipBombBehindATitleIsSkippedWithALogLine) {
  const QString bomb = docs_ + QStringLiteral("/man/bomb.1.gz");
  EXPECT_TRUE(robotErr_.contains(QStringLiteral("Skipped: %1 (over 4 MB when uncompressed)").arg(bomb)))
      << robotErr_.toStdString();
}

}  // namespace
