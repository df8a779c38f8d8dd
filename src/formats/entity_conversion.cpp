/*
 * Replaces HTML character references in UTF-16 text by their characters, and characters by
 * references. convertEntities2Characters is the general decoder, working on raw buffers in one
 * pass; two of the QString functions wrap it, while the standard variant has its own small scanner
 * for a few fixed spellings. Encoding goes either through the entity table, with decimal numbers
 * for what the table lacks, or through a mode that touches only markup or only non-ASCII
 * characters. The scanners return the input string itself when they find nothing to replace.
 * Results are not scanned again, so "&amp;lt;" decodes to "&lt;".
 */
#include "formats/entity_conversion.h"

#include "formats/character_entities.h"
#include "text/character_tables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace orvix::formats {
namespace {

// A name or number that, with the unit that ends it, spans more units than
// this is not a reference.
constexpr uint64_t kMaxReferenceSpan = 31;

// The table's names sorted for a binary search (table order has no effect
// on the result: no two entries share a name).
const std::vector<const CharacterEntity*>& sortedEntities() {
  // Built once, on first use. It holds pointers into the table, not copies, and its strcmp order
  // is the one lookupEntityName searches by; changing one comparison without the other breaks the
  // search.
  static const std::vector<const CharacterEntity*> sorted = [] {
    std::vector<const CharacterEntity*> v;
    const CharacterEntity* table = entityTable();
    for (size_t i = 0; i < kEntityCount; ++i) v.push_back(&table[i]);
    std::sort(v.begin(), v.end(),
              [](const CharacterEntity* a, const CharacterEntity* b) { return std::strcmp(a->name, b->name) < 0; });
    return v;
  }();
  return sorted;
}

// The character of the table entry named by the low bytes of units, or 0.
char16_t lookupEntityName(const char16_t* units, uint64_t n) {
  // Callers must keep n at or below kMaxReferenceSpan; the extra element is for the terminating
  // zero.
  char name[kMaxReferenceSpan + 1];
  for (uint64_t i = 0; i < n; ++i) name[i] = static_cast<char>(units[i] & 0xFF);
  name[n] = 0;
  // Without this, strcmp would stop at the zero and could match a shorter name.
  if (std::memchr(name, 0, n)) return 0;  // a low byte of 0 names nothing
  const auto& sorted = sortedEntities();
  auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                             [](const CharacterEntity* e, const char* key) { return std::strcmp(e->name, key) < 0; });
  // lower_bound gives the first name that is not smaller, which may be a different one, hence the
  // comparison for equality.
  return it != sorted.end() && std::strcmp((*it)->name, name) == 0 ? (*it)->character : 0;
}

bool isMarkupCharacter(char32_t c) { return c == u'"' || c == u'&' || c == u'<' || c == u'>'; }

// True when the units at p spell the ASCII text (exactly, case-sensitive).
bool matchesAt(const char16_t* p, const char* text) {
  // Does no bounds check of its own: the caller makes sure that enough units follow p.
  for (; *text; ++p, ++text)
    if (*p != static_cast<char16_t>(*text)) return false;
  return true;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Start is an offset into both buffers, and the return value is the number of units written from
// there. A conversion always writes fewer units than it reads, so the output never exceeds length,
// and the write position never passes the read position.
uint64_t convertEntities2Characters(const char16_t* source, char16_t* destination, uint64_t start, uint64_t length,
                                    const EntityConversionOptions& options) {
  const bool markupCharacters = options.markupCharacters, onlyNumeric = options.onlyNumeric;
  const bool diacritics = options.diacritics;
  const char16_t* fold = diacritics ? text::initUmlautsCharsTable() : nullptr;
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  const uint64_t end = start + length;
  uint64_t p = start, out = start;
  // Writes one unit, through the diacritics table if that option is set. The fixed names and
  // surrogate pairs bypass it.
  auto put = [&](char16_t c) { destination[out++] = fold ? fold[c] : c; };

  while (p < end) {
    const char16_t c = source[p];
    // An "&" in the last place cannot start a reference; handling it here also lets the code below
    // read source[p + 1].
    if (c != u'&' || p + 1 == end) {
      put(c);
      ++p;
      continue;
    }
    const uint64_t left = end - p;  // units from the "&" to the end of the range

    // The fixed names, with or without ";", never through the fold.
    struct Fixed {
      const char* text;
      uint64_t size;
      char16_t character;
      bool markup;
    };
    // These match as prefixes, without a look at what follows: "&ltb" gives "<b". They are tried
    // before onlyNumeric is looked at, so that option does not turn them off.
    static constexpr Fixed kFixed[] = {
        {"&apos", 5, u'\'', false}, {"&nbsp", 5, 0x00A0, false}, {"&quot", 5, u'"', true},
        {"&amp", 4, u'&', true},    {"&lt", 3, u'<', true},      {"&gt", 3, u'>', true},
    };
    bool fixed = false;
    for (const Fixed& f : kFixed) {
      // The length test has to come before matchesAt, which would otherwise read past the range.
      if ((f.markup && !markupCharacters) || left < f.size || !matchesAt(source + p, f.text)) continue;
      destination[out++] = f.character;
      p += f.size;
      if (p < end && source[p] == u';') ++p;
      fixed = true;
      break;
    }
    if (fixed) continue;

    char32_t value = 0;   // the character found, 0 for none
    uint64_t next = p;    // where processing goes on after a conversion
    if (source[p + 1] == u'#') {
      uint64_t q = p + 2;
      const bool hex = q < end && (source[q] == u'x' || source[q] == u'X');
      if (hex) ++q;
      const uint64_t digitsStart = q;
      char32_t number = 0;
      for (; q < end; ++q) {
        const int d = hex ? hexValue(source[q]) : (source[q] >= u'0' && source[q] <= u'9' ? source[q] - u'0' : -1);
        if (d < 0) break;
        // The cap is one above the last code point, so an oversized number stays invalid instead
        // of wrapping round to a valid one. For "&#233;" the steps are 2, 23 and 233.
        number = std::min<char32_t>(number * (hex ? 16 : 10) + char32_t(d), 0x110000);  // saturates
      }
      const bool terminated = q < end;
      const uint64_t span = q - digitsStart + (terminated ? 1 : 0);
      // Turns down a reference without digits, such as "&#;", as well as zero, surrogates and
      // numbers beyond Unicode. The span counts the ending unit, so at most 30 digits fit before
      // one, or 31 at the end of the range.
      if (p + 2 < end && span <= kMaxReferenceSpan && q > digitsStart && number <= 0x10FFFF &&
          !(number >= 0xD800 && number <= 0xDFFF) && number != 0) {
        value = number;
        // A ";" is swallowed; any other unit that ends the number stays in the text.
        next = terminated && source[q] == u';' ? q + 1 : q;
      }
    } else if (!onlyNumeric) {
      uint64_t q = p + 1;
      while (q < end && text::characterIsMember(alnum, source[q])) ++q;
      const uint64_t n = q - p - 1;
      const bool terminated = q < end;
      // One-letter names are never looked up, and the upper limit keeps the name within the buffer
      // of lookupEntityName.
      if (n > 1 && n + (terminated ? 1 : 0) <= kMaxReferenceSpan) {
        const char16_t* name = source + p + 1;
        auto lowBytesAre = [&](const char* text) {
          if (std::strlen(text) != n) return false;
          for (uint64_t i = 0; i < n; ++i)
            if ((name[i] & 0xFF) != static_cast<uint8_t>(text[i])) return false;
          return true;
        };
        // With markupCharacters off the fixed table skips these four, and they must not come in
        // through the entity table instead.
        if (!lowBytesAre("lt") && !lowBytesAre("gt") && !lowBytesAre("amp") && !lowBytesAre("quot")) {
          value = lowBytesAre("nbsp") ? 0x00A0 : lookupEntityName(name, n);
          if (value) next = terminated && source[q] == u';' ? q + 1 : q;
        }
      }
    }
    // Covers the numeric spellings too: with markupCharacters off, "&#60;" stays as it is, so
    // decoding cannot create new tags.
    if (value && !markupCharacters && isMarkupCharacter(value)) value = 0;
    // Only the "&" is copied. The units after it are then read as ordinary text, so a reference
    // that starts among them is still found.
    if (!value) {
      put(u'&');
      ++p;
      continue;
    }
    // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if (value > 0xFFFF) {
      destination[out++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      destination[out++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      put(static_cast<char16_t>(value));
    }
    p = next;
  }
  return out - start;
}

QString stringByConvertingEntitiesToCharacters(const QString& s, const EntityConversionOptions& options) {
  const qsizetype n = s.size();
  // Strings below four units come back as they are, before any diacritics are folded.
  if (n < 4) return s;
  QString out(n, Qt::Uninitialized);
  auto* units = reinterpret_cast<char16_t*>(out.data());
  const uint64_t written = convertEntities2Characters(reinterpret_cast<const char16_t*>(s.constData()), units, 0,
                                                      uint64_t(n), options);
  // A conversion shortens the text, so an equal length means that none took place. Folding keeps
  // the length, which is why the units must be compared when it is on.
  if (qsizetype(written) == n && (!options.diacritics || std::memcmp(units, s.constData(), size_t(n) * 2) == 0))
    return s;
  out.truncate(qsizetype(written));
  return out;
}

QString stringByConvertingEntitiesToCharactersNonUmlauted(const QString& s, bool diacritics) {
  return stringByConvertingEntitiesToCharacters(s, {.diacritics = diacritics});
}

QString stringByConvertingStandardEntitiesToCharacters(const QString& s) {
  const qsizetype n = s.size();
  if (n < 4) return s;
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  QString out;
  qsizetype copied = 0;  // units of s already in out
  for (qsizetype i = 0; i < n; ++i) {
    if (u[i] != u'&') continue;
    char16_t c = 0;
    qsizetype size = 0;
    if (i + 5 < n && u[i + 5] == u';') {
      if (matchesAt(u + i, "&quot;")) c = u'"', size = 6;
    } else if (i + 4 < n && u[i + 4] == u';') {
      // Only these exact decimal spellings count; "&#060;" or a hex form is left alone.
      if (matchesAt(u + i, "&#60;")) c = u'<';
      else if (matchesAt(u + i, "&#62;")) c = u'>';
      else if (matchesAt(u + i, "&#38;")) c = u'&';
      else if (matchesAt(u + i, "&#34;")) c = u'"';
      else if (matchesAt(u + i, "&amp;")) c = u'&';
      if (c) size = 5;
    } else if (i + 3 < n && u[i + 3] == u';' && u[i + 2] == u't') {
      if (matchesAt(u + i, "&lt;")) c = u'<', size = 4;
      else if (matchesAt(u + i, "&gt;")) c = u'>', size = 4;
    }
    if (!c) continue;
    if (out.isNull()) out.reserve(n);
    out.append(QStringView(u + copied, i - copied));
    out.append(QChar(c));
    // The loop adds the last step itself. Going on behind the reference keeps a decoded "&" from
    // starting another one.
    i += size - 1;
    copied = i + 1;
  }
  if (out.isNull()) return s;
  out.append(QStringView(u + copied, n - copied));
  return out;
}

QString stringByConvertingCharactersToEntities(const QString& s) {
  if (s.isEmpty()) return s;
  // Has to run before entityIndexForCharacter, which gives a negative index for a character
  // without a name.
  initConversionTables();
  QByteArray out;
  out.reserve(s.size() * 2);
  // The longest number, "&#65535;", takes 8 characters and a terminating zero.
  char number[16];
  for (QChar qc : s) {
    const char16_t c = qc.unicode();
    const int index = entityIndexForCharacter(c);
    if (index >= 0) {
      out.append('&').append(entityTable()[index].name).append(';');
    } else if (c < 128) {
      out.append(static_cast<char>(c));
    } else {
      const int size = std::snprintf(number, sizeof number, "&#%d;", int(c));
      out.append(number, size);
    }
  }
  return QString::fromLatin1(out);
}

QString stringByConvertingCharactersToEntities(const QString& s, bool highCharacters) {
  if (s.isEmpty()) return s;
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  const qsizetype n = s.size();
  QString out;
  qsizetype copied = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = u[i];
    QString replacement;
    // The two modes do not overlap: one writes non-ASCII units as decimal numbers and leaves
    // markup alone, the other escapes just the four markup characters. To apply both, escape
    // markup first; the other order turns "&#233;" into "&amp;#233;".
    if (highCharacters) {
      if (c < 128) continue;
      replacement = QStringLiteral("&#%1;").arg(int(c));
    } else {
      switch (c) {
        case u'"': replacement = QStringLiteral("&quot;"); break;
        case u'&': replacement = QStringLiteral("&amp;"); break;
        case u'<': replacement = QStringLiteral("&lt;"); break;
        case u'>': replacement = QStringLiteral("&gt;"); break;
        default: continue;
      }
    }
    if (out.isNull()) out.reserve(n + 16);
    out.append(QStringView(u + copied, i - copied)).append(replacement);
    copied = i + 1;
  }
  // Still null means that no unit was replaced, so the input is returned without a copy of its
  // text.
  if (out.isNull()) return s;
  out.append(QStringView(u + copied, n - copied));
  return out;
}

}  // namespace orvix::formats
