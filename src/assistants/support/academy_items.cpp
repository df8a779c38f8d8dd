/*
 * Turns the HTML body of an article into a short plain text and paints one article as a list row.
 * The text goes through a fixed chain: block ends become blanks, tags are dropped, references are
 * decoded, blanks collapse and the result is cut at 300 units. VXAcademyItem runs that chain on
 * demand and stores the result, which the row reads while filling its labels. A row works on its
 * own copy of the item; setItem and setTintColor refresh the content, while a resize only redoes
 * the geometry.
 */
#include "assistants/support/academy_items.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <memory>

#include "assistants/assistant_support.h"
#include "assistants/welcome_deck.h"

namespace orvix::assistants {

namespace {

// The patterns of the summary, compiled once per process.
const QRegularExpression& blockEndPattern() {
  static const QRegularExpression pattern(QStringLiteral("</(p|div|li|h[1-6]|tr|blockquote)>|<br\\s*/?>"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& tagPattern() {
  // The script and style alternative stands first so that the element goes with its content; with
  // the plain tag alternative first, "<script>var x;</script>" would leave "var x;" behind. The
  // lazy ".*?" stops at the nearest matching end tag.
  static const QRegularExpression pattern(
      QStringLiteral("<(script|style)\\b[^>]*>.*?</\\1>|<[^>]+>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  return pattern;
}

const QRegularExpression& numericReferencePattern() {
  static const QRegularExpression pattern(QStringLiteral("&#(x?)([0-9A-Fa-f]+);"));
  return pattern;
}

struct NamedReference {
  const char16_t* name;
  const char16_t* text;
};

// Decoded in this order: "&amp;" before "&lt;", so "&amp;lt;" ends as "<".
constexpr NamedReference kNamedReferences[] = {
    {u"&#39;", u"'"},         {u"&amp;", u"&"},         {u"&apos;", u"'"},        {u"&gt;", u">"},
    {u"&hellip;", u"\u2026"}, {u"&ldquo;", u"\u201C"},  {u"&lsquo;", u"\u2018"},  {u"&lt;", u"<"},
    {u"&mdash;", u"\u2014"},  {u"&nbsp;", u" "},        {u"&ndash;", u"\u2013"},  {u"&quot;", u"\""},
    {u"&rdquo;", u"\u201D"},  {u"&rsquo;", u"\u2019"},
};

// The code point a numeric reference names, or 0 when its digits cannot be
// read or the value lies outside 1…U+10FFFF.
char32_t numericReferenceValue(bool hex, QStringView digits) {
  char32_t value = 0;
  qsizetype used = 0;
  for (const QChar c : digits) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c.unicode() - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      digit = c.unicode() - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      digit = c.unicode() - u'A' + 10;
    else
      break;  // a decimal reference is read up to its first non-digit
    value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    // Checked after each digit, so value is at most 0x10FFFF before the next step and multiplying
    // by 16 cannot overflow 32 bits, however many digits follow.
    if (value > 0x10FFFF) return 0;
    ++used;
  }
  return used > 0 ? value : 0;
}

// Replaces every occurrence of an ASCII reference name ("&amp;"), ignoring
// the case of its letters. Finds the ampersands first, so a text with few
// references costs one fast scan.
void replaceReference(QString& text, QStringView name, QStringView replacement) {
  qsizetype from = text.indexOf(u'&');
  if (from < 0) return;
  QString result;
  qsizetype copied = 0;
  for (; from >= 0 && from + name.size() <= text.size(); from = text.indexOf(u'&', from + 1)) {
    if (QStringView(text).mid(from, name.size()).compare(name, Qt::CaseInsensitive) != 0) continue;
    result += QStringView(text).mid(copied, from - copied);
    result += replacement;
    copied = from + name.size();
    // The loop step now searches from the first unit after the reference. Inserted text is not
    // scanned again in this pass: "&amp;amp;" gives "&amp;", not "&".
    from = copied - 1;
  }
  if (copied == 0) return;
  result += QStringView(text).mid(copied);
  text = std::move(result);
}

// Line feeds and tabs as blanks, and every run of blanks as one blank.
QString collapsedBlanks(const QString& text) {
  QString result;
  result.reserve(text.size());
  bool blank = false;
  for (QChar c : text) {
    if (c == u'\n' || c == u'\t') c = u' ';
    if (c == u' ' && blank) continue;
    blank = c == u' ';
    result += c;
  }
  return result;
}

std::unique_ptr<icu::DateFormat> makeDateFormat(icu::DateFormat::EStyle style) {
  // The caller owns the format. ICU may return null, which formattedDate turns into an empty
  // string.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(style, icu::Locale::getDefault()));
  return format;
}

QString formattedDate(icu::DateFormat* format, const QDateTime& date) {
  if (!format || !date.isValid()) return QString();
  icu::UnicodeString text;
  // UDate counts milliseconds since the epoch, as toMSecsSinceEpoch does. The day shown depends on
  // the time zone of the format, not on that of the QDateTime.
  format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QColor secondaryLabelColor() { return QGuiApplication::palette().color(QPalette::PlaceholderText); }

QColor tertiaryLabelColor() {
  QColor color = QGuiApplication::palette().color(QPalette::WindowText);
  color.setAlphaF(0.3);
  return color;
}

QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QGuiApplication::font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// An outline symbol drawn at 14 points in one colour (the tint).
QPixmap tintedSymbol(const QString& symbol, const QColor& color, qreal devicePixelRatio) {
  const QIcon icon = outlineSymbolImage(symbol);
  const int side = 18;
  QPixmap pixmap = icon.pixmap(QSize(side, side), devicePixelRatio);
  if (pixmap.isNull()) return pixmap;
  QPainter painter(&pixmap);
  // SourceIn keeps the alpha of the drawn symbol and replaces its colour, so the outline takes the
  // tint and the rest stays clear.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  painter.end();
  return pixmap;
}

}  // namespace

// --- Item ---

const QString& VXAcademyItem::summary() const {
  // Tests for null, not for empty: an empty but non-null string given to setSummary blocks the
  // derivation, a null one allows it again. Once stored, the text no longer follows htmlBody. The
  // returned reference points into the item.
  if (summary_.isNull() && !htmlBody.isEmpty()) summary_ = academySummaryFromHTML(htmlBody);
  return summary_;
}

QString VXAcademyItem::description() const {
  return QStringLiteral("<VXAcademyItem %1 (%2)>").arg(title, category);
}

// --- Summary ---

QString decodeAcademyCharacterReferences(const QString& input) {
  QString text = input;
  for (const NamedReference& reference : kNamedReferences)
    replaceReference(text, QStringView(reference.name), QStringView(reference.text));
  // Matches are replaced from the last to the first so that earlier offsets
  // stay valid.
  QList<QRegularExpressionMatch> matches;
  // All matches are collected before any edit. As the named pass is already over, "&#38;lt;" ends
  // as "&lt;" and is not decoded further.
  for (auto it = numericReferencePattern().globalMatch(text); it.hasNext();) matches.append(it.next());
  for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
    const char32_t value = numericReferenceValue(!match->capturedView(1).isEmpty(), match->capturedView(2));
    if (value == 0) continue;
    text.replace(match->capturedStart(), match->capturedLength(), QString::fromUcs4(&value, 1));
  }
  return text;
}

QString academySummaryFromHTML(const QString& html) {
  QString text = html;
  // The order matters. Block ends need their blank before the tags vanish, or
  // "<li>One</li><li>Two</li>" would read "OneTwo". References are decoded after the tags are
  // gone, so "&lt;b&gt;" survives as the text "<b>". Blanks collapse after that because "&nbsp;"
  // adds new ones.
  text.replace(blockEndPattern(), QStringLiteral(" "));
  text.remove(tagPattern());
  if (text.contains(u'&')) text = decodeAcademyCharacterReferences(text);
  return truncatedAtWordBoundary(collapsedBlanks(text).trimmed(), 300);
}

// --- Categories, escaping, dates ---

QString titleForAcademyCategory(const QString& category) {
  if (category == u"tips") return welcomeTr("Tips");
  if (category == u"tutorial") return welcomeTr("Tutorials");
  if (category == u"screencast") return welcomeTr("Videos");
  return category.isNull() ? QStringLiteral("") : category;
}

QString symbolForAcademyCategory(const QString& category) {
  if (category == u"tips") return QStringLiteral("lightbulb");
  if (category == u"tutorial") return QStringLiteral("book");
  if (category == u"screencast") return QStringLiteral("play.rectangle");
  return QStringLiteral("doc.text");
}

QString academyEscapedHTML(const QString& text) {
  QString escaped = text;
  // Must come first: once "<" had become "&lt;", this step would turn it into "&amp;lt;".
  escaped.replace(u'&', QStringLiteral("&amp;"));
  escaped.replace(u'<', QStringLiteral("&lt;"));
  escaped.replace(u'>', QStringLiteral("&gt;"));
  escaped.replace(u'"', QStringLiteral("&quot;"));
  return escaped;
}

QString academyMediumDate(const QDateTime& date) {
  // Built on the first call with the default locale of that moment; a later change of locale does
  // not reach it.
  static const std::unique_ptr<icu::DateFormat> format = makeDateFormat(icu::DateFormat::kMedium);
  return formattedDate(format.get(), date);
}

QString academyLongDate(const QDateTime& date) {
  static const std::unique_ptr<icu::DateFormat> format = makeDateFormat(icu::DateFormat::kLong);
  return formattedDate(format.get(), date);
}

// --- Row ---

VXAcademyRowView::VXAcademyRowView(QWidget* parent) : QWidget(parent), tint_(controlAccentColor()) {
  setObjectName(QStringLiteral("VXAcademyRowView"));
  unreadDot_ = new QWidget(this);
  unreadDot_->setFixedSize(7, 7);
  iconView_ = new QLabel(this);
  iconView_->setFixedSize(18, 18);
  iconView_->setAlignment(Qt::AlignCenter);
  titleLabel_ = new QLabel(this);
  titleLabel_->setTextFormat(Qt::PlainText);
  summaryLabel_ = new QLabel(this);
  summaryLabel_->setTextFormat(Qt::PlainText);
  summaryLabel_->setWordWrap(true);
  summaryLabel_->setFont(systemFont(11));
  metaLabel_ = new QLabel(this);
  metaLabel_->setTextFormat(Qt::PlainText);
  metaLabel_->setFont(systemFont(10));
  QPalette secondary = summaryLabel_->palette();
  secondary.setColor(QPalette::WindowText, secondaryLabelColor());
  summaryLabel_->setPalette(secondary);
  QPalette tertiary = metaLabel_->palette();
  tertiary.setColor(QPalette::WindowText, tertiaryLabelColor());
  metaLabel_->setPalette(tertiary);
  for (QLabel* label : {titleLabel_, summaryLabel_, metaLabel_})
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  resize(300, 62);
  updateDot();
}

void VXAcademyRowView::setItem(const VXAcademyItem& item) {
  // The row keeps its own copy, so later changes to the caller's item show only after another
  // setItem, and a summary derived here is stored in the copy.
  item_ = item;
  hasItem_ = true;
  fill();
}

void VXAcademyRowView::setTintColor(const QColor& color) {
  tint_ = color.isValid() ? color : controlAccentColor();
  if (hasItem_) fill();
}

void VXAcademyRowView::fill() {
  iconSymbol_ = symbolForAcademyCategory(item_.category);
  iconView_->setPixmap(tintedSymbol(iconSymbol_, tint_, devicePixelRatioF()));

  titleLabel_->setText(item_.title);
  titleLabel_->setFont(systemFont(12.5, item_.unread ? QFont::DemiBold : QFont::Normal));

  const QString& summary = item_.summary();
  summaryLabel_->setText(summary);
  // layoutSubviews reads this flag back, and it asks the labels for their sizes, so it runs after
  // texts and fonts are set.
  summaryLabel_->setHidden(summary.isEmpty());
  summaryLabel_->setToolTip(plainTextToolTip(summary, 240));

  QString meta = titleForAcademyCategory(item_.category);
  if (item_.date.isValid()) meta += QStringLiteral(" \u00B7 ") + academyMediumDate(item_.date);
  metaLabel_->setText(meta);
  updateDot();
  layoutSubviews();
}

void VXAcademyRowView::updateDot() {
  dotColor_ = hasItem_ && item_.unread ? tint_ : QColor(Qt::transparent);
  // The ARGB name keeps the alpha: a read item gives "#00000000", and the dot vanishes without
  // being hidden.
  unreadDot_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 3.5px;")
                                .arg(dotColor_.name(QColor::HexArgb)));
}

void VXAcademyRowView::layoutSubviews() {
  // Left inset 15, icon 18, gap 9: the text starts at 42. A row 300 wide leaves 300 - 42 - 8 = 250
  // for it; a very narrow one gets 0, not a negative width.
  const int leading = 15 + 18 + 9;
  const int width = qMax(0, this->width() - leading - 8);
  const int titleHeight = titleLabel_->sizeHint().height();
  titleLabel_->setGeometry(leading, 8, width, titleHeight);
  const int titleCentre = 8 + titleHeight / 2;
  // Dot and icon centre on the title line: with a title 16 high the centre is 16, the 7-pixel dot
  // starts at 13 and the 18-pixel icon at 7.
  unreadDot_->move(4, titleCentre - 3);
  iconView_->move(15, titleCentre - 9);
  const QFontMetrics summaryMetrics(summaryLabel_->font());
  int y = 8 + titleHeight + 2;
  // isHidden, not isVisible: in a row not yet shown no child is visible, but the summary still
  // needs its place.
  if (!summaryLabel_->isHidden()) {
    // Wraps the text in a box of ample height to see whether it needs more than one line. Two
    // lines are the most it gets; the rest is clipped.
    const int lines = summaryMetrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, summaryLabel_->text())
                              .height() > summaryMetrics.lineSpacing()
                          ? 2
                          : 1;
    const int height = summaryMetrics.lineSpacing() * lines;
    summaryLabel_->setGeometry(leading, y, width, height);
    y += height + 2;
  }
  metaLabel_->setGeometry(leading, y, width, metaLabel_->sizeHint().height());
}

void VXAcademyRowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void VXAcademyRowView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The dot follows a switch between light and dark palettes.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateDot();
}

}  // namespace orvix::assistants
