/*
 * Maps charset names to encoding numbers, finds the charset that markup declares, and converts
 * between bytes and text with both. Two numberings are in use: 32-bit text encodings for the
 * converter and 64-bit string encodings for callers, joined by kNumberPairs. Markup is read in an
 * assumed encoding first, that text is searched for a declaration, and the bytes are decoded again
 * when it names another encoding; the number of U+FFFD in the results helps to choose between
 * them. The reader for data and the reader for files follow the same plan with different
 * fallbacks, so a change to one does not reach the other.
 */
#include "formats/charsets.h"

#include "formats/entity_conversion.h"
#include "formats/markup_file_types.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "platform/log.h"
#include "services/data_utilities.h"
#include "services/property_list.h"
#include "text/character_tables.h"
#include "text/czech_code_pages.h"
#include "text/string_cleaning.h"
#include "text/string_construction.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace orvix::formats {

// Candidates for stringWithData. Between equally good results the earlier entry wins, so the order
// matters.
const uint32_t japaneseEncodings[14] = {0x0A01, 0x0628, 0x0001, 0x0420, 0x0620, 0x0621, 0x0622,
                                        0x0623, 0x0624, 0x0920, 0x0820, 0x0822, 0x0821, 0x0823};
const uint32_t chineseEncodings[7] = {0x0931, 0x0630, 0x0A05, 0x0631, 0x0A03, 0x0A06, 0x0A09};

namespace {

// The kCF constants are text encodings, the shorter names below are string encodings. UTF-8 is
// 0x08000100 in one and 4 in the other, and the compiler does not notice when they are mixed up.
constexpr uint32_t kCFUTF8 = 0x08000100;
constexpr uint32_t kCFASCII = 0x0600;
constexpr uint32_t kCFBig5 = 0x0A03;
constexpr uint32_t kCFBig5HKSCS = 0x0A06;
constexpr uint32_t kCFEUCCN = 0x0930;
constexpr uint32_t kCFShiftJIS = 0x0A01;
constexpr uint64_t kASCII = 1, kUTF8 = 4, kLatin1 = 5, kShiftJIS = 8, kWindows1251 = 11, kWindows1252 = 12,
                   kWindows1250 = 15,
                   kMacRoman = 30, kUTF16BE = 0x90000100, kUTF16LE = 0x94000100;

// The string-encoding numbers that are not text encoding | 0x80000000.
struct NumberPair {
  uint64_t stringEncoding;
  uint32_t textEncoding;
};
// Searched in both directions, and the first match wins, so a new pair must repeat neither a left
// nor a right number.
constexpr NumberPair kNumberPairs[] = {
    {1, 0x0600},           {2, 0x0B01},           {3, 0x0920},           {4, 0x08000100},
    {5, 0x0201},           {6, 0x0021},           {7, 0x0BFF},           {8, 0x0420},
    {9, 0x0202},           {10, 0x0100},          {11, 0x0502},          {12, 0x0500},
    {13, 0x0503},          {14, 0x0504},          {15, 0x0501},          {21, 0x0820},
    {30, 0x0000},          {0x90000100, 0x10000100}, {0x94000100, 0x14000100}, {0x8C000100, 0x0C000100},
    {0x98000100, 0x18000100}, {0x9C000100, 0x1C000100},
    {kKamenickyStringEncoding, kKamenickyCFStringEncoding}, {kKoi8cs2StringEncoding, kKoi8cs2CFStringEncoding},
};

bool equals(QStringView s, const char* ascii) { return s == QLatin1String(ascii); }
bool startsWith(QStringView s, const char* ascii) { return s.startsWith(QLatin1String(ascii)); }
bool contains(QStringView s, const char* ascii) { return s.contains(QLatin1String(ascii)); }

// Text encoding of a number from the number table, or invalid.
uint32_t encodingOfNumber(uint64_t n, QStringView name) {
  // The number is a whole run of digits from a name without punctuation: "iso-8859-1" arrives as
  // 88591, "iso-8859-15" as 885915 and "windows-1252" as 1252.
  switch (n) {
    case 437: return 0x0400;
    case 646: case 6461: return 0x0920;
    case 708: case 88596: return 0x0206;
    case 737: return 0x0405;
    case 775: return 0x0406;
    case 850: return 0x0410;
    case 851: return 0x0411;
    case 852: return 0x0412;
    case 855: return 0x0413;
    case 857: return 0x0414;
    case 860: return 0x0415;
    case 861: return 0x0416;
    case 862: return 0x0417;
    case 863: return 0x0418;
    case 864: return 0x0419;
    case 865: return 0x041A;
    case 866: return 0x041B;
    case 869: return 0x041C;
    case 874: return 0x041D;
    case 932: return 0x0420;
    case 936: return 0x0421;
    case 949: return 0x0422;
    case 950: return 0x0423;
    case 1250: return 0x0501;
    case 1251: return 0x0502;
    case 1252: return 0x0500;
    case 1253: return 0x0503;
    case 1254: return 0x0504;
    case 1255: return 0x0505;
    case 1256: return 0x0506;
    case 1257: return 0x0507;
    case 1258: return 0x0508;
    case 1361: return 0x0510;
    case 2022:
      // The number alone cannot tell the variants apart, so the full name decides: "iso-2022-jp-2"
      // arrives as "iso2022jp2". Other names with 2022 get the common answer.
      if (equals(name, "iso2022jp1")) return 0x0822;
      if (equals(name, "iso2022jp2")) return 0x0821;
      if (equals(name, "iso2022jp3")) return 0x0823;
      return 0x0820;
    case 8591: case 8859: case 80591: case 85591: case 88191: case 88391: case 88511: case 88571:
    case 88581: case 88591: case 88611: case 88691: case 88791: case 89091: case 99591: case 100591:
    case 810091:
      return 0x0201;
    case 85922: case 88582: case 88592: return 0x0202;
    case 88593: return 0x0203;
    case 88594: return 0x0204;
    case 88595: return 0x0205;
    case 88597: return 0x0207;
    case 88598: return 0x0208;
    case 88599: case 89599: return 0x0209;
    case 885910: return 0x020A;
    case 885911: return 0x020B;
    case 885913: return 0x020D;
    case 885914: return 0x020E;
    case 885915: return 0x020F;
    case 885916: return 0x0210;
    default: break;
  }
  // Six-digit runs from 885101 to 885391 that end in 1, such as 885121, are read like 88591. The
  // real two-digit parts start at 885910, above this range.
  if (n >= 885101 && n <= 885391 && n % 10 == 1) return 0x0201;
  return kInvalidCFStringEncoding;
}

// Expects a name in lower case with letters and digits only. A known number decides before the
// words do: "windows1250" gives 0x0501 through 1250, while "windows" without a known number gives
// 0x0500.
uint32_t encodingOfNormalizedName(QStringView n) {
  // The number rule: the first run of at least three digits.
  const qsizetype length = n.size();
  for (qsizetype i = 0; i < length;) {
    if (n[i] < u'0' || n[i] > u'9') {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < length && n[end] >= u'0' && n[end] <= u'9') ++end;
    // Shorter runs are passed over, so the digits of "utf8", "latin1" or "koi8" are left to the
    // name rules.
    if (end - i >= 3) {
      uint64_t number = 0;
      // Twelve digits fit easily in 64 bits; a longer run counts as unknown and is not computed,
      // so the product cannot overflow.
      bool tooLong = end - i > 12;
      for (qsizetype k = i; k < end && !tooLong; ++k) number = number * 10 + static_cast<uint64_t>(n[k].unicode() - u'0');
      const uint32_t e = tooLong ? kInvalidCFStringEncoding : encodingOfNumber(number, n);
      // An unknown number does not end the search: "gb2312" gives 2312, which the number table
      // lacks, and the name rules below answer instead.
      if (e != kInvalidCFStringEncoding) return e;
      break;  // no later run is tried
    }
    i = end;
  }

  if (startsWith(n, "windows")) return 0x0500;
  // The rest of the name goes to macEncoding, so "macintosh" arrives there as "intosh". Its answer
  // is final, even when it is invalid.
  if (startsWith(n, "mac")) return macEncoding(n.mid(3));
  if (startsWith(n, "xmac")) return macEncoding(n.mid(4));
  if (contains(n, "latin")) {
    // Must come before the "latin1" test, which "latin10" would also satisfy.
    if (contains(n, "latin10")) return 0x0210;
    if (contains(n, "latin1") || equals(n, "latin")) return 0x0201;
    // Starts at latin2, hence the index k - 2: "latin5" takes entry 3, which is 0x0209, and
    // "latin9" takes the last one.
    static const uint32_t latins[] = {0x0202, 0x0203, 0x0204, 0x0209, 0x020A, 0x020D, 0x020E, 0x020F};
    for (int k = 2; k <= 9; ++k)
      if (n.contains(QStringLiteral("latin%1").arg(k))) return latins[k - 2];
  }
  if (equals(n, "iso")) return 0x0201;
  if (equals(n, "visual")) return 0x0208;
  if (equals(n, "xkamcs") || equals(n, "kamcs") || equals(n, "kbkam")) return kKamenickyCFStringEncoding;
  // Must stand before the general "koi8" rule further down, which would also match "koi8cs2".
  if (equals(n, "koi8cs2") || equals(n, "csn369103")) return kKoi8cs2CFStringEncoding;
  if (equals(n, "usascii") || equals(n, "ascii") || contains(n, "utf7")) return kCFASCII;
  if (contains(n, "gb2312")) return kCFEUCCN;
  if (startsWith(n, "gbk")) return 0x0631;
  if (contains(n, "gb18030")) return 0x0632;
  // Also takes some misspellings. The bare "utf" must match as a whole, or "utf16" would end here
  // and not reach its own rule.
  if (equals(n, "utf") || contains(n, "utf8") || contains(n, "utf08") || contains(n, "uft8") ||
      contains(n, "utf2d8") || equals(n, "utf9") || equals(n, "unicode"))
    return kCFUTF8;
  if (contains(n, "utf16")) return 0x0100;
  if (contains(n, "shiftj") || contains(n, "sjis")) return kCFShiftJIS;
  if (startsWith(n, "koi8")) return 0x0A02;
  if (contains(n, "big5")) return kCFBig5;
  if (contains(n, "euckr")) return 0x0940;
  if (contains(n, "eucj")) return 0x0920;
  if (contains(n, "euccn")) return kCFEUCCN;
  if (contains(n, "euctw")) return 0x0931;
  if (equals(n, "ksc56011987") || equals(n, "ksc560187")) return 0x0640;
  if (startsWith(n, "ksc560192")) return 0x0641;
  // A language code such as "en-US" in place of a charset is read as UTF-8.
  if (equals(n, "enus") || equals(n, "engb")) return kCFUTF8;
  if (equals(n, "none")) return kCFASCII;
  return kInvalidCFStringEncoding;
}

// A U+FFFD that the data itself encodes is counted like one the converter put in for bytes it
// could not read.
uint64_t countReplacements(const char16_t* units, uint64_t length) {
  return static_cast<uint64_t>(std::count(units, units + length, u'\uFFFD'));
}

// One conversion into buffer (room for max(bytes, 32) units): the number
// of units written.
uint64_t convertInto(const QByteArray& data, uint32_t encoding, std::vector<char16_t>& buffer) {
  const uint64_t capacity = std::max<uint64_t>(static_cast<uint64_t>(data.size()), 32);
  // The buffer only grows and is used again for the next candidate, so units beyond the returned
  // count may be left from an earlier conversion.
  if (buffer.size() < capacity) buffer.resize(capacity);
  uint64_t written = 0;
  text::convertEncodingToUnicode(reinterpret_cast<const uint8_t*>(data.constData()),
                                 static_cast<uint64_t>(data.size()), encoding, buffer.data(), capacity, &written);
  return written;
}

struct Decoding {
  QString text;  // null: no decoding
  // Stays 0 where the decoder does not count, as with the two Czech tables and bestCandidate.
  uint64_t replacements = 0;
  bool exists() const { return !text.isNull(); }
};

// The two Czech encodings go to decoders of their own; the others are translated to a text
// encoding for the general converter. An unknown number, or a conversion without output, leaves
// the text null.
Decoding decode(const QByteArray& data, uint64_t stringEncoding) {
  Decoding d;
  if (stringEncoding == kKamenickyStringEncoding) {
    d.text = text::stringWithKamenickyData(data);
    return d;
  }
  if (stringEncoding == kKoi8cs2StringEncoding) {
    d.text = text::stringWithKoi8cs2Data(data);
    return d;
  }
  const uint32_t cf = CFStringEncodingForStringEncoding(stringEncoding);
  if (cf == kInvalidCFStringEncoding) return d;
  d.text = tryToCreateStringWithEncoding(data, cf, &d.replacements);
  return d;
}

// The byte-order mark's encoding for data of at least 3 bytes, or 0.
uint64_t byteOrderMarkEncoding(const QByteArray& data) {
  // A UTF-8 mark is not reported here: it gives 0 like unmarked data, and the callers go on to
  // their default encoding.
  if (data.size() < 3) return 0;
  const auto b0 = static_cast<uint8_t>(data[0]), b1 = static_cast<uint8_t>(data[1]);
  if (b0 == 0xFE && b1 == 0xFF) return kUTF16BE;
  if (b0 == 0xFF && b1 == 0xFE) return kUTF16LE;
  return 0;
}

// UTF-16 or UTF-32 in any byte order.
bool isWideUnicode(uint64_t encoding) {
  return encoding == 10 || encoding == kUTF16BE || encoding == kUTF16LE || encoding == 0x8C000100 ||
         encoding == 0x98000100 || encoding == 0x9C000100;
}

// The byte order of markup in UTF-16 without a byte-order mark, by the
// zero bytes beside its first characters: after any white space a "<" and
// a printable ASCII character, each a byte beside a zero byte ("<?xml" is
// 3C 00 3F 00 in little-endian UTF-16 and 00 3C 00 3F in big-endian; a page
// begins "<!DOCTYPE" or "<html"); 0 when the data does not begin so. No
// 8-bit or UTF-8 markup has a zero byte there.
uint64_t unmarkedUTF16MarkupEncoding(const QByteArray& data) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  // Rounded down to an even number, so an odd last byte is left out and every unit read has both
  // its bytes.
  const qsizetype n = data.size() & ~qsizetype(1);
  for (const bool big : {false, true}) {
    const auto unit = [&](qsizetype i) -> uint16_t {
      return big ? uint16_t(p[i] << 8 | p[i + 1]) : uint16_t(p[i + 1] << 8 | p[i]);
    };
    qsizetype i = 0;
    while (i + 1 < n && (unit(i) == u' ' || unit(i) == u'\t' || unit(i) == u'\n' || unit(i) == u'\r')) i += 2;
    // Two whole units are needed. The bytes 3C 00 3F 00 read as 003C and 003F in little-endian
    // order and match; in big-endian order the first would be 3C00, which is no "<".
    if (i + 3 < n && unit(i) == u'<' && unit(i + 2) > 0x20 && unit(i + 2) < 0x7F) return big ? kUTF16BE : kUTF16LE;
  }
  return 0;
}

// Windows-1252 for markup that names no charset (no trusted name, no
// byte-order mark, no declaration of a known charset), read with the
// default UTF-8, and is no UTF-8 but for a few stray bytes: browsers read
// such pages so, and every accented letter stays one instead of each
// becoming U+FFFD. Nothing for UTF-8 with stray bytes (they stay U+FFFD).
Decoding undeclaredWindows1252Decoding(const QByteArray& data, const Decoding& assumedDecoding) {
  // Without a U+FFFD the UTF-8 reading was complete and there is nothing to replace.
  if (assumedDecoding.replacements == 0 || text::isUTF8ButForStrayBytes(data)) return {};
  return decode(data, kWindows1252);
}

// Best of a candidate list as a decoding, with the winner's string encoding.
Decoding bestCandidate(const QByteArray& data, const uint32_t* list, uint64_t count, uint64_t* stringEncoding) {
  Decoding d;
  uint32_t winner = kInvalidCFStringEncoding;
  // The winner's U+FFFD count is not passed on, so replacements stays 0. When no candidate fits,
  // the caller's stringEncoding keeps its value.
  d.text = stringWithData(data, list, count, &winner);
  if (d.exists() && stringEncoding) *stringEncoding = stringEncodingForCFStringEncoding(winner);
  return d;
}

// Recognizes names left from a page template, such as "%charset%". This only keeps them out of the
// log; their encoding is still invalid.
bool isTemplateRemnant(const QString& name) {
  if (name.isEmpty()) return true;
  const QChar c = name.front();
  return c == u'%' || c == u'/' || c == u'0' || c == u'<' || c == u'>' ||
         name.compare(QLatin1String("auto"), Qt::CaseInsensitive) == 0;
}

bool isMetaName(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  return nameLength == 4 && tagNameIs(u, nameStart, nameLength, "META");
}
bool isStartTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  // The length test comes first, so the character behind "<" exists when it is read. An end tag
  // such as "</meta>" declares nothing.
  return tagLength > 2 && u[tagStart + 1] != u'/';
}

}  // namespace

// ---------------------------------------------------------------------------
// Numberings

uint64_t stringEncodingForCFStringEncoding(uint32_t encoding) {
  // Tested first, since the OR at the end would otherwise make an ordinary-looking number of the
  // invalid mark.
  if (encoding == kInvalidCFStringEncoding) return kInvalidStringEncoding;
  for (const NumberPair& p : kNumberPairs)
    if (p.textEncoding == encoding) return p.stringEncoding;
  // An encoding outside the table carries its number in the low bits: 0x0A05 becomes 0x80000A05,
  // and the function below takes the bit off again.
  return 0x80000000ull | encoding;
}

uint32_t CFStringEncodingForStringEncoding(uint64_t encoding) {
  for (const NumberPair& p : kNumberPairs)
    if (p.stringEncoding == encoding) return p.textEncoding;
  // Accepts a number only when bit 31 is set and no higher bit is. A small number that the table
  // does not list is therefore invalid and not taken for a text encoding.
  if ((encoding & 0xFFFFFFFF80000000ull) == 0x80000000ull && encoding != kInvalidStringEncoding)
    return static_cast<uint32_t>(encoding & 0x7FFFFFFF);
  return kInvalidCFStringEncoding;
}

// ---------------------------------------------------------------------------
// Charset names

uint32_t macEncoding(QStringView r) {
  // Receives what follows "mac" or "xmac" in the normalized name: nothing for "mac" itself,
  // "intosh" for "macintosh".
  if (r.isEmpty() || equals(r, "roman") || equals(r, "osroman") || equals(r, "intosh")) return 0x0000;
  if (equals(r, "romanlatin")) return 0x0A04;
  if (contains(r, "chinesetrad")) return 2;
  if (contains(r, "chinesesimp")) return 25;
  if (contains(r, "centraleur")) return 29;
  struct MacName {
    const char* name;
    uint32_t encoding;
  };
  static const MacName names[] = {
      {"cyrillic", 7},    {"ce", 29},         {"japanese", 1},   {"korean", 3},     {"arabic", 4},
      {"hebrew", 5},      {"greek", 6},       {"devanagari", 9}, {"gurmukhi", 10},  {"gujarati", 11},
      {"oriya", 12},      {"bengali", 13},    {"tamil", 14},     {"telugu", 15},    {"kannada", 16},
      {"malayalam", 17},  {"sinhalese", 18},  {"burmese", 19},   {"khmer", 20},     {"thai", 21},
      {"laotian", 22},    {"georgian", 23},   {"armenian", 24},  {"tibetan", 26},   {"mongolian", 27},
      {"ethiopic", 28},   {"vietnamese", 30}, {"extarabic", 31}, {"turkish", 35},   {"croatian", 36},
      {"icelandic", 37},  {"romanian", 38},   {"celtic", 39},    {"gaelic", 40},    {"farsi", 140},
      {"ukrainian", 152}, {"inuit", 236},
  };
  // Compared as a whole, so "extarabic" is not mistaken for "arabic".
  for (const MacName& m : names)
    if (equals(r, m.name)) return m.encoding;
  return kInvalidCFStringEncoding;
}

uint32_t charset2CFStringEncoding(const QString& name) {
  if (name.isNull()) return kInvalidCFStringEncoding;
  // Case and punctuation are removed here, so "ISO-8859-1", "iso_8859-1" and "iso88591" all become
  // "iso88591".
  const QString n =
      text::stringByRemovingNonAlphaNumericCharactersAndApplyingConversionTable(name, text::initLowerCharsTable());
  if (n.isNull() || n.size() < 3) return kInvalidCFStringEncoding;
  return encodingOfNormalizedName(n);
}

uint64_t charset2NSStringEncoding(const QString& name) {
  const uint32_t cf = charset2CFStringEncoding(name);
  // The number table pairs 8 with 0x0420, not with this value. Without this line the name would
  // give 0x80000A01, and the tests for kShiftJIS in the markup reader would not match.
  if (cf == kCFShiftJIS) return kShiftJIS;
  // The Czech encodings are answered before canConvertEncoding is asked, as decode() uses separate
  // decoders for them.
  if (cf == kKamenickyCFStringEncoding) return kKamenickyStringEncoding;
  if (cf == kKoi8cs2CFStringEncoding) return kKoi8cs2StringEncoding;
  if (cf != kInvalidCFStringEncoding && text::canConvertEncoding(cf)) return stringEncodingForCFStringEncoding(cf);
  if (!isTemplateRemnant(name)) logMessage(LogLevel::Plain, QStringLiteral("Unknown/Unsupported encoding: %1").arg(name));
  return kInvalidStringEncoding;
}

// ---------------------------------------------------------------------------
// Header values

QString _copyOfAttributeOfString(QStringView string, QStringView upperName, char16_t quote, bool lenient,
                                 char16_t separator) {
  const qsizetype length = string.size(), nameLength = upperName.size();
  if (string.isNull() || length <= nameLength) return QString();
  const char16_t* s = reinterpret_cast<const char16_t*>(string.utf16());
  const char16_t* name = reinterpret_cast<const char16_t*>(upperName.utf16());
  const uint8_t* white = text::whiteCharacterSetRep();
  const text::ConversionTable upper = text::initUpperCharsTable();
  // The strict bound leaves at least one character after the name, where the "=" or white space
  // must stand. A place that fails a later test does not end the search; the next one is tried.
  for (qsizetype start = 0; length - start > nameLength; ++start) {
    // Only the searched string is mapped to upper case, so the caller must pass the name in upper
    // case already.
    qsizetype i = 0;
    while (i < nameLength && upper[s[start + i]] == name[i]) ++i;
    if (i < nameLength) continue;
    qsizetype p = start + nameLength;
    while (p < length && text::characterIsMember(white, s[p])) ++p;
    if (p >= length || s[p] != u'=') continue;
    ++p;
    // White space after the "=" is skipped in lenient mode only; otherwise it becomes part of the
    // value.
    if (lenient)
      while (p < length && text::characterIsMember(white, s[p])) ++p;
    if (p >= length) continue;
    const char16_t c = s[p];
    // Lenient mode takes either quote, whatever the caller named. The value ends at the same
    // character that opened it, or at the end of the string when it is not closed.
    if (c == quote || (lenient && (c == u'\'' || c == u'"'))) {
      qsizetype end = p + 1;
      while (end < length && s[end] != c) ++end;
      if (end == p + 1) continue;  // an empty quoted value does not count
      return QString(reinterpret_cast<const QChar*>(s + p + 1), end - p - 1);
    }
    qsizetype end = p;
    // Lenient values also end at white space, a quote or ">", strict ones just at the separator.
    // From "text/html; charset=utf-8; x=1" lenient reading takes "utf-8".
    if (lenient) {
      while (end < length) {
        const char16_t u = s[end];
        // A separator of 0 means none, so it must not be compared with the text.
        if ((separator && u == separator) || u == u'"' || u == u'\'' || u == u'>' ||
            text::characterIsMember(white, u))
          break;
        ++end;
      }
    } else if (separator) {
      while (end < length && s[end] != separator) ++end;
    } else {
      end = length;
    }
    return QString(reinterpret_cast<const QChar*>(s + p), end - p);
  }
  return QString();
}

QString headerFieldNamed(const QString& s, const QString& name, char16_t quote, char16_t separator) {
  if (name.isEmpty()) return QString();
  QString upperName = name;
  const text::ConversionTable upper = text::initUpperCharsTable();
  // Uses the same table as the scan, so both sides of the comparison are mapped alike.
  for (QChar& c : upperName) c = QChar(upper[c.unicode()]);
  return _copyOfAttributeOfString(s, upperName, quote, false, separator);
}
QString headerFieldNamed(const QString& s, const QString& name, char16_t quote) {
  return headerFieldNamed(s, name, quote, u';');
}
QString headerFieldNamed(const QString& s, const QString& name) { return headerFieldNamed(s, name, u'\'', u';'); }
QString HTTPHeaderFieldNamed(const QString& s, const QString& name) {
  return headerFieldNamed(s, name, u'"', u',');
}
QString headerCharset(const QString& s) { return _copyOfAttributeOfString(s, u"CHARSET", u'\'', true, u';'); }
uint64_t headerEncoding(const QString& s) { return charset2NSStringEncoding(headerCharset(s)); }
QString headerRefresh(const QString& s) { return _copyOfAttributeOfString(s, u"URL", u'\'', true, 0); }

// Reads the leading number and ignores the rest, so "5; URL=x" gives 5. Text that does not begin
// with a number gives 0.
int64_t refreshInterval(const QString& s) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && s[i].isSpace()) ++i;
  bool negative = false;
  if (i < n && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int64_t value = 0;
  for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    // Tested before the multiplication, so value * 10 plus a digit stays within range. Longer
    // numbers give the largest or smallest value.
    if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (s[i].unicode() - u'0');
  }
  return negative ? -value : value;
}

// ---------------------------------------------------------------------------
// Charset declared by markup

QString markupCharset(const QString& s) {
  QString result;
  GetTagsOfString(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    // Returning true ends the scan, false goes on to the next tag. Declarations are looked for
    // only before BODY.
    if (nameLength == 4 && tagNameIs(u, nameStart, nameLength, "BODY")) return true;
    if (isMetaName(u, nameStart, nameLength) && isStartTag(u, tagStart, tagLength)) {
      const Range tag{tagStart, tagLength};
      const QString content = contentAttributeOfTagCharacters(u, tag);
      // The charset within CONTENT is preferred, the CHARSET attribute comes second. A META tag
      // with neither does not end the search.
      QString charset = content.isNull() ? QString() : headerCharset(content);
      if (charset.isNull()) charset = attributeOfTagCharacters(u, tag, "CHARSET");
      if (charset.isNull()) return false;
      // The attribute is raw markup, so character references in it are resolved before the name is
      // compared.
      result = stringByConvertingEntitiesToCharacters(charset);
      return true;
    }
    if (nameLength == 3 && tagNameIs(u, nameStart, nameLength, "XML") && tagLength > 1 && u[tagStart + 1] == u'?') {
      result = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "ENCODING");
      // An XML declaration ends the search even without an encoding; later META tags are not read
      // then.
      return true;
    }
    return false;
  });
  // Gives an empty string, not null, when nothing is declared. charset2NSStringEncoding answers it
  // with the invalid encoding and does not log it.
  return result.isNull() ? QStringLiteral("") : result;
}

uint64_t markupEncoding(const QString& s) { return charset2NSStringEncoding(markupCharset(s)); }

Range markupCharsetRange(const QString& s) {
  Range range = RangeNotFound;
  GetTagsOfString(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    if (nameLength == 4 && tagNameIs(u, nameStart, nameLength, "BODY")) return true;
    const Range tag{tagStart, tagLength};
    bool declares = false;
    if (isMetaName(u, nameStart, nameLength) && isStartTag(u, tagStart, tagLength)) {
      // Here it only matters whether the tag declares a charset, so the order of the two
      // attributes makes no difference, unlike in markupCharset.
      if (!attributeOfTagCharacters(u, tag, "CHARSET").isNull()) {
        declares = true;
      } else {
        const QString content = contentAttributeOfTagCharacters(u, tag);
        declares = !content.isNull() && !headerCharset(content).isNull();
      }
    } else if (nameLength == 3 && tagNameIs(u, nameStart, nameLength, "XML") && tagLength > 1 &&
               u[tagStart + 1] == u'?') {
      // An XML declaration without an encoding does not stop this scan, so a later META tag can
      // still be found.
      declares = !attributeOfTagCharacters(u, tag, "ENCODING").isNull();
    }
    if (declares) range = tag;
    return declares;
  });
  return range;
}

// Any declaration other than Latin-1, and none at all, gives UTF-8.
uint64_t defaultURLEncoding(const QString& s) { return markupEncoding(s) == kLatin1 ? kLatin1 : kUTF8; }

// ---------------------------------------------------------------------------
// Decoding

QString tryToCreateStringWithEncoding(const QByteArray& data, uint32_t encoding, uint64_t* replacements) {
  if (replacements) *replacements = 0;
  // Decoded straight into the string: no zeroed scratch buffer and no copy
  // (pages are decoded by the thousand while indexing).
  const uint64_t capacity = std::max<uint64_t>(static_cast<uint64_t>(data.size()), 32);
  // The content is undefined until the converter fills it, so the string must be cut to the
  // written units before it is used.
  QString out(static_cast<qsizetype>(capacity), Qt::Uninitialized);
  uint64_t units = 0;
  text::convertEncodingToUnicode(reinterpret_cast<const uint8_t*>(data.constData()),
                                 static_cast<uint64_t>(data.size()), encoding,
                                 reinterpret_cast<char16_t*>(out.data()), capacity, &units);
  // No output counts as failure, so empty data gives null and not an empty string.
  if (units == 0) return QString();
  out.truncate(static_cast<qsizetype>(units));
  if (replacements) *replacements = countReplacements(reinterpret_cast<const char16_t*>(out.constData()), units);
  return out;
}

// Decodes the data with each candidate and keeps the result with the fewest U+FFFD. The winner is
// written only when a candidate succeeds.
QString stringWithData(const QByteArray& data, const uint32_t* possibleEncodings, uint64_t count, uint32_t* winner) {
  if (data.isEmpty() || !possibleEncodings || count == 0) return QString();
  // A result must have at least one unit for four bytes, the ratio of UTF-32: 400 bytes need 100
  // units. A converter that gave up early would otherwise win for lack of U+FFFD.
  const uint64_t minimum = static_cast<uint64_t>(data.size()) / 4;
  std::vector<char16_t> buffer;
  QString best;
  uint64_t bestReplacements = UINT64_MAX;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t units = convertInto(data, possibleEncodings[i], buffer);
    if (units == 0 || units < minimum) continue;
    const uint64_t replacements = countReplacements(buffer.data(), units);
    // Strictly fewer, so a tie keeps the earlier candidate.
    if (replacements < bestReplacements) {
      bestReplacements = replacements;
      best = QString(reinterpret_cast<const QChar*>(buffer.data()), static_cast<qsizetype>(units));
      if (winner) *winner = possibleEncodings[i];
    }
  }
  return best;
}

QString stringWithMarkupData(const QByteArray& data, const QString& encodingName, uint64_t defaultEncoding,
                             const QString&) {
  if (data.isEmpty()) return QStringLiteral("");

  // The assumed encoding: a trusted caller's name, a byte-order mark or the
  // default.
  bool trusted = false;
  bool byDefault = false;
  uint64_t assumed = 0;
  if (!encodingName.isEmpty()) {
    const uint64_t named = charset2NSStringEncoding(encodingName);
    // A name that is not understood is dropped, and the data is treated as if none had been given.
    if (named != 0 && named != kInvalidStringEncoding) {
      assumed = named;
      trusted = true;
    }
  }
  if (!trusted) {
    assumed = byteOrderMarkEncoding(data);
    // UTF-16 without a mark: its declaration could only be read in it.
    if (assumed == 0) {
      if (const uint64_t unmarked = unmarkedUTF16MarkupEncoding(data)) {
        const Decoding d = decode(data, unmarked);
        // Returned without looking for a declaration, as the zero bytes have settled the encoding.
        if (d.exists()) return d.text;
      }
    }
    if (assumed == 0) {
      assumed = defaultEncoding;
      byDefault = true;
    }
  }
  Decoding assumedDecoding = decode(data, assumed);

  // 0 stands for no reading at all. It matches no known encoding, so decoding with it fails and
  // control reaches the fallbacks at the end.
  const uint64_t declared = assumedDecoding.exists() ? markupEncoding(assumedDecoding.text) : 0;
  // Tried only where UTF-8 was a mere default and no known charset is declared; a trusted name or
  // a byte-order mark keeps its reading.
  if (assumedDecoding.exists() && byDefault && assumed == kUTF8 && declared == kInvalidStringEncoding) {
    const Decoding western = undeclaredWindows1252Decoding(data, assumedDecoding);
    if (western.exists()) return western.text;
  }
  // The first reading stands when the declaration agrees with it, names ASCII or cannot be
  // understood.
  if (assumedDecoding.exists() && (declared == assumed || declared == kASCII || declared == kInvalidStringEncoding))
    return assumedDecoding.text;
  // A declaration of UTF-16 or UTF-32 that an 8-bit reading found is
  // wrong: in those encodings it has zero bytes (UTF-16 without a mark is
  // read above).
  if (assumedDecoding.exists() && isWideUnicode(declared) && !isWideUnicode(assumed)) return assumedDecoding.text;

  uint64_t fallback = assumed;
  Decoding declaredDecoding;
  if (declared == kWindows1251) {
    if (assumed == kUTF8 && trusted) {
      fallback = kUTF8;
    } else {
      // Dropping the assumed reading leaves the comparisons below nothing to prefer, so the
      // declared Windows-1251 is taken whenever it decodes. A trusted UTF-8 name keeps its reading
      // in the contest.
      assumedDecoding = Decoding();
      fallback = kWindows1250;
    }
    declaredDecoding = decode(data, kWindows1251);
  } else if (declared == stringEncodingForCFStringEncoding(kCFBig5)) {
    // As above, the declared Big5 wins if it decodes at all; otherwise the HKSCS variant is tried
    // as the fallback.
    assumedDecoding = Decoding();
    fallback = stringEncodingForCFStringEncoding(kCFBig5HKSCS);
    declaredDecoding = decode(data, declared);
  } else {
    declaredDecoding = decode(data, declared);  // the Czech tables count as clean
  }

  if (declaredDecoding.exists()) {
    // A two-byte UTF-8 letter such as C3 A9 is one unit in UTF-8 but two in a single-byte
    // encoding. If both readings have no U+FFFD and the declared one is longer, UTF-8 sequences
    // were split, and the trusted reading is kept.
    if (assumedDecoding.exists() && trusted && assumedDecoding.replacements == 0 &&
        declaredDecoding.replacements == 0 && fallback == kUTF8 &&
        (declared == kWindows1251 || declared == kLatin1) &&
        declaredDecoding.text.size() > assumedDecoding.text.size())
      return assumedDecoding.text;
    // A trusted reading wins only with fewer U+FFFD; on a tie the declaration does. An untrusted
    // reading is not compared here.
    if (assumedDecoding.exists() && trusted && declaredDecoding.replacements > assumedDecoding.replacements)
      return assumedDecoding.text;
    return declaredDecoding.text;
  }

  // Reached when the declared encoding gave no text. For Japanese and Chinese the related
  // encodings are tried; for the rest the assumed reading is good enough.
  if (declared == kShiftJIS) {
    Decoding best = bestCandidate(data, japaneseEncodings, std::size(japaneseEncodings), nullptr);
    if (best.exists()) return best.text;
  } else if (declared == stringEncodingForCFStringEncoding(kCFEUCCN)) {
    Decoding best = bestCandidate(data, chineseEncodings, std::size(chineseEncodings), nullptr);
    if (best.exists()) return best.text;
  } else if (assumedDecoding.exists()) {
    return assumedDecoding.text;
  }
  // Encodings that have just failed as the declared one are not tried again, neither here nor with
  // the default below.
  if (fallback != declared) {
    const QString strict = text::stringWithData(data, fallback);
    if (!strict.isNull()) return strict;
  }
  if (defaultEncoding != fallback && defaultEncoding != declared) return text::stringWithData(data, defaultEncoding);
  return QString();
}

QString stringWithMarkupData(const QByteArray& data, uint64_t defaultEncoding) {
  return stringWithMarkupData(data, QString(), defaultEncoding);
}

QString stringWithMarkupDataContentType(const QByteArray& data, const QString& contentType, uint64_t defaultEncoding) {
  // The charset of the content type becomes the trusted name, so it carries more weight than a
  // default when the page declares something else.
  const QString name = contentType.isEmpty() ? QString() : headerCharset(contentType);
  return stringWithMarkupData(data, name, defaultEncoding);
}

uint64_t propertyListFormatOfFile(const QString& path) {
  if (path.isNull()) return 100;
  return path.endsWith(QLatin1String(".strings"), Qt::CaseInsensitive) ? 1 : 100;
}

QString stringWithMarkupContentsOfFile(const QString& path, uint64_t propertyListFormat, uint64_t defaultEncoding,
                                       uint64_t* usedEncoding) {
  // Stays invalid when the file cannot be read and when the text comes from a rewritten property
  // list, as no encoding was chosen for the file's bytes then.
  if (usedEncoding) *usedEncoding = kInvalidStringEncoding;
  if (path.isEmpty()) return QString();
  const std::optional<QByteArray> read = services::dataWithUncachedContentsOfFile(path);
  if (!read) return QString();
  const QByteArray& data = *read;

  // Property lists (XML, binary, JSON or OpenStep text) are written again in
  // the asked format and read as UTF-8. A format that does not give UTF-8
  // text (binary), and a file that is no property list, are decoded as they
  // stand.
  if ((data.size() >= 6 && data.startsWith("bplist")) || isPropertyListFile(path)) {
    if (const std::optional<QVariant> plist = services::propertyListFromDataInAnyForm(data)) {
      QByteArray written;
      if (propertyListFormat == kPropertyListXMLFormat)
        written = services::xmlPropertyListFromValue(*plist);
      else if (propertyListFormat == kPropertyListBinaryFormat)
        written = services::binaryPropertyListFromValue(*plist);
      else if (propertyListFormat == kPropertyListOpenStepFormat)
        written = services::openStepPropertyListFromValue(*plist);
      // A format that none of the branches knows leaves nothing written, so the text is null and
      // the file is decoded like other markup.
      const QString text = written.isEmpty() ? QString() : text::stringWithData(written, kUTF8);
      if (!text.isNull()) return text;
    }
  }

  uint64_t assumed = data.size() >= 3 ? byteOrderMarkEncoding(data) : 0;
  auto report = [&](uint64_t e) {
    if (usedEncoding) *usedEncoding = e;
  };
  // UTF-16 without a mark: its declaration could only be read in it.
  if (const uint64_t unmarked = assumed == 0 ? unmarkedUTF16MarkupEncoding(data) : 0) {
    const Decoding d = decode(data, unmarked);
    if (d.exists()) {
      report(unmarked);
      return d.text;
    }
  }
  const bool byDefault = assumed == 0;
  if (byDefault) assumed = defaultEncoding;
  const Decoding assumedDecoding = decode(data, assumed);
  // Unlike the reader for data, this one does not go on to other encodings when the first reading
  // fails; it reports the encoding that was tried.
  if (!assumedDecoding.exists()) {
    report(assumed);
    return QString();
  }
  // Not constant, because bestCandidate replaces it with the encoding that won, which is then the
  // one reported.
  uint64_t declared = markupEncoding(assumedDecoding.text);
  if (byDefault && assumed == kUTF8 && declared == kInvalidStringEncoding) {
    const Decoding western = undeclaredWindows1252Decoding(data, assumedDecoding);
    if (western.exists()) {
      report(kWindows1252);
      return western.text;
    }
  }
  // (A declaration of UTF-16 or UTF-32 that an 8-bit reading found is
  // wrong, as above.)
  if (declared == assumed || declared == kASCII || declared == kInvalidStringEncoding ||
      (isWideUnicode(declared) && !isWideUnicode(assumed))) {
    report(assumed);
    return assumedDecoding.text;
  }
  Decoding declaredDecoding;
  if (declared == stringEncodingForCFStringEncoding(kCFEUCCN)) {
    declaredDecoding = bestCandidate(data, chineseEncodings, std::size(chineseEncodings), &declared);
    declaredDecoding.replacements = 0;
  } else {
    declaredDecoding = decode(data, declared);
  }
  if (declaredDecoding.exists()) {
    // Compared for every assumed encoding, as there is no trusted name here. With 3 U+FFFD in the
    // declared reading and none in the assumed one, the assumed text is returned; a tie goes on to
    // the declared one.
    if (declaredDecoding.replacements > assumedDecoding.replacements) {
      report(assumed);
      return assumedDecoding.text;
    }
    // The same sign of split UTF-8 sequences as in the reader for data: no U+FFFD on either side,
    // but a longer single-byte text.
    if (assumed == kUTF8 && assumedDecoding.replacements == 0 && declaredDecoding.replacements == 0 &&
        (declared == kWindows1251 || declared == kLatin1) &&
        declaredDecoding.text.size() > assumedDecoding.text.size()) {
      report(kUTF8);
      return assumedDecoding.text;
    }
    report(declared);
    return declaredDecoding.text;
  }
  // Reached when another encoding was assumed and the declared UTF-8 gave no text at all. Mac
  // Roman is then reported even if its own decoding gives null.
  if (declared == kUTF8) {
    report(kMacRoman);
    return text::stringWithData(data, kMacRoman);
  }
  report(assumed);
  return assumedDecoding.text;
}

QString stringWithMarkupContentsOfFile(const QString& path, uint64_t defaultEncoding) {
  return stringWithMarkupContentsOfFile(path, kPropertyListXMLFormat, defaultEncoding, nullptr);
}

// Writes the text in the charset it declares itself, so that the bytes agree with the declaration
// a later reader finds.
QByteArray markupData(const QString& s, uint64_t* encoding) {
  if (s.isEmpty()) {
    if (encoding) *encoding = kASCII;
    return QByteArray("");
  }
  const uint64_t e = charset2NSStringEncoding(markupCharset(s));
  // Without a usable declaration, characters are first turned into entities, and the result is
  // reported as ASCII.
  if (e == kInvalidStringEncoding) {
    if (encoding) *encoding = kASCII;
    return stringByConvertingCharactersToEntities(s).toLatin1();
  }
  if (encoding) *encoding = e;
  if (e == kKamenickyStringEncoding || e == kKoi8cs2StringEncoding) {
    const char16_t* table = e == kKamenickyStringEncoding ? text::kamenickyTable() : text::koi8cs2Table();
    QByteArray out;
    out.reserve(s.size());
    for (QChar c : s) {
      // The table gives the character for each byte value, so the position of a character in it is
      // the byte to write.
      const char16_t* hit = std::find(table, table + 256, c.unicode());
      // One character outside the table fails the whole conversion with a null result, so no text
      // is written with a character missing. The encoding has been reported by then, so callers
      // must test the data.
      if (hit == table + 256) return QByteArray();
      out.append(static_cast<char>(hit - table));
    }
    return out;
  }
  return text::dataUsingEncoding(s, e);
}

}  // namespace orvix::formats
