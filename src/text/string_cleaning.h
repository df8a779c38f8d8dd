// Copying operations that remove, map, collapse and trim units, and the
// repair of digits that text recognition misreads as letters.
//
// The receiver is never changed. Where nothing changes, most operations
// return the receiver itself (a QString sharing its data); the comments say
// which always make a new string. A null receiver comes back as it is.
//
// Sets are the bit sets of character_tables.h. Line ends are U+0003, LF, FF,
// CR, U+2028, U+2029, U+FEFF and U+FFFC.
#pragma once

#include <QString>

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::text {

// Removing and mapping.
QString stringByRemovingCharactersInRep(const QString& s, const uint8_t* set);     // nil set: receiver
QString stringByRemovingCharactersNotInRep(const QString& s, const uint8_t* set);  // nil set: receiver
QString stringByRemovingWhiteSpaces(const QString& s);
QString stringByRemovingDigits(const QString& s);
QString lowercaseStringByRemovingDigits(const QString& s);  // through the to-lower table
QString uppercaseStringByRemovingDigits(const QString& s);  // through the to-upper table
QString stringByRemovingNonIPCharacters(const QString& s);  // keeps "." and digits
// Keeps letters and digits, each through table when one is given.
QString stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(const QString& s, ConversionTable table);
QString stringByApplyingConversionTable(const QString& s, ConversionTable table);
QString stringByRemovingFeeds(const QString& s);
QString stringByRemovingTabs(const QString& s);
QString stringByRemovingSpaces(const QString& s);
QString stringByTrimmingFeeds(const QString& s);  // trailing line ends

// Collapsing runs into one unit; the receiver when nothing changes.
QString stringByRemovingMultipleSpaces(const QString& s);       // spaces -> " "
QString stringByRemovingMultipleWhiteSpaces(const QString& s);  // white -> " "
QString stringByRemovingMultipleFeeds(const QString& s);        // line ends -> LF

// Trimming: the white set when feeds is true, else the space set.
QString stringByTrimmingPrefixSpacesAndFeeds(const QString& s, bool feeds);
QString stringByTrimmingSuffixSpacesAndFeeds(const QString& s, bool feeds);
QString stringByTrimmingSpacesAndFeeds(const QString& s, bool feeds);
// The range must lie inside s; always a new substring.
QString stringByTrimmingSpacesInRange(const QString& s, Range range, bool feeds);
// The platform's white space and newlines (Z, U+0009..U+000D, U+0085) at
// both ends; always a copy unless s is empty.
QString stringByTrimmingWhiteSpaces(const QString& s);
QString stringByTrimmingCharactersNotInRep(const QString& s, const uint8_t* set);
QString stringByTrimmingPrefixCharactersNotInRep(const QString& s, const uint8_t* set);
QString stringByTrimmingSuffixCharactersNotInRep(const QString& s, const uint8_t* set);
QString stringByTrimmingCharacter(const QString& s, char16_t c);
QString stringByTrimmingPrefixCharacter(const QString& s, char16_t c);
QString stringByTrimmingSuffixCharacter(const QString& s, char16_t c);
// Removes pairs of c, one at each end, while both ends hold it ("**b**" -> "b").
QString stringByTrimmingEnclosingCharacter(const QString& s, char16_t c);
// Removes '"' and '\'' at both ends, each end on its own.
QString stringByTrimmingQuotes(const QString& s);
// Removes U+2026 and "." at the end.
QString stringByTrimmingEllipsis(const QString& s);
QString stringByTrimmingDigits(const QString& s);

// OCR repair: "I" and "l" -> "1", "O" -> "0", "S" -> "5".
// With amounts set (numbers in running text) every unit is repaired and
// blanks inside numbers are dropped ("l2,SO EUR" -> "12,50 EUR"). Without
// it (short date fields) only texts of 2 or 4 units are repaired.
QString stringByFixingOCRIssues(const QString& s, bool amounts);

}  // namespace orvix::text
