// Lines of a text and the line ends at its end.
//
// Line ends are U+0003, LF, FF, CR, U+2028, U+2029, U+FEFF and U+FFFC; a CR
// directly followed by LF is one line end of two units. A line includes its
// line end; the last line may have none, and a text that ends in a line end
// has no empty line after it: "a\r\nb" is (0,3),(3,1); "a\n\n" is (0,2),(2,1).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/types.h"

namespace orvix::text {

// Called with the text's units and a line's location and length (line end
// included); returning true stops the walk.
using LineRangeHandler = std::function<bool(const char16_t* units, uint64_t location, uint64_t length)>;
// Called with a one-unit string, its index and a stop flag.
using CharacterHandler = std::function<void(const QString& character, uint64_t index, bool* stop)>;

void enumerateLineRanges(const QString& s, const LineRangeHandler& handler);
uint64_t numberOfLines(const QString& s);
// The lines as strings, each with its line end.
QStringList lines(const QString& s);
// Index of the line holding the range's first unit; NotFound for an empty
// range or one starting at or after the end.
uint64_t lineOfRange(const QString& s, Range range);
// The text before the first line-end unit (the whole text without one).
QString firstLine(const QString& s);
// The run of line-end units at the end of the text ("" when there is none).
QString feedOfLine(const QString& s);
bool hasFeedOfLine(const QString& s);
uint64_t lengthOfFeedOfLine(const QString& s);
// Calls handler per unit until it sets its stop flag. The length is read
// again after each call, so a handler may edit the string it walks. A missing
// handler is a programming error.
void enumerateCharacters(const QString& s, const CharacterHandler& handler);

}  // namespace orvix::text
