// Menu items with informational images after their titles, in a real menu
// on an X server: the row draws the images right-aligned at the inset, a
// click through the server triggers the item and closes the menu, and
// without images the item is a plain item again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>

#include "testing/wait_until.h"
#include "ui/menus/menu_extensions.h"

namespace orvix::ui {
namespace {

bool waitUntil(const std::function<bool()>& condition, int milliseconds = 60000) {
  return orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(milliseconds));
}

bool runXdotool(const QStringList& arguments) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), arguments);
  return p.waitForFinished(60000) && p.exitCode() == 0;
}

QImage square(int side, QColor color) {
  QImage i(side, side, QImage::Format_ARGB32_Premultiplied);
  i.fill(color);
  return i;
}

TEST(InformationalImages, PaddingAndShortenedTitles) {
  const QImage padded = informationalImage(square(8, Qt::red), QSizeF(16, 16));
  EXPECT_EQ(padded.size(), QSize(16, 16));
  EXPECT_EQ(padded.pixelColor(8, 8), QColor(Qt::red));
  EXPECT_EQ(padded.pixelColor(1, 1).alpha(), 0);
  EXPECT_EQ(informationalImage(QImage(20, 4, QImage::Format_ARGB32), QSizeF(16, 16)).size(), QSize(20, 16));
  EXPECT_EQ(informationalImage(square(20, Qt::blue), QSizeF(16, 16)).size(), QSize(20, 20));

  const QFont font = QApplication::font("QMenu");
  const QFontMetricsF metrics(font);
  const QString title = QStringLiteral("Quarterly report for the whole department");
  EXPECT_EQ(informationalTitle(title, font, 16, 1000), title);
  const QString cut = informationalTitle(title, font, 16, 120);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
  EXPECT_LT(metrics.horizontalAdvance(cut), 120 - (16 + 8));
  // One more character would not fit.
  EXPECT_GE(metrics.horizontalAdvance(title.left(cut.size()) + QChar(0x2026)), 120 - (16 + 8));
  // Not even "…" fits: the full title stays.
  EXPECT_EQ(informationalTitle(title, font, 16, 20), title);
}

TEST(InformationalImages, RowInARealMenu) {
  QMenu menu;
  menu.addAction(QStringLiteral("First"));
  auto* item = new QWidgetAction(&menu);
  item->setText(QStringLiteral("Report"));
  menu.addAction(item);
  menu.addAction(QStringLiteral("Last"));
  int triggered = 0;
  QObject::connect(item, &QAction::triggered, [&] { ++triggered; });
  // Set while the item already is in the menu.
  setInformationalImages(item, {square(8, Qt::red)}, 200, QSizeF(16, 16));
  ASSERT_NE(item->defaultWidget(), nullptr);
  EXPECT_EQ(menu.actions().indexOf(item), 1);  // kept its place

  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(waitUntil([&] { return menu.isVisible() && item->defaultWidget()->isVisible(); }));
  QWidget* row = item->defaultWidget();
  ASSERT_TRUE(waitUntil([&] { return row->width() > 0; }));
  EXPECT_GE(row->width(), 12 + 200);
  const QImage picture = row->grab().toImage();
  int left = -1, right = -1;
  for (int x = 0; x < picture.width(); ++x)
    for (int y = 0; y < picture.height(); ++y)
      if (picture.pixelColor(x, y) == QColor(Qt::red)) {
        if (left < 0) left = x;
        right = x;
      }
  // The 16-point image ends at 12 + 200; its red 8 points sit in the middle.
  EXPECT_EQ(left, 12 + 200 - 12);
  EXPECT_EQ(right, 12 + 200 - 4 - 1);

  const QPoint centre = row->mapToGlobal(row->rect().center());
  ASSERT_TRUE(runXdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y())}));
  QApplication::processEvents(QEventLoop::AllEvents, 100);
  ASSERT_TRUE(runXdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return triggered == 1 && !menu.isVisible(); }));

  // A disabled item takes no click.
  item->setEnabled(false);
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(waitUntil([&] { return menu.isVisible() && row->isVisible(); }));
  const QPoint again = row->mapToGlobal(row->rect().center());
  ASSERT_TRUE(runXdotool({"mousemove", QString::number(again.x()), QString::number(again.y()), "click", "1"}));
  QApplication::processEvents(QEventLoop::AllEvents, 300);
  EXPECT_EQ(triggered, 1);
  menu.hide();
  item->setEnabled(true);

  // No images: a plain item again, in the same place.
  setInformationalImages(item, {}, 200, QSizeF(16, 16));
  EXPECT_EQ(item->defaultWidget(), nullptr);
  EXPECT_EQ(menu.actions().indexOf(item), 1);
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(waitUntil([&] { return menu.isVisible(); }));
  EXPECT_FALSE(menu.actionGeometry(item).isEmpty());
  menu.hide();
}

}  // namespace
}  // namespace orvix::ui
