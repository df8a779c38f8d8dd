// The welcome window on a virtual X server, light and dark: pictures of a
// three-slide deck whose sizes and layouts are checked (never pixels).
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QPalette>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>

#include "assistants/welcome_window.h"
#include "services/defaults.h"
#include "testing/wait_until.h"

namespace orvix::assistants {
namespace {

using orvix::testing::waitUntilDeliveringEvents;

std::shared_ptr<const VXWelcomeDeck> deck() {
  const char* json = R"({"identifier":"1","slides":[
    {"title":"Welcome","body":"A short tour of the application.","image":"symbol:star"},
    {"title":"Find","layout":"split","image":"symbol:magnifyingglass","body":"Type a few words."},
    {"title":"Related","features":[{"title":"See also","description":"Items related to the front document"}]}]})";
  return std::make_shared<const VXWelcomeDeck>(QJsonDocument::fromJson(json).object(), QString(), QString());
}

QPalette darkPalette() {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(40, 40, 40));
  palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
  palette.setColor(QPalette::Base, QColor(30, 30, 30));
  palette.setColor(QPalette::Text, QColor(230, 230, 230));
  palette.setColor(QPalette::Button, QColor(60, 60, 60));
  palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  return palette;
}

TEST(WelcomeX11Test, ScreenshotsLightAndDark) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("test.welcome.x11"), dir.path());
  const QPalette light = QApplication::palette();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QApplication::setPalette(dark ? darkPalette() : light);
    VXWelcomeAssistant window(&defaults);
    window.setDeck(deck());
    window.showAssistantAtSlideIndex(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    for (int i = 0; i < window.slideCount(); ++i) {
      window.goToIndex(i, false);
      QApplication::processEvents();
      const QImage shot = window.grab().toImage();
      shot.save(dir.filePath(QStringLiteral("slide-%1-%2.png").arg(i).arg(dark ? "dark" : "light")));
      EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(760, window.height()));
      EXPECT_GE(window.height(), 404);
      // The current slide fills the area above the bar; the bar holds Continue.
      EXPECT_EQ(window.slideView(i)->geometry(), QRect(0, 0, 760, window.height() - 64));
      EXPECT_GT(window.continueButton()->mapTo(&window, QPoint(0, 0)).y(), window.height() - 64);
      const bool darkBackground = window.slideView(i)->palette().color(QPalette::Window).lightness() < 128;
      EXPECT_EQ(darkBackground, dark);
    }
    window.close();
  }
  QApplication::setPalette(light);
}

// Keys typed through the X server (xdotool), as a user types them: the
// window shows with Continue focused, Right pages forward and Left back, and
// the focus stays on Continue.
TEST(WelcomeX11Test, TypedArrowsPageWhileContinueHasTheFocus) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("test.welcome.x11"), dir.path());
  VXWelcomeAssistant window(&defaults);
  window.setDeck(deck());
  window.showAssistantAtSlideIndex(0);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
  ASSERT_EQ(QApplication::focusWidget(), window.continueButton());
  const auto type = [](const char* key) {
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)}) == 0;
  };
  ASSERT_TRUE(type("Right"));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return window.currentIndex() == 1 && !window.isAnimating(); }))
      << "Right left the window at slide " << window.currentIndex();
  EXPECT_EQ(QApplication::focusWidget(), window.continueButton());
  ASSERT_TRUE(type("Left"));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return window.currentIndex() == 0 && !window.isAnimating(); }))
      << "Left left the window at slide " << window.currentIndex();
  window.close();
}

// The lines a text needs at a width in a font, as the font's own metrics
// break it (QTextLayout with word wrapping).
int linesAtWidth(const QString& text, const QFont& font, int width) {
  int lines = 0;
  for (const QString& paragraph : text.split(u'\n')) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      ++lines;
    }
    layout.endLayout();
  }
  return lines;
}

// Every line of every slide's text shows at the display's default font (the
// slides of the deck that ships with the program and a slide whose body
// wraps after "A short tour of the"): each label is at least as high as the
// lines its text breaks into at the label's width.
TEST(WelcomeX11Test, EveryLineOfTheSlidesTextShows) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("test.welcome.x11"), dir.path());
  WelcomeError error;
  auto shipped = VXWelcomeDeck::deckWithContentsOfFile(QStringLiteral(ORVIX_WELCOME_DECK), &error);
  ASSERT_TRUE(shipped) << error.localizedDescription.toStdString();
  for (const auto& shown : {deck(), shipped}) {
    VXWelcomeAssistant window(&defaults);
    window.setDeck(shown);
    window.showAssistantAtSlideIndex(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    for (int i = 0; i < window.slideCount(); ++i) {
      window.goToIndex(i, false);
      QApplication::processEvents();
      for (QLabel* label : window.slideView(i)->findChildren<QLabel*>()) {
        if (!label->wordWrap() || label->isHidden() || label->text().isEmpty()) continue;
        QTextDocument document;
        document.setHtml(label->text());
        const QString text = label->textFormat() == Qt::PlainText ? label->text() : document.toPlainText();
        SCOPED_TRACE(text.toStdString());
        const int lines = linesAtWidth(text, label->font(), label->contentsRect().width());
        EXPECT_GE(label->contentsRect().height(), lines * QFontMetrics(label->font()).height() - 1)
            << lines << " lines at " << label->contentsRect().width() << " points";
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
      }
    }
    window.close();
  }
}

}  // namespace
}  // namespace orvix::assistants
