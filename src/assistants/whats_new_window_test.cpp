#include "assistants/whats_new_window.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "testing/wait_until.h"

namespace orvix::assistants {
namespace {

using orvix::testing::waitUntilDeliveringEvents;

QList<WelcomeFeature> longFeatures(int count) {
  QList<WelcomeFeature> features;
  for (int i = 0; i < count; ++i)
    features << WelcomeFeature{{"title", QStringLiteral("Feature %1").arg(i)},
                               {"description", QString(300, u'w').replace(QRegularExpression("w{9}"), "words ok ")}};
  return features;
}

TEST(WhatsNewWindowTest, CutToWholeRowsAndScrolls) {
  VXWhatsNewWindowController few(QString(), longFeatures(1), QString());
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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&many, 60000));
  EXPECT_GT(many.scrollArea()->verticalScrollBar()->maximum(), 0);
}

TEST(WhatsNewWindowTest, ButtonsAndKeys) {
  VXWhatsNewWindowController window(QString(), longFeatures(2), QString());
  const int plainBar = window.barHeight();
  window.setSecondaryButtonTitle(QStringLiteral("Release Notes"));
  EXPECT_GT(window.barHeight(), plainBar);
  window.setSecondaryButtonTitle(QString());
  EXPECT_EQ(window.barHeight(), plainBar);
  EXPECT_EQ(window.defaultButton()->text(), u"Continue");

  int completions = 0;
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

TEST(WhatsNewWindowTest, OpenWindowsSetKeepsShownControllersUntilClosed) {
  QPointer<VXWhatsNewWindowController> owned = new VXWhatsNewWindowController(QString(), longFeatures(1), QString());
  VXWhatsNewWindowController::showOwned(owned);
  VXWhatsNewWindowController mine(QString(), longFeatures(1), QString());
  mine.showWindow();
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
  mine.close();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return VXWhatsNewWindowController::openControllers().isEmpty(); }))
      << VXWhatsNewWindowController::openControllers().size() << " controllers still open";
}

}  // namespace
}  // namespace orvix::assistants
