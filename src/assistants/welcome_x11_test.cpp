// The welcome window on a virtual X server, light and dark: pictures of a
// three-slide deck whose sizes and layouts are checked (never pixels).
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QPalette>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>

#include "assistants/newsletter_signup.h"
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

// The newsletter form's address typed through the X server: Left moves the
// field's cursor and the slide stays, Return subscribes (the form sends)
// and neither pages nor closes the window. Subscribing leaves the focus on
// Continue, so a typed Space then goes forward.
TEST(WelcomeX11Test, TypedLeftAndReturnStayWithTheNewsletterField) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("test.welcome.x11"), dir.path());
  const char* json = R"({"identifier":"n","slides":[
    {"title":"Welcome","body":"A short tour."},
    {"title":"Stay informed","newsletter":"https://127.0.0.1:9/none"},
    {"title":"Done"}]})";
  VXWelcomeAssistant window(&defaults);
  window.setDeck(std::make_shared<const VXWelcomeDeck>(QJsonDocument::fromJson(json).object(), QString(), QString()));
  bool closed = false;
  QObject::connect(&window, &VXWelcomeAssistant::didClose, [&] { closed = true; });
  window.showAssistantAtSlideIndex(1);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
  auto* form = window.slideView(1)->findChild<VXNewsletterSignupView*>();
  ASSERT_NE(form, nullptr);
  QLineEdit* field = form->emailField();
  field->setFocus();
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return QApplication::focusWidget() == field; }));
  const auto xdotool = [](const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
  };
  ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("ann@example.org")}));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return field->text() == QStringLiteral("ann@example.org"); }))
      << "the field holds \"" << field->text().toStdString() << "\"";
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Left"), QStringLiteral("Left")}));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return field->cursorPosition() == 13; }))
      << "the cursor stands at " << field->cursorPosition() << ", the window at slide " << window.currentIndex();
  EXPECT_EQ(window.currentIndex(), 1);
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  // The request to a closed loopback port fails at once; its error text in
  // the status line shows that it was sent.
  const auto answered = [&] { return !form->isSending() && !form->statusLabel()->text().isEmpty(); };
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return answered() || window.currentIndex() != 1 || closed; }));
  EXPECT_TRUE(answered()) << "Return did not subscribe";
  EXPECT_EQ(field->text(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(window.currentIndex(), 1) << "Return paged on";
  EXPECT_FALSE(closed);
  const auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
  EXPECT_EQ(button, window.continueButton()) << "the focus is on " << (button ? button->text().toStdString() : "no button");
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
  ASSERT_TRUE(waitUntilDeliveringEvents([&] { return window.currentIndex() != 1 && !window.isAnimating(); }))
      << "Space left the window at slide " << window.currentIndex();
  EXPECT_EQ(window.currentIndex(), 2) << "Space did not go forward";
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
