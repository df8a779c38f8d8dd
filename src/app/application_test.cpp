/*
 * Tests the application object, its delegates and the signal handling against one live Qt
 * application shared by the whole process. Much of the tested behaviour is deferred: a test posts
 * an event, raises a signal or asks for activation, then pumps the event loop until the effect
 * shows, and only then checks it. Log output is captured by swapping the log sink, and calls to
 * the extras window are recorded as strings. Because the application, the sink, the main bundle
 * and the dock count outlive a single test, tests measure from a baseline or put the earlier state
 * back.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QColorDialog>
#include <QMainWindow>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <stdexcept>

#include "app/app_delegate.h"
#include "app/orvix_application.h"
#include "app/signal_handling.h"
#include "platform/log.h"
#include "services/defaults.h"
#include "services/workspace/dock_badge.h"
#include "services/system/bundles.h"

namespace orvix::app {
namespace {

// Captures the log while alive.
struct LogCapture {
  QStringList lines;
  // The sink that was active before, put back by the destructor so that lines logged later don't
  // reach a dead object.
  LogSink old;
  LogCapture() {
    // The lambda holds this object's address, so a capture must stay where it was constructed.
    old = setLogSink([this](const QByteArray& line) { lines << QString::fromUtf8(line); });
  }
  ~LogCapture() { setLogSink(old); }
  QString all() const { return lines.join(QString()); }
};

// Polls rather than blocks: each round handles pending events, then waits 1 ms so that timers and
// deferred calls can come due. The predicate is evaluated once more at the end, so the result
// tells whether the condition holds on return, not whether time ran out. It must therefore be
// cheap and harmless to repeat.
template <typename Predicate>
bool processEventsUntil(Predicate done, int milliseconds = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(1);
  }
  return done();
}

// The name in parentheses and the closing "Exiting now." vary independently: 10 has no name but
// exits, 7 has a name but doesn't, and 64 has neither, leaving just the number.
TEST(SignalNames, NamedByTheLinuxConstants) {
  struct Case {
    int number;
    bool exiting;
    const char* line;
  } cases[] = {
      {15, true, "WARNING: Received signal 15 (SIGTERM). Exiting now.\n"},
      {7, false, "WARNING: Received signal 7 (SIGBUS).\n"},  // 7 is the bus error on Linux
      {12, false, "WARNING: Received signal 12.\n"},         // user signal 2: no name
      {10, true, "WARNING: Received signal 10. Exiting now.\n"},
      {1, true, "WARNING: Received signal 1 (SIGHUP). Exiting now.\n"},
      {SIGCONT, false, "WARNING: Received signal 18 (SIGCONT).\n"},
      {SIGSTOP, false, "WARNING: Received signal 19 (SIGSTOP).\n"},
      {SIGXFSZ, false, "WARNING: Received signal 25 (SIGXFSZ).\n"},
      {0, false, "WARNING: Received signal 0.\n"},
      {64, false, "WARNING: Received signal 64.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(receivedSignalLine(c.number, c.exiting).toStdString(), c.line);
  EXPECT_EQ(signalName(SIGCHLD), nullptr);
  EXPECT_STREQ(signalName(SIGABRT), "SIGABRT");
}

TEST(SignalHandling, TerminationSignalsReachTheMainThreadAndOthersAreNoted) {
  LogCapture log;
  std::vector<int> terminations;
  // The handlers are installed once per process: when another test's launch
  // installed them first, its termination runs and only the lines are seen.
  const bool installedHere = !signalHandlersInstalled();
  // A lambda without captures can still reach a static variable, so the callback finds this run's
  // vector through this pointer.
  static std::vector<int>* seen = nullptr;
  seen = &terminations;
  installSignalHandlers([](int s) {
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    seen->push_back(s);
  });
  raise(SIGXCPU);  // its default action would end the process
  ASSERT_TRUE(processEventsUntil([&] { return log.all().contains("signal 24"); }));
  EXPECT_TRUE(terminations.empty());
  // The callback given above takes effect only if this call did the installing. Otherwise the rest
  // would wait on a vector that nothing fills.
  if (!installedHere) return;
  raise(SIGTERM);
  ASSERT_TRUE(processEventsUntil([&] { return !terminations.empty(); }));
  raise(SIGINT);  // a second one while terminating is only logged
  // The trailing space matters: "signal 2" alone would already match the line logged for signal
  // 24.
  ASSERT_TRUE(processEventsUntil([&] { return log.all().contains("signal 2 "); }));
  EXPECT_EQ(terminations, std::vector<int>{SIGTERM});
  EXPECT_TRUE(log.lines.contains("WARNING: Received signal 24 (SIGXCPU).\n"));
  EXPECT_TRUE(log.lines.contains("WARNING: Received signal 15 (SIGTERM). Exiting now.\n"));
  // A null new action makes sigaction only read the current one. SIGABRT must keep its default
  // action, so that an abort still ends the process.
  struct sigaction abortAction {};
  sigaction(SIGABRT, nullptr, &abortAction);
  EXPECT_EQ(abortAction.sa_handler, SIG_DFL);
}

// Has no Q_OBJECT macro, so its meta-object is QObject's and the log names the receiver "QObject"
// rather than "Thrower".
struct Thrower : QObject {
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("event handler failed");
    return QObject::event(e);
  }
};

struct Counter : QObject {
  int served = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) {
      ++served;
      return true;
    }
    return QObject::event(e);
  }
};

TEST(OrvixApplication, AnExceptionInAnEventHandlerIsLoggedAndTheNextEventServed) {
  LogCapture log;
  Thrower thrower;
  Counter counter;
  // Posted events of equal priority are delivered in posting order, so once the counter has been
  // served, the throwing handler has already run and its line is in the log.
  QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
  ASSERT_TRUE(processEventsUntil([&] { return counter.served == 1; }));
  ASSERT_FALSE(log.lines.isEmpty());
  EXPECT_TRUE(log.lines.front().startsWith("notify (QObject): std::runtime_error:\nevent handler failed\n"))
      << log.lines.front().toStdString();
  // The list entries follow the reason, one per line, with no newline after the last.
  EXPECT_EQ(exceptionLogText("sendEvent", "Panel", "E", "why", {"a", "b"}), "sendEvent (Panel): E:\nwhy\na\nb");
}

TEST(OrvixApplication, ABurstOfActivationsActivatesOnceAndASkipSwallowsOne) {
  OrvixApplication* app = OrvixApplication::instance();
  // The application is shared with the other tests, so only the growth over this count means
  // anything.
  const int before = app->activationCount();
  app->activateIgnoringOtherApps(true);
  app->activateIgnoringOtherApps(true);
  ASSERT_TRUE(processEventsUntil([&] { return app->activationCount() > before; }));
  QTest::qWait(30);  // a second activation of the burst would follow within the 10 ms delay
  EXPECT_EQ(app->activationCount(), before + 1);

  app->skipNextActivation();
  EXPECT_TRUE(app->willSkipNextActivation());
  // A skip is used up by the deferred activation: the flag clears while the count stays at before
  // + 1. The next request activates normally and brings it to before + 2.
  app->activateIgnoringOtherApps(true);
  ASSERT_TRUE(processEventsUntil([&] { return !app->willSkipNextActivation(); }));  // the deferred one ran
  EXPECT_EQ(app->activationCount(), before + 1);
  app->activateIgnoringOtherApps(true);
  ASSERT_TRUE(processEventsUntil([&] { return app->activationCount() == before + 2; }));

  app->skipNextActivation();
  app->activateIgnoringOtherApps(false);  // at once, clearing the skip
  EXPECT_EQ(app->activationCount(), before + 3);
  EXPECT_FALSE(app->willSkipNextActivation());
}

TEST(OrvixApplication, TheColourPanelShowsOpacity) {
  QColorDialog* panel = OrvixApplication::instance()->orderFrontColorPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->testOption(QColorDialog::ShowAlphaChannel));
  EXPECT_EQ(OrvixApplication::instance()->orderFrontColorPanel(), panel);  // one shared panel
  panel->hide();
}

TEST(OrvixApplication, AttentionRequestsAreDroppedWhileLocked) {
  OrvixApplication* app = OrvixApplication::instance();
  // An unlock without a matching lock leaves the unsigned count at zero instead of wrapping round.
  app->unlockUserAttentions();
  EXPECT_EQ(app->attentionLockCount(), 0u);
  app->lockUserAttentions();
  app->lockUserAttentions();
  app->unlockUserAttentions();
  // Two locks and one unlock leave one lock, so the request is dropped and returns 0. After the
  // last unlock a request returns a positive number.
  EXPECT_EQ(app->requestUserAttention(nullptr), 0);
  app->unlockUserAttentions();
  EXPECT_GT(app->requestUserAttention(nullptr), 0);
}

// Counts how often the application offers it a key before normal delivery, and answers with a
// switchable verdict.
struct HookWindow : QWidget, KeyEventHook {
  int seen = 0;
  bool consume = true;
  bool checkKeyWindowEvent(QKeyEvent*) override {
    ++seen;
    return consume;
  }
};

TEST(OrvixApplication, AKeyConsumedByTheActiveWindowGoesNoFurther) {
  OrvixApplication* app = OrvixApplication::instance();
  HookWindow window;
  window.setFocusPolicy(Qt::StrongFocus);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }));
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  // Calling notify directly skips the event queue, so the hook's count can be checked at once. It
  // must rise by exactly one for each key press, consumed or not.
  EXPECT_TRUE(app->notify(&window, &press));
  EXPECT_EQ(window.seen, 1);
  window.consume = false;
  QKeyEvent again(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  app->notify(&window, &again);
  EXPECT_EQ(window.seen, 2);
}

TEST(OrvixApplication, WindowListsByKind) {
  OrvixApplication* app = OrvixApplication::instance();
  // Windows left visible by earlier tests would otherwise join the lists and spoil the exact
  // counts below.
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  QWidget plain;
  plain.show();
  // The result is tested before it is dereferenced, since having no list differs from having an
  // empty one.
  ASSERT_TRUE(app->windowsOfKind(QMainWindow::staticMetaObject));
  EXPECT_TRUE(app->windowsOfKind(QMainWindow::staticMetaObject)->isEmpty());  // windows, none of the kind
  EXPECT_EQ(app->frontMostWindowOfKind(QMainWindow::staticMetaObject), nullptr);
  QMainWindow first, second;
  first.show();
  EXPECT_EQ(app->frontMostWindowOfKind(QMainWindow::staticMetaObject), &first);  // the only one
  second.show();
  // Activating first and then second, waiting each time, fixes the front-to-back order that the
  // checks below rely on.
  QApplication::setActiveWindow(&first);
  ASSERT_TRUE(processEventsUntil([&] { return app->mainWindow() == &first; }));
  QApplication::setActiveWindow(&second);
  ASSERT_TRUE(processEventsUntil([&] { return app->mainWindow() == &second; }));
  EXPECT_EQ(app->numberOfWindowsOfKind(QMainWindow::staticMetaObject), 2);
  EXPECT_EQ(app->frontMostWindowOfKind(QMainWindow::staticMetaObject), &second);  // second in front
  EXPECT_EQ(*app->orderedWindowsOfKind(QMainWindow::staticMetaObject), (QList<QWidget*>{&second, &first}));
  EXPECT_EQ(app->firstResponderWindow(), &second);
  EXPECT_FALSE(app->isTextCompletionWindowVisible());
  EXPECT_TRUE(app->windowsOfKind(QWidget::staticMetaObject)->contains(&plain));
}

}  // namespace
}  // namespace orvix::app

namespace orvix::app {
namespace {

TEST(OrvixAppDelegateScreens, AChangedDisplayBringsVisibleWindowsBackOntoTheirScreen) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), dir.path());
  OrvixAppDelegate delegate(defaults);
  QWidget window;
  window.resize(200, 100);
  // Far outside the screen, and the window is shown before the call because only visible windows
  // are brought back.
  window.move(-5000, -5000);
  window.show();
  delegate.applicationDidChangeScreenParameters();
  const QRect screen = window.screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(window.geometry()));
}

}  // namespace
}  // namespace orvix::app

namespace orvix::app {
namespace {

// Records what the delegate asks of the extras window.
class RecordingExtras : public ExtrasAssistants {
 public:
  bool usesNativeAssistants() const override { return native; }
  void showAssistantWithCategory(const QString& category) override { calls << "category:" + category; }
  void loadSupportAssistantWithPage(const QString& page, const QString& tab) override {
    calls << "page:" + page + "/" + tab;
  }
  bool showWelcomeIfNeeded() override {
    calls << "welcome";
    return welcomeShows;
  }
  bool native = true;
  bool welcomeShows = true;
  QStringList calls;
};

// The welcome hook asks the assistants only when they are built in.
TEST(OrvixAppDelegateExtras, WelcomeShowsOnlyWithTheBuiltInAssistants) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), dir.path());
  OrvixAppDelegate delegate(defaults);
  EXPECT_FALSE(delegate.showWelcomeAssistantIfNeeded());
  RecordingExtras extras;
  delegate.setExtrasAssistants(&extras);
  EXPECT_TRUE(delegate.showWelcomeAssistantIfNeeded());
  extras.welcomeShows = false;  // already shown
  EXPECT_FALSE(delegate.showWelcomeAssistantIfNeeded());
  extras.native = false;
  EXPECT_FALSE(delegate.showWelcomeAssistantIfNeeded());
  // Four requests, two calls: neither the one before the assistants were set nor the one with
  // native off reached them.
  EXPECT_EQ(extras.calls, (QStringList{"welcome", "welcome"}));
  // The extras object is declared after the delegate and so destroyed first; clearing the pointer
  // keeps the delegate from holding a dead address.
  delegate.setExtrasAssistants(nullptr);
}

// Leaving the tabbed application clears the background item count.
TEST(TabDelegate, ResigningActiveResetsTheBackgroundCount) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), dir.path());
  TabDelegate delegate(defaults);
  // The count is static, shared by the process. Becoming active must leave the 4 alone; only
  // resigning sets it to 0.
  services::DockItemCount::setBackgroundItemCount(4);
  delegate.applicationWillBecomeActive();
  EXPECT_EQ(services::DockItemCount::backgroundItemCount(), 4u);
  delegate.applicationWillResignActive();
  EXPECT_EQ(services::DockItemCount::backgroundItemCount(), 0u);
}

TEST(OrvixAppDelegateExtras, EachActionShowsItsCategoryOrTheWebPagesTab) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), dir.path());
  OrvixAppDelegate delegate(defaults);
  EXPECT_FALSE(delegate.showAddOnsAssistant());  // no assistants installed: nothing
  RecordingExtras extras;
  delegate.setExtrasAssistants(&extras);
  delegate.moreScripts();
  delegate.moreTemplates();
  delegate.morePlugins();
  EXPECT_TRUE(delegate.showAddOnsAssistant());
  EXPECT_EQ(extras.calls, (QStringList{"category:script", "category:template", "category:plugin", "category:addon"}));
  // Without the built-in assistants: the web support window's tabs, and no
  // add-ons.
  extras.native = false;
  extras.calls.clear();
  delegate.moreScripts();
  delegate.moreTemplates();
  delegate.morePlugins();
  EXPECT_FALSE(delegate.showAddOnsAssistant());
  // Three entries for four actions: the add-ons request returned false without calling the
  // assistants.
  EXPECT_EQ(extras.calls, (QStringList{"page:extras/More_Scripts", "page:extras/More_Templates",
                                       "page:extras/More_Plugins"}));
  delegate.setExtrasAssistants(nullptr);
}

TEST(OrvixAppDelegateMenus, TheMainMenuTakesTheApplicationsNewName) {
  // The main bundle is global, so it is restored at the end. The checks here are all EXPECT, which
  // carry on after a failure, so that last line is still reached.
  const services::BundleInfo saved = services::mainBundle();
  services::BundleInfo bundle = saved;
  bundle.localizedName = QStringLiteral("Nollet Finder");
  services::setMainBundle(bundle);
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), dir.path());
  OrvixAppDelegate delegate(defaults);
  EXPECT_EQ(OrvixAppDelegate::applicationName(), u"Nollet Finder");

  QMenu menu;
  QAction* about = menu.addAction(QStringLiteral("About Nollet"));
  QAction* already = menu.addAction(QStringLiteral("Nollet Finder Help"));  // holds the new name: unchanged
  QMenu* sub = menu.addMenu(QStringLiteral("More"));
  QAction* deep = sub->addAction(QStringLiteral("Hide Nollet"));
  delegate.updateMainMenuTitle(QStringLiteral("Nollet"));  // no main menu yet: nothing
  EXPECT_EQ(about->text(), u"About Nollet");
  delegate.setMainMenu(&menu);
  for (const char* unchanged : {"Nollet Finder", ""}) {  // the current name, or none
    delegate.updateMainMenuTitle(QString::fromUtf8(unchanged));
    EXPECT_EQ(about->text(), u"About Nollet") << unchanged;
  }
  // The old name is replaced inside each title, submenus included: "Hide Nollet" becomes "Hide
  // Nollet Finder". A title that already holds the new name is passed over, or "Nollet Finder
  // Help" would turn into "Nollet Finder Finder Help".
  delegate.updateMainMenuTitle(QStringLiteral("Nollet"));
  EXPECT_EQ(about->text(), u"About Nollet Finder");
  EXPECT_EQ(already->text(), u"Nollet Finder Help");
  EXPECT_EQ(deep->text(), u"Hide Nollet Finder");
  services::setMainBundle(saved);
}

}  // namespace
}  // namespace orvix::app
