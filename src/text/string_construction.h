// Constructing strings (unique identifiers, components, units, bytes in a
// given encoding, durations) and reading and writing text files.
//
// Encodings here are the string encoding numbers the system stores and
// passes around (1 ASCII, 3 EUC-JP, 4 UTF-8, 5 ISO Latin 1, 8 Shift_JIS,
// 9 ISO Latin 2, 10 UTF-16 with byte-order mark, 11..15 Windows code pages
// 1251, 1252, 1253, 1254, 1250, 21 ISO-2022-JP, 30 Mac Roman, 0x90000100
// UTF-16BE, 0x94000100 UTF-16LE, 0x8C000100 UTF-32, 0x98000100 UTF-32BE,
// 0x9C000100 UTF-32LE, and 0x80000000 | a text-encoding number for the
// rest). Decoding is strict: bytes that are not valid in the encoding give
// nil.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <QStringList>
#include <QUrl>
#include <cstdint>

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::text {

inline constexpr uint64_t ASCIIStringEncoding = 1;
inline constexpr uint64_t EUCJPStringEncoding = 3;
inline constexpr uint64_t UTF8StringEncoding = 4;
inline constexpr uint64_t ISOLatin1StringEncoding = 5;
inline constexpr uint64_t ShiftJISStringEncoding = 8;
inline constexpr uint64_t ISOLatin2StringEncoding = 9;
inline constexpr uint64_t UnicodeStringEncoding = 10;
inline constexpr uint64_t WindowsCP1251StringEncoding = 11;
inline constexpr uint64_t WindowsCP1252StringEncoding = 12;
inline constexpr uint64_t WindowsCP1253StringEncoding = 13;
inline constexpr uint64_t WindowsCP1254StringEncoding = 14;
inline constexpr uint64_t WindowsCP1250StringEncoding = 15;
inline constexpr uint64_t ISO2022JPStringEncoding = 21;
inline constexpr uint64_t MacOSRomanStringEncoding = 30;
inline constexpr uint64_t UTF16BigEndianStringEncoding = 0x90000100;
inline constexpr uint64_t UTF16LittleEndianStringEncoding = 0x94000100;
inline constexpr uint64_t UTF32StringEncoding = 0x8C000100;
inline constexpr uint64_t UTF32BigEndianStringEncoding = 0x98000100;
inline constexpr uint64_t UTF32LittleEndianStringEncoding = 0x9C000100;

// 0, and every value from 0xFFFFFFF0 up, asks the file readers to detect.
inline bool isDetectEncoding(uint64_t encoding) { return encoding == 0 || encoding >= 0xFFFFFFF0ULL; }
// The ICU converter for an encoding number, or null.
const char* icuConverterNameForStringEncoding(uint64_t encoding);

// The shared case and fold tables.
inline ConversionTable lowerCharsTable() { return initLowerCharsTable(); }
inline ConversionTable upperCharsTable() { return initUpperCharsTable(); }
inline ConversionTable umlautsCharsTable() { return initUmlautsCharsTable(); }
inline ConversionTable upperUmlautsCharsTable() { return initUpperUmlautsCharsTable(); }
inline ConversionTable lowerUmlautsCharsTable() { return initLowerUmlautsCharsTable(); }

inline bool isStringEmpty(const QString& s) { return s.isEmpty(); }
inline bool isStringNotEmpty(const QString& s) { return !s.isEmpty(); }

// A new UUID as 36 characters, upper-case hexadecimal in groups 8-4-4-4-12.
QString uniqueString();
// The components joined by "."; nil when the first is nil. A null entry
// ends the list.
QString stringWithComponents(const QStringList& components);
QString stringWithRepeatedString(const QString& s, uint64_t count);
QString stringWithCharacter(char16_t c);
// nil for a null buffer or a zero length.
QString stringWithCharacters(const char16_t* u, Range range);
// The decoded bytes, or nil when they are not valid in the encoding (or the
// encoding is unknown).
QString stringWithBytes(const void* bytes, uint64_t count, uint64_t encoding);
inline QString stringWithCString(const char* bytes, uint64_t count, uint64_t encoding) {
  return stringWithBytes(bytes, count, encoding);
}
QString stringWithNullTerminatedCString(const char* bytes, uint64_t encoding);
inline QString stringWithData(const QByteArray& data, uint64_t encoding) {
  return stringWithBytes(data.constData(), static_cast<uint64_t>(data.size()), encoding);
}
// "H:MM:SS" (or "H:MM" without seconds); a negative interval gets a "-".
QString stringWithTimeInterval(double seconds, bool includingSeconds = true);

// True when the data is UTF-8 but for a few stray bytes: no more bytes that
// belong to no well-formed sequence than well-formed multi-byte sequences
// (valid UTF-8 and ASCII are).
bool isUTF8ButForStrayBytes(const QByteArray& data);

// The 8-bit rule for text that is neither marked by a byte-order mark nor
// valid UTF-8, so that no readable text is lost: data that is UTF-8 but for
// a few stray bytes (no more of them than well-formed multi-byte sequences)
// is read as UTF-8 with U+FFFD for each stray byte; other data is read in
// the declared encoding (when it is a real one other than UTF-8/ASCII and
// decodes), else in the 8-bit code page ICU's detector finds (ISO-8859-1,
// -2, -5, -7, -9, Windows-1250 to 1254, KOI8-R; ISO Latin 1 read as
// Windows-1252) or the Shift_JIS, EUC-JP, GB 18030, Big5 or EUC-KR
// code page it finds with some confidence, else in Windows-1252,
// unreadable bytes as U+FFFD.
// Never null; *usedEncoding receives the encoding used.
QString stringWithEightBitFallback(const QByteArray& data, uint64_t declaredEncoding, uint64_t* usedEncoding);

// Reads a whole file. A real encoding is used alone (no fallback). To
// detect, a byte-order mark decides (UTF-8, UTF-16, UTF-32), else valid
// UTF-8; when that fails the 8-bit rule above reads it. *usedEncoding, when
// given, receives the encoding used.
QString stringWithContentsOfFile(const QString& path, uint64_t encoding, uint64_t* usedEncoding = nullptr);
// Reads at most maximumSize bytes from the start of the file and decodes
// them in the encoding, falling back to UTF-8 and then the 8-bit rule (a
// multi-byte sequence cut at the end of UTF-8 text becomes U+FFFD). nil for a maximum of
// 0 or when nothing could be read.
QString stringWithContentsOfFile(const QString& path, uint64_t maximumSize, uint64_t encoding,
                                 uint64_t* usedEncoding);
// The text at a URL. A file URL is read locally (detected, else 8-bit).
// Other URLs go through the loader the download layer installs (none: nil):
// the response's character set decides when it names a known encoding,
// else the text is detected, else read by the 8-bit rule.
QString stringWithContentsOfURL(const QUrl& url, uint64_t* usedEncoding);

// Network reads for stringWithContentsOfURL: the bytes of the URL (null on
// any failure) and, through textEncodingName, the response's character set
// (null when none was named). Installed once at start-up by the download
// layer; an empty function removes it.
using URLContentsLoader = std::function<QByteArray(const QUrl& url, QString* textEncodingName)>;
void setURLContentsLoader(URLContentsLoader loader);
// The string encoding named by a character-set name ("utf-8", "latin1" …),
// or 0 when it names none of the known encodings.
uint64_t stringEncodingForCharsetName(const QString& name);

// The process-wide encoding for writing (UTF-8 at start). Set it, if at
// all, during start-up.
uint64_t defaultEncoding();
void setDefaultEncoding(uint64_t encoding);

// YES when the file was written; a text that the encoding cannot hold is
// not written. Atomic writes go through a temporary file and a rename.
bool writeToFile(const QString& s, const QString& path, bool atomically, uint64_t encoding);
// Each stores the encoding chosen in *usedEncoding (when given) before
// writing.
bool writeToFileUsingDefaultEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding);
// Fastest is UTF-16 (10); smallest is ASCII, UTF-8 or UTF-16, whichever
// holds the text in the fewest bytes.
bool writeToFileUsingFastestEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding);
bool writeToFileUsingSmallestEncoding(const QString& s, const QString& path, bool atomically, uint64_t* usedEncoding);

// Encodes s; an empty (null) array when the encoding cannot hold it.
QByteArray dataUsingEncoding(const QString& s, uint64_t encoding);

}  // namespace orvix::text
