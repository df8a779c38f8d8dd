/*
 * Converts attributed strings to QTextDocument and back, and builds HTML import, measuring,
 * drawing and overlay formats on these conversions. Import decodes the bytes, has a document that
 * loads no resources parse the text, and reads its blocks and fragments back as an attributed
 * string. Display runs the other way: runs become inserted text and blocks, the document is
 * measured, and a target rectangle is worked out before painting. Each call builds its own
 * document, so no layout is shared between calls.
 */
#include "attributed/gui/text_document_adapters.h"

#include <unicode/ucnv.h>

#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <cctype>
#include <cmath>

#include "platform/log.h"
#include "text/attributed/attributed_reading.h"

namespace orvix::text {

namespace {

QColor qColor(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }
Color ourColor(const QColor& c) { return Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

// AlignAbsolute keeps Left and Right on their sides in right-to-left text, where Qt would
// otherwise swap them. Natural leaves the flag out so that it follows the text direction.
Qt::Alignment qAlignment(TextAlignment a) {
  switch (a) {
    case TextAlignment::Left: return Qt::AlignLeft | Qt::AlignAbsolute;
    case TextAlignment::Right: return Qt::AlignRight | Qt::AlignAbsolute;
    case TextAlignment::Center: return Qt::AlignHCenter;
    case TextAlignment::Justified: return Qt::AlignJustify;
    case TextAlignment::Natural: return Qt::AlignLeft;
  }
  return Qt::AlignLeft;
}

// The inverse of qAlignment: AlignAbsolute is what tells Left from Natural. A plain AlignLeft, or
// no horizontal flag at all, reads as Natural.
TextAlignment ourAlignment(Qt::Alignment a) {
  if (a & Qt::AlignHCenter) return TextAlignment::Center;
  if (a & Qt::AlignJustify) return TextAlignment::Justified;
  if (a & Qt::AlignRight) return TextAlignment::Right;
  if (a & Qt::AlignAbsolute) return TextAlignment::Left;
  return TextAlignment::Natural;
}

bool endsParagraph(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x0C || c == 0x03 || c == 0x2029; }

// A document that never loads a resource: no network, no files.
class OfflineDocument : public QTextDocument {
 protected:
  // The base class would try to read local files here; an invalid variant tells the document there
  // is nothing to show.
  QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// The value of `charset=` inside a content attribute ("text/html;
// charset=Shift_JIS"); empty when there is none.
QByteArray charsetOfContent(const QByteArray& content) {
  qsizetype at = 0;
  while ((at = content.indexOf("charset", at)) >= 0) {
    at += 7;
    while (at < content.size() && std::isspace(static_cast<unsigned char>(content[at]))) ++at;
    // The word without an equals sign is not a parameter, so the search goes on behind it.
    if (at >= content.size() || content[at] != '=') continue;
    ++at;
    while (at < content.size() && std::isspace(static_cast<unsigned char>(content[at]))) ++at;
    if (at >= content.size()) return {};
    const char quote = content[at];
    if (quote == '"' || quote == '\'') {
      // A quote that never closes gives no charset, not the rest of the text.
      const qsizetype end = content.indexOf(quote, at + 1);
      return end < 0 ? QByteArray() : content.mid(at + 1, end - at - 1);
    }
    qsizetype end = at;
    while (end < content.size() && content[end] != ';' && !std::isspace(static_cast<unsigned char>(content[end])))
      ++end;
    return content.mid(at, end - at);
  }
  return {};
}

// The charset a page declares in its first bytes: an XML declaration's
// encoding, a meta element's charset, or the charset of a meta
// http-equiv="Content-Type" element's content. Empty when it declares none.
QByteArray declaredCharset(const QByteArray& html) {
  // Lower case lets the searches below match tags and names in any case. The returned label is
  // lower case too, which does no harm because ICU ignores case in converter names. A declaration
  // beyond the first 4096 bytes is not seen.
  const QByteArray head = html.left(4096).toLower();
  if (head.startsWith("<?xml")) {
    const qsizetype end = head.indexOf("?>");
    const QByteArray declaration = head.left(end < 0 ? head.size() : end);
    const qsizetype at = declaration.indexOf("encoding");
    if (at >= 0) {
      // Skips the 8 letters of "encoding" and puts "charset" in their place, so that
      // charsetOfContent can deal with the spaces and quotes: encoding = "euc-jp" is read as
      // charset = "euc-jp".
      const QByteArray value = charsetOfContent("charset" + declaration.mid(at + 8));
      if (!value.isEmpty()) return value;
    }
  }
  qsizetype at = 0;
  while ((at = head.indexOf("<meta", at)) >= 0) {
    at += 5;
    // Passes over longer element names such as "<metadata".
    if (at < head.size() && !std::isspace(static_cast<unsigned char>(head[at])) && head[at] != '/') continue;
    // The attributes up to the end of the tag.
    QByteArray charset, httpEquiv, content;
    // Each round reads one attribute, with or without a value, and leaves the position behind it.
    while (at < head.size() && head[at] != '>') {
      while (at < head.size() && (std::isspace(static_cast<unsigned char>(head[at])) || head[at] == '/')) ++at;
      qsizetype nameEnd = at;
      while (nameEnd < head.size() && head[nameEnd] != '=' && head[nameEnd] != '>' &&
             !std::isspace(static_cast<unsigned char>(head[nameEnd])) && head[nameEnd] != '/')
        ++nameEnd;
      const QByteArray name = head.mid(at, nameEnd - at);
      at = nameEnd;
      while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
      QByteArray value;
      if (at < head.size() && head[at] == '=') {
        ++at;
        while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at]))) ++at;
        if (at < head.size() && (head[at] == '"' || head[at] == '\'')) {
          const char quote = head[at];
          const qsizetype end = head.indexOf(quote, at + 1);
          // A value still open at the end of the head ends the whole search, so the caller falls
          // back to UTF-8.
          if (end < 0) return {};
          value = head.mid(at + 1, end - at - 1);
          at = end + 1;
        } else {
          qsizetype end = at;
          while (end < head.size() && head[end] != '>' && !std::isspace(static_cast<unsigned char>(head[end]))) ++end;
          value = head.mid(at, end - at);
          at = end;
        }
      }
      if (name.isEmpty()) {
        // The ">" stays in place so that the loop condition sees the end of the tag.
        if (at < head.size() && head[at] != '>') ++at;  // a stray character
        continue;
      }
      if (name == "charset") charset = value;
      else if (name == "http-equiv") httpEquiv = value;
      else if (name == "content") content = value;
    }
    // Decided only after the whole tag is read, so http-equiv and content may come in either
    // order. A charset attribute wins over both; a tag that yields nothing passes the search on to
    // the next meta element.
    if (!charset.trimmed().isEmpty()) return charset.trimmed();
    if (httpEquiv.trimmed() == "content-type") {
      const QByteArray fromContent = charsetOfContent(content).trimmed();
      if (!fromContent.isEmpty()) return fromContent;
    }
  }
  return {};
}

// The ICU converter for a page's declared charset, read as browsers read
// it: labels that name ISO-8859-1 or US-ASCII mean windows-1252 (the code
// page such pages are written in), and a UTF-16 or UTF-32 label found in
// bytes that read as ASCII means UTF-8. Null when ICU knows no such charset.
UConverter* openDeclaredCharset(const QByteArray& label) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(label.constData(), &status);
  if (U_FAILURE(status)) return nullptr;
  // ICU's canonical name covers the aliases: "latin1" opens as ISO-8859-1 and is therefore
  // replaced by windows-1252 as well.
  const QByteArray name = QByteArray(ucnv_getName(converter, &status)).toUpper();
  const char* instead = nullptr;
  if (name == "ISO-8859-1" || name == "US-ASCII") instead = "windows-1252";
  else if (name.startsWith("UTF-16") || name.startsWith("UTF-32")) instead = "UTF-8";
  if (!instead) return converter;
  // The first converter served only to find the name and is closed before its replacement opens.
  // The caller owns the one returned and must close it.
  ucnv_close(converter);
  status = U_ZERO_ERROR;
  converter = ucnv_open(instead, &status);
  return U_FAILURE(status) ? nullptr : converter;
}

// HTML bytes as text: in the named encoding; without a name, in the one a
// byte-order mark gives, else the one the page declares, else UTF-8 (also
// for a declared charset ICU does not know). Only a name ICU cannot open
// fails.
QString decodeHTML(const QByteArray& html, const QString& encodingName, bool* ok) {
  *ok = true;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = nullptr;
  QByteArrayView bytes(html);
  // A given name overrides both the byte-order mark and the page's declaration; neither is looked
  // at.
  if (!encodingName.isEmpty()) {
    converter = ucnv_open(encodingName.toLatin1().constData(), &status);
    if (U_FAILURE(status)) {
      *ok = false;
      return QString();
    }
  } else {
    const char* bom = nullptr;
    if (html.startsWith("\xEF\xBB\xBF")) {
      bom = "UTF-8";
      // The mark is cut off so that it does not turn up as U+FEFF at the start of the text.
      bytes = bytes.sliced(3);
    } else if (html.startsWith("\xFE\xFF")) {
      bom = "UTF-16BE";
      bytes = bytes.sliced(2);
    } else if (html.startsWith("\xFF\xFE")) {
      bom = "UTF-16LE";
      bytes = bytes.sliced(2);
    }
    if (bom) {
      converter = ucnv_open(bom, &status);
    } else if (const QByteArray declared = declaredCharset(html); !declared.isEmpty()) {
      converter = openDeclaredCharset(declared);
    }
    if (!converter) {
      status = U_ZERO_ERROR;
      converter = ucnv_open("UTF-8", &status);
    }
    if (U_FAILURE(status) || !converter) {
      *ok = false;
      return QString();
    }
  }
  // Room for two UTF-16 units per byte plus two, so 10 bytes get 22 units. ICU returns the number
  // written, to which the string is cut below; a buffer too small would count as a failure.
  QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
  const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                  bytes.data(), int32_t(bytes.size()), &status);
  ucnv_close(converter);
  // Malformed bytes do not end up here, since ICU's default callback writes U+FFFD in their place.
  // The converter is already closed on both ways out.
  if (U_FAILURE(status)) {
    *ok = false;
    return QString();
  }
  out.truncate(n);
  return out;
}

Attributes attributesOfCharFormat(const QTextCharFormat& f, const QUrl& base) {
  Attributes a;
  const QFont font = f.font();
  // Qt reports no positive point size for a font sized in pixels; 12 is used then.
  a[FontAttributeName] = Font{font.family(), font.pointSizeF() > 0 ? font.pointSizeF() : 12, int(font.weight()),
                              font.italic()};
  // A colour is recorded only if the format itself carries a brush that paints. Text without one
  // gets no attribute, so the default colour is not mistaken for a chosen one.
  if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush)
    a[ForegroundColorAttributeName] = ourColor(f.foreground().color());
  if (f.hasProperty(QTextFormat::BackgroundBrush) && f.background().style() != Qt::NoBrush)
    a[BackgroundColorAttributeName] = ourColor(f.background().color());
  if (f.fontUnderline()) a[UnderlineStyleAttributeName] = int64_t{1};
  if (f.fontStrikeOut()) a[StrikethroughStyleAttributeName] = int64_t{1};
  if (f.isAnchor() && !f.anchorHref().isEmpty()) {
    const QUrl href(f.anchorHref());
    // Relative links become complete only with a usable base; without one they stay as written.
    a[LinkAttributeName] = base.isValid() && !base.isEmpty() ? base.resolved(href) : href;
  }
  return a;
}

}  // namespace

QTextCharFormat charFormatOfAttributes(const Attributes& attributes) {
  QTextCharFormat f;
  if (const Font* font = attributeValue<Font>(attributes, FontAttributeName)) {
    QFont q(font->family);
    if (font->pointSize > 0) q.setPointSizeF(font->pointSize);
    // Qt 6 accepts weights from 1 to 1000, so a weight of 0 becomes 1.
    q.setWeight(QFont::Weight(std::clamp(font->weight, 1, 1000)));
    q.setItalic(font->italic);
    f.setFont(q);
  }
  if (const Color* c = attributeValue<Color>(attributes, ForegroundColorAttributeName)) f.setForeground(qColor(*c));
  if (const Color* c = attributeValue<Color>(attributes, BackgroundColorAttributeName)) f.setBackground(qColor(*c));
  // Any positive style value becomes a plain underline, and attributesOfCharFormat reads it back
  // as 1. Strikethrough below works the same way.
  if (integerAttribute(attributes, UnderlineStyleAttributeName) > 0) f.setFontUnderline(true);
  if (const Color* c = attributeValue<Color>(attributes, UnderlineColorAttributeName)) f.setUnderlineColor(qColor(*c));
  if (integerAttribute(attributes, StrikethroughStyleAttributeName) > 0) f.setFontStrikeOut(true);
  if (const auto it = attributes.find(LinkAttributeName); it != attributes.end()) {
    if (const auto link = linkOfAttribute(it->second)) {
      f.setAnchor(true);
      f.setAnchorHref(linkText(*link));
    }
  }
  return f;
}

QTextBlockFormat blockFormatOfParagraphStyle(const ParagraphStyle& style) {
  QTextBlockFormat b;
  b.setAlignment(qAlignment(style.alignment));
  b.setTopMargin(style.paragraphSpacingBefore);
  b.setBottomMargin(style.paragraphSpacing);
  b.setLeftMargin(style.headIndent);
  // Qt counts the first line's indent from the left margin, the style from the edge of the text. A
  // first line at 20 with a head indent of 30 gives -10, a hanging indent;
  // attributedStringOfTextDocument adds the margin back.
  b.setTextIndent(style.firstLineHeadIndent - style.headIndent);
  if (style.minimumLineHeight > 0) b.setLineHeight(style.minimumLineHeight, QTextBlockFormat::MinimumHeight);
  QList<QTextOption::Tab> tabs;
  for (const TextTab& t : style.tabStops) tabs.append(QTextOption::Tab(t.location, QTextOption::LeftTab));
  b.setTabPositions(tabs);
  return b;
}

std::unique_ptr<QTextDocument> textDocumentOfAttributedString(const AttributedString& s) {
  auto document = std::make_unique<QTextDocument>();
  // Qt's default margin would enlarge every measured size and shift the drawn text.
  document->setDocumentMargin(0);
  QTextCursor cursor(document.get());
  const QString& text = s.string();
  // The style comes from the character at the given index. An index at the end, as after a closing
  // paragraph break or in an empty string, gives the default block format.
  auto blockFormatAt = [&](uint64_t i) {
    const auto* style = i < s.length() ? attributeValue<ParagraphStyle>(s.attributesAtIndex(i), ParagraphStyleAttributeName)
                                       : nullptr;
    return style ? blockFormatOfParagraphStyle(*style) : QTextBlockFormat();
  };
  // A new document already has one block, which is formatted here; insertBlock adds only the later
  // ones.
  cursor.setBlockFormat(blockFormatAt(0));
  for (const auto& run : s.runs()) {
    const QTextCharFormat format = charFormatOfAttributes(run.attributes);
    uint64_t start = run.location;
    for (uint64_t i = run.location; i < run.location + run.length; ++i) {
      const char16_t c = text.at(qsizetype(i)).unicode();
      // Ordinary characters only lengthen the pending stretch from start to i. A paragraph end or
      // U+FEFF flushes that stretch and is itself left out of the inserted text.
      if (!endsParagraph(c) && c != 0xFEFF) continue;
      if (i > start) cursor.insertText(text.mid(qsizetype(start), qsizetype(i - start)), format);
      // CR LF makes one block, not two. In "a\r\nb" as one run, i = 1 inserts "a" and a block, i =
      // 2 only moves start to 3, and "b" goes in after the loop. The look back uses the whole
      // text, so CR and LF may lie in different runs.
      if (c != 0xFEFF && !(c == 0x0A && i > 0 && text.at(qsizetype(i - 1)) == u'\r')) cursor.insertBlock(blockFormatAt(i + 1), format);
      start = i + 1;
    }
    if (run.location + run.length > start)
      cursor.insertText(text.mid(qsizetype(start), qsizetype(run.location + run.length - start)), format);
  }
  return document;
}

AttributedString attributedStringOfTextDocument(const QTextDocument& document, const QUrl& baseURL) {
  AttributedString result;
  result.beginEditing();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const uint64_t blockStart = result.length();
    // Holds the format of the block's latest fragment for the line feed that follows; it stays
    // empty for a block without fragments.
    Attributes last;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      QString text = fragment.text();
      text.remove(QChar::ObjectReplacementCharacter);  // images are not loaded
      last = attributesOfCharFormat(fragment.charFormat(), baseURL);
      if (!text.isEmpty()) result.append(AttributedString(text, last));
    }
    // Line feeds go between blocks only: three blocks give two, and the text does not end in an
    // extra one.
    if (block.next().isValid()) result.append(AttributedString(QStringLiteral("\n"), last));
    const QTextBlockFormat bf = block.blockFormat();
    // Tab stops and minimum line height are not read from the block, so they keep the default
    // style's values.
    ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
    style.alignment = ourAlignment(bf.alignment());
    style.paragraphSpacingBefore = bf.topMargin();
    style.paragraphSpacing = bf.bottomMargin();
    style.headIndent = bf.leftMargin();
    style.firstLineHeadIndent = bf.leftMargin() + bf.textIndent();
    // The range takes in the line feed, so an empty paragraph in the middle still carries its
    // style. An empty last block has no character to hold one and is skipped.
    if (result.length() > blockStart)
      result.addAttribute(ParagraphStyleAttributeName, style, makeRange(blockStart, result.length() - blockStart));
  }
  result.endEditing();
  return result;
}

QUrl baseURLForLinks(const QUrl& url) {
  if (!url.isValid()) return QUrl();
  const QString scheme = url.scheme().toLower();
  // A local base counts only while the file or folder exists; otherwise links stay unresolved.
  if (url.isLocalFile()) return QFileInfo::exists(url.toLocalFile()) ? url : QUrl();
  if (scheme == u"http" || scheme == u"https") return url;
  if (scheme == u"feed") {
    // Dropping 5 characters removes "feed:". What remains is either a complete web address, which
    // keeps its own scheme, or a host and path, which get http.
    QString rest = url.toString(QUrl::FullyEncoded).mid(5);
    if (rest.startsWith(u"//")) rest = rest.mid(2);
    if (rest.startsWith(u"http://", Qt::CaseInsensitive) || rest.startsWith(u"https://", Qt::CaseInsensitive))
      return QUrl(rest);
    return QUrl(QStringLiteral("http://") + rest);
  }
  return QUrl();
}

std::optional<AttributedString> initWithHTML(const QByteArray& html, const QString& encodingName, const QUrl& baseURL,
                                             DocumentAttributes* attributes) {
  // Reset before anything can fail, so the caller never sees values from an earlier import. The
  // document type is set only on success.
  if (attributes) *attributes = DocumentAttributes{};
  if (html.isEmpty()) return std::nullopt;
  bool ok = false;
  const QString source = decodeHTML(html, encodingName, &ok);
  if (!ok) {
    logWarning(QStringLiteral("HTML import: unknown text encoding %1").arg(encodingName));
    return std::nullopt;
  }
  OfflineDocument document;
  document.setHtml(source);
  AttributedString result = attributedStringOfTextDocument(document, baseURLForLinks(baseURL));
  if (attributes) attributes->documentType = HTMLTextDocumentType;
  return result;
}

QList<QTextLayout::FormatRange> formatRangesOfTemporaryAttributes(const TemporaryAttributes& overlay) {
  QList<QTextLayout::FormatRange> ranges;
  for (const auto& run : overlay.runs()) {
    // A run without attributes would give a range that changes nothing.
    if (run.attributes.empty()) continue;
    ranges.append(QTextLayout::FormatRange{int(run.location), int(run.length), charFormatOfAttributes(run.attributes)});
  }
  return ranges;
}

QRectF drawingRect(const QSizeF& textSize, const QRectF& rect, bool centeredHorizontally, bool centeredVertically) {
  QRectF r = rect;
  if (centeredVertically) {
    // With a height of 25 and a text height of 20 the spare 5 halves to 2.5 and rounds to 2. A
    // text taller than the rectangle gives a negative shift, moving the top up: 20 against 30
    // gives -5.
    r.moveTop(r.y() + std::nearbyint((rect.height() - textSize.height()) / 2));
    r.setHeight(std::ceil(textSize.height()));
  }
  // Text too wide to fit keeps the rectangle's full width and left edge, so its lines wrap there;
  // vertical centring has already been applied. The width is rounded down first: 100.2 counts as
  // too wide for 100.5.
  if (textSize.height() > 0 && textSize.width() > std::floor(rect.width())) return r;
  if (centeredHorizontally) {
    r.moveLeft(r.x() + std::nearbyint((rect.width() - textSize.width()) / 2));
    r.setWidth(std::ceil(textSize.width()));
  }
  return r;
}

QSizeF sizeOfAttributedString(const AttributedString& s) {
  const auto document = textDocumentOfAttributedString(s);
  return QSizeF(document->idealWidth(), document->size().height());
}

QSizeF drawInRect(const AttributedString& s, QPainter& painter, const QRectF& rect, bool centeredHorizontally,
                  bool centeredVertically) {
  // Written as negated comparisons so that NaN is turned away along with zero and negative sizes.
  if (!(rect.width() > 0) || !(rect.height() > 0)) return QSizeF(0, 0);
  const auto document = textDocumentOfAttributedString(s);
  // Must be measured before setTextWidth below. This is the size of the unwrapped text, and it is
  // what the caller gets back even when the drawn text wraps.
  const QSizeF size(document->idealWidth(), document->size().height());
  const QRectF target = drawingRect(size, rect, centeredHorizontally, centeredVertically);
  document->setTextWidth(target.width());
  painter.save();
  // Moves the document's origin to the target's corner, so the clip rectangle passed to
  // drawContents starts at 0, 0. The surrounding save and restore give the caller back an
  // unchanged transform.
  painter.translate(target.topLeft());
  document->drawContents(&painter, QRectF(0, 0, target.width(), target.height()));
  painter.restore();
  return size;
}

}  // namespace orvix::text
