/*
 * Drives the what's-new window as a user or a caller would and checks what can be seen from
 * outside: its size on a given screen, its buttons and keys, its tint and its place in the set of
 * open controllers. longFeatures supplies rows long enough to fill the window, and drawnOnlyIn
 * inspects rendered symbols pixel by pixel. Most windows live on the test's stack; the last test
 * also hands a heap window to the open set, which then decides when it dies.
 */
#include "assistants/whats_new_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>

#include "assistants/assistant_support.h"
#include "assistants/welcome_window.h"
#include "testing/wait_until.h"

namespace orvix::assistants {
namespace {

using orvix::testing::waitUntilDeliveringEvents;

// Each description starts as 300 letters, and every run of nine becomes the nine characters "words
// ok ", so 33 runs are replaced and three letters remain. The length stays 300, but the text now
// has spaces at which a label can wrap.
QList<WelcomeFeature> longFeatures(int count) {
  QList<WelcomeFeature> features;
  for (int i = 0; i < count; ++i)
    features << WelcomeFeature{{"title", QStringLiteral("Feature %1").arg(i)},
                               {"description", QString(300, u'w').replace(QRegularExpression("w{9}"), "words ok ")}};
  return features;
}

TEST(WhatsNewWindowTest, CutToWholeRowsAndScrolls) {
  VXWhatsNewWindowController few(QString(), longFeatures(1), QString());
  // Passing the height in keeps the result independent of the machine's display. The limits
  // checked here are four fifths of it: 720 for 900, and 480 for 600.
  few.setScreenHeightForTesting(900);
  EXPECT_EQ(few.visibleRows(), 1);
  EXPECT_LT(few.height(), 720);

  VXWhatsNewWindowController many(QString(), longFeatures(20), QString());
  many.setScreenHeightForTesting(900);
  EXPECT_EQ(many.width(), 520);
  EXPECT_LE(many.height(), 720);
  EXPECT_GT(many.visibleRows(), 0);
  EXPECT_LT(many.visibleRows(), 20);
  many.setScreenHeightForTesting(600);
  EXPECT_LE(many.height(), 480);
  many.show();
  // The scroll range depends on layout, which Qt may put off until the window is shown, so it is
  // read only after exposure. The 60000 ms are a limit, not a fixed delay.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&many, 60000));
  EXPECT_GT(many.scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST(WhatsNewWindowTest, ButtonsAndKeys) {
  VXWhatsNewWindowController window(QString(), longFeatures(2), QString());
  // Kept as a baseline so that the test compares heights instead of relying on a pixel count that
  // varies with style and font.
  const int plainBar = window.barHeight();
  window.setSecondaryButtonTitle(QStringLiteral("Release Notes"));
  EXPECT_GT(window.barHeight(), plainBar);
  window.setSecondaryButtonTitle(QString());
  EXPECT_EQ(window.barHeight(), plainBar);
  EXPECT_EQ(window.defaultButton()->text(), u"Continue");

  int completions = 0;
  // The counter is not reset between the two keys, so the final 1 also shows that Escape added
  // nothing.
  window.completionHandler = [&](QPushButton*) { ++completions; };
  window.show();
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(completions, 0);
  window.show();
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(completions, 1);
}

// Whether the picture has opaque pixels and every one of them is `color`
// (give or take the rounding of half-transparent edge pixels).
bool drawnOnlyIn(const QPixmap& picture, const QColor& color) {
  const QImage image = picture.toImage();
  bool any = false;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Faint edge pixels are ignored, because their colour is rounded too coarsely once alpha is
      // low.
      if (c.alpha() < 128) continue;
      any = true;
      if (std::abs(c.red() - color.red()) > 2 || std::abs(c.green() - color.green()) > 2 ||
          std::abs(c.blue() - color.blue()) > 2)
        return false;
    }
  // A blank picture gives false, so a symbol that was never drawn cannot pass.
  return any;
}

// The tint colours the rows' symbols (rows made later too), the default
// button's bezel and the second button's text; from the start and when set.
TEST(WhatsNewWindowTest, TintColoursSymbolsAndButtons) {
  const QList<WelcomeFeature> starred{{{"symbolName", "star"}, {"title", "Stars"}},
                                      {{"symbolName", "magnifyingglass"}, {"title", "Search"}}};
  VXWhatsNewWindowController window(QString(), starred, QString());
  const auto name = [](const QColor& colour) { return colour.name().toStdString(); };
  EXPECT_EQ(name(window.defaultButton()->palette().color(QPalette::Button)), name(appTintColor()));
  const QColor blue(0, 0, 255), green(0, 160, 0);
  window.setTintColor(blue);
  const QList<VXFeatureRowView*> rows = window.findChildren<VXFeatureRowView*>();
  // Without this check an empty list would skip the loop below and the test would pass with no row
  // examined.
  ASSERT_EQ(rows.size(), 2);
  for (VXFeatureRowView* row : rows)
    EXPECT_TRUE(drawnOnlyIn(row->symbolLabel()->pixmap(), blue)) << row->accessibleText().toStdString();
  EXPECT_EQ(name(window.defaultButton()->palette().color(QPalette::Button)), "#0000ff");
  EXPECT_EQ(name(window.secondaryButton()->palette().color(QPalette::ButtonText)), "#0000ff");

  // The tint is set before the rows are replaced, so the new row can get green only from what the
  // window remembers.
  window.setTintColor(green);
  window.setFeatures({starred[0]});
  const QList<VXFeatureRowView*> rebuilt = window.findChildren<VXFeatureRowView*>();
  ASSERT_EQ(rebuilt.size(), 1);
  EXPECT_TRUE(drawnOnlyIn(rebuilt[0]->symbolLabel()->pixmap(), green));
}

TEST(WhatsNewWindowTest, OpenWindowsSetKeepsShownControllersUntilClosed) {
  // The QPointer turns null when the window is destroyed, which is how the test sees the set let
  // go of it.
  QPointer<VXWhatsNewWindowController> owned = new VXWhatsNewWindowController(QString(), longFeatures(1), QString());
  VXWhatsNewWindowController::showOwned(owned);
  VXWhatsNewWindowController mine(QString(), longFeatures(1), QString());
  mine.showWindow();
  // The count is absolute, so it needs every earlier test in the process to have left the set
  // empty.
  EXPECT_EQ(VXWhatsNewWindowController::openControllers().size(), 2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(owned, 60000));

  // Closing leaves the set only on the next turn of the event loop, and a
  // window shown again before then stays in it.
  owned->close();
  mine.close();
  mine.showWindow();
  EXPECT_EQ(VXWhatsNewWindowController::openControllers().size(), 2);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return owned.isNull(); })) << "the set never let its window go";
  EXPECT_EQ(VXWhatsNewWindowController::openControllers(), QList<VXWhatsNewWindowController*>{&mine});
  // The set must drop this controller before the end of the scope destroys it.
  mine.close();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return VXWhatsNewWindowController::openControllers().isEmpty(); }))
      << VXWhatsNewWindowController::openControllers().size() << " controllers still open";
}

}  // namespace
}  // namespace orvix::assistants
