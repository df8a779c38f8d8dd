// Keyed data: the general binary record format of the index.
//
// A flat run of self-delimiting records, each a 16-byte big-endian header
// (four-character tag, 32-bit key, 8 value bytes or a payload length) and, for
// the three payload tags, the payload. No file header, padding or terminator.
// See docs/formats/keyed-data.md for the bytes.
//
// Reading works on an immutable QByteArray and never changes it: every
// lookup walks the records from the start and stops at the first tag that is
// not one of the eleven, at a record that runs past the end, or when fewer
// than 16 bytes are left. Malformed data only shortens what can be seen;
// getters then give their defaults and `isValid` tells it apart.
//
// Writing edits a QByteArray in place: appending, overwriting a fixed value,
// removing by tag and key, and string-named value pairs ("_key" + "_val").
//
//   QByteArray meta;
//   addUnsignedLongLong(meta, 42, fourCharCode("SIZE"));
//   addString(meta, title, fourCharCode("TITL"));
//   uint64_t size = unsignedLongLongForKey(meta, fourCharCode("SIZE"));
//
// Thread safety: reading functions keep no state; any number of threads may
// read one buffer. Editing needs the caller's exclusive use of the buffer.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvix::storage {

// A four-character code whose big-endian bytes read as the characters.
constexpr uint32_t fourCharCode(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The eleven record tags.
namespace KeyedTag {
inline constexpr uint32_t VXbl = fourCharCode("VXbl");  // boolean byte
inline constexpr uint32_t VXun = fourCharCode("VXun");  // unsigned 32-bit
inline constexpr uint32_t VXsi = fourCharCode("VXsi");  // signed 32-bit
inline constexpr uint32_t VXul = fourCharCode("VXul");  // unsigned 64-bit
inline constexpr uint32_t VXsl = fourCharCode("VXsl");  // signed 64-bit
inline constexpr uint32_t VXfl = fourCharCode("VXfl");  // float
inline constexpr uint32_t VXdb = fourCharCode("VXdb");  // double
inline constexpr uint32_t VXda = fourCharCode("VXda");  // date: seconds since 2001 as double
inline constexpr uint32_t VXdt = fourCharCode("VXdt");  // payload: raw bytes
inline constexpr uint32_t VXpl = fourCharCode("VXpl");  // payload: property list
inline constexpr uint32_t VXst = fourCharCode("VXst");  // payload: UTF-8 string
}  // namespace KeyedTag

// Keys with a fixed meaning.
namespace KeyedKey {
inline constexpr uint32_t STRI = fourCharCode("STRI");  // keyed string files
inline constexpr uint32_t POS = fourCharCode("POS ");   // URL index: block offset
inline constexpr uint32_t URL = fourCharCode("URL ");   // URL index and page records: URL
inline constexpr uint32_t SID = fourCharCode("SID ");   // URL index: the store's identifier
inline constexpr uint32_t MODI = fourCharCode("MODI");
inline constexpr uint32_t CREA = fourCharCode("CREA");
inline constexpr uint32_t DATE = fourCharCode("DATE");
inline constexpr uint32_t Key = fourCharCode("_key");  // name of a value pair
inline constexpr uint32_t Val = fourCharCode("_val");  // value of a value pair
}  // namespace KeyedKey

inline constexpr uint64_t kKeyedHeaderLength = 16;

// Seconds between 1970-01-01 and 2001-01-01 UTC, the epoch of stored dates.
inline constexpr double kTimeIntervalSince1970OfReferenceDate = 978307200.0;

bool isKeyedTag(uint32_t tag);
bool isKeyedPayloadTag(uint32_t tag);  // VXdt, VXpl, VXst

// Dates: seconds since 2001-01-01 UTC ↔ QDateTime (millisecond precision).
QDateTime dateWithTimeIntervalSinceReferenceDate(double seconds);
double timeIntervalSinceReferenceDate(const QDateTime& date);

// ---------------------------------------------------------------------------
// Keyed files. Nothing when the file is missing or unreadable; nothing is
// validated. The uncached variant tells the kernel to drop the file's pages
// after reading; the mapped variant reads the file (the result must outlive
// any mapping, which a QByteArray cannot promise).
std::optional<QByteArray> dataWithKeyedFile(const QString& path);
std::optional<QByteArray> dataWithUncachedKeyedFile(const QString& path);
std::optional<QByteArray> dataWithMappedKeyedFile(const QString& path);

// At least 16 bytes, only the eleven tags, no record past the end and no
// trailing bytes.
bool isValid(const QByteArray& data);

// Presence of a record of the tag and key.
bool containsKeyedRecord(const QByteArray& data, uint32_t tag, uint32_t key);
bool containsBoolForKey(const QByteArray& data, uint32_t key);
bool containsUnsignedForKey(const QByteArray& data, uint32_t key);
bool containsSignedForKey(const QByteArray& data, uint32_t key);
bool containsUnsignedLongLongForKey(const QByteArray& data, uint32_t key);
bool containsSignedLongLongForKey(const QByteArray& data, uint32_t key);
bool containsFloatForKey(const QByteArray& data, uint32_t key);
bool containsDoubleForKey(const QByteArray& data, uint32_t key);
bool containsDateForKey(const QByteArray& data, uint32_t key);
bool containsDataForKey(const QByteArray& data, uint32_t key);
bool containsPlistForKey(const QByteArray& data, uint32_t key);
bool containsStringForKey(const QByteArray& data, uint32_t key);
bool containsURLForKey(const QByteArray& data, uint32_t key);
// A VXst record of the key whose bytes equal the string's UTF-8 form.
bool containsString(const QByteArray& data, const QString& string, uint32_t key);
bool containsURL(const QByteArray& data, const QUrl& url, uint32_t key);

// First record of the tag and key; the default when there is none.
bool boolForKey(const QByteArray& data, uint32_t key);
uint32_t unsignedForKey(const QByteArray& data, uint32_t key);
int32_t signedForKey(const QByteArray& data, uint32_t key);
uint64_t unsignedLongLongForKey(const QByteArray& data, uint32_t key);
int64_t signedLongLongForKey(const QByteArray& data, uint32_t key);
float floatForKey(const QByteArray& data, uint32_t key);
double doubleForKey(const QByteArray& data, uint32_t key);
double timeIntervalSinceReferenceDateForKey(const QByteArray& data, uint32_t key);
std::optional<QDateTime> dateForKey(const QByteArray& data, uint32_t key);
// The date of the key written with a %-style calendar format ("%Y-%m-%d
// %H:%M") in the local time zone; a null string when the key has no date.
QString descriptionWithCalendarFormat(const QByteArray& data, const QString& calendarFormat, uint32_t key);
// A copy of the payload; null when absent.
QByteArray dataForKey(const QByteArray& data, uint32_t key);
// The payload bytes in place (QByteArray::fromRawData): valid only while
// `data` lives unchanged.
QByteArray dataNoCopyForKey(const QByteArray& data, uint32_t key);
std::optional<QVariant> plistForKey(const QByteArray& data, uint32_t key);
// Decoded strings; null for absent or invalid UTF-8. Decoding UTF-8 into
// UTF-16 always copies, so the no-copy variant is the same as the other.
QString stringForKey(const QByteArray& data, uint32_t key);
QString stringNoCopyForKey(const QByteArray& data, uint32_t key);
QByteArray stringDataForKey(const QByteArray& data, uint32_t key);
// A file URL for a string beginning with "/", else the URL parsed from the
// string; an invalid URL when absent or unparsable.
QUrl URLForKey(const QByteArray& data, uint32_t key);
// The first non-zero VXda value under "MODI", "CREA" or "DATE", else 0.
double fileDate(const QByteArray& data);

// String and URL lists: every VXst record of the key in file order. Strings
// that are not valid UTF-8 (URLs that do not parse) are skipped.
uint64_t numberOfStringsForKey(const QByteArray& data, uint32_t key);
uint64_t numberOfURLsForKey(const QByteArray& data, uint32_t key);
// Empty lists stand for nil.
QStringList stringsForKey(const QByteArray& data, uint32_t key);
QStringList stringsNoCopyForKey(const QByteArray& data, uint32_t key);
QList<QUrl> URLsForKey(const QByteArray& data, uint32_t key);
uint64_t addStringsForKey(const QByteArray& data, uint32_t key, QStringList* to);
uint64_t addURLsForKey(const QByteArray& data, uint32_t key, QList<QUrl>* to);

using KeyedStringHandler = bool (*)(const QString& string, void* context);
using KeyedURLHandler = bool (*)(const QUrl& url, void* context);
// Count of handler calls that answered true; 0 for a null handler.
uint64_t handleStringsForKey(const QByteArray& data, uint32_t key, KeyedStringHandler handler,
                             void* context);
uint64_t handleStringsNoCopyForKey(const QByteArray& data, uint32_t key, KeyedStringHandler handler,
                                   void* context);
uint64_t handleURLsForKey(const QByteArray& data, uint32_t key, KeyedURLHandler handler,
                          void* context);

// Generic walk. `value` points to an 8-byte host-order buffer for a fixed
// record (the byte of VXbl; 32 bits of VXun, VXsi, VXfl; 64 bits otherwise)
// and to a `const QString` for a VXst record (only while the call runs).
using KeyedDataHandler = bool (*)(uint32_t tag, uint32_t key, const void* value, void* context);
// Fixed records are passed when the marker is 0 or their tag; strings whenever
// `strings` is set. VXdt and VXpl records are never passed. Returns the
// number of calls that answered true.
uint64_t handleKeyedDataUsingHandler(const QByteArray& data, KeyedDataHandler handler,
                                     uint32_t marker, bool strings, bool noCopy, void* context);
uint64_t handleKeyedDataUsingHandler(const QByteArray& data, KeyedDataHandler handler,
                                     void* context);

// Number of headers with the marker's tag (all headers for 0), stepping over
// every header without validating tags.
uint64_t numberOfKeyedData(const QByteArray& data, uint32_t marker);
uint64_t numberOfStrings(const QByteArray& data);
// Every record of the receiver with the marker's tag (every record for 0)
// equals the first record of the same tag and key in `other`.
bool isEqualToKeyedData(const QByteArray& data, const std::optional<QByteArray>& other,
                        uint32_t marker);

// ---------------------------------------------------------------------------
// Value pairs: a VXst "_key" record holding the name, immediately followed by
// a "_val" record of any tag holding the value. Values are QVariants: bool,
// quint32, qint32, quint64, qint64, float, double, QDateTime, QByteArray, the
// property list's QVariant, QString. An invalid QVariant is nil.

// The raw UTF-8 bytes of a pair name.
struct KeyBuffer {
  const char* bytes = nullptr;
  int64_t length = 0;
};

QVariantMap getKeyedValues(const QByteArray& data);  // later pairs replace earlier ones
QStringList getKeys(const QByteArray& data);          // file order, duplicates kept
QVariantList getValues(const QByteArray& data);       // file order, nil values skipped
bool containsValueForKey(const QByteArray& data, const QString& name);
QVariant getValueForKey(const QByteArray& data, const QString& name);
QString getStringValueForKey(const QByteArray& data, const QString& name);
bool containsValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
QVariant getValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
QVariant copyValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
QString getStringValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
QString copyStringValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
// A string value reads as a Boolean by services::boolValue ("on" YES, "t" NO).
bool boolValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
int64_t longLongValueForKeyBuffer(const QByteArray& data, KeyBuffer name);
double doubleValueForKeyBuffer(const QByteArray& data, KeyBuffer name);

enum class KeyValuePairs { KeysAndValues, Keys, Values };
// Fills a map (KeysAndValues), a name list (Keys) or a value list (Values).
void retrieveKeyValuePairs(const QByteArray& data, KeyValuePairs mode, QVariantMap* map,
                           QStringList* keys, QVariantList* values);
// Offset of the "_key" record of the first pair with the name (NotFound when
// none) and, through valueOffset, of its "_val" record.
uint64_t getKeyedValueHeaderForKey(const QByteArray& data, const QString& name,
                                   uint64_t* valueOffset);
uint64_t getKeyedValueHeaderForKeyBuffer(const QByteArray& data, KeyBuffer name,
                                         uint64_t* valueOffset);
// The value of a record as an object (asText false) or as text (asText true).
QVariant valueWithHeaderAndLength(const uint8_t* record, uint32_t payloadLength, bool asText);

// ---------------------------------------------------------------------------
// Writing. Fixed values append a 16-byte record and answer true.
bool addBool(QByteArray& data, bool value, uint32_t key);
bool addUnsigned(QByteArray& data, uint32_t value, uint32_t key);
bool addSigned(QByteArray& data, int32_t value, uint32_t key);
bool addUnsignedLongLong(QByteArray& data, uint64_t value, uint32_t key);
bool addSignedLongLong(QByteArray& data, int64_t value, uint32_t key);
bool addFloat(QByteArray& data, float value, uint32_t key);
bool addDouble(QByteArray& data, double value, uint32_t key);
bool addTimeIntervalSinceReferenceDate(QByteArray& data, double seconds, uint32_t key);
bool addDate(QByteArray& data, const std::optional<QDateTime>& date, uint32_t key);

// Overwrite the value of the first record of the tag and key in place, or
// append a record when the walk finds none.
bool setBool(QByteArray& data, bool value, uint32_t key);
bool setUnsigned(QByteArray& data, uint32_t value, uint32_t key);
bool setSigned(QByteArray& data, int32_t value, uint32_t key);
bool setUnsignedLongLong(QByteArray& data, uint64_t value, uint32_t key);
bool setSignedLongLong(QByteArray& data, int64_t value, uint32_t key);
bool setFloat(QByteArray& data, float value, uint32_t key);
bool setDouble(QByteArray& data, double value, uint32_t key);
bool setTimeIntervalSinceReferenceDate(QByteArray& data, double seconds, uint32_t key);
bool setDate(QByteArray& data, const std::optional<QDateTime>& date, uint32_t key);

// Payload records; false and nothing written for empty or unwritable values.
bool addData(QByteArray& data, const QByteArray& value, uint32_t key);
bool addBytes(QByteArray& data, const void* bytes, uint64_t length, uint32_t key);
bool addPlist(QByteArray& data, const QVariant& plist, uint32_t key);
bool addString(QByteArray& data, const QString& string, uint32_t key);
bool addURL(QByteArray& data, const QUrl& url, uint32_t key);
bool addStrings(QByteArray& data, const QStringList& strings, uint32_t key);
bool addURLs(QByteArray& data, const QList<QUrl>& urls, uint32_t key);

// Replace the first payload record of the tag and key: the new record goes to
// the end. A value that cannot be written leaves the old record in place.
bool setData(QByteArray& data, const QByteArray& value, uint32_t key);
bool setBytes(QByteArray& data, const void* bytes, uint64_t length, uint32_t key);
bool setPlist(QByteArray& data, const QVariant& plist, uint32_t key);
bool setString(QByteArray& data, const QString& string, uint32_t key);
bool setURL(QByteArray& data, const QUrl& url, uint32_t key);

// Removal. Records from the first unknown tag, truncated record or stray
// trailing bytes on are cut off as well (a warning says so).
void removeKeyedHeader(QByteArray& data, uint32_t tag, uint32_t key, bool firstOnly);
void removeBoolForKey(QByteArray& data, uint32_t key);
void removeUnsignedForKey(QByteArray& data, uint32_t key);
void removeSignedForKey(QByteArray& data, uint32_t key);
void removeUnsignedLongLongForKey(QByteArray& data, uint32_t key);
void removeSignedLongLongForKey(QByteArray& data, uint32_t key);
void removeFloatForKey(QByteArray& data, uint32_t key);
void removeDoubleForKey(QByteArray& data, uint32_t key);
void removeDateForKey(QByteArray& data, uint32_t key);
void removeDataForKey(QByteArray& data, uint32_t key);
void removePlistForKey(QByteArray& data, uint32_t key);
void removeStringForKey(QByteArray& data, uint32_t key);
void removeURLForKey(QByteArray& data, uint32_t key);
void removeStringsForKey(QByteArray& data, uint32_t key);
void removeURLsForKey(QByteArray& data, uint32_t key);
using KeyedRemovalHandler = bool (*)(uint32_t tag, uint32_t key, void* context);
void removeKeyedDataUsingHandler(QByteArray& data, KeyedRemovalHandler handler, void* context);

// The string record writer behind every string operation: false for nil,
// empty or unconvertible strings ("String encoding failed" is logged).
bool addStringToKeyedDataUsingEncoding(QByteArray& data, const QString& string, uint32_t key);

// Value pairs. Zero numbers, empty strings, data and containers are not
// stored; unsupported types log "Unsupported keyed value".
void addValue(QByteArray& data, const QVariant& value, const QString& name);
void setValue(QByteArray& data, const QVariant& value, const QString& name);
void addKeyedValues(QByteArray& data, const QVariantMap& values);
void setKeyedValues(QByteArray& data, const QVariantMap& values);  // empties the whole buffer first
void removeValueForKey(QByteArray& data, const QString& name);

// Keyed string files: only VXst records with key "STRI".
// Empties `strings`, then adds the file's strings; false when the file is
// missing or unreadable.
bool readKeyedStringsFromFile(QStringList& strings, const QString& path);
// Writes the strings (an element that cannot be written is skipped). With
// `atomically` the list goes to a temporary file that replaces the old one.
bool writeKeyedStringsToFile(const QStringList& strings, const QString& path, bool atomically);

}  // namespace orvix::storage
