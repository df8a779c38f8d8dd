#include "app/support/support_mail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/log.h"
#include "services/defaults.h"
#include "services/system/bundles.h"

namespace orvix::app {
namespace {

void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

QByteArray numberedLines(int count) {
  QByteArray data;
  for (int i = 1; i <= count; ++i) data += "line " + QByteArray::number(i) + '\n';
  return data;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stub xdg-email first on PATH that records its arguments and exits with
// the status in "<folder>/status"; a default mail program for the desktop.
class SupportMailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new QTemporaryDir;
    const QString bin = root_->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    writeFile(bin + QStringLiteral("/xdg-email"),
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root_->path().toUtf8() +
                  "/arguments\"\nexit $(cat \"" + root_->path().toUtf8() + "/status\" 2>/dev/null || echo 0)\n");
    QFile::setPermissions(bin + QStringLiteral("/xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    const QString data = root_->filePath(QStringLiteral("data"));
    const QString config = root_->filePath(QStringLiteral("config"));
    writeFile(data + QStringLiteral("/applications/stubmail.desktop"),
              "[Desktop Entry]\nType=Application\nName=Stub Mail\nExec=true %u\n"
              "MimeType=x-scheme-handler/mailto;\n");
    writeFile(config + QStringLiteral("/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/mailto=stubmail.desktop\n");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
  }
  static void TearDownTestSuite() { delete root_; }

  void SetUp() override {
    QFile::remove(root_->filePath(QStringLiteral("status")));
    QFile::remove(root_->filePath(QStringLiteral("arguments")));
    setMakerDomain(QStringLiteral("example.org"));
  }

  SupportMail::Environment environment() {
    SupportMail::Environment env = SupportMail::applicationEnvironment();
    env.applicationSupportFolder = folder_.filePath(QStringLiteral("support"));
    env.logsFolder = folder_.filePath(QStringLiteral("logs"));
    env.systemCrashFolders = {folder_.filePath(QStringLiteral("coredump"))};
    env.userCrashFolders = {};
    env.openUrl = [this](const QUrl& url) {
      events_ << QStringLiteral("open ") + url.scheme();
      return false;
    };
    env.beep = [this] { events_ << QStringLiteral("beep"); };
    env.defaults = &makerDefaults_;
    return env;
  }
  void setMakerDomain(const QString& domain) { makerDefaults_.setString(domain, QStringLiteral("MakerDomain")); }
  static QStringList arguments() {
    return QString::fromUtf8(readAll(root_->filePath(QStringLiteral("arguments")))).split(QLatin1Char('\n'));
  }
  static QStringList attachments() {
    QStringList out;
    const QStringList args = arguments();
    for (qsizetype i = 0; i + 1 < args.size(); ++i)
      if (args[i] == QLatin1String("--attach")) out << args[i + 1];
    return out;
  }

  static QTemporaryDir* root_;
  QTemporaryDir folder_;
  QStringList events_;
  QTemporaryDir defaultsFolder_;
  services::Defaults makerDefaults_{QStringLiteral("test.mail"), defaultsFolder_.path()};
};
QTemporaryDir* SupportMailTest::root_ = nullptr;

TEST_F(SupportMailTest, LongLogsGoAsAPrivateCopyOfTheirLastLines) {
  const QString longLog = folder_.filePath(QStringLiteral("Console.log"));
  writeFile(longLog, numberedLines(32769));
  const QString copy = SupportMail::attachableLog(longLog);
  ASSERT_NE(copy, longLog);
  EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("Console.log"));
  const QByteArray data = readAll(copy);
  EXPECT_TRUE(data.startsWith("line 2\n"));
  EXPECT_EQ(data, numberedLines(32769).mid(7));
  EXPECT_EQ(QFile::permissions(copy) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
  const QString exact = folder_.filePath(QStringLiteral("orvixbot.log"));
  writeFile(exact, numberedLines(32768));
  EXPECT_EQ(SupportMail::attachableLog(exact), exact);
}

TEST_F(SupportMailTest, TheBugReportAttachesLogsAndZippedCrashReports) {
  SupportMail mail(environment());
  writeFile(folder_.filePath(QStringLiteral("support/Logs/Console.log")), "console\n");
  writeFile(folder_.filePath(QStringLiteral("logs/com.halvenor.get.log")), "helper\n");
  writeFile(folder_.filePath(QStringLiteral("coredump/-x.orvixbot.crash")), "report\n");
  writeFile(folder_.filePath(QStringLiteral("coredump/core.other.1000.zst")), "other\n");
  writeFile(folder_.filePath(QStringLiteral("coredump/.orvixbot.hidden")), "hidden\n");
  ASSERT_TRUE(mail.bugreport());
  const QStringList files = attachments();
  ASSERT_EQ(files.size(), 3) << arguments().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(files[0], folder_.filePath(QStringLiteral("support/Logs/Console.log")));
  EXPECT_EQ(files[1], folder_.filePath(QStringLiteral("logs/com.halvenor.get.log")));
  EXPECT_EQ(QFileInfo(files[2]).fileName(), QStringLiteral("ORVIXvesmor System coredump.zip"));
  EXPECT_TRUE(arguments().contains(QStringLiteral("support@example.org"))) << arguments().join(u'|').toStdString();
  EXPECT_TRUE(arguments().contains(QStringLiteral("Bug Report ORVIXvesmor Nollet ") + services::getShortVersionString()) ||
              arguments().contains(QStringLiteral("Bug Report ORVIXvesmor Nollet")));
  // The archive holds the one report, under its own name, as a plain entry.
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), files[2]});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(unzip.readAllStandardOutput()).trimmed(), QStringLiteral("-x.orvixbot.crash"));
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(SupportMailTest, AFileNamedLikeAnOptionIsAPlainEntry) {
  writeFile(folder_.filePath(QStringLiteral("-x")), "data\n");
  const QString archive = folder_.filePath(QStringLiteral("reports.zip"));
  ASSERT_TRUE(SupportMail::zipFiles(folder_.path(), {QStringLiteral("-x")}, archive));
  QProcess unzip;
  unzip.start(QStringLiteral("unzip"), {QStringLiteral("-l"), archive});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  EXPECT_EQ(unzip.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(unzip.readAllStandardOutput()).contains(QLatin1String(" -x\n")));
}

TEST_F(SupportMailTest, WithoutAMailProgramAMailLinkThenABeep) {
  writeFile(root_->filePath(QStringLiteral("status")), "1\n");
  SupportMail mail(environment());
  EXPECT_FALSE(mail.bugreport());
  EXPECT_EQ(events_, (QStringList{QStringLiteral("open mailto"), QStringLiteral("beep")}));
}

// Without the maker's domain there is no address to write to: neither mail
// is composed (no mail program, no mail link), each says so in the log and
// beeps. With one, feedback goes to its feedback address.
TEST_F(SupportMailTest, WithoutTheMakersDomainNothingIsComposed) {
  writeFile(folder_.filePath(QStringLiteral("support/Logs/Console.log")), "console\n");
  setMakerDomain(QString());
  SupportMail mail(environment());
  QStringList lines;
  const LogSink previous = setLogSink([&](const QByteArray& line) { lines << QString::fromUtf8(line); });
  EXPECT_FALSE(mail.feedback());
  EXPECT_FALSE(mail.bugreport());
  setLogSink(previous);
  EXPECT_FALSE(QFile::exists(root_->filePath(QStringLiteral("arguments")))) << "the mail program was started";
  EXPECT_EQ(events_, (QStringList{QStringLiteral("beep"), QStringLiteral("beep")}));
  ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
  EXPECT_TRUE(lines[0].contains(QLatin1String("No maker's mail address is set up in this installation (\"MakerDomain\")")))
      << lines[0].toStdString();

  setMakerDomain(QStringLiteral("example.org"));
  events_.clear();
  EXPECT_TRUE(mail.feedback());
  EXPECT_TRUE(arguments().value(0).startsWith(QLatin1String("mailto:feedback@example.org?")))
      << arguments().join(u'|').toStdString();
  EXPECT_TRUE(events_.isEmpty());
}

TEST_F(SupportMailTest, TheSystemBlockDescribesThisMachine) {
  const QString body = SupportMail(environment()).bugreportBody();
  EXPECT_TRUE(body.startsWith(QLatin1String("\n\nVersion: ")));
  for (const char* line : {"\nLinux: ", "\nModel: ", "\nRAM: ", "Startup Volume: ", "Home Directory: "})
    EXPECT_TRUE(body.contains(QLatin1String(line))) << line;
  EXPECT_FALSE(body.contains(QLatin1String("macOS")));
}

}  // namespace
}  // namespace orvix::app
