/*
 * Builds paragraph styles by starting from a basic style and changing the few fields that matter.
 * The block quote and code styles share a helper that prepares the text block, then set its
 * colours and widths and add it to the style. The line height setters share one routine that
 * copies the first character's style, changes it and applies it to the text.
 */
#include "text/attributed/paragraph_styles.h"

namespace orvix::text {

ParagraphStyle defaultParagraphStyleWithAlignment(TextAlignment alignment) {
  ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
  style.alignment = alignment;
  return style;
}

ParagraphStyle defaultParagraphStyleWithLineBreakMode(LineBreakMode mode) {
  ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
  style.lineBreakMode = mode;
  style.allowsDefaultTighteningForTruncation = false;
  return style;
}

ParagraphStyle defaultParagraphStyleWithTabStopInterval(double interval, uint64_t count) {
  ParagraphStyle style;
  // Multiplying instead of adding up keeps rounding errors from growing: interval 28 and count 3
  // give stops at 28, 56 and 84. A count of 0 leaves the list empty.
  for (uint64_t i = 1; i <= count; ++i) style.tabStops.push_back(TextTab{interval * static_cast<double>(i)});
  return style;
}

namespace {

// A block for more than the screen is set up as the single cell of a table with one row and one
// column; a screen-only block keeps the defaults of TextBlock.
TextBlock newBlock(bool screenOnly) {
  TextBlock block;
  if (!screenOnly) {
    block.isTableCell = true;
    block.row = 0;
    block.column = 0;
    block.rowSpan = 1;
    block.columnSpan = 1;
    block.numberOfColumns = 1;
  }
  return block;
}

void setLineHeight(AttributedString& s, double height, bool minimum) {
  if (s.isEmpty()) return;
  const ParagraphStyle* first = attributeValue<ParagraphStyle>(s.attributesAtIndex(0), ParagraphStyleAttributeName);
  // The style is copied before addAttribute changes the runs, since the pointer leads into the
  // attributes of the string being edited.
  ParagraphStyle style = first ? *first : ParagraphStyle::defaultParagraphStyle();
  // Only one of the two limits changes. Setting the minimum and then the maximum therefore keeps
  // both.
  if (minimum) style.minimumLineHeight = height;
  else style.maximumLineHeight = height;
  s.addAttribute(ParagraphStyleAttributeName, style, makeRange(0, s.length()));
}

}  // namespace

std::optional<ParagraphStyle> defaultParagraphStyleWithBlockQuoteColor(const std::optional<Color>& color,
                                                                       bool screenOnly) {
  // The colour is optional so that a caller can pass on a failed colour lookup; the result is then
  // empty instead of a style with a made-up colour.
  if (!color) return std::nullopt;
  TextBlock block = newBlock(screenOnly);
  // Colour and border width name the left edge only, whereas the padding and margin widths below
  // name no edge and apply all round.
  block.setBorderColor(*color, TextBlock::MinX);
  block.setWidth(6, TextBlock::Border, TextBlock::MinX);
  block.setWidth(8, TextBlock::Padding);
  block.setWidth(8, TextBlock::Margin);
  ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
  style.textBlocks.push_back(block);
  return style;
}

std::optional<ParagraphStyle> defaultParagraphStyleWithCodeColor(const std::optional<Color>& color,
                                                                 const std::optional<Color>& borderColor,
                                                                 bool screenOnly) {
  if (!color || !borderColor) return std::nullopt;
  TextBlock block = newBlock(screenOnly);
  block.backgroundColor = *color;
  block.contentWidth = 100;
  // This flag turns the width of 100 into a percentage instead of a length.
  block.contentWidthIsPercentage = true;
  block.setWidth(8, TextBlock::Padding);
  block.setWidth(1, TextBlock::Border);
  block.setBorderColor(*borderColor);
  ParagraphStyle style = ParagraphStyle::defaultParagraphStyle();
  style.textBlocks.push_back(block);
  return style;
}

void setMinimumLineHeight(AttributedString& s, double height) { setLineHeight(s, height, true); }
void setMaximumLineHeight(AttributedString& s, double height) { setLineHeight(s, height, false); }

}  // namespace orvix::text
