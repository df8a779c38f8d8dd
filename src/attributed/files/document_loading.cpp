/*
 * Reads compressed RTF, property-list clippings and raw legacy text. For compressed RTF, the file
 * function checks the path, has the byte function inflate and strip the data in memory, and only
 * then touches the disk through TemporaryFile. For clippings, the property list is parsed, its
 * entries are copied out by small typed accessors, and RTF is preferred to plain text. Raw bytes
 * go straight to a string decoder chosen by byte-order mark or encoding. The functions share no
 * mutable state.
 */
#include "attributed/files/document_loading.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "attributed/files/file_kinds.h"
#include "platform/log.h"
#include "services/plist_value.h"
#include "text/attributed/rtf_reader.h"
#include "text/string_construction.h"

namespace orvix::text {

namespace {

const QString LoadingErrorDomain = QStringLiteral("orvix.attributed");

// Passes on the result of setError, so a bool function can log, fill in the error and return in
// one statement.
bool fail(Error* error, int code, const QString& reason) {
  logWarning(reason);
  return setError(error, Error(LoadingErrorDomain, code, reason));
}

// Removes the temporary file unless released.
class TemporaryFile {
 public:
  explicit TemporaryFile(const QString& destination) {
    // mkstemp overwrites the six X characters in place, so the pattern must be a writable array.
    // Building it from the destination keeps both names in one directory, which the later rename
    // needs because it cannot cross file systems.
    QByteArray pattern = QFile::encodeName(destination) + ".XXXXXX";
    fd_ = mkstemp(pattern.data());
    if (fd_ >= 0) path_ = pattern;
  }
  // The descriptor and the path are tracked separately: closeFile gives up the first and release
  // the second, so neither is cleaned up twice.
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.isEmpty()) ::unlink(path_.constData());
  }
  int fd() const { return fd_; }
  const QByteArray& path() const { return path_; }
  bool closeFile() {
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again even when
    // close reports an error.
    fd_ = -1;
    return ::close(fd) == 0;
  }
  void release() { path_.clear(); }

 private:
  int fd_ = -1;
  QByteArray path_;
};

// write may take fewer bytes than it was offered, so the loop moves on by what was accepted. An
// interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

// Copies the stretches between groups instead of erasing in place. For "a", a group, then "b", the
// first round appends "a" and moves position past the closing brace, the second finds no opening,
// and the tail "b" is appended after the loop. A group lacking its id or brace ends the loop and
// stays in the tail unchanged.
QByteArray removeNisusImageData(const QByteArray& rtf) {
  static const QByteArray opening("{\\*\\nisusimagedat");
  static const QByteArray dataId("\\nisusdatai");
  if (rtf.size() <= opening.size()) return rtf;
  QByteArray out;
  qsizetype position = 0;
  while (true) {
    const qsizetype open = rtf.indexOf(opening, position);
    if (open < 0) break;
    const qsizetype id = rtf.indexOf(dataId, open);
    if (id < 0) break;
    const qsizetype close = rtf.indexOf('}', id);
    if (close < 0) break;
    if (out.isEmpty()) out.reserve(rtf.size());
    out.append(rtf.constData() + position, open - position);
    position = close + 1;
  }
  // No complete group was found, so the input is returned as it is, sharing its data.
  if (position == 0) return rtf;
  out.append(rtf.constData() + position, rtf.size() - position);
  return out;
}

std::optional<QByteArray> decompressNisusWriterRTFData(const QByteArray& gzip, Error* error, uint64_t maxSize) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    fail(error, 1, QStringLiteral("compressed RTF: zlib cannot start"));
    return std::nullopt;
  }
  QByteArray out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
  stream.avail_in = static_cast<uInt>(gzip.size());
  int status = Z_OK;
  bool ended = false;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = sizeof buffer - stream.avail_out;
    // Tested before the append, so out never grows past maxSize, while output of exactly maxSize
    // is accepted. With a cap of 1048576, sixteen full buffers fit and one more byte fails.
    if (static_cast<uint64_t>(out.size()) + produced > maxSize) {
      inflateEnd(&stream);
      fail(error, 2, QStringLiteral("compressed RTF: more than %1 bytes inflated").arg(maxSize));
      return std::nullopt;
    }
    out.append(buffer, static_cast<qsizetype>(produced));
    if (status == Z_STREAM_END) {
      ended = true;
      // gzip -d reads concatenated members; so does this.
      if (stream.avail_in == 0) break;
      // The reset keeps the input position, so the next round starts at the following member's
      // header. Clearing ended makes a damaged second member, or trailing bytes that are not gzip,
      // fail the whole input.
      if (inflateReset(&stream) != Z_OK) break;
      ended = false;
      continue;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    // Z_BUF_ERROR only says that no progress was possible. With no input left the stream was cut
    // short, and ended is still false, so this leads to error 3; empty input ends here too.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (!ended) {
    fail(error, 3, QStringLiteral("compressed RTF: damaged or truncated gzip data"));
    return std::nullopt;
  }
  // Stripping waits for the whole text because a group may straddle two buffers. The cap therefore
  // counts image data as well.
  return removeNisusImageData(out);
}

bool decompressNisusWriterRTFFile(const QString& source, const QString& destination, Error* error, uint64_t maxSize) {
  if (source.isEmpty() || destination.isEmpty() || !source.endsWith(u".zrtf", Qt::CaseInsensitive))
    return setError(error, Error(LoadingErrorDomain, 4, QStringLiteral("not a compressed RTF path")));
  QFile file(source);
  if (!QFileInfo(source).isFile() || !file.open(QIODevice::ReadOnly))
    return fail(error, 5, QStringLiteral("compressed RTF: cannot read %1").arg(source));
  const QByteArray compressed = file.readAll();
  // Inflation finishes before any file is created, so damaged input leaves an existing destination
  // untouched.
  const auto rtf = decompressNisusWriterRTFData(compressed, error, maxSize);
  if (!rtf) return false;
  TemporaryFile temporary(destination);
  if (temporary.fd() < 0)
    return fail(error, errno, QStringLiteral("compressed RTF: cannot create a file beside %1: %2")
                                  .arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
  // mkstemp creates a file private to its owner, so the mode of an ordinary new file is applied.
  // The mask can be read only by setting it, hence the second call that puts it back. A mask of
  // 027 gives 0640.
  fchmod(temporary.fd(), 0644 & ~[] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }());
  // Closed before the rename, because some file systems report a failed write only at close.
  if (!writeAll(temporary.fd(), *rtf) || !temporary.closeFile())
    return fail(error, errno, QStringLiteral("compressed RTF: cannot write beside %1").arg(destination));
  // rename replaces an existing destination in one step, so a reader sees either the old file or
  // the complete new one.
  if (::rename(temporary.path().constData(), QFile::encodeName(destination).constData()) != 0)
    return fail(error, errno, QStringLiteral("compressed RTF: cannot move the result to %1").arg(destination));
  // The temporary name is gone after the rename, so the destructor must no longer unlink it.
  temporary.release();
  return true;
}

namespace {

// Accepts null and nodes of another type, so lookups can be nested without checks between them.
// The node returned still belongs to the dictionary and must not be freed.
plist_t dictionaryItem(plist_t dictionary, const char* key) {
  if (!dictionary || plist_get_node_type(dictionary) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dictionary, key);
}

std::optional<QString> stringItem(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  QString s = QString::fromUtf8(value);
  free(value);
  return s;
}

// The length comes from libplist, so zero bytes inside the data survive the copy.
std::optional<QByteArray> dataItem(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_DATA) return std::nullopt;
  char* value = nullptr;
  uint64_t length = 0;
  plist_get_data_val(node, &value, &length);
  QByteArray data(value, static_cast<qsizetype>(length));
  free(value);
  return data;
}

}  // namespace

std::optional<AttributedString> initWithContentsOfTextClipping(const QString& path, uint32_t,
                                                               DocumentAttributes* attributes) {
  if (attributes) *attributes = DocumentAttributes{};
  if (!isTextClippingFile(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    logWarning(QStringLiteral("text clipping: cannot read %1").arg(path));
    return std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  plist_t root = nullptr;
  // Not one nested past what libplist reads safely (a clipping holds a
  // dictionary of a few levels).
  if (const QString refusal = services::propertyListRefusal(bytes); !refusal.isEmpty()) {
    logWarning(QStringLiteral("text clipping: %1: its property list %2").arg(path, refusal));
    return std::nullopt;
  }
  if (!bytes.isEmpty()) plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) {
    logWarning(QStringLiteral("text clipping: %1 is no property list (a clipping kept in a resource fork is not readable here)").arg(path));
    return std::nullopt;
  }
  // From here on there is a single way out, so the tree is freed exactly once.
  std::optional<AttributedString> result;
  QString type;
  plist_t data = dictionaryItem(root, "UTI-Data");
  if (dataItem(dictionaryItem(data, "com.apple.flat-rtfd"))) {
    // The flattened file-wrapper form has no public description; the other
    // forms a clipping carries beside it are read instead.
    logWarning(QStringLiteral("text clipping: %1: flat RTFD data is not read").arg(path));
  }
  // The presence of an RTF string settles the branch: if it is not ASCII or cannot be read, the
  // plain text beside it is not tried.
  if (const auto rtf = stringItem(dictionaryItem(data, "public.rtf"))) {
    bool ascii = true;
    for (QChar c : *rtf) ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
      Error error;
      result = readRTF(rtf->toLatin1(), &error);
      if (!result) logWarning(QStringLiteral("text clipping: %1: unreadable RTF (%2)").arg(path, error.description()));
      type = RTFTextDocumentType;
    } else {
      logWarning(QStringLiteral("text clipping: %1: RTF that is not 7-bit ASCII").arg(path));
    }
  } else if (const auto plain = stringItem(dictionaryItem(data, "public.utf8-plain-text"))) {
    result = AttributedString(*plain);
    type = PlainTextDocumentType;
  }
  // The values used were copied out of the tree, so nothing refers to it any more.
  plist_free(root);
  if (result && attributes) attributes->documentType = type;
  return result;
}

std::optional<AttributedString> initWithHandle(const QByteArray& bytes, uint32_t encoding,
                                               DocumentAttributes* attributes) {
  if (attributes) *attributes = DocumentAttributes{};
  QString text;
  // A mark outranks the encoding argument and is skipped before decoding: FF FE 61 00 gives "a"
  // whatever encoding was passed.
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    text = stringWithBytes(bytes.constData() + 3, static_cast<uint64_t>(bytes.size() - 3), UTF8StringEncoding);
  } else if (bytes.startsWith("\xFF\xFE")) {
    text = stringWithBytes(bytes.constData() + 2, static_cast<uint64_t>(bytes.size() - 2), UTF16LittleEndianStringEncoding);
  } else if (bytes.startsWith("\xFE\xFF")) {
    text = stringWithBytes(bytes.constData() + 2, static_cast<uint64_t>(bytes.size() - 2), UTF16BigEndianStringEncoding);
  } else {
    const uint64_t e = encoding == 0xFFFFFFFFu ? MacOSRomanStringEncoding : encoding;
    text = stringWithBytes(bytes.constData(), static_cast<uint64_t>(bytes.size()), e);
  }
  // Only a null string means failure; an empty string that is not null still counts as text.
  if (text.isNull()) return std::nullopt;
  if (attributes) attributes->documentType = PlainTextDocumentType;
  return AttributedString(text);
}

}  // namespace orvix::text
