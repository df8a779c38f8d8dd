// Internal helpers shared by the keyed-data reader and writer. DO NOT
// INCLUDE THIS FILE outside src/storage; use storage/keyed_data.h.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/byte_order.h"
#include "storage/keyed_data.h"

namespace orvix::storage::keyed_internal {

// One record as the walk sees it.
struct Record {
  uint64_t offset = 0;         // of the header
  uint32_t tag = 0;
  uint32_t key = 0;
  uint64_t length = 0;         // 16, or 16 + payload length
  uint32_t payloadLength = 0;  // 0 for fixed records
  const uint8_t* header = nullptr;
  const uint8_t* payload() const { return header + kKeyedHeaderLength; }
};

// Why a walk stopped.
enum class WalkEnd { End, UnknownTag, PastEnd, TrailingBytes };

// Walks the records of [bytes, bytes + size): calls visit(const Record&) for
// each complete record with a known tag until visit answers false. Returns
// why the walk ended and, through stopOffset, where.
template <typename Visit>
WalkEnd walkRecords(const uint8_t* bytes, uint64_t size, Visit&& visit, uint64_t* stopOffset = nullptr) {
  uint64_t pos = 0;
  WalkEnd why = WalkEnd::End;
  while (true) {
    const uint64_t left = size - pos;
    if (left == 0) break;
    if (left < kKeyedHeaderLength) {
      why = WalkEnd::TrailingBytes;
      break;
    }
    Record r;
    r.offset = pos;
    r.header = bytes + pos;
    r.tag = getBigEndian32(r.header);
    if (!isKeyedTag(r.tag)) {
      why = WalkEnd::UnknownTag;
      break;
    }
    r.key = getBigEndian32(r.header + 4);
    if (isKeyedPayloadTag(r.tag)) {
      r.payloadLength = getBigEndian32(r.header + 8);
      r.length = kKeyedHeaderLength + r.payloadLength;
    } else {
      r.length = kKeyedHeaderLength;
    }
    if (r.length > left) {
      why = WalkEnd::PastEnd;
      break;
    }
    if (!visit(r)) {
      pos += r.length;
      if (stopOffset) *stopOffset = pos;
      return WalkEnd::End;
    }
    pos += r.length;
  }
  if (stopOffset) *stopOffset = pos;
  return why;
}

inline const uint8_t* bytesOf(const QByteArray& data) {
  return reinterpret_cast<const uint8_t*>(data.constData());
}

// Strict UTF-8 → UTF-16: nothing for invalid UTF-8 (a leading BOM is kept as
// U+FEFF, not dropped).
std::optional<QString> decodeUTF8(const uint8_t* bytes, uint64_t length);
// Strict UTF-16 → UTF-8: nothing when a unit has no UTF-8 form (lone
// surrogates).
std::optional<QByteArray> encodeUTF8(const QString& string);

}  // namespace orvix::storage::keyed_internal
