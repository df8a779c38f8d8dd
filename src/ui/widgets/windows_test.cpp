#include "ui/widgets/windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>

namespace orvix::ui {
namespace {

// Ending a list's edit commits the open editor's text and closes it; a
// field gives up the focus; calls queued for the control are dropped.
TEST(WindowEditingTest, EndEditingForControl) {
  endEditingForControl(nullptr);
  QWidget window;
  auto* list = new QListWidget(&window);
  auto* field = new QLineEdit(&window);
  list->addItem(QStringLiteral("old"));
  list->item(0)->setFlags(list->item(0)->flags() | Qt::ItemIsEditable);
  window.show();
  QApplication::setActiveWindow(&window);
  list->setCurrentRow(0);
  list->editItem(list->item(0));
  QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(window.focusWidget());
  ASSERT_FALSE(editor.isNull());
  editor->setText(QStringLiteral("new"));
  bool ran = false;
  QMetaObject::invokeMethod(list, [&ran] { ran = true; }, Qt::QueuedConnection);
  endEditingForControl(list);
  EXPECT_EQ(list->item(0)->text(), u"new");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_TRUE(editor.isNull());  // the editor is closed
  EXPECT_FALSE(ran);

  field->setFocus();
  ASSERT_EQ(window.focusWidget(), field);
  endEditingForControl(list);  // not the list's: the field keeps the focus
  EXPECT_TRUE(field->hasFocus());
  endEditingForControl(field);
  EXPECT_FALSE(field->hasFocus());
}

TEST(WindowGeometryTest, FrameArithmetic) {
  // Wider than the bounds: the bounds' x, the width kept.
  EXPECT_EQ(limitFrame(QRectF(50, 10, 500, 100), QRectF(0, 0, 400, 300)), QRectF(0, 10, 500, 100));
  EXPECT_EQ(limitFrame(QRectF(350, 250, 100, 100), QRectF(0, 0, 400, 300)), QRectF(300, 200, 100, 100));
  EXPECT_EQ(limitFrame(QRectF(-20, -5, 100, 100), QRectF(0, 0, 400, 300)), QRectF(0, 0, 100, 100));
  // 300 high at y = 100, asked for 500: y = −100, raised to 0.
  EXPECT_EQ(frameForDefaultSize(QRectF(10, 100, 200, 300), QSizeF(0, 0), QSizeF(250, 500)), QRectF(10, 0, 250, 500));
  // The top edge stays where there is room; the minimum size wins.
  EXPECT_EQ(frameForDefaultSize(QRectF(10, 500, 200, 300), QSizeF(300, 100), QSizeF(250, 400)),
            QRectF(10, 400, 300, 400));
  EXPECT_EQ(relativeScreenDefaultSize(QSizeF(0.5, 0.25), QSizeF(1001, 801), QSizeF(0, 250)), QSizeF(501, 250));
  EXPECT_EQ(toQtGlobal(QRectF(10, 20, 100, 50), 800), QRectF(10, 730, 100, 50));
  EXPECT_EQ(fromQtGlobal(toQtGlobal(QRectF(10, 20, 100, 50), 800), 800), QRectF(10, 20, 100, 50));
}

TEST(WindowGeometryTest, SavedFrames) {
  QTemporaryDir dir;
  services::Defaults d(u"test.frames"_qs, dir.path());
  EXPECT_EQ(savedFrameKey(u"Main"_qs), u"NSWindow Frame Main"_qs);
  EXPECT_EQ(rectFromString(u"10 20 300 400"_qs), QRectF(10, 20, 300, 400));
  EXPECT_EQ(rectFromString(u"{{10, 20}, {300.5, 400}}"_qs), QRectF(10, 20, 300.5, 400));
  EXPECT_FALSE(rectFromString(u"10 20 300"_qs));
  EXPECT_EQ(stringFromRect(QRectF(10, 20, 300.5, 400)), u"10 20 300.5 400"_qs);
  struct Row {
    const char* stored;
    QRectF expected;
  };
  for (const Row& row : {Row{"10 20 300 400", QRectF(10, 20, 300, 400)}, Row{"10 20 0 400", QRectF()},
                         Row{"10 20 300 -1", QRectF()}, Row{"garbage", QRectF()}}) {
    SCOPED_TRACE(row.stored);
    d.setString(QString::fromLatin1(row.stored), savedFrameKey(u"Main"_qs));
    EXPECT_TRUE(existsSavedFrameWithName(u"Main"_qs, d));
    EXPECT_EQ(savedFrameWithName(u"Main"_qs, d), row.expected);
  }
  EXPECT_FALSE(existsSavedFrameWithName(QString(), d));
  EXPECT_FALSE(existsSavedFrameWithName(u"Other"_qs, d));

  QWidget window;
  window.setGeometry(100, 100, 200, 150);
  // With a saved frame the default size changes nothing.
  d.setString(u"10 20 300 400"_qs, savedFrameKey(u"Main"_qs));
  window.setProperty("orvixFrameAutosaveName", u"Main"_qs);
  EXPECT_FALSE(setFrameDefaultSize(&window, QSizeF(500, 500), d));
  EXPECT_EQ(window.size(), QSize(200, 150));
  // Without one it applies, keeping the top edge.
  updateFrameAutosaveName(&window, u"Fresh"_qs, d);
  EXPECT_EQ(savedFrameWithName(u"Fresh"_qs, d), windowFrame(&window));
  d.removeObjectForKey(savedFrameKey(u"Fresh"_qs));
  const QRectF before = windowFrame(&window);
  EXPECT_TRUE(setFrameDefaultSize(&window, QSizeF(260, 180), d));
  const QRectF after = windowFrame(&window);
  EXPECT_EQ(after.size(), QSizeF(260, 180));
  EXPECT_EQ(after.y() + after.height(), before.y() + before.height());
  // A controller saves the frame when the window moves.
  setFrameAutosaveName(&window, u"Tracked"_qs, d);
  WindowController controller(&window, d);
  window.show();
  window.move(40, 60);
  QCoreApplication::processEvents();
  EXPECT_TRUE(existsSavedFrameWithName(u"Tracked"_qs, d));
}

TEST(WindowGeometryTest, ActionsAndCycleEvents) {
  EXPECT_TRUE(isUndoAction(u"undo:"_qs));
  EXPECT_TRUE(isUndoAction(u"redo:"_qs));
  EXPECT_FALSE(isUndoAction(u"copy:"_qs));
  for (const char* action : {"makeKeyAndOrderFront:", "_removeWindowFromStageManagerSet:", "toggleTabOverview:"})
    EXPECT_TRUE(isWindowAction(QString::fromLatin1(action))) << action;
  EXPECT_FALSE(isWindowAction(u"performFindPanelAction:"_qs));

  QLineEdit line;
  QDateTimeEdit date;
  struct Row {
    int key;
    Qt::KeyboardModifiers mods;
    const QWidget* focus;
    unsigned expected;
  };
  const Row rows[] = {
      {Qt::Key_Tab, Qt::ControlModifier, &line, kControlMask},
      {Qt::Key_Tab, Qt::NoModifier, &line, 0},
      {Qt::Key_Backtab, Qt::ShiftModifier | Qt::ControlModifier, &line, kControlMask | kShiftMask},
      {Qt::Key_Backtab, Qt::ShiftModifier, &line, kShiftMask},
      {Qt::Key_Backtab, Qt::ShiftModifier, &date, 0},  // a date editor keeps Shift-Tab
      {Qt::Key_Tab, Qt::ControlModifier | Qt::AltModifier, &line, 0},
  };
  for (const Row& row : rows) {
    QKeyEvent event(QEvent::KeyPress, row.key, row.mods);
    EXPECT_EQ(isCycleEvent(event, row.focus), row.expected) << row.key << " " << int(row.mods);
  }

  QWidget window;
  auto* a = new QLineEdit(&window);
  auto* b = new QLineEdit(&window);
  auto* c = new QLineEdit(&window);
  auto* outside = new QLineEdit(&window);
  b->setEnabled(false);
  const QList<QWidget*> views{a, b, c};
  EXPECT_EQ(responderCycleThroughViews(a, views, true), c);  // b is disabled
  EXPECT_EQ(responderCycleThroughViews(c, views, true), a);
  EXPECT_EQ(responderCycleThroughViews(a, views, false), c);
  EXPECT_EQ(responderCycleThroughViews(outside, views, true), nullptr);
  // The focus outside the list: the first view, or the last with Shift.
  EXPECT_EQ(cycleThroughViews(&window, views, 0), a);
  EXPECT_EQ(cycleThroughViews(&window, views, kShiftMask), c);
}

TEST(WindowFadeTest, StepsAndNonBlockingFades) {
  EXPECT_DOUBLE_EQ(*fadeStep(0.2, 0, 1), 0.2);
  EXPECT_DOUBLE_EQ(*fadeStep(1.0, 1, 0.5), 0.08);  // δ = 0.5: step 0.04 / 0.5
  EXPECT_FALSE(fadeStep(1.0, 0.5, 0.5));

  QWidget window;
  window.resize(50, 50);
  WindowFader* fader = WindowFader::of(&window);
  EXPECT_EQ(WindowFader::of(&window), fader);
  // Nothing to fade: hidden at once.
  window.setWindowOpacity(0);
  window.show();
  fader->timedFadeOut(0.2);
  EXPECT_FALSE(window.isVisible());
  // A fade in runs on the event loop while other timers keep running.
  int ticks = 0;
  QTimer other;
  QObject::connect(&other, &QTimer::timeout, [&] { ++ticks; });
  other.start(5);
  fader->timedFadeIn(0.2);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(fader->isFading());
  QElapsedTimer clock;
  clock.start();
  while (fader->isFading() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(fader->isFading());
  EXPECT_EQ(fader->alpha(), 1.0);
  EXPECT_GE(clock.elapsed(), 150);
  EXPECT_GT(ticks, 5);
  fader->timedFadeOut(0.2);
  while (fader->isFading() && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(fader->alpha(), 0.0);
}

// A window class that numbers its windows.
class NumberedWindow : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int windowIndex MEMBER index)

 public:
  int index = -1;
};

TEST(WindowIndexTest, SmallestIndexFreeAmongWindowsOfTheSameClass) {
  NumberedWindow first, second, third, asked;
  first.index = 0;
  second.index = 2;
  // Another class with the index 1 does not count, nor does a window of the
  // class without one.
  QWidget plain;
  plain.setProperty("windowIndex", 1);
  EXPECT_EQ(indexForWindow(&asked), 1);
  third.index = 1;
  EXPECT_EQ(indexForWindow(&asked), 3);
  // The window's own index is not in the way.
  asked.index = 0;
  EXPECT_EQ(indexForWindow(&first), 3);
  EXPECT_EQ(indexForWindow(nullptr), 0);

  // With a window controller, only controlled windows count.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  services::Defaults defaults(u"window-index"_qs, dir.path());
  new WindowController(&asked, defaults);
  EXPECT_EQ(indexForWindow(&asked), 0);
  new WindowController(&second, defaults);
  EXPECT_EQ(indexForWindow(&asked), 0);
  new WindowController(&first, defaults);
  EXPECT_EQ(indexForWindow(&asked), 1);
  // A child widget is no window.
  NumberedWindow child;
  child.index = 1;
  child.setParent(&plain);
  new WindowController(&child, defaults);
  EXPECT_EQ(indexForWindow(&asked), 1);
}

}  // namespace
}  // namespace orvix::ui

#include "windows_test.moc"
