// Record neurons of an index: every indexed item is a VesmorNeuron of net 0
// (class name "_VSNRN_"), a row of the "Root" table or of a folder, linked
// as parent to the word and string neurons of its fields in nets 1-9. It
// carries the item's fixed properties and its title and URL. Folders are
// record neurons that are also tables (free table rows). The objects net
// (net 6) uses ObjectNeuron ("_OBNRN_"), which only adds a scanner mask.
//
// Stored form (docs/formats/record-neurons.md): the 12 statistics bytes of
// KognarNeuron, then for databases, tables and rows 36 bytes of properties
// and the title and URL bytes. A length code L < 0 is −L bytes of 7-bit
// ASCII, L > 0 is L UTF-16 units stored big-endian, 0 is no string. The
// strings are kept in their stored form here, so a record read and written
// again gives the same bytes.
//
// Thread-safety: none (under the index lock).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

#include "engine/fast_array.h"
#include "search/kognar_neuron.h"

namespace orvix::storage {

using engine::FastArray;
using engine::Neuron;

// Kinds by user flags: a record is a row (flags & 0xB == 8), a folder a free
// table row (flags & 0xB == 0xB), a table has both low bits (flags & 3 == 3).
inline bool isRecordRow(const Neuron* n) { return n && (n->userFlags() & 0xB) == 0x8; }
inline bool isFolder(const Neuron* n) { return n && (n->userFlags() & 0xB) == 0xB; }
inline bool isTableOrFolder(const Neuron* n) { return n && (n->userFlags() & 3) == 3; }

// The fixed properties of a record.
struct RecordProperties {
  uint32_t typeMask = 0;
  uint32_t scannerMask = 0;
  uint32_t secondsSinceReferenceDate = 0;
  uint64_t metaPos = 0;
  uint64_t size = 0;
  uint32_t metaLen = 0;
  int16_t titleLen = 0;
  int16_t urlLen = 0;
};

inline constexpr uint64_t RecordPropertiesSize = 36;

// Bytes a length code takes: −L for 8-bit strings, 2L for UTF-16.
inline uint64_t bytesOfLengthCode(int16_t code) { return code < 0 ? uint64_t(-int32_t(code)) : 2 * uint64_t(code); }

class VesmorNeuron : public search::KognarNeuron {
 public:
  static const engine::NeuronClass* neuronClass();
  // Records read without their property part because it was cut short
  // (counted process-wide; each one is also logged).
  static uint64_t damagedRecords();

  uint32_t totalSeeSymbols = 0;  // see-also scratch count

  const RecordProperties& properties() const { return properties_; }
  // Sets the properties except the two length codes, which follow the
  // strings given to setTitleAndURL.
  void setProperties(const RecordProperties& properties);
  // Stores the strings in their stored form: 8-bit when every unit is
  // 7-bit ASCII, else UTF-16 (at most 32767 units; longer strings are cut).
  void setTitleAndURL(const QString& title, const QString& url);

  uint32_t typeMask() const { return properties_.typeMask; }
  uint32_t scannerMask() const { return properties_.scannerMask; }
  uint64_t size() const { return properties_.size; }
  uint64_t metaPos() const { return properties_.metaPos; }
  uint32_t metaLen() const { return properties_.metaLen; }
  // nil when the length code is 0.
  QString title() const;
  QString stringURL() const;
  // The raw stored URL/title and their length codes (for the comparisons of
  // the URL lookups).
  const uint8_t* urlBytes() const { return reinterpret_cast<const uint8_t*>(area_.constData()) + bytesOfLengthCode(properties_.titleLen); }
  const uint8_t* titleBytes() const { return reinterpret_cast<const uint8_t*>(area_.constData()); }
  QDateTime date() const;
  // "%quK" / "%quM" to the nearest kilobyte or megabyte.
  QString stringSize() const;
  // "2 minutes ago" … "3 weeks ago", or "%d %b %Y" beyond four weeks; `now`
  // in seconds since 2001-01-01 UTC.
  QString stringDate(double now) const;
  QString stringDate() const;
  uint64_t numberOfObjectsForScanner(uint64_t) const { return 0; }
  uint64_t dataLength() const { return 0; }
  bool isCached() const { return false; }
  // VesmorNeuron <url> "title"
  QString description() const;

  uint64_t serializationSize() const override;
  uint64_t serializeTo(uint8_t* bytes) const override;
  // Reads the statistics and, when the record reaches offset 48, the
  // properties and strings. A property part whose strings run past the
  // record is refused: the record keeps no properties and is counted as
  // damaged (never read past its end).
  uint64_t deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput* file,
                            uint64_t position) override;
  // The string bytes a record of these bytes needs (0 without properties).
  static uint64_t extraBytesForDeserialization(const uint8_t* bytes, uint64_t count, engine::RecordInput*, uint64_t);

  // Folders: whether more than one item lies below (descending into tables
  // and folders); every child counts, the name of a plain table too.
  bool hasMultipleDeepChildren();
  // All records below a folder, depth first; nullopt for other neurons.
  std::optional<FastArray<Neuron>> fastDeepChildren();
  // The child table or folder with this title (compared through the
  // upper-case table); a plain table's name child is skipped.
  Neuron* tableRowWithTitle(const QString& title);

 private:
  RecordProperties properties_;
  QByteArray area_;  // title then URL, in stored form
};

class ObjectNeuron : public search::KognarNeuron {
 public:
  static const engine::NeuronClass* neuronClass();
  uint32_t scannerMask() const { return scannerMask_; }
  void setScannerMask(uint32_t mask) { scannerMask_ = mask; }
  uint64_t serializationSize() const override { return search::KognarSerializationSize + 4; }
  uint64_t serializeTo(uint8_t* bytes) const override;
  uint64_t deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput* file,
                            uint64_t position) override;

 private:
  uint32_t scannerMask_ = 0;
};

inline VesmorNeuron* asRecord(Neuron* n) { return dynamic_cast<VesmorNeuron*>(n); }

// The OR of the type masks and of the scanner masks of the records of an
// array (0 and 0 when empty). The language is not used.
void getTypeMask(const FastArray<Neuron>& records, uint64_t* typeMask, uint64_t* scannerMask, uint16_t language = 0);

// The size and date texts over plain numbers (used by VesmorNeuron).
QString stringSizeOf(uint64_t size);
QString stringDateOf(uint32_t secondsSinceReferenceDate, double now);

}  // namespace orvix::storage
