#include "assistants/welcome_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "assistants/newsletter_signup.h"
#include "assistants/welcome_geometry.h"
#include "services/defaults.h"
#include "testing/wait_until.h"

#include <cmath>
#include <optional>

namespace orvix::assistants {
namespace {

using orvix::testing::waitUntilDeliveringEvents;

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

TEST(SlideViewTest, ArtworkHeightFollowsStyleAndRoom) {
  struct Case {
    double width;
    bool split;
    double maximum, aspect, height;
  } cases[] = {
      {760, false, 128, 1, 128},    // an icon: at most 128
      {760, false, 250, 1, 250},    // a screenshot: at most 250
      {760, false, 250, 4, 166},    // wide: A / aspect = 664 / 4
      {760, true, 250, 2, 152},     // beside the text: floor(0.46 × 664 / 2)
      {80, false, 250, 1, 0},       // no room at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(welcomeArtworkHeight(c.width, c.split, c.maximum, c.aspect), c.height) << c.width << " " << c.aspect;
}

// The column's gaps: 6 under a title with a subtitle, 10 by default, 22
// before feature rows and the newsletter form, 20 before the links; text is
// centred outside the split layout and the body's lines stand 1.18 apart.
TEST(SlideViewTest, TextColumnSpacingAndAlignment) {
  const auto deck = std::make_shared<const VXWelcomeDeck>(
      QJsonDocument::fromJson(R"({"slides":[
        {"title":"T","subtitle":"S","body":"B","layout":"features",
         "features":[{"title":"F"}],"newsletter":"https://127.0.0.1:9/n",
         "links":[{"title":"L","url":"https://example.org","prominent":true},{"title":"M","url":"https://example.org"}]},
        {"title":"T","body":"B","newsletter":"not a url"}]})").object(),
      QString(), QString());
  ASSERT_EQ(deck->slides().size(), 2);
  VXWelcomeSlideView full(deck->slides()[0], deck);
  full.resize(760, 700);
  full.layout()->activate();
  QLayout* texts = full.textColumn();
  ASSERT_NE(texts, nullptr);
  QList<QRect> frames;
  for (int i = 0; i < texts->count(); ++i)
    if (QWidget* w = texts->itemAt(i)->widget()) frames << w->geometry();
  ASSERT_EQ(frames.size(), 6);  // title, subtitle, body, features, form, links
  QList<int> gaps;
  for (int i = 1; i < frames.size(); ++i) gaps << frames[i].top() - frames[i - 1].bottom() - 1;
  EXPECT_EQ(gaps, (QList<int>{6, 10, 22, 22, 20}));
  EXPECT_EQ(full.titleLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  ASSERT_NE(full.bodyLabel(), nullptr);
  EXPECT_TRUE(full.bodyLabel()->text().contains(u"line-height:118%"));
  EXPECT_EQ(full.findChildren<VXNewsletterSignupView*>().size(), 1);

  // Links take the tint: the prominent one as its bezel, the other as its
  // text; a click hands the link over, an index out of range nothing.
  ASSERT_EQ(full.linkButtons().size(), 2);
  full.setTintColor(QColor(10, 200, 30));
  EXPECT_EQ(full.linkButtons()[0]->palette().color(QPalette::Button), QColor(10, 200, 30));
  EXPECT_EQ(full.linkButtons()[1]->palette().color(QPalette::ButtonText), QColor(10, 200, 30));
  QStringList clicked;
  full.setLinkHandler([&](const VXWelcomeLink& link) { clicked << link.title(); });
  full.linkButtons()[1]->click();
  full.linkButtons()[1]->setProperty("linkIndex", 7);
  full.linkButtons()[1]->click();
  EXPECT_EQ(clicked, QStringList{"M"});

  // A newsletter value that is no URL shows no form.
  VXWelcomeSlideView plain(deck->slides()[1], deck);
  EXPECT_TRUE(plain.findChildren<VXNewsletterSignupView*>().isEmpty());
}

// Pictures beside the deck: the bare name first, then the extensions in
// order (a PDF among them); a screenshot is framed with rounded corners and
// a symbol follows the tint.
TEST(SlideViewTest, ArtworkFilesFramesAndSymbolTint) {
  QTemporaryDir dir;
  QImage wide(400, 100, QImage::Format_RGB32);
  wide.fill(Qt::red);
  ASSERT_TRUE(wide.save(dir.filePath("shot.jpeg"), "JPEG"));
  ASSERT_TRUE(wide.save(dir.filePath("named.png.png"), "PNG"));
  QImage square(50, 50, QImage::Format_RGB32);
  square.fill(Qt::blue);
  ASSERT_TRUE(square.save(dir.filePath("named.png"), "PNG"));
  {
    QFile pdf(dir.filePath("doc.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
    // A one-page PDF 200 × 100 points.
    const QByteArray body =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    pdf.write(body);
  }
  QFile deckFile(dir.filePath("Welcome.json"));
  ASSERT_TRUE(deckFile.open(QIODevice::WriteOnly));
  deckFile.write(R"({"slides":[
      {"title":"Shot","image":"shot","imageStyle":"screenshot"},
      {"title":"Named","image":"named.png","imageStyle":"plain"},
      {"title":"Doc","image":"doc","imageStyle":"plain"},
      {"title":"Star","image":"symbol:star","imageStyle":"icon"},
      {"title":"Gone","image":"missing"},
      {"title":"Own","image":"WelcomeResourceArt","imageStyle":"plain"}]})");
  deckFile.close();
  const auto deck = VXWelcomeDeck::deckWithContentsOfFile(deckFile.fileName());
  ASSERT_TRUE(deck);

  VXWelcomeSlideView shot(deck->slides()[0], deck);
  ASSERT_NE(shot.artworkView(), nullptr);
  EXPECT_DOUBLE_EQ(shot.artworkAspect(), 4);
  EXPECT_EQ(shot.artworkHeight(), 250);
  shot.applyWrappingForWidth(760);
  EXPECT_EQ(shot.artworkHeight(), 166);
  const QImage framed = shot.artworkView()->pixmap().toImage();
  EXPECT_EQ(framed.size(), QSize(664, 166));
  EXPECT_EQ(framed.pixelColor(0, 0).alpha(), 0);  // the rounded corner
  EXPECT_GT(framed.pixelColor(332, 83).red(), 240);

  VXWelcomeSlideView named(deck->slides()[1], deck);  // "named.png" as it stands
  EXPECT_DOUBLE_EQ(named.artworkAspect(), 1);
  VXWelcomeSlideView doc(deck->slides()[2], deck);
  ASSERT_NE(doc.artworkView(), nullptr);
  EXPECT_DOUBLE_EQ(doc.artworkAspect(), 2);

  VXWelcomeSlideView star(deck->slides()[3], deck);
  ASSERT_NE(star.artworkView(), nullptr);
  EXPECT_EQ(star.artworkHeight(), 128);
  star.setTintColor(QColor(0, 0, 255));
  const QImage tinted = star.artworkView()->pixmap().toImage();
  bool allBlue = true, anyPixel = false;
  for (int y = 0; y < tinted.height(); ++y)
    for (int x = 0; x < tinted.width(); ++x) {
      const QColor c = tinted.pixelColor(x, y);
      if (c.alpha() < 128) continue;
      anyPixel = true;
      allBlue = allBlue && c.red() == 0 && c.green() == 0;
    }
  EXPECT_TRUE(anyPixel);
  EXPECT_TRUE(allBlue);

  VXWelcomeSlideView gone(deck->slides()[4], deck);
  EXPECT_EQ(gone.artworkView(), nullptr);

  // Not beside the deck: the application's own image of that name (a
  // 60 × 20 blue picture among the test program's resources).
  VXWelcomeSlideView own(deck->slides()[5], deck);
  ASSERT_NE(own.artworkView(), nullptr);
  EXPECT_DOUBLE_EQ(own.artworkAspect(), 3);
  EXPECT_EQ(own.artworkView()->pixmap().toImage().pixelColor(10, 10).blue(), 255);
}

// A HEIC picture beside the deck, made by heif-enc from a 64 × 32 red PNG,
// is read through libheif: found by its bare name, as wide as twice its
// height and red. A damaged one shows no picture.
TEST(SlideViewTest, ReadsAHeicPictureBesideTheDeck) {
  QTemporaryDir dir;
  QImage red(64, 32, QImage::Format_RGB32);
  red.fill(QColor(220, 20, 20));
  ASSERT_TRUE(red.save(dir.filePath("source.png"), "PNG"));
  QProcess encoder;
  encoder.start(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"),
                                             dir.filePath("photo.heic"), dir.filePath("source.png")});
  ASSERT_TRUE(encoder.waitForFinished(60000));
  ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();
  QFile::remove(dir.filePath("source.png"));
  // The same file cut short: a HEIF file type box before damaged data.
  QFile whole(dir.filePath("photo.heic"));
  ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
  QFile cut(dir.filePath("cutphoto.heic"));
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(whole.read(whole.size() / 2));
  cut.close();
  QFile deckFile(dir.filePath("Welcome.json"));
  ASSERT_TRUE(deckFile.open(QIODevice::WriteOnly));
  deckFile.write(R"({"slides":[{"title":"Photo","image":"photo","imageStyle":"plain"},
                               {"title":"Broken","image":"cutphoto"}]})");
  deckFile.close();
  const auto deck = VXWelcomeDeck::deckWithContentsOfFile(deckFile.fileName());
  ASSERT_TRUE(deck);
  VXWelcomeSlideView photo(deck->slides()[0], deck);
  ASSERT_NE(photo.artworkView(), nullptr);
  EXPECT_DOUBLE_EQ(photo.artworkAspect(), 2);
  const QColor middle = photo.artworkView()->pixmap().toImage().pixelColor(photo.artworkView()->pixmap().rect().center());
  EXPECT_NEAR(middle.red(), 220, 12);
  EXPECT_NEAR(middle.green(), 20, 12);
  EXPECT_NEAR(middle.blue(), 20, 12);
  VXWelcomeSlideView broken(deck->slides()[1], deck);
  EXPECT_EQ(broken.artworkView(), nullptr);
}

// The content stack sits on the slide's middle line where it fits; taller
// content keeps 40 points below the top.
TEST(SlideViewTest, ContentIsCentredVerticallyWithinTheMargins) {
  QByteArray features;
  for (int i = 0; i < 12; ++i) features += QByteArray(i ? "," : "") + R"({"title":"Row","description":"A line"})";
  const auto deck = std::make_shared<const VXWelcomeDeck>(
      QJsonDocument::fromJson(R"({"slides":[
        {"title":"Short"},
        {"title":"Beside","body":"Text","layout":"split","image":"symbol:star","imageStyle":"icon"},
        {"title":"Tall","features":[)" + features + R"(]}]})").object(),
      QString(), QString());
  ASSERT_EQ(deck->slides().size(), 3);
  // The content's top and bottom edges: title to last visible item.
  const auto contentEdges = [](VXWelcomeSlideView& view) {
    QRect united;
    for (QWidget* child : view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (child->isVisibleTo(&view)) united |= child->geometry();
    return united;
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    VXWelcomeSlideView view(deck->slides()[i], deck);
    view.resize(760, 416);
    view.layout()->activate();
    const QRect content = contentEdges(view);
    EXPECT_GT(content.top(), 40);
    EXPECT_NEAR(content.center().y(), 208, 1) << "top " << content.top() << " bottom " << content.bottom();
  }
  VXWelcomeSlideView tall(deck->slides()[2], deck);
  tall.resize(760, 300);
  tall.layout()->activate();
  EXPECT_EQ(contentEdges(tall).top(), 40);
  // Measured at the window's width, the slide asks for its content and both margins.
  VXWelcomeSlideView shortSlide(deck->slides()[0], deck);
  EXPECT_EQ(shortSlide.fittingHeightForWidth(760), 40 + shortSlide.titleLabel()->heightForWidth(480) + 24);
}

TEST_F(WelcomeWindowTest, WashAndContinueFollowChosenTints) {
  const auto deck = [](const char* tint) {
    return std::make_shared<const VXWelcomeDeck>(
        QJsonDocument::fromJson(QByteArray(R"({)") + tint +
                                R"("slides":[{"title":"A"},{"title":"B","tint":"#00ff00"},{"title":"C","tint":"bogus"}]})")
            .object(),
        QString(), QString());
  };
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(deck(""));
  window.showAssistantAtSlideIndex(0);
  EXPECT_FALSE(window.slideView(0)->showsTintWash());
  EXPECT_TRUE(window.slideView(1)->showsTintWash());
  EXPECT_FALSE(window.slideView(2)->showsTintWash());
  window.goToIndex(1, false);
  EXPECT_FALSE(window.continueBezelColor().isValid());  // no deck tint: the system's
  EXPECT_EQ(window.pageIndicator()->tintColor(), QColor("#00ff00"));
  window.close();

  window.setDeck(deck(R"("tint":"#ff0000",)"));
  window.showAssistantAtSlideIndex(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(window.slideView(i)->showsTintWash()) << i;
  EXPECT_EQ(window.continueBezelColor(), QColor("#ff0000"));
  window.goToIndex(1, false);
  EXPECT_EQ(window.continueBezelColor(), QColor("#00ff00"));
  window.close();
}

TEST_F(WelcomeWindowTest, LoadsADeckFileOrKeepsTheOldOne) {
  QTemporaryDir dir;
  QFile good(dir.filePath("Deck.json"));
  ASSERT_TRUE(good.open(QIODevice::WriteOnly));
  good.write(R"({"identifier":"9","slides":[{"title":"One"}]})");
  good.close();
  QFile bad(dir.filePath("Bad.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("{ not json");
  bad.close();
  VXWelcomeAssistant window(&defaults_);
  EXPECT_TRUE(window.loadDeckFromURL(QUrl::fromLocalFile(good.fileName())));
  ASSERT_TRUE(window.deck());
  EXPECT_EQ(window.deck()->identifier(), u"9");
  EXPECT_FALSE(window.loadDeckFromURL(QUrl::fromLocalFile(bad.fileName())));
  EXPECT_FALSE(window.loadDeckFromURL(QUrl::fromLocalFile(dir.filePath("none.json"))));
  EXPECT_FALSE(window.loadDeckFromURL(QUrl("https://example.org/Deck.json")));
  EXPECT_EQ(window.deck()->identifier(), u"9");
}

TEST_F(WelcomeWindowTest, PagesThroughTheDeckAndClosesOnce) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  QSignalSpy closed(&window, &VXWelcomeAssistant::didClose);
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_EQ(window.slideCount(), 3);
  EXPECT_EQ(window.width(), 760);
  EXPECT_GE(window.height(), 404);
  EXPECT_TRUE(window.backButton()->isHidden());

  QTest::keyClick(&window, Qt::Key_Right);
  EXPECT_TRUE(window.isAnimating());
  // Both slides fade while they move.
  auto* fadeIn = qobject_cast<QGraphicsOpacityEffect*>(window.slideView(1)->graphicsEffect());
  auto* fadeOut = qobject_cast<QGraphicsOpacityEffect*>(window.slideView(0)->graphicsEffect());
  ASSERT_NE(fadeIn, nullptr);
  ASSERT_NE(fadeOut, nullptr);
  EXPECT_LT(fadeIn->opacity(), 0.5);
  EXPECT_GT(fadeOut->opacity(), 0.5);
  // The picture's shadow rests while its slide fades (no effect inside an
  // effect), and comes back after.
  ASSERT_NE(window.slideView(0)->artworkView(), nullptr);
  EXPECT_FALSE(window.slideView(0)->artworkView()->graphicsEffect()->isEnabled());
  window.continueButton()->click();  // refused while moving
  QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(window.currentIndex(), 1);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !window.isAnimating(); })) << "the slides never stop moving";
  EXPECT_FALSE(window.slideView(0)->isVisible());
  EXPECT_FALSE(window.backButton()->isHidden());
  EXPECT_EQ(window.slideView(1)->graphicsEffect(), nullptr);
  EXPECT_TRUE(window.slideView(0)->artworkView()->graphicsEffect()->isEnabled());

  // A second quick click that lands while the last slide slides in closes.
  window.continueButton()->click();
  ASSERT_TRUE(window.isAnimating());
  EXPECT_EQ(window.currentIndex(), 2);
  window.continueButton()->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closed.size(), 1);
  window.showAssistantAtSlideIndex(0);
  EXPECT_EQ(closed.size(), 1);

  window.goToIndex(2, false);
  EXPECT_EQ(window.continueButton()->text(), u"Get Started");
  window.continueButton()->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(closed.size(), 2);
  EXPECT_EQ(window.slideCount(), 0);  // closing tears the slides down

  window.showAssistantAtSlideIndex(1);
  EXPECT_EQ(window.currentIndex(), 1);
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(closed.size(), 3);
}

// Right and Left page the slides while Continue (a push button, which
// would take the arrows to move the focus) has the focus; Ctrl-Right goes
// to the button; Escape closes.
TEST_F(WelcomeWindowTest, ArrowsPageWhateverControlHasTheFocus) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  QSignalSpy closed(&window, &VXWelcomeAssistant::didClose);
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  QPushButton* focused = window.continueButton();
  ASSERT_TRUE(window.hasEventMonitor());
  QTest::keyClick(focused, Qt::Key_Right);
  EXPECT_EQ(window.currentIndex(), 1);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !window.isAnimating(); })) << "the slides never stop moving";
  QTest::keyClick(focused, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(window.currentIndex(), 1);
  QTest::keyClick(focused, Qt::Key_Left);
  EXPECT_EQ(window.currentIndex(), 0);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !window.isAnimating(); })) << "the slides never stop moving";
  QTest::keyClick(window.backButton(), Qt::Key_Escape);
  EXPECT_EQ(closed.size(), 1);
  EXPECT_FALSE(window.hasEventMonitor());
  // Closed, the window no longer takes the keys of other windows.
  QPushButton other(QStringLiteral("Other"));
  QTest::keyClick(&other, Qt::Key_Right);
  EXPECT_EQ(window.currentIndex(), 0);
}

// Return is the window's default key: it clicks Continue whatever has the
// focus (Back, a link button), never the focused button itself; Back is a
// borderless button.
TEST_F(WelcomeWindowTest, ReturnClicksContinueWhateverHasTheFocusAndBackIsBorderless) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  QSignalSpy closed(&window, &VXWelcomeAssistant::didClose);
  QStringList links;
  window.externalLinkHandler = [&](const QUrl& url) {
    links << url.toString();
    return true;
  };
  window.showAssistantAtSlideIndex(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  EXPECT_TRUE(window.backButton()->isFlat());
  EXPECT_TRUE(window.backButton()->icon().isNull()) << "a picture stands before Back's title";
  EXPECT_EQ(window.backButton()->text(), QStringLiteral("Back"));
  EXPECT_EQ(window.backButton()->font().pointSizeF(), 13);
  window.backButton()->setFocus();
  QTest::keyClick(window.backButton(), Qt::Key_Return);
  EXPECT_EQ(window.currentIndex(), 2);  // forward, not back
  ASSERT_TRUE(orvix::testing::waitUntilProcessingEvents([&] { return !window.isAnimating(); }));
  QPushButton* link = window.slideView(2)->linkButtons().value(0);
  ASSERT_NE(link, nullptr);
  link->setFocus();
  QTest::keyClick(link, Qt::Key_Enter);  // Continue on the last slide closes
  EXPECT_EQ(closed.size(), 1);
  EXPECT_TRUE(links.isEmpty());
}

// Back and Continue show the focus, drawn by the style, however it came to
// them (here the window's own setFocus, as when subscribing hands it on):
// each button is drawn otherwise with the focus than without. Qt after 6.4
// clears the window's keyboard-focus mark at such a move; the test clears
// it too, and the window sets it again.
TEST_F(WelcomeWindowTest, BackAndContinueShowTheFocus) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  window.showAssistantAtSlideIndex(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  QPushButton* back = window.backButton();
  QPushButton* next = window.continueButton();
  const auto focusOn = [](QPushButton* button) {
    button->setFocus();
    return waitUntilDeliveringEvents([&] { return QApplication::focusWidget() == button; });
  };
  for (QPushButton* button : {back, next}) {
    SCOPED_TRACE(button->text().toStdString());
    ASSERT_TRUE(focusOn(button == back ? next : back));
    const QImage plain = button->grab().toImage();
    window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    ASSERT_TRUE(focusOn(button));
    const QImage focused = button->grab().toImage();
    ASSERT_EQ(plain.size(), focused.size());
    qint64 differing = 0;
    for (int y = 0; y < plain.height(); ++y)
      for (int x = 0; x < plain.width(); ++x) differing += plain.pixel(x, y) != focused.pixel(x, y);
    EXPECT_GT(differing, 0) << "of " << plain.width() * plain.height() << " pixels";
  }
}

// The newsletter form's address field keeps the keys it uses: Left and
// Right move its cursor and leave the slide where it is, Return subscribes
// (the form starts sending) and neither pages nor closes; Return from a
// link button of the same slide still clicks Continue.
TEST_F(WelcomeWindowTest, TheNewsletterFieldKeepsItsArrowsAndReturnSubscribes) {
  const QByteArray json = R"({"identifier":"n","slides":[
    {"title":"Welcome","body":"A short tour."},
    {"title":"Stay informed","newsletter":"https://127.0.0.1:9/none","links":[{"title":"Web","url":"https://example.org"}]},
    {"title":"Done"}]})";
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(std::make_shared<const VXWelcomeDeck>(QJsonDocument::fromJson(json).object(), QString(), QString()));
  QSignalSpy closed(&window, &VXWelcomeAssistant::didClose);
  window.externalLinkHandler = [](const QUrl&) { return true; };
  window.showAssistantAtSlideIndex(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  auto* form = window.slideView(1)->findChild<VXNewsletterSignupView*>();
  ASSERT_NE(form, nullptr);
  QLineEdit* field = form->emailField();
  field->setFocus();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return QApplication::focusWidget() == field; }))
      << "the field never took the focus";
  QTest::keyClicks(field, QStringLiteral("ann@example.org"));
  ASSERT_EQ(field->cursorPosition(), 15);
  QTest::keyClick(field, Qt::Key_Left);
  QTest::keyClick(field, Qt::Key_Left);
  EXPECT_EQ(field->cursorPosition(), 13);
  EXPECT_EQ(window.currentIndex(), 1) << "Left paged back";
  QTest::keyClick(field, Qt::Key_Right);
  EXPECT_EQ(field->cursorPosition(), 14);
  EXPECT_EQ(window.currentIndex(), 1) << "Right paged on";
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(form->isSending()) << "Return did not subscribe";
  EXPECT_EQ(window.currentIndex(), 1) << "Return paged on";
  EXPECT_EQ(closed.size(), 0);
  // The refused connection ends the request; the address stays for another try.
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !form->isSending(); })) << "the request never ended";
  EXPECT_EQ(field->text(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(window.currentIndex(), 1);

  QPushButton* link = window.slideView(1)->linkButtons().value(0);
  ASSERT_NE(link, nullptr);
  link->setFocus();
  QTest::keyClick(link, Qt::Key_Return);
  EXPECT_EQ(window.currentIndex(), 2) << "Return on the slide's link did not click Continue";
}

// Every item of the column is as wide as the column: the newsletter form
// and the texts are 480 points wide in a 760-point hero slide, and a
// 300-point form never grows to the whole content width (664).
TEST(SlideViewTest, TheColumnsItemsAreAsWideAsTheColumn) {
  const auto deck = std::make_shared<const VXWelcomeDeck>(
      QJsonDocument::fromJson(R"({"slides":[
        {"title":"Stay informed","body":"A short tour of the application.","newsletter":"https://127.0.0.1:9/n"},
        {"title":"Beside","body":"Text beside a picture.","layout":"split","image":"symbol:star",
         "newsletter":"https://127.0.0.1:9/n"}]})").object(),
      QString(), QString());
  ASSERT_EQ(deck->slides().size(), 2);
  VXWelcomeSlideView hero(deck->slides()[0], deck);
  hero.fittingHeightForWidth(760);  // as the window measures its slides
  hero.resize(760, 600);
  hero.layout()->activate();
  const auto forms = hero.findChildren<VXNewsletterSignupView*>();
  ASSERT_EQ(forms.size(), 1);
  EXPECT_EQ(forms[0]->width(), 480);
  EXPECT_EQ(hero.titleLabel()->width(), 480);
  EXPECT_EQ(hero.bodyLabel()->width(), 480);
  // Centred: 48 + (664 − 480) / 2 from the slide's left edge.
  EXPECT_EQ(forms[0]->mapTo(&hero, QPoint(0, 0)).x(), 140);
  VXWelcomeSlideView split(deck->slides()[1], deck);
  split.fittingHeightForWidth(760);
  split.resize(760, 600);
  split.layout()->activate();
  EXPECT_EQ(split.findChildren<VXNewsletterSignupView*>().value(0)->width(), 324);
  EXPECT_EQ(split.bodyLabel()->width(), 324);
}

TEST_F(WelcomeWindowTest, PageDotsFollowTheSlideAndTakeClicks) {
  VXWelcomeAssistant window(&defaults_);
  window.setDeck(threeSlides());
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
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
  // Assistive technologies see a value indicator whose value is the page.
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dots);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Indicator);
  EXPECT_EQ(accessible->text(QAccessible::Name), u"Slide 3 of 3");
  EXPECT_EQ(accessible->text(QAccessible::Value), u"3");
  ASSERT_NE(accessible->valueInterface(), nullptr);
  EXPECT_EQ(accessible->valueInterface()->currentValue().toInt(), 3);
  EXPECT_EQ(accessible->valueInterface()->maximumValue().toInt(), 3);
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return !window.isAnimating(); })) << "the slides never stop moving";
  window.close();

  VXWelcomePageIndicator lone;
  lone.setNumberOfPages(1);
  EXPECT_EQ(lone.sizeHint().width(), 0);
  EXPECT_TRUE(lone.accessibleName().isEmpty());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&lone)->valueInterface(), nullptr);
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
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
