/*
 * Drives the app delegate's script handling with real files: running executables, refusing files,
 * opening documents, listing the folder, building the menu and noting versions. The delegate under
 * test takes a temporary folder as its scripts folder, and small recorders catch what would leave
 * the program: usage events, opened addresses and log lines. Several scripts create a ".ran" file
 * beside themselves, which tells whether they ran. Background running and script tasks are
 * switched by static setters, so the fixture turns both off after each test.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include "app/app_delegate.h"
#include "platform/error.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/defaults.h"
#include "ui/menus/files_menu.h"

namespace orvix::app {
namespace {

class RecordedEvents : public UsageEvents {
 public:
  void addBeaconEvent(const QString& event) override { events.append(event); }
  QStringList events;
};

// A delegate with a scripts folder of its own.
class ScriptingDelegate : public OrvixAppDelegate {
 public:
  ScriptingDelegate(services::Defaults& defaults, const QString& folder)
      : OrvixAppDelegate(defaults), folder_(folder) {}
  QString scriptsMenuPath() const override { return folder_; }

 private:
  QString folder_;
};

// Captures what the desktop is asked to open.
class OpenedURLs : public QObject {
  Q_OBJECT
 public:
  // The handler is process-wide and finds the slot by its name, which is why the class needs
  // Q_OBJECT and the moc file included at the end.
  OpenedURLs() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
  // Otherwise the desktop services would keep calling an object that is gone.
  ~OpenedURLs() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls.append(url); }
};

// Holds the process-wide log sink for its lifetime and puts the former one back. The sink captures
// this, so an object must stay where it was created.
class LogCapture {
 public:
  LogCapture() { old_ = setLogSink([this](const QByteArray& line) { lines += QString::fromUtf8(line); }); }
  ~LogCapture() { setLogSink(old_); }
  QString lines;

 private:
  LogSink old_;
};

class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(scripts()));
    delegate_.setUsageEvents(&events_);
  }
  void TearDown() override {
    OrvixAppDelegate::setSupportsBackgroundScripting(false);
    OrvixAppDelegate::setSupportsScriptTasks(false);
  }
  QString scripts() const { return root_.path() + QStringLiteral("/Scripts"); }
  QString write(const QString& path, const QByteArray& text, QFile::Permissions permissions) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closed before it can be run, since Linux refuses to execute a file that is open for writing;
    // the permissions are then set exactly, whatever the umask.
    file.close();
    EXPECT_TRUE(file.setPermissions(permissions));
    return path;
  }
  static constexpr QFile::Permissions kOwnerScript = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  // Processes events between checks, so that work queued for this thread can finish. A false
  // return after 60 seconds makes the caller's assertion fail.
  static bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) {
      QCoreApplication::processEvents();
      QThread::msleep(10);
    }
    return done();
  }

  // The order counts: the next two members build their paths from root_, and it is destroyed after
  // them.
  QTemporaryDir root_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.scripts.test"), root_.path() + QStringLiteral("/config")};
  ScriptingDelegate delegate_{defaults_, scripts()};
  RecordedEvents events_;
};

TEST_F(ScriptsTest, AnExecutableRunsOnceAtATimeAndCounts) {
  // In background mode the call returns while the script still sleeps, which leaves half a second
  // to see the busy state.
  OrvixAppDelegate::setSupportsBackgroundScripting(true);
  const QString slow = write(scripts() + QStringLiteral("/slow.sh"),
                             "#!/bin/sh\nsleep 0.5\n: > \"$0.ran\"\n", kOwnerScript);
  const QString quick = write(scripts() + QStringLiteral("/quick.sh"), "#!/bin/sh\n: > \"$0.ran\"\n", kOwnerScript);
  std::atomic<int> handled{0};
  ASSERT_TRUE(delegate_.executeScriptFile(slow, [&](const QVariant&, const Error*) { ++handled; }));
  EXPECT_TRUE(delegate_.executingScript());
  EXPECT_FALSE(delegate_.executeScriptFile(quick));  // one at a time
  // A workflow is not a script: it does not wait, it is simply not available here.
  LogCapture log;
  const QString workflow = scripts() + QStringLiteral("/Flow.workflow");
  ASSERT_TRUE(QDir().mkpath(workflow));
  EXPECT_FALSE(delegate_.executeScriptFile(workflow));
  EXPECT_TRUE(log.lines.contains(u"Class AMWorkflow not found.\n"));

  ASSERT_TRUE(waitFor([&] { return handled.load() == 1; }));
  EXPECT_FALSE(delegate_.executingScript());
  EXPECT_TRUE(QFile::exists(slow + QStringLiteral(".ran")));
  EXPECT_FALSE(QFile::exists(quick + QStringLiteral(".ran")));
  // One event for the script that ran; the refused script and the workflow add none.
  EXPECT_EQ(events_.events, QStringList{QStringLiteral("script.menu")});

  // In the calling thread by default: done when the call returns.
  OrvixAppDelegate::setSupportsBackgroundScripting(false);
  EXPECT_TRUE(delegate_.executeScriptFile(quick));
  EXPECT_TRUE(QFile::exists(quick + QStringLiteral(".ran")));
  EXPECT_EQ(events_.events.size(), 2);
}

// A task's standard output becomes the result without its final newline ("result\n" gives
// "result"), and a non-zero exit status becomes the error code.
TEST_F(ScriptsTest, ScriptTasksHandOverTheOutputAndTheError) {
  OrvixAppDelegate::setSupportsScriptTasks(true);
  const QString good = write(scripts() + QStringLiteral("/good.sh"), "#!/bin/sh\necho result\n", kOwnerScript);
  const QString bad = write(scripts() + QStringLiteral("/bad.sh"), "#!/bin/sh\necho oops >&2\nexit 3\n", kOwnerScript);
  QVariant result;
  std::optional<int64_t> code;
  std::atomic<bool> done{false};
  ASSERT_TRUE(delegate_.executeScriptFile(good, [&](const QVariant& r, const Error*) {
    result = r;
    // Set after the result, because the waiting thread reads the result once it sees this flag.
    done = true;
  }));
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(result.toString(), u"result");
  // The handler may be called before the busy state ends, and a start in between would be refused.
  ASSERT_TRUE(waitFor([&] { return !delegate_.executingScript(); }));

  LogCapture log;
  done = false;
  ASSERT_TRUE(delegate_.executeScriptFile(bad, [&](const QVariant&, const Error* e) {
    if (e) code = e->code;
    done = true;
  }));
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(log.lines.contains(QStringLiteral("ERROR: AppleScript: ") + bad)) << log.lines.toStdString();
}

TEST_F(ScriptsTest, UntrustedScriptsAndRiskyFilesAreRefused) {
  OpenedURLs opened;
  QTemporaryDir elsewhere;
  const QString shared = write(scripts() + QStringLiteral("/shared.sh"), "#!/bin/sh\n: > \"$0.ran\"\n",
                               kOwnerScript | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadGroup);
  const QString outside = write(elsewhere.filePath(QStringLiteral("outside.sh")), "#!/bin/sh\n: > \"$0.ran\"\n",
                                kOwnerScript);
  const QString linked = scripts() + QStringLiteral("/linked.sh");
  // The link lies in the scripts folder and its target doesn't; the target decides.
  ASSERT_TRUE(QFile::link(outside, linked));
  // Not executable, so it would count as a document to open; opening a desktop entry starts its
  // Exec command, hence the check below that no address was opened.
  const QString entry = write(scripts() + QStringLiteral("/run.desktop"),
                              "[Desktop Entry]\nType=Application\nExec=touch /tmp/never\n",
                              QFile::ReadOwner | QFile::WriteOwner);
  LogCapture log;
  for (const QString& path : {shared, outside, linked, entry}) {
    SCOPED_TRACE(path.toStdString());
    EXPECT_FALSE(delegate_.executeScriptFile(path));
  }
  EXPECT_FALSE(QFile::exists(shared + QStringLiteral(".ran")));
  EXPECT_FALSE(QFile::exists(outside + QStringLiteral(".ran")));
  EXPECT_TRUE(opened.urls.isEmpty());
  EXPECT_TRUE(events_.events.isEmpty());
  EXPECT_TRUE(log.lines.contains(u"writable by others"));
  EXPECT_TRUE(log.lines.contains(u"not in the scripts folder"));
  EXPECT_FALSE(delegate_.executeScriptFile(QString()));
  EXPECT_FALSE(delegate_.executeScriptFile(scripts() + QStringLiteral("/missing.sh")));
}

TEST_F(ScriptsTest, DocumentsAndFoldersOpenAtOnceWithoutAUsageEvent) {
  OpenedURLs opened;
  const QString note = write(scripts() + QStringLiteral("/note.txt"), "text", QFile::ReadOwner | QFile::WriteOwner);
  // A plain bool is enough, because the handler is called before the call returns; it gets neither
  // a result nor an error.
  bool handled = false;
  EXPECT_TRUE(delegate_.executeScriptFile(note, [&](const QVariant& r, const Error* e) {
    handled = !r.isValid() && !e;
  }));
  EXPECT_TRUE(handled);
  EXPECT_TRUE(delegate_.executeScriptFile(scripts()));
  ASSERT_EQ(opened.urls.size(), 2);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(note));
  EXPECT_TRUE(events_.events.isEmpty());
}

// Case is ignored: by character code "C.txt" would come first, before "_a.txt" and "b.txt". Hidden
// files are left out.
TEST_F(ScriptsTest, ListingsSortByNameWithoutMarks) {
  for (const char* name : {"b.txt", "_a.txt", "C.txt", ".hidden", "x.scpt"})
    write(scripts() + u'/' + QString::fromLatin1(name), "", QFile::ReadOwner | QFile::WriteOwner);
  ASSERT_TRUE(QDir().mkpath(scripts() + QStringLiteral("/folder")));
  ASSERT_TRUE(QDir().mkpath(scripts() + QStringLiteral("/Pack.scptd")));
  QStringList names;
  for (const QString& path : delegate_.filesAtPath(scripts())) names.append(QFileInfo(path).fileName());
  EXPECT_EQ(names, (QStringList{QStringLiteral("_a.txt"), QStringLiteral("b.txt"), QStringLiteral("C.txt"),
                                QStringLiteral("folder"), QStringLiteral("Pack.scptd"), QStringLiteral("x.scpt")}));
  names.clear();
  for (const QString& path : delegate_.scriptsAtPath(scripts())) names.append(QFileInfo(path).fileName());
  // A bundle is a directory with a script's extension and counts as a script; a plain folder
  // doesn't.
  EXPECT_EQ(names, (QStringList{QStringLiteral("Pack.scptd"), QStringLiteral("x.scpt")}));
  const QStringList toolbar = delegate_.toolbarItemsInPath(scripts());
  EXPECT_FALSE(toolbar.contains(scripts() + QStringLiteral("/folder")));
  EXPECT_TRUE(toolbar.contains(scripts() + QStringLiteral("/Pack.scptd")));
  // The six listed entries without the plain folder.
  EXPECT_EQ(toolbar.size(), 5);
}

TEST_F(ScriptsTest, ScriptsMenuShowsTheIconAlone) {
  delegate_.initScriptsMenu();  // no item: nothing
  EXPECT_EQ(delegate_.scriptsMenu(), nullptr);
  QMenu bar;
  QAction* item = bar.addAction(QStringLiteral("Scripts"));
  delegate_.setScriptMenuItem(item);
  delegate_.initScriptsMenu();
  // The title moves to the accessibility label, so that screen readers still have a name for the
  // bare icon.
  EXPECT_TRUE(item->text().isEmpty());
  EXPECT_EQ(item->property("accessibilityLabel").toString(), u"Scripts");
  auto* menu = qobject_cast<ui::FilesMenu*>(delegate_.scriptsMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->scripts());
  EXPECT_EQ(menu->leadingItems().size(), 3);
  EXPECT_EQ(menu->leadingItems()[0]->text(), u"Open Scripts Folder");
  EXPECT_EQ(menu->leadingItems()[1]->text(), u"More Scripts...");
}

TEST_F(ScriptsTest, RegistrationVersionChangesOncePerVersion) {
  services::BundleInfo info = services::mainBundle();
  // The main bundle is process-wide, so this copy is put back at the end.
  const services::BundleInfo saved = info;
  info.shortVersion = QStringLiteral("1.0");
  services::setMainBundle(info);
  // True when the stored text differs from the current version, which is then stored: the first
  // call finds nothing, the second finds 1.0 again, the third has 1.0 against 1.1.
  EXPECT_TRUE(delegate_.registerLaunchServices());
  const QString stored = defaults_.stringForKey(QStringLiteral("LSRegisterVersion"));
  EXPECT_TRUE(stored.endsWith(u", Version 1.0")) << stored.toStdString();
  EXPECT_FALSE(delegate_.registerLaunchServices());
  info.shortVersion = QStringLiteral("1.1");
  services::setMainBundle(info);
  EXPECT_TRUE(delegate_.registerLaunchServices());
  EXPECT_TRUE(defaults_.stringForKey(QStringLiteral("LSRegisterVersion")).endsWith(u", Version 1.1"));

  // The per-file version record.
  const QString file = write(root_.filePath(QStringLiteral("f")), "", QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_FALSE(delegate_.shouldUpdatePath(QString(), QStringLiteral("k")));
  EXPECT_TRUE(delegate_.shouldUpdatePath(file, QStringLiteral("k")));
  EXPECT_FALSE(delegate_.shouldUpdatePath(file, QStringLiteral("k")));
  // A missing file asks for an update even under a key that was just used.
  EXPECT_TRUE(delegate_.shouldUpdatePath(file + QStringLiteral(".gone"), QStringLiteral("k")));
  services::setMainBundle(saved);
}

}  // namespace
}  // namespace orvix::app

#include "scripts_test.moc"
