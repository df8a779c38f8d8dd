// Writing side of keyed data: appending, overwriting, removing, value pairs
// and keyed string files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/types.h"
#include "services/file_manager_extensions.h"
#include "storage/keyed_data.h"
#include "storage/keyed_data_internal.h"
#include "storage/property_list.h"

namespace orvix::storage {

using keyed_internal::bytesOf;
using keyed_internal::encodeUTF8;
using keyed_internal::Record;
using keyed_internal::walkRecords;

namespace {

// The common 16-byte start of a record: tag in bytes 0 to 3, key in 4 to 7, both big-endian, then
// eight value bytes. For a fixed record this is the whole record; a payload record goes on with
// its bytes.
void appendHeader(QByteArray& data, uint32_t tag, uint32_t key, const uint8_t value[8]) {
  uint8_t header[16];
  putBigEndian32(header, tag);
  putBigEndian32(header + 4, key);
  std::memcpy(header + 8, value, 8);
  data.append(reinterpret_cast<const char*>(header), 16);
}

// The first four value bytes hold the payload length and the other four stay zero. No padding
// follows the payload, so 5 bytes of payload make a record of 21 bytes and the next header may
// start at an odd offset.
void appendPayloadRecord(QByteArray& data, uint32_t tag, uint32_t key, const void* bytes, uint32_t length) {
  uint8_t value[8] = {};
  putBigEndian32(value, length);
  data.reserve(data.size() + 16 + length);
  appendHeader(data, tag, key, value);
  data.append(static_cast<const char*>(bytes), length);
}

// The 8 value bytes of a fixed record.
struct Fixed {
  // Starts zeroed, so a value narrower than eight bytes is appended with zeros behind it.
  uint8_t bytes[8] = {};
  int width = 8;  // how many value bytes an overwrite changes
};

// The bool sits in the first value byte alone, and the width of 1 makes an overwrite leave the
// other seven as they are.
Fixed fixedBool(bool v) { Fixed f; f.bytes[0] = v ? 1 : 0; f.width = 1; return f; }
Fixed fixed32(uint32_t v) { Fixed f; putBigEndian32(f.bytes, v); f.width = 4; return f; }
Fixed fixed64(uint64_t v) { Fixed f; putBigEndian64(f.bytes, v); return f; }
Fixed fixedFloat(float v) { Fixed f; putBigEndianFloat(f.bytes, v); f.width = 4; return f; }
Fixed fixedDouble(double v) { Fixed f; putBigEndianDouble(f.bytes, v); return f; }

bool addFixed(QByteArray& data, uint32_t tag, uint32_t key, const Fixed& value) {
  appendHeader(data, tag, key, value.bytes);
  return true;
}

// Overwrites the first record with this tag and key in place, so it keeps its position and any
// later duplicates stay untouched. Without a match the value is appended as a new record.
bool setFixed(QByteArray& data, uint32_t tag, uint32_t key, const Fixed& value) {
  std::optional<uint64_t> at;
  walkRecords(bytesOf(data), data.size(), [&](const Record& r) {
    if (r.tag == tag && r.key == key) {
      // The offset is kept rather than a pointer, because data.data() below may detach a shared
      // array and move its bytes.
      at = r.offset;
      // Answering false ends the walk, which is why the first match wins.
      return false;
    }
    return true;
  });
  if (!at) return addFixed(data, tag, key, value);
  // The 8 skips tag and key. For a 32-bit value four bytes are copied, so bytes 12 to 15 of the
  // record keep what they had.
  std::memcpy(data.data() + *at + 8, value.bytes, value.width);
  return true;
}

// A payload ready to be written, or nothing when it cannot be.
struct Payload {
  // Travels with the bytes so that appendPayload needs no tag of its own. The tag given to
  // replacePayload has to be this same one, or the removal and the new record would concern
  // different kinds.
  uint32_t tag = 0;
  QByteArray bytes;
};

// An empty string gives no payload and no log line, so it can't be stored; a string that fails to
// encode is logged.
std::optional<Payload> stringPayload(const QString& string) {
  if (string.isEmpty()) return std::nullopt;
  std::optional<QByteArray> utf8 = encodeUTF8(string);
  // The record's length field has 32 bits, so a longer encoding has to be refused here.
  if (!utf8 || utf8->isEmpty() || utf8->size() > 0xFFFFFFFFLL) {
    logWarning(QStringLiteral("String encoding failed: %1").arg(string));
    return std::nullopt;
  }
  return Payload{KeyedTag::VXst, *utf8};
}

std::optional<Payload> plistPayload(const QVariant& plist) {
  // An invalid variant counts as "no value" and is refused quietly, while a valid one that yields
  // no bytes is logged as a failure.
  if (!plist.isValid()) return std::nullopt;
  QByteArray bytes = binaryPropertyListFromValue(plist);
  if (bytes.isEmpty()) {
    logWarning(QStringLiteral("Property list serializaiton failed: %1").arg(plist.toString()));
    return std::nullopt;
  }
  return Payload{KeyedTag::VXpl, bytes};
}

std::optional<Payload> dataPayload(const void* bytes, uint64_t length) {
  if (!bytes || length == 0 || length > 0xFFFFFFFFULL) return std::nullopt;
  // This makes a deep copy. The source bytes may therefore lie inside the very array that is
  // changed afterwards, as when a stored value is set again from a pointer into it.
  return Payload{KeyedTag::VXdt, QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(length))};
}

bool appendPayload(QByteArray& data, uint32_t key, const std::optional<Payload>& payload) {
  if (!payload) return false;
  appendPayloadRecord(data, payload->tag, key, payload->bytes.constData(),
                      static_cast<uint32_t>(payload->bytes.size()));
  return true;
}

// Replacing: the old record goes only when the new one can be written, so a
// failed set never loses the stored value.
bool replacePayload(QByteArray& data, uint32_t tag, uint32_t key, const std::optional<Payload>& payload) {
  if (!payload) return false;
  // Only the first record of this tag and key goes, and the new one is appended at the end, so a
  // replaced payload changes its place in the order. The removal also cuts a malformed tail, which
  // puts the new record right behind the last whole one.
  removeKeyedHeader(data, tag, key, true);
  return appendPayload(data, key, payload);
}

// An empty URL becomes an empty string, which the callers and stringPayload refuse. Other URLs are
// stored percent-encoded.
QString urlString(const QUrl& url) { return url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded); }

// Compacts `data` in place, dropping complete records for which drop(record)
// answers true; cuts everything from the first unknown tag, truncated record
// or stray trailing bytes on.
template <typename Drop>
void compactRecords(QByteArray& data, Drop&& drop) {
  // Less than one header can't hold a record, so such data is emptied rather than walked.
  if (data.size() < 16) {
    if (!data.isEmpty()) logWarning("Keyed data of %lld bytes holds no record; emptied", qint64(data.size()));
    data.clear();
    return;
  }
  char* bytes = data.data();
  // The end of the kept records. It never passes the offset of the record being visited, so moving
  // a record down can't overwrite one not yet seen. With records of 16, 21 and 16 bytes and the
  // second dropped, the third moves from 37 to 16 and this ends at 32.
  uint64_t write = 0;
  uint64_t stop = 0;
  const auto why = walkRecords(reinterpret_cast<const uint8_t*>(bytes), data.size(), [&](const Record& r) {
    if (!drop(r)) {
      // Source and target can overlap when the gap is shorter than the record being moved, hence
      // memmove.
      if (write != r.offset) std::memmove(bytes + write, bytes + r.offset, r.length);
      write += r.length;
    }
    return true;
  }, &stop);
  // The malformed rest was not visited, so it is not counted in write and the truncation below
  // removes it, even when no record was dropped.
  if (why != keyed_internal::WalkEnd::End) {
    logWarning("Removing keyed records also cut %lld malformed bytes at offset %lld",
               qint64(data.size()) - qint64(stop), qint64(stop));
  }
  data.truncate(static_cast<qsizetype>(write));
}

}  // namespace

// The add functions append without looking for an earlier record, so one key can occur several
// times with the same tag.
bool addBool(QByteArray& d, bool v, uint32_t k) { return addFixed(d, KeyedTag::VXbl, k, fixedBool(v)); }
bool addUnsigned(QByteArray& d, uint32_t v, uint32_t k) { return addFixed(d, KeyedTag::VXun, k, fixed32(v)); }
// The cast keeps the two's complement bits: -1 is stored as four bytes of 0xFF, and the tag tells
// it from an unsigned value.
bool addSigned(QByteArray& d, int32_t v, uint32_t k) { return addFixed(d, KeyedTag::VXsi, k, fixed32(uint32_t(v))); }
bool addUnsignedLongLong(QByteArray& d, uint64_t v, uint32_t k) { return addFixed(d, KeyedTag::VXul, k, fixed64(v)); }
bool addSignedLongLong(QByteArray& d, int64_t v, uint32_t k) { return addFixed(d, KeyedTag::VXsl, k, fixed64(uint64_t(v))); }
bool addFloat(QByteArray& d, float v, uint32_t k) { return addFixed(d, KeyedTag::VXfl, k, fixedFloat(v)); }
bool addDouble(QByteArray& d, double v, uint32_t k) { return addFixed(d, KeyedTag::VXdb, k, fixedDouble(v)); }
bool addTimeIntervalSinceReferenceDate(QByteArray& d, double v, uint32_t k) {
  return addFixed(d, KeyedTag::VXda, k, fixedDouble(v));
}
// A missing or invalid date adds nothing and answers false.
bool addDate(QByteArray& d, const std::optional<QDateTime>& date, uint32_t k) {
  if (!date || !date->isValid()) return false;
  return addTimeIntervalSinceReferenceDate(d, timeIntervalSinceReferenceDate(*date), k);
}

// The set functions match on tag and key together. Setting a bool under key 5 leaves an unsigned
// value under key 5 alone and adds a second record beside it.
bool setBool(QByteArray& d, bool v, uint32_t k) { return setFixed(d, KeyedTag::VXbl, k, fixedBool(v)); }
bool setUnsigned(QByteArray& d, uint32_t v, uint32_t k) { return setFixed(d, KeyedTag::VXun, k, fixed32(v)); }
bool setSigned(QByteArray& d, int32_t v, uint32_t k) { return setFixed(d, KeyedTag::VXsi, k, fixed32(uint32_t(v))); }
bool setUnsignedLongLong(QByteArray& d, uint64_t v, uint32_t k) { return setFixed(d, KeyedTag::VXul, k, fixed64(v)); }
bool setSignedLongLong(QByteArray& d, int64_t v, uint32_t k) { return setFixed(d, KeyedTag::VXsl, k, fixed64(uint64_t(v))); }
bool setFloat(QByteArray& d, float v, uint32_t k) { return setFixed(d, KeyedTag::VXfl, k, fixedFloat(v)); }
bool setDouble(QByteArray& d, double v, uint32_t k) { return setFixed(d, KeyedTag::VXdb, k, fixedDouble(v)); }
bool setTimeIntervalSinceReferenceDate(QByteArray& d, double v, uint32_t k) {
  return setFixed(d, KeyedTag::VXda, k, fixedDouble(v));
}
// A missing or invalid date does not clear the stored one; the old record stays and the answer is
// false.
bool setDate(QByteArray& d, const std::optional<QDateTime>& date, uint32_t k) {
  if (!date || !date->isValid()) return false;
  return setTimeIntervalSinceReferenceDate(d, timeIntervalSinceReferenceDate(*date), k);
}

bool addData(QByteArray& d, const QByteArray& v, uint32_t k) {
  return appendPayload(d, k, dataPayload(v.constData(), static_cast<uint64_t>(v.size())));
}
bool addBytes(QByteArray& d, const void* bytes, uint64_t length, uint32_t k) {
  return appendPayload(d, k, dataPayload(bytes, length));
}
bool addPlist(QByteArray& d, const QVariant& plist, uint32_t k) { return appendPayload(d, k, plistPayload(plist)); }
bool addString(QByteArray& d, const QString& s, uint32_t k) { return addStringToKeyedDataUsingEncoding(d, s, k); }
// URLs are stored with the string tag, so a URL and a string under one key are the same kind of
// record to the set and remove functions.
bool addURL(QByteArray& d, const QUrl& url, uint32_t k) {
  const QString s = urlString(url);
  return !s.isEmpty() && addStringToKeyedDataUsingEncoding(d, s, k);
}

// Writes one record per string, all under the same key and in list order. Strings without a
// payload are skipped and the answer is still true: {"a", "", "b"} gives two records. Only an
// empty list answers false.
bool addStrings(QByteArray& d, const QStringList& strings, uint32_t k) {
  if (strings.isEmpty()) return false;
  for (const QString& s : strings) addStringToKeyedDataUsingEncoding(d, s, k);
  return true;
}

// Works like addStrings: empty URLs are left out without changing the answer.
bool addURLs(QByteArray& d, const QList<QUrl>& urls, uint32_t k) {
  if (urls.isEmpty()) return false;
  for (const QUrl& url : urls) addURL(d, url, k);
  return true;
}

bool addStringToKeyedDataUsingEncoding(QByteArray& data, const QString& string, uint32_t key) {
  return appendPayload(data, key, stringPayload(string));
}

bool setData(QByteArray& d, const QByteArray& v, uint32_t k) {
  return replacePayload(d, KeyedTag::VXdt, k, dataPayload(v.constData(), static_cast<uint64_t>(v.size())));
}
bool setBytes(QByteArray& d, const void* bytes, uint64_t length, uint32_t k) {
  return replacePayload(d, KeyedTag::VXdt, k, dataPayload(bytes, length));
}
bool setPlist(QByteArray& d, const QVariant& plist, uint32_t k) {
  return replacePayload(d, KeyedTag::VXpl, k, plistPayload(plist));
}
// An empty or unencodable string leaves the old record in place and answers false; deleting needs
// removeStringForKey.
bool setString(QByteArray& d, const QString& s, uint32_t k) {
  return replacePayload(d, KeyedTag::VXst, k, stringPayload(s));
}
bool setURL(QByteArray& d, const QUrl& url, uint32_t k) {
  return replacePayload(d, KeyedTag::VXst, k, stringPayload(urlString(url)));
}

// Goes through compactRecords, so a malformed tail is cut even when no record matches.
void removeKeyedHeader(QByteArray& data, uint32_t tag, uint32_t key, bool firstOnly) {
  bool removed = false;
  compactRecords(data, [&](const Record& r) {
    // Once a record was dropped, firstOnly makes every later match count as one to keep.
    if (r.tag != tag || r.key != key || (firstOnly && removed)) return false;
    removed = true;
    return true;
  });
}

void removeBoolForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXbl, k, true); }
void removeUnsignedForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXun, k, true); }
void removeSignedForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXsi, k, true); }
void removeUnsignedLongLongForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXul, k, true); }
void removeSignedLongLongForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXsl, k, true); }
void removeFloatForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXfl, k, true); }
void removeDoubleForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXdb, k, true); }
void removeDateForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXda, k, true); }
void removeDataForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXdt, k, true); }
void removePlistForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXpl, k, true); }
void removeStringForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXst, k, true); }
void removeURLForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXst, k, true); }
// Lists are stored as repeated records under one key, so the plural forms drop all matches where
// the singular ones drop the first.
void removeStringsForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXst, k, false); }
void removeURLsForKey(QByteArray& d, uint32_t k) { removeKeyedHeader(d, KeyedTag::VXst, k, false); }

// The handler is asked once for each whole record, in stored order, and answers true to drop it.
// It sees tag and key but not the value. Without a handler the data is left alone, malformed tail
// included.
void removeKeyedDataUsingHandler(QByteArray& data, KeyedRemovalHandler handler, void* context) {
  if (!handler) return;
  compactRecords(data, [&](const Record& r) { return handler(r.tag, r.key, context); });
}

// ---------------------------------------------------------------------------
// Value pairs

namespace {

// A pair is two neighbouring records: the name as a string under KeyedKey::Key, then the value
// under KeyedKey::Val. Every value has the same key number, so only its place right after the name
// ties the two together; nothing may be put between them.
bool appendPair(QByteArray& data, const QString& name, uint32_t tag, const Fixed& value) {
  if (!addStringToKeyedDataUsingEncoding(data, name, KeyedKey::Key)) return false;
  return addFixed(data, tag, KeyedKey::Val, value);
}

bool appendPair(QByteArray& data, const QString& name, const std::optional<Payload>& payload) {
  if (!addStringToKeyedDataUsingEncoding(data, name, KeyedKey::Key)) return false;
  return appendPayload(data, KeyedKey::Val, payload);
}

}  // namespace

// Zero, false and empty values are not written, so for a reader they are the same as a name that
// is absent. The variant's type picks the record tag.
void addValue(QByteArray& data, const QVariant& value, const QString& name) {
  if (!value.isValid() || name.isEmpty()) return;
  switch (value.metaType().id()) {
    case QMetaType::QString: {
      const QString s = value.toString();
      if (!s.isEmpty()) appendPair(data, name, stringPayload(s));
      return;
    }
    case QMetaType::QUrl: {
      const QString s = urlString(value.toUrl());
      if (!s.isEmpty()) appendPair(data, name, stringPayload(s));
      return;
    }
    case QMetaType::Float: {
      const float f = value.toFloat();
      if (f != 0.0f) appendPair(data, name, KeyedTag::VXfl, fixedFloat(f));  // NaN included
      return;
    }
    case QMetaType::Double: {
      const double d = value.toDouble();
      if (d != 0.0) appendPair(data, name, KeyedTag::VXdb, fixedDouble(d));
      return;
    }
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar: {
      // Type code "c": booleans and chars.
      const int c = value.metaType().id() == QMetaType::Bool ? (value.toBool() ? 1 : 0)
                                                               : static_cast<signed char>(value.toInt());
      if (c == 0) return;
      // The value 1 is stored as a bool whatever the variant's type was, so a char of 1 and true
      // give the same record. Others, such as 'A' with 65, go out as signed 32-bit values.
      if (c == 1) {
        appendPair(data, name, KeyedTag::VXbl, fixedBool(true));
      } else {
        appendPair(data, name, KeyedTag::VXsi, fixed32(static_cast<uint32_t>(static_cast<int32_t>(c))));
      }
      return;
    }
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::UChar: {
      // Every integer type ends up as a signed 64-bit record. An unsigned 64-bit value keeps its
      // bits, so 2^64 - 1 is stored as -1; the other types convert by value, so -5 stays -5 and an
      // unsigned 4000000000 stays positive.
      const auto v = static_cast<int64_t>(value.toULongLong());
      const int64_t s = value.metaType().id() == QMetaType::ULongLong ? v : value.toLongLong();
      if (s != 0) appendPair(data, name, KeyedTag::VXsl, fixed64(static_cast<uint64_t>(s)));
      return;
    }
    case QMetaType::QDateTime: {
      const QDateTime date = value.toDateTime();
      if (date.isValid()) appendPair(data, name, KeyedTag::VXda, fixedDouble(timeIntervalSinceReferenceDate(date)));
      return;
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      if (!bytes.isEmpty()) appendPair(data, name, dataPayload(bytes.constData(), uint64_t(bytes.size())));
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      // Maps and lists need different conversions before they can be asked whether they are empty.
      const bool empty = (value.metaType().id() == QMetaType::QVariantMap ||
                          value.metaType().id() == QMetaType::QVariantHash)
                             ? value.toMap().isEmpty()
                             : value.toList().isEmpty();
      if (!empty) appendPair(data, name, plistPayload(value));
      return;
    }
    default:
      logWarning(QStringLiteral("Unsupported keyed value <%1>: %2")
                     .arg(QString::fromLatin1(value.metaType().name()), value.toString()));
  }
}

// Takes out the name record and its value record as one range, since either one alone would break
// the pairing. For the name "ab" at offset 0 (18 bytes) and a 5-byte payload after it, the range
// ends at 18 + 16 + 5 = 39.
void removeValueForKey(QByteArray& data, const QString& name) {
  uint64_t valueOffset = NotFound;
  const uint64_t keyOffset = getKeyedValueHeaderForKey(data, name, &valueOffset);
  if (keyOffset == NotFound) return;
  const uint64_t size = static_cast<uint64_t>(data.size());
  const uint8_t* v = bytesOf(data) + valueOffset;
  uint64_t end = valueOffset + 16;
  // Only payload records carry a length in their value bytes; in a fixed record those bytes are
  // the value itself.
  if (isKeyedPayloadTag(getBigEndian32(v))) end += getBigEndian32(v + 8);
  // Truncating also covers a stored length that reaches past the end of the data.
  if (end >= size) {
    data.truncate(static_cast<qsizetype>(keyOffset));
  } else {
    data.remove(static_cast<qsizetype>(keyOffset), static_cast<qsizetype>(end - keyOffset));
  }
}

// Removing comes first and adding may then write nothing, so setting 0, an empty string or an
// invalid variant deletes the pair. A changed pair moves to the end.
void setValue(QByteArray& data, const QVariant& value, const QString& name) {
  removeValueForKey(data, name);
  addValue(data, value, name);
}

// The map iterates in ascending order of names, so equal maps give the same record order. Names
// already in the data are not looked for.
void addKeyedValues(QByteArray& data, const QVariantMap& values) {
  for (auto it = values.cbegin(); it != values.cend(); ++it) addValue(data, it.value(), it.key());
}

void setKeyedValues(QByteArray& data, const QVariantMap& values) {
  data.clear();
  addKeyedValues(data, values);
}

// ---------------------------------------------------------------------------
// Keyed string files

bool readKeyedStringsFromFile(QStringList& strings, const QString& path) {
  // Cleared before the file is read, so a failure leaves the list empty rather than with old
  // entries. A readable file without matching strings still answers true.
  strings.clear();
  std::optional<QByteArray> data = dataWithKeyedFile(path);
  if (!data) return false;
  addStringsForKey(*data, KeyedKey::STRI, &strings);
  return true;
}

bool writeKeyedStringsToFile(const QStringList& strings, const QString& path, bool atomically) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  if (!services::createPath(info.absolutePath())) return false;
  constexpr qsizetype kChunk = 0x100000;
  QByteArray buffer;
  // The spare 4096 bytes leave room for a short string that carries the buffer over the 1 MiB
  // mark, which is where it is written out.
  buffer.reserve(kChunk + 4096);
  if (atomically) {
    AtomicFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    for (const QString& s : strings) {
      addStringToKeyedDataUsingEncoding(buffer, s, KeyedKey::STRI);
      // Checked after each string, so records are never split between buffers, and one long string
      // can make the buffer much larger than 1 MiB.
      if (buffer.size() > 0xFFFFF) {
        if (file.write(buffer) != buffer.size()) {
          file.cancelWriting();
          return false;
        }
        buffer.clear();
      }
    }
    if (file.write(buffer) != buffer.size()) {
      file.cancelWriting();
      return false;
    }
    // commit() syncs the file before renaming it over the old one.
    if (!file.commit()) return false;
    // The rename is a change to the folder, so the folder needs its own sync for the new name to
    // last.
    syncFolderOf(path);
    return true;
  }
  QFile file(path);
  // ReadWrite does not truncate, so the old contents go with the resize. From then on a failure
  // leaves a partly written file; callers who need the old contents kept in that case pass
  // atomically.
  if (!file.open(QIODevice::ReadWrite)) return false;
  if (!file.resize(0)) return false;
  for (const QString& s : strings) {
    addStringToKeyedDataUsingEncoding(buffer, s, KeyedKey::STRI);
    if (buffer.size() > 0xFFFFF) {
      if (file.write(buffer) != buffer.size()) return false;
      buffer.clear();
    }
  }
  if (file.write(buffer) != buffer.size()) return false;
  // fsync covers only what the kernel has, so Qt's own buffer has to be flushed first.
  if (!file.flush()) return false;
  return ::fsync(file.handle()) == 0;
}

}  // namespace orvix::storage
