/*
 * Builds attributed strings from plain strings, Qt fonts and interface colours. Each builder first
 * writes the attributes it always has, then adds optional ones after testing them, so an absent
 * key means "not specified" rather than a default value. Fonts and colours pass through two shared
 * converters, which keeps all the builders consistent.
 */
#include "ui/widgets/attributed_builders.h"

#include "ui/imaging/system_fonts.h"

namespace orvix::ui {

// Expects a font sized in points: pointSizeF() is -1 for a font sized in pixels.
text::Font textFont(const QFont& font) {
  return text::Font{font.family(), font.pointSizeF(), int(font.weight()), font.italic()};
}

text::Color textColor(const Color& color) {
  // Converted first so that components 0 to 2 are red, green and blue whatever space the colour
  // came in. The builders test isValid() before passing a caller's colour here.
  const Color rgb = color.calibratedRGBColor();
  return text::Color::rgb(rgb.component(0), rgb.component(1), rgb.component(2), rgb.alpha());
}

namespace {

text::LineBreakMode textMode(LineBreakMode mode) {
  switch (mode) {
    case LineBreakMode::WordWrapping: return text::LineBreakMode::WordWrapping;
    case LineBreakMode::CharWrapping: return text::LineBreakMode::CharWrapping;
    case LineBreakMode::Clipping: return text::LineBreakMode::Clipping;
    case LineBreakMode::TruncatingHead: return text::LineBreakMode::TruncatingHead;
    case LineBreakMode::TruncatingTail: return text::LineBreakMode::TruncatingTail;
    case LineBreakMode::TruncatingMiddle: return text::LineBreakMode::TruncatingMiddle;
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets the compiler
  // warn when a new mode is not mapped.
  return text::LineBreakMode::WordWrapping;
}

}  // namespace

text::AttributedString asAttributedString(const QString& string, const std::optional<QFont>& font, const Color& color,
                                          bool underlined) {
  text::Attributes attributes{{text::UnderlineStyleAttributeName, int64_t(underlined ? 1 : 0)}};
  if (font) attributes[text::FontAttributeName] = textFont(*font);
  if (color.isValid()) attributes[text::ForegroundColorAttributeName] = textColor(color);
  return text::AttributedString(string, attributes);
}

text::AttributedString attributedStringByTruncating(const QString& string, LineBreakMode mode,
                                                    const std::optional<QFont>& font, const Color& color,
                                                    bool underlined, bool strikethrough) {
  text::ParagraphStyle paragraph;
  paragraph.lineBreakMode = textMode(mode);
  // Text that is too long is then cut as the mode says, without its letter spacing being squeezed
  // first.
  paragraph.allowsDefaultTighteningForTruncation = false;
  text::Attributes attributes{
      {text::ParagraphStyleAttributeName, paragraph},
      {text::UnderlineStyleAttributeName, int64_t(underlined ? 1 : 0)},
      {text::StrikethroughStyleAttributeName, int64_t(strikethrough ? 1 : 0)},
  };
  if (font) attributes[text::FontAttributeName] = textFont(*font);
  if (color.isValid()) {
    attributes[text::ForegroundColorAttributeName] = textColor(color);
    if (strikethrough) {
      text::Color half = textColor(color);
      // Relative to the text's own alpha: text at 0.8 gets a line at 0.4. Without a valid colour
      // no line colour is written at all.
      half.alpha *= 0.5;
      attributes[StrikethroughColorAttributeName] = half;
    }
  }
  return text::AttributedString(string, attributes);
}

text::AttributedString asAttributedLink(const QString& string, const QUrl& link, const Color& background) {
  text::Attributes attributes{
      {text::FontAttributeName, textFont(smallSystemFont())},
      {text::ForegroundColorAttributeName, textColor(linkColor())},
      {text::UnderlineStyleAttributeName, int64_t(1)},
  };
  // The background depends on the link: with an invalid URL even a valid background is dropped,
  // leaving only the link's look.
  if (link.isValid()) {
    attributes[text::LinkAttributeName] = link;
    if (background.isValid()) attributes[text::BackgroundColorAttributeName] = textColor(background);
  }
  return text::AttributedString(string, attributes);
}

text::AttributedString asAttributedLinkWithBackgroundColor(const QString& string, const Color& background) {
  // Text that QUrl cannot parse gives an invalid URL, so the result has neither a target nor a
  // background.
  return asAttributedLink(string, QUrl(string), background);
}

}  // namespace orvix::ui
