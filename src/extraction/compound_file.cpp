/*
 * Unpacks OLE compound files, the container of the older Office formats, and decodes two kinds of
 * stream found in them. CompoundFile::open() checks the header, then builds the allocation table,
 * the directory and the mini stream in that order, because each step follows chains through what
 * the one before it loaded. After that stream() looks up a name and chain() gathers its sectors.
 * The two free functions at the end work on the bytes of a single stream and need no CompoundFile.
 */
#include "extraction/compound_file.h"

#include <QtEndian>

#include "extraction/mime_type_helper.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
// Sector numbers above this one are markers, not places in the file; the end-of-chain value is one
// of them.
constexpr uint32_t kLastRegularSector = 0xFFFFFFFA;
constexpr uint64_t kWindows1252Encoding = 12;
constexpr uint64_t kUTF8Encoding = 4;

// A read outside the data gives 0 instead of failing, so a caller that must tell a missing field
// from a real 0 has to check the bounds itself.
uint16_t u16(const QByteArray& d, qsizetype at) {
  return at >= 0 && at + 2 <= d.size() ? qFromLittleEndian<quint16>(d.constData() + at) : 0;
}
uint32_t u32(const QByteArray& d, qsizetype at) {
  return at >= 0 && at + 4 <= d.size() ? qFromLittleEndian<quint32>(d.constData() + at) : 0;
}

}  // namespace

std::optional<CompoundFile> CompoundFile::open(const QByteArray& data) {
  if (data.size() < 512 || !data.startsWith(QByteArray::fromHex("D0CF11E0A1B11AE1"))) return std::nullopt;
  CompoundFile f;
  f.data_ = data;
  const uint16_t sectorShift = u16(data, 0x1E), miniShift = u16(data, 0x20);
  if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6) return std::nullopt;
  f.sectorSize_ = 1u << sectorShift;
  f.miniSectorSize_ = 1u << miniShift;
  f.miniCutoff_ = u32(data, 0x38);
  // The sectors of the allocation table: 109 in the header, the rest in a
  // chain of further sectors (each ends with the number of the next).
  const uint32_t fatSectors = u32(data, 0x2C);
  const uint64_t sectorsInFile = uint64_t(data.size()) / f.sectorSize_;
  // Refused before any list is filled, so a damaged count cannot make the tables larger than the
  // file could hold.
  if (fatSectors > sectorsInFile) return std::nullopt;
  std::vector<uint32_t> fatList;
  // These 109 numbers end exactly where the 512-byte header does (76 + 4 * 109 = 512), so the size
  // check at the top covers them.
  for (int i = 0; i < 109 && fatList.size() < fatSectors; ++i) fatList.push_back(u32(data, 0x4C + 4 * i));
  uint32_t difat = u32(data, 0x44);
  for (uint64_t steps = 0; fatList.size() < fatSectors && difat <= kLastRegularSector && steps < sectorsInFile; ++steps) {
    // The header takes the place of one sector, so sector 0 of a file with 512-byte sectors starts
    // at 512 and sector 2 at 1536.
    const qsizetype at = qsizetype(difat + 1) * f.sectorSize_;
    if (at + f.sectorSize_ > data.size()) return std::nullopt;
    // The last four bytes hold the next sector's number: a 512-byte sector lists 127 table
    // sectors, with the link at offset 508.
    const uint32_t perSector = f.sectorSize_ / 4 - 1;
    for (uint32_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) fatList.push_back(u32(data, at + 4 * i));
    difat = u32(data, at + 4 * perSector);
  }
  f.fat_ = f.readFat(fatList);
  if (f.fat_.empty()) return std::nullopt;
  // The directory: 128-byte entries.
  const std::optional<QByteArray> directory = f.chain(u32(data, 0x30), UINT64_MAX, false);
  if (!directory) return std::nullopt;
  for (qsizetype at = 0; at + 128 <= directory->size(); at += 128) {
    Entry e;
    // The name field has room for 64 bytes and its length counts the closing null: 26 bytes mean
    // 12 characters. A length of 0 gives an empty name.
    const uint16_t nameBytes = std::min<uint16_t>(u16(*directory, at + 0x40), 64);
    e.name = QString::fromUtf16(reinterpret_cast<const char16_t*>(directory->constData() + at),
                                std::max(0, nameBytes / 2 - 1));
    e.type = uchar(directory->at(at + 0x42));
    e.start = u32(*directory, at + 0x74);
    e.size = u32(*directory, at + 0x78);
    // With 512-byte sectors the upper half of the size is ignored, since the format does not
    // promise that it is zero.
    if (f.sectorSize_ == 4096) e.size |= uint64_t(u32(*directory, at + 0x7C)) << 32;
    f.entries_.push_back(e);
  }
  if (f.entries_.empty() || f.entries_.front().type != 5) return std::nullopt;
  // The mini stream (the root entry's stream) and its allocation table.
  const std::optional<QByteArray> miniFatBytes = f.chain(u32(data, 0x3C), uint64_t(u32(data, 0x40)) * f.sectorSize_, false);
  // A mini table or mini stream that cannot be read does not fail open(): streams in regular
  // sectors stay readable, while non-empty ones below the cutoff give nullopt.
  if (miniFatBytes) {
    for (qsizetype at = 0; at + 4 <= miniFatBytes->size(); at += 4) f.miniFat_.push_back(u32(*miniFatBytes, at));
  }
  if (const std::optional<QByteArray> mini = f.chain(f.entries_.front().start, f.entries_.front().size, false))
    f.miniStream_ = *mini;
  return f;
}

std::vector<uint32_t> CompoundFile::readFat(const std::vector<uint32_t>& sectors) const {
  std::vector<uint32_t> fat;
  for (uint32_t sector : sectors) {
    const qsizetype at = qsizetype(sector + 1) * sectorSize_;
    // This test also catches 0xFFFFFFFF, for which the sum above wraps to 0 and would point at the
    // header. One bad sector empties the whole table, which open() takes as failure.
    if (sector > kLastRegularSector || at + sectorSize_ > data_.size()) return {};
    for (uint32_t i = 0; i < sectorSize_ / 4; ++i) fat.push_back(u32(data_, at + 4 * i));
  }
  return fat;
}

// A size of UINT64_MAX means "up to the end of the chain"; any other size is exact, so a chain
// that ends early gives nullopt and surplus bytes are cut off. Size 0 returns empty data without
// looking at the start sector.
std::optional<QByteArray> CompoundFile::chain(uint32_t start, uint64_t size, bool mini) const {
  const std::vector<uint32_t>& table = mini ? miniFat_ : fat_;
  const QByteArray& source = mini ? miniStream_ : data_;
  const uint32_t unit = mini ? miniSectorSize_ : sectorSize_;
  const qsizetype base = mini ? 0 : sectorSize_;
  QByteArray out;
  uint32_t sector = start;
  // A chain is at most as long as its table: a longer one loops.
  for (size_t steps = 0; sector != kEndOfChain && uint64_t(out.size()) < size; ++steps) {
    if (steps > table.size() || sector >= table.size()) return std::nullopt;
    const qsizetype at = base + qsizetype(sector) * unit;
    if (at + unit > source.size()) return std::nullopt;
    out.append(source.constData() + at, unit);
    sector = table[sector];
  }
  if (size != UINT64_MAX) {
    if (uint64_t(out.size()) < size) return std::nullopt;
    out.truncate(qsizetype(size));
  }
  return out;
}

// Takes the first stream entry of that name in directory order, ignoring case and whichever
// storage holds it. The size decides where the bytes are: with a cutoff of 4096, a stream of 4095
// bytes is in the mini stream and one of 4096 in regular sectors.
std::optional<QByteArray> CompoundFile::stream(QStringView name) const {
  for (const Entry& e : entries_) {
    if (e.type != 2 || e.name.compare(name, Qt::CaseInsensitive) != 0) continue;
    if (e.size > uint64_t(data_.size())) return std::nullopt;
    return chain(e.start, e.size, e.size < miniCutoff_);
  }
  return std::nullopt;
}

QVariantMap summaryProperties(const QByteArray& s) {
  QVariantMap map;
  if (u16(s, 0) != 0xFFFE || u32(s, 24) < 1) return map;
  const qsizetype section = u32(s, 44);
  if (section <= 0 || section + 8 > s.size()) return map;
  const uint32_t count = u32(s, section + 4);
  if (count > 4096 || section + 8 + qsizetype(count) * 8 > s.size()) return map;
  uint32_t codePage = 1252;
  // The code page is looked up in a pass of its own, as it may be listed after the strings that
  // need it. Offsets count from the start of the section.
  for (uint32_t i = 0; i < count; ++i) {
    if (u32(s, section + 8 + i * 8) == 1 && u32(s, section + u32(s, section + 12 + i * 8)) == 2)
      codePage = u16(s, section + u32(s, section + 12 + i * 8) + 4);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = u32(s, section + 8 + i * 8);
    const qsizetype at = section + qsizetype(u32(s, section + 12 + i * 8));
    // Keeps the remaining length below from going negative, which the unsigned casts would turn
    // into a huge limit.
    if (at + 8 > s.size()) continue;
    const uint32_t type = u32(s, at);
    const uint32_t length = u32(s, at + 4);
    QString value;
    if (type == 30 && length <= uint32_t(s.size() - at - 8)) {  // 8-bit string in the code page
      QByteArray bytes = s.mid(at + 8, length);
      const qsizetype nul = bytes.indexOf('\0');
      if (nul >= 0) bytes.truncate(nul);
      value = text::stringWithData(bytes, codePage == 65001 ? kUTF8Encoding : kWindows1252Encoding);
      // Bytes that the chosen encoding cannot decode are read as Latin-1, so the property is kept.
      if (value.isNull()) value = QString::fromLatin1(bytes);
    } else if (type == 31 && length <= uint32_t((s.size() - at - 8) / 2)) {  // UTF-16
      value = QString::fromUtf16(reinterpret_cast<const char16_t*>(s.constData() + at + 8), length);
      const qsizetype nul = value.indexOf(QChar(0));
      if (nul >= 0) value.truncate(nul);
    } else {
      continue;
    }
    value = value.trimmed();
    if (value.isEmpty()) continue;
    // A repeated id replaces the earlier value, but a blank one was skipped above and does not.
    // The authors stay one string in a list; keywords are split at spaces only.
    switch (id) {
      case 2: map.insert(QLatin1String(md::Title), value); break;
      case 3: map.insert(QLatin1String(md::Subject), value); break;
      case 4: map.insert(QLatin1String(md::Authors), QStringList{value}); break;
      case 5: map.insert(QLatin1String(md::Keywords), value.split(u' ', Qt::SkipEmptyParts)); break;
      case 6: map.insert(QLatin1String(md::Comment), value); break;
      default: break;
    }
  }
  return map;
}

QString powerPointText(const QByteArray& s) {
  QString text;
  qsizetype at = 0;
  while (at + 8 <= s.size() && text.size() <= kMaximumTextLength) {
    const uint16_t versionAndInstance = u16(s, at);
    const uint16_t type = u16(s, at + 2);
    const uint32_t length = u32(s, at + 4);
    // Only the 8-byte header is skipped, so nested records pass through this same loop without
    // recursion and the container's own length is not used.
    if ((versionAndInstance & 0xF) == 0xF) {  // a container: its records follow
      at += 8;
      continue;
    }
    // A record that claims more than is left ends the reading; the text gathered so far is still
    // returned.
    if (length > uint64_t(s.size() - at - 8)) break;
    QString atom;
    if (type == 0x0FA0) {  // TextCharsAtom: UTF-16
      atom = QString::fromUtf16(reinterpret_cast<const char16_t*>(s.constData() + at + 8), length / 2);
    } else if (type == 0x0FA8) {  // TextBytesAtom: the low bytes of UTF-16
      atom = QString::fromLatin1(s.constData() + at + 8, length);
    }
    if (!atom.isEmpty()) {
      atom.replace(u'\r', u'\n').replace(QChar(0x0B), u'\n');
      text += atom;
      text += u'\n';
    }
    // Moves on by at least 8 bytes even for an empty record, so the loop ends; a 5-byte atom at 0
    // puts the next header at 13.
    at += 8 + length;
  }
  return text;
}

}  // namespace orvix::extraction
