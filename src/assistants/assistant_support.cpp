/*
 * Supplies the colours, symbol icons and focus drawing that the assistant windows use. A symbol
 * name goes through outlineSymbolImage, which tries its outline form and then the name itself,
 * translates each through freedesktopIconName and asks the icon theme; a painted circle ends the
 * search. Colours are read from the application palette at each call, so a returned QColor does
 * not follow a later palette change. The button lets the style paint first and adds a focus frame
 * only when two offscreen renderings prove that the style shows no difference.
 */
#include "assistants/assistant_support.h"

#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include "assistants/welcome_deck.h"

namespace orvix::assistants {

QColor controlAccentColor() { return QGuiApplication::palette().color(QPalette::Highlight); }

QColor appTintColor() {
  // A missing deck and a tint that yields no colour both fall through to the accent colour, so
  // callers need no check of their own.
  if (const auto deck = VXWelcomeDeck::mainBundleDeck())
    if (const auto color = welcomeColorFromString(deck->tint())) return *color;
  return controlAccentColor();
}

QString freedesktopIconName(const QString& symbolName) {
  // The symbols the decks and feature lists use, by their freedesktop names.
  static const QHash<QString, QString> kNames = {
      {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
      {QStringLiteral("star"), QStringLiteral("starred")},
      {QStringLiteral("star.fill"), QStringLiteral("starred")},
      {QStringLiteral("envelope"), QStringLiteral("mail-unread")},
      {QStringLiteral("folder"), QStringLiteral("folder")},
      {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
      {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
      {QStringLiteral("gear"), QStringLiteral("preferences-system")},
      {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
      {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser")},
      {QStringLiteral("info.circle"), QStringLiteral("dialog-information")},
      {QStringLiteral("globe"), QStringLiteral("web-browser")},
      {QStringLiteral("link"), QStringLiteral("insert-link")},
      {QStringLiteral("bolt"), QStringLiteral("weather-storm")},
      {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
      {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
      {QStringLiteral("person"), QStringLiteral("avatar-default")},
      {QStringLiteral("sparkles"), QStringLiteral("starred")},
      {QStringLiteral("checkmark"), QStringLiteral("object-select")},
      {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download")},
      {QStringLiteral("circle"), QStringLiteral("media-record")},
      {QStringLiteral("lightbulb"), QStringLiteral("dialog-information")},
      {QStringLiteral("book"), QStringLiteral("accessories-dictionary")},
      {QStringLiteral("play.rectangle"), QStringLiteral("video-x-generic")},
      {QStringLiteral("chevron.backward"), QStringLiteral("go-previous")},
  };
  // A name outside the table comes back unchanged, so a caller may also pass a freedesktop name
  // such as "edit-find" directly.
  return kNames.value(symbolName, symbolName);
}

namespace {

// The "circle" symbol drawn in the text colour, for names no theme knows.
QIcon circleSymbol() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QGuiApplication::palette().color(QPalette::WindowText), 5));
  // The 5 wide pen straddles the outline, so the ring reaches from 3.5 to 60.5 and stays inside
  // the 64 pixel square without being clipped.
  painter.drawEllipse(QRectF(6, 6, 52, 52));
  // The painter must let go of the pixmap before the icon takes it.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

QString outlineSymbolName(const QString& symbolName) {
  QStringList components = symbolName.split(u'.');
  const qsizetype count = components.size();
  // Whole components are compared, so "star.fill" becomes "star" while a name like "filler" stays
  // as it is.
  components.removeIf([](const QString& c) { return c == u"fill" || c == u"filled"; });
  // An unchanged count means nothing was filled. "fill" alone leaves an empty list, and both cases
  // give a null string that the caller skips.
  if (components.size() == count || components.isEmpty()) return QString();
  return components.join(u'.');
}

QIcon outlineSymbolImage(const QString& symbolName) {
  if (symbolName.isEmpty()) return QIcon();
  // The outline form first ("star.fill" looks for "star"), then the name
  // as given, then the circle.
  const QString outline = outlineSymbolName(symbolName);
  // For "star.fill" this looks up "starred-symbolic" and "starred" by way of "star", then repeats
  // with the full name. For "star" the outline is null and only the second round runs.
  for (const QString& symbol : {outline, symbolName}) {
    if (symbol.isEmpty()) continue;
    const QString name = freedesktopIconName(symbol);
    for (const QString& candidate : {name + QStringLiteral("-symbolic"), name}) {
      if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
    }
  }
  return circleSymbol();
}

namespace {

// Whether the style draws the focused button otherwise than the same button
// without the focus.
bool styleDrawsFocusOf(const QStyleOptionButton& focused, const QWidget* widget) {
  // Nothing can be rendered into an empty rectangle; answering true makes the caller leave out the
  // frame.
  if (focused.rect.isEmpty()) return true;
  QStyleOptionButton plain = focused;
  plain.state &= ~QStyle::State_HasFocus;
  QImage drawn[2];
  // Index 0 holds the plain button and index 1 the focused one. Both are drawn by the same style
  // with the same options, so a differing pixel can only come from State_HasFocus.
  for (int i = 0; i < 2; ++i) {
    drawn[i] = QImage(focused.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents; without the fill, leftover memory could make two equal
    // drawings compare as different.
    drawn[i].fill(Qt::transparent);
    QPainter painter(&drawn[i]);
    // Moves the button's top left corner to the image's origin, as the image is only as large as
    // the rectangle.
    painter.translate(-focused.rect.topLeft());
    widget->style()->drawControl(QStyle::CE_PushButton, i ? &focused : &plain, &painter, widget);
  }
  return drawn[0] != drawn[1];
}

}  // namespace

void VXFocusFramedButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QStyle::State keyboardFocus = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
  // Both state bits must be set, so focus gained by a mouse click alone draws no frame. The test
  // comes first because it spares ordinary repaints the two offscreen renderings.
  if ((option.state & keyboardFocus) != keyboardFocus || styleDrawsFocusOf(option, this)) return;
  QStyleOptionFocusRect frame;
  // Copies only the part common to all style options, such as state, palette and direction; the
  // rectangle is then replaced by the one the style reserves for focus.
  frame.QStyleOption::operator=(option);
  frame.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
  frame.backgroundColor = palette().color(backgroundRole());
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

}  // namespace orvix::assistants
