#include "assistants/welcome_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "assistants/welcome_geometry.h"
#include "services/defaults.h"

#include <cmath>
#include <optional>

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

TEST(SlideViewTest, WrapWidthsPerLayout) {
  struct Case {
    double width;
    bool besidePicture;
    double measure;
    double wrap;
  } cases[] = {
      {760, true, 480, 324},   // A = 664: floor(664 − 34 − 305.44)
      {760, false, 480, 480},  // hero: the readable measure
      {760, false, 600, 600},  // features: the wider measure
      {500, false, 480, 404},  // narrower than the measure
      {80, false, 480, 0},     // never negative
      {80, true, 480, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(welcomeSlideWrapWidth(c.width, c.besidePicture, c.measure), c.wrap) << c.width << " " << c.besidePicture;
}

TEST(SlideViewTest, SplitSlideWrapsBesideItsPictureWithWashAndShadow) {
  const auto deck = std::make_shared<const VXWelcomeDeck>(
      QJsonDocument::fromJson(R"({"slides":[
        {"title":"Beside","body":"Text","layout":"split","image":"symbol:star","imageStyle":"screenshot"},
        {"title":"Alone","layout":"split"},
        {"title":"Plain","image":"symbol:star","imageStyle":"plain"}]})").object(),
      QString(), QString());
  ASSERT_EQ(deck->slides().size(), 3);
  VXWelcomeSlideView split(deck->slides()[0], deck);
  ASSERT_NE(split.artworkView(), nullptr);
  split.applyWrappingForWidth(760);
  EXPECT_EQ(split.wrapWidth(), 324);
  EXPECT_EQ(split.titleLabel()->maximumWidth(), 324);
  EXPECT_EQ(split.titleLabel()->font().pointSizeF(), 23);
  split.fittingHeightForWidth(900);  // measuring re-wraps at the new width
  EXPECT_EQ(split.wrapWidth(), std::floor((900 - 96) * 0.54 - 34));

  // A split slide without a picture wraps like the hero layout.
  VXWelcomeSlideView alone(deck->slides()[1], deck);
  alone.applyWrappingForWidth(760);
  EXPECT_EQ(alone.wrapWidth(), 480);

  // Light and dark shadows; the plain style has none.
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(split.artworkView()->graphicsEffect());
  ASSERT_NE(shadow, nullptr);
  QPalette dark = split.palette();
  dark.setColor(QPalette::Window, Qt::black);
  dark.setColor(QPalette::WindowText, Qt::white);
  QPalette light = dark;
  light.setColor(QPalette::Window, Qt::white);
  split.setPalette(light);
  EXPECT_NEAR(shadow->color().alphaF(), 0.16, 0.01);
  EXPECT_EQ(shadow->offset(), QPointF(0, 5));
  split.setPalette(dark);
  EXPECT_NEAR(shadow->color().alphaF(), 0.34, 0.01);
  EXPECT_EQ(shadow->blurRadius(), 10);
  VXWelcomeSlideView plain(deck->slides()[2], deck);
  ASSERT_NE(plain.artworkView(), nullptr);
  EXPECT_FALSE(plain.artworkView()->graphicsEffect()->isEnabled());

  // The wash: strongest at the top, gone at 0.62 of the height, in the tint.
  split.setTintColor(QColor(200, 0, 0));
  split.setShowsTintWash(true);
  split.resize(400, 300);
  QImage image(split.size(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  split.setAutoFillBackground(false);
  split.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  const QColor top = image.pixelColor(2, 1), middle = image.pixelColor(2, 100), below = image.pixelColor(2, 250);
  EXPECT_LT(top.green(), middle.green());
  EXPECT_GT(top.red(), top.green());
  EXPECT_EQ(below, QColor(Qt::white));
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

TEST_F(WelcomeWindowTest, BackMovesBesideContinueWhileTheStartupBoxShows) {
  const auto deck = [](bool startupOption) {
    return std::make_shared<const VXWelcomeDeck>(
        QJsonDocument::fromJson(QByteArray(R"({"showsStartupOption":)") + (startupOption ? "true" : "false") +
                                R"(, "slides":[{"title":"A"},{"title":"B"}]})")
            .object(),
        QString(), QString());
  };
  VXWelcomeAssistant window(&defaults_);
  for (bool startupOption : {true, false, true}) {  // twice on: no second gap
    window.setDeck(deck(startupOption));
    window.showAssistantAtSlideIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    const int back = window.backButton()->geometry().right();
    EXPECT_EQ(window.startupCheckbox()->isVisible(), startupOption);
    if (startupOption) EXPECT_EQ(window.continueButton()->geometry().left() - back - 1, 10);
    else EXPECT_LT(back, window.pageIndicator()->geometry().left());
    window.close();
  }
}

TEST_F(WelcomeWindowTest, ShownOncePerDeckIdentifier) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides("5"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  EXPECT_FALSE(window.showIfNeeded());
  VXWelcomeAssistant::setShowsAtStartup(true, &defaults_);
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  VXWelcomeAssistant::setShowsAtStartup(false, &defaults_);
  window.setDeck(threeSlides("6"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  EXPECT_FALSE(window.showIfNeeded());
  // Forgetting the shown deck shows it once more.
  EXPECT_TRUE(VXWelcomeAssistant::hasEverBeenShown(&defaults_));
  VXWelcomeAssistant::resetShownState(&defaults_);
  EXPECT_FALSE(VXWelcomeAssistant::hasEverBeenShown(&defaults_));
  EXPECT_TRUE(window.showIfNeeded());
  EXPECT_TRUE(VXWelcomeAssistant::hasEverBeenShown(&defaults_));
  window.close();
}

// The start-up wish lives under "VXWelcomeAssistantShowsAtStartup"; what an
// earlier version stored under "VXWelcomeAssistantShowAtStartup" is taken
// over once, when the current key is absent, and the former key goes.
TEST_F(WelcomeWindowTest, StartupWishMovesFromTheFormerKeyOnce) {
  const QString key = QStringLiteral("VXWelcomeAssistantShowsAtStartup");
  const QString former = QStringLiteral("VXWelcomeAssistantShowAtStartup");
  struct Case {
    const char* name;
    std::optional<bool> stored, storedFormerly;
    bool expected;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, false},
      {"turned off before the upgrade", std::nullopt, false, false},
      {"turned on before the upgrade", std::nullopt, true, true},
      {"the current key wins", false, true, false},
      {"the current key alone", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    services::Defaults defaults(QStringLiteral("test.welcome"), dir.path());
    if (c.stored) defaults.setBool(*c.stored, key);
    if (c.storedFormerly) defaults.setBool(*c.storedFormerly, former);
    EXPECT_EQ(VXWelcomeAssistant::showsAtStartup(&defaults), c.expected);
    EXPECT_FALSE(defaults.hasValue(former));
    EXPECT_EQ(defaults.hasValue(key), c.stored || c.storedFormerly);
    // A later change of the former key (an older version run again) no
    // longer counts once the current key is there.
    if (defaults.hasValue(key)) {
      defaults.setBool(!c.expected, former);
      EXPECT_EQ(VXWelcomeAssistant::showsAtStartup(&defaults), c.expected);
    }
  }
  // Writing the wish removes a former value too.
  defaults_.setBool(true, former);
  VXWelcomeAssistant::setShowsAtStartup(false, &defaults_);
  EXPECT_FALSE(defaults_.hasValue(former));
  EXPECT_FALSE(VXWelcomeAssistant::showsAtStartup(&defaults_));
}

// A user who turned the window off in an earlier version does not see it
// again after the upgrade, and the check box names the window.
TEST_F(WelcomeWindowTest, AFormerOffStaysOffAndTheBoxSaysSo) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides("5"));
  EXPECT_TRUE(window.showIfNeeded());
  window.close();
  defaults_.removeObjectForKey(QStringLiteral("VXWelcomeAssistantShowsAtStartup"));
  defaults_.setBool(false, QStringLiteral("VXWelcomeAssistantShowAtStartup"));
  EXPECT_FALSE(window.showIfNeeded());
  EXPECT_EQ(window.startupCheckbox()->text(), u"Show this window at startup");
  // Ticking the box stores the wish under the current key.
  window.showAssistantAtSlideIndex(0);
  window.startupCheckbox()->setChecked(true);
  EXPECT_TRUE(defaults_.boolForKey(QStringLiteral("VXWelcomeAssistantShowsAtStartup")));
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
