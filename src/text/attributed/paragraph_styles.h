// Paragraph-style factories (alignment, line breaking, evenly spaced tab
// stops, block quotes and code blocks drawn as boxed text blocks) and the
// minimum and maximum line height of a whole text.
#pragma once

#include <optional>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

ParagraphStyle defaultParagraphStyleWithAlignment(TextAlignment alignment);
// Tightening for truncation off.
ParagraphStyle defaultParagraphStyleWithLineBreakMode(LineBreakMode mode);
// count left-aligned stops at interval, 2 × interval … count × interval and
// no default stops.
ParagraphStyle defaultParagraphStyleWithTabStopInterval(double interval, uint64_t count);
// One block: a left border of 6 points in the colour, padding and margin of
// 8 points. screenOnly gives a plain block, else the cell (0, 0) of a
// one-column table. Nothing without a colour.
std::optional<ParagraphStyle> defaultParagraphStyleWithBlockQuoteColor(const std::optional<Color>& color,
                                                                       bool screenOnly);
// One block: the code colour as background, 100 % wide, padding 8 points
// and a 1-point border in the border colour. Nothing without both colours.
std::optional<ParagraphStyle> defaultParagraphStyleWithCodeColor(const std::optional<Color>& color,
                                                                 const std::optional<Color>& borderColor,
                                                                 bool screenOnly);

// The paragraph style of the first character (or the default one), with
// the minimum (maximum) line height set, over the whole text: later
// paragraphs lose their own styles. An empty text is left alone.
void setMinimumLineHeight(AttributedString& s, double height);
void setMaximumLineHeight(AttributedString& s, double height);

}  // namespace orvix::text
