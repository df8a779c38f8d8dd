#include "app/support/support_mail.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/log.h"
#include "services/defaults.h"
#include "services/number_formatting.h"
#include "services/system/bundles.h"
#include "services/workspace/workspace.h"
#include "testing/wait_until.h"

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

// Puts a folder first on PATH for the life of the object.
struct PathFirst {
  QByteArray saved = qgetenv("PATH");
  explicit PathFirst(const QString& folder) { qputenv("PATH", folder.toUtf8() + ':' + saved); }
  ~PathFirst() { qputenv("PATH", saved); }
};

// Records the links the desktop is asked to open.
class OpenedLinks : public QObject {
  Q_OBJECT
 public:
  OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
  ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }
};

// A stub xdg-email first on PATH that records its arguments, one a line, in
// "<folder>/arguments" (whole once the file is there); a default mail
// program for the desktop.
class SupportMailTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new QTemporaryDir;
    const QString bin = root_->filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    writeFile(bin + QStringLiteral("/xdg-email"),
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + root_->path().toUtf8() +
                  "/arguments.part\"\nmv \"" + root_->path().toUtf8() + "/arguments.part\" \"" + root_->path().toUtf8() +
                  "/arguments\"\n");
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
    QFile::remove(root_->filePath(QStringLiteral("arguments")));
    setMakerDomain(QStringLiteral("example.org"));
  }
  // No hand-off outlives its test.
  void TearDown() override { services::waitForMailHandOffs(); }

  SupportMail::Environment environment() {
    SupportMail::Environment env = SupportMail::applicationEnvironment();
    env.applicationSupportFolder = folder_.filePath(QStringLiteral("support"));
    env.logsFolder = folder_.filePath(QStringLiteral("logs"));
    env.systemCrashFolders = {folder_.filePath(QStringLiteral("coredump"))};
    env.userCrashFolders = {};
    env.openUrl = [this](const QUrl& url, const std::function<void()>&) {
      events_ << QStringLiteral("open ") + url.scheme();
      return false;
    };
    env.beep = [this] { events_ << QStringLiteral("beep"); };
    env.tellUser = [this](const QString& text, const QString& details) {
      events_ << QStringLiteral("tell ") + text + u' ' + details;
    };
    env.defaults = &makerDefaults_;
    return env;
  }
  void setMakerDomain(const QString& domain) { makerDefaults_.setString(domain, QStringLiteral("MakerDomain")); }
  // Until the stub has recorded its arguments: mail is handed off in the
  // background.
  static bool mailProgramRan() {
    return orvix::testing::waitUntil([] { return QFile::exists(root_->filePath(QStringLiteral("arguments"))); });
  }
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
  ASSERT_TRUE(mailProgramRan());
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

// The text the user is told when no mail program takes the bug report.
const QString NotComposed = QStringLiteral(
    "tell The bug report could not be written: no mail program opened it. Choose a default mail program for the "
    "desktop and report the bug again, or write to support@example.org.");

// No mail program takes the report (the hand-off is refused at once): a mail
// link, and when no program opens that either, the user is told.
TEST_F(SupportMailTest, WithoutAMailProgramAMailLinkThenTheUserIsTold) {
  SupportMail::Environment env = environment();
  env.mailTo = [](const QString&, const QString&, const QString&, const QStringList&) { return false; };
  SupportMail mail(env);
  EXPECT_FALSE(mail.bugreport());
  EXPECT_EQ(events_, (QStringList{QStringLiteral("open mailto"), NotComposed}));
}

// The application's own opener and window: no mail program takes the
// report, the mail link goes to xdg-open, which fails on its own a moment
// later (no program for mailto: links), and a window tells the user where
// to write.
TEST_F(SupportMailTest, AMailLinkThatNoProgramOpensIsShownToTheUser) {
  QTemporaryDir bin;
  writeFile(bin.filePath(QStringLiteral("xdg-open")),
            "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"" + bin.path().toUtf8() +
                "/opened\"\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
  QFile::setPermissions(bin.filePath(QStringLiteral("xdg-open")),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  PathFirst pathFirst(bin.path());

  SupportMail::Environment env = environment();
  env.mailTo = [](const QString&, const QString&, const QString&, const QStringList&) { return false; };
  const SupportMail::Environment application = SupportMail::applicationEnvironment();
  env.openUrl = application.openUrl;
  env.tellUser = application.tellUser;
  SupportMail mail(env);
  EXPECT_TRUE(mail.bugreport());  // the opener started
  const auto alert = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == u"mailNotComposedAlert"_qs) return box;
    return static_cast<QMessageBox*>(nullptr);
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return alert() != nullptr; }, 60000)) << "no window told the user";
  QMessageBox* box = alert();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(QStringLiteral("tell ") + box->text() + u' ' + box->informativeText(), NotComposed);
  EXPECT_TRUE(readAll(bin.filePath(QStringLiteral("opened"))).startsWith("mailto:support@example.org?"));
  EXPECT_TRUE(events_.isEmpty()) << events_.join(u'|').toStdString();
  box->close();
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
  ASSERT_TRUE(mailProgramRan());
  EXPECT_TRUE(arguments().value(0).startsWith(QLatin1String("mailto:feedback@example.org?")))
      << arguments().join(u'|').toStdString();
  EXPECT_TRUE(events_.isEmpty());
}

// Feedback hands the mail off and returns while the mail program still runs
// (xdg-email runs some composers in the foreground until they close), and
// opens no mail link beside it: one composer. A stub xdg-email runs until
// the test lets it end.
TEST_F(SupportMailTest, FeedbackReturnsWhileTheMailProgramRunsAndOpensOneComposer) {
  QTemporaryDir bin;
  const QByteArray folder = QFile::encodeName(bin.path());
  writeFile(bin.filePath(QStringLiteral("xdg-email")),
            "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + folder + "/started.part'\nmv '" + folder + "/started.part' '" +
                folder + "/started'\ni=0\nwhile [ ! -e '" + folder + "/release' ] && [ $i -lt 2400 ]; do\n"
                "  sleep 0.05; i=$((i + 1))\ndone\ntouch '" + folder + "/ended'\n");
  QFile::setPermissions(bin.filePath(QStringLiteral("xdg-email")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  PathFirst pathFirst(bin.path());
  OpenedLinks links;

  SupportMail mail(environment());  // the application's own hand-off to xdg-email
  EXPECT_TRUE(mail.feedback());
  EXPECT_TRUE(links.urls.isEmpty()) << links.urls.value(0).toString().toStdString();
  ASSERT_TRUE(orvix::testing::waitUntil([&] { return QFile::exists(bin.filePath(QStringLiteral("started"))); }))
      << "xdg-email was not started";
  EXPECT_TRUE(readAll(bin.filePath(QStringLiteral("started"))).startsWith("mailto:feedback@example.org?"));
  // Still running after the call: it ends once released.
  EXPECT_FALSE(QFile::exists(bin.filePath(QStringLiteral("ended"))));
  writeFile(bin.filePath(QStringLiteral("release")), QByteArray());
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return QFile::exists(bin.filePath(QStringLiteral("ended"))); }))
      << "xdg-email did not run on after the call";
  services::waitForMailHandOffs();
  EXPECT_TRUE(links.urls.isEmpty());
  EXPECT_TRUE(events_.isEmpty()) << events_.join(u'|').toStdString();
}

TEST_F(SupportMailTest, TheSystemBlockDescribesThisMachine) {
  const QString body = SupportMail(environment()).bugreportBody();
  EXPECT_TRUE(body.startsWith(QLatin1String("\n\nVersion: ")));
  for (const char* line : {"\nLinux: ", "\nRAM: ", "Startup Volume: ", "Installation Path: ", "Home Directory: "})
    EXPECT_TRUE(body.contains(QLatin1String(line))) << line;
  EXPECT_FALSE(body.contains(QLatin1String("macOS")));
}

// The body's line that starts with `start`, without it; null when none does.
QString lineOf(const QString& body, const QString& start) {
  for (const QString& line : body.split(u'\n'))
    if (line.startsWith(start)) return line.mid(start.size());
  return QString();
}

QString firstLineOf(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return QString();
  return QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}

// The system line names the distribution as this machine's release file
// does (read here by the shell itself) and the running kernel.
TEST_F(SupportMailTest, TheSystemLineNamesTheDistributionAndKernel) {
  const QString release = QFileInfo::exists(QStringLiteral("/etc/os-release")) ? QStringLiteral("/etc/os-release")
                                                                               : QStringLiteral("/usr/lib/os-release");
  const QString pretty =
      firstLineOf(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(". \"$0\"; echo \"$PRETTY_NAME\""), release});
  ASSERT_FALSE(pretty.isEmpty()) << "this machine's release file names no distribution";
  const QString kernel = firstLineOf(QStringLiteral("uname"), {QStringLiteral("-r")});
  EXPECT_EQ(lineOf(SupportMail(environment()).bugreportBody(), QStringLiteral("Linux: ")),
            pretty + QStringLiteral(", kernel ") + kernel);

  // Release files of other kinds.
  const struct {
    const char* name;
    QByteArray file;
    const char* distribution;
  } cases[] = {
      {"pretty name first", "NAME=Debian\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian 12\"\n", "Debian 12"},
      {"name and version", "NAME='Arch Linux'\nVERSION=\"rolling\"\n", "Arch Linux rolling"},
      {"name and version number", "NAME=\"Fedora Linux\"\nVERSION_ID=40\n", "Fedora Linux 40"},
      {"escaped quote", "PRETTY_NAME=\"Say \\\"hi\\\" OS\"\n", "Say \"hi\" OS"},
      {"comments and blank lines", "# PRETTY_NAME=No\n\nNAME=Alpine\n", "Alpine"},
      {"nothing named", "ID=custom\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(folder_.filePath(QStringLiteral("os-release")), c.file);
    EXPECT_EQ(SupportMail::distributionName({folder_.filePath(QStringLiteral("missing")),
                                             folder_.filePath(QStringLiteral("os-release"))}),
              QString::fromUtf8(c.distribution));
  }
  SupportMail::Environment env = environment();
  env.osReleaseFiles = {folder_.filePath(QStringLiteral("missing"))};
  EXPECT_EQ(lineOf(SupportMail(env).bugreportBody(), QStringLiteral("Linux: ")), QStringLiteral("kernel ") + kernel);
}

// The model comes from the firmware's table (a fake one here): maker,
// product and version as they add to each other, fillers left out; a board
// without the table gives its device tree's model; with neither the line is
// left out of both mails.
TEST_F(SupportMailTest, TheModelLineNamesTheMachineFromTheFirmwaresTable) {
  struct Case {
    const char* name;
    const char *vendor, *product, *version;  // null: no such file
    QByteArray deviceTree;                   // empty: none
    QString model;                           // null: no Model line
  } cases[] = {
      {"maker, product and its name", "LENOVO\n", "20XW0055GE\n", "ThinkPad X1 Carbon Gen 9\n", {},
       QStringLiteral("LENOVO 20XW0055GE (ThinkPad X1 Carbon Gen 9)")},
      {"product names its maker", "HP\n", "HP EliteBook 840 G8 Notebook PC\n", "\n", {},
       QStringLiteral("HP EliteBook 840 G8 Notebook PC")},
      {"fillers", "System manufacturer\n", "Vesper 14\n", "To Be Filled By O.E.M.\n", {}, QStringLiteral("Vesper 14")},
      {"version repeats the product", "QEMU\n", "Standard PC\n", "Standard PC\n", {}, QStringLiteral("QEMU Standard PC")},
      {"only fillers", "To Be Filled By O.E.M.\n", "System Product Name\n", "System Version\n", {}, QString()},
      {"device tree", nullptr, nullptr, nullptr, QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31),
       QStringLiteral("Raspberry Pi 4 Model B Rev 1.4")},
      {"nothing known", nullptr, nullptr, nullptr, {}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir machine;
    const QString dmi = machine.filePath(QStringLiteral("dmi"));
    const QString tree = machine.filePath(QStringLiteral("model"));
    if (c.vendor) writeFile(dmi + QStringLiteral("/sys_vendor"), c.vendor);
    if (c.product) writeFile(dmi + QStringLiteral("/product_name"), c.product);
    if (c.version) writeFile(dmi + QStringLiteral("/product_version"), c.version);
    if (!c.deviceTree.isEmpty()) writeFile(tree, c.deviceTree);
    SupportMail::Environment env = environment();
    env.dmiFolder = dmi;
    env.deviceTreeModel = tree;
    const SupportMail mail(env);
    for (const QString& body : {mail.feedbackBody(), mail.bugreportBody()}) {
      EXPECT_EQ(lineOf(body, QStringLiteral("Model: ")).toStdString(), c.model.toStdString()) << body.toStdString();
      EXPECT_EQ(body.contains(QLatin1String("\nModel:")), !c.model.isNull()) << body.toStdString();
    }
  }
}

// The bug report names the root volume as the system's own tools see it,
// with its real size, and the folder the program is installed in; a volume
// that cannot be read or an unknown program folder leaves its line out
// rather than writing zeros.
TEST_F(SupportMailTest, TheBugReportNamesTheRootVolumeAndTheInstallationFolder) {
  SupportMail::Environment env = environment();
  env.programFolder = QStringLiteral("/usr/bin");
  const QString body = SupportMail(env).bugreportBody();
  const QString volume = lineOf(body, QStringLiteral("Startup Volume: "));
  ASSERT_FALSE(volume.isEmpty()) << body.toStdString();
  const QString label = firstLineOf(QStringLiteral("findmnt"), {QStringLiteral("-no"), QStringLiteral("LABEL"), QStringLiteral("/")});
  const QString source = firstLineOf(QStringLiteral("findmnt"), {QStringLiteral("-no"), QStringLiteral("SOURCE"), QStringLiteral("/")});
  ASSERT_FALSE(source.isEmpty());
  EXPECT_TRUE(volume.startsWith((label.isEmpty() ? source : label) + QStringLiteral(" - "))) << volume.toStdString();
  // df's total, in bytes; the free space changes while the machine works.
  const QStringList sizes = firstLineOf(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("df -B1 --output=size,avail / | tail -1")})
                                .split(u' ', Qt::SkipEmptyParts);
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_TRUE(volume.endsWith(QStringLiteral(" of %1 free").arg(services::stringForSize(sizes[0].toULongLong()))))
      << volume.toStdString() << " beside df's " << sizes[0].toStdString();
  EXPECT_NE(sizes[1].toULongLong(), 0u);
  EXPECT_FALSE(volume.contains(QLatin1String("0 bytes"))) << volume.toStdString();
  EXPECT_EQ(lineOf(body, QStringLiteral("Installation Path: ")), QStringLiteral("/usr"));

  struct Folder {
    QString program, installation;
  } folders[] = {
      {QStringLiteral("/usr/bin"), QStringLiteral("/usr")},
      {QStringLiteral("/opt/orvix/bin/"), QStringLiteral("/opt/orvix")},
      {QStringLiteral("/home/ann/src/orvix/build/bin"), QStringLiteral("/home/ann/src/orvix/build")},
      {QStringLiteral("/home/ann/Downloads"), QStringLiteral("/home/ann/Downloads")},  // not in a bin folder
      {QString(), QString()},
  };
  for (const Folder& f : folders) EXPECT_EQ(SupportMail::installationFolder(f.program), f.installation) << f.program.toStdString();

  env.programFolder.clear();
  env.rootVolume = [] { return QStorageInfo(); };
  const QString unknown = SupportMail(env).bugreportBody();
  EXPECT_FALSE(unknown.contains(QLatin1String("Startup Volume"))) << unknown.toStdString();
  EXPECT_FALSE(unknown.contains(QLatin1String("Installation Path"))) << unknown.toStdString();
  EXPECT_TRUE(unknown.contains(QLatin1String("\nHome Directory: ")));
}

}  // namespace
}  // namespace orvix::app

#include "support_mail_test.moc"
