// View extensions on a virtual X server: scaling and the origin of a view's
// drawing coordinates, moving, resizing, searching and removing views, the
// clip view's animated scrolls, animation groups and the vector snapshot.
#include "ui/tables/view_extensions.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/tables/testing/tables_test_support.h"

namespace orvix::ui {
namespace {

using testing::LogCapture;
using testing::waitFor;

TEST(ViewScaling, ScaleResetPercentAndCentredOrigin) {
  QWidget view;
  view.resize(200, 100);
  EXPECT_EQ(scale(&view), QSizeF(1, 1));
  EXPECT_EQ(bounds(&view), QRectF(0, 0, 200, 100));

  setScale(&view, QSizeF(2, 0.5));
  EXPECT_EQ(scale(&view), QSizeF(2, 0.5));
  EXPECT_EQ(scalePercent(&view), 200);
  EXPECT_EQ(bounds(&view), QRectF(0, 0, 100, 200));
  // A scale is set from the unscaled view, not on top of the current one.
  setScale(&view, QSizeF(4, 4));
  EXPECT_EQ(scale(&view), QSizeF(4, 4));
  // A degenerate scale is refused.
  setScale(&view, QSizeF(0, 1));
  EXPECT_EQ(scale(&view), QSizeF(4, 4));
  resetScaling(&view);
  EXPECT_EQ(scale(&view), QSizeF(1, 1));
  setScalePercent(&view, 50);
  EXPECT_EQ(scale(&view), QSizeF(0.5, 0.5));
  EXPECT_EQ(bounds(&view), QRectF(0, 0, 400, 200));

  // The origin moves to the centre; the scale stays.
  centerOriginInBounds(&view);
  EXPECT_EQ(bounds(&view), QRectF(-200, -100, 400, 200));
  EXPECT_EQ(boundsTransform(&view).map(QPointF(0, 0)), QPointF(100, 50));
  centerOriginInFrame(&view);  // the frame is the bounds, already centred
  EXPECT_EQ(bounds(&view), QRectF(-200, -100, 400, 200));
  centerOriginInRect(&view, QRectF(0, 0, 20, 10));
  EXPECT_EQ(bounds(&view), QRectF(-210, -105, 400, 200));
  EXPECT_EQ(scalePercent(&view), 50);
  resetScaling(&view);
  EXPECT_EQ(scale(&view), QSizeF(1, 1));
  EXPECT_EQ(bounds(&view).topLeft(), QPointF(-105, -52.5));  // the origin stays where it was put

  // Null views answer neutral values.
  EXPECT_EQ(scale(nullptr), QSizeF(1, 1));
  setScalePercent(nullptr, 10);
}

TEST(ViewTree, MoveResizeFindAndRemove) {
  QWidget window;
  window.resize(300, 200);
  auto* outer = new QVBoxLayout(&window);
  auto* inner = new QHBoxLayout();
  outer->addLayout(inner);
  auto* first = new QPushButton(u"Zoom"_qs);
  auto* second = new QPushButton(u"Zoom too"_qs);
  auto* other = new QPushButton(u"Other"_qs);
  first->setProperty("action", QByteArray("zoomIn:"));
  other->setProperty("action", QByteArray("zoomOut:"));
  auto* box = new QWidget();
  second->setParent(box);
  second->setProperty("action", QByteArray("zoomIn:"));
  inner->addWidget(other);
  inner->addWidget(first);
  outer->addWidget(box);
  window.show();
  ASSERT_TRUE(waitFor([&] { return window.isVisible(); }));

  EXPECT_EQ(subcontrolWithAction(&window, "zoomIn:"), first);
  EXPECT_EQ(subcontrolWithAction(&window, "zoomOut:"), other);
  EXPECT_EQ(subcontrolWithAction(box, "zoomIn:"), second);
  EXPECT_EQ(subcontrolWithAction(&window, "print:"), nullptr);
  EXPECT_EQ(subcontrolWithAction(nullptr, "zoomIn:"), nullptr);

  // Moving and resizing a free child, in its parent's coordinates.
  second->setGeometry(10, 20, 80, 30);
  moveOriginDeltaX(second, 5, -4);
  EXPECT_EQ(second->geometry(), QRect(15, 16, 80, 30));
  resizeDeltaX(second, 20, 10);
  EXPECT_EQ(second->geometry(), QRect(15, 16, 100, 40));
  moveOriginDeltaX(second, 0, 0);
  resizeDeltaX(second, 0, 0);
  EXPECT_EQ(second->geometry(), QRect(15, 16, 100, 40));

  // Removing a view held by a nested layout: the layout lets it go and the
  // caller owns it.
  ASSERT_EQ(inner->count(), 2);
  std::unique_ptr<QWidget> removed = safelyRemoveFromSuperview(first);
  EXPECT_EQ(removed.get(), first);
  EXPECT_EQ(inner->count(), 1);
  EXPECT_EQ(inner->indexOf(first), -1);
  EXPECT_EQ(first->parentWidget(), nullptr);
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(subcontrolWithAction(&window, "zoomIn:"), second);
  EXPECT_EQ(safelyRemoveFromSuperview(first), nullptr);  // no parent: not taken
  EXPECT_EQ(safelyRemoveFromSuperview(nullptr), nullptr);
}

// A clip view that can animate its scrolls.
class AnimatingClipView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool canAnimateScrolls MEMBER animates)

 public:
  bool animates = false;
};

TEST(ViewScrolling, AnimatedScrollsAskTheClipView) {
  QScrollArea area;
  area.setViewport(new AnimatingClipView);
  auto* content = new QWidget;
  content->resize(400, 400);
  area.setWidget(content);
  EXPECT_FALSE(canAnimateScrolls(content));
  setCanAnimateScrolls(content, true);
  EXPECT_TRUE(canAnimateScrolls(content));
  EXPECT_TRUE(qobject_cast<AnimatingClipView*>(area.viewport())->animates);

  // A plain clip view does not respond: NO, logged; no clip view: NO.
  LogCapture log;
  QScrollArea plain;
  auto* inside = new QWidget;
  plain.setWidget(inside);
  setCanAnimateScrolls(inside, true);
  EXPECT_FALSE(canAnimateScrolls(inside));
  EXPECT_EQ(log.count(u"Class QWidget does not respond to selector canAnimateScrolls."_qs), 2);
  QWidget alone;
  EXPECT_FALSE(canAnimateScrolls(&alone));
  EXPECT_EQ(log.lines.size(), 2);
}

TEST(ViewAnimations, GroupsRunTogetherAndCompleteLater) {
  QWidget window;
  window.resize(400, 300);
  auto* view = new QWidget(&window);
  view->setGeometry(0, 0, 50, 50);
  window.show();

  // Outside a group a change is made at once.
  animateProperty(view, "pos", QPoint(5, 5));
  EXPECT_EQ(view->pos(), QPoint(5, 5));

  bool done = false;
  animateWithDuration(
      0.15,
      [&] {
        animateProperty(view, "pos", QPoint(100, 80));
        animateProperty(view, "size", QSize(120, 60));
      },
      [&] { done = true; });
  EXPECT_FALSE(done);
  EXPECT_EQ(view->pos(), QPoint(5, 5));  // animated, not set
  ASSERT_TRUE(waitFor([&] { return done; }));
  EXPECT_EQ(view->geometry(), QRect(100, 80, 120, 60));

  // A group that animates nothing still completes, later.
  bool empty = false;
  animateWithDuration(0.5, [] {}, [&] { empty = true; });
  EXPECT_FALSE(empty);
  ASSERT_TRUE(waitFor([&] { return empty; }));
  // Without a completion.
  animateWithDuration(0, [&] { animateProperty(view, "pos", QPoint(1, 2)); });
  ASSERT_TRUE(waitFor([&] { return view->pos() == QPoint(1, 2); }));
}

// Left half red, right half blue.
class HalvesView : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);
    painter.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::blue);
  }
};

TEST(ViewSnapshots, FullSnapshotIsTheViewsPDFPage) {
  HalvesView view;
  view.resize(200, 100);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.isVisible(); }));
  ImageRef image = fullSnapshot(&view);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->isPDFImage());
  EXPECT_EQ(image->size(), QSizeF(200, 100));
  ImageRef bitmap = image->bitmapImageWithPixelSize(QSize(200, 100), true, ImageInterpolation::High);
  ASSERT_TRUE(bitmap && bitmap->bitmapImageRep());
  const QImage pixels = bitmap->bitmapImageRep()->toQImage();
  const QColor left = pixels.pixelColor(40, 50), right = pixels.pixelColor(160, 50);
  EXPECT_TRUE(left.red() > 230 && left.green() < 30 && left.blue() < 30) << left.name().toStdString();
  EXPECT_TRUE(right.blue() > 230 && right.red() < 30 && right.green() < 30) << right.name().toStdString();

  ImageRef thumb = fullSnapshotForThumbSize(&view, QSizeF(50, 50));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), QSizeF(50, 25));

  QWidget empty;
  empty.resize(0, 0);
  EXPECT_FALSE(fullSnapshot(&empty));
  EXPECT_FALSE(fullSnapshotForThumbSize(nullptr, QSizeF(10, 10)));
}

}  // namespace
}  // namespace orvix::ui

#include "view_extensions_test.moc"
