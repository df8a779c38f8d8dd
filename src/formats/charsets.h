// Character sets of pages and markup files: charset names into encoding
// numbers, header values ("text/html; charset=UTF-8"), the charset that
// markup declares (META tag or XML declaration), and decoding of markup
// bytes and files in the right charset.
//
// Encodings are the system's two numberings, kept exactly because settings,
// the robot's configuration and stored records pass them:
// string-encoding numbers (64-bit; 1 ASCII, 4 UTF-8, 5 ISO Latin 1, 8 Shift
// JIS, 11 Windows-1251, 15 Windows-1250, 30 Mac OS Roman, 0x90000100
// UTF-16BE, 0x94000100 UTF-16LE, otherwise 0x80000000 | text encoding) and
// text-encoding numbers (32-bit, the charset tables). 0xFFFFFFFF is the
// invalid value in both; the Czech pseudo encodings are the text encodings
// 0xA001 / 0xA002 and the string encodings 0xFFFFFFF0 / 0xFFFFFFF1.
//
//   charset2CFStringEncoding(u"iso_8859-1") == 0x0201
//   headerCharset(u"text/html; charset = 'UTF-8'") == u"UTF-8"
//   stringWithMarkupData(bytes, u"utf-8", 5, {})   // the page's text
//
// Decoding weighs two decodings (the assumed charset: the caller's, a
// byte-order mark or the default; and the declared one) by their number of
// U+FFFD replacement characters; undecodable bytes never fail a decoding.
// Markup that names its charset nowhere (no trusted caller's name, no
// byte-order mark, no declaration of a known charset) and would be read in
// a default of UTF-8 is read as Windows-1252 when it is no UTF-8 but for a
// few stray bytes (text::isUTF8ButForStrayBytes), as browsers read it.
// All functions are reentrant.
#pragma once

#include "platform/types.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>

namespace orvix::formats {

inline constexpr uint32_t kInvalidCFStringEncoding = 0xFFFFFFFFu;
inline constexpr uint64_t kInvalidStringEncoding = 0xFFFFFFFFull;
inline constexpr uint64_t kKamenickyStringEncoding = 0xFFFFFFF0ull;
inline constexpr uint64_t kKoi8cs2StringEncoding = 0xFFFFFFF1ull;
inline constexpr uint32_t kKamenickyCFStringEncoding = 0xA001u;
inline constexpr uint32_t kKoi8cs2CFStringEncoding = 0xA002u;

// Candidate lists for charsets that pages often mislabel, in trial order.
extern const uint32_t japaneseEncodings[14];
extern const uint32_t chineseEncodings[7];

// The platform's conversion between the numberings: a string-encoding
// number for a text encoding (invalid for the invalid value) and back.
uint64_t stringEncodingForCFStringEncoding(uint32_t encoding);
uint32_t CFStringEncodingForStringEncoding(uint64_t encoding);

// Charset names.
uint32_t charset2CFStringEncoding(const QString& name);
// Logs "Unknown/Unsupported encoding: %@" for names that are not recognised
// (except nil, empty, "auto" and template remnants).
uint64_t charset2NSStringEncoding(const QString& name);
// The Mac script encoding of a name after its "mac" or "xmac" prefix.
uint32_t macEncoding(QStringView rest);
inline uint32_t CFEncodingFromName(const QString& s) { return charset2CFStringEncoding(s); }
inline uint64_t NSEncodingFromName(const QString& s) { return charset2NSStringEncoding(s); }

// Header values. The value of the field upperName in string (a new string),
// or nil; separator 0 means none.
QString _copyOfAttributeOfString(QStringView string, QStringView upperName, char16_t quote, bool lenient,
                                 char16_t separator);
QString headerFieldNamed(const QString& s, const QString& name, char16_t quote, char16_t separator);
QString headerFieldNamed(const QString& s, const QString& name, char16_t quote);  // separator ";"
QString headerFieldNamed(const QString& s, const QString& name);                  // quote "'", ";"
QString HTTPHeaderFieldNamed(const QString& s, const QString& name);              // quote '"', ","
QString headerCharset(const QString& s);
uint64_t headerEncoding(const QString& s);
QString headerRefresh(const QString& s);
int64_t refreshInterval(const QString& s);

// The charset that markup declares (entities converted), or "".
QString markupCharset(const QString& s);
uint64_t markupEncoding(const QString& s);
// The declaring tag's range, or {NotFound, 0}.
Range markupCharsetRange(const QString& s);
// 5 when the markup declares ISO Latin 1, else 4.
uint64_t defaultURLEncoding(const QString& s);

// Decoding of markup data. "" for empty data; nil when nothing decodes. The
// URL is accepted for the callers' sake and not used.
QString stringWithMarkupData(const QByteArray& data, const QString& encodingName, uint64_t defaultEncoding,
                             const QString& url = QString());
QString stringWithMarkupData(const QByteArray& data, uint64_t defaultEncoding);
QString stringWithMarkupDataContentType(const QByteArray& data, const QString& contentType,
                                        uint64_t defaultEncoding);

// Property-list formats.
inline constexpr uint64_t kPropertyListOpenStepFormat = 1;
inline constexpr uint64_t kPropertyListXMLFormat = 100;
inline constexpr uint64_t kPropertyListBinaryFormat = 200;

// Decoding of a markup file. A property list (binary, or a property-list
// file) is written again in the given format and that text answered when it
// is UTF-8; the OpenStep format has no writer, so such a file, like one in
// a format whose bytes are no UTF-8, is decoded as text. The out-parameter
// receives the string encoding returned, or the invalid value for a
// property list answered rewritten or an unreadable file.
QString stringWithMarkupContentsOfFile(const QString& path, uint64_t propertyListFormat, uint64_t defaultEncoding,
                                       uint64_t* usedEncoding);
QString stringWithMarkupContentsOfFile(const QString& path, uint64_t defaultEncoding);
// 1 for ".strings" files, else 100.
uint64_t propertyListFormatOfFile(const QString& path);

// The decoding with the fewest replacement characters among the candidate
// text encodings (earlier wins on equal counts; a candidate counts when it
// yields at least one unit and a quarter of the byte count). nil for no
// data or candidates. *winner receives the winning text encoding.
QString stringWithData(const QByteArray& data, const uint32_t* possibleEncodings, uint64_t count,
                       uint32_t* winner = nullptr);
// One conversion: the string (nil without units) and its replacement count.
QString tryToCreateStringWithEncoding(const QByteArray& data, uint32_t encoding, uint64_t* replacements);

// The string as bytes in the charset it declares; ASCII with numeric
// references when it declares none. *encoding receives the encoding used.
// nil when a character has no representation.
QByteArray markupData(const QString& s, uint64_t* encoding = nullptr);

}  // namespace orvix::formats
