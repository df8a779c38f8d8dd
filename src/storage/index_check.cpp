/*
 * Computes CRC-32C checksums and uses them to record, and later verify, the files of a folder.
 * Writing goes from filesOf through measure, which takes sizes and checksums, to serialized, which
 * seals the text with a checksum of its own, and then to an atomic write. Verifying goes from
 * read, which tests the seal before it parses, to checkSizes and checkContents, which stop at the
 * first disagreement. Both directions share filesOf and crc32c, so changing which names count, or
 * how the checksum is formed, makes existing check files disagree.
 */
#include "storage/index_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/atomic_file.h"

namespace orvix::storage {

namespace {

constexpr char kMagic[] = "orvix index check";
constexpr int kVersion = 1;

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the variant with
// an instruction of its own on x86-64 (SSE4.2): several GB/s, so checking an
// index costs a fraction of loading it. `crc` is the value so far (0 to begin).
const std::array<uint32_t, 256>& castagnoliTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // One step per bit of the index byte. Entry 128 shifts down seven times to 1, and the eighth
      // step turns that into 0x82F63B78.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

uint32_t crc32cPortable(uint32_t crc, const unsigned char* p, size_t n) {
  const std::array<uint32_t, 256>& table = castagnoliTable();
  // The inversion here undoes the one at the end of the previous call, so a checksum can be
  // continued piece by piece: the result for A, passed in with B, equals the result for A and B
  // together. With n = 0 the value comes back unchanged.
  crc = ~crc;
  while (n--) crc = table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
// The raw (uninverted) CRC state over `n` bytes.
__attribute__((target("sse4.2"))) uint64_t crc32cRaw(uint64_t c, const unsigned char* p, size_t n) {
  // Single bytes up to an 8-byte boundary: an address ending in 5 takes three. This is for speed
  // only, as the memcpy below reads correctly from any address.
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    c = __builtin_ia32_crc32qi(uint32_t(c), *p++);
    --n;
  }
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = __builtin_ia32_crc32di(c, word);
    p += 8;
    n -= 8;
  }
  while (n--) c = __builtin_ia32_crc32qi(uint32_t(c), *p++);
  return c;
}

// Three streams of kStride bytes run side by side (the instruction has a
// latency of three cycles and a throughput of one), then join: the state
// after A then B is the state after A moved over |B| zero bytes, xor the
// state after B begun at 0 (the raw CRC is linear). Moving over kStride
// zero bytes is a fixed linear map, kept as four byte tables.
constexpr size_t kStride = 8192;

// table[k][v] is the state that byte value v at byte position k becomes after kStride zero bytes.
struct ZeroShift {
  uint32_t table[4][256];
};

__attribute__((target("sse4.2"))) const ZeroShift& strideShift() {
  static const ZeroShift shift = [] {
    ZeroShift s{};
    uint32_t basis[32];
    for (int bit = 0; bit < 32; ++bit) {
      // Follows a state with a single bit set through 8192 zero bytes, in 1024 steps of eight. By
      // linearity these 32 results describe the move of any state.
      uint64_t c = uint32_t(1) << bit;
      for (size_t i = 0; i < kStride; i += 8) c = __builtin_ia32_crc32di(c, 0);
      basis[bit] = uint32_t(c);
    }
    for (int k = 0; k < 4; ++k)
      for (int v = 0; v < 256; ++v) {
        uint32_t x = 0;
        for (int bit = 0; bit < 8; ++bit)
          if (v & (1 << bit)) x ^= basis[k * 8 + bit];
        // Combines the moved bits of one byte: table[1][5] is basis[8] ^ basis[10].
        s.table[k][v] = x;
      }
    return s;
  }();
  return shift;
}

inline uint32_t shifted(const ZeroShift& s, uint32_t x) {
  return s.table[0][x & 0xFF] ^ s.table[1][(x >> 8) & 0xFF] ^ s.table[2][(x >> 16) & 0xFF] ^ s.table[3][x >> 24];
}

__attribute__((target("sse4.2"))) uint32_t crc32cHardware(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = ~crc;
  // Shorter input never needs the tables, so they are not built for it.
  if (n >= 3 * kStride) {
    const ZeroShift& shift = strideShift();
    while (n >= 3 * kStride) {
      // Only the first stream carries on from the running state. The other two must begin at 0, or
      // the join below would count the earlier state more than once.
      uint64_t a = c, b = 0, d = 0;
      for (size_t i = 0; i < kStride; i += 8) {
        uint64_t x, y, z;
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, p + kStride + i, 8);
        std::memcpy(&z, p + 2 * kStride + i, 8);
        a = __builtin_ia32_crc32di(a, x);
        b = __builtin_ia32_crc32di(b, y);
        d = __builtin_ia32_crc32di(d, z);
      }
      // The inner part is the state after the first two streams; it is moved over the third and
      // joined with it. An input of 3 * 8192 + 13 bytes takes one round and leaves 13 bytes for
      // crc32cRaw.
      c = shifted(shift, shifted(shift, uint32_t(a)) ^ uint32_t(b)) ^ uint32_t(d);
      p += 3 * kStride;
      n -= 3 * kStride;
    }
  }
  return ~uint32_t(crc32cRaw(c, p, n));
}
#endif

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  // The processor is asked once. The hardware functions would stop on an illegal instruction
  // without SSE4.2. Both ways must give the same value, because a check file may be verified on
  // another machine than the one that wrote it.
  static const bool hardware = __builtin_cpu_supports("sse4.2");
  if (hardware) return crc32cHardware(crc, p, n);
#endif
  return crc32cPortable(crc, p, n);
}

uint32_t crcOf(const QByteArray& bytes) { return crc32c(0, bytes.constData(), size_t(bytes.size())); }

// Files that belong to the index: everything but hidden names (temporary
// files of an atomic write, locks) and the check file itself.
bool counts(const QString& relative) {
  // Compares the whole relative path, so a file of this name in a subfolder still counts.
  if (relative == QLatin1String(kIndexCheckFileName)) return false;
  // One hidden part is enough: "a/.tmp/b" is left out although its last name is not hidden.
  for (const QStringView part : QStringView(relative).split(u'/'))
    if (part.startsWith(u'.')) return false;
  return true;
}

QStringList filesOf(const QString& folder) {
  QStringList files;
  const QDir base(folder);
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = base.relativeFilePath(it.next());
    if (counts(relative)) files << relative;
  }
  // The iterator promises no order; sorting makes equal folders give equal check files.
  files.sort();
  return files;
}

// CRC-32C of a whole file, read in pieces of 1 MiB (read(2), not a mapping:
// mapping takes the address-space lock that the loading thread's own
// mappings and page faults need). False when it cannot be read.
bool fileCrc(const QString& path, int64_t expectedSize, uint32_t* crc, const std::atomic<bool>* cancel) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kPiece = 1 << 20;
  // One buffer per thread, reused from file to file, so checks on several threads do not share it.
  static thread_local std::vector<unsigned char> buffer(kPiece);
  uint32_t value = 0;
  int64_t total = 0;
  bool ok = true;
  while (true) {
    // A cancelled read still returns true, with the checksum of only the part read so far. Callers
    // that pass `cancel` must look at it again before they use the value.
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const ssize_t n = ::read(fd, buffer.data(), kPiece);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything; the same piece is asked for
      // again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    value = crc32c(value, buffer.data(), size_t(n));
    total += n;
    if (total > expectedSize) break;  // grew: the size check tells
  }
  ::close(fd);
  *crc = value;
  return ok;
}

}  // namespace

uint32_t indexCheckCrc(const QByteArray& bytes) { return crcOf(bytes); }

uint32_t indexCheckCrc(const void* data, size_t n) { return crc32c(0, data, n); }

IndexCheck IndexCheck::measure(const QString& folder, Error* error, const IndexCheck* known,
                               const QString& knownFolder) {
  IndexCheck check;
  // An empty folder therefore gives a valid check with no entries. The state changes only when a
  // file cannot be measured.
  check.state_ = State::Valid;
  auto knownCrc = [&](const QString& relative, const struct stat& st, uint32_t* crc) {
    if (!known || known->state() != State::Valid || knownFolder.isEmpty()) return false;
    struct stat other {};
    // An inode number is unique only within its device, so both must match before the two names
    // are taken for one file.
    if (::stat(QFile::encodeName(knownFolder + u'/' + relative).constData(), &other) != 0 ||
        other.st_dev != st.st_dev || other.st_ino != st.st_ino)
      return false;
    for (const Entry& e : known->entries())
      if (e.path == relative && e.size == st.st_size) {
        *crc = e.crc;
        return true;
      }
    return false;
  };
  for (const QString& relative : filesOf(folder)) {
    const QString path = folder + u'/' + relative;
    struct stat st {};
    Entry entry;
    entry.path = relative;
    // The stat must come first: its device, inode and size decide whether a known checksum
    // applies, and its size bounds the read.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 ||
        (!knownCrc(relative, st, &entry.crc) && !fileCrc(path, st.st_size, &entry.crc, nullptr))) {
      setError(error, Error(QStringLiteral("orvix.index-check"), errno,
                            QStringLiteral("Cannot read %1 to record its checksum").arg(path)));
      // The entries gathered so far stay in the result, so callers must look at the state before
      // using them, as writeIndexCheck does.
      check.state_ = State::Damaged;
      return check;
    }
    entry.size = st.st_size;
    check.entries_ << entry;
  }
  return check;
}

QByteArray IndexCheck::serialized() const {
  QByteArray out = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion) + '\n';
  out += "files " + QByteArray::number(entries_.size()) + '\n';
  // Percent-encoding turns spaces and line breaks in a path into escapes, so a line always splits
  // into three fields. A file "a b" of 5 bytes with checksum 1f becomes "5 0000001f a%20b".
  for (const Entry& e : entries_)
    out += QByteArray::number(qint64(e.size)) + ' ' + QByteArray::number(e.crc, 16).rightJustified(8, '0') + ' ' +
           QUrl::toPercentEncoding(e.path, "/") + '\n';
  // The seal covers everything before it, including the line break that ends the last entry.
  out += "end " + QByteArray::number(crcOf(out), 16).rightJustified(8, '0') + '\n';
  return out;
}

IndexCheck IndexCheck::read(const QString& folder) {
  IndexCheck check;
  QFile file(folder + u'/' + QLatin1String(kIndexCheckFileName));
  if (!file.exists()) return check;
  // Stays Damaged until the whole text has been accepted.
  check.state_ = State::Damaged;
  auto damaged = [&](const QString& why) {
    check.damage_ = QStringLiteral("its check file %1 %2").arg(file.fileName(), why);
    // Drops entries parsed before the fault was found, so a damaged check never offers part of a
    // list.
    check.entries_.clear();
    return check;
  };
  // A check file lists a few dozen files; anything far larger is not one.
  if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return damaged(QStringLiteral("cannot be read"));
  const QByteArray bytes = file.readAll();
  const qsizetype endAt = bytes.lastIndexOf("\nend ");
  if (endAt < 0 || !bytes.endsWith('\n')) return damaged(QStringLiteral("is incomplete"));
  bool ok = false;
  const uint32_t stored = bytes.mid(endAt + 5).trimmed().toUInt(&ok, 16);
  // endAt points at the line break before "end ". The + 1 keeps that break in the sealed text, as
  // serialized had it, and the + 5 above skips "\nend ".
  if (!ok || stored != crcOf(bytes.left(endAt + 1))) return damaged(QStringLiteral("is damaged"));
  const QList<QByteArray> lines = bytes.left(endAt).split('\n');
  const QList<QByteArray> head = lines.value(0).split(' ');
  if (!lines.value(0).startsWith(QByteArray(kMagic) + ' ')) return damaged(QStringLiteral("is not a check file"));
  const int version = head.last().toInt(&ok);
  // A later version may record more; this one cannot check it and loads the
  // index unchecked, as one without the file.
  if (!ok || version < 1) return damaged(QStringLiteral("is not a check file"));
  // Reached only with a matching seal, so a later version must keep the "end" line in this form;
  // otherwise its file counts as damaged here.
  if (version > kVersion) {
    check.state_ = State::Absent;
    return check;
  }
  if (!lines.value(1).startsWith("files ")) return damaged(QStringLiteral("is damaged"));
  const qsizetype count = lines.value(1).mid(6).toLongLong(&ok);
  // The two lines not counted are the heading and the "files" line: 12 files make 14 lines.
  if (!ok || count != lines.size() - 2) return damaged(QStringLiteral("is damaged"));
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(' ');
    if (fields.size() != 3) return damaged(QStringLiteral("is damaged"));
    Entry e;
    bool sizeOk = false, crcOk = false;
    e.size = fields[0].toLongLong(&sizeOk);
    e.crc = fields[1].toUInt(&crcOk, 16);
    e.path = QUrl::fromPercentEncoding(fields[2]);
    // toLongLong accepts a minus sign, hence the test for negative sizes. Refusing ".." keeps an
    // entry from naming a path above the index folder.
    if (!sizeOk || !crcOk || e.size < 0 || e.path.isEmpty() || e.path.contains(QLatin1String("..")))
      return damaged(QStringLiteral("is damaged"));
    check.entries_ << e;
  }
  check.state_ = State::Valid;
  return check;
}

QString IndexCheck::checkSizes(const QString& folder) const {
  if (state_ == State::Damaged) return damage_;
  // Without this return an absent check would have no expected files, and every file present would
  // be called foreign.
  if (state_ == State::Absent) return QString();
  QStringList expected;
  for (const Entry& e : entries_) {
    const QString path = folder + u'/' + e.path;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
      return QStringLiteral("%1 is missing").arg(path);
    if (st.st_size != e.size)
      return QStringLiteral("%1 has %2 bytes instead of %3").arg(path).arg(qint64(st.st_size)).arg(qint64(e.size));
    expected << e.path;
  }
  expected.sort();
  const QStringList present = filesOf(folder);
  // Each listed file was found above, so with distinct entries an equal count leaves no room for a
  // foreign file. The search for its name is needed only when the counts differ.
  if (present.size() != expected.size()) {
    for (const QString& p : present)
      if (!std::binary_search(expected.cbegin(), expected.cend(), p))
        return QStringLiteral("%1 does not belong to it").arg(folder + u'/' + p);
  }
  return QString();
}

QString IndexCheck::checkContents(const QString& folder, const std::atomic<bool>* cancel) const {
  if (state_ == State::Damaged) return damage_;
  // An absent check has no entries, so nothing is read and the answer is empty.
  for (const Entry& e : entries_) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return QString();
    const QString path = folder + u'/' + e.path;
    uint32_t crc = 0;
    if (!fileCrc(path, e.size, &crc, cancel)) return QStringLiteral("%1 cannot be read").arg(path);
    // fileCrc may have stopped early with a partial checksum; without this second look a cancelled
    // check would be reported as damage.
    if (cancel && cancel->load(std::memory_order_relaxed)) return QString();
    if (crc != e.crc) return QStringLiteral("%1 is damaged (its checksum differs)").arg(path);
  }
  return QString();
}

bool writeIndexCheck(const QString& folder, Error* error, const IndexCheck* known, const QString& knownFolder) {
  // An older check file in the folder does not disturb the measuring, as filesOf leaves it out;
  // the write then replaces it.
  const IndexCheck check = IndexCheck::measure(folder, error, known, knownFolder);
  if (check.state() != IndexCheck::State::Valid) return false;
  return writeFileAtomically(folder + u'/' + QLatin1String(kIndexCheckFileName), check.serialized(), error);
}

QString verifyIndexFolder(const QString& folder) {
  const IndexCheck check = IndexCheck::read(folder);
  QString damage = check.checkSizes(folder);
  // Contents are read only when the sizes agree, so a cut or missing file is reported without
  // reading the whole index.
  if (damage.isEmpty()) damage = check.checkContents(folder);
  return damage;
}

}  // namespace orvix::storage
