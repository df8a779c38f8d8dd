// Base64 and hexadecimal text of bytes, "data:" URLs and IMAP mailbox names.
//
// Encoding uses the standard alphabet of RFC 4648 without line breaks, with
// a padding character chosen by the caller (0 for none). Decoding is
// forgiving: every unit outside the alphabet (also "=" and blanks) counts as
// the value 0, and one byte is removed for each "=" at the end, so padded and
// unpadded text decode to the same bytes.
//
//   encodedBase64Data("ab") == u"YWI="      encodebase64(u"a") == u"YQ"
//   decodedBase64Data(u"YQ") == "a"         hexStringValue("\x00\xab") == u"00ab"
//
// nil is a null QString or QByteArray. Pure functions, safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace orvix::services {

// The Base64 text of length bytes; only the low byte of padding is written,
// and 0 leaves the padding out. nil for no bytes or length 0.
QString encodeBase64Bytes(const void* bytes, size_t length, char16_t padding);
// The UTF-8 bytes of s without padding; nil for an empty string.
QString encodebase64(const QString& s);
// The bytes with "=" padding; nil for empty data.
QString encodedBase64Data(const QByteArray& data);

// The decoded bytes; nil for an empty string or when no byte remains.
QByteArray decodedBase64Data(const QString& s);
// The decoded bytes up to the first zero byte, read as text in the given
// text encoding (the text foundation's encoding numbers); nil when that gives
// nothing or the bytes are not valid in the encoding.
QString decodebase64UsingEncoding(const QString& s, uint32_t textEncoding);
QString decodebase64(const QString& s);  // UTF-8
// The payload of a "data:" URL (scheme in lower case) holding "base64,"
// (any case), or nil.
QByteArray decodedBase64DataURL(const QString& s);
// True when s, less trailing white space, is not empty and holds only
// letters, digits, "+" and "/" ("=" is not accepted).
bool isBase64String(const QString& s);

// A pure-ASCII name holding "&" and "-" decoded from the modified UTF-7 of
// IMAP mailbox names (RFC 3501); any other string, or one that does not
// decode, comes back as it is.
QString decodeIMAPName(const QString& s);

// Two lower-case hexadecimal digits per byte; the empty string for no bytes.
QString hexStringValue(const QByteArray& data);

}  // namespace orvix::services
