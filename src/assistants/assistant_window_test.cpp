/*
 * Checks the sizing and page-dot arithmetic of the welcome window, then drives real
 * VXAssistantWindowController objects through footer links, header, start-up box, Escape and saved
 * frame. The window tests share a fixture whose defaults store is given a temporary directory. A
 * restart is played by destroying one controller and building a second with the same autosave name
 * on the same store.
 */
#include "assistants/assistant_window.h"
#include "assistants/welcome_geometry.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "services/defaults.h"

namespace orvix::assistants {
namespace {

// Widths are held between 560 and 980, and zero or less means the default of 760. In the first
// size case the larger entry counts: 400 + 64 = 464. An entry of 10, or no entry at all, ends at
// the floor of 404.
TEST(WelcomeGeometryTest, WindowSizeRules) {
  EXPECT_EQ(welcomeWindowWidth(300), 560);
  EXPECT_EQ(welcomeWindowWidth(2000), 980);
  EXPECT_EQ(welcomeWindowWidth(0), 760);
  EXPECT_EQ(welcomeWindowWidth(-5), 760);
  EXPECT_EQ(welcomeWindowSize({0, 0}, {200, 400}, 0), QSize(760, 464));
  EXPECT_EQ(welcomeWindowSize({0, 1000}, {200}, 0).height(), 684);
  EXPECT_EQ(welcomeWindowSize({0, 0}, {10}, 0).height(), 404);
  EXPECT_EQ(welcomeWindowSize({0, 0}, {}, 0).height(), 404);
  EXPECT_EQ(welcomeWindowSize({0, 0}, {600}, 700).height(), 440 + 64);
  EXPECT_EQ(welcomeWindowSize({0, 0}, {600}, 300).height(), 404);  // the floor wins over a tiny screen
}

// Three dots of 7 with two gaps of 9 are 21 + 18 = 39 wide, so the first starts 19.5 left of the
// centre at 50; vertically (20 - 7) / 2 = 6.5. Neighbouring dots start 7 + 9 = 16 apart.
TEST(WelcomeGeometryTest, PageDots) {
  EXPECT_EQ(pageIndicatorWidth(1), 0);
  EXPECT_EQ(pageIndicatorWidth(3), 7 * 3 + 9 * 2);
  const QRectF bounds(0, 0, 100, 20);
  EXPECT_EQ(pageIndicatorRect(bounds, 3, 0), QRectF(50 - 19.5, 6.5, 7, 7));
  EXPECT_EQ(pageIndicatorRect(bounds, 3, 2).left() - pageIndicatorRect(bounds, 3, 1).left(), 16);
}

class AssistantWindowTest : public ::testing::Test {
 protected:
  // Declared before defaults_, which takes its path: members are built in this order and destroyed
  // in reverse, so the directory outlives the store.
  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("test.assistant"), dir_.path()};

  static QList<QWidget*> footerWidgets(const VXAssistantWindowController& window) {
    return window.footerView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  }
};

TEST_F(AssistantWindowTest, FooterLinksAndSeparators) {
  VXAssistantWindowController window(QString(), &defaults_);
  QList<int> clicked;
  window.setFooterLinks({{"One", [&] { clicked << 1; }}});
  ASSERT_EQ(footerWidgets(window).size(), 1);
  EXPECT_EQ(window.footerView()->height(), 34);

  window.setFooterLinks({{"A", [&] { clicked << 10; }}, {"B", nullptr}, {"C", [&] { clicked << 12; }}});
  const auto widgets = footerWidgets(window);
  // Three buttons and a separator between neighbours: 3 + 2 = 5.
  ASSERT_EQ(widgets.size(), 5);
  QList<int> tags;
  for (QWidget* widget : widgets) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), u"|");
    }
    if (auto* button = qobject_cast<VXAssistantLinkButton*>(widget)) {
      tags << button->property("tag").toInt();
      QTest::mouseClick(button, Qt::LeftButton);
    }
  }
  EXPECT_EQ(tags, (QList<int>{0, 1, 2}));
  window.footerLinkClicked(-1);
  window.footerLinkClicked(3);
  // The click on B, which has no handler, adds nothing, and neither do the indexes -1 and 3 just
  // outside the list.
  EXPECT_EQ(clicked, (QList<int>{10, 12}));

  window.setFooterLinks({});
  EXPECT_EQ(window.footerView()->maximumHeight(), 0);
  EXPECT_TRUE(footerWidgets(window).isEmpty());
  window.setFooterLinks({{"Again", nullptr}});
  EXPECT_EQ(window.footerView()->maximumHeight(), 34);
}

TEST_F(AssistantWindowTest, HeaderStartupBoxAndEscape) {
  VXAssistantWindowController window(QString(), &defaults_);
  EXPECT_TRUE(window.headerLabel()->isHidden());
  window.setHeaderTitle(QStringLiteral("Extras"));
  EXPECT_FALSE(window.headerLabel()->isHidden());
  window.setHeaderTitle(QString());
  EXPECT_TRUE(window.headerLabel()->isHidden());

  defaults_.setBool(true, QStringLiteral("ShowAtStart"));
  window.addStartupCheckboxWithDefaultsKey(QStringLiteral("ShowAtStart"));
  EXPECT_TRUE(window.startupCheckbox()->isChecked());
  window.startupCheckbox()->click();
  // The fallback is true, so this passes only if the click really wrote false.
  EXPECT_FALSE(defaults_.boolForKey(QStringLiteral("ShowAtStart"), true));
  EXPECT_EQ(window.accessoryStack()->itemAt(0)->widget(), window.startupCheckbox());

  window.showAssistant();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_EQ(window.bottomBar()->height(), 64);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(AssistantWindowTest, FrameComesBackAfterARestart) {
  QRect moved;
  {
    VXAssistantWindowController window(QStringLiteral("VXExtrasAssistant"), &defaults_);
    EXPECT_FALSE(window.hasSavedFrame());
    window.showAssistant();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    window.setGeometry(130, 140, 700, 500);
    QTest::qWait(50);  // the display's answer to the move may still adjust it: nothing marks its end
    moved = window.geometry();
    window.closeAssistant();
  }
  // The block above has destroyed the first window, so the frame can only come from the store.
  VXAssistantWindowController again(QStringLiteral("VXExtrasAssistant"), &defaults_);
  EXPECT_TRUE(again.hasSavedFrame());
  again.showAssistant();
  EXPECT_EQ(again.geometry(), moved);
}

}  // namespace
}  // namespace orvix::assistants
