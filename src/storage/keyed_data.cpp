/*
 * Reads values out of a flat buffer of records laid end to end without padding. A record has a
 * 16-byte big-endian header: four bytes of tag, four of key, then eight that hold either the value
 * itself or, for data, property lists and strings, a 32-bit payload length, with the payload
 * following the header. Single lookups walk the records to the first one with the right tag and
 * key, while the list functions visit them all. Named values are stored as pairs, a string record
 * with the name followed directly by a record of some type with the value. Nothing here changes
 * the buffer, and a missing or undecodable value shows up as an empty, zero or invalid result.
 */
#include "storage/keyed_data.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/types.h"
#include "services/bool_value.h"
#include "services/dates.h"
#include "storage/keyed_data_internal.h"
#include "storage/property_list.h"

namespace orvix::storage {

using keyed_internal::bytesOf;
using keyed_internal::Record;
using keyed_internal::walkRecords;

namespace keyed_internal {

// Malformed input gives nullopt instead of replacement characters. Being stateless, the decoder
// also counts a sequence cut off at the end as an error, and a leading byte order mark stays in
// the text as a character, so it is not lost when the text is compared or encoded again.
std::optional<QString> decodeUTF8(const uint8_t* bytes, uint64_t length) {
  QStringDecoder decoder(QStringConverter::Utf8,
                         QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString out = decoder(QByteArrayView(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(length)));
  if (decoder.hasError()) return std::nullopt;
  return out;
}

// Fails on text that has no UTF-8 form, such as an unpaired surrogate. An empty string is no
// failure and gives an empty array.
std::optional<QByteArray> encodeUTF8(const QString& string) {
  QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QByteArray out = encoder(string);
  if (encoder.hasError()) return std::nullopt;
  return out;
}

}  // namespace keyed_internal

using keyed_internal::decodeUTF8;
using keyed_internal::encodeUTF8;

// The closed list of record types. A new type needs an entry here, one in isKeyedPayloadTag if it
// carries a payload, and a case in the functions that switch on the tag.
bool isKeyedTag(uint32_t tag) {
  using namespace KeyedTag;
  switch (tag) {
    case VXbl: case VXun: case VXsi: case VXul: case VXsl: case VXfl:
    case VXdb: case VXda: case VXdt: case VXpl: case VXst:
      return true;
    default:
      return false;
  }
}

// Decides how long a record is: 16 bytes, or 16 plus the length stored at offset 8. If a payload
// type were missing here, stepping would continue inside its payload and read text as headers.
bool isKeyedPayloadTag(uint32_t tag) {
  return tag == KeyedTag::VXdt || tag == KeyedTag::VXpl || tag == KeyedTag::VXst;
}

QDateTime dateWithTimeIntervalSinceReferenceDate(double seconds) {
  // Rounds to the nearest millisecond instead of cutting off, because the product often lands just
  // below the whole number that was meant.
  const double ms = std::round((seconds + kTimeIntervalSince1970OfReferenceDate) * 1000.0);
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
}

// The inverse of the function above, to the millisecond; finer fractions are gone once the value
// has been a QDateTime.
double timeIntervalSinceReferenceDate(const QDateTime& date) {
  return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kTimeIntervalSince1970OfReferenceDate;
}

// ---------------------------------------------------------------------------
// Files

namespace {

// An empty file gives an empty array, while nullopt means an empty path, a failed open or a read
// error.
std::optional<QByteArray> readWholeFile(const QString& path, bool uncached) {
  if (path.isEmpty()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll returns what it got and has no result for errors, so a partial read is noticed only
  // here.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  // Asks the kernel to drop the file's cached pages; offset 0 with length 0 means the whole file.
  // It has to follow the read, which is what fills the cache. It is a hint, and its result does
  // not matter to the caller.
  if (uncached) posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED);
  return bytes;
}

}  // namespace

std::optional<QByteArray> dataWithKeyedFile(const QString& path) { return readWholeFile(path, false); }
std::optional<QByteArray> dataWithUncachedKeyedFile(const QString& path) { return readWholeFile(path, true); }
// Reads the file into memory like the plain form, so the result does not depend on the file
// staying in place.
std::optional<QByteArray> dataWithMappedKeyedFile(const QString& path) { return readWholeFile(path, false); }

// Wants at least one full header and a walk that gets to the end of the data. An empty buffer is
// therefore not valid, although the lookups accept it and report nothing found.
bool isValid(const QByteArray& data) {
  if (data.size() < 16) return false;
  return walkRecords(bytesOf(data), data.size(), [](const Record&) { return true; }) ==
         keyed_internal::WalkEnd::End;
}

// ---------------------------------------------------------------------------
// Single lookups

namespace {

// The first record with this tag and key wins, and the walk stops there. The result points into
// the buffer of data, so use it only while that buffer lives and stays unchanged.
std::optional<Record> findRecord(const QByteArray& data, uint32_t tag, uint32_t key) {
  std::optional<Record> found;
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    if (r.tag == tag && r.key == key) {
      found = r;
      return false;
    }
    return true;
  });
  return found;
}

// Types of 32 bits use the first four of the eight value bytes; value64 takes all eight.
uint32_t value32(const Record& r) { return getBigEndian32(r.header + 8); }
uint64_t value64(const Record& r) { return getBigEndian64(r.header + 8); }

}  // namespace

// Tag and key must both match. A number stored under VXun is not found by a search for VXsi with
// the same key.
bool containsKeyedRecord(const QByteArray& data, uint32_t tag, uint32_t key) {
  return findRecord(data, tag, key).has_value();
}

bool containsBoolForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXbl, k); }
bool containsUnsignedForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXun, k); }
bool containsSignedForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXsi, k); }
bool containsUnsignedLongLongForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXul, k); }
bool containsSignedLongLongForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXsl, k); }
bool containsFloatForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXfl, k); }
bool containsDoubleForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXdb, k); }
bool containsDateForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXda, k); }
bool containsDataForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXdt, k); }
bool containsPlistForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXpl, k); }
bool containsStringForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXst, k); }
// URLs have no tag of their own. They are string records, so this gives the same answer as
// containsStringForKey.
bool containsURLForKey(const QByteArray& d, uint32_t k) { return containsKeyedRecord(d, KeyedTag::VXst, k); }

// Looks through all string records of the key and not just the first. Bytes are compared, so
// letters that look alike but are composed differently do not match. An empty string is reported
// as not contained, even if a record with an empty payload exists.
bool containsString(const QByteArray& data, const QString& string, uint32_t key) {
  if (string.isEmpty() || data.isEmpty()) return false;
  const std::optional<QByteArray> utf8 = encodeUTF8(string);
  if (!utf8) return false;
  bool found = false;
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    // The length test comes before memcmp, which keeps the comparison within both buffers.
    if (r.tag == KeyedTag::VXst && r.key == key && r.payloadLength == static_cast<uint64_t>(utf8->size()) &&
        std::memcmp(r.payload(), utf8->constData(), r.payloadLength) == 0) {
      found = true;
      return false;
    }
    return true;
  });
  return found;
}

bool containsURL(const QByteArray& data, const QUrl& url, uint32_t key) {
  if (url.isEmpty()) return false;
  // Stored text matches when it is the fully encoded form, byte for byte.
  return containsString(data, url.toString(QUrl::FullyEncoded), key);
}

// A missing record and a stored false give the same answer; containsBoolForKey tells them apart.
// The zero results of the number functions below work the same way.
bool boolForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXbl, key);
  return r && r->header[8] != 0;
}

// Reads just its own type and does not convert. A key stored as VXsi gives 0 here.
uint32_t unsignedForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXun, key);
  return r ? value32(*r) : 0;
}

int32_t signedForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXsi, key);
  // The cast takes the 32 bits as two's complement, so 0xFFFFFFFE reads as -2.
  return r ? static_cast<int32_t>(value32(*r)) : 0;
}

uint64_t unsignedLongLongForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXul, key);
  return r ? value64(*r) : 0;
}

int64_t signedLongLongForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXsl, key);
  return r ? static_cast<int64_t>(value64(*r)) : 0;
}

float floatForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXfl, key);
  return r ? getBigEndianFloat(r->header + 8) : 0.0f;
}

double doubleForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXdb, key);
  return r ? getBigEndianDouble(r->header + 8) : 0.0;
}

// A missing record gives 0.0, which is also the reference date itself. Use dateForKey where the
// difference matters.
double timeIntervalSinceReferenceDateForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXda, key);
  return r ? getBigEndianDouble(r->header + 8) : 0.0;
}

std::optional<QDateTime> dateForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXda, key);
  if (!r) return std::nullopt;
  return dateWithTimeIntervalSinceReferenceDate(getBigEndianDouble(r->header + 8));
}

QString descriptionWithCalendarFormat(const QByteArray& data, const QString& calendarFormat, uint32_t key) {
  const std::optional<QDateTime> date = dateForKey(data, key);
  if (!date) return QString();
  return services::descriptionWithCalendarFormat(*date, calendarFormat);
}

// Returns a copy that outlives the buffer, unlike dataNoCopyForKey below.
QByteArray dataForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXdt, key);
  if (!r) return {};
  return QByteArray(reinterpret_cast<const char*>(r->payload()), r->payloadLength);
}

// The result refers to the bytes inside data and does not own them. The caller must keep that
// buffer alive and unchanged for as long as the result, or a shared copy of it, is in use.
QByteArray dataNoCopyForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXdt, key);
  if (!r) return {};
  return QByteArray::fromRawData(reinterpret_cast<const char*>(r->payload()), r->payloadLength);
}

std::optional<QVariant> plistForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXpl, key);
  if (!r) return std::nullopt;
  // The payload is wrapped and not copied for the parser, so a large property list is not held
  // twice.
  return propertyListFromData(
      QByteArray::fromRawData(reinterpret_cast<const char*>(r->payload()), r->payloadLength));
}

// Bytes that are not valid UTF-8 give a null string, just like a missing record. stringDataForKey
// returns the undecoded bytes and can tell the two cases apart.
QString stringForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXst, key);
  if (!r) return {};
  std::optional<QString> s = decodeUTF8(r->payload(), r->payloadLength);
  return s ? *s : QString();
}

// QString holds UTF-16, so the stored UTF-8 has to be converted anyway and there is nothing to
// share with the buffer.
QString stringNoCopyForKey(const QByteArray& data, uint32_t key) { return stringForKey(data, key); }

QByteArray stringDataForKey(const QByteArray& data, uint32_t key) {
  const auto r = findRecord(data, KeyedTag::VXst, key);
  if (!r) return {};
  return QByteArray(reinterpret_cast<const char*>(r->payload()), r->payloadLength);
}

namespace {

// Text that begins with a slash is taken as a local path, so "/tmp/a" becomes a file URL. Other
// text is parsed strictly, and what fails, such as a percent sign without two hex digits after it,
// gives an empty URL.
QUrl URLFromString(const QString& string) {
  if (string.isEmpty()) return {};
  if (string.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(string);
  QUrl url(string, QUrl::StrictMode);
  return url.isValid() ? url : QUrl();
}

}  // namespace

QUrl URLForKey(const QByteArray& data, uint32_t key) { return URLFromString(stringForKey(data, key)); }

// Tries the keys in this order and takes the first date that is not zero. With MODI stored as 0
// and CREA as 700.5 the result is 700.5; if none qualifies it is 0.0.
double fileDate(const QByteArray& data) {
  for (uint32_t key : {KeyedKey::MODI, KeyedKey::CREA, KeyedKey::DATE}) {
    const auto r = findRecord(data, KeyedTag::VXda, key);
    if (!r) continue;
    const double t = getBigEndianDouble(r->header + 8);
    if (t != 0.0) return t;  // NaN counts as not zero
  }
  return 0.0;
}

// ---------------------------------------------------------------------------
// Lists

namespace {

// Calls visit(const QString&) for each decodable VXst record of the key.
template <typename Visit>
void forEachString(const QByteArray& data, uint32_t key, Visit&& visit) {
  // The visitor's answer does not end the walk. Records that cannot be decoded are passed over
  // without a sign, which is why the list functions may return fewer strings than there are
  // records.
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    if (r.tag == KeyedTag::VXst && r.key == key) {
      if (std::optional<QString> s = decodeUTF8(r.payload(), r.payloadLength)) visit(*s);
    }
    return true;
  });
}

}  // namespace

// Counts records without decoding them. With three records for the key, one of them malformed,
// this gives 3 while stringsForKey returns 2 strings, so do not use the count as the size of that
// list.
uint64_t numberOfStringsForKey(const QByteArray& data, uint32_t key) {
  uint64_t n = 0;
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    if (r.tag == KeyedTag::VXst && r.key == key) ++n;
    return true;
  });
  return n;
}

uint64_t numberOfURLsForKey(const QByteArray& data, uint32_t key) { return numberOfStringsForKey(data, key); }

QStringList stringsForKey(const QByteArray& data, uint32_t key) {
  QStringList list;
  forEachString(data, key, [&](const QString& s) { list.append(s); });
  return list;
}

QStringList stringsNoCopyForKey(const QByteArray& data, uint32_t key) { return stringsForKey(data, key); }

// Strings that do not form a valid URL are left out, so a position in this list need not match the
// position in stringsForKey.
QList<QUrl> URLsForKey(const QByteArray& data, uint32_t key) {
  QList<QUrl> list;
  forEachString(data, key, [&](const QString& s) {
    QUrl url = URLFromString(s);
    if (url.isValid()) list.append(url);
  });
  return list;
}

// Appends to what the list already holds and returns the number added, not the new size. A null
// list gives 0.
uint64_t addStringsForKey(const QByteArray& data, uint32_t key, QStringList* to) {
  if (!to) return 0;
  uint64_t n = 0;
  forEachString(data, key, [&](const QString& s) {
    to->append(s);
    ++n;
  });
  return n;
}

uint64_t addURLsForKey(const QByteArray& data, uint32_t key, QList<QUrl>* to) {
  if (!to) return 0;
  uint64_t n = 0;
  forEachString(data, key, [&](const QString& s) {
    QUrl url = URLFromString(s);
    if (!url.isValid()) return;
    to->append(url);
    ++n;
  });
  return n;
}

// The result is the number of strings for which the handler returned true. A false answer is not
// counted, but it does not stop the walk either.
uint64_t handleStringsForKey(const QByteArray& data, uint32_t key, KeyedStringHandler handler,
                             void* context) {
  if (!handler) return 0;
  uint64_t n = 0;
  forEachString(data, key, [&](const QString& s) {
    if (handler(s, context)) ++n;
  });
  return n;
}

uint64_t handleStringsNoCopyForKey(const QByteArray& data, uint32_t key, KeyedStringHandler handler,
                                   void* context) {
  return handleStringsForKey(data, key, handler, context);
}

// The handler sees valid URLs only, and as with strings its answer affects the count and not the
// walk.
uint64_t handleURLsForKey(const QByteArray& data, uint32_t key, KeyedURLHandler handler, void* context) {
  if (!handler) return 0;
  uint64_t n = 0;
  forEachString(data, key, [&](const QString& s) {
    QUrl url = URLFromString(s);
    if (url.isValid() && handler(url, context)) ++n;
  });
  return n;
}

// ---------------------------------------------------------------------------
// Generic walk, counting, comparison

uint64_t handleKeyedDataUsingHandler(const QByteArray& data, KeyedDataHandler handler, uint32_t marker,
                                     bool strings, bool /*noCopy*/, void* context) {
  // Data and property lists are not handed out by this function, and strings need the flag, so
  // these markers can be answered without a walk. A marker of 0 stands for all types that can be
  // handed out.
  if (marker == KeyedTag::VXdt || marker == KeyedTag::VXpl || (marker == KeyedTag::VXst && !strings) ||
      !handler || data.size() < 16) {
    return 0;
  }
  uint64_t n = 0;
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    if (r.tag == KeyedTag::VXst) {
      // The strings flag alone decides about string records; the marker is not consulted for them.
      if (!strings) return true;
      std::optional<QString> s = decodeUTF8(r.payload(), r.payloadLength);
      // Strings reach the handler as a pointer to a decoded QString, other types as a pointer to
      // the raw value. Both live only for the duration of the call, so a handler must copy what it
      // wants to keep.
      if (s && handler(r.tag, r.key, &*s, context)) ++n;
      return true;
    }
    if (isKeyedPayloadTag(r.tag)) return true;
    if (marker != 0 && marker != r.tag) return true;
    // The value is put in host byte order into an aligned buffer, so the handler can read it as
    // its native type. The buffer is zeroed first, which gives the bytes behind a shorter value a
    // defined content.
    alignas(8) uint8_t value[8] = {};
    if (r.tag == KeyedTag::VXbl) {
      value[0] = r.header[8];
    } else if (r.tag == KeyedTag::VXun || r.tag == KeyedTag::VXsi || r.tag == KeyedTag::VXfl) {
      // A float travels as its 32-bit pattern, and copying the integer leaves that pattern intact.
      // The branch for 64 bits does the same for doubles and dates.
      const uint32_t v = value32(r);
      std::memcpy(value, &v, 4);
    } else {
      const uint64_t v = value64(r);
      std::memcpy(value, &v, 8);
    }
    if (handler(r.tag, r.key, value, context)) ++n;
    return true;
  });
  return n;
}

uint64_t handleKeyedDataUsingHandler(const QByteArray& data, KeyedDataHandler handler, void* context) {
  // Marker 0 without strings: the handler gets the values of fixed size and nothing else.
  return handleKeyedDataUsingHandler(data, handler, 0, false, false, context);
}

namespace {

// Steps over every header without validating tags, as counting does. Calls
// visit(offset, tag, recordLength, complete) and stops when visit answers
// false, fewer than 16 bytes are left, or a record reaches the end.
template <typename Visit>
void stepHeaders(const QByteArray& data, Visit&& visit) {
  const uint8_t* p = bytesOf(data);
  const uint64_t size = static_cast<uint64_t>(data.size());
  uint64_t pos = 0;
  // pos does not pass size, so the subtraction cannot wrap. In a buffer of 40 bytes, a string
  // record with 5 payload bytes takes 21; the 19 left hold one more header, and the 3 after that
  // end the loop.
  while (size - pos >= 16) {
    const uint32_t tag = getBigEndian32(p + pos);
    // Widened to 64 bits before adding, so that a stored length near the 32-bit limit does not
    // wrap round to a small record.
    const uint64_t length = isKeyedPayloadTag(tag) ? 16 + uint64_t(getBigEndian32(p + pos + 8)) : 16;
    const bool complete = length <= size - pos;
    // The visitor is called before the check for completeness. A last record whose payload is cut
    // off is therefore still seen, marked as not complete.
    if (!visit(pos, tag, length, complete)) return;
    if (!complete || length == size - pos) return;
    pos += length;
  }
}

}  // namespace

// Counts headers as they stand, including unknown tags and a cut-off last record. The count can
// therefore be above 0 for a buffer that isValid rejects.
uint64_t numberOfKeyedData(const QByteArray& data, uint32_t marker) {
  uint64_t n = 0;
  stepHeaders(data, [&](uint64_t, uint32_t tag, uint64_t, bool) {
    if (marker == 0 || tag == marker) ++n;
    return true;
  });
  return n;
}

uint64_t numberOfStrings(const QByteArray& data) { return numberOfKeyedData(data, KeyedTag::VXst); }

// Compares records by tag and key, so their order in the two buffers does not matter. With a
// marker other than 0, records of other types are ignored. A missing other buffer is unequal to
// everything, even to an empty one.
bool isEqualToKeyedData(const QByteArray& data, const std::optional<QByteArray>& other, uint32_t marker) {
  if (!other) return false;
  // The loop below looks for the records of data in the other buffer, not the other way round.
  // Equal counts are needed so that surplus records over there are noticed.
  if (numberOfKeyedData(data, marker) != numberOfKeyedData(*other, marker)) return false;
  if (data.isEmpty() || other->isEmpty()) return data.size() == other->size();
  const uint8_t* mine = bytesOf(data);
  bool equal = true;
  stepHeaders(data, [&](uint64_t pos, uint32_t tag, uint64_t length, bool complete) {
    if (marker != 0 && tag != marker) return true;
    // A cut-off record cannot be compared without reading past the end, so it makes the buffers
    // unequal.
    if (!complete) {
      equal = false;
      return false;
    }
    const uint8_t* header = mine + pos;
    const uint32_t key = getBigEndian32(header + 4);
    std::optional<Record> counterpart;
    // Searches the other buffer from its start for each record, so the time grows with the product
    // of both record counts.
    const auto why = walkRecords(bytesOf(*other), other->size(), [&](const Record& r) {
      if (r.tag == tag && r.key == key) {
        counterpart = r;
        return false;
      }
      return true;
    });
    (void)why;
    if (!counterpart) {
      equal = false;
      return false;
    }
    if (isKeyedPayloadTag(tag)) {
      // The lengths are compared first, so memcmp stays inside both payloads.
      equal = counterpart->length == length &&
              std::memcmp(counterpart->payload(), header + 16, length - 16) == 0;
    } else {
      // Takes in the whole header. For a 32-bit type, the four value bytes that hold no value must
      // agree as well.
      equal = std::memcmp(counterpart->header, header, 16) == 0;
    }
    return equal;
  });
  return equal;
}

// ---------------------------------------------------------------------------
// Value pairs

namespace {

// Finds the first pair whose name has exactly these UTF-8 bytes.
uint64_t findPair(const QByteArray& data, const char* name, uint64_t nameLength, uint64_t* valueOffset) {
  // Preset so that the caller sees NotFound on each way out that finds nothing.
  if (valueOffset) *valueOffset = NotFound;
  if (!name || nameLength == 0 || data.isEmpty()) return NotFound;
  const uint8_t* bytes = bytesOf(data);
  const uint64_t size = static_cast<uint64_t>(data.size());
  uint64_t found = NotFound;
  walkRecords(bytes, size, [&](const Record& r) {
    // A pair starts at a string record with the key for names. For the name "size" at offset 0
    // that record is 16 + 4 = 20 bytes long, so the header of its value is expected at offset 20.
    if (r.tag != KeyedTag::VXst || r.key != KeyedKey::Key) return true;
    const uint64_t next = r.offset + r.length;
    if (size - next < 16) return false;  // the last record names nothing
    const uint8_t* h = bytes + next;
    // Only the header of the value is looked at. Whether its payload fits is left to
    // valueRecordAt. A matching name without a value record right behind it does not end the
    // search.
    if (r.payloadLength == nameLength && getBigEndian32(h + 4) == KeyedKey::Val &&
        std::memcmp(r.payload(), name, nameLength) == 0) {
      found = r.offset;
      if (valueOffset) *valueOffset = next;
      return false;
    }
    return true;
  });
  return found;
}

// An empty name is turned down quietly, since no pair can be found by it; a name that cannot be
// encoded is logged.
std::optional<QByteArray> encodeName(const QString& name) {
  if (name.isEmpty()) return std::nullopt;
  std::optional<QByteArray> utf8 = encodeUTF8(name);
  if (!utf8 || utf8->isEmpty()) {
    logWarning(QStringLiteral("Key encoding failed: %1").arg(name));
    return std::nullopt;
  }
  return utf8;
}

// The "_val" record at `offset` when its payload fits in the data.
std::optional<Record> valueRecordAt(const QByteArray& data, uint64_t offset) {
  const uint64_t size = static_cast<uint64_t>(data.size());
  // NotFound is tested before the subtraction, which needs an offset within the data.
  if (offset == NotFound || size - offset < 16) return std::nullopt;
  Record r;
  r.offset = offset;
  r.header = bytesOf(data) + offset;
  r.tag = getBigEndian32(r.header);
  r.key = getBigEndian32(r.header + 4);
  if (isKeyedPayloadTag(r.tag)) {
    r.payloadLength = getBigEndian32(r.header + 8);
    r.length = 16 + uint64_t(r.payloadLength);
  } else {
    r.length = 16;
  }
  // With 60 bytes of data, a string record at offset 40 with 5 payload bytes needs 21 but has 20,
  // so it is refused.
  if (r.length > size - offset) return std::nullopt;
  return r;
}

// Finds the pair, checks that the value fits and then decodes it. A failure in one of these steps
// gives an invalid QVariant, so the result does not tell which one it was.
QVariant pairValue(const QByteArray& data, const char* name, uint64_t nameLength, bool asText) {
  uint64_t valueOffset = NotFound;
  if (findPair(data, name, nameLength, &valueOffset) == NotFound) return {};
  std::optional<Record> r = valueRecordAt(data, valueOffset);
  if (!r) return {};
  return valueWithHeaderAndLength(r->header, r->payloadLength, asText);
}

QVariant pairValue(const QByteArray& data, const QString& name, bool asText) {
  std::optional<QByteArray> utf8 = encodeName(name);
  if (!utf8) return {};
  return pairValue(data, utf8->constData(), utf8->size(), asText);
}

// Must be asked before the length is cast to unsigned, as the functions that take a KeyBuffer do.
bool validBuffer(KeyBuffer b) { return b.bytes && b.length >= 1; }

// The numeric readings of a stored string.
int64_t stringLongLongValue(const QString& s) {
  const QByteArray utf8 = s.trimmed().toUtf8();
  // Reads as far as the digits go: "12 kg" gives 12 and "abc" gives 0. Numbers out of range stop
  // at the limits of the type.
  return std::strtoll(utf8.constData(), nullptr, 10);
}

double stringDoubleValue(const QString& s) {
  const QByteArray utf8 = s.trimmed().toUtf8();
  // Qt's C-locale parser does not accept a trailing text; take the longest
  // numeric prefix instead, as a user would expect of "2.5 kg".
  qsizetype end = 0;
  while (end < utf8.size() && std::strchr("+-0123456789.eE", utf8[end])) ++end;
  // The characters gathered may not form a number together, so the run is shortened from the end
  // until Qt accepts it. For "3-4" the attempts are "3-4", "3-" and then "3", which gives 3.
  for (qsizetype n = end; n > 0; --n) {
    bool ok = false;
    const double d = QByteArray(utf8.constData(), n).toDouble(&ok);
    if (ok) return d;
  }
  return 0.0;
}

}  // namespace

// The caller must have checked that the record and its payload lie within the buffer, because the
// size is not known here. payloadLength is ignored for types of fixed size. With asText, numbers
// are printed and strings come back as they are, while dates, data and property lists give an
// invalid QVariant.
QVariant valueWithHeaderAndLength(const uint8_t* record, uint32_t payloadLength, bool asText) {
  using namespace KeyedTag;
  if (!record) return {};
  const uint32_t tag = getBigEndian32(record);
  const uint8_t* v = record + 8;
  switch (tag) {
    case VXbl:
      // As text this is the number in the byte, so a stored 2 prints as "2", while the plain
      // reading gives true.
      return asText ? QVariant(QString::number(int(v[0]))) : QVariant(v[0] != 0);
    case VXun:
      return asText ? QVariant(QString::number(getBigEndian32(v))) : QVariant(quint32(getBigEndian32(v)));
    case VXsi: {
      const auto x = static_cast<qint32>(getBigEndian32(v));
      return asText ? QVariant(QString::number(x)) : QVariant(x);
    }
    case VXul:
      return asText ? QVariant(QString::number(getBigEndian64(v))) : QVariant(quint64(getBigEndian64(v)));
    case VXsl: {
      const auto x = static_cast<qint64>(getBigEndian64(v));
      return asText ? QVariant(QString::number(x)) : QVariant(x);
    }
    case VXfl: {
      const float f = getBigEndianFloat(v);
      // The format prints six decimals, so 2.5 becomes "2.500000".
      return asText ? QVariant(QString::asprintf("%f", double(f))) : QVariant(f);
    }
    case VXdb: {
      const double d = getBigEndianDouble(v);
      return asText ? QVariant(QString::asprintf("%f", d)) : QVariant(d);
    }
    case VXda:
      return asText ? QVariant() : QVariant(dateWithTimeIntervalSinceReferenceDate(getBigEndianDouble(v)));
    case VXdt:
      // The bytes are copied, so the QVariant may outlive the buffer.
      return asText ? QVariant()
                    : QVariant(QByteArray(reinterpret_cast<const char*>(record + 16), payloadLength));
    case VXpl: {
      if (asText) return {};
      std::optional<QVariant> plist = propertyListFromData(
          QByteArray::fromRawData(reinterpret_cast<const char*>(record + 16), payloadLength));
      return plist ? *plist : QVariant();
    }
    case VXst: {
      std::optional<QString> s = decodeUTF8(record + 16, payloadLength);
      return s ? QVariant(*s) : QVariant();
    }
    default:
      return {};
  }
}

// Walks the pairs in order and fills the container that the mode asks for; the others may be null.
// When a name occurs twice, the map keeps the later value, whereas a lookup by name returns the
// first.
void retrieveKeyValuePairs(const QByteArray& data, KeyValuePairs mode, QVariantMap* map, QStringList* keys,
                           QVariantList* values) {
  const uint8_t* bytes = bytesOf(data);
  const uint64_t size = static_cast<uint64_t>(data.size());
  uint64_t skipUntil = 0;  // offset of the next record the pair walk looks at
  walkRecords(bytes, size, [&](const Record& r) {
    if (r.offset < skipUntil) return true;
    if (r.tag != KeyedTag::VXst || r.key != KeyedKey::Key) return true;
    std::optional<Record> value = valueRecordAt(data, r.offset + r.length);
    // A name without a value record directly behind it is no pair, and the walk goes on with the
    // next record.
    if (!value || value->key != KeyedKey::Val) return true;
    // The value is used up together with its name, even when the name turns out not to be
    // decodable.
    skipUntil = value->offset + value->length;
    std::optional<QString> name = decodeUTF8(r.payload(), r.payloadLength);
    if (!name) return true;
    // Names are listed before the value is decoded. A pair whose value cannot be decoded thus
    // appears among the keys but not among the values, so the two lists need not have the same
    // length or match by index.
    if (mode == KeyValuePairs::Keys) {
      if (keys) keys->append(*name);
      return true;
    }
    QVariant object = valueWithHeaderAndLength(value->header, value->payloadLength, false);
    if (!object.isValid()) return true;
    if (mode == KeyValuePairs::KeysAndValues) {
      if (map) map->insert(*name, object);
    } else if (values) {
      values->append(object);
    }
    return true;
  });
}

QVariantMap getKeyedValues(const QByteArray& data) {
  QVariantMap map;
  retrieveKeyValuePairs(data, KeyValuePairs::KeysAndValues, &map, nullptr, nullptr);
  return map;
}

QStringList getKeys(const QByteArray& data) {
  QStringList keys;
  retrieveKeyValuePairs(data, KeyValuePairs::Keys, nullptr, &keys, nullptr);
  return keys;
}

QVariantList getValues(const QByteArray& data) {
  QVariantList values;
  retrieveKeyValuePairs(data, KeyValuePairs::Values, nullptr, nullptr, &values);
  return values;
}

// Returns the offset of the name's record and puts that of the value's header in valueOffset,
// which may be null. Both are NotFound when there is no such pair.
uint64_t getKeyedValueHeaderForKey(const QByteArray& data, const QString& name, uint64_t* valueOffset) {
  if (valueOffset) *valueOffset = NotFound;
  if (data.isEmpty()) return NotFound;
  std::optional<QByteArray> utf8 = encodeName(name);
  if (!utf8) return NotFound;
  return findPair(data, utf8->constData(), utf8->size(), valueOffset);
}

uint64_t getKeyedValueHeaderForKeyBuffer(const QByteArray& data, KeyBuffer name, uint64_t* valueOffset) {
  if (valueOffset) *valueOffset = NotFound;
  if (!validBuffer(name)) return NotFound;
  return findPair(data, name.bytes, static_cast<uint64_t>(name.length), valueOffset);
}

// Tells whether the pair is there, not whether its value can be decoded; getValueForKey may still
// return an invalid QVariant.
bool containsValueForKey(const QByteArray& data, const QString& name) {
  return getKeyedValueHeaderForKey(data, name, nullptr) != NotFound;
}

QVariant getValueForKey(const QByteArray& data, const QString& name) { return pairValue(data, name, false); }

QString getStringValueForKey(const QByteArray& data, const QString& name) {
  // An invalid QVariant turns into an empty string, so a missing pair and a type without a text
  // form look the same.
  return pairValue(data, name, true).toString();
}

bool containsValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  return getKeyedValueHeaderForKeyBuffer(data, name, nullptr) != NotFound;
}

QVariant getValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  if (!validBuffer(name)) return {};
  return pairValue(data, name.bytes, static_cast<uint64_t>(name.length), false);
}

QVariant copyValueForKeyBuffer(const QByteArray& data, KeyBuffer name) { return getValueForKeyBuffer(data, name); }

QString getStringValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  if (!validBuffer(name)) return {};
  return pairValue(data, name.bytes, static_cast<uint64_t>(name.length), true).toString();
}

QString copyStringValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  return getStringValueForKeyBuffer(data, name);
}

namespace {

// The search vouches for the value's header only. Going through valueRecordAt as well lets the
// conversions below read the payload without further checks.
std::optional<Record> pairValueRecord(const QByteArray& data, KeyBuffer name) {
  uint64_t valueOffset = NotFound;
  if (getKeyedValueHeaderForKeyBuffer(data, name, &valueOffset) == NotFound) return std::nullopt;
  return valueRecordAt(data, valueOffset);
}

}  // namespace

// Reads a value of nearly any type as a truth value. A missing pair, data and property lists give
// false.
bool boolValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  using namespace KeyedTag;
  const std::optional<Record> r = pairValueRecord(data, name);
  if (!r) return false;
  const uint8_t* v = r->header + 8;
  switch (r->tag) {
    case VXbl: return v[0] != 0;
    case VXun: case VXsi: return getBigEndian32(v) != 0;
    case VXul: case VXsl: return getBigEndian64(v) != 0;
    // Fractions are cut off first, so 0.9 counts as false and -1.5 as true. A double or a date is
    // treated the same way.
    case VXfl: return std::trunc(getBigEndianFloat(v)) != 0.0f;
    case VXdb: case VXda: return std::trunc(getBigEndianDouble(v)) != 0.0;
    case VXst: {
      std::optional<QString> s = decodeUTF8(r->payload(), r->payloadLength);
      return s && services::boolValue(*s);
    }
    default: return false;
  }
}

namespace {

// Truncation toward zero that saturates instead of overflowing.
int64_t truncateToInt64(double d) {
  if (std::isnan(d)) return 0;
  // The constant has no exact double and becomes 2 to the power of 63, the first value that no
  // longer fits. The test must therefore include equality. Casting a double out of range, or a
  // NaN, would be undefined.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// Converts whatever type the pair holds; a missing pair and types without a numeric reading give
// 0.
int64_t longLongValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  using namespace KeyedTag;
  const std::optional<Record> r = pairValueRecord(data, name);
  if (!r) return 0;
  const uint8_t* v = r->header + 8;
  switch (r->tag) {
    // The byte is taken as signed, so 0xFF gives -1 and not 255.
    case VXbl: return static_cast<int8_t>(v[0]);
    case VXun: return getBigEndian32(v);
    case VXsi: return static_cast<int32_t>(getBigEndian32(v));
    // An unsigned value above INT64_MAX keeps its bits and comes out negative.
    case VXul: case VXsl: return static_cast<int64_t>(getBigEndian64(v));
    case VXfl: return truncateToInt64(getBigEndianFloat(v));
    case VXdb: case VXda: return truncateToInt64(getBigEndianDouble(v));
    case VXst: {
      std::optional<QString> s = decodeUTF8(r->payload(), r->payloadLength);
      return s ? stringLongLongValue(*s) : 0;
    }
    default: return 0;
  }
}

double doubleValueForKeyBuffer(const QByteArray& data, KeyBuffer name) {
  using namespace KeyedTag;
  const std::optional<Record> r = pairValueRecord(data, name);
  if (!r) return 0.0;
  const uint8_t* v = r->header + 8;
  switch (r->tag) {
    case VXbl: return static_cast<int8_t>(v[0]);
    case VXun: return getBigEndian32(v);
    case VXsi: return static_cast<int32_t>(getBigEndian32(v));
    // Kept apart from the signed case, since the same bits mean different numbers once the top bit
    // is set. Beyond 2 to the power of 53 the result is rounded to the nearest double.
    case VXul: return static_cast<double>(getBigEndian64(v));
    case VXsl: return static_cast<double>(static_cast<int64_t>(getBigEndian64(v)));
    case VXfl: return getBigEndianFloat(v);
    case VXdb: case VXda: return getBigEndianDouble(v);
    case VXst: {
      std::optional<QString> s = decodeUTF8(r->payload(), r->payloadLength);
      // Text is read by its numeric beginning, so "2.5 kg" gives 2.5, and text without one gives
      // 0.0.
      return s ? stringDoubleValue(*s) : 0.0;
    }
    default: return 0.0;
  }
}

}  // namespace orvix::storage
