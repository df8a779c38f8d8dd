#include "text/string_construction.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ucnv_err.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <QFile>
#include "platform/atomic_file.h"
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "text/string_units.h"

namespace orvix::text {
namespace {

std::atomic<uint64_t> gDefaultEncoding{UTF8StringEncoding};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot convert.
Converter strictConverter(uint64_t encoding) {
  const char* name = icuConverterNameForStringEncoding(encoding);
  if (!name) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return nullptr;
  return c;
}

bool hasPrefix(const QByteArray& data, std::initializer_list<uint8_t> bytes) {
  if (static_cast<size_t>(data.size()) < bytes.size()) return false;
  size_t i = 0;
  for (uint8_t b : bytes)
    if (static_cast<uint8_t>(data[static_cast<qsizetype>(i++)]) != b) return false;
  return true;
}

// Decodes with U+FFFD in place of every byte sequence the encoding cannot
// read (the default substitution callback).
QString lenientDecode(const QByteArray& data, const char* converterName) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(converterName, &status));
  if (U_FAILURE(status) || !c) return QString();
  if (data.isEmpty()) return emptyString();
  if (data.size() > 0x3FFFFFFF) return QString();
  std::vector<char16_t> out(static_cast<size_t>(data.size()) * 2 + 2);
  const int32_t n = ucnv_toUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), data.constData(),
                                  static_cast<int32_t>(data.size()), &status);
  if (U_FAILURE(status)) return QString();
  return n == 0 ? emptyString() : stringOfUnits(out.data(), static_cast<uint64_t>(n));
}

// The byte order of UTF-16 text that has no byte-order mark, as text tools
// guess it: in most units of Latin text one byte is zero. At least half of
// the units must be a non-zero byte beside a zero one in that order, and more
// than in the other order; 0 when the data does not look so. Text in UTF-8
// or an 8-bit code page has no zero bytes, so it never looks so.
uint64_t unmarkedUTF16Encoding(const QByteArray& data) {
  const qsizetype units = data.size() / 2;
  if (units == 0) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  qsizetype little = 0, big = 0;
  for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
    if (p[i] != 0 && p[i + 1] == 0) ++little;
    else if (p[i] == 0 && p[i + 1] != 0) ++big;
  }
  if (little * 2 >= units && little > big) return UTF16LittleEndianStringEncoding;
  if (big * 2 >= units && big > little) return UTF16BigEndianStringEncoding;
  return 0;
}

// A byte that running text in UTF-8 or in an 8-bit or multi-byte code
// page does not hold, though lists use some as separators: a control other
// than tab, line feed, form feed, carriage return and escape (terminal
// colours in logs).
bool isStrayControlByte(uint8_t b) {
  return b < 0x20 && b != '\t' && b != '\n' && b != '\f' && b != '\r' && b != 0x1B;
}

// True when the data is well-formed UTF-8 (no lone surrogate, no overlong
// form) and at most `strayControls` of its bytes are stray controls.
bool isUTF8Text(const char* p, qsizetype n, qsizetype strayControls) {
  qsizetype controls = 0;
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  for (qsizetype i = 0; i < n;) {
    const uint8_t b = u[i];
    if (b < 0x80) {
      if (isStrayControlByte(b) && ++controls > strayControls) return false;
      ++i;
      continue;
    }
    int length = 0;
    uint32_t minimum = 0, c = 0;
    if ((b & 0xE0) == 0xC0) length = 2, minimum = 0x80, c = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) length = 3, minimum = 0x800, c = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) length = 4, minimum = 0x10000, c = b & 0x07;
    if (length == 0 || i + length > n) return false;
    for (int k = 1; k < length; ++k) {
      if ((u[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (u[i + k] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x80 && c <= 0x9F && ++controls > strayControls) return false;  // C1 controls
    i += length;
  }
  return true;
}

// True when the data is well-formed UTF-8 whose stray controls stand
// between its words, not in every other byte: a list of names separated by
// NULs (as find -print0 writes it), fields separated by 0x01..0x08 or
// 0x1F. UTF-16 text in a script below U+2000 (Cyrillic, Arabic,
// Devanagari, Thai) is even valid UTF-8 when its low bytes are below 0x80,
// but its high bytes are stray controls (04 for Cyrillic, 00 beside ASCII)
// in nearly every unit: at one parity of offsets more than three bytes in
// four are controls. Separators fall at both parities, fewer at each.
bool isUTF8TextWithSeparators(const char* p, qsizetype n) {
  if (!isUTF8Text(p, n, n)) return false;
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  qsizetype controls[2] = {0, 0};
  for (qsizetype i = 0; i < n; ++i) controls[i & 1] += isStrayControlByte(u[i]);
  const qsizetype even = (n + 1) / 2, odd = n / 2;
  return controls[0] * 4 <= even * 3 && controls[1] * 4 <= odd * 3;
}

double byteEntropy(const qsizetype (&counts)[256], qsizetype total) {
  double h = 0;
  for (qsizetype n : counts)
    if (n > 0) h -= double(n) / double(total) * std::log2(double(n) / double(total));
  return h;
}

// The script a character is counted by: the ideographs, kana and CJK
// punctuation of Chinese and Japanese as one, Hangul as one, every other
// script as itself; kNeutral for characters common to all scripts.
constexpr int kNeutral = -1, kCJK = -2;
int scriptGroup(char32_t c) {
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF)) return kCJK;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  if (U_FAILURE(status)) return kNeutral;
  switch (script) {
    case USCRIPT_HAN: case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_BOPOMOFO: return kCJK;
    case USCRIPT_COMMON: case USCRIPT_INHERITED: case USCRIPT_UNKNOWN: return kNeutral;
    default: return script;
  }
}

// A character that text may hold: no control other than tab, line feed,
// form feed and carriage return, nothing unassigned, private or a
// noncharacter, and no format character but the joiners, marks and
// hyphens of running text. (Pairs of Latin letters read as UTF-16 give
// format characters and unassigned ones: ". " is U+202E, "e " U+2065.)
bool isTextCharacter(char32_t c) {
  if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
  if ((c >= 0x7F && c <= 0x9F) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UNASSIGNED: case U_PRIVATE_USE_CHAR: case U_SURROGATE: case U_CONTROL_CHAR: return false;
    case U_FORMAT_CHAR: return c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
    default: return true;
  }
}

// A unit that no 8-bit or multi-byte code page gives when its bytes are
// read as UTF-16: ASCII beside a zero byte, kana, CJK punctuation and
// full-width forms (the byte 0x30 or 0xFF beside another), a letter of the
// text's script below U+2000 (a control byte beside another: 04 for
// Cyrillic), or a character whose low byte is a stray control.
bool isUTF16Evidence(char32_t c, int group, int topGroup) {
  if ((c >= 0x20 && c < 0x7F) || c == u'\t' || c == u'\n' || c == u'\r') return true;
  if ((c >= 0x3041 && c <= 0x30FF) || (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
      (c >= 0x3014 && c <= 0x301B) || (c >= 0xFF01 && c <= 0xFF5E))
    return true;
  if (c >= 0x100 && c <= 0xFFFF && isStrayControlByte(uint8_t(c & 0xFF))) return true;
  return c >= 0x100 && c < 0x2000 && group == topGroup;
}

// Whether the data reads as UTF-16 text in the byte order in one script
// that is not Latin: every unit a character text may hold (no lone
// surrogate), six in ten of its letters in one script, and at least one
// unit in ten, and three, one that no code page gives.
bool readsAsScriptUTF16(const uint8_t* p, qsizetype n, bool bigEndian, qsizetype* zeroHigh) {
  const qsizetype units = n / 2;
  std::map<int, qsizetype> groups;
  std::vector<std::pair<char32_t, int>> characters;
  characters.reserve(size_t(units));
  qsizetype highZero = 0;
  for (qsizetype i = 0; i < units; ++i) {
    const auto unit = [&](qsizetype k) -> char16_t {
      return bigEndian ? char16_t(p[2 * k] << 8 | p[2 * k + 1]) : char16_t(p[2 * k + 1] << 8 | p[2 * k]);
    };
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    }
    if (!isTextCharacter(c)) return false;
    if (c < 0x100) ++highZero;
    const int group = c < 0x80 ? kNeutral : scriptGroup(c);
    if (group != kNeutral) ++groups[group];
    characters.emplace_back(c, group);
  }
  *zeroHigh = highZero;
  qsizetype grouped = 0;
  std::pair<int, qsizetype> top{kNeutral, 0};
  for (const auto& [group, count] : groups) {
    grouped += count;
    if (count > top.second) top = {group, count};
  }
  if (top.second == 0 || top.second * 10 < grouped * 6 || top.first == USCRIPT_LATIN) return false;
  qsizetype evidence = 0;
  for (const auto& [c, group] : characters) evidence += isUTF16Evidence(c, group, top.first);
  return evidence * 10 >= units && evidence >= 3;
}

// The byte order of UTF-16 text without a mark in one script beyond Latin
// (Cyrillic, Greek, Japanese, ...), where few bytes are zero; 0 when the
// data does not read so. Valid UTF-8 text is UTF-8: with few stray
// controls, or with controls that separate its words (above). When both
// orders read, the one whose high bytes vary less decides (the units of
// one script share their high byte); of two that vary alike, the one with
// more units beside a zero high byte (spaces, ASCII), else none. One order
// that reads is taken unless its high bytes clearly vary more.
uint64_t unmarkedScriptUTF16Encoding(const QByteArray& data) {
  const qsizetype n = std::min<qsizetype>(data.size(), 1 << 20) & ~qsizetype(1);
  if (n < 8 || data.size() % 2 != 0) return 0;
  if (isUTF8Text(data.constData(), data.size(), data.size() / 10) ||
      isUTF8TextWithSeparators(data.constData(), data.size()))
    return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  qsizetype even[256] = {}, odd[256] = {};
  for (qsizetype i = 0; i < n; i += 2) ++even[p[i]], ++odd[p[i + 1]];
  // Positive: the odd bytes (the high ones of little-endian units) vary less.
  const double spread = byteEntropy(even, n / 2) - byteEntropy(odd, n / 2);
  qsizetype zeroHighLittle = 0, zeroHighBig = 0;
  const bool little = readsAsScriptUTF16(p, n, false, &zeroHighLittle);
  const bool big = readsAsScriptUTF16(p, n, true, &zeroHighBig);
  if (little && big) {
    if (std::fabs(spread) >= 0.5) return spread > 0 ? UTF16LittleEndianStringEncoding : UTF16BigEndianStringEncoding;
    // Alike: the order that gives spaces and ASCII (a zero high byte).
    if (zeroHighLittle != zeroHighBig)
      return zeroHighLittle > zeroHighBig ? UTF16LittleEndianStringEncoding : UTF16BigEndianStringEncoding;
    return 0;
  }
  // One order alone: unless its high bytes clearly vary more.
  if (little && spread > -0.5) return UTF16LittleEndianStringEncoding;
  if (big && spread < 0.5) return UTF16BigEndianStringEncoding;
  return 0;
}

// UTF-8 text with UTF-16 text after it (a log that a program appended to
// in UTF-16): the offset where the UTF-16 part begins and its byte order,
// or nothing. The UTF-8 part is at least 8 bytes of text without zero
// bytes or stray controls; the UTF-16 part begins at its first zero byte
// (big-endian) or one byte before it (little-endian), whichever leaves it
// an even length, and it looks like UTF-16 (above) on its own.
std::optional<std::pair<qsizetype, uint64_t>> utf16AfterUTF8(const QByteArray& data) {
  const qsizetype zero = data.indexOf('\0');
  if (zero < 9) return std::nullopt;
  const bool bigEndian = (data.size() - zero) % 2 == 0;
  const qsizetype start = bigEndian ? zero : zero - 1;
  if (!isUTF8Text(data.constData(), start, 0)) return std::nullopt;
  const uint64_t order = unmarkedUTF16Encoding(data.mid(start));
  if (order != (bigEndian ? UTF16BigEndianStringEncoding : UTF16LittleEndianStringEncoding)) return std::nullopt;
  return std::make_pair(start, order);
}

// Decodes data whose encoding was not given: a byte-order mark decides;
// else UTF-8 text with UTF-16 text after it is read in two parts; else
// UTF-16 without a mark (above: Latin text, then text in one other script
// when the data is no UTF-8 text), else valid UTF-8. Returns nil when
// none applies. A UTF-16 mark settles the encoding: a unit that is no
// character there (a lone surrogate, an odd last byte) becomes one U+FFFD
// rather than the whole file being read as 8-bit text. UTF-32 marks are
// strict, and FF FE 00 00 that is no UTF-32 is read as UTF-16 beginning
// with U+0000.
QString detectAndDecode(const QByteArray& data, uint64_t* used) {
  const auto decoded = [used](QString text, uint64_t encoding) {
    if (!text.isNull() && used) *used = encoding;
    return text;
  };
  if (hasPrefix(data, {0xEF, 0xBB, 0xBF}))
    return decoded(stringWithData(data.mid(3), UTF8StringEncoding), UTF8StringEncoding);
  if (hasPrefix(data, {0xFF, 0xFE, 0x00, 0x00}) || hasPrefix(data, {0x00, 0x00, 0xFE, 0xFF})) {
    QString text = stringWithData(data, UTF32StringEncoding);
    if (!text.isNull() || data[0] == 0) return decoded(text, UTF32StringEncoding);
  }
  if (hasPrefix(data, {0xFF, 0xFE}) || hasPrefix(data, {0xFE, 0xFF}))
    return decoded(lenientDecode(data, icuConverterNameForStringEncoding(UnicodeStringEncoding)), UnicodeStringEncoding);
  if (const auto parts = utf16AfterUTF8(data)) {
    const QString head = stringWithData(data.left(parts->first), UTF8StringEncoding);
    const QString tail = lenientDecode(data.mid(parts->first), icuConverterNameForStringEncoding(parts->second));
    if (!head.isNull() && !tail.isNull()) return decoded(head + tail, UTF8StringEncoding);
  }
  if (const uint64_t order = unmarkedUTF16Encoding(data))
    return decoded(lenientDecode(data, icuConverterNameForStringEncoding(order)), order);
  if (const uint64_t order = unmarkedScriptUTF16Encoding(data))
    return decoded(lenientDecode(data, icuConverterNameForStringEncoding(order)), order);
  return decoded(stringWithData(data, UTF8StringEncoding), UTF8StringEncoding);
}

// Counts well-formed multi-byte UTF-8 sequences and the bytes that belong to
// no well-formed sequence.
void countUTF8(const QByteArray& data, qsizetype* multiByte, qsizetype* invalid) {
  *multiByte = 0;
  *invalid = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  const qsizetype n = data.size();
  for (qsizetype i = 0; i < n;) {
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    uint32_t minimum = 0;
    uint32_t c = 0;
    if ((b & 0xE0) == 0xC0) length = 2, minimum = 0x80, c = b & 0x1F;
    else if ((b & 0xF0) == 0xE0) length = 3, minimum = 0x800, c = b & 0x0F;
    else if ((b & 0xF8) == 0xF0) length = 4, minimum = 0x10000, c = b & 0x07;
    bool ok = length > 0 && i + length <= n;
    for (int k = 1; ok && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else c = (c << 6) | (p[i + k] & 0x3F);
    }
    ok = ok && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) {
      ++*multiByte;
      i += length;
    } else {
      ++*invalid;
      ++i;
    }
  }
}

// The code page ICU's detector finds most likely for the data, as a
// string encoding, or 0 when it finds none with some confidence: an 8-bit
// one, or one of the multi-byte Chinese, Japanese and Korean code pages,
// whose recognisers count the language's common characters (a Latin text
// scores low there). ISO Latin 1 is read as its superset Windows-1252
// (bytes 0x80..0x9F are characters there).
uint64_t detectedCodePage(const QByteArray& data) {
  UErrorCode status = U_ZERO_ERROR;
  UCharsetDetector* detector = ucsdet_open(&status);
  if (U_FAILURE(status)) return 0;
  const int32_t length = static_cast<int32_t>(std::min<qsizetype>(data.size(), 1 << 20));
  ucsdet_setText(detector, data.constData(), length, &status);
  int32_t count = 0;
  const UCharsetMatch** matches = U_SUCCESS(status) ? ucsdet_detectAll(detector, &count, &status) : nullptr;
  struct CodePage {
    const char* name;  // as the detector names it
    uint64_t encoding;
  };
  static constexpr CodePage kEightBit[] = {
      {"ISO-8859-1", WindowsCP1252StringEncoding}, {"ISO-8859-2", ISOLatin2StringEncoding},
      {"ISO-8859-5", 0x80000205},                  {"ISO-8859-7", 0x80000207},
      {"ISO-8859-9", 0x80000209},                  {"windows-1250", WindowsCP1250StringEncoding},
      {"windows-1251", WindowsCP1251StringEncoding}, {"windows-1252", WindowsCP1252StringEncoding},
      {"windows-1253", WindowsCP1253StringEncoding}, {"windows-1254", WindowsCP1254StringEncoding},
      {"KOI8-R", 0x80000A02}};
  static constexpr CodePage kMultiByte[] = {{"Shift_JIS", ShiftJISStringEncoding},
                                            {"EUC-JP", EUCJPStringEncoding},
                                            {"GB18030", 0x80000632},
                                            {"Big5", 0x80000A03},
                                            {"EUC-KR", 0x80000940}};
  uint64_t found = 0;
  for (int32_t i = 0; U_SUCCESS(status) && matches && i < count && !found; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &s);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
    if (U_FAILURE(s) || !name || confidence < 20) continue;
    for (const CodePage& known : kEightBit)
      if (std::strcmp(name, known.name) == 0) found = known.encoding;
    for (const CodePage& known : kMultiByte)
      if (!found && confidence >= 30 && std::strcmp(name, known.name) == 0) found = known.encoding;
  }
  ucsdet_close(detector);
  return found;
}

bool readFile(const QString& path, QByteArray* data, qint64 maximum = -1) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  *data = maximum < 0 ? file.readAll() : file.read(maximum);
  return file.error() == QFileDevice::NoError;
}

}  // namespace

const char* icuConverterNameForStringEncoding(uint64_t encoding) {
  switch (encoding) {
    case 1: return "US-ASCII";
    case 3: return "EUC-JP";
    case 4: return "UTF-8";
    case 5: return "ISO-8859-1";
    case 8: return "Shift_JIS";
    case 9: return "ISO-8859-2";
    case 10: return "UTF-16";
    case 11: return "windows-1251";
    case 12: return "windows-1252";
    case 13: return "windows-1253";
    case 14: return "windows-1254";
    case 15: return "windows-1250";
    case 21: return "ISO-2022-JP";
    case 30: return "macintosh";
    case UTF16BigEndianStringEncoding: return "UTF-16BE";
    case UTF16LittleEndianStringEncoding: return "UTF-16LE";
    case UTF32StringEncoding: return "UTF-32";
    case UTF32BigEndianStringEncoding: return "UTF-32BE";
    case UTF32LittleEndianStringEncoding: return "UTF-32LE";
    default: break;
  }
  if ((encoding & 0xFFFFFFFF80000000ULL) == 0x80000000ULL)
    return icuConverterNameForEncoding(static_cast<uint32_t>(encoding & 0x7FFFFFFF));
  return nullptr;
}

bool isUTF8ButForStrayBytes(const QByteArray& data) {
  qsizetype multiByte = 0;
  qsizetype invalid = 0;
  countUTF8(data, &multiByte, &invalid);
  return invalid == 0 || (multiByte > 0 && invalid <= multiByte);
}

QString stringWithEightBitFallback(const QByteArray& data, uint64_t declaredEncoding, uint64_t* usedEncoding) {
  const auto finish = [&](QString text, uint64_t encoding) {
    if (usedEncoding) *usedEncoding = encoding;
    return text;
  };
  if (isUTF8ButForStrayBytes(data)) return finish(lenientDecode(data, "UTF-8"), UTF8StringEncoding);
  // Another code page: the declared one, else the detected one, else
  // Windows-1252.
  if (!isDetectEncoding(declaredEncoding) && declaredEncoding != UTF8StringEncoding &&
      declaredEncoding != ASCIIStringEncoding) {
    QString text = stringWithData(data, declaredEncoding);
    if (!text.isNull()) return finish(text, declaredEncoding);
  }
  if (const uint64_t detected = detectedCodePage(data)) {
    QString text = lenientDecode(data, icuConverterNameForStringEncoding(detected));
    if (!text.isNull()) return finish(text, detected);
  }
  return finish(lenientDecode(data, "windows-1252"), WindowsCP1252StringEncoding);
}

QString uniqueString() {
  const QUuid uuid = QUuid::createUuid();
  if (uuid.isNull()) return QString();
  return uuid.toString(QUuid::WithoutBraces).toUpper();
}

QString stringWithComponents(const QStringList& components) {
  if (components.isEmpty() || components.first().isNull()) return QString();
  QString result = components.first();
  result.detach();
  for (qsizetype i = 1; i < components.size() && !components[i].isNull(); ++i) {
    result.append(u'.');
    result.append(components[i]);
  }
  return result;
}

QString stringWithRepeatedString(const QString& s, uint64_t count) {
  if (count == 0) return emptyString();
  QString result = s.repeated(static_cast<qsizetype>(count));
  return result.isNull() ? emptyString() : result;
}

QString stringWithCharacter(char16_t c) { return QString(QChar(c)); }

QString stringWithCharacters(const char16_t* u, Range range) {
  if (!u || range.length == 0) return QString();
  return stringOfUnits(u + range.location, range.length);
}

QString stringWithBytes(const void* bytes, uint64_t count, uint64_t encoding) {
  if (count > 0 && !bytes) return QString();
  Converter c = strictConverter(encoding);
  if (!c) return QString();
  if (count == 0) return emptyString();
  if (count > 0x3FFFFFFF) return QString();  // beyond what one ICU call converts
  std::vector<char16_t> out(count * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(c.get(), out.data(), static_cast<int32_t>(out.size()),
                                  static_cast<const char*>(bytes), static_cast<int32_t>(count), &status);
  if (U_FAILURE(status)) return QString();
  return n == 0 ? emptyString() : stringOfUnits(out.data(), static_cast<uint64_t>(n));
}

QString stringWithNullTerminatedCString(const char* bytes, uint64_t encoding) {
  if (!bytes) return QString();
  return stringWithBytes(bytes, std::strlen(bytes), encoding);
}

QString stringWithTimeInterval(double seconds, bool includingSeconds) {
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e15) return QString();
  const bool negative = seconds < 0;
  auto total = static_cast<uint64_t>(std::fabs(seconds));
  const uint64_t hours = total / 3600, minutes = total / 60 % 60, secs = total % 60;
  QString text = negative ? QStringLiteral("-") : QString();
  text += QString::number(hours) + u':' + QStringLiteral("%1").arg(minutes, 2, 10, QChar(u'0'));
  if (includingSeconds) text += u':' + QStringLiteral("%1").arg(secs, 2, 10, QChar(u'0'));
  return text;
}

QString stringWithContentsOfFile(const QString& path, uint64_t encoding, uint64_t* usedEncoding) {
  QByteArray data;
  if (!isDetectEncoding(encoding)) {
    if (usedEncoding) *usedEncoding = encoding;
    if (!readFile(path, &data)) return QString();
    return stringWithData(data, encoding);
  }
  if (usedEncoding) *usedEncoding = encoding;
  if (!readFile(path, &data)) return QString();
  QString text = detectAndDecode(data, usedEncoding);
  if (!text.isNull()) return text;
  return stringWithEightBitFallback(data, encoding, usedEncoding);
}

QString stringWithContentsOfFile(const QString& path, uint64_t maximumSize, uint64_t encoding,
                                 uint64_t* usedEncoding) {
  if (maximumSize == 0 || maximumSize > static_cast<uint64_t>(INT32_MAX)) return QString();
  QByteArray data;
  if (!readFile(path, &data, static_cast<qint64>(maximumSize)) || data.isEmpty()) return QString();
  if (!isDetectEncoding(encoding)) {
    if (usedEncoding) *usedEncoding = encoding;
    QString text = stringWithData(data, encoding);
    if (!text.isNull()) return text;
  }
  if (usedEncoding) *usedEncoding = UTF8StringEncoding;
  QString text = stringWithData(data, UTF8StringEncoding);
  if (!text.isNull()) return text;
  return stringWithEightBitFallback(data, encoding, usedEncoding);
}

namespace {
std::mutex gLoaderLock;
URLContentsLoader gLoader;
}  // namespace

void setURLContentsLoader(URLContentsLoader loader) {
  std::lock_guard<std::mutex> lock(gLoaderLock);
  gLoader = std::move(loader);
}

uint64_t stringEncodingForCharsetName(const QString& name) {
  if (name.isEmpty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  const QByteArray bytes = name.trimmed().toLatin1();
  // Alias 0 of a converter is its own name.
  const char* canonical = ucnv_getAlias(bytes.constData(), 0, &status);
  if (U_FAILURE(status) || !canonical) return 0;
  static constexpr uint64_t kKnown[] = {UTF8StringEncoding,           ASCIIStringEncoding,
                                        ISOLatin1StringEncoding,      ISOLatin2StringEncoding,
                                        WindowsCP1252StringEncoding,  WindowsCP1251StringEncoding,
                                        WindowsCP1253StringEncoding,  WindowsCP1254StringEncoding,
                                        WindowsCP1250StringEncoding,  ShiftJISStringEncoding,
                                        EUCJPStringEncoding,          ISO2022JPStringEncoding,
                                        MacOSRomanStringEncoding,     UnicodeStringEncoding,
                                        UTF16BigEndianStringEncoding, UTF16LittleEndianStringEncoding,
                                        UTF32StringEncoding,          UTF32BigEndianStringEncoding,
                                        UTF32LittleEndianStringEncoding,
                                        // GB 18030, Big5 and EUC-KR by their text-encoding numbers
                                        0x80000632,                   0x80000A03,
                                        0x80000940};
  for (uint64_t encoding : kKnown) {
    const char* icuName = icuConverterNameForStringEncoding(encoding);
    status = U_ZERO_ERROR;
    const char* known = ucnv_getAlias(icuName, 0, &status);
    if (U_SUCCESS(status) && known && ucnv_compareNames(known, canonical) == 0) return encoding;
  }
  return 0;
}

QString stringWithContentsOfURL(const QUrl& url, uint64_t* usedEncoding) {
  if (url.isLocalFile()) {
    uint64_t used = 0;
    QString text = stringWithContentsOfFile(url.toLocalFile(), 0, &used);
    if (usedEncoding) *usedEncoding = used;
    return text;
  }
  URLContentsLoader loader;
  {
    std::lock_guard<std::mutex> lock(gLoaderLock);
    loader = gLoader;
  }
  if (!loader || !url.isValid()) return QString();
  QString charset;
  const QByteArray data = loader(url, &charset);
  if (data.isNull()) return QString();
  if (const uint64_t named = stringEncodingForCharsetName(charset)) {
    QString text = stringWithData(data, named);
    if (!text.isNull()) {
      if (usedEncoding) *usedEncoding = named;
      return text;
    }
  }
  uint64_t used = 0;
  QString text = detectAndDecode(data, &used);
  if (text.isNull()) text = stringWithEightBitFallback(data, stringEncodingForCharsetName(charset), &used);
  if (usedEncoding) *usedEncoding = used;
  return text;
}

uint64_t defaultEncoding() { return gDefaultEncoding.load(std::memory_order_relaxed); }
void setDefaultEncoding(uint64_t encoding) { gDefaultEncoding.store(encoding, std::memory_order_relaxed); }

QByteArray dataUsingEncoding(const QString& s, uint64_t encoding) {
  Converter c = strictConverter(encoding);
  if (!c) return QByteArray();
  if (s.isEmpty()) return QByteArray("");
  if (s.size() > 0x0FFFFFFF) return QByteArray();
  QByteArray out(static_cast<qsizetype>(UCNV_GET_MAX_BYTES_FOR_STRING(s.size(), ucnv_getMaxCharSize(c.get()))), '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()), units(s),
                                    static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return QByteArray();
  out.truncate(n);
  return out;
}

bool writeToFile(const QString& s, const QString& path, bool atomically, uint64_t encoding) {
  const QByteArray data = dataUsingEncoding(s, encoding);
  if (data.isNull()) return false;
  return writeFileAtomicallyOrInPlace(path, data, atomically);
}

bool writeToFileUsingDefaultEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding) {
  const uint64_t encoding = defaultEncoding();
  if (usedEncoding) *usedEncoding = encoding;
  return writeToFile(s, path, atomically, encoding);
}

bool writeToFileUsingFastestEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding) {
  if (usedEncoding) *usedEncoding = UnicodeStringEncoding;
  return writeToFile(s, path, atomically, UnicodeStringEncoding);
}

bool writeToFileUsingSmallestEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding) {
  uint64_t encoding = ASCIIStringEncoding;
  bool ascii = true;
  for (QChar ch : s) ascii = ascii && ch.unicode() < 0x80;
  if (!ascii) {
    const qsizetype utf8 = s.toUtf8().size();
    encoding = utf8 <= s.size() * 2 + 2 ? UTF8StringEncoding : UnicodeStringEncoding;
  }
  if (usedEncoding) *usedEncoding = encoding;
  return writeToFile(s, path, atomically, encoding);
}

}  // namespace orvix::text
