/*
 * Normalises text through ICU, folds it through per-unit tables, and rewrites ligatures, brackets,
 * dashes and typographic quotes as plainer characters. normalizedUnits does the normalising for
 * nearly everything here, using form 2 where the caller cannot choose; normalizationChanges
 * instead works piece by piece to report what would change. Several functions that return a string
 * detach it, so that it does not share a buffer with the input. An ICU failure is not reported:
 * the text simply stays unnormalised.
 */
#include "text/normalization.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

// Maps 0 to NFD, 1 to NFKD and 3 to NFKC; any other number, 2 included, means NFC. ICU owns the
// returned instance, so it must not be deleted. Null means that ICU could not load it.
const icu::Normalizer2* normalizerForForm(int form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (form) {
    case 0: n = icu::Normalizer2::getNFDInstance(status); break;
    case 1: n = icu::Normalizer2::getNFKDInstance(status); break;
    case 3: n = icu::Normalizer2::getNFKCInstance(status); break;
    default: n = icu::Normalizer2::getNFCInstance(status); break;
  }
  return U_SUCCESS(status) ? n : nullptr;
}

// Returns s itself when it is empty, already normalised or cannot be normalised, so the result may
// share its buffer with the input.
QString normalizedUnits(const QString& s, int form) {
  const icu::Normalizer2* n = normalizerForForm(form);
  if (!n || s.isEmpty()) return s;
  const icu::UnicodeString source(false, units(s), s.size());  // read-only alias
  UErrorCode status = U_ZERO_ERROR;
  if (n->isNormalized(source, status) && U_SUCCESS(status)) return s;
  // ICU calls do nothing when they are handed a failed status, so it is reset in case the check
  // above failed.
  status = U_ZERO_ERROR;
  const icu::UnicodeString result = n->normalize(source, status);
  if (U_FAILURE(status)) return s;
  return stringOfUnits(reinterpret_cast<const char16_t*>(result.getBuffer()), static_cast<uint64_t>(result.length()));
}

// Swaps each unit for its table entry, so the length stays the same. The first loop looks for a
// unit that would change, and if there is none s is returned without a new buffer.
QString foldUnits(const QString& s, ConversionTable table) {
  if (s.isEmpty()) return s;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t i = 0;
  while (i < n && table[u[i]] == u[i]) ++i;
  if (i == n) return s;
  QString out(s.size(), Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  for (uint64_t k = 0; k < n; ++k) o[k] = table[u[k]];
  return out;
}

// Composes before folding, so that a letter followed by a combining mark becomes one unit where
// Unicode has one, and the table can look it up. Unlike foldUnits, it turns a null string into
// emptyString().
QString foldNormalized(const QString& s, ConversionTable table) {
  QString out = normalizedUnits(s, 2);
  out.detach();
  if (out.isNull()) out = emptyString();
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype k = 0; k < out.size(); ++k) o[k] = table[o[k]];
  return out;
}

const char16_t* ligatureLetters(char16_t c) {
  switch (c) {
    case 0x0132: return u"IJ";
    case 0x0133: return u"ij";
    case 0xFB00: return u"ff";
    case 0xFB01: return u"fi";
    case 0xFB02: return u"fl";
    case 0xFB03: return u"ffi";
    case 0xFB04: return u"ffl";
    case 0xFB05: return u"ft";
    case 0xFB06: return u"st";
    default: return nullptr;
  }
}

}  // namespace

void normalizeString(QString& s, int form) { s = normalizedUnits(s, form); }

// Reports each changed stretch as its range in the original s plus its new text. With form 2, "ae"
// + U+0301 + "b" gives one change: location 1, length 2, new text "é". New text may differ in
// length, so applying the changes from last to first keeps the remaining ranges valid.
std::vector<NormalizationChange> normalizationChanges(const QString& s, int form) {
  std::vector<NormalizationChange> changes;
  const icu::Normalizer2* n = normalizerForForm(form);
  if (!n || s.isEmpty()) return changes;
  const icu::UnicodeString source(false, units(s), s.size());  // read-only alias
  UErrorCode status = U_ZERO_ERROR;
  if (n->isNormalized(source, status) && U_SUCCESS(status)) return changes;
  // Normalisation never reaches back across a character that has a boundary
  // before it, so the stretches between such characters are normalised one
  // by one and only those that change are reported. The text's normalised
  // start, which the quick check skips, ends at a boundary too.
  const int32_t total = source.length();
  status = U_ZERO_ERROR;
  int32_t start = n->spanQuickCheckYes(source, status);
  if (U_FAILURE(status)) start = 0;
  while (start < total) {
    // Taking one whole code point first guarantees progress and never splits a surrogate pair; the
    // loop below then adds the characters that can still interact with it.
    int32_t end = source.moveIndex32(start, 1);
    while (end < total && !n->hasBoundaryBefore(source.char32At(end))) end = source.moveIndex32(end, 1);
    const icu::UnicodeString piece = source.tempSubString(start, end - start);
    status = U_ZERO_ERROR;
    if (n->isNormalized(piece, status) && U_SUCCESS(status)) {
      start = end;
      continue;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = n->normalize(piece, status);
    if (U_SUCCESS(status) && result != piece)
      changes.push_back({makeRange(static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)),
                         stringOfUnits(reinterpret_cast<const char16_t*>(result.getBuffer()),
                                       static_cast<uint64_t>(result.length()))});
    start = end;
  }
  return changes;
}

void normalizeLowercaseString(QString& s) { s = fullLowercase(normalizedUnits(s, 2)); }

void normalizeUppercaseString(QString& s) { s = fullUppercase(normalizedUnits(s, 2)); }

// Turns NUL and the private use units U+E000 to U+F8FF into blanks, and lone surrogate halves too
// when surrogates is set, then normalises to NFC.
void fixAndNormalizeString(QString& s, bool surrogates) {
  if (s.isEmpty()) return;
  const qsizetype n = s.size();
  // A surrogate unit is replaced only when it is not half of a pair: a
  // character beyond the BMP (𠮷, 𝒜, 😀) is kept whole.
  auto replaced = [surrogates, n](const char16_t* u, qsizetype i) {
    const char16_t c = u[i];
    if (c == 0 || (c >= 0xE000 && c <= 0xF8FF)) return true;
    if (!surrogates || c < 0xD800 || c > 0xDFFF) return false;
    // A high half needs a low half after it, and the line below asks for a high half before a low
    // one; the end and start of the text are tested first, so no unit outside it is read.
    if (c <= 0xDBFF) return i + 1 >= n || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF;
    return i == 0 || u[i - 1] < 0xD800 || u[i - 1] > 0xDBFF;
  };
  const char16_t* u = units(s);
  qsizetype first = 0;
  while (first < n && !replaced(u, first)) ++first;
  if (first < n) {
    // A blank written for a lone half never breaks a pair beside it.
    char16_t* w = reinterpret_cast<char16_t*>(s.data());
    for (qsizetype i = first; i < n; ++i)
      if (replaced(w, i)) w[i] = u' ';
  }
  normalizeString(s, 2);
}

void convertLigaturesToCharacters(QString& s) {
  if (s.isEmpty()) return;
  std::vector<char16_t> out;
  out.reserve(length(s) * 3);
  for (QChar ch : std::as_const(s)) {
    if (const char16_t* letters = ligatureLetters(ch.unicode())) {
      for (; *letters; ++letters) out.push_back(*letters);
    } else {
      out.push_back(ch.unicode());
    }
  }
  // Each ligature becomes at least two letters, so an equal size proves that nothing was replaced
  // and s can stay as it is.
  if (out.size() != length(s)) s = stringOfUnits(out.data(), out.size());
}

QString normalizedString(const QString& s, int form) {
  if (s.isEmpty()) return s;
  QString copy = normalizedUnits(s, form);
  // normalizedUnits may hand back s itself, so this gives the result its own buffer.
  copy.detach();
  return copy;
}

QString normalizedLowercaseString(const QString& s) {
  if (s.isEmpty()) return s;
  QString copy = s;
  normalizeLowercaseString(copy);
  copy.detach();
  return copy;
}

QString normalizedUppercaseString(const QString& s) {
  if (s.isEmpty()) return s;
  QString copy = s;
  normalizeUppercaseString(copy);
  copy.detach();
  return copy;
}

QString fixedAndNormalizedString(const QString& s, bool surrogates) {
  if (s.isEmpty()) return s;
  QString copy = s;
  copy.detach();
  fixAndNormalizeString(copy, surrogates);
  return copy;
}

QString nonUmlautedString(const QString& s) { return foldUnits(s, initUmlautsCharsTable()); }
QString lowercaseNonUmlautedString(const QString& s) { return foldUnits(s, initLowerUmlautsCharsTable()); }
QString uppercaseNonUmlautedString(const QString& s) { return foldUnits(s, initUpperUmlautsCharsTable()); }

QString nonUmlautedNormalizedString(const QString& s) { return foldNormalized(s, initUmlautsCharsTable()); }
QString lowercaseNonUmlautedNormalizedString(const QString& s) {
  return foldNormalized(s, initLowerUmlautsCharsTable());
}
QString uppercaseNonUmlautedNormalizedString(const QString& s) {
  return foldNormalized(s, initUpperUmlautsCharsTable());
}

QString optimizedString(const QString& s) {
  if (s.isEmpty()) return s;
  return stringOfUnits(units(s), length(s));
}

// Differs from optimizedString only for a null string, which becomes emptyString() here.
QString optimizedMutableString(const QString& s) {
  if (s.isEmpty()) return s.isNull() ? emptyString() : s;
  return stringOfUnits(units(s), length(s));
}

// Maps dash and bracket variants to ASCII. The group starting at 0x3010 and its closing partners
// also get a blank on the outside unless white space or the edge of the text is there: "a【b】c"
// becomes "a [b] c".
QString stringByConvertingSquareBracketsAndHyphensToASCII(const QString& s) {
  if (s.isEmpty()) return s;
  const uint8_t* white = whiteCharacterSetRep();
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  std::vector<char16_t> out;
  out.reserve(n * 2);
  bool met = false;
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    switch (c) {
      case u'-': case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212:
        out.push_back(u'-');
        met = true;
        break;
      case u'[': case 0x3016: case 0x3018:
        out.push_back(u'[');
        met = true;
        break;
      case u']': case 0x3017: case 0x3019:
        out.push_back(u']');
        met = true;
        break;
      case 0x3010: case 0x301A: case 0x27E6:
        // Looks at the output and not the source, so a blank already added after a closing bracket
        // counts: "】【" becomes "] [" with one blank.
        if (!out.empty() && !characterIsMember(white, out.back())) out.push_back(u' ');
        out.push_back(u'[');
        met = true;
        break;
      case 0x3011: case 0x301B: case 0x27E7:
        out.push_back(u']');
        if (i + 1 < n && !characterIsMember(white, u[i + 1])) out.push_back(u' ');
        met = true;
        break;
      default:
        out.push_back(c);
    }
  }
  if (!met) return s;
  return stringOfUnits(out.data(), out.size());
}

QString stringByReplacingTypographicQuotes(const QString& s) {
  if (s.isEmpty()) return s;
  struct Replacement {
    char16_t unit;
    const char16_t* text;
  };
  static constexpr Replacement kReplacements[] = {
      {0x00AB, u"\""}, {0x00BB, u"\""}, {0x201A, u"'"}, {0x201B, u"'"},  {0x201C, u"\""},
      {0x201D, u"\""}, {0x201E, u"\""}, {0x201F, u"\""}, {0x2013, u"-"}, {0x2014, u"-"},
      {0x2015, u"-"},  {0x2017, u"_"},  {0x2018, u"'"},  {0x2019, u"'"}, {0x2026, u"..."},
      {0x2032, u"'"},  {0x2033, u"\""}, {0x2039, u"'"},  {0x203A, u"'"},
  };
  // No replacement text contains a unit that the table replaces, so the order of the passes does
  // not affect the result.
  QString copy = s;
  for (const Replacement& r : kReplacements)
    copy.replace(QChar(r.unit), QString::fromUtf16(r.text));
  copy.detach();
  return copy;
}

// Hands over a malloc buffer that the caller must free. It has no terminating NUL, so the returned
// count is the only length.
uint64_t getCharactersOfNormalizedString(const QString& s, char16_t** out) {
  const QString normal = normalizedUnits(s, 2);
  const uint64_t n = length(normal);
  *out = static_cast<char16_t*>(std::malloc((n ? n : 1) * sizeof(char16_t)));
  // Empty text also returns 0, but with a non-null buffer, because at least one unit is requested;
  // a null *out is what marks a failed allocation.
  if (!*out) return 0;
  if (n) std::memcpy(*out, units(normal), n * sizeof(char16_t));
  return n;
}

}  // namespace orvix::text
