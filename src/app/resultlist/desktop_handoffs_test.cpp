// The list's hand-offs to the desktop on a private session bus: Reveal
// asks a mock file manager (python3-dbusmock) to show the file, and "Open
// With" lists the applications of the test's XDG data folder with the
// mimeapps.list default first. The XDG folders are set before GIO reads
// them: the test's applications and the system's MIME database only (not
// the machine's installed applications or its mimeapps.list settings).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"
#include "app/results/find_data_source.h"
#include "app/settings/settings.h"
#include "services/defaults.h"
#include "testing/wait_until.h"
#include "ui/tables/beep.h"

using namespace orvix;
using namespace orvix::app;

namespace {

using orvix::testing::waitUntilDeliveringEvents;

// Each test starts with a real file, script.lua, in its own temporary folder and one result for
// it, loaded and already selected, so that reveal() and fillOpenWithMenu() have something to act
// on without further setup.
class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest() : defaults(QStringLiteral("desktop.test"), dir.path() + "/prefs"), settings(defaults) {
    for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
    source = std::make_unique<FindDataSource>(settings, false);
    source->removeAll();
    source->setEnabledTypeMask(0xFFFFFFFF);
    view = std::make_unique<FindView>(*source, settings, snapshots);
    path = dir.path() + "/script.lua";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("print('hi')\n");
    f.close();
    source->appendDictionaries({{{"Name", "script.lua"}, {"Path", path}}}, "Code", 0x1000);
    source->loadResultsAndScroll(false, {}, {});
    view->selectItem({QString(), source->resultsForCategory("Code").value(0)});
  }
  // The order of these members matters. The constructor's initialisers use dir for defaults and
  // defaults for settings, and destruction runs backwards, so the view goes before the source,
  // snapshots and settings it was built on, and the folder goes last.
  QTemporaryDir dir;
  services::Defaults defaults;
  Settings settings;
  NullSnapshotImages snapshots;
  std::unique_ptr<FindDataSource> source;
  std::unique_ptr<FindView> view;
  QString path;
};

TEST_F(DesktopTest, RevealCallsShowItemsOnTheFileManager) {
  const QString log = dir.path() + "/calls.log";
  QProcess mock;
  // The three trailing arguments are the bus name, the object path and the main interface. The log
  // file receives the calls the mock gets, which is how the test sees them from another process.
  mock.start(QStringLiteral("/usr/bin/python3"),
             {"-m", "dbusmock", "--session", "--logfile", log, "org.freedesktop.FileManager1",
              "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
  ASSERT_TRUE(mock.waitForStarted(60000));
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  // A started process does not yet own its bus name. Calling AddMethod too early would fail, so
  // the test polls until the name is registered.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] {
    return bus->isServiceRegistered("org.freedesktop.FileManager1").value();
  })) << "the stand-in file manager never took its name";
  QDBusMessage add = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                    "org.freedesktop.DBus.Mock", "AddMethod");
  // The arguments are interface, method name, input signature, output signature and code. The
  // empty interface means the mock's main one, and "ass" is an array of strings (the URIs)
  // followed by one string (the startup id).
  add << QString() << QString("ShowItems") << QString("ass") << QString() << QString();
  ASSERT_EQ(QDBusConnection::sessionBus().call(add).type(), QDBusMessage::ReplyMessage);

  int beeps = 0;
  const auto previous = ui::setBeepHandler([&beeps] { ++beeps; });
  view->reveal();
  // The handler captures the local beeps by reference, so the previous one is put back before that
  // variable goes out of scope.
  ui::setBeepHandler(previous);
  EXPECT_EQ(beeps, 0);
  QByteArray calls;
  // The log is reopened and read whole on each poll, so calls holds the latest text for the checks
  // and messages below.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] {
    QFile f(log);
    calls = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return calls.contains("ShowItems");
  })) << "no ShowItems call: "
      << calls.toStdString();
  EXPECT_TRUE(calls.contains(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8())) << calls.toStdString();
  mock.terminate();
  mock.waitForFinished(60000);
}

TEST_F(DesktopTest, OpenWithListsTheDefaultApplicationFirst) {
  const QString apps = ORVIX_SOURCE_DIR "/src/app/resultlist/testdata/xdg/applications/";
  QProcess validate;
  // The menu test depends on these two desktop files, so they are validated first: a malformed
  // entry then shows up here and not as a puzzling gap in the menu.
  validate.start("desktop-file-validate", {apps + "orvixtest-editor.desktop", apps + "orvixtest-viewer.desktop"});
  ASSERT_TRUE(validate.waitForFinished(60000));
  EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
  QMenu menu;
  view->fillOpenWithMenu(&menu);
  QStringList titles;
  // Separators become "-", so one string comparison checks the titles, their order and the divider
  // after the default.
  for (QAction* a : menu.actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(titles.join('|'), "Orvix Test Viewer (default)|-|Orvix Test Editor") << titles.join('|').toStdString();
  EXPECT_TRUE(menu.actions().first()->data().toString().endsWith("orvixtest-viewer.desktop"));
}

// A message of an mbox file: Open hands a ".eml" copy of that one message
// to the handler of message/rfc822 (the test's recording one), Reveal shows
// the mbox file.
TEST_F(DesktopTest, AMessageOfAnMboxOpensAloneAndRevealsItsFile) {
  const QString mbox = dir.path() + "/Mail/Local Folders/Inbox";
  QDir().mkpath(dir.path() + "/Mail/Local Folders");
  // The body line ">From quoted" carries mbox quoting, which keeps it from looking like the start
  // of a new message. The opened copy must have it as "From quoted".
  const QByteArray second = "Message-ID: <second@example.org>\nFrom: Bo <bo@example.org>\nSubject: Second\n\n"
                            "the middle one\n>From quoted\n\n";
  QFile f(mbox);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("From - Mon Jan  1 00:00:00 2024\nMessage-ID: <first@example.org>\nSubject: First\n\none\n\n");
  f.write("From - Mon Jan  1 00:00:00 2024\n" + second);
  f.write("From - Mon Jan  1 00:00:00 2024\nMessage-ID: <third@example.org>\nSubject: Third\n\nthree\n");
  f.close();
  source->removeAll();
  // The path is the mbox file's path plus the message id without its angle brackets. Inbox is a
  // regular file, so nothing exists on disk under this path.
  source->appendDictionaries({{{"Name", "Second"}, {"Path", mbox + "/second@example.org"}}}, "Messages", 0x200);
  source->loadResultsAndScroll(false, {}, {});
  view->selectItem({QString(), source->resultsForCategory("Messages").value(0)});
  ASSERT_EQ(view->selectedResults().size(), 1);

  const QString opened = dir.path() + "/opened.eml";
  // Set before openResult(), because a launched handler inherits the environment as it is at that
  // moment.
  qputenv("ORVIX_TEST_OPENED", opened.toLocal8Bit());
  view->openResult();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return QFile::exists(opened); }))
      << "the message was never handed on: no " << opened.toStdString();
  QFile copy(opened);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  // The copy must begin at the message's own headers, without the "From - " separator line, and
  // contain nothing of the first or third message.
  EXPECT_EQ(copy.readAll(), QByteArray(second).replace(">From", "From"));

  QString revealed;
  view->setRevealer([&revealed](const QString& path) {
    revealed = path;
    return true;
  });
  view->reveal();
  EXPECT_EQ(revealed, mbox);
}

}  // namespace

// The environment is prepared before QApplication is constructed, and home is declared before app,
// so the folder outlives it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
  // The type database (text/x-lua's parents) without the applications
  // installed beside it.
  const QString system = home.path() + "/system";
  QDir().mkpath(system);
  // Linking only the mime folder gives a data directory that has the type database but no
  // applications folder beside it.
  QFile::link(QStringLiteral("/usr/share/mime"), system + "/mime");
  qputenv("XDG_DATA_DIRS", (ORVIX_SOURCE_DIR "/src/app/resultlist/testdata/xdg:" + system).toLocal8Bit());
  qputenv("XDG_CONFIG_DIRS", (home.path() + "/config-dirs").toLocal8Bit());
  // With a desktop named here, a desktop-specific mimeapps.list could take precedence over the
  // general one.
  qunsetenv("XDG_CURRENT_DESKTOP");
  // The test's bin folder comes first so its programs win over installed ones of the same name;
  // the old PATH stays for tools such as desktop-file-validate.
  qputenv("PATH", ORVIX_SOURCE_DIR "/src/app/resultlist/testdata/bin:" + qgetenv("PATH"));
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
