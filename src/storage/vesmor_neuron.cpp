/*
 * Packs a record's fixed properties, title and URL into the bytes of an index record and unpacks
 * them again. Setting the strings fills one byte area and the two length codes that describe it;
 * reading them back, sizing and writing all work from that pair, so codes and area must change
 * together. Loading checks the lengths against the record before accepting them. The walks over
 * tables and folders share one depth-first helper, and the remaining functions turn sizes and
 * dates into short texts or combine the masks of several records.
 */
#include "storage/vesmor_neuron.h"

#include <atomic>
#include <vector>

#include "platform/byte_order.h"
#include "platform/log.h"
#include "services/dates.h"
#include "storage/vesmor_settings.h"
#include "text/character_tables.h"

namespace orvix::storage {
namespace {

constexpr int64_t kReferenceDateUnix = 978307200;  // 2001-01-01 00:00 UTC
// Only a count, with no other data published through it, so relaxed atomic operations are enough.
std::atomic<uint64_t> gDamagedRecords{0};

bool isSevenBit(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// Appends s in stored form and answers its length code.
int16_t appendStored(QByteArray& area, const QString& s) {
  if (s.isEmpty()) return 0;
  // The length code is a signed 16-bit number, so 32767 units is the longest string that fits with
  // either sign.
  const qsizetype n = std::min<qsizetype>(s.size(), 32767);
  if (isSevenBit(s)) {
    for (qsizetype i = 0; i < n; ++i) area.append(char(s.at(i).unicode()));
    return int16_t(-n);
  }
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = s.at(i).unicode();
    // High byte first: U+0141 is stored as 01 41 whatever the byte order of the machine.
    area.append(char(u >> 8));
    area.append(char(u & 0xFF));
  }
  return int16_t(n);
}

// Inverse of appendStored: code -4 reads four bytes, code 4 reads eight. The code must match the
// bytes at p, because nothing here knows where the area ends.
QString storedString(const uint8_t* p, int16_t code) {
  if (code == 0) return QString();
  if (code < 0) return QString::fromLatin1(reinterpret_cast<const char*>(p), -int32_t(code));
  QString s(code, Qt::Uninitialized);
  char16_t* d = reinterpret_cast<char16_t*>(s.data());
  // Units are put together from single bytes because p may sit at an odd offset, as a URL does
  // after a three-byte title.
  for (int i = 0; i < code; ++i) d[i] = char16_t((p[2 * i] << 8) | p[2 * i + 1]);
  return s;
}

// The stored unit i of a string in stored form.
inline char16_t storedUnit(const uint8_t* p, int16_t code, uint64_t i) {
  return code < 0 ? char16_t(p[i]) : char16_t((p[2 * i] << 8) | p[2 * i + 1]);
}

// serializationSize and serializeTo both ask this, so the size announced and the bytes written
// agree.
bool hasPropertyPart(const Neuron* n) { return n->userFlags() & (0x1 | 0x2 | 0x8); }

// Visits the children of a table or folder depth first, descending into
// tables and folders; `visit` answers false to stop.
template <typename Visit>
bool walkDeepChildren(Neuron* n, Visit& visit, int depth) {
  // Answering true only skips this branch; false would end the whole walk.
  if (depth > 512) return true;  // a cycle of folders cannot recurse forever
  engine::swapInIfNeeded(n);
  const engine::DendriformPool* pool = n->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = engine::poolNeuron(*pool, i);
    if (isTableOrFolder(child)) {
      if (!walkDeepChildren(child, visit, depth + 1)) return false;
    } else if (!visit(child)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const engine::NeuronClass* VesmorNeuron::neuronClass() {
  static const engine::NeuronClass cls{"_VSNRN_", []() -> Neuron* { return new VesmorNeuron(); },
                                       &KognarNeuron::willDeserializeBytes,
                                       &VesmorNeuron::extraBytesForDeserialization};
  return &cls;
}

uint64_t VesmorNeuron::damagedRecords() { return gDamagedRecords.load(std::memory_order_relaxed); }

void VesmorNeuron::setProperties(const RecordProperties& properties) {
  // The codes describe the bytes in area_, which do not change here; taking the caller's codes
  // would make title() and stringURL() read wrong lengths.
  const int16_t titleLen = properties_.titleLen, urlLen = properties_.urlLen;
  properties_ = properties;
  properties_.titleLen = titleLen;
  properties_.urlLen = urlLen;
}

void VesmorNeuron::setTitleAndURL(const QString& title, const QString& url) {
  QByteArray area;
  // The title must go first, since urlBytes() finds the URL by skipping the title's bytes. "site"
  // and "example.org/x" give the codes -4 and -13 and an area of 17 bytes, with the URL at offset
  // 4.
  properties_.titleLen = appendStored(area, title);
  properties_.urlLen = appendStored(area, url);
  addAllocatedExtraBytes(uint64_t(area.size()));
  area_ = area;
}

QString VesmorNeuron::title() const { return storedString(titleBytes(), properties_.titleLen); }
QString VesmorNeuron::stringURL() const { return storedString(urlBytes(), properties_.urlLen); }

QDateTime VesmorNeuron::date() const {
  // The stored seconds are widened to 64 bits before the sum, so late dates in the 32-bit range do
  // not overflow.
  return QDateTime::fromSecsSinceEpoch(kReferenceDateUnix + int64_t(properties_.secondsSinceReferenceDate),
                                       Qt::UTC);
}

QString stringSizeOf(uint64_t size) {
  // Adding half a kilobyte first rounds to the nearest: 1536 bytes become 2048 and give "2K". From
  // 1048064 bytes on the sum reaches 0x100000 and megabytes take over, so "1023K" is followed by
  // "1M".
  const uint64_t s = size + 512;
  if (s < 0x100000) return QStringLiteral("%1K").arg(s / 1024);
  return QStringLiteral("%1M").arg((s / 1024 + 512) / 1024);
}

// Chooses the wording by age. A date later than now gives an empty text, an age above 2419200
// seconds (28 days) gives the calendar date, and the bands cover what lies between.
QString stringDateOf(uint32_t seconds, double now) {
  const double d = now - double(seconds);
  if (d < 0) return QStringLiteral("");
  if (d > 2419200) {
    const QDateTime date =
        QDateTime::fromSecsSinceEpoch(kReferenceDateUnix + int64_t(seconds), Qt::UTC);
    const QString text = services::descriptionWithCalendarFormat(date, QStringLiteral("%d %b %Y"));
    return text.isNull() ? QStringLiteral("") : text;
  }
  struct Band {
    double limit, unit;
    const char* one;
    const char* many;
  } static const kBands[] = {{3600, 60, "One minute ago", "%1 minutes ago"},
                             {86400, 3600, "One hour ago", "%1 hours ago"},
                             {604800, 86400, "One day ago", "%1 days ago"},
                             {2419200, 604800, "One week ago", "%1 weeks ago"}};
  // The first band whose limit is not exceeded wins, so the limits must stay in ascending order.
  // An age of 5400 seconds lands in the second band and gives 5400 / 3600 + 0.5 = 2, "2 hours
  // ago"; 5000 gives 1.89, cut to 1, "One hour ago".
  for (const Band& band : kBands) {
    if (d > band.limit) continue;
    const int n = int(d / band.unit + 0.5);
    return n == 1 ? QString::fromLatin1(band.one) : QString::fromLatin1(band.many).arg(n);
  }
  return QStringLiteral("");
}

QString VesmorNeuron::stringSize() const { return stringSizeOf(properties_.size); }
QString VesmorNeuron::stringDate(double now) const { return stringDateOf(properties_.secondsSinceReferenceDate, now); }
QString VesmorNeuron::stringDate() const {
  // The system clock counts from 1970, so it is moved to the 2001 reference before the two are
  // compared.
  return stringDate(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateUnix));
}

QString VesmorNeuron::description() const {
  return QStringLiteral("VesmorNeuron <%1> \"%2\"").arg(stringURL(), title());
}

uint64_t VesmorNeuron::serializationSize() const {
  uint64_t n = KognarNeuron::serializationSize();
  if (hasPropertyPart(this))
    n += RecordPropertiesSize + bytesOfLengthCode(properties_.titleLen) + bytesOfLengthCode(properties_.urlLen);
  return n;
}

// No bound is checked, so the caller must provide serializationSize() bytes. The offsets must stay
// in step with deserializeBytes, and those of the two length codes with
// extraBytesForDeserialization too.
uint64_t VesmorNeuron::serializeTo(uint8_t* bytes) const {
  uint64_t k = KognarNeuron::serializeTo(bytes);
  if (!hasPropertyPart(this)) return k;
  uint8_t* p = bytes + k;
  putBigEndian16(p, uint16_t(properties_.titleLen));
  putBigEndian16(p + 2, uint16_t(properties_.urlLen));
  putBigEndian32(p + 4, properties_.typeMask);
  putBigEndian32(p + 8, properties_.scannerMask);
  putBigEndian32(p + 12, properties_.secondsSinceReferenceDate);
  putBigEndian64(p + 16, properties_.metaPos);
  putBigEndian32(p + 24, properties_.metaLen);
  putBigEndian64(p + 28, properties_.size);
  const uint64_t strings = bytesOfLengthCode(properties_.titleLen) + bytesOfLengthCode(properties_.urlLen);
  if (strings) std::memcpy(p + RecordPropertiesSize, area_.constData(), strings);
  return k + RecordPropertiesSize + strings;
}

uint64_t VesmorNeuron::extraBytesForDeserialization(const uint8_t* bytes, uint64_t count, engine::RecordInput*,
                                                    uint64_t) {
  const uint64_t k = search::KognarSerializationSize;
  if (count < k + RecordPropertiesSize) return 0;
  // Codes -4 and 3 ask for 4 + 2 * 3 = 10 bytes.
  return bytesOfLengthCode(int16_t(getBigEndian16(bytes + k))) +
         bytesOfLengthCode(int16_t(getBigEndian16(bytes + k + 2)));
}

uint64_t VesmorNeuron::deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput* file,
                                        uint64_t position) {
  const uint64_t k = KognarNeuron::deserializeBytes(bytes, count, file, position);
  // Cleared first, so a neuron that is read again keeps no properties or strings of its old record
  // when an early return is taken below.
  properties_ = RecordProperties();
  area_.clear();
  if (k == 0 || count < k + RecordPropertiesSize) return k;
  const uint8_t* p = bytes + k;
  // Filled aside and copied to properties_ only after the strings are checked, so a refused record
  // never holds length codes without their bytes.
  RecordProperties r;
  r.titleLen = int16_t(getBigEndian16(p));
  r.urlLen = int16_t(getBigEndian16(p + 2));
  r.typeMask = getBigEndian32(p + 4);
  r.scannerMask = getBigEndian32(p + 8);
  r.secondsSinceReferenceDate = getBigEndian32(p + 12);
  r.metaPos = getBigEndian64(p + 16);
  r.metaLen = getBigEndian32(p + 24);
  r.size = getBigEndian64(p + 28);
  const uint64_t strings = bytesOfLengthCode(r.titleLen) + bytesOfLengthCode(r.urlLen);
  // The earlier check ensures count is at least k + 36, so this subtraction cannot wrap around.
  if (count - k - RecordPropertiesSize < strings) {
    gDamagedRecords.fetch_add(1, std::memory_order_relaxed);
    logFormat(LogLevel::Warning, "Record neuron %u: strings run past its record (%llu of %llu bytes)", ID(),
              (unsigned long long)(count - k - RecordPropertiesSize), (unsigned long long)strings);
    return k;
  }
  properties_ = r;
  area_ = QByteArray(reinterpret_cast<const char*>(p + RecordPropertiesSize), qsizetype(strings));
  addAllocatedExtraBytes(strings);
  return k + RecordPropertiesSize + strings;
}

bool VesmorNeuron::hasMultipleDeepChildren() {
  if (!isTableOrFolder(this)) return false;
  int counted = 0;
  // Answers false at the second item, which ends the walk without visiting the rest.
  auto visit = [&](Neuron*) { return ++counted < 2; };
  walkDeepChildren(this, visit, 0);
  return counted >= 2;
}

// Tables and folders are entered but are not in the result themselves. An empty folder gives an
// empty array, not nullopt.
std::optional<FastArray<Neuron>> VesmorNeuron::fastDeepChildren() {
  if (!isFolder(this)) return std::nullopt;
  FastArray<Neuron> result;
  auto visit = [&](Neuron* child) {
    result.addObject(child);
    return true;
  };
  walkDeepChildren(this, visit, 0);
  return result;
}

// Looks at direct children only and answers the first match in pool order.
Neuron* VesmorNeuron::tableRowWithTitle(const QString& t) {
  if (t.isEmpty() || !isTableOrFolder(this) || numberOfChildren() == 0) return nullptr;
  engine::swapInIfNeeded(this);
  const char16_t* upper = text::initUpperCharsTable();
  std::vector<char16_t> wanted(size_t(t.size()));
  for (qsizetype i = 0; i < t.size(); ++i) wanted[size_t(i)] = upper[t.at(i).unicode()];
  const engine::DendriformPool* pool = childrenPool();
  for (uint32_t i = isFolder(this) ? 0 : 1; i < pool->count; ++i) {
    VesmorNeuron* child = asRecord(engine::poolNeuron(*pool, i));
    if (!child || !isTableOrFolder(child)) continue;
    // Lengths are compared in units, not bytes, so the test works for both stored forms and
    // rejects unequal titles before the character loop.
    const int16_t code = child->properties_.titleLen;
    const uint64_t length = code < 0 ? uint64_t(-int32_t(code)) : uint64_t(code);
    if (length != wanted.size()) continue;
    bool equal = true;
    for (uint64_t j = 0; j < length && equal; ++j)
      equal = upper[storedUnit(child->titleBytes(), code, j)] == wanted[j];
    if (equal) return child;
  }
  return nullptr;
}

// ---- ObjectNeuron ----

const engine::NeuronClass* ObjectNeuron::neuronClass() {
  // There is no hook for extra bytes, because the mask takes a fixed four bytes and no strings
  // follow it.
  static const engine::NeuronClass cls{"_OBNRN_", []() -> Neuron* { return new ObjectNeuron(); },
                                       &KognarNeuron::willDeserializeBytes, nullptr};
  return &cls;
}

uint64_t ObjectNeuron::serializeTo(uint8_t* bytes) const {
  const uint64_t k = KognarNeuron::serializeTo(bytes);
  putBigEndian32(bytes + k, scannerMask_);
  return k + 4;
}

uint64_t ObjectNeuron::deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput* file,
                                        uint64_t position) {
  const uint64_t k = KognarNeuron::deserializeBytes(bytes, count, file, position);
  // A record too short for the mask leaves scannerMask_ unchanged and reports only the base part
  // as read.
  if (k == 0 || count < k + 4) return k;
  scannerMask_ = getBigEndian32(bytes + k);
  return k + 4;
}

// Elements that are not record neurons are skipped, and either output pointer may be null. Type
// masks 1 and 4 combine to 5.
void getTypeMask(const FastArray<Neuron>& records, uint64_t* typeMask, uint64_t* scannerMask, uint16_t) {
  uint64_t types = 0, scanners = 0;
  for (uint64_t i = 0; i < records.count(); ++i) {
    if (const VesmorNeuron* r = dynamic_cast<const VesmorNeuron*>(records[i])) {
      types |= r->typeMask();
      scanners |= r->scannerMask();
    }
  }
  if (typeMask) *typeMask = types;
  if (scannerMask) *scannerMask = scanners;
}

}  // namespace orvix::storage
