#include "storage/word_positions.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "storage/layered_file.h"

namespace orvix::storage {
namespace {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

constexpr char kMagic[4] = {'O', 'V', 'W', 'P'};
constexpr uint32_t kMaxNets = 16;
constexpr uint64_t kFixedHeader = 32;
constexpr uint64_t kStampSize = 24;
constexpr uint64_t kBlockHeader = 16;    // version 1
constexpr uint64_t kBlockHeader2 = 24;   // version 2
constexpr uint64_t kGroupEntry = 12;     // version 2: first word ID, entry offset, data offset
constexpr uint64_t kDirectoryEntry = 12;
constexpr uint32_t kNetFiles = 10;

void put32(QByteArray& b, uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  b.append(bytes, 4);
}
void put64(QByteArray& b, uint64_t v) {
  put32(b, uint32_t(v >> 32));
  put32(b, uint32_t(v));
}
void putVarint(QByteArray& b, uint32_t v) {
  while (v >= 0x80) {
    b.append(char((v & 0x7F) | 0x80));
    v >>= 7;
  }
  b.append(char(v));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }
void set32(QByteArray& b, qsizetype at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(uint8_t(v >> (24 - 8 * i)));
}
// An unsigned LEB128 number of at most 32 bits from p[at] on, before `end`.
inline bool readVarint(const uint8_t* p, uint64_t& at, uint64_t end, uint64_t& value) {
  if (at < end && p[at] < 0x80) [[likely]] {  // one byte, the common case
    value = p[at++];
    return true;
  }
  value = 0;
  for (int shift = 0; shift <= 28; shift += 7) {
    if (at >= end) return false;
    const uint8_t byte = p[at++];
    value |= uint64_t(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return value <= 0xFFFFFFFFu;
  }
  return false;
}

// The slots of the word whose (word ID, slot) pairs start at pairs[i]:
// the first as it is, the others as the difference to the one before, all
// LEB128. Answers the index of the next word's first pair.
size_t putSlotsOfWord(QByteArray& out, const std::vector<uint64_t>& pairs, size_t i) {
  const uint32_t id = uint32_t(pairs[i] >> 32);
  uint32_t previous = 0;
  for (bool first = true; i < pairs.size() && uint32_t(pairs[i] >> 32) == id; ++i, first = false) {
    const uint32_t at = uint32_t(pairs[i]);
    putVarint(out, first ? at : at - previous);
    previous = at;
  }
  return i;
}

QString netFilePath(const QString& directory, const QString& name, const QString& extension, uint32_t index) {
  return QStringLiteral("%1/%2-%3.%4").arg(directory, name).arg(index + 1).arg(extension);
}

// Size and modification time of each net file (zeros for a missing one);
// for a net with update layers, its length and its top layer's time and
// number.
using Stamp = LayeredFile::Stamp;
Stamp stampOf(const QString& path) { return LayeredFile::stampOf(path); }

}  // namespace

// ---- writer ----

WordPositionsWriter::WordPositionsWriter() = default;

WordPositionsWriter::~WordPositionsWriter() { discard(); }

bool WordPositionsWriter::open(const QString& directory) {
  discard();
  directory_ = directory;
  file_ = std::make_unique<QFile>(directory + u'/' + QLatin1String(WordPositionsFileName) + u'-');
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file_.reset();
    return false;
  }
  failed_ = false;
  directoryEntries_.clear();
  written_.clear();
  // The header is written again by finish().
  buffer_.fill('\0', int(kFixedHeader + kStampSize * kNetFiles));
  bufferStart_ = 0;
  offset_ = uint64_t(buffer_.size());
  return true;
}

bool WordPositionsWriter::openToExtend(const QString& directory) {
  discard();
  WordPositionTable table;
  if (!table.open(directory) || table.version() != version_) return false;
  earlier_.clear();
  earlier_.reserve(table.numberOfContents());
  table.forEachEntry([&](uint32_t id, uint64_t at) {
    earlier_.emplace_back(id, at);
    return true;
  });
  const uint64_t end = table.directoryOffset();
  table.close();
  layers_ = LayeredFile::open(directory + u'/' + QLatin1String(WordPositionsFileName), LayeredFile::Mode::Writable);
  if (!layers_) return false;
  directory_ = directory;
  failed_ = false;
  directoryEntries_.clear();
  written_.clear();
  buffer_.clear();
  // New blocks go where the old directory begins; finish() writes the
  // directory and the header again.
  bufferStart_ = offset_ = end;
  return true;
}

void WordPositionsWriter::keepContents(const std::function<bool(uint32_t)>& keep) {
  for (const auto& [id, at] : earlier_)
    if (!written_.count(id) && keep(id)) {
      directoryEntries_.emplace_back(id, at);
      written_.insert(id);
    }
  earlier_.clear();
  earlier_.shrink_to_fit();
}

bool WordPositionsWriter::flushBuffer() {
  if (!isOpen() || buffer_.isEmpty()) return !failed_;
  if (layers_) {
    if (!failed_ && !layers_->writeAt(bufferStart_, buffer_.constData(), uint64_t(buffer_.size()))) failed_ = true;
  } else if (file_->write(buffer_) != buffer_.size()) {
    failed_ = true;
  }
  bufferStart_ += uint64_t(buffer_.size());
  buffer_.clear();
  return !failed_;
}

bool WordPositionsWriter::addContent(engine::Neuron* content) {
  if (!isOpen() || failed_) return false;
  if (!content || content->ID() == 0) return true;
  // A content shared by several records has one block.
  if (written_.count(content->ID())) return true;
  engine::swapInIfNeeded(content);
  const DendriformPool* pool = content->childrenPool();
  if (pool->count == 0) return true;
  // (word ID, slot) pairs, sorted: each word's slots come out ascending.
  scratch_.clear();
  uint64_t slot = 0;
  for (uint32_t i = 0; i < pool->count; ++i) {
    const uint32_t id = poolNeuron(*pool, i)->ID();
    const uint64_t k = poolCounter(*pool, i);
    for (uint64_t r = 0; r < k; ++r) scratch_.push_back(uint64_t(id) << 32 | (slot + r));
    slot += k;
  }
  if (slot > 0xFFFFFFFFu) return true;  // beyond what the table counts: the content is read instead
  std::sort(scratch_.begin(), scratch_.end());
  uint32_t words = 0;
  for (size_t i = 0; i < scratch_.size(); ++i)
    if (i == 0 || (scratch_[i] >> 32) != (scratch_[i - 1] >> 32)) ++words;

  const uint64_t blockOffset = offset_;
  const int start = buffer_.size();
  put32(buffer_, content->ID());
  put32(buffer_, pool->count);
  put32(buffer_, uint32_t(slot));
  put32(buffer_, words);
  if (version_ == 1) {
    // The word table (ID, end of its positions) is filled in once the
    // positions are written.
    const int table = buffer_.size();
    buffer_.resize(table + int(words) * 8);
    const int data = buffer_.size();
    uint32_t w = 0;
    for (size_t i = 0; i < scratch_.size();) {
      const uint32_t id = uint32_t(scratch_[i] >> 32);
      i = putSlotsOfWord(buffer_, scratch_, i);
      set32(buffer_, table + w * 8, id);
      set32(buffer_, table + w * 8 + 4, uint32_t(buffer_.size() - data));
      ++w;
    }
  } else {
    // Groups of 16 words: the index holds each group's first ID and where
    // its entries and positions start; an entry is the ID's difference to
    // the previous one (not for a group's first) and the length of its
    // positions, both LEB128.
    const uint32_t groups = (words + WordPositionsGroupSize - 1) / WordPositionsGroupSize;
    const int sizes = buffer_.size();
    put32(buffer_, 0);
    put32(buffer_, 0);
    const int index = buffer_.size();
    buffer_.resize(index + int(groups * kGroupEntry));
    entries_.clear();
    positions_.clear();
    uint32_t w = 0, previousID = 0;
    for (size_t i = 0; i < scratch_.size();) {
      const uint32_t id = uint32_t(scratch_[i] >> 32);
      const qsizetype begin = positions_.size();
      i = putSlotsOfWord(positions_, scratch_, i);
      if (w % WordPositionsGroupSize == 0) {
        const int g = index + int(w / WordPositionsGroupSize * kGroupEntry);
        set32(buffer_, g, id);
        set32(buffer_, g + 4, uint32_t(entries_.size()));
        set32(buffer_, g + 8, uint32_t(begin));
      } else {
        putVarint(entries_, id - previousID);
      }
      putVarint(entries_, uint32_t(positions_.size() - begin));
      previousID = id;
      ++w;
    }
    if (uint64_t(entries_.size()) > 0xFFFFFFFFu || uint64_t(positions_.size()) > 0xFFFFFFFFu) {
      buffer_.truncate(start);  // beyond what the table counts: the content is read instead
      return true;
    }
    set32(buffer_, sizes, uint32_t(entries_.size()));
    set32(buffer_, sizes + 4, uint32_t(positions_.size()));
    buffer_.append(entries_);
    buffer_.append(positions_);
  }
  offset_ += uint64_t(buffer_.size() - start);
  directoryEntries_.emplace_back(content->ID(), blockOffset);
  written_.insert(content->ID());
  if (buffer_.size() > (1 << 20)) return flushBuffer();
  return true;
}

bool WordPositionsWriter::copyContents(const WordPositionTable& table,
                                       const std::function<bool(uint32_t)>& keep) {
  if (!file_ || failed_ || !table.isOpen() || table.version() != version_) return false;
  const bool visited = table.forEachBlock([&](uint32_t id, const uint8_t* block, uint64_t length) {
    if (written_.count(id) || !keep(id)) return true;
    directoryEntries_.emplace_back(id, offset_);
    written_.insert(id);
    buffer_.append(reinterpret_cast<const char*>(block), qsizetype(length));
    offset_ += length;
    return buffer_.size() <= (1 << 20) || flushBuffer();
  });
  return visited && !failed_;
}

bool WordPositionsWriter::finish(const QString& netName, const QString& extension) {
  if (!isOpen()) return false;
  // A content met twice (an identical text shared by two records) keeps
  // its first block.
  std::stable_sort(directoryEntries_.begin(), directoryEntries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  directoryEntries_.erase(std::unique(directoryEntries_.begin(), directoryEntries_.end(),
                                      [](const auto& a, const auto& b) { return a.first == b.first; }),
                          directoryEntries_.end());
  const uint64_t directoryOffset = offset_;
  for (const auto& [id, at] : directoryEntries_) {
    put32(buffer_, id);
    put64(buffer_, at);
  }
  if (!flushBuffer()) {
    discard();
    return false;
  }
  QByteArray header;
  header.append(kMagic, 4);
  put32(header, version_);
  put64(header, directoryOffset);
  put64(header, directoryEntries_.size());
  put32(header, kNetFiles);
  put32(header, 0);
  for (uint32_t i = 0; i < kNetFiles; ++i) {
    const Stamp s = stampOf(netFilePath(directory_, netName, extension, i));
    put64(header, s.size);
    put64(header, uint64_t(s.seconds));
    put32(header, s.nanoseconds);
    put32(header, s.layer);
  }
  if (layers_) {
    // A continued table: the directory's end is the table's end, the
    // header goes over the old one, and the layer is synced and closed.
    const bool ok = !failed_ && layers_->truncate(offset_ + uint64_t(directoryEntries_.size()) * kDirectoryEntry) &&
                    layers_->writeAt(0, header.constData(), uint64_t(header.size())) && layers_->close();
    layers_.reset();
    if (!ok) {
      discard();
      return false;
    }
    directoryEntries_.clear();
    directoryEntries_.shrink_to_fit();
    return true;
  }
  // On the disk before its name is: the index's check file, written after
  // it, must never list a table that a power loss could leave short.
  const bool ok = file_->seek(0) && file_->write(header) == header.size() && file_->flush() &&
                  ::fdatasync(file_->handle()) == 0;
  const QString temporary = file_->fileName();
  file_->close();
  file_.reset();
  const QString final = directory_ + u'/' + QLatin1String(WordPositionsFileName);
  // One rename replaces an older table: there is never a moment without one.
  if (!ok || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(final).constData()) != 0) {
    QFile::remove(temporary);
    return false;
  }
  directoryEntries_.clear();
  directoryEntries_.shrink_to_fit();
  return true;
}

void WordPositionsWriter::discard() {
  if (layers_) {
    layers_.reset();
    const QString table = directory_ + u'/' + QLatin1String(WordPositionsFileName);
    LayeredFile::removeLayers(table);
    QFile::remove(table);
    buffer_.clear();
    directoryEntries_.clear();
    written_.clear();
    earlier_.clear();
    return;
  }
  if (!file_) return;
  const QString name = file_->fileName();
  file_->close();
  file_.reset();
  QFile::remove(name);
  buffer_.clear();
  directoryEntries_.clear();
  written_.clear();
}

// ---- table ----

struct WordPositionTable::Mapping {
  std::unique_ptr<LayeredFile::View> view;
};

WordPositionTable::WordPositionTable() = default;

WordPositionTable::~WordPositionTable() { close(); }

bool WordPositionTable::open(const QString& directory, const QString& netName, const QString& extension) {
  close();
  // The table as it reads, with the layers of index updates over it.
  auto file = LayeredFile::open(directory + u'/' + QLatin1String(WordPositionsFileName), LayeredFile::Mode::ReadOnly);
  if (!file || file->size() < kFixedHeader) return false;
  mapping_ = std::make_unique<Mapping>();
  mapping_->view = file->map();
  if (!mapping_->view) {
    close();
    return false;
  }
  size_ = mapping_->view->size();
  data_ = mapping_->view->data();
  const uint32_t nets = get32(data_ + 24);
  version_ = get32(data_ + 4);
  bool ok = std::memcmp(data_, kMagic, 4) == 0 && (version_ == 1 || version_ == 2) && nets <= kMaxNets &&
            size_ >= kFixedHeader + kStampSize * nets;
  if (ok) {
    directory_ = get64(data_ + 8);
    count_ = get64(data_ + 16);
    const uint64_t blocks = kFixedHeader + kStampSize * nets;
    ok = directory_ >= blocks && directory_ <= size_ && count_ <= (size_ - directory_) / kDirectoryEntry;
  }
  for (uint32_t i = 0; ok && i < nets; ++i) {
    const uint8_t* s = data_ + kFixedHeader + kStampSize * i;
    const Stamp stored{get64(s), int64_t(get64(s + 8)), get32(s + 16), get32(s + 20)};
    ok = stored == stampOf(netFilePath(directory, netName, extension, i));
  }
  if (!ok) {
    close();
    return false;
  }
  return true;
}

bool WordPositionTable::forEachBlock(
    const std::function<bool(uint32_t, const uint8_t*, uint64_t)>& visit) const {
  if (!data_) return false;
  // Blocks lie one after another before the directory; a block ends where
  // the next one (by offset) starts.
  const uint32_t nets = get32(data_ + 24);
  const uint64_t first = kFixedHeader + kStampSize * nets;
  std::vector<std::pair<uint64_t, uint32_t>> blocks;  // offset, content ID
  blocks.reserve(count_);
  for (uint64_t i = 0; i < count_; ++i) {
    const uint8_t* e = data_ + directory_ + i * kDirectoryEntry;
    const uint64_t at = get64(e + 4);
    if (at < first || at >= directory_) return false;
    blocks.emplace_back(at, get32(e));
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint64_t end = i + 1 < blocks.size() ? blocks[i + 1].first : directory_;
    if (end <= blocks[i].first) return false;
    if (!visit(blocks[i].second, data_ + blocks[i].first, end - blocks[i].first)) return false;
  }
  return true;
}

bool WordPositionTable::forEachEntry(const std::function<bool(uint32_t, uint64_t)>& visit) const {
  if (!data_) return false;
  for (uint64_t i = 0; i < count_; ++i) {
    const uint8_t* e = data_ + directory_ + i * kDirectoryEntry;
    if (!visit(get32(e), get64(e + 4))) return false;
  }
  return true;
}

void WordPositionTable::close() {
  mapping_.reset();
  data_ = nullptr;
  size_ = directory_ = count_ = 0;
  version_ = 0;
  words_ = positions_ = entries_ = nullptr;
  entryBytes_ = 0;
  wordCount_ = slots_ = 0;
  dataLength_ = 0;
  selectedID_ = 0;
  decoded_.clear();
  decodedOrder_.clear();
  decodedSlots_ = 0;
  selectedSlots_ = nullptr;
}

bool WordPositionTable::selectContent(engine::Neuron* content) {
  words_ = nullptr;
  selectedSlots_ = nullptr;
  if (!data_ || !content) return false;
  const uint32_t id = content->ID();
  const uint8_t* dir = data_ + directory_;
  uint64_t lo = 0, hi = count_;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (get32(dir + mid * kDirectoryEntry) < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == count_ || get32(dir + lo * kDirectoryEntry) != id) return false;
  const uint64_t at = get64(dir + lo * kDirectoryEntry + 4);
  const uint64_t header = version_ == 1 ? kBlockHeader : kBlockHeader2;
  if (at > directory_ || directory_ - at < header) return false;
  const uint8_t* block = data_ + at;
  const uint64_t room = directory_ - at - header;
  const uint32_t words = get32(block + 12);
  if (get32(block) != id) return false;
  // The content must still be the one the table describes.
  if (get32(block + 4) != content->numberOfChildren()) return false;
  if (version_ == 1) {
    if (uint64_t(words) * 8 > room) return false;
    const uint64_t dataLength = words ? get32(block + kBlockHeader + uint64_t(words - 1) * 8 + 4) : 0;
    if (dataLength > room - uint64_t(words) * 8) return false;
    words_ = block + kBlockHeader;
    positions_ = words_ + uint64_t(words) * 8;
    dataLength_ = dataLength;
  } else {
    const uint64_t groups = (uint64_t(words) + WordPositionsGroupSize - 1) / WordPositionsGroupSize;
    const uint64_t entryBytes = get32(block + 16), dataLength = get32(block + 20);
    if (groups * kGroupEntry + entryBytes + dataLength > room) return false;
    words_ = block + kBlockHeader2;
    entries_ = words_ + groups * kGroupEntry;
    entryBytes_ = entryBytes;
    positions_ = entries_ + entryBytes;
    dataLength_ = dataLength;
  }
  selectedID_ = id;
  wordCount_ = words;
  slots_ = get32(block + 8);
  return slots_ > 0;
}

bool WordPositionTable::findWord(uint32_t id, uint64_t& begin, uint64_t& end, bool& found) const {
  found = false;
  if (version_ == 1) {
    uint32_t lo = 0, hi = wordCount_;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (get32(words_ + uint64_t(mid) * 8) < id)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == wordCount_ || get32(words_ + uint64_t(lo) * 8) != id) return true;
    begin = lo ? get32(words_ + uint64_t(lo - 1) * 8 + 4) : 0;
    end = get32(words_ + uint64_t(lo) * 8 + 4);
    found = true;
    return begin <= end && end <= dataLength_;
  }
  // The last group whose first word is at most `id`, then its entries.
  const uint32_t groups = uint32_t((uint64_t(wordCount_) + WordPositionsGroupSize - 1) / WordPositionsGroupSize);
  uint32_t lo = 0, hi = groups;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (get32(words_ + uint64_t(mid) * kGroupEntry) <= id)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return true;
  const uint32_t g = lo - 1;
  const uint8_t* group = words_ + uint64_t(g) * kGroupEntry;
  uint64_t word = get32(group), at = get32(group + 4);
  begin = get32(group + 8);
  const uint32_t count = std::min(WordPositionsGroupSize, wordCount_ - g * WordPositionsGroupSize);
  for (uint32_t k = 0; k < count; ++k) {
    uint64_t delta = 0, length = 0;
    if (k > 0) {
      if (!readVarint(entries_, at, entryBytes_, delta) || delta == 0) return false;
      word += delta;
      begin = end;
    }
    if (!readVarint(entries_, at, entryBytes_, length)) return false;
    end = begin + length;
    if (end > dataLength_) return false;
    if (word == id) {
      found = true;
      return true;
    }
    if (word > id) return true;
  }
  return true;
}

template <typename Visit>
bool WordPositionTable::forEachWord(Visit&& visit) const {
  if (version_ == 1) {
    uint64_t begin = 0;
    for (uint32_t w = 0; w < wordCount_; ++w) {
      const uint32_t id = get32(words_ + uint64_t(w) * 8);
      const uint64_t end = get32(words_ + uint64_t(w) * 8 + 4);
      if (begin > end || end > dataLength_ || !visit(id, begin, end)) return false;
      begin = end;
    }
    return true;
  }
  const uint32_t groups = uint32_t((uint64_t(wordCount_) + WordPositionsGroupSize - 1) / WordPositionsGroupSize);
  for (uint32_t g = 0; g < groups; ++g) {
    const uint8_t* group = words_ + uint64_t(g) * kGroupEntry;
    uint64_t word = get32(group), at = get32(group + 4), begin = get32(group + 8);
    const uint32_t count = std::min(WordPositionsGroupSize, wordCount_ - g * WordPositionsGroupSize);
    for (uint32_t k = 0; k < count; ++k) {
      uint64_t delta = 0, length = 0;
      if (k > 0) {
        if (!readVarint(entries_, at, entryBytes_, delta) || delta == 0) return false;
        word += delta;
      }
      if (word > 0xFFFFFFFFu || !readVarint(entries_, at, entryBytes_, length)) return false;
      const uint64_t end = begin + length;
      if (end > dataLength_ || !visit(uint32_t(word), begin, end)) return false;
      begin = end;
    }
  }
  return true;
}

bool WordPositionTable::appendPositionsOfWord(const engine::Neuron* word, std::vector<uint32_t>& out) {
  if (!words_ || !word) return false;
  uint64_t begin = 0, end = 0;
  bool found = false;
  if (!findWord(word->ID(), begin, end, found)) return false;
  if (!found) return true;
  const size_t before = out.size();
  uint64_t value = 0;
  for (uint64_t p = begin; p < end;) {
    uint64_t delta = 0;
    if (!readVarint(positions_, p, end, delta)) return false;
    // Ascending within the content's slots, or the block is damaged.
    if (out.size() > before && delta == 0) return false;
    value += delta;
    if (value >= slots_) return false;
    out.push_back(uint32_t(value));
  }
  return true;
}

// The words of slots [first, last], from the content's decoded slots. The
// slots are decoded from the start of the content up to the last one asked
// for (every word's positions read up to there: each list ascends, so the
// rest of it is skipped), at least doubling what is known, and kept; a
// content too large to keep is decoded for each request. Each slot must be
// named by exactly one word (ID 0 never is one), or the block is taken as
// damaged.
bool WordPositionTable::wordIDsOfSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) {
  out.clear();
  if (!words_ || first > last || last >= slots_) return false;
  if (uint64_t(slots_) > slotCacheLimit_ / 4) return decodeSlots(first, last, out);
  if (!selectedSlots_) {
    auto [it, added] = decoded_.try_emplace(selectedID_);
    if (added) decodedOrder_.push_back(selectedID_);
    selectedSlots_ = &it->second;
  }
  DecodedSlots& d = *selectedSlots_;
  if (d.damaged) return false;
  const uint64_t known = d.words.size();
  if (last >= known) {
    const uint64_t upTo = std::min<uint64_t>(slots_ - 1, std::max<uint64_t>(last, 2 * known));
    std::vector<uint32_t> words;
    if (!decodeSlots(0, uint32_t(upTo), words)) {
      decodedSlots_ -= known;
      d.words = {};
      d.damaged = true;
      return false;
    }
    makeRoomForSlots(words.size() - known);
    decodedSlots_ += words.size() - known;
    d.words = std::move(words);
  }
  out.assign(d.words.begin() + first, d.words.begin() + last + 1);
  return true;
}

void WordPositionTable::makeRoomForSlots(uint64_t more) {
  // The selected content's entry stays (the caller holds it); any other
  // leaves in the order the contents were first decoded.
  for (size_t n = decodedOrder_.size(); decodedSlots_ + more > slotCacheLimit_ && n > 0; --n) {
    const uint32_t id = decodedOrder_.front();
    decodedOrder_.pop_front();
    if (id == selectedID_) {
      decodedOrder_.push_back(id);
      continue;
    }
    auto it = decoded_.find(id);
    if (it == decoded_.end()) continue;
    decodedSlots_ -= it->second.words.size();
    decoded_.erase(it);
  }
}

namespace {

// The slots of one word's positions data[begin, end) that lie in
// [from, to], entered into slot[value - from]; each list ascends, so it is
// read only up to the first position past `to`. False when the list is
// damaged: a number longer than 32 bits or cut off, a position at or past
// `slotCount`, or a slot in the range named twice (a difference of 0 after
// a word's first position names its slot twice).
inline bool enterPositions(const uint8_t* data, uint64_t begin, uint64_t end, uint32_t id, uint64_t from,
                           uint64_t to, uint64_t slotCount, uint32_t* slot, uint64_t& filled) {
  uint64_t value = 0;
  for (uint64_t p = begin; p < end;) {
    uint64_t delta = data[p++];
    if (delta & 0x80) [[unlikely]] {  // more than one byte (the common case is one)
      delta &= 0x7F;
      int shift = 7;
      uint8_t byte;
      do {
        if (p >= end || shift > 28) return false;
        byte = data[p++];
        delta |= uint64_t(byte & 0x7F) << shift;
        shift += 7;
      } while (byte & 0x80);
    }
    value += delta;
    if (value > to) return value < slotCount;
    if (value < from) continue;
    uint32_t& s = slot[value - from];
    if (s != 0) return false;
    s = id;
    ++filled;
  }
  return true;
}

}  // namespace

bool WordPositionTable::decodeSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) const {
  out.assign(uint64_t(last - first) + 1, 0);
  // Locals, so that the stores into `out` do not make the compiler read
  // the members again for every position.
  uint32_t* const slot = out.data();
  const uint8_t* const data = positions_;
  const uint64_t slotCount = slots_, from = first, to = last, dataLength = dataLength_;
  uint64_t filled = 0;
  if (version_ == 1) {
    const bool ok = forEachWord([&](uint32_t id, uint64_t begin, uint64_t end) {
      return id != 0 && enterPositions(data, begin, end, id, from, to, slotCount, slot, filled);
    });
    return ok && filled == out.size();
  }
  // Version 2, the loop of forEachWord written out: this is the cost of a
  // first phrase or proximity check.
  const uint8_t* const entries = entries_;
  const uint64_t entryBytes = entryBytes_, words = wordCount_;
  for (uint64_t g = 0; g * WordPositionsGroupSize < words; ++g) {
    const uint8_t* group = words_ + g * kGroupEntry;
    uint64_t word = get32(group), at = get32(group + 4), begin = get32(group + 8);
    const uint64_t count = std::min<uint64_t>(WordPositionsGroupSize, words - g * WordPositionsGroupSize);
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t delta = 0, length = 0;
      if (k > 0) {
        if (!readVarint(entries, at, entryBytes, delta) || delta == 0) return false;
        word += delta;
      }
      if (word == 0 || word > 0xFFFFFFFFu || !readVarint(entries, at, entryBytes, length)) return false;
      const uint64_t end = begin + length;
      if (end > dataLength || !enterPositions(data, begin, end, uint32_t(word), from, to, slotCount, slot, filled))
        return false;
      begin = end;
    }
  }
  return filled == out.size();
}

}  // namespace orvix::storage
