#include "app/findpanel/find_panel.h"
#include "app/base/result_data_source_interface.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QStandardItemModel>
#include <QTimer>
#include <QTest>
#include <optional>

#include "app/findpanel/testing/findpanel_test_support.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/findpanel/menu_extra.h"
#include "app/findpanel/window_states.h"
#include "testing/wait_until.h"
#include "ui/widgets/windows.h"

namespace orvix::app::findpanel {
namespace {

using orvix::testing::waitUntilDeliveringEvents;
using testing::PrivateSettings;
using testing::RecordingDelegate;

// A tray icon at a fixed place near the top right of the screen.
class FixedStatusItem : public MenuExtraStatusItem {
 public:
  explicit FixedStatusItem(const QRectF& frame, bool onScreen = true) : frame_(frame), onScreen_(onScreen) {}
  StatusAnchor statusAnchor() const override { return anchorForTrayGeometry(frame_); }
  bool isOnScreen() const override { return onScreen_; }
  void highlightUsingAlternateImage(const QPixmap&) override { highlighted = true; }
  void unhighlight() override { highlighted = false; }
  bool highlighted = false;

 private:
  QRectF frame_;
  bool onScreen_;
};

class ListSource : public FindResultSource {
 public:
  explicit ListSource(int rows) {
    for (int i = 0; i < rows; ++i) model_.appendRow(new QStandardItem(QStringLiteral("Result %1").arg(i)));
  }
  QAbstractItemModel* model() override { return &model_; }
  bool isEmpty() const override { return model_.rowCount() == 0; }
  uint32_t typeMask() const override { return 0x2; }
  QStandardItemModel model_;
};

double screenTop() {
  const QRectF visible = ui::screenVisibleFrame(QGuiApplication::primaryScreen());
  return visible.y() + visible.height();
}

struct PanelFixture {
  PrivateSettings s;
  RecordingDelegate delegate;
  FixedStatusItem item{QRectF(1000, screenTop() - 24, 24, 24)};
  std::unique_ptr<ListSource> source;
  std::unique_ptr<FindPanel> panel;
  explicit PanelFixture(int rows = 0) {
    source = std::make_unique<ListSource>(rows);
    panel = std::make_unique<FindPanel>(s.settings, &delegate, source.get());
    panel->setWidth(360);
    panel->setAttached(true);
    panel->setMenuExtraStatusItem(&item);
  }
};

// The header band: the window colour 0.055 brighter at the top, 0.055
// darker at the bottom, a separator line under it; a new palette repaints.
TEST(MenuExtraHeader, GradientOfTheWindowColourOverASeparator) {
  MenuExtraHeaderView header;
  header.resize(40, 30);
  QPalette palette = header.palette();
  palette.setColor(QPalette::Window, QColor::fromHsvF(0.6f, 0.2f, 0.5f));
  palette.setColor(QPalette::Mid, QColor(255, 0, 0));
  header.setPalette(palette);
  QImage image = header.grab().toImage();
  EXPECT_NEAR(QColor(image.pixel(20, 0)).valueF(), 0.555, 0.01);
  EXPECT_NEAR(QColor(image.pixel(20, 28)).valueF(), 0.445, 0.01);
  EXPECT_NEAR(QColor(image.pixel(20, 0)).hsvHueF(), 0.6, 0.02);
  EXPECT_EQ(QColor(image.pixel(20, 29)), QColor(255, 0, 0));
  // Brightness stays within 0 … 1.
  palette.setColor(QPalette::Window, Qt::white);
  header.setPalette(palette);
  image = header.grab().toImage();
  EXPECT_EQ(QColor(image.pixel(20, 0)), QColor(Qt::white));
}

// A shown window changes its level in place: it is never hidden, which
// would end the pointer grab of a drag in progress (the find panel changes
// its level as it is torn off or attached under the moving pointer).
TEST(WindowStates, ALevelChangeKeepsAShownWindowShown) {
  QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  window.resize(200, 100);
  setWindowLevel(&window, kAttachedLevel);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  struct HideCounter : QObject {
    int hides = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Hide) ++hides;
      return false;
    }
  } counter;
  window.installEventFilter(&counter);
  for (const int level : {kNormalLevel, kFloatingLevel, kNormalLevel, kAttachedLevel}) {
    SCOPED_TRACE(level);
    setWindowLevel(&window, level);
    EXPECT_EQ(windowLevel(&window), level);
    EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), level > 0);
    EXPECT_EQ(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), level > 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(counter.hides, 0);
  }
  // A hidden window takes its level for the next showing.
  window.hide();
  setWindowLevel(&window, kNormalLevel);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(FindPanel, OpensUnderTheTrayIconAndClosesWithEscape) {
  PanelFixture f;
  f.s.settings.setDropMode(false);
  f.panel->findField()->setDropMode(false);
  f.panel->open(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  const QRectF frame = ui::windowFrame(f.panel.get());
  EXPECT_DOUBLE_EQ(frame.x(), 1000 + 12 - 0.75 * 360);
  EXPECT_DOUBLE_EQ(frame.y() + frame.height(), screenTop() - 24) << "its top at the icon's bottom edge";
  EXPECT_TRUE(f.item.highlighted);
  EXPECT_EQ(f.delegate.opens, 1);
  EXPECT_FALSE(f.panel->isAnimationTimerActive()) << "no radar in search mode: nothing wakes the panel";
  f.panel->findField()->setRelatedMode(QUrl(), QString());
  f.panel->findField()->setLiveUpdate(true);
  EXPECT_TRUE(f.panel->isAnimationTimerActive());
  EXPECT_EQ(f.panel->level(), 24);

  QTest::keyClick(f.panel->findField(), Qt::Key_Escape);
  EXPECT_EQ(f.delegate.unloads, 1) << "every close unloads the index";
  EXPECT_FALSE(f.item.highlighted);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !f.panel->isVisible(); })) << "the panel stays open";
  EXPECT_FALSE(f.panel->isAnimationTimerActive()) << "the 0.1 s timer stops while hidden";
}

TEST(FindPanel, DownArrowInTheFieldMovesIntoTheList) {
  PanelFixture f(3);
  f.panel->findField()->setDropMode(false);
  f.panel->open(false);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  f.panel->findField()->setFocus();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  EXPECT_TRUE(f.panel->checkKeyWindowEvent(&down));
  EXPECT_EQ(f.panel->focusWidget(), f.panel->resultList());
  QKeyEvent shiftEscape(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
  EXPECT_FALSE(f.panel->checkKeyWindowEvent(&shiftEscape)) << "modified keys are not the panel's";
}

TEST(FindPanel, SizesItselfToItsRows) {
  struct Case {
    int results;
    int expectedRows;
  };
  for (const Case c : {Case{5, 5}, Case{200, -1}}) {
    PanelFixture f(c.results);
    f.panel->open(true);
    f.panel->resize();
    const double margin = f.panel->layout().yMargin();
    const int row = f.panel->resultList()->sizeHintForRow(0);
    const double listHeight = f.panel->height() - margin;
    if (c.expectedRows > 0) {
      EXPECT_DOUBLE_EQ(listHeight, c.expectedRows * row);
    } else {
      EXPECT_LE(listHeight, 80 * row);
      EXPECT_LE(f.panel->height(), ui::screenVisibleFrame(f.panel->screen()).height());
      EXPECT_GE(listHeight, 10 * row);
    }
    f.panel->orderOut();
  }
}

TEST(FindPanel, DetachingAddsButtonsLowersThePanelAndPicksTheLevel) {
  for (const bool keepInFront : {false, true}) {
    SCOPED_TRACE(keepInFront ? "KeepInFront" : "normal");
    PanelFixture f;
    f.s.settings.setKeepInFront(keepInFront);
    Settings::standard().setKeepInFront(keepInFront);
    f.panel->open(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
    EXPECT_NE(f.panel->autoHideButton(), nullptr);
    EXPECT_EQ(f.panel->closeButton(), nullptr);
    const QRectF before = ui::windowFrame(f.panel.get());
    ASSERT_TRUE(f.panel->setAttached(false, desiredLevel(false, keepInFront)));
    const QRectF after = ui::windowFrame(f.panel.get());
    EXPECT_DOUBLE_EQ(after.height(), before.height() - 10);
    EXPECT_DOUBLE_EQ(after.y(), before.y()) << "the origin stays";
    ASSERT_NE(f.panel->closeButton(), nullptr);
    ASSERT_NE(f.panel->attachButton(), nullptr);
    EXPECT_EQ(f.panel->autoHideButton(), nullptr);
    EXPECT_EQ(f.panel->level(), keepInFront ? 2 : 0);
    EXPECT_EQ(f.panel->attachButton()->isVisible(), !keepInFront);
    EXPECT_TRUE(f.panel->titleBar()->isVisible());
    EXPECT_FALSE(f.item.highlighted);
    EXPECT_FALSE(f.panel->setAttached(false, 0)) << "no change, no work";
    ASSERT_TRUE(f.panel->setAttached(true, 24));
    EXPECT_DOUBLE_EQ(ui::windowFrame(f.panel.get()).height(), before.height());
    EXPECT_EQ(f.panel->closeButton(), nullptr);
  }
  Settings::standard().setKeepInFront(false);
}

TEST(FindPanel, DraggingTearsOffAndReattaches) {
  PanelFixture f;
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  const QRectF start = ui::windowFrame(f.panel.get());
  const QPointF press = start.topLeft() + QPointF(100, start.height() - 5);
  f.panel->dragFromTo(press, press + QPointF(0, -3));
  EXPECT_TRUE(f.panel->isAttached()) << "3 points down stays attached";
  EXPECT_DOUBLE_EQ(ui::windowFrame(f.panel.get()).y(), start.y());

  f.panel->dragFromTo(press, press + QPointF(-40, -6));
  EXPECT_FALSE(f.panel->isAttached()) << "6 points down detaches";
  const QRectF torn = ui::windowFrame(f.panel.get());
  EXPECT_DOUBLE_EQ(torn.height(), start.height() - 10);
  EXPECT_DOUBLE_EQ(torn.x(), start.x() - 40);

  // Back up to the tray: attached, and width and arrow position are stored.
  const QPointF grab = torn.topLeft() + QPointF(100, torn.height() - 5);
  f.panel->dragFromTo(grab, grab + QPointF(0, 40));
  EXPECT_TRUE(f.panel->isAttached());
  EXPECT_EQ(f.s.defaults.integerForKey(QStringLiteral("MenuExtraWidth")), 360);
  const QRectF back = ui::windowFrame(f.panel.get());
  EXPECT_FLOAT_EQ(f.s.settings.fractionOfWidth(), float((1000 + 12 - back.x()) / 360));
}

TEST(FindPanel, AutoHideClosesOnFocusLossOnlyWhenOn) {
  for (const bool autoHide : {true, false}) {
    PanelFixture f;
    f.s.settings.setAutoHideAttached(autoHide);
    f.panel->open(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
    f.panel->windowDidDeactivate(true);
    EXPECT_EQ(f.delegate.unloads, autoHide ? 1 : 0);
  }
}

TEST(FindPanel, DropsSwitchToRelatedModeAndStartALookup) {
  PanelFixture f;
  f.panel->findField()->setSearchMode(QStringLiteral("typed"));
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
  const QPointF at(50, 40);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::LinkAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(f.panel->isDropping());
  EXPECT_TRUE(f.panel->findField()->isDropMode());
  EXPECT_EQ(f.panel->findField()->focusRingColor(), QColor(Qt::green));
  QDropEvent drop(at, Qt::LinkAction, &files, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel.get(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_FALSE(f.panel->isDropping());
  EXPECT_FALSE(f.panel->findField()->focusRingColor().isValid());

  QMimeData text;
  text.setText(QStringLiteral("plain"));
  QDragEnterEvent refused(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel.get(), &refused);
  EXPECT_EQ(refused.dropAction(), Qt::IgnoreAction);
  EXPECT_EQ(f.panel->findField()->focusRingColor(), QColor(Qt::red));
  // The panel hears the drag's moves (it took its entry, with no
  // operation), and the move refuses the drag.
  QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(f.panel.get(), &move);
  EXPECT_FALSE(move.isAccepted());
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(f.panel.get(), &leave);
  EXPECT_FALSE(f.panel->isDropping());
}

// A drag is judged afresh under the pointer at every move, as when it
// entered. A result dragged out of the list (a real drag, moved by the
// pointer) is refused while it is over the list, and offers its see-also
// lookup as soon as it moves on over the search field, without leaving the
// panel first.
TEST(FindPanel, ADraggedResultIsRefusedOverTheListAndOfferedOverTheField) {
  PanelFixture f(5);
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  QAbstractItemView* list = f.panel->resultList();
  ASSERT_TRUE(list && list->isVisible());
  FindField* field = f.panel->findField();
  const QPoint overList = list->viewport()->mapToGlobal(list->viewport()->rect().center());
  const QPoint overField = field->mapToGlobal(field->rect().center());
  ASSERT_NE(f.panel->childAt(f.panel->mapFromGlobal(overList)), nullptr);

  // The drag's own event loop runs until the steps below end it (Escape).
  enum Step { ToList, OverList, OverField, Done };
  Step step = ToList;
  bool refusedOverList = false, offeredOverField = false;
  QElapsedTimer clock;
  clock.start();
  QTimer steps;
  QObject::connect(&steps, &QTimer::timeout, [&] {
    const auto endDrag = [&] {
      step = Done;
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(f.panel.get(), &escape);
    };
    if (clock.elapsed() > 60000) return endDrag();
    switch (step) {
      case ToList:
        QCursor::setPos(overList);
        step = OverList;
        break;
      case OverList:
        // Judged over the list: refused, the field's ring without colour.
        if (!f.panel->isDropping() || f.panel->findField()->focusRingColor().isValid()) break;
        refusedOverList = true;
        QCursor::setPos(overField);
        step = OverField;
        break;
      case OverField:
        if (field->focusRingColor() != QColor(Qt::green)) break;
        offeredOverField = f.panel->isDropping();
        endDrag();
        break;
      case Done:
        break;
    }
  });
  QCursor::setPos(overList + QPoint(2, 2));
  auto* drag = new QDrag(list->viewport());
  auto* result = new QMimeData;
  result->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.pdf"))});
  drag->setMimeData(result);
  steps.start(20);
  drag->exec(Qt::CopyAction | Qt::LinkAction);
  steps.stop();
  EXPECT_TRUE(refusedOverList) << "the drag was never judged over the list";
  EXPECT_TRUE(offeredOverField) << "moved on over the field, the result offers no see-also lookup (ring "
                                << field->focusRingColor().name().toStdString() << ")";
}

TEST(FindPanel, LookupResultsGoToTheirCategories) {
  class RecordingSource : public ListSource {
   public:
    RecordingSource() : ListSource(0) {}
    void appendDictionaries(const QList<QVariantMap>& d, const QString& category, uint32_t mask) override {
      appended << std::make_tuple(int(d.size()), category, mask);
    }
    QList<std::tuple<int, QString, uint32_t>> appended;
  };
  PrivateSettings s;
  RecordingSource source;
  FindPanel panel(s.settings, nullptr, &source);
  const QVariantMap page{{QStringLiteral("Name"), QStringLiteral("A")}, {QStringLiteral("URL"), QStringLiteral("https://a.example/")}};
  panel.didQueryTerm({{QStringLiteral("results"), QVariantList{page, page}}});
  panel.didQueryRelated({{QStringLiteral("results"), QVariantList{page}}});
  panel.didQueryRelated({{QStringLiteral("results"), QVariantList{}}});
  panel.didLookupContentsInPellagon({page});
  ASSERT_EQ(source.appended.size(), 3) << "an empty answer adds nothing";
  EXPECT_EQ(source.appended[0], std::make_tuple(2, QStringLiteral("Engines"), kEnginesTypeMask));
  EXPECT_EQ(source.appended[1], std::make_tuple(1, QStringLiteral("Web"), kWebTypeMask));
  EXPECT_EQ(source.appended[2], std::make_tuple(1, QStringLiteral("Pellagon"), kPellagonTypeMask));
}

TEST(FindPanel, OpensDetachedWhereNoTrayIsShown) {
  PanelFixture f;
  FixedStatusItem nowhere(QRectF(500, 500, 0, 0), false);
  f.panel->setMenuExtraStatusItem(&nowhere);
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  EXPECT_FALSE(f.panel->isAttached());
  EXPECT_EQ(f.panel->level(), kMainScreenLevel);
  EXPECT_NE(f.panel->closeButton(), nullptr);
  ASSERT_NE(f.panel->attachButton(), nullptr);
  EXPECT_FALSE(f.panel->attachButton()->isVisible()) << "no tray to attach to";
}

// ---- on the X server, with its pointer ----

bool xdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

// A point of the panel where a press reaches the panel itself (its
// background, which drags it), in the panel's coordinates.
std::optional<QPoint> backgroundPoint(const QWidget& panel) {
  for (int y = 4; y < panel.height() - 4; y += 2)
    for (int x = 40; x < panel.width() - 40; x += 4) {
      const QWidget* under = panel.childAt(x, y);
      if (!under || under->objectName() == u"findPanelBackground") return QPoint(x, y);
    }
  return std::nullopt;
}

// Torn off and then dragged by the pointer past the bottom of the screen
// (the X server keeps the pointer on the screen, the panel hangs below it):
// let go, the panel comes back into the screen.
TEST(FindPanel, ATornOffPanelLetGoPastTheScreenEdgeComesBack) {
  PanelFixture f(3);
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  const QRectF start = ui::windowFrame(f.panel.get());
  const QPointF press = start.topLeft() + QPointF(100, start.height() - 5);
  f.panel->dragFromTo(press, press + QPointF(-300, -200));
  ASSERT_FALSE(f.panel->isAttached());
  QScreen* screen = f.panel->screen();
  const QRectF visible = ui::screenVisibleFrame(screen);
  ASSERT_TRUE(visible.contains(ui::windowFrame(f.panel.get())));
  const std::optional<QPoint> grab = backgroundPoint(*f.panel);
  ASSERT_TRUE(grab) << "no point of the panel's own background";
  const QPoint from = f.panel->mapToGlobal(*grab);
  const auto number = [](int n) { return QString::number(n); };
  const int below = screen->geometry().bottom() + 400;
  // The pointer over the panel where the X server has it (it may still be
  // on its way from its place under the tray).
  ASSERT_TRUE(xdotool({"mousemove", number(from.x()), number(from.y())}));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return f.panel->underMouse(); })) << "the pointer never met the panel";
  ASSERT_TRUE(xdotool({"mousedown", "1", "sleep", "0.2", "mousemove", number(from.x()), number(from.y() + 40), "sleep",
                       "0.2", "mousemove", number(from.x()), number(below), "sleep", "0.5", "mouseup", "1"}));
  // Its bottom edge on the screen's bottom edge: moved down as far as the
  // screen allows, and no further.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] {
    const QRectF frame = ui::windowFrame(f.panel.get());
    return visible.contains(frame) && frame.y() == visible.y();
  })) << "the panel was let go at y " << ui::windowFrame(f.panel.get()).y() << " (the screen's bottom: " << visible.y()
      << ")";
}

// A tray icon whose right edge is a point past the screen's, as a tray at
// the top right puts it. Dragged upward by the pointer, the attached panel
// stays under it with its right edge on the screen's; torn off, then let
// go past the top of the screen, it attaches there again, whole on screen.
TEST(FindPanel, APanelDraggedUpUnderAnIconAtTheScreensEdgeStaysOnScreen) {
  PanelFixture f(3);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRectF visible = ui::screenVisibleFrame(screen);
  FixedStatusItem edge(QRectF(visible.x() + visible.width() - 23, screenTop() - 24, 24, 24));
  f.panel->setMenuExtraStatusItem(&edge);
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  const auto number = [](double n) { return QString::number(qRound(n)); };
  // Pressed on the panel's own background, moved by (dx, dy) in steps, or
  // to the top of the screen, and let go; then the pointer leaves for the
  // screen's bottom left corner. The X server sends events in order, so
  // once the panel has seen the pointer leave it has seen the release.
  const auto drag = [&](int dx, int dy, bool toTop) {
    const std::optional<QPoint> grab = backgroundPoint(*f.panel);
    if (!grab) return false;
    const QPoint from = f.panel->mapToGlobal(*grab);
    const QPoint to = toTop ? QPoint(from.x() + dx, screen->geometry().top() - 300) : from + QPoint(dx, dy);
    if (!xdotool({"mousemove", number(from.x()), number(from.y())})) return false;
    if (!waitUntilDeliveringEvents([&] { return f.panel->underMouse(); })) return false;
    const QPoint away = screen->geometry().bottomLeft() + QPoint(2, -2);
    return xdotool({"mousedown", "1", "sleep", "0.2", "mousemove", number(from.x() + dx / 2),
                    number(from.y() + (to.y() - from.y()) / 2), "sleep", "0.2", "mousemove", number(to.x()),
                    number(to.y()), "sleep", "0.5", "mouseup", "1", "sleep", "0.1", "mousemove", number(away.x()),
                    number(away.y())}) &&
           waitUntilDeliveringEvents([&] { return !f.panel->underMouse(); });
  };
  const auto wholeOnScreen = [&] { return visible.contains(ui::windowFrame(f.panel.get())); };
  const auto where = [&] {
    const QRectF frame = ui::windowFrame(f.panel.get());
    return QStringLiteral("the panel at x %1 to %2 (the screen ends at %3), %4")
        .arg(frame.x())
        .arg(frame.x() + frame.width())
        .arg(visible.x() + visible.width())
        .arg(f.panel->isAttached() ? QStringLiteral("attached") : QStringLiteral("detached"))
        .toStdString();
  };
  ASSERT_TRUE(wholeOnScreen()) << where();

  ASSERT_TRUE(drag(60, -120, false)) << "the pointer never met the panel";
  EXPECT_TRUE(f.panel->isAttached());
  EXPECT_TRUE(wholeOnScreen()) << "dragged up: " << where();

  // Torn off downward, then brought back past the top.
  ASSERT_TRUE(drag(-200, 150, false)) << "the pointer never met the panel";
  ASSERT_FALSE(f.panel->isAttached()) << "never torn off: " << where();
  ASSERT_TRUE(drag(300, 0, true)) << "the pointer never met the torn-off panel";
  ASSERT_TRUE(f.panel->isAttached()) << "never attached again: " << where();
  EXPECT_TRUE(wholeOnScreen()) << "let go past the top: " << where();
}

// The grip along the attached panel's top shows its pattern only while the
// pointer (the X server's, moved by xdotool) is over it; closing the panel
// hides it, and a torn-off panel has none.
TEST(FindPanel, TheTearOffGripShowsOnlyUnderThePointer) {
  PanelFixture f(3);
  f.panel->open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.panel.get(), 60000));
  ui::TearOffGrip* grip = f.panel->tearOffGrip();
  ASSERT_TRUE(grip->isVisible());
  EXPECT_FALSE(grip->tearOffVisible()) << "shown before the pointer came";
  const auto moveTo = [&](const QPoint& local) {
    const QPoint at = grip->mapToGlobal(local);
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
  };
  ASSERT_TRUE(moveTo(grip->rect().center()));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return grip->tearOffVisible(); })) << "the pointer over the grip";
  ASSERT_TRUE(moveTo(QPoint(-30, grip->height() / 2)));  // beside it, on the panel
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !grip->tearOffVisible(); })) << "the pointer beside the grip";
  ASSERT_TRUE(moveTo(grip->rect().center()));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return grip->tearOffVisible(); }));
  f.panel->orderOut();
  EXPECT_FALSE(grip->tearOffVisible()) << "still shown after the panel closed";
  f.panel->setAttached(false);
  EXPECT_FALSE(grip->isVisibleTo(f.panel.get())) << "a torn-off panel shows no grip";
}

// Opened where the pointer is, low on the screen (no tray icon): the panel
// shows its rows, not only the preview and a header, and stays on the screen.
TEST(FindPanel, OpenedAtThePointerShowsItsFirstResults) {
  PrivateSettings s;
  RecordingDelegate delegate;
  ListSource source(5);
  FindPanel panel(s.settings, &delegate, &source);
  panel.setWidth(360);
  panel.setAttached(true);
  // The panel's top where the pointer is: room below it for its preview,
  // its controls and a row and a half.
  const int row = panel.resultList()->sizeHintForRow(0);
  ASSERT_GT(row, 0);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QPoint pointer(screen.center().x(), screen.bottom() + 1 - int(panel.layout().yMargin() + 1.5 * row));
  ASSERT_TRUE(xdotool({"mousemove", QString::number(pointer.x()), QString::number(pointer.y())}));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return QCursor::pos() == pointer; }));
  panel.open(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  EXPECT_FALSE(panel.isAttached());
  panel.resize();
  const double listHeight = panel.height() - panel.layout().yMargin();
  EXPECT_GE(listHeight, 5 * row) << "room for " << listHeight / row << " rows of 5";
  EXPECT_TRUE(ui::screenVisibleFrame(panel.screen()).contains(ui::windowFrame(&panel)));
}

}  // namespace
}  // namespace orvix::app::findpanel
