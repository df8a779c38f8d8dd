#include "assistants/welcome_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "services/defaults.h"

namespace orvix::assistants {
namespace {

std::shared_ptr<const VXWelcomeDeck> threeSlides(const char* identifier = "5") {
  const QByteArray json = QByteArray(R"({"identifier":")") + identifier + R"(", "tint":"#f80", "slides":[
    {"title":"Welcome","body":"A short tour.","image":"symbol:star"},
    {"title":"Find","features":[{"title":"Quick","description":"Type and see","symbolName":"magnifyingglass"},
                                {"title":"Related"}]},
    {"title":"Stay informed","newsletter":"https://127.0.0.1:9/none",
     "links":[{"title":"Web","url":"https://example.org"},{"title":"Act","action":"doIt"}]}]})";
  return std::make_shared<const VXWelcomeDeck>(QJsonDocument::fromJson(json).object(), QString(), QString());
}

class WelcomeWindowTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("test.welcome"), dir_.path()};
};

TEST(FeatureRowTest, LabelsAndAccessibleText) {
  VXFeatureRowView both({{"title", "Quick"}, {"description", "Type and see"}});
  EXPECT_EQ(both.accessibleText(), u"Quick. Type and see");
  VXFeatureRowView titleOnly({{"title", "Quick"}});
  EXPECT_EQ(titleOnly.accessibleText(), u"Quick");
  EXPECT_TRUE(titleOnly.descriptionLabel()->isHidden());
  VXFeatureRowView empty;
  EXPECT_TRUE(empty.accessibleText().isEmpty());
}

TEST_F(WelcomeWindowTest, PagesThroughTheDeckAndClosesOnce) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  QSignalSpy closed(&window, &VXWelcomeAssistant::didClose);
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.slideCount(), 3);
  EXPECT_EQ(window.width(), 760);
  EXPECT_GE(window.height(), 404);
  EXPECT_TRUE(window.backButton()->isHidden());

  QTest::keyClick(&window, Qt::Key_Right);
  EXPECT_TRUE(window.isAnimating());
  window.continueButton()->click();  // refused while moving
  QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(window.currentIndex(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(!window.isAnimating(), 3000);
  EXPECT_FALSE(window.slideView(0)->isVisible());
  EXPECT_FALSE(window.backButton()->isHidden());

  window.goToIndex(2, false);
  EXPECT_EQ(window.continueButton()->text(), u"Get Started");
  window.continueButton()->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closed.size(), 1);
  EXPECT_EQ(window.slideCount(), 0);  // closing tears the slides down

  window.showAssistantAtSlideIndex(1);
  EXPECT_EQ(window.currentIndex(), 1);
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(closed.size(), 2);
}

TEST_F(WelcomeWindowTest, PageDotsFollowTheSlideAndTakeClicks) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  VXWelcomePageIndicator* dots = window.pageIndicator();
  EXPECT_EQ(dots->numberOfPages(), 3);
  EXPECT_EQ(dots->sizeHint(), QSize(39, 7));
  EXPECT_EQ(dots->tintColor(), QColor("#ff8800"));
  EXPECT_EQ(dots->accessibleName(), u"Slide 1 of 3");

  // A click 10 points above the last dot still hits it (12-point margin);
  // the gap between two dots' margins hits nothing.
  const QPoint above = dots->rectForPage(2).center().toPoint() - QPoint(0, 10);
  EXPECT_EQ(dots->pageAt(above), 2);
  EXPECT_EQ(dots->pageAt(dots->rectForPage(0).center() + QPointF(0, 16)), -1);
  QTest::mouseClick(dots, Qt::LeftButton, {}, dots->rectForPage(0).center().toPoint());
  EXPECT_FALSE(window.isAnimating());  // the current page's dot does nothing
  QTest::mouseClick(dots, Qt::LeftButton, {}, above);
  EXPECT_TRUE(window.isAnimating());
  EXPECT_EQ(window.currentIndex(), 2);
  EXPECT_EQ(dots->currentPage(), 2);
  EXPECT_EQ(dots->accessibleName(), u"Slide 3 of 3");
  QTRY_VERIFY_WITH_TIMEOUT(!window.isAnimating(), 3000);
  window.close();

  VXWelcomePageIndicator lone;
  lone.setNumberOfPages(1);
  EXPECT_EQ(lone.sizeHint().width(), 0);
  EXPECT_TRUE(lone.accessibleName().isEmpty());
}

TEST_F(WelcomeWindowTest, ShownOncePerDeckIdentifier) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides("5"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  EXPECT_FALSE(window.showIfNeeded());
  defaults_.setBool(true, QStringLiteral("VXWelcomeAssistantShowAtStartup"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  defaults_.setBool(false, QStringLiteral("VXWelcomeAssistantShowAtStartup"));
  window.setDeck(threeSlides("6"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
}

TEST_F(WelcomeWindowTest, LinksGoToTheirHandlers) {
  VXWelcomeAssistant window(&defaults_);
  QStringList seen;
  window.actionHandler = [&](const QString& name) { seen << "action:" + name; return true; };
  window.helpHandler = [&](const QString& anchor) { seen << "help:" + anchor; };
  window.externalLinkHandler = [&](const QUrl& url) { seen << url.toString(); return true; };
  const auto link = [](const char* json) {
    return *VXWelcomeLink::fromDictionary(QJsonDocument::fromJson(json).object());
  };
  window.performLink(link(R"({"title":"a","action":"installExtras"})"));
  window.performLink(link(R"({"title":"h","help":"intro"})"));
  window.performLink(link(R"({"title":"u","url":"https://example.org/x"})"));
  window.performLink(link(R"({"title":"bad","url":"not a url"})"));
  EXPECT_EQ(seen, (QStringList{"action:installExtras", "help:intro", "https://example.org/x"}));
}

}  // namespace
}  // namespace orvix::assistants
