// The extracted-content dictionary: the text and metadata of one file, folder
// or block of downloaded data, as the extraction service returns it and the
// robot stores it as a file record.
//
// A typed value with a fixed set of keys. A key is present only when a value
// was found: storing a null string or an invalid date removes the key, so no
// key ever holds "nothing". "DocumentType" is no key of it.
//
//   ExtractedContent content;
//   content.setString(ContentKey::Title, "Report");
//   content.setFileSize(1234);
//   QByteArray wire = content.toCbor();              // to the robot
//   Result<ExtractedContent> back = ExtractedContent::fromCbor(wire);
//
// The CBOR form (docs/formats/extracted-content.md) is what travels between
// the robot and the extraction helper: a map from the key names below to a
// text string, an unsigned integer ("FileSize") or a tag-1 epoch time
// ("Creation", "Modification"). Decoding refuses anything else.
//
// Beside the dictionary the content carries the reading notes of the file
// (reading_notes.h): what its reader gave up on or cut. They are no key of
// the dictionary (`keys`, `count` and `isEmpty` leave them out) and travel
// under "Notes" in the CBOR form.
#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

#include "extraction/reading_notes.h"
#include "platform/error.h"

namespace orvix::extraction {

// The keys, in the order in which they are listed and encoded.
enum class ContentKey : uint8_t {
  Title,
  Text,
  URL,
  Tags,
  FileSize,
  SpotlightComment,
  Comment,
  Description,
  Keywords,
  Author,
  AuthorAddresses,
  Recipient,
  RecipientAddresses,
  Email,
  IM,
  Phone,
  Copyright,
  Album,
  Composer,
  Creation,
  Modification,
};
inline constexpr size_t kContentKeyCount = 21;

// "Title", "Text", … exactly as stored.
const char* contentKeyName(ContentKey key);
// The key of a name (case-sensitive); nothing for any other name.
std::optional<ContentKey> contentKeyForName(const QString& name);
// The kind of value a key holds.
bool isStringKey(ContentKey key);
bool isDateKey(ContentKey key);  // Creation, Modification; FileSize is the one number

// Error domain of the codec; codes below.
inline constexpr const char* kExtractedContentErrorDomain = "com.halvenor.errordomain.ExtractedContent";
enum ExtractedContentError : int64_t {
  kNotCBOR = 1,        // the bytes are no single, complete CBOR item
  kNotAMap = 2,        // the item is not a map
  kUnknownKey = 3,     // a key that is no text string or no key of the dictionary
  kWrongValueType = 4, // a value of the wrong kind for its key
};

// The CBOR key of the reading notes: an array of [kind name, reason] pairs.
inline constexpr const char* kReadingNotesKey = "Notes";

class ExtractedContent {
 public:
  ExtractedContent() = default;

  // String keys. `string` answers a null string when the key is absent;
  // `setString` with a null string removes the key (an empty string is kept:
  // it is a value).
  QString string(ContentKey key) const;
  void setString(ContentKey key, const QString& value);

  // "FileSize".
  std::optional<uint64_t> fileSize() const { return fileSize_; }
  void setFileSize(std::optional<uint64_t> size) { fileSize_ = size; }

  // "Creation" and "Modification"; an invalid date removes the key. Stored
  // with millisecond precision in UTC.
  QDateTime date(ContentKey key) const;
  void setDate(ContentKey key, const QDateTime& value);

  bool contains(ContentKey key) const;
  void remove(ContentKey key);
  bool isEmpty() const { return count() == 0; }
  size_t count() const;
  // The names of the keys present, in key order.
  QStringList keys() const;

  // Shorthands for the keys every caller reads.
  QString title() const { return string(ContentKey::Title); }
  QString text() const { return string(ContentKey::Text); }
  QString url() const { return string(ContentKey::URL); }

  // The reading notes, in the order they were made.
  const std::vector<ReadingNote>& notes() const { return notes_; }
  void addNote(ReadingNoteKind kind, const QString& reason) { notes_.push_back(ReadingNote{kind, reason}); }
  void addNotes(std::vector<ReadingNote> notes);

  // The CBOR encoding (a definite-length map in key order) and its reader.
  QCborMap toCborMap() const;
  QByteArray toCbor() const;
  static Result<ExtractedContent> fromCborMap(const QCborMap& map);
  static Result<ExtractedContent> fromCbor(const QByteArray& bytes);

  friend bool operator==(const ExtractedContent& a, const ExtractedContent& b);

 private:
  std::array<QString, kContentKeyCount> strings_;  // null = absent
  std::optional<uint64_t> fileSize_;
  QDateTime creation_;
  QDateTime modification_;
  std::vector<ReadingNote> notes_;
};

}  // namespace orvix::extraction
