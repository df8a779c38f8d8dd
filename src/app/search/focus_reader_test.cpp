// Live see-also's focus reader against a real GTK application on the
// session's accessibility bus: its text view is filled, focused and
// selected over AT-SPI by a Python driver, whose own reading of the
// selection is the cross-check.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <QThread>

#include "app/search/front_item_reader.h"
#include "platform/gui/accessibility_reader.h"
#include "platform/gui/testing/desktop_test_support.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

void startAccessibilityBus() {
  // Asking for its address activates the session's accessibility bus.
  QProcess launcher;
  launcher.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                           QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                           QStringLiteral("org.a11y.Bus.GetAddress")});
  ASSERT_TRUE(launcher.waitForFinished(60000));
  ASSERT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
}

// Fills, focuses and selects the demo's text view; the selection as the
// Python bindings read it back.
QString selectInDemo(qint64 pid, const QString& text) {
  QProcess driver;
  driver.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ORVIX_SOURCE_DIR "/src/platform/gui/testing/gtk_text_driver.py"), QString::number(pid),
                QStringLiteral("Multiple Views"), text});
  // The driver blocks on the bus; the reader's focus events need this
  // thread's event loop meanwhile.
  QElapsedTimer t;
  t.start();
  while (driver.state() != QProcess::NotRunning && t.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    driver.waitForFinished(20);
  }
  const QString out = QString::fromUtf8(driver.readAllStandardOutput());
  EXPECT_TRUE(out.startsWith(QStringLiteral("selected "))) << out.toStdString()
                                                            << driver.readAllStandardError().toStdString();
  return out.mid(9).chopped(out.endsWith(QLatin1Char('\n')) ? 1 : 0);
}

TEST(FocusReaderTest, SelectionsOfAGtkApplicationOwnProcessAndAStoppedTarget) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "the test runs on a virtual display";
  startAccessibilityBus();
  std::unique_ptr<AccessibilityReader> reader = AccessibilityReader::connect(60000);
  ASSERT_TRUE(reader);
  // The application answers late on a busy machine: the reads wait for it.
  reader->setCallTimeoutMs(60000);
  reader->setPassTimeoutMs(60000);

  QProcess demo;
  demo.start(QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  ASSERT_TRUE(demo.waitForStarted(60000));
  const qint64 pid = demo.processId();

  const QString fifteen = QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi "
                                         "omicron");
  for (const auto& [words, used] : {std::pair{fifteen, false}, std::pair{fifteen + QStringLiteral(" pi"), true}}) {
    SCOPED_TRACE(words.toStdString());
    const QString text = QStringLiteral("  ") + words + QStringLiteral("\n");
    ASSERT_EQ(selectInDemo(pid, text), text);  // the cross-check: what the bindings see
    // Without the demo's focus the short selection would pass for the wrong
    // reason: nothing read is no relation either.
    ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents(
        [&] { return reader->processIdOf(reader->lastFocused().busName) == pid; }))
        << "the reader never saw the demo's focus";
    const QVariant relation = DesktopFrontItemReader::relationOfFocus(*reader, pid);
    if (used) {
      EXPECT_EQ(relation.toString(), words);  // trimmed
    } else {
      EXPECT_FALSE(relation.isValid()) << relation.toString().toStdString();
    }
  }
  const AccessibleElement focused = reader->currentElement();
  ASSERT_FALSE(focused.isNull());
  EXPECT_FALSE(reader->updateCurrentElementUsingActiveApplication(pid, getpid()));  // the same element
  // Our own application in front: nothing changes.
  EXPECT_FALSE(reader->updateCurrentElementUsingActiveApplication(getpid(), getpid()));
  EXPECT_FALSE(DesktopFrontItemReader::relationOfFocus(*reader, getpid()).isValid());
  EXPECT_EQ(reader->currentElement(), focused);
  // No known front application: nothing changes either.
  EXPECT_FALSE(reader->updateCurrentElementUsingActiveApplication(std::nullopt, getpid()));
  EXPECT_EQ(reader->currentElement(), focused);

  // The diagnostics dump: the lineage down to the text view, then its
  // interfaces.
  const QString dump = reader->describe(focused);
  EXPECT_TRUE(dump.startsWith(QStringLiteral("<application: \u201Cgtk3-demo\u201D>\n"))) << dump.toStdString();
  EXPECT_TRUE(dump.contains(QStringLiteral("<text>\n"))) << dump.toStdString();
  EXPECT_TRUE(dump.contains(QStringLiteral("org.a11y.atspi.Text"))) << dump.toStdString();

  // A stopped application answers nothing: the pass ends at its limit, long
  // before the bus's own 25 s time-out.
  reader->setCallTimeoutMs(200);
  reader->setPassTimeoutMs(500);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  QElapsedTimer t;
  t.start();
  const QVariant stopped = DesktopFrontItemReader::relationOfFocus(*reader, pid);
  const qint64 elapsed = t.elapsed();
  ::kill(static_cast<pid_t>(pid), SIGCONT);
  EXPECT_FALSE(stopped.isValid());
  EXPECT_LT(elapsed, 10000);

  demo.kill();
  demo.waitForFinished(60000);
}

// An application in front that has a helper is left to the helper: the
// pass clears the current element and answers nothing, on every pass.
// Without the helper the same application's active window is looked at.
TEST(FocusReaderTest, AnApplicationWithAHelperIsNotReadOverTheBus) {
  // The stand-in bus needs a session of its own (ctest gives each test one).
  if (QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")))
    GTEST_SKIP() << "this session already runs an accessibility bus";
  orvix::testing::FakeAccessibility fake(QStringLiteral(ORVIX_FAKE_ACCESSIBILITY),
                                         {"--name", "Fakefox", "--url", "https://example.org/front"});
  ASSERT_TRUE(fake.ready());
  orvix::testing::TestWindows windows;
  windows.setRootWindows("_NET_ACTIVE_WINDOW", {windows.create(static_cast<uint32_t>(fake.processId()))});
  QTemporaryDir helpers;
  DesktopFrontItemReader reader(helpers.path());
  std::shared_ptr<AccessibilityReader> accessibility = reader.accessibilityReader();
  ASSERT_TRUE(accessibility);
  auto pass = [&] {
    std::optional<QVariant> answer;
    reader.readRelation(true, [&](QVariant relation) { answer = relation; });
    QElapsedTimer t;
    t.start();
    while (!answer && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(answer);
    return answer.value_or(QVariant());
  };
  pass();
  EXPECT_FALSE(accessibility->currentElement().isNull());  // the active window

  // The helper is named after the application's executable.
  QFile helper(helpers.path() + QLatin1Char('/') +
               QFileInfo(QStringLiteral(ORVIX_FAKE_ACCESSIBILITY)).fileName());
  ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
  helper.write("#!/bin/sh\necho /tmp/x\n");
  helper.close();
  helper.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(pass().isValid());
    EXPECT_TRUE(accessibility->currentElement().isNull());
  }
}

}  // namespace
}  // namespace orvix::app
