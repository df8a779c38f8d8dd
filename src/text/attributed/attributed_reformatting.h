// Reformatting attributed text into paragraphs (judged from font size,
// boldness, line length and paragraph spacing) and cleaning it of paragraph
// styles and special characters.
#pragma once

#include <QString>

#include "text/attributed/attributed_string.h"

namespace orvix::text {

// Collapses every run of space characters and U+FFFC into one blank; true
// when a character is left that is neither white nor U+FFFC.
bool trimForReformatting(AttributedString& line);

// The lines joined into paragraphs: same size and boldness join with a
// blank; a line 2 points or more larger than the one before starts after
// "\n\n", a different size otherwise after "\n"; a blank line, a paragraph
// spacing above 1 or a line over 120 characters that does not end in
// U+2028 closes the paragraph. Characters of remove (when given) are
// deleted from every line first.
AttributedString reformattedAttributedString(const AttributedString& s, const QString& remove = QString());

// A copy without paragraph styles, with U+FFF9 … U+FFFF as "*" and U+2028
// as "\n"; with doubleNewlines every "\n" then becomes "\n\n".
AttributedString cleanedAttributedString(const AttributedString& s, bool doubleNewlines = false);

}  // namespace orvix::text
