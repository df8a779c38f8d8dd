// Front documents, permissions and readability, under the test's own
// virtual display and private session bus (scripts/gui-session). A missing
// display or bus fails these tests.
#include "services/automation/workspace_automation.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>

#include "platform/gui/testing/desktop_test_support.h"
#include "platform/read_access.h"

namespace orvix::services {
namespace {

QByteArray unreadableFolder, unreadableFile;

// Refuses the one folder named above and passes the others to the system's call. A refusal is a
// null result together with errno, the way opendir reports it, so both have to be set.
DIR* failingOpenFolder(const char* path) {
  if (unreadableFolder == path) {
    errno = EACCES;
    return nullptr;
  }
  return systemReadAccessCalls().openFolder(path);
}
// The same for files, where a refusal is -1 with errno. Nothing is locked on disk, so the outcome
// does not depend on which user runs the test.
int failingOpen(const char* path, int flags) {
  if (unreadableFile == path) {
    errno = EACCES;
    return -1;
  }
  return systemReadAccessCalls().open(path, flags);
}

// Hidden and System take in dot files, sockets and broken links, so a probe file of an unusual
// kind would show up in the comparison as well.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Lists the folder before and after the checks: the answers must come from opening and reading
// alone, with nothing new left in the folder or in the readable subfolder.
TEST(FullDiskAccess, IsAReadabilityTestThatCreatesNothing) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("readable"));
  QDir().mkpath(dir.filePath("locked"));
  QFile file(dir.filePath("file.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("text");
  file.close();
  QFile locked(dir.filePath("locked.txt"));
  ASSERT_TRUE(locked.open(QIODevice::WriteOnly));
  locked.close();
  unreadableFolder = QFile::encodeName(dir.filePath("locked"));
  unreadableFile = QFile::encodeName(dir.filePath("locked.txt"));
  // The calls are shared by the whole process, so the previous ones are kept and put back once the
  // checks are done.
  const ReadAccessCalls old = setReadAccessCalls({&failingOpenFolder, &failingOpen});
  const QStringList before = entries(dir.path());
  struct Case {
    QString path;
    bool answer;
  } cases[] = {
      {dir.filePath("readable"), true},
      {dir.filePath("file.txt"), true},
      {dir.filePath("missing/below"), true},
      {dir.filePath("locked"), false},
      {dir.filePath("locked.txt"), false},
      {QString(), false},
  };
  // "missing/below" lacks even its parent folder and still answers YES, since a missing path
  // counts as readable. The null string is the empty path, which answers NO.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(requestFullDiskAccessAtPath(c.path), c.answer);
  }
  setReadAccessCalls(old);
  EXPECT_EQ(entries(dir.path()), before);
  EXPECT_TRUE(entries(dir.filePath("readable")).isEmpty());
}

// Replaces the running test by a function that records its questions, but leaves the launcher
// empty so that the default one starts a real desktop entry.
TEST(Automation, PermissionFollowsRunningAndLaunchStartsTheDesktopEntry) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  QTemporaryDir dir;
  const QString mark = dir.filePath("started");
  QStringList asked;
  const AutomationApplications old = setAutomationApplications(
      {[&](const QString& id) {
         asked << id;
         // The entry's program is a touch that ends at once, so it could not be caught running.
         // The file it leaves behind counts as running instead, which makes the launch observable
         // without a lasting process.
         return id == QLatin1String("org.example.Running") ||
                (id == QLatin1String("org.example.Entry") && QFile::exists(mark));
       },
       {}});
  EXPECT_FALSE(permissionToAutomateApplicationWithBundleIdentifier(QString(), true));
  EXPECT_TRUE(permissionToAutomateApplicationWithBundleIdentifier("org.example.Running", false));
  EXPECT_FALSE(permissionToAutomateApplicationWithBundleIdentifier("org.example.Stopped", true));  // no alert, NO
  // Only two questions were recorded for three calls: the empty identifier is answered NO before
  // the running test is asked.
  EXPECT_EQ(asked, QStringList({"org.example.Running", "org.example.Stopped"}));

  // The default launcher starts "<identifier>.desktop" from the XDG folders.
  const QString applications = dir.filePath("data/applications");
  QDir().mkpath(applications);
  QFile entry(applications + "/org.example.Entry.desktop");
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  // Starting this entry creates the mark file, and the mark turns the recorded answer for
  // org.example.Entry from NO to YES.
  entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Entry\nExec=touch %1\n").arg(mark).toUtf8());
  entry.close();
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  // The variable names the data folder, not its applications subfolder: with dir/data here, the
  // entry is found as dir/data/applications/org.example.Entry.desktop.
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
  // No mark exists yet, so the application counts as stopped, the entry is started, and the wait
  // ends when touch has written the mark. NoEntry below has no desktop entry and stays stopped.
  EXPECT_TRUE(launchApplicationWithBundleIdentifierForAutomation("org.example.Entry"));
  EXPECT_TRUE(QFile::exists(mark));
  EXPECT_FALSE(launchApplicationWithBundleIdentifierForAutomation("org.example.NoEntry"));
  // Joined to the applications folder, this identifier would lead back to the entry that exists,
  // yet the answer must be NO.
  EXPECT_FALSE(launchApplicationWithBundleIdentifierForAutomation("../applications/org.example.Entry"));
  EXPECT_FALSE(launchApplicationWithBundleIdentifierForAutomation(QString()));
  qputenv("XDG_DATA_HOME", dataHome);
  setAutomationApplications(old);
}

// Copies of a program under the executable name of a known application.
QString programNamed(const QTemporaryDir& dir, const QString& source, const QString& name) {
  // A copy rather than a symbolic link: the kernel reports the resolved executable of a process,
  // so a link would show up under the name of its target.
  const QString path = dir.filePath(name);
  EXPECT_TRUE(QFile::copy(source, path));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
  return path;
}

// Runs a program for as long as the object lives. The default argument suits copies of sleep and
// gives them 30 seconds, so a test has to be done with its windows before then.
struct Child {
  QProcess process;
  explicit Child(const QString& program, const QStringList& arguments = {"30"}) {
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted(60000));
  }
  ~Child() {
    // Waiting after the kill reaps the process. In the tests the temporary folder is declared
    // before the children and so is removed only after they have ended.
    process.kill();
    process.waitForFinished();
  }
  // Window properties hold process numbers as 32-bit values, hence the narrower type.
  uint32_t pid() const { return static_cast<uint32_t>(process.processId()); }
};

TEST(FrontApplications, BrowserAndMailClientFromTheStackingOrder) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/gui-session";
  QTemporaryDir dir;
  Child browser(programNamed(dir, "/bin/sleep", "firefox-esr"));
  Child mail(programNamed(dir, "/bin/sleep", "thunderbird"));
  Child other(programNamed(dir, "/bin/sleep", "gedit"));
  testing::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  // The browser's process already runs here but owns no window, so running alone does not make it
  // the front browser.
  EXPECT_EQ(frontMostBrowser(), std::nullopt);

  const xcb_window_t mailWindow = windows.create(mail.pid(), "Inbox — Thunderbird");
  const xcb_window_t lowerBrowser = windows.create(browser.pid(), "Older page");
  const xcb_window_t browserWindow = windows.create(browser.pid(), "Page — Firefox");
  const xcb_window_t editorWindow = windows.create(other.pid(), "notes.txt");
  const xcb_window_t bare = windows.create(0);
  // The list runs from bottom to top. Searching from the end passes the bare window and the editor
  // and meets browserWindow first, while the mail window is found although a browser lies above
  // it.
  windows.setRootWindows("_NET_CLIENT_LIST_STACKING", {lowerBrowser, mailWindow, browserWindow, editorWindow, bare});
  windows.setRootWindows("_NET_ACTIVE_WINDOW", {browserWindow});

  std::optional<FrontApplication> front = frontMostBrowser();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, static_cast<pid_t>(browser.pid()));
  // The process runs as firefox-esr, yet identifier and name are those of the known application.
  // Only the path keeps the executable's own name.
  EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.mozilla.firefox"));
  EXPECT_EQ(front->localizedName, QStringLiteral("Firefox"));
  EXPECT_EQ(front->executablePath, dir.filePath("firefox-esr"));
  front = frontMostMailClient();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->processIdentifier, static_cast<pid_t>(mail.pid()));
  EXPECT_EQ(front->bundleIdentifier, QStringLiteral("org.mozilla.Thunderbird"));
  EXPECT_TRUE(frontmostSourceOfApplicationNamed("Firefox", "org.mozilla.firefox").isNull());

  // No display: none.
  const QByteArray display = qgetenv("DISPLAY");
  // The windows and their processes still exist; only the way to the display is gone. The answers
  // must turn to none at once, so an earlier result may not be reused.
  qunsetenv("DISPLAY");
  EXPECT_EQ(frontMostBrowser(), std::nullopt);
  EXPECT_EQ(frontMostMailClient(), std::nullopt);
  qputenv("DISPLAY", display);
}

// Titles are answered for the named browsers only, and then for that
// browser's own window: the one in front, else its topmost one.
TEST(FrontApplications, TitlesOnlyOfTheNamedBrowsers) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under scripts/gui-session";
  QTemporaryDir dir;
  Child firefox(programNamed(dir, "/bin/sleep", "firefox-esr"));
  Child chrome(programNamed(dir, "/bin/sleep", "chrome"));
  Child editor(programNamed(dir, "/bin/sleep", "gedit"));
  testing::TestWindows windows;
  ASSERT_TRUE(windows.ok());
  const xcb_window_t lowerChrome = windows.create(chrome.pid(), "Older tab - Google Chrome");
  const xcb_window_t chromeWindow = windows.create(chrome.pid(), "News - Google Chrome");
  const xcb_window_t firefoxWindow = windows.create(firefox.pid(), "Page — Firefox");
  const xcb_window_t editorWindow = windows.create(editor.pid(), "notes.txt");
  // From the top down: editor, Firefox, the newer Chrome window, the older one. The order stays
  // the same for all cases and only the active window changes.
  windows.setRootWindows("_NET_CLIENT_LIST_STACKING", {lowerChrome, chromeWindow, firefoxWindow, editorWindow});

  struct Case {
    const char* name;
    xcb_window_t active;
    const char* title;  // null: none
  };
  // An active window of the browser wins over the stacking order, so lowerChrome gives "Older
  // tab". With the editor active the topmost Chrome window gives "News". Firefox has a window but
  // is not a titled name, "google chrome" fails the exact match, and Vivaldi is a titled name
  // without a window.
  for (const Case& c : {Case{"Firefox", firefoxWindow, nullptr}, Case{"gedit", editorWindow, nullptr},
                        Case{"Google Chrome", chromeWindow, "News - Google Chrome"},
                        Case{"Google Chrome", lowerChrome, "Older tab - Google Chrome"},
                        Case{"Google Chrome", editorWindow, "News - Google Chrome"},
                        Case{"google chrome", chromeWindow, nullptr}, Case{"Vivaldi", editorWindow, nullptr},
                        Case{"", chromeWindow, nullptr}}) {
    SCOPED_TRACE(std::string(c.name) + " with window " + std::to_string(c.active) + " active");
    windows.setRootWindows("_NET_ACTIVE_WINDOW", {c.active});
    const QString title = frontmostTitleOfApplicationNamed(QString::fromUtf8(c.name), QString());
    if (c.title)
      EXPECT_EQ(title.toStdString(), std::string(c.title));
    else
      EXPECT_TRUE(title.isNull()) << title.toStdString();
  }

  // No display: none.
  const QByteArray display = qgetenv("DISPLAY");
  qunsetenv("DISPLAY");
  EXPECT_TRUE(frontmostTitleOfApplicationNamed("Google Chrome", QString()).isNull());
  qputenv("DISPLAY", display);
}

// Starts without an accessibility bus, then runs a fake one whose application has a document in
// front and another behind. The answer must be the address of the one in front.
TEST(FrontDocuments, URLFromTheAccessibilityBus) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  EXPECT_TRUE(frontmostURLOfApplicationNamed("Fakefox", QString()).isNull());  // no accessibility bus

  // The fake runs as "firefox", so it is Firefox by its process as well.
  QTemporaryDir dir;
  // The two ways of finding an application are kept apart here: its accessible name is Fakefox,
  // its executable is firefox.
  const QString fake = programNamed(dir, ORVIX_FAKE_ACCESSIBILITY, "firefox");
  testing::FakeAccessibility bus(fake, {"--name", "Fakefox", "--url", "https://example.org/a?b=c",
                                        "--background-url", "https://example.org/behind"});
  ASSERT_TRUE(bus.ready());
  EXPECT_EQ(frontmostURLOfApplicationNamed("Fakefox", QString()), QStringLiteral("https://example.org/a?b=c"));
  // The name is matched without regard to case, and a timeout of 0 is raised to one second instead
  // of giving up at once.
  EXPECT_EQ(frontmostURLOfApplicationNamed("fakefox", QString(), false, 0), QStringLiteral("https://example.org/a?b=c"));
  // No application on the bus is called Firefox, so this answer can only come from the identifier,
  // by way of the process.
  EXPECT_EQ(frontmostURLOfApplicationNamed("Firefox", "org.mozilla.firefox", true, 2),
            QStringLiteral("https://example.org/a?b=c"));
  EXPECT_TRUE(frontmostURLOfApplicationNamed("Vivaldi", "com.vivaldi.Vivaldi", true, 1).isNull());  // not running
  EXPECT_TRUE(frontmostURLOfApplicationNamed("Other", QString()).isNull());
  EXPECT_TRUE(frontmostURLOfApplicationNamed(QString(), QString()).isNull());
}

}  // namespace
}  // namespace orvix::services
