/*
 * Stores the extracted values of one item in per-kind fields and converts them to and from CBOR.
 * All text keys share one array indexed by the enumerator, while the size and the two dates have
 * fields of their own; a null string, an unset optional or an invalid date means the key is
 * absent. Listing, counting and encoding go through contains() in enumerator order. Decoding
 * builds a new object through the same setters and stops at the first entry it can't accept, so a
 * caller gets either the complete content or an error.
 */
#include "extraction/extracted_content.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QTimeZone>
#include <cmath>

namespace orvix::extraction {
namespace {

// Must stay in ContentKey order, because the enumerator's value is the index: FileSize is 4 and
// kNames[4] is "FileSize". A name out of place would encode a value under another key's name.
constexpr std::array<const char*, kContentKeyCount> kNames = {
    "Title",         "Text",       "URL",     "Tags",      "FileSize",           "SpotlightComment",
    "Comment",       "Description", "Keywords", "Author",  "AuthorAddresses",    "Recipient",
    "RecipientAddresses", "Email", "IM",      "Phone",     "Copyright",          "Album",
    "Composer",      "Creation",   "Modification",
};

size_t index(ContentKey key) { return static_cast<size_t>(key); }

Error codecError(int64_t code, const QString& text) {
  return Error(QString::fromLatin1(kExtractedContentErrorDomain), code, text);
}

// Restates the same instant in UTC, so 20:17 at one hour ahead becomes 19:17. An invalid date
// comes back invalid, which is how setDate clears a key.
QDateTime toUtcMilliseconds(const QDateTime& date) {
  if (!date.isValid()) return {};
  return QDateTime::fromMSecsSinceEpoch(date.toMSecsSinceEpoch(), QTimeZone::utc());
}

}  // namespace

const char* contentKeyName(ContentKey key) { return kNames[index(key)]; }

std::optional<ContentKey> contentKeyForName(const QString& name) {
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    if (name == QLatin1String(kNames[i])) return static_cast<ContentKey>(i);
  }
  return std::nullopt;
}

bool isDateKey(ContentKey key) { return key == ContentKey::Creation || key == ContentKey::Modification; }
bool isStringKey(ContentKey key) { return key != ContentKey::FileSize && !isDateKey(key); }

QString ExtractedContent::string(ContentKey key) const {
  return isStringKey(key) ? strings_[index(key)] : QString();
}

// A key of another kind is ignored without a sign to the caller; its slot in strings_ stays
// unused.
void ExtractedContent::setString(ContentKey key, const QString& value) {
  if (isStringKey(key)) strings_[index(key)] = value;
}

QDateTime ExtractedContent::date(ContentKey key) const {
  if (key == ContentKey::Creation) return creation_;
  if (key == ContentKey::Modification) return modification_;
  return {};
}

void ExtractedContent::setDate(ContentKey key, const QDateTime& value) {
  if (key == ContentKey::Creation) creation_ = toUtcMilliseconds(value);
  if (key == ContentKey::Modification) modification_ = toUtcMilliseconds(value);
}

// Number and date keys are settled first, because their slots in strings_ are never filled. The
// test for text is isNull, not isEmpty, so a stored empty string counts as present.
bool ExtractedContent::contains(ContentKey key) const {
  if (key == ContentKey::FileSize) return fileSize_.has_value();
  if (isDateKey(key)) return date(key).isValid();
  return !strings_[index(key)].isNull();
}

void ExtractedContent::remove(ContentKey key) {
  if (key == ContentKey::FileSize) {
    fileSize_.reset();
  } else if (isDateKey(key)) {
    setDate(key, {});
  } else {
    strings_[index(key)] = QString();
  }
}

size_t ExtractedContent::count() const {
  size_t n = 0;
  for (size_t i = 0; i < kContentKeyCount; ++i) n += contains(static_cast<ContentKey>(i)) ? 1 : 0;
  return n;
}

QStringList ExtractedContent::keys() const {
  QStringList names;
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    if (contains(static_cast<ContentKey>(i))) names << QString::fromLatin1(kNames[i]);
  }
  return names;
}

QCborMap ExtractedContent::toCborMap() const {
  QCborMap map;
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    const auto key = static_cast<ContentKey>(i);
    if (!contains(key)) continue;
    const QString name = QString::fromLatin1(kNames[i]);
    // QCborValue holds signed 64-bit integers. Capping before the cast keeps a larger size from
    // turning negative, which fromCborMap would refuse.
    if (key == ContentKey::FileSize) {
      // Sizes above INT64_MAX do not occur on any file system; keep the
      // unsigned encoding for every size that does.
      map.insert(name, QCborValue(static_cast<qint64>(std::min<uint64_t>(*fileSize_, INT64_MAX))));
    } else if (isDateKey(key)) {
      const double seconds = static_cast<double>(date(key).toMSecsSinceEpoch()) / 1000.0;
      map.insert(name, QCborValue(QCborKnownTags::UnixTime_t, QCborValue(seconds)));
    } else {
      map.insert(name, strings_[i]);
    }
  }
  // Without notes no "Notes" entry is written, so an empty content encodes as an empty map.
  if (!notes_.empty()) {
    QCborArray notes;
    for (const ReadingNote& n : notes_) notes.append(QCborArray{QLatin1String(readingNoteKindName(n.kind)), n.reason});
    map.insert(QLatin1String(kReadingNotesKey), notes);
  }
  return map;
}

void ExtractedContent::addNotes(std::vector<ReadingNote> notes) {
  for (ReadingNote& n : notes) notes_.push_back(std::move(n));
}

QByteArray ExtractedContent::toCbor() const { return QCborValue(toCborMap()).toCbor(); }

Result<ExtractedContent> ExtractedContent::fromCborMap(const QCborMap& map) {
  ExtractedContent content;
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
    const QCborValue k = it.key();
    const QCborValue v = it.value();
    if (!k.isString()) return codecError(kUnknownKey, QStringLiteral("Key is no text string"));
    // Has to come before the name lookup: "Notes" is not in kNames and would be refused as an
    // unknown key.
    if (k.toString() == QLatin1String(kReadingNotesKey)) {
      if (!v.isArray()) return codecError(kWrongValueType, QStringLiteral("'Notes' is no array"));
      for (const QCborValue& n : v.toArray()) {
        const QCborArray pair = n.toArray();
        // toArray() gives an empty array for anything that is no array, so a wrong type, a wrong
        // length, a reason that is no string and an unknown kind all end as nullopt and share one
        // error.
        const std::optional<ReadingNoteKind> kind =
            n.isArray() && pair.size() == 2 && pair[1].isString() ? readingNoteKindForName(pair[0].toString())
                                                                   : std::nullopt;
        if (!kind) return codecError(kWrongValueType, QStringLiteral("A note is no [kind, reason] pair"));
        content.addNote(*kind, pair[1].toString());
      }
      continue;
    }
    const std::optional<ContentKey> key = contentKeyForName(k.toString());
    if (!key) return codecError(kUnknownKey, QStringLiteral("Unknown key '%1'").arg(k.toString()));
    const QString name = k.toString();
    if (*key == ContentKey::FileSize) {
      if (!v.isInteger() || v.toInteger() < 0) {
        return codecError(kWrongValueType, QStringLiteral("'%1' is no unsigned integer").arg(name));
      }
      content.setFileSize(static_cast<uint64_t>(v.toInteger()));
    } else if (isDateKey(*key)) {
      QDateTime date;
      // Qt may turn a tagged time into its own DateTime type or leave it as a plain tag, so both
      // shapes are read.
      if (v.isDateTime()) {
        date = v.toDateTime();
      } else if (v.isTag() && v.tag() == QCborTag(QCborKnownTags::UnixTime_t)) {
        const QCborValue seconds = v.taggedValue();
        const double s = seconds.isDouble() ? seconds.toDouble() : static_cast<double>(seconds.toInteger());
        // The type test is needed because toInteger() answers 0 for a non-number, which would pass
        // as the epoch itself. The bound keeps s * 1000 below 1e17, well inside qint64, so llround
        // can't overflow.
        if ((seconds.isDouble() || seconds.isInteger()) && std::isfinite(s) && std::fabs(s) < 1e14) {
          // Rounding keeps the millisecond that truncation could lose: 1.005 * 1000 comes out just
          // under 1005 and would be cut to 1004.
          date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(s * 1000.0)), QTimeZone::utc());
        }
      }
      // A value of the wrong type and a number out of range both leave the date invalid and are
      // refused here. Passing it on to setDate would drop the key silently.
      if (!date.isValid()) {
        return codecError(kWrongValueType, QStringLiteral("'%1' is no date").arg(name));
      }
      content.setDate(*key, date);
    } else {
      if (!v.isString()) return codecError(kWrongValueType, QStringLiteral("'%1' is no text string").arg(name));
      content.setString(*key, v.toString());
    }
  }
  return content;
}

Result<ExtractedContent> ExtractedContent::fromCbor(const QByteArray& bytes) {
  // The explicit reader gives access to the offset reached. A map of 11 bytes followed by one more
  // stops at 11 of 12 and is refused. This check comes before the map test, so trailing bytes are
  // reported as kNotCBOR whatever the item is.
  QCborStreamReader reader(bytes);
  const QCborValue value = QCborValue::fromCbor(reader);
  if (reader.lastError() != QCborError::NoError) {
    return codecError(kNotCBOR, QStringLiteral("Not CBOR: %1").arg(reader.lastError().toString()));
  }
  if (reader.currentOffset() != bytes.size()) {
    return codecError(kNotCBOR, QStringLiteral("Not CBOR: bytes after the map"));
  }
  if (!value.isMap()) return codecError(kNotAMap, QStringLiteral("The extracted content is no map"));
  return fromCborMap(value.toMap());
}

// The notes and their order take part, although they are no keys. Dates compare as instants.
bool operator==(const ExtractedContent& a, const ExtractedContent& b) {
  return a.strings_ == b.strings_ && a.fileSize_ == b.fileSize_ && a.creation_ == b.creation_ &&
         a.modification_ == b.modification_ && a.notes_ == b.notes_;
}

}  // namespace orvix::extraction
