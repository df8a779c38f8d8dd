#include "storage/data_compression.h"

#include <zlib.h>

namespace orvix::storage {

namespace {

constexpr uint64_t kMaxLength = 0xFFFFFFFFULL;
constexpr size_t kChunk = 16384;

int clampLevel(int level) {
  if (level == -1) return Z_DEFAULT_COMPRESSION;
  if (level <= 0) return 1;
  if (level >= 9) return 9;
  return level;
}

struct CachedDeflater {
  z_stream stream{};
  bool ready = false;
  int level = 0;
  bool gzip = false;

  bool prepare(int newLevel, bool newGzip) {
    if (ready && level == newLevel && gzip == newGzip && deflateReset(&stream) == Z_OK) return true;
    reset();
    if (deflateInit2(&stream, newLevel, Z_DEFLATED, newGzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    ready = true;
    level = newLevel;
    gzip = newGzip;
    return true;
  }
  void reset() {
    if (ready) deflateEnd(&stream);
    stream = z_stream{};
    ready = false;
  }
  ~CachedDeflater() { reset(); }
};

}  // namespace

std::optional<QByteArray> dataByCompressingBytes(const void* bytes, uint64_t length, int level,
                                                 bool useGzip) {
  if (!bytes || length == 0 || length > kMaxLength) return std::nullopt;
  // Setting up a deflate stream allocates and clears some 256 KiB; block
  // files compress many small pages in a row, so each thread keeps its last
  // stream and resets it when the parameters match.
  thread_local CachedDeflater cache;
  if (!cache.prepare(clampLevel(level), useGzip)) return std::nullopt;
  z_stream& stream = cache.stream;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(length / 4));
  unsigned char buffer[kChunk];
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = static_cast<uInt>(length);
  int status = Z_OK;
  do {
    stream.next_out = buffer;
    stream.avail_out = kChunk;
    status = deflate(&stream, Z_FINISH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(kChunk - stream.avail_out));
  } while (status != Z_STREAM_END);
  if (status != Z_STREAM_END) {
    cache.reset();
    return std::nullopt;
  }
  return out;
}

std::optional<QByteArray> dataByGzippingBytes(const void* bytes, uint64_t length, int level) {
  return dataByCompressingBytes(bytes, length, level, true);
}

std::optional<QByteArray> dataByGzippingData(const QByteArray& data, int level) {
  return dataByCompressingBytes(data.constData(), static_cast<uint64_t>(data.size()), level, true);
}

std::optional<QByteArray> dataByDeflatingBytes(const void* bytes, uint64_t length, int level) {
  return dataByCompressingBytes(bytes, length, level, false);
}

std::optional<QByteArray> dataByDeflatingData(const QByteArray& data, int level) {
  return dataByCompressingBytes(data.constData(), static_cast<uint64_t>(data.size()), level, false);
}

bool setDataByInflatingBytes(QByteArray& receiver, const void* bytes, uint64_t length) {
  if (!bytes || length == 0 || length > kMaxLength) return false;
  z_stream stream{};
  if (inflateInit2(&stream, 47) != Z_OK) return false;
  receiver.clear();
  unsigned char buffer[kChunk];
  stream.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  stream.avail_in = static_cast<uInt>(length);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.next_out = buffer;
    stream.avail_out = kChunk;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const size_t produced = kChunk - stream.avail_out;
    receiver.append(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(produced));
    // A stream cut short stops making progress: zlib answers Z_BUF_ERROR on
    // the next call, which ends the loop above.
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return complete;
}

bool setDataByInflating(QByteArray& receiver, const QByteArray& compressed) {
  return setDataByInflatingBytes(receiver, compressed.constData(),
                                 static_cast<uint64_t>(compressed.size()));
}

std::optional<QByteArray> dataByInflatingBytes(const void* bytes, uint64_t length) {
  QByteArray out;
  if (!setDataByInflatingBytes(out, bytes, length)) return std::nullopt;
  return out;
}

std::optional<QByteArray> dataByInflatingData(const QByteArray& compressed) {
  return dataByInflatingBytes(compressed.constData(), static_cast<uint64_t>(compressed.size()));
}

namespace {

// Inflates a zlib or gzip stream into at most `limit` bytes and says how
// inflation ended: Z_OK when the output filled before the stream's end,
// Z_STREAM_END at its end, anything else where the input ran out or was
// damaged. Null when the stream cannot even be started.
struct InflatedHead {
  QByteArray bytes;
  int status = Z_OK;
  bool inputLeft = false;
};

std::optional<InflatedHead> inflateHead(const QByteArray& compressed, qsizetype limit) {
  if (compressed.isEmpty() || uint64_t(compressed.size()) > kMaxLength || limit <= 0) return std::nullopt;
  z_stream stream{};
  if (inflateInit2(&stream, 47) != Z_OK) return std::nullopt;
  InflatedHead head;
  head.bytes = QByteArray(limit, Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  stream.next_out = reinterpret_cast<Bytef*>(head.bytes.data());
  stream.avail_out = static_cast<uInt>(limit);
  while (head.status == Z_OK && stream.avail_out > 0) head.status = inflate(&stream, Z_NO_FLUSH);
  head.bytes.truncate(limit - qsizetype(stream.avail_out));
  head.inputLeft = stream.avail_in != 0;
  inflateEnd(&stream);
  return head;
}

}  // namespace

std::optional<QByteArray> dataByInflatingHead(const QByteArray& compressed, qsizetype limit) {
  std::optional<InflatedHead> head = inflateHead(compressed, limit);
  if (!head) return std::nullopt;
  // Full before the end, or the whole stream (nothing left behind it).
  if (!(head->status == Z_OK || (head->status == Z_STREAM_END && !head->inputLeft))) return std::nullopt;
  return std::move(head->bytes);
}

std::optional<QByteArray> dataByInflatingReadableHead(const QByteArray& compressed, qsizetype limit, bool* cut) {
  *cut = false;
  std::optional<InflatedHead> head = inflateHead(compressed, limit);
  if (!head) return std::nullopt;
  // Z_OK: full before the end; Z_STREAM_END: the whole stream. Anything else
  // (Z_BUF_ERROR: the input ran out; Z_DATA_ERROR: damage) is a cut.
  *cut = !(head->status == Z_OK || head->status == Z_STREAM_END);
  if (head->bytes.isEmpty() && *cut) return std::nullopt;
  return std::move(head->bytes);
}

}  // namespace orvix::storage
