// Marker ranges: a start and an end marker that delimit a region of a text
// (the robot's text, date and title markers), and the searches between
// markers.
//
//   StringRange r(u"<b>"_s, u"</b>"_s);
//   substringWithStringRange(u"x<b>y</b>"_s, &r, 0);        // "y"
//   stringRangeWithStart(html, u"<!--t-->"_s, {}, false, 1); // to the end
//
// Options are the string comparison bits: 1 case-insensitive, 2 literal
// (no canonical equivalence), 4 backwards, 8 anchored, 128 diacritic-
// insensitive, 256 width-insensitive (others are dropped). Start-marker
// searches keep 0x187, end-marker searches and the walk 0x183. Positions are
// UTF-16 units; a match never starts or ends inside a character.
//
// Thread-safety: a StringRange is filled before the crawl and only read
// afterwards; the functions keep no state.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "platform/types.h"

namespace orvix::robot {

inline constexpr uint64_t StartMarkerOptions = 0x187;
inline constexpr uint64_t EndMarkerOptions = 0x183;

class StringRange {
 public:
  StringRange() = default;
  StringRange(const QString& start, const QString& end) { setStartEnd(start, end); }
  // An empty or nil marker is stored as nil.
  void setStartEnd(const QString& start, const QString& end);
  const QString& start() const { return start_; }
  const QString& end() const { return end_; }
  void setStart(const QString& start) { start_ = start; }
  void setEnd(const QString& end) { end_ = end; }

 private:
  QString start_, end_;
};

// `needle` in `range` of `text` under the options; RangeNotFound when absent
// or empty.
Range rangeOfString(const QString& text, const QString& needle, uint64_t options, Range range);

// The region between the markers (markers excluded), or RangeNotFound. A
// missing end marker gives the rest of the text unless `isRequired` or the
// backwards bit is set.
Range stringRangeWithStart(const QString& text, const QString& start, const QString& end, bool isRequired,
                           uint64_t options);
// The region's text; nil when not found or empty.
QString substringWithStart(const QString& text, const QString& start, const QString& end, uint64_t options);
QString substringWithStringRange(const QString& text, const StringRange* range, uint64_t options);
// Every marked region, markers included, with its range.
using SubstringHandler = std::function<void(const QString& substring, Range range)>;
void enumerateSubstringsWithStart(const QString& text, const QString& start, const QString& end, uint64_t options,
                                  const SubstringHandler& handler);
void enumerateSubstringsWithStringRange(const QString& text, const StringRange* range, uint64_t options,
                                        const SubstringHandler& handler);
// Location of the first listed string (in list order) that occurs at or
// after `start`; NotFound when none does.
uint64_t findStrings(const QString& text, const QStringList& strings, uint64_t options = 0, uint64_t start = 0);
// Deletes the first marked region, both markers included.
void deleteCharactersInRangeWithStart(QString& text, const QString& start, const QString& end, uint64_t options);
void deleteCharactersInStringRange(QString& text, const StringRange* range, uint64_t options);

}  // namespace orvix::robot
