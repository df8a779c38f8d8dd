/*
 * Builds string atomics, converts their storage between record bytes and UTF-16 units, compares
 * them and writes them back as records. The sign of strBytes_ is the shared state: negative means
 * the storage still holds that many record bytes, zero or positive means it holds units and gives
 * the byte count they take when written. Strings made from text start with units, while strings
 * read from a record start with bytes and change over in getCharactersPtr(). Comparisons go
 * through that method, whereas the record writers handle both states and never expand.
 */
#include "engine/atomic_string.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/analogy.h"
#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "text/crc32.h"

namespace orvix::engine {

namespace {

// Process-wide settings and a counter. Each value stands alone and orders no other memory, so
// relaxed atomic access is enough.
std::atomic<float> gStringCaseMultiplier{1.0f};
std::atomic<float> gStringUmlautsMultiplier{0.5f};
std::atomic<uint64_t> gAllocatedExtraBytes{0};
constexpr auto relaxed = std::memory_order_relaxed;
constexpr uint64_t StackUnits = 2048;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes of the code point at units[i] and how many units it takes.
inline uint32_t codePointAt(const char16_t* units, uint64_t count, uint64_t i, unsigned* taken) {
  char16_t c = units[i];
  // The bound on i + 1 keeps a high surrogate in last place from reading past the end. Such a
  // unit, or any half without its partner, is returned as a code point of its own.
  if (isHighSurrogate(c) && i + 1 < count && isLowSurrogate(units[i + 1])) {
    *taken = 2;
    // Each half carries ten bits above the 0x10000 offset: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    return 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
  }
  *taken = 1;
  return c;
}

// Writes up to four bytes without a bounds check, so the caller must leave room for them.
// Surrogate values aren't refused: 0xD800 takes the three-byte branch and becomes ED A0 80.
inline unsigned encodeCodePoint(uint32_t cp, uint8_t* out) {
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace

// ---- stored-byte conversion ---------------------------------------------------

uint64_t wtf8Length(const char16_t* units, uint64_t count) {
  // Must count exactly what wtf8Encode() writes, because record sizes and destination space come
  // from this figure. The two short branches skip the surrogate test, which can't matter below
  // 0x800.
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < count;) {
    char16_t c = units[i];
    if (c < 0x80) {
      bytes += 1;
      ++i;
    } else if (c < 0x800) {
      bytes += 2;
      ++i;
    } else {
      unsigned taken;
      codePointAt(units, count, i, &taken);
      bytes += taken == 2 ? 4 : 3;
      i += taken;
    }
  }
  return bytes;
}

void wtf8Encode(const char16_t* units, uint64_t count, uint8_t* out) {
  for (uint64_t i = 0; i < count;) {
    unsigned taken;
    uint32_t cp = codePointAt(units, count, i, &taken);
    out += encodeCodePoint(cp, out);
    i += taken;
  }
}

uint64_t wtf8Decode(const uint8_t* bytes, uint64_t count, char16_t* out, uint64_t capacity) {
  uint64_t written = 0, i = 0;
  auto put = [&](char16_t u) {
    // Checked on every unit because a surrogate pair calls this twice: with room for one unit
    // left, the high half is written and the low half is dropped.
    if (written < capacity) out[written++] = u;
  };
  while (i < count && written < capacity) {
    uint8_t b = bytes[i];
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    }
    // Number of continuation bytes the lead byte asks for. 80..BF can't open a sequence, C0 and C1
    // could only open overlong forms, and F5 and up would pass U+10FFFF, so all of these get 0.
    unsigned need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    if (need == 0 || i + need >= count) {
      // A byte that opens nothing, or a sequence cut by the end.
      put(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: 0x1F for one continuation byte, 0x0F for two, 0x07
    // for three.
    uint32_t cp = b & (0x3F >> need);
    bool ok = true;
    for (unsigned k = 1; k <= need; ++k) {
      uint8_t c = bytes[i + k];
      if ((c & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest value that really needs this many bytes. E0 80 80 decodes to 0, below 0x800,
    // and is refused as overlong; F4 90 80 80 gives 0x110000 and fails the upper limit.
    uint32_t minimum = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
    if (!ok || cp < minimum || cp > 0x10FFFF) {
      put(0xFFFD);
      // Only the lead byte is skipped, so the bytes after it get their own chance: C3 41 becomes
      // U+FFFD followed by 'A'.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));  // includes lone surrogates ED A0..BF xx
    }
    i += need + 1;
  }
  return written;
}

// ---- creation -----------------------------------------------------------------

AtomicString* AtomicString::allocate(uint64_t storageBytes, uint32_t length, uint32_t crc, int64_t bytes) {
  // One block holds the object and, directly behind it, the storage that buffer() points to. The
  // class's operator delete hands the whole block back to the global one.
  void* memory = ::operator new(sizeof(AtomicString) + storageBytes);
  auto* string = new (memory) AtomicString(length, crc, bytes);
  std::memset(string->buffer(), 0, storageBytes);
  return string;
}

Ref<AtomicString> AtomicString::newWithString(const QString& string, text::ConversionTable table) {
  return newWithCharacters(reinterpret_cast<const char16_t*>(string.utf16()), static_cast<uint64_t>(string.size()),
                           table);
}

Ref<AtomicString> AtomicString::newWithCharacters(const char16_t* units, uint64_t count, text::ConversionTable table) {
  if (!units) count = 0;
  // The length is kept in 32 bits, here and in the record.
  ORVIX_ASSERT(count <= 0xFFFFFFFFu);
  // The CRC and byte count are placeholders until the converted units are in place below.
  AtomicString* string = allocate(2 * count, static_cast<uint32_t>(count), 0, 0);
  auto* storage = reinterpret_cast<char16_t*>(string->buffer());
  if (count > 0) {
    if (table) {
      // The table maps one unit to one unit, so the length can't change here.
      for (uint64_t i = 0; i < count; ++i) storage[i] = table[units[i]];
    } else {
      std::memcpy(storage, units, 2 * count);
    }
  }
  // Taken over the converted units, so hashCharacters() with the same table gives the same value
  // for the same text without creating an atomic.
  string->crc32_ = text::CRC32UniChars(storage, count);
  string->strBytes_ = static_cast<int64_t>(wtf8Length(storage, count));
  return Ref<AtomicString>::adopt(string);
}

Ref<AtomicString> AtomicString::newWithPersistentBytes(const PersistentRecord& record) {
  const uint8_t* bytes = record.bytes;
  // The fixed part is 16 bytes; the three big-endian fields read below end exactly there.
  if (!bytes || record.length < 16 || (bytes[0] & RecordCodeMask) != StringRecordCode) return nullptr;
  uint32_t u = getBigEndian32(bytes + 4);
  uint32_t s = getBigEndian32(bytes + 8);
  uint32_t crc = getBigEndian32(bytes + 12);
  // Every unit takes one to three stored bytes (a pair takes four): any
  // other proportion is a damaged record.
  if (u > s || uint64_t(s) > 3 * uint64_t(u)) return nullptr;

  // The stored bytes must be there before anything is allocated for them.
  const uint8_t* source = nullptr;
  uint64_t filePosition = 0;
  if (record.inMemory) {
    // Here the text follows the fixed part directly, and record.size limits how much of it may be
    // read.
    if (s > record.size) return nullptr;
    source = bytes + record.length;
  } else if (record.buffered && s <= record.size) {
    source = record.buffered;
  } else {
    if (!record.inFile) return nullptr;
    filePosition = record.position + 16;
    uint64_t fileSize = record.inFile->size();
    // The position is tested first so that the unsigned subtraction can't wrap around.
    if (filePosition > fileSize || fileSize - filePosition < s) return nullptr;
  }

  // Room for either state, since expansion happens in place. "abc" arrives as 3 bytes but needs 6
  // as units; a single lone surrogate arrives as 3 bytes and needs only 2.
  uint64_t storage = std::max<uint64_t>(s, 2 * uint64_t(u));
  // The negative byte count marks the storage as unexpanded. The CRC is taken from the record
  // unchecked; verifyCRC() makes the comparison later.
  AtomicString* string = allocate(storage, u, crc, -int64_t(s));
  if (s > 0) {
    if (source) {
      std::memcpy(string->buffer(), source, s);
    } else if (record.inFile->readAt(filePosition, string->buffer(), s) != s) {
      // A failed read leaves zeros; verifyCRC() reports such a string.
      std::memset(string->buffer(), 0, storage);
    }
  }
  gAllocatedExtraBytes.fetch_add(storage, relaxed);
  return Ref<AtomicString>::adopt(string);
}

float AtomicString::caseInsensitiveMultiplier() { return gStringCaseMultiplier.load(relaxed); }
void AtomicString::setCaseInsensitiveMultiplier(float v) { gStringCaseMultiplier.store(v, relaxed); }
float AtomicString::umlautsMultiplier() { return gStringUmlautsMultiplier.load(relaxed); }
void AtomicString::setUmlautsMultiplier(float v) { gStringUmlautsMultiplier.store(v, relaxed); }
uint64_t AtomicString::allocatedExtraBytes() { return gAllocatedExtraBytes.load(relaxed); }

uint32_t AtomicString::hashCharacters(const char16_t* units, uint64_t count, text::ConversionTable table) {
  return text::CRC32UniCharsUsingConversionTable(units, count, table);
}

// ---- expansion ----------------------------------------------------------------

const char16_t* AtomicString::getCharactersPtr() const {
  // Expansion writes into the object although the method is const: buffer() casts constness away
  // and strBytes_ is mutable.
  auto* units = reinterpret_cast<char16_t*>(buffer());
  if (strBytes_ >= 0) return units;
  uint64_t s = static_cast<uint64_t>(-strBytes_);
  uint64_t u = strLength_;
  if (s != u) {
    // Decoding goes through scratch space because source and target share the same storage, and
    // units written at the front would overwrite bytes not yet read.
    char16_t stackScratch[StackUnits];
    std::vector<char16_t> heapScratch;
    char16_t* scratch = stackScratch;
    if (u > StackUnits) {
      heapScratch.resize(u);
      scratch = heapScratch.data();
    }
    // Units the bytes do not produce stay 0 (a damaged record then fails
    // its CRC check instead of showing stale memory).
    uint64_t produced = wtf8Decode(buffer(), s, scratch, u);
    std::fill(scratch + produced, scratch + u, char16_t(0));
    std::memcpy(units, scratch, 2 * u);
    // Damaged bytes may decode to units of another UTF-8 length: the count
    // follows the units, so that writing them again stays consistent.
    s = wtf8Length(units, u);
  } else if (u > 0) {
    const uint8_t* bytes = buffer();
    // Widens in place from the end. Unit i covers bytes 2i and 2i + 1, which never lie below byte
    // i, so the bytes still to be read are intact; going forward would destroy them.
    for (uint64_t i = u; i-- > 0;) units[i] = bytes[i];
  }
  // Marks the storage as units from here on, so later calls return at once. In the widened case
  // the count stays equal to the length, which makes the writers emit low bytes again.
  strBytes_ = static_cast<int64_t>(s);
  return units;
}

uint64_t AtomicString::getCharacters(char16_t* destination) const {
  // The destination must hold length() units; no terminator is added.
  std::memcpy(destination, getCharactersPtr(), 2 * uint64_t(strLength_));
  return strLength_;
}

void AtomicString::appendStringTo(QString& string) const {
  string.append(reinterpret_cast<const QChar*>(getCharactersPtr()), static_cast<qsizetype>(strLength_));
}

bool AtomicString::isEqualToString(const QString& string) const {
  uint64_t count = static_cast<uint64_t>(string.size());
  // Lengths are compared before getCharactersPtr(), so a mismatch doesn't trigger expansion.
  if (count != strLength_) return false;
  if (count == 0) return true;
  return std::memcmp(string.utf16(), getCharactersPtr(), 2 * count) == 0;
}

bool AtomicString::isEqualToCharacters(const char16_t* units, uint64_t count) const {
  if (count != strLength_) return false;
  if (count == 0) return true;
  // Null units with a nonzero count compare unequal, while a count of zero has already matched an
  // empty atomic.
  return units && std::memcmp(units, getCharactersPtr(), 2 * count) == 0;
}

bool AtomicString::verifyCRC() const { return text::CRC32UniChars(getCharactersPtr(), strLength_) == crc32_; }

bool AtomicString::isEqualToAtomic(const Atomic* other) const {
  if (!other || other->type() != StringType) return false;
  auto* o = static_cast<const AtomicString*>(other);
  if (o == this) return true;
  // CRC and length are known without expanding either string, so most unequal pairs stop here.
  // Equal CRCs prove nothing, hence the comparison of the units.
  if (o->crc32_ != crc32_ || o->strLength_ != strLength_) return false;
  return strLength_ == 0 || std::memcmp(o->getCharactersPtr(), getCharactersPtr(), 2 * uint64_t(strLength_)) == 0;
}

QString AtomicString::description() const { return QStringLiteral("String \"%1\"").arg(string()); }

QString AtomicString::string() const {
  return QString(reinterpret_cast<const QChar*>(getCharactersPtr()), static_cast<qsizetype>(strLength_));
}
QString AtomicString::upperCaseString() const { return string().toUpper(); }
QString AtomicString::lowerCaseString() const { return string().toLower(); }

float AtomicString::analogyToAtomic(const Atomic* other, uint64_t options) const {
  if (!other || other->type() != StringType) return 0.0f;
  return analogyOfAtomicStrings(this, static_cast<const AtomicString*>(other), options);
}

float AtomicString::isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const {
  if (!other || other->type() != StringType) return 0.0f;
  auto* o = static_cast<const AtomicString*>(other);
  float bound = stringAnalogyBound(strLength_, o->strLength_, options);
  // The bound depends only on the two lengths and the options, so a pair that falls short is
  // dropped before its characters are looked at.
  if (bound < above) return 0.0f;
  float score = analogyOfAtomicStrings(this, o, options);
  return score >= above ? score : 0.0f;
}

// ---- records ------------------------------------------------------------------

void AtomicString::storedBytes(uint8_t* dst) const {
  uint64_t s = contentSize();
  if (s == 0) return;
  if (strBytes_ < 0) {
    // Unexpanded bytes are copied as they came, so reading and rewriting a record leaves its text
    // part unchanged.
    std::memcpy(dst, buffer(), s);
  } else if (s == strLength_) {
    const auto* units = reinterpret_cast<const char16_t*>(buffer());
    // One byte per unit: the low byte is the stored form, the reverse of the widening in
    // getCharactersPtr().
    for (uint64_t i = 0; i < s; ++i) dst[i] = static_cast<uint8_t>(units[i]);
  } else {
    wtf8Encode(reinterpret_cast<const char16_t*>(buffer()), strLength_, dst);
  }
}

// dst must have room for persistentSize() bytes. The flags share the first byte with the record
// code, so flags that reach into the code bits would change how the record is read.
uint64_t AtomicString::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  dst[0] = static_cast<uint8_t>(StringRecordCode | static_cast<uint8_t>(flags));
  dst[1] = 14;
  dst[2] = dst[3] = 0;
  putBigEndian32(dst + 4, strLength_);
  putBigEndian32(dst + 8, static_cast<uint32_t>(contentSize()));
  putBigEndian32(dst + 12, crc32_);
  storedBytes(dst + 16);
  return persistentSize();
}

uint64_t AtomicString::copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer,
                                                uint64_t size) const {
  uint8_t head[16];
  uint64_t s = contentSize();
  head[0] = static_cast<uint8_t>(StringRecordCode | static_cast<uint8_t>(flags));
  head[1] = 14;
  head[2] = head[3] = 0;
  putBigEndian32(head + 4, strLength_);
  putBigEndian32(head + 8, static_cast<uint32_t>(s));
  putBigEndian32(head + 12, crc32_);
  uint64_t written = file->write(head, 16);
  // The result counts the bytes written, header included. A failed write ends the job early, and
  // the caller sees it as a total below persistentSize().
  if (written != 16 || s == 0) return written;

  uint8_t local[256];
  // The unit conversion needs space for a four-byte code point, so a missing or smaller buffer is
  // replaced by the local one.
  if (!buffer || size < 4) {
    buffer = local;
    size = sizeof local;
  }
  if (strBytes_ < 0 || s == strLength_) {
    // Stored bytes or plain ASCII: copy through the buffer in chunks.
    const uint8_t* stored = strBytes_ < 0 ? this->buffer() : nullptr;
    const auto* units = reinterpret_cast<const char16_t*>(this->buffer());
    for (uint64_t done = 0; done < s;) {
      uint64_t chunk = std::min(size, s - done);
      if (stored) {
        std::memcpy(buffer, stored + done, chunk);
      } else {
        for (uint64_t i = 0; i < chunk; ++i) buffer[i] = static_cast<uint8_t>(units[done + i]);
      }
      uint64_t put = file->write(buffer, chunk);
      written += put;
      if (put != chunk) return written;
      done += chunk;
    }
    return written;
  }
  // Convert the units in chunks that leave room for one whole code point.
  const auto* units = reinterpret_cast<const char16_t*>(this->buffer());
  uint64_t filled = 0;
  for (uint64_t i = 0; i < strLength_;) {
    unsigned taken;
    uint32_t cp = codePointAt(units, strLength_, i, &taken);
    filled += encodeCodePoint(cp, buffer + filled);
    i += taken;
    // Flushes while a full code point might no longer fit, and at the end of the text. With 256
    // bytes that happens once more than 252 are filled; with 4 bytes, after every code point.
    if (size - filled < 4 || i == strLength_) {
      uint64_t put = file->write(buffer, filled);
      written += put;
      if (put != filled) return written;
      filled = 0;
    }
  }
  return written;
}

}  // namespace orvix::engine
