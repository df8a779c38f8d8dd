/*
 * Checks the controls against fixed numbers: segment widths, tag lookups, shadows, alert
 * placement, button layout and path opening. Many cases compare a plain function's result with
 * values worked out by hand; the others drive a widget and read its state back. The alert
 * rectangles have y growing upwards, so a window's y is its bottom edge. The widget cases need a
 * QApplication to exist before they run. The path case replaces an opener that the whole class
 * shares, and clears it at its end.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include "ui/widgets/alerts.h"
#include "ui/widgets/newer_look.h"
#include "ui/widgets/segmented.h"

namespace orvix::ui {
namespace {

TEST(SegmentedBarTest, WidthVectors) {
  using W = std::vector<double>;
  // The widths sum to 296: 300 less 1 at each end and 1 for each of the two gaps. 296 / 3 floors
  // to 98, and the last segment takes what is left, 296 - 2 * 98 = 100.
  EXPECT_EQ(segmentedBarWidths(3, 300, 0, false), (W{98, 98, 100}));
  // The maximum holds the middle segment at 60, and the outer two share the other 236, 118 each.
  EXPECT_EQ(segmentedBarWidths(3, 300, 60, false), (W{118, 60, 118}));
  EXPECT_EQ(segmentedBarWidths(2, 300, 60, false), (W{148, 149}));  // two segments ignore the maximum
  // An inset of 2 at each end leaves 300 - 4 - 2 = 294, which divides evenly, so the last segment
  // gets no extra.
  EXPECT_EQ(segmentedBarWidths(3, 300, 0, true), (W{98, 98, 98}));  // rounded style: inset 2
  EXPECT_EQ(segmentedBarWidths(1, 300, 0, false), (W{298}));
  EXPECT_EQ(segmentedBarWidths(1, 300, 0, true), (W{296}));
  EXPECT_TRUE(segmentedBarWidths(0, 300, 0, false).empty());
  // 300 - 2 - 3 = 295, and the share floors to 73. The last segment gets 295 - 3 * 73 = 76.
  EXPECT_EQ(segmentedBarWidths(4, 300, 100, false), (W{73, 73, 73, 76}));  // share under the maximum

  SegmentedBar bar;
  bar.setSegmentCount(3);
  bar.resize(300, 24);
  bar.show();
  EXPECT_EQ(bar.width(0), 98);
  EXPECT_EQ(bar.width(2), 100);
  // The bar is already shown, so a new maximum has to lay the segments out again before the next
  // reads.
  bar.setMaximumSegmentWidth(60);
  EXPECT_EQ(bar.width(0), 118);
  EXPECT_EQ(bar.width(1), 60);
}

TEST(SegmentedControlTest, TagsSelectionAndHitTesting) {
  SegmentedControl control;
  control.setSegmentCount(3);
  for (int i = 0; i < 3; ++i) {
    control.setTag(10 + i, i);
    control.setWidth(50, i);
  }
  // 152 is three segments of 50 and two gaps of 1, so the segments begin at x 0, 51 and 102.
  control.resize(152, 24);
  EXPECT_EQ(control.selectedTag(), -1);
  control.setSelectedForTag(true, 11);
  EXPECT_EQ(control.selectedSegment(), 1);
  EXPECT_EQ(control.selectedTag(), 11);
  // A tag that no segment has gives a neutral value: 0 here, a null string for the tool tip below.
  EXPECT_EQ(control.widthForTag(99), 0);
  EXPECT_EQ(control.widthForTag(12), 50);
  EXPECT_TRUE(control.toolTipForTag(99).isNull());
  control.setToolTipForTag(u"Search the web"_qs, 12);
  EXPECT_EQ(control.toolTipForTag(12), u"Search the web"_qs);
  control.setLabelForTag(u"Web"_qs, 12);
  EXPECT_EQ(control.label(2), u"Web"_qs);
  control.setEnabledForTag(false, 10);
  EXPECT_FALSE(control.isSegmentEnabled(0));
  control.setAccessibilityLabel(u"Files"_qs, 0);
  EXPECT_EQ(control.button(0)->accessibleName(), u"Files"_qs);
  // A segment taken out of the accessible children, and put back.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&control);
  ASSERT_NE(face, nullptr);
  // The interface is fetched once and asked again after each change, so its child list has to
  // follow the control.
  EXPECT_EQ(face->childCount(), 3);
  control.setAccessibilityElement(false, 0);
  control.setAccessibilityElement(false, 7);  // out of range: nothing
  EXPECT_EQ(face->childCount(), 2);
  // The child indexes close up: with segment 0 taken out, child 0 is the button of segment 1.
  EXPECT_EQ(face->child(0)->object(), control.button(1));
  EXPECT_EQ(face->indexOfChild(QAccessible::queryAccessibleInterface(control.button(0))), -1);
  control.setAccessibilityElement(true, 0);
  EXPECT_EQ(face->child(0)->object(), control.button(0));
  struct Row {
    double x;
    int segment;
  };
  // A segment includes its right edge, so 50 still hits segment 0. 50.5 falls in the gap and 160
  // lies past the end, and both give -1.
  for (const Row& row : {Row{50, 0}, Row{50.5, -1}, Row{51, 1}, Row{102, 2}, Row{160, -1}})
    EXPECT_EQ(control.segmentForPoint(QPointF(row.x, 5)), row.segment) << row.x;

  CountedSegmentedControl counted;
  counted.setSegmentCount(2);
  counted.setCount(5, 1);
  counted.setCount(7, -1);
  EXPECT_EQ(counted.countForSegment(1), 5u);
  EXPECT_EQ(counted.countForSegment(-1), 0u);
  // A new segment count drops the counts, so the 5 set on segment 1 is gone.
  counted.setSegmentCount(3);
  EXPECT_EQ(counted.countForSegment(1), 0u);
}

TEST(ShadowTest, StandardShadows) {
  const Shadow image = imageShadow();
  EXPECT_EQ(image.offset, QSizeF(0, -2));
  EXPECT_EQ(image.blurRadius, 4);
  // The expected alpha is 0.8f widened to double; a plain 0.8 would not compare equal to it.
  EXPECT_EQ(image.color.alpha(), double(0.8f));
  const Shadow half = snapshotShadowWithFraction(0.5);
  EXPECT_EQ(half.offset, QSizeF(0, -1));
  EXPECT_EQ(half.blurRadius, 3);
  EXPECT_DOUBLE_EQ(half.color.alpha(), 0.5 * double(0.8f));
  EXPECT_EQ(image.imageShadow().offset, QPointF(0, 2));  // downwards on a top-down painter
  // The effect has no owner yet, so the test takes it and deletes it.
  std::unique_ptr<QGraphicsDropShadowEffect> effect(image.graphicsEffect());
  EXPECT_EQ(effect->offset(), QPointF(0, 2));
  EXPECT_EQ(shadowWithOffset(QSizeF(1, 1), 2).effectiveColor(), QColor::fromRgbF(0, 0, 0, 1.0f / 3));
}

TEST(AlertTest, SizesAndPlacement) {
  // This style adds 16 to the icon's width and 28 to its height: 32 + 16 = 48, 32 + 28 = 60. Style
  // 4 below adds 16 both ways.
  EXPECT_EQ(alertViewSize(QSizeF(32, 32), std::nullopt, 3), QSizeF(48, 60));
  EXPECT_EQ(alertViewSize(QSizeF(32, 32), std::nullopt, 4), QSizeF(48, 48));
  // The text decides the width, 100 + 14, and its height of 15 goes on top of the icon's 60.
  EXPECT_EQ(alertViewSize(QSizeF(32, 32), QSizeF(100, 15), 2), QSizeF(114, 75));
  EXPECT_EQ(alertViewSize(std::nullopt, QSizeF(100, 15), 1), QSizeF(114, 21));
  EXPECT_EQ(alertViewSize(std::nullopt, std::nullopt, 1), QSizeF(0, 0));

  const QRectF visible(0, 40, 1280, 760);
  // The placement may change the style it is given, so the variable is set again before the later
  // cases.
  int style = 3;
  // Room below: stays below with the pointer on top.
  EXPECT_EQ(imageToolTipOrigin(QRectF(100, 400, 60, 20), QSizeF(48, 60), style, visible), QPointF(106, 340));
  EXPECT_EQ(style, 3);
  // At the screen bottom: above the rectangle, pointer at the bottom.
  style = 3;
  // Below would be y 50 - 60 = -10, under the visible bottom of 40, so the window goes to the
  // rectangle's top, 50 + 20 = 70. x centres it: 100 + (60 - 48) / 2 = 106.
  EXPECT_EQ(imageToolTipOrigin(QRectF(100, 50, 60, 20), QSizeF(48, 60), style, visible), QPointF(106, 70));
  EXPECT_EQ(style, 2);
  style = 4;
  // This style keeps a gap of 4: 400 - 48 - 4 = 348.
  EXPECT_EQ(imageToolTipOrigin(QRectF(100, 400, 60, 20), QSizeF(48, 48), style, visible), QPointF(106, 348));
  EXPECT_EQ(style, 4);

  const QRectF screen(0, 0, 1280, 800);
  // The tip starts at the rectangle's right edge, 10 + 100 = 110, and keeps its y.
  EXPECT_EQ(expansionToolTipOrigin(QPointF(50, 110), 2, QRectF(10, 100, 100, 20), QSizeF(300, 21), screen),
            QPointF(110, 100));
  // Kept on the screen.
  EXPECT_EQ(expansionToolTipOrigin(QPointF(50, 110), 2, QRectF(1100, 100, 100, 20), QSizeF(300, 21), screen),
            QPointF(980, 100));
  // The screen's top limits y: 800 - 21 = 779.
  EXPECT_EQ(expansionToolTipOrigin(QPointF(5, 795), 3, QRectF(0, 790, 10, 10), QSizeF(300, 21), screen),
            QPointF(0, 779));
  EXPECT_EQ(expansionToolTipOrigin(QPointF(5, 5), 0, QRectF(0, 0, 10, 10), QSizeF(300, 21), std::nullopt),
            QPointF(0, 0));
  // 32 in from the left and from the top: 800 - 32 - 21 = 747.
  EXPECT_EQ(exposeToolTipOrigin(screen, QSizeF(100, 21)), QPointF(32, 747));
}

TEST(AlertTest, MessagesAndSizeToFit) {
  AlertWindow window(QRectF(100, 100, 10, 10), 102, 1.0, QString(), QString());
  EXPECT_FALSE(window.alertView()->hasMessage());
  window.sizeToFit();  // nothing to show: ordered out
  EXPECT_FALSE(window.isVisible());
  window.setMessage(u"Indexing"_qs);
  window.appendMessage(u" finished"_qs);
  EXPECT_EQ(window.alertView()->message(), u"Indexing finished"_qs);
  // A null string clears the message, so the next append starts afresh instead of adding to the
  // old text.
  window.setMessage(QString());
  EXPECT_FALSE(window.alertView()->hasMessage());
  window.appendMessage(u"Again"_qs);
  EXPECT_EQ(window.alertView()->message(), u"Again"_qs);
  window.sizeToFit();
  EXPECT_TRUE(window.isVisible());
  const QSizeF need = window.alertView()->size();
  EXPECT_EQ(window.frame().size(), QSizeF(std::ceil(need.width()), std::ceil(need.height())));
  EXPECT_EQ(window.frame().topLeft(), QPointF(100, 100));  // the origin (bottom left) is kept
  QImage canvas = window.grab().toImage();
  EXPECT_FALSE(canvas.isNull());
}

TEST(NewerLookTest, OffOnLinuxWithTheReLayoutKept) {
  // Switching it on has no effect here, so the label helpers below must leave the geometry as it
  // was.
  setLiquidGlassEnabled(true);
  EXPECT_FALSE(isLiquidGlassEnabled());
  EXPECT_EQ(liquidGlassSymbolNamed(u"gear"_qs), nullptr);
  QWidget view;
  auto* label = new QWidget(&view);
  label->setGeometry(10, 10, 50, 20);
  awakeLiquidGlassLabel(label);
  reduceWidthByLiquidGlassGap(label);
  moveRightByLiquidGlassGap(label);
  EXPECT_EQ(label->geometry(), QRect(10, 10, 50, 20));

  const std::vector<AlignedButton> two{{QRectF(100, 10, 80, 20), FlexibleLeftMargin},
                                       {QRectF(250, 10, 80, 20), FlexibleLeftMargin}};
  const std::vector<QRectF> frames = realignedButtonFrames(400, two, 20, 12);
  // Buttons with a flexible left margin are packed from the right: 400 - 20 - 80 = 300, then 300 -
  // 12 - 80 = 208.
  EXPECT_EQ(frames[1].x(), 300);
  EXPECT_EQ(frames[0].x(), 208);
  const std::vector<AlignedButton> one{{QRectF(100, 10, 80, 20), FlexibleLeftMargin}};
  EXPECT_EQ(realignedButtonFrames(400, one, 20, 12)[0], QRectF(100, 10, 80, 20));
  const std::vector<AlignedButton> mixed{{QRectF(5, 10, 60, 20), FlexibleRightMargin},
                                         {QRectF(90, 10, 70, 20), FlexibleRightMargin},
                                         {QRectF(200, 10, 80, 20), FlexibleWidth}};
  const std::vector<QRectF> laid = realignedButtonFrames(400, mixed, 20, 12);
  // Buttons with a flexible right margin are packed from the left: 20, then 20 + 60 + 12 = 92. The
  // flexible-width one keeps its x.
  EXPECT_EQ(laid[0].x(), 20);
  EXPECT_EQ(laid[1].x(), 92);
  EXPECT_EQ(laid[2].x(), 200);
}

TEST(PathControlTest, OpensFoldersAndPlainDocumentsOnly) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(u"Folder"_qs);
  ASSERT_TRUE(QDir().mkpath(folder));
  // The three files get the same text, so their different results come from name and permissions.
  // The lambda returns a value, which rules out ASSERT inside it.
  auto write = [&](const QString& name, QFile::Permissions permissions) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(permissions);
    return file.fileName();
  };
  const QString document = write(u"notes.txt"_qs, QFile::ReadOwner | QFile::WriteOwner);
  const QString script = write(u"run.sh"_qs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString launcher = write(u"app.desktop"_qs, QFile::ReadOwner | QFile::WriteOwner);
  // The link's own name has no desktop suffix, so refusing it depends on looking at the target.
  const QString link = dir.filePath(u"launcher-link"_qs);
  ASSERT_TRUE(QFile::link(launcher, link));

  QString reason;
  EXPECT_TRUE(isSafeToOpen(folder));
  EXPECT_TRUE(isSafeToOpen(document));
  EXPECT_FALSE(isSafeToOpen(script, &reason));
  EXPECT_EQ(reason, u"executable"_qs);
  EXPECT_FALSE(isSafeToOpen(launcher, &reason));
  EXPECT_EQ(reason, u"desktop entry"_qs);
  EXPECT_FALSE(isSafeToOpen(link));
  EXPECT_FALSE(isSafeToOpen(u"/dev/null"_qs));
  EXPECT_FALSE(isSafeToOpen(dir.filePath(u"missing"_qs)));

  QList<QUrl> opened;
  // The opener is static and holds a reference to the local list, so it must be cleared before the
  // list goes away.
  ClickablePathControl::setUrlOpener([&](const QUrl& url) {
    opened.append(url);
    return true;
  });
  ClickablePathControl control;
  // The last item stands for the whole path, the earlier ones for its parent folders. A failed
  // ASSERT here leaves only the lambda, not the test.
  auto doubleClickLast = [&](const QString& path) {
    control.setPath(path);
    QToolButton* item = control.itemButton(int(control.itemUrls().size()) - 1);
    ASSERT_TRUE(item);
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(2, 2), item->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(item, &event);
  };
  doubleClickLast(folder);
  doubleClickLast(script);
  doubleClickLast(launcher);
  doubleClickLast(document);
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder));
  EXPECT_EQ(opened[1], QUrl::fromLocalFile(document));
  control.setUrl(QUrl(u"https://example.org/"_qs));
  control.doubleClickAction(0);  // not a file URL: nothing
  EXPECT_EQ(opened.size(), 2);
  ClickablePathControl::setUrlOpener(nullptr);

  control.setPath(u"~/Documents"_qs);
  EXPECT_EQ(control.pathByAbbreviatingWithTildeInPath(), u"~/Documents"_qs);
  control.setPath(QString());  // unchanged
  EXPECT_EQ(control.pathByAbbreviatingWithTildeInPath(), u"~/Documents"_qs);
}

}  // namespace
}  // namespace orvix::ui
