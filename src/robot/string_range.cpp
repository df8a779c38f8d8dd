/*
 * Finds regions between markers in UTF-16 text and returns, cuts out, walks or deletes them. All
 * searches end in rangeOfString, which uses a plain Qt search when the options allow it and
 * otherwise folds text and needle alike, searches the folded units and maps the hit back to source
 * positions. The region functions look for the start marker first and for the end marker only
 * behind it, masking the options before each search.
 */
#include "robot/string_range.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace orvix::robot {
namespace {

constexpr uint64_t CaseInsensitive = 1, Literal = 2, Backwards = 4, DiacriticInsensitive = 128, WidthInsensitive = 256;

// A text folded for comparison, with the source range of every folded unit.
struct Folded {
  std::u16string units;
  // Both run parallel to units. One source character can own several units: é at position 0 folds
  // to e and U+0301, both with the range [0, 1).
  std::vector<uint32_t> from, to;  // source [from, to) of each folded unit
};

// Folds [begin, end) of s one code point at a time: canonical decomposition
// (unless literal), width folding, nonspacing marks dropped (diacritic-
// insensitive), full case folding (case-insensitive).
Folded fold(const char16_t* s, uint32_t begin, uint32_t end, uint64_t options) {
  Folded f;
  f.units.reserve(end - begin);
  f.from.reserve(end - begin);
  f.to.reserve(end - begin);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const bool literal = options & Literal;
  for (uint32_t i = begin; i < end;) {
    const uint32_t start = i;
    UChar32 cp;
    U16_NEXT(s, i, end, cp);
    icu::UnicodeString piece;
    const int dt = u_getIntPropertyValue(cp, UCHAR_DECOMPOSITION_TYPE);
    // Only wide and narrow forms take the compatibility mapping, so other compatibility characters
    // such as ligatures stay distinct. A code point without a mapping falls through to the next
    // branch and finally stands for itself.
    if ((options & WidthInsensitive) && (dt == U_DT_WIDE || dt == U_DT_NARROW) && U_SUCCESS(status) &&
        nfkd->getDecomposition(cp, piece)) {
    } else if (!literal && U_SUCCESS(status) && nfd->getDecomposition(cp, piece)) {
    } else {
      piece = icu::UnicodeString(cp);
    }
    // Works on the decomposed piece: é arrives as e + U+0301 and leaves as e. Under the literal
    // option é was not decomposed and keeps its accent.
    if (options & DiacriticInsensitive) {
      icu::UnicodeString kept;
      for (int32_t k = 0; k < piece.length();) {
        const UChar32 c = piece.char32At(k);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        k += U16_LENGTH(c);
      }
      piece = kept;
    }
    // Folding can lengthen the piece, as ß becomes ss; both units then get the same source range.
    if (options & CaseInsensitive) piece.foldCase();
    for (int32_t k = 0; k < piece.length(); ++k) {
      f.units.push_back(piece.charAt(k));
      f.from.push_back(start);
      f.to.push_back(i);
    }
  }
  return f;
}

// Backwards and 8 do not change which characters are equal, so they may accompany Literal. Options
// 0 is not plain, because canonical equivalence needs the folding.
bool isPlain(uint64_t options) { return (options & ~(Backwards | 8ULL)) == Literal; }

}  // namespace

void StringRange::setStartEnd(const QString& start, const QString& end) {
  start_ = start.isEmpty() ? QString() : start;
  end_ = end.isEmpty() ? QString() : end;
}

Range rangeOfString(const QString& text, const QString& needle, uint64_t options, Range range) {
  const uint64_t length = uint64_t(text.size());
  if (needle.isEmpty() || range.location > length) return RangeNotFound;
  const uint64_t rangeEnd = std::min(length, range.location + range.length);
  if (rangeEnd <= range.location) return RangeNotFound;
  const bool backwards = options & Backwards;
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  if (isPlain(options)) {
    const QStringView region(s + range.location, qsizetype(rangeEnd - range.location));
    const qsizetype at = backwards ? region.lastIndexOf(needle) : region.indexOf(needle);
    if (at < 0) return RangeNotFound;
    return {range.location + uint64_t(at), uint64_t(needle.size())};
  }
  // Folded ranges are already positions in the whole text, so unlike the plain branch no
  // range.location is added to the result.
  const Folded hay = fold(s, uint32_t(range.location), uint32_t(rangeEnd), options);
  const Folded pin = fold(reinterpret_cast<const char16_t*>(needle.utf16()), 0, uint32_t(needle.size()), options);
  // A needle of nothing but nonspacing marks can fold to nothing. It has to stop here, since the
  // index of the last matched unit below needs at least one unit.
  if (pin.units.empty() || pin.units.size() > hay.units.size()) return RangeNotFound;
  const std::u16string_view h(hay.units), p(pin.units);
  size_t at = backwards ? h.rfind(p) : h.find(p);
  while (at != std::u16string_view::npos) {
    const size_t last = at + p.size() - 1;
    // The match must cover whole source characters.
    const bool startsClean = at == 0 || hay.from[at - 1] != hay.from[at];
    // For the needle e in éx the hit covers unit 0, but unit 1, the accent, comes from the same
    // character, so the hit is refused.
    const bool endsClean = last + 1 == hay.units.size() || hay.from[last + 1] != hay.from[last];
    if (startsClean && endsClean) return {hay.from[at], uint64_t(hay.to[last] - hay.from[at])};
    if (backwards) {
      // Without this stop at - 1 would wrap to the largest size_t and rfind would find the same
      // hit forever.
      if (at == 0) break;
      at = h.rfind(p, at - 1);
    } else {
      // Moves one unit, not a needle's length, because a valid match may overlap the refused one.
      at = h.find(p, at + 1);
    }
  }
  return RangeNotFound;
}

Range stringRangeWithStart(const QString& text, const QString& start, const QString& end, bool isRequired,
                           uint64_t options) {
  if (start.isEmpty()) return RangeNotFound;
  const uint64_t length = uint64_t(text.size());
  const Range s = rangeOfString(text, start, options & StartMarkerOptions, {0, length});
  if (!s.found()) return RangeNotFound;
  const uint64_t a = s.location + s.length;
  const uint64_t rest = length - a;
  if (!end.isEmpty()) {
    // The mask drops the backwards bit: even after a backwards start search, the first end marker
    // behind the start counts.
    const Range e = rangeOfString(text, end, options & EndMarkerOptions, {a, rest});
    if (e.found()) return {a, e.location - a};
  }
  if (isRequired || (options & Backwards)) return RangeNotFound;
  return {a, rest};
}

QString substringWithStart(const QString& text, const QString& start, const QString& end, uint64_t options) {
  const Range r = stringRangeWithStart(text, start, end, false, options);
  // An empty region and a missing one both give a null string; callers that must tell them apart
  // need stringRangeWithStart.
  if (!r.found() || r.length == 0) return QString();
  return text.mid(qsizetype(r.location), qsizetype(r.length));
}

QString substringWithStringRange(const QString& text, const StringRange* range, uint64_t options) {
  if (!range) return QString();
  return substringWithStart(text, range->start(), range->end(), options);
}

void enumerateSubstringsWithStart(const QString& text, const QString& start, const QString& end, uint64_t options,
                                  const SubstringHandler& handler) {
  if (start.isEmpty() || end.isEmpty() || !handler || text.isEmpty()) return;
  const uint64_t length = uint64_t(text.size());
  // Used for both markers, so the walk runs forward whatever the caller passes.
  const uint64_t o = options & EndMarkerOptions;
  uint64_t p = 0;
  while (p < length) {
    const Range s = rangeOfString(text, start, o, {p, length - p});
    if (!s.found()) return;
    const uint64_t a = s.location + s.length;
    if (a >= length) return;
    const Range e = rangeOfString(text, end, o, {a, length - a});
    if (!e.found()) return;
    p = e.location + e.length;
    const Range region{s.location, p - s.location};
    handler(text.mid(qsizetype(region.location), qsizetype(region.length)), region);
  }
}

void enumerateSubstringsWithStringRange(const QString& text, const StringRange* range, uint64_t options,
                                        const SubstringHandler& handler) {
  if (range) enumerateSubstringsWithStart(text, range->start(), range->end(), options, handler);
}

uint64_t findStrings(const QString& text, const QStringList& strings, uint64_t options, uint64_t start) {
  if (strings.isEmpty() || strings.first().isNull()) return NotFound;
  const uint64_t length = uint64_t(text.size());
  if (start >= length) return NotFound;
  for (const QString& s : strings) {
    // A null string ends the list, while an empty one merely finds nothing and the search goes on.
    if (s.isNull()) break;
    const Range r = rangeOfString(text, s, options & StartMarkerOptions, {start, length - start});
    if (r.found()) return r.location;
  }
  return NotFound;
}

void deleteCharactersInRangeWithStart(QString& text, const QString& start, const QString& end, uint64_t options) {
  if (start.isNull() || end.isNull()) return;
  const uint64_t length = uint64_t(text.size());
  const Range s = rangeOfString(text, start, options & StartMarkerOptions, {0, length});
  if (!s.found()) return;
  const uint64_t a = s.location + s.length;
  const Range e = rangeOfString(text, end, options & EndMarkerOptions, {a, length - a});
  if (!e.found()) return;
  // Reached only with both markers found, so a missing end leaves the text untouched. In a((x))b
  // the markers lie at 1 and 4, so 4 + 2 - 1 = 5 units go and ab remains.
  text.remove(qsizetype(s.location), qsizetype(e.location + e.length - s.location));
}

void deleteCharactersInStringRange(QString& text, const StringRange* range, uint64_t options) {
  if (range) deleteCharactersInRangeWithStart(text, range->start(), range->end(), options);
}

}  // namespace orvix::robot
