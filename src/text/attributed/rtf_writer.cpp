#include "text/attributed/rtf_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "text/attributed/attachment_pictures.h"

namespace orvix::text {

namespace {

int twips(double points) { return static_cast<int>(std::lround(points * 20.0)); }

int colorComponent(double value) { return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0)); }

// Characters of text, escaped for RTF: ASCII as it stands, the three
// special characters with a backslash, everything else as \uN with the
// one-character fallback "?".
void appendEscaped(QByteArray& out, char16_t c) {
  if (c == u'\\' || c == u'{' || c == u'}') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    out += "\\u";
    out += QByteArray::number(c >= 0x8000 ? static_cast<int>(c) - 0x10000 : static_cast<int>(c));
    out += '?';
  }
}

void appendEscaped(QByteArray& out, const QString& s) {
  for (QChar c : s) appendEscaped(out, c.unicode());
}

class Writer {
 public:
  explicit Writer(const AttributedString& text) : text_(text) {}

  QByteArray write() {
    const QString& s = text_.string();
    bool paragraphStart = true;
    for (const AttributedString::Run& run : text_.runs()) {
      const QByteArray format = characterFormat(run.attributes);
      const QString link = linkOf(run.attributes);
      for (uint64_t p = run.location; p < run.location + run.length; ++p) {
        const char16_t c = s.at(static_cast<qsizetype>(p)).unicode();
        if (c == u'\n' && p > 0 && s.at(static_cast<qsizetype>(p - 1)) == u'\r') continue;  // CR LF: one end
        if (paragraphStart) {
          body_ += paragraphFormat(p);
          paragraphStart = false;
        }
        if (c == u'\n' || c == u'\r' || c == 0x2029 || c == 0x000C) {
          // Paragraph ends stay outside link fields, so that the next
          // paragraph's settings are never undone by a closing group.
          closeField();
          body_ += c == 0x000C ? "\\page\n" : "\\par\n";
          paragraphStart = true;
          continue;
        }
        if (c == AttachmentCharacter) {
          // Pictures go in as they are; other attachments have no place in RTF.
          if (const AttachmentRef* a = attributeValue<AttachmentRef>(run.attributes, AttachmentAttributeName))
            if (const auto picture = pictureOfAttachment(*a)) appendPicture(*picture);
          continue;
        }
        if (!link.isEmpty() && !inField_) openField(link);
        QByteArray& current = inField_ ? fieldFormat_ : outerFormat_;
        if (current != format) {
          body_ += format;
          current = format;
        }
        if (c == u'\t') body_ += "\\tab ";
        else if (c == 0x2028) body_ += "\\line ";
        else appendEscaped(body_, c);
      }
      closeField();
    }
    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n";
    if (!fonts_.empty()) {
      out += "{\\fonttbl";
      for (size_t i = 0; i < fonts_.size(); ++i) {
        out += "{\\f" + QByteArray::number(static_cast<qulonglong>(i)) + "\\fnil\\fcharset0 ";
        appendFontName(out, fonts_[i]);
        out += ";}";
      }
      out += "}\n";
    }
    if (!colors_.empty()) {
      out += "{\\colortbl;";
      for (const Color& c : colors_)
        out += "\\red" + QByteArray::number(colorComponent(c.red)) + "\\green" +
               QByteArray::number(colorComponent(c.green)) + "\\blue" + QByteArray::number(colorComponent(c.blue)) +
               ';';
      out += "}\n";
    }
    out += body_;
    out += "}\n";
    return out;
  }

 private:
  // Font names end at ";" in the font table and are read as Latin-1 bytes.
  static void appendFontName(QByteArray& out, const QString& family) {
    for (QChar c : family) {
      const char16_t u = c.unicode();
      if (u == u';') continue;
      if (u == u'\\' || u == u'{' || u == u'}') {
        out += '\\';
        out += static_cast<char>(u);
      } else {
        out += u >= 0x20 && u <= 0xFF && u != 0x7F ? static_cast<char>(u) : '?';
      }
    }
  }

  int fontIndex(const QString& family) {
    const auto it = std::find(fonts_.begin(), fonts_.end(), family);
    if (it != fonts_.end()) return static_cast<int>(it - fonts_.begin());
    fonts_.push_back(family);
    return static_cast<int>(fonts_.size() - 1);
  }

  int colorIndex(const Color& color) {
    const Color opaque = Color::rgb(color.red, color.green, color.blue);
    const auto it = std::find(colors_.begin(), colors_.end(), opaque);
    if (it != colors_.end()) return static_cast<int>(it - colors_.begin()) + 1;
    colors_.push_back(opaque);
    return static_cast<int>(colors_.size());
  }

  // The whole character state, from \plain on, so that each run stands on
  // its own.
  QByteArray characterFormat(const Attributes& a) {
    QByteArray f = "\\plain";
    if (const Font* font = attributeValue<Font>(a, FontAttributeName)) {
      if (!font->family.isEmpty()) f += "\\f" + QByteArray::number(fontIndex(font->family));
      const int halfPoints = static_cast<int>(std::lround(font->pointSize * 2.0));
      if (halfPoints > 0) f += "\\fs" + QByteArray::number(halfPoints);
      if (font->isBold()) f += "\\b";
      if (font->italic) f += "\\i";
    }
    if (integerAttribute(a, UnderlineStyleAttributeName) != 0) f += "\\ul";
    if (integerAttribute(a, StrikethroughStyleAttributeName) != 0) f += "\\strike";
    if (const Color* c = attributeValue<Color>(a, ForegroundColorAttributeName))
      f += "\\cf" + QByteArray::number(colorIndex(*c));
    if (const Color* c = attributeValue<Color>(a, BackgroundColorAttributeName))
      f += "\\cb" + QByteArray::number(colorIndex(*c));
    f += ' ';
    return f;
  }

  QByteArray paragraphFormat(uint64_t index) const {
    QByteArray f = "\\pard";
    const ParagraphStyle* style = attributeValue<ParagraphStyle>(text_.attributesAtIndex(index),
                                                                 ParagraphStyleAttributeName);
    if (style) {
      switch (style->alignment) {
        case TextAlignment::Left: f += "\\ql"; break;
        case TextAlignment::Right: f += "\\qr"; break;
        case TextAlignment::Center: f += "\\qc"; break;
        case TextAlignment::Justified: f += "\\qj"; break;
        case TextAlignment::Natural: break;
      }
      const auto value = [&f](const char* word, int v) {
        if (v != 0) f += QByteArray("\\") + word + QByteArray::number(v);
      };
      value("sb", twips(style->paragraphSpacingBefore));
      value("sa", twips(style->paragraphSpacing));
      value("li", twips(style->headIndent));
      value("fi", twips(style->firstLineHeadIndent - style->headIndent));
      // A tail indent of 0 or less counts from the right margin.
      if (style->tailIndent < 0) value("ri", twips(-style->tailIndent));
    }
    f += ' ';
    return f;
  }

  static QString linkOf(const Attributes& a) {
    if (const QUrl* url = attributeValue<QUrl>(a, LinkAttributeName)) return url->toString(QUrl::FullyEncoded);
    if (const QString* s = attributeValue<QString>(a, LinkAttributeName)) return *s;
    return QString();
  }

  // A PNG or JPEG picture as a \pict group: its size in pixels and, as the
  // size to show, in twips at 96 pixels per inch; the data in hexadecimal.
  void appendPicture(const AttachmentPicture& picture) {
    body_ += picture.format == AttachmentPicture::Format::PNG ? "{\\pict\\pngblip" : "{\\pict\\jpegblip";
    body_ += "\\picw" + QByteArray::number(picture.width) + "\\pich" + QByteArray::number(picture.height);
    body_ += "\\picwgoal" + QByteArray::number(qint64(picture.width) * 15) + "\\pichgoal" +
             QByteArray::number(qint64(picture.height) * 15) + '\n';
    const QByteArray hex = picture.data.toHex();
    for (qsizetype at = 0; at < hex.size(); at += 128) body_ += hex.mid(at, 128) + '\n';
    body_ += '}';
  }

  void openField(const QString& link) {
    body_ += "{\\field{\\*\\fldinst HYPERLINK \"";
    // The target ends at the next quotation mark.
    appendEscaped(body_, QString(link).replace(u'"', QStringLiteral("%22")));
    body_ += "\"}{\\fldrslt ";
    inField_ = true;
    fieldFormat_.clear();
  }

  void closeField() {
    if (!inField_) return;
    body_ += "}}";
    inField_ = false;
  }

  const AttributedString& text_;
  QByteArray body_;
  std::vector<QString> fonts_;
  std::vector<Color> colors_;
  // The character state last written outside a field and inside the open
  // field (a group: closing it returns to the outer state).
  QByteArray outerFormat_;
  QByteArray fieldFormat_;
  bool inField_ = false;
};

}  // namespace

QByteArray writeRTF(const AttributedString& text) {
  if (text.isEmpty()) return QByteArray();
  return Writer(text).write();
}

}  // namespace orvix::text
