/*
 * Converts between bytes and their Base64 text, and also reads data URLs and IMAP mailbox names
 * and writes hexadecimal. The encoders share encodeBase64Bytes and differ in the padding they
 * pass. The decoders share decodedBase64Data, which rejects nothing, so decodedBase64DataURL
 * checks its payload with isBase64String first. The text decoders then interpret the bytes in an
 * encoding.
 */
#include "service_strings/base64.h"

#include "text/character_tables.h"
#include "text/string_cleaning.h"

#include <unicode/ucnv.h>

#include <memory>
#include <vector>

namespace orvix::services {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 25 for capitals, 26 to 51 for small letters and 52 to 61 for digits. A result of 0
// can be "A" or a unit outside the alphabet; isBase64Unit tells them apart.
uint8_t base64Value(char16_t unit) {
  const uint8_t c = static_cast<uint8_t>(unit & 0xFF);
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

bool isBase64Unit(char16_t unit) {
  const uint8_t c = static_cast<uint8_t>(unit & 0xFF);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

QString encodeBase64Bytes(const void* bytes, size_t length, char16_t padding) {
  if (!bytes || length == 0) return QString();
  const auto* in = static_cast<const uint8_t*>(bytes);
  const char pad = static_cast<char>(padding & 0xFF);
  QByteArray out;
  out.reserve(qsizetype((length + 2) / 3 * 4));
  for (size_t i = 0; i < length; i += 3) {
    const size_t left = length - i;
    // Three bytes form 24 bits, read as four indices of 6 bits, with missing bytes as zeros. "ab"
    // gives 0x616200, so the indices 24, 22 and 8, which are "YWI"; the fourth place is padding.
    const uint32_t group = uint32_t(in[i]) << 16 | (left > 1 ? uint32_t(in[i + 1]) << 8 : 0) | (left > 2 ? in[i + 2] : 0);
    out.append(kAlphabet[group >> 18 & 63]).append(kAlphabet[group >> 12 & 63]);
    // With a pad of 0 nothing is written here, so the last group shrinks to two or three
    // characters.
    if (left > 1) out.append(kAlphabet[group >> 6 & 63]);
    else if (pad) out.append(pad);
    if (left > 2) out.append(kAlphabet[group & 63]);
    else if (pad) out.append(pad);
  }
  return QString::fromLatin1(out);
}

QString encodebase64(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return encodeBase64Bytes(utf8.constData(), size_t(utf8.size()), 0);
}

QString encodedBase64Data(const QByteArray& data) {
  return encodeBase64Bytes(data.constData(), size_t(data.size()), u'=');
}

QByteArray decodedBase64Data(const QString& s) {
  const qsizetype n = s.size();
  if (n == 0) return QByteArray();
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  QByteArray out;
  out.reserve(n / 4 * 3 + 3);
  for (qsizetype i = 0; i < n; i += 4) {
    const qsizetype group = std::min<qsizetype>(4, n - i);
    uint32_t bits = 0;
    // Missing units are shifted in as zeros, so the bytes sit at the same bit positions in a short
    // group. A lone last unit carries 6 bits, too few for a byte, and adds nothing.
    for (qsizetype k = 0; k < 4; ++k) bits = bits << 6 | (k < group ? base64Value(u[i + k]) : 0);
    if (group >= 2) out.append(static_cast<char>(bits >> 16));
    if (group >= 3) out.append(static_cast<char>(bits >> 8));
    if (group >= 4) out.append(static_cast<char>(bits));
  }
  // Each "=" was decoded as 0 above and its byte is taken off again: "YQ==" gives 0x61 0 0, and
  // removing two leaves "a".
  qsizetype pads = 0;
  for (qsizetype i = n - 1; i > 0 && u[i] == u'='; --i) ++pads;
  // The minimum is needed because pads can exceed the bytes: five "=" count as 4 pads but decode
  // to 3 bytes.
  out.chop(std::min(pads, out.size()));
  return out.isEmpty() ? QByteArray() : out;
}

QString decodebase64UsingEncoding(const QString& s, uint32_t textEncoding) {
  QByteArray bytes = decodedBase64Data(s);
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  if (bytes.isEmpty()) return QString();
  std::vector<char16_t> out(size_t(bytes.size()) * 2 + 16);
  if (textEncoding == text::utf8Encoding) {
    // Strict: invalid UTF-8 gives nothing rather than replacement characters.
    if (text::convertUTF8ToUnicode(bytes.constData(), uint64_t(bytes.size()), out.data(), out.size()) != 0)
      return QString();
    // The conversion above serves as a check only, with 0 for success; its output is dropped and
    // Qt decodes the bytes anew.
    return QString::fromUtf8(bytes);
  }
  uint64_t written = 0;
  // Unlike the UTF-8 check, this function reports success with 1.
  if (text::convertEncodingToUnicode(reinterpret_cast<const uint8_t*>(bytes.constData()), uint64_t(bytes.size()),
                                     textEncoding, out.data(), out.size(), &written) != 1 ||
      written == 0)
    return QString();
  return QString(reinterpret_cast<const QChar*>(out.data()), qsizetype(written));
}

QString decodebase64(const QString& s) { return decodebase64UsingEncoding(s, text::utf8Encoding); }

bool isBase64String(const QString& s) {
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  qsizetype n = s.size();
  // White space is skipped at the end only; a blank or line break inside the text makes the result
  // false.
  const uint8_t* white = text::whiteCharacterSetRep();
  while (n > 0 && text::characterIsMember(white, u[n - 1])) --n;
  if (n == 0) return false;
  for (qsizetype i = 0; i < n; ++i)
    if (!isBase64Unit(u[i])) return false;
  return true;
}

QByteArray decodedBase64DataURL(const QString& s) {
  if (!s.startsWith(QLatin1String("data:"))) return QByteArray();
  const qsizetype marker = s.indexOf(QLatin1String("base64,"), 0, Qt::CaseInsensitive);
  if (marker < 0) return QByteArray();
  // Blanks go first, since they could hide the "=" behind them. The "=" must go as well, because
  // isBase64String refuses it: "YWI=" becomes "YWI" and decodes to "ab".
  QString payload = text::stringByTrimmingWhiteSpaces(s.mid(marker + 7));
  payload = text::stringByTrimmingSuffixCharacter(payload, u'=');
  if (payload.isEmpty() || !isBase64String(payload)) return QByteArray();
  return decodedBase64Data(payload);
}

QString decodeIMAPName(const QString& s) {
  // An encoded run opens with "&" and closes with "-", as in "&AOk-" for "é", so a name lacking
  // either has nothing to decode.
  if (!s.contains(u'&') || !s.contains(u'-')) return s;
  for (QChar c : s)
    if (c.unicode() > 0x7F) return s;
  const QByteArray ascii = s.toLatin1();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("IMAP-mailbox-name", &status), ucnv_close);
  if (U_FAILURE(status)) return s;
  // By default ICU replaces malformed input and carries on. Stopping turns it into a failure
  // status, and the name is returned unchanged.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<UChar> out(size_t(ascii.size()) + 16);
  const int32_t written =
      ucnv_toUChars(converter.get(), out.data(), int32_t(out.size()), ascii.constData(), int32_t(ascii.size()), &status);
  if (U_FAILURE(status)) return s;
  return QString(reinterpret_cast<const QChar*>(out.data()), written);
}

QString hexStringValue(const QByteArray& data) {
  // Built from "" so that the result is empty but not null, unlike the nil of the Base64 encoders.
  if (data.isEmpty()) return QString::fromLatin1("", 0);
  return QString::fromLatin1(data.toHex());
}

}  // namespace orvix::services
