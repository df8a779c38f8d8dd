/*
 * Builds the HTML text run by run. Within a run, characters become escaped text, line breaks or
 * images; the result is then wrapped in a span for the run's style and in an anchor for its link,
 * and added to the body. The helpers turn one run's attributes into CSS or a link and keep no
 * state. The document stays a QString until the end and is converted to UTF-8 once.
 */
#include "text/attributed/html_writer.h"

#include <algorithm>
#include <cmath>

#include "text/attributed/attachment_pictures.h"

namespace orvix::text {
namespace {

// Replaces &, <, > and the double quote, so the result fits both element content and the
// double-quoted attributes used below.
QString escaped(const QString& s) { return s.toHtmlEscaped(); }

QString cssColor(const Color& c) {
  // Out-of-range components are clamped first, so the result always fits two hex digits: 0.75 ×
  // 255 = 191.25 rounds to 191, written "bf".
  const auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
  return QStringLiteral("#%1%2%3")
      .arg(byte(c.red), 2, 16, QLatin1Char('0'))
      .arg(byte(c.green), 2, 16, QLatin1Char('0'))
      .arg(byte(c.blue), 2, 16, QLatin1Char('0'));
}

// The run's character style as a CSS declaration list; empty for none.
QString styleOf(const Attributes& a) {
  QStringList style;
  if (const Font* font = attributeValue<Font>(a, FontAttributeName)) {
    if (!font->family.isEmpty()) {
      QString family = font->family;
      // The name goes between single quotes in CSS. Quotes, semicolons and backslashes would end
      // the string or start an escape, so they are taken out: "A'b;c" becomes "Abc".
      family.remove(u'\'').remove(u'"').remove(u';').remove(u'\\');
      style << QStringLiteral("font-family: '%1'").arg(family);
    }
    if (font->pointSize > 0) style << QStringLiteral("font-size: %1pt").arg(font->pointSize);
    if (font->isBold()) style << QStringLiteral("font-weight: bold");
    if (font->italic) style << QStringLiteral("font-style: italic");
  }
  // Both lines go into one declaration, because a second text-decoration would replace the first
  // instead of adding to it.
  QStringList decorations;
  if (integerAttribute(a, UnderlineStyleAttributeName) != 0) decorations << QStringLiteral("underline");
  if (integerAttribute(a, StrikethroughStyleAttributeName) != 0) decorations << QStringLiteral("line-through");
  if (!decorations.isEmpty()) style << QStringLiteral("text-decoration: ") + decorations.join(u' ');
  if (const Color* c = attributeValue<Color>(a, ForegroundColorAttributeName))
    style << QStringLiteral("color: ") + cssColor(*c);
  if (const Color* c = attributeValue<Color>(a, BackgroundColorAttributeName))
    style << QStringLiteral("background-color: ") + cssColor(*c);
  return style.join(QStringLiteral("; "));
}

// A link attribute may hold a QUrl or a plain string. Any other value gives an empty string, for
// which no anchor is written.
QString linkOf(const Attributes& a) {
  if (const QUrl* url = attributeValue<QUrl>(a, LinkAttributeName)) return url->toString(QUrl::FullyEncoded);
  if (const QString* s = attributeValue<QString>(a, LinkAttributeName)) return *s;
  return QString();
}

}  // namespace

QByteArray writeHTML(const AttributedString& text) {
  if (text.isEmpty()) return QByteArray();
  const QString& s = text.string();
  QString body;
  for (const AttributedString::Run& run : text.runs()) {
    QString content;
    for (uint64_t p = run.location; p < run.location + run.length; ++p) {
      const char16_t c = s.at(static_cast<qsizetype>(p)).unicode();
      // The look back uses the whole string and not the run, so a CR LF pair split between two
      // runs is still recognised.
      if (c == u'\n' && p > 0 && s.at(static_cast<qsizetype>(p - 1)) == u'\r') continue;  // CR LF: one end
      if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x000C) {
        content += QStringLiteral("<br>\n");
      } else if (c == AttachmentCharacter) {
        const AttachmentRef* a = attributeValue<AttachmentRef>(run.attributes, AttachmentAttributeName);
        if (const auto picture = a ? pictureOfAttachment(*a) : std::nullopt)
          content += QStringLiteral("<img src=\"data:%1;base64,%2\" width=\"%3\" height=\"%4\" alt=\"\">")
                         .arg(QLatin1String(picture->mimeType()), QString::fromLatin1(picture->data.toBase64()))
                         .arg(picture->width)
                         .arg(picture->height);
      } else {
        // Characters are added one UTF-16 unit at a time. The halves of a surrogate pair end up
        // next to each other again before the conversion to UTF-8.
        content += escaped(QString(QChar(c)));
      }
    }
    // A run may yield nothing, for example an attachment without a picture or the LF of a split
    // pair. Skipping it avoids an empty span or anchor.
    if (content.isEmpty()) continue;
    const QString style = styleOf(run.attributes);
    // Both markers are filled in one call, so a "%1" in the user's text is not taken for a marker,
    // as it could be with chained calls.
    if (!style.isEmpty()) content = QStringLiteral("<span style=\"%1\">%2</span>").arg(escaped(style), content);
    const QString link = linkOf(run.attributes);
    if (!link.isEmpty()) content = QStringLiteral("<a href=\"%1\">%2</a>").arg(escaped(link), content);
    body += content;
  }
  // pre-wrap keeps repeated blanks and tabs, which HTML would otherwise collapse. The body is
  // joined on rather than passed through arg, so percent signs in it stay as they are.
  const QString document = QStringLiteral(
                               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
                               "<body style=\"white-space: pre-wrap\">") +
                           body + QStringLiteral("</body></html>\n");
  return document.toUtf8();
}

}  // namespace orvix::text
