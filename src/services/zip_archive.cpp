/*
 * Lists, reads, extracts and writes ZIP archives through minizip, with its own code for encrypted
 * members. An archive opened by the factory is read from a memory mapping through the callbacks
 * below; openFileAtPathForReading uses the library's file access instead. The reading handle has
 * one current member, which lookups, listing and extraction all move, so these calls can't be
 * interleaved on one object. One password serves both reading and writing until closeFile clears
 * it. A written archive is complete only after closeFile, or a later createZipFileAtPath, has
 * closed its handle.
 */
#include "services/zip_archive.h"

#include "platform/log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace orvix::services {

// The archive's bytes mapped into memory and the read position the file
// functions below keep.
struct ZipArchive::Mapped {
  // Null exactly when nothing is mapped, and size is then 0. The mapping belongs to this object.
  const unsigned char* data = nullptr;
  uint64_t size = 0;
  // Signed, and may lie outside the data after a seek; mappedRead and mappedError check it.
  int64_t pos = 0;

  // Maps the whole file read-only and puts the position at its start. An earlier mapping is
  // dropped first, so a failure leaves the object empty. The descriptor can be closed straight
  // away because a mapping outlives it.
  bool map(const char* path) {
    unmap();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // mmap refuses a length of 0, and only a regular file has a size that can be relied on as the
    // mapping's length.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (ok) {
      void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      ok = p != MAP_FAILED;
      if (ok) {
        data = static_cast<const unsigned char*>(p);
        size = uint64_t(st.st_size);
      }
    }
    ::close(fd);
    pos = 0;
    return ok;
  }

  // May be called repeatedly: mappedClose and the destructor both do, and the cleared pointer
  // makes the second call do nothing.
  void unmap() {
    if (data) ::munmap(const_cast<unsigned char*>(data), size_t(size));
    data = nullptr;
    size = 0;
    pos = 0;
  }

  ~Mapped() { unmap(); }
};

namespace {

// Largest member, in bytes, that is read whole into memory: 1 GiB until changed. It is shared by
// all archives in the process, and atomic so that threads may set and read it without a lock.
std::atomic<uint64_t> gMaximumMemberSize{uint64_t(1) << 30};

using Mapped = ZipArchive::Mapped;

// The stream handed to the library is the opaque pointer itself, so one Mapped serves one open
// handle at a time. Returning null makes the library's open call fail.
voidpf mappedOpen(voidpf opaque, const void* filename, int /*mode*/) {
  auto* m = static_cast<Mapped*>(opaque);
  if (!filename || !m->map(static_cast<const char*>(filename))) return nullptr;
  return m;
}

uLong mappedRead(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<Mapped*>(stream);
  // Testing the position first keeps the subtraction below from wrapping. With size 100 and
  // position 90, a request for 20 bytes copies 10.
  if (!m || !buf || m->pos < 0 || uint64_t(m->pos) >= m->size) return 0;
  // Never past the end: a shorter count makes the library report the error.
  const uint64_t count = std::min<uint64_t>(size, m->size - uint64_t(m->pos));
  memcpy(buf, m->data + m->pos, size_t(count));
  m->pos += int64_t(count);
  return uLong(count);
}

ZPOS64_T mappedTell(voidpf /*opaque*/, voidpf stream) {
  auto* m = static_cast<Mapped*>(stream);
  return m ? ZPOS64_T(m->pos) : 0;
}

// Moves the position without checking its range. A position beyond the data shows up later:
// mappedRead returns 0 there and mappedError returns -1. A position exactly at the end is no
// error.
long mappedSeek(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<Mapped*>(stream);
  if (!m) return -1;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: m->pos = int64_t(offset); return 0;
    case ZLIB_FILEFUNC_SEEK_CUR: m->pos += int64_t(offset); return 0;
    case ZLIB_FILEFUNC_SEEK_END: m->pos = int64_t(m->size); return 0;
    default: return -1;
  }
}

int mappedClose(voidpf /*opaque*/, voidpf stream) {
  if (auto* m = static_cast<Mapped*>(stream)) m->unmap();
  return 0;
}

int mappedError(voidpf /*opaque*/, voidpf stream) {
  auto* m = static_cast<Mapped*>(stream);
  if (!m) return -1;
  return (m->pos < 0 || uint64_t(m->pos) > m->size) ? -1 : 0;
}

// The name of the current member, read with a buffer sized from its header.
bool currentMember(unzFile file, unz_file_info64* info, QByteArray* name) {
  if (unzGetCurrentFileInfo64(file, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (!name) return true;
  name->resize(qsizetype(info->size_filename));
  // QByteArray keeps a terminating byte behind its data, so the buffer is passed as one longer
  // than the name and the library has room for its closing zero.
  return unzGetCurrentFileInfo64(file, info, name->data(), uLong(name->size() + 1), nullptr, 0,
                                 nullptr, 0) == UNZ_OK ||
         info->size_filename == 0;
}

// A member's stored date, in local time as the archive keeps it; invalid
// when none was stored.
QDateTime memberDate(const tm_unz& d) {
  // The library counts months from 0 and Qt from 1, while the year is already complete. A date
  // field of all zeros yields month 0 and day 0, which QDate treats as invalid.
  return QDateTime(QDate(int(d.tm_year), int(d.tm_mon) + 1, int(d.tm_mday)),
                   QTime(int(d.tm_hour), int(d.tm_min), int(d.tm_sec)));
}

bool isSymbolicLinkMember(const unz_file_info64& info) {
  // The high byte names the system that made the entry, and for Unix the upper half of the
  // external attributes is the file mode. Version 0x0314 gives 3, and attributes 0xA1FF0000 give
  // mode 0120777, a symbolic link.
  const unsigned madeBy = unsigned(info.version >> 8);
  return madeBy == 3 /* Unix */ && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// Whether the recorded uncompressed size can come from the member's
// compressed bytes at all: stored members are as long as their data, and
// deflate cannot expand by more than about 1032 to 1.
bool plausibleSize(const unz_file_info64& info) {
  if (info.compression_method == 0) return info.uncompressed_size == info.compressed_size;
  // Ten compressed bytes allow at most 10 * 1032 + 1024 = 11344 bytes, so such a member claiming a
  // megabyte is rejected before a buffer is allocated.
  return info.uncompressed_size <= info.compressed_size * 1032 + 1024;
}

// The traditional PKWARE cipher of encrypted ZIP members. Written here
// because the system's minizip reads no encrypted members and writes them
// with a damaged CRC table on 64-bit machines.
class ZipCrypto {
 public:
  // The password is run through the key state byte by byte, so one object fits one member: both
  // directions must start from the fresh state and process the 12-byte header before the data.
  explicit ZipCrypto(const QByteArray& password) {
    for (char c : password) update(uint8_t(c));
  }
  // The stream byte must be taken before update changes the keys. Both directions feed the plain
  // byte to update, which keeps the writer's and the reader's keys in step.
  uint8_t encrypt(uint8_t plain) {
    const uint8_t cipher = plain ^ streamByte();
    update(plain);
    return cipher;
  }
  uint8_t decrypt(uint8_t cipher) {
    const uint8_t plain = cipher ^ streamByte();
    update(plain);
    return plain;
  }

 private:
  static uint32_t crcByte(uint32_t crc, uint8_t b) {
    static const z_crc_t* table = get_crc_table();
    return uint32_t(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
  }
  // The order matters: k1_ uses the new k0_, and k2_ uses the top byte of the new k1_. The
  // arithmetic relies on unsigned 32-bit wrap-around.
  void update(uint8_t b) {
    k0_ = crcByte(k0_, b);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crcByte(k2_, uint8_t(k1_ >> 24));
  }
  uint8_t streamByte() const {
    // Limited to 16 bits, so the product below fits in 32 bits.
    const uint32_t t = (k2_ | 2) & 0xFFFF;
    return uint8_t((t * (t ^ 1)) >> 8);
  }
  uint32_t k0_ = 0x12345678, k1_ = 0x23456789, k2_ = 0x34567890;
};

// Inflates raw deflate data (or copies stored data) into exactly `size`
// bytes; false when the data is damaged or does not fill that size.
bool inflateMember(const QByteArray& in, int method, uint64_t size, QByteArray* out) {
  if (method == 0) {
    *out = in;
    return uint64_t(in.size()) == size;
  }
  if (method != Z_DEFLATED) return false;
  out->resize(qsizetype(size));
  z_stream z{};
  // Negative window bits select raw deflate, because ZIP members carry no zlib header or trailer.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  z.avail_in = uInt(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = uInt(out->size());
  // The output buffer has the full recorded size, so one call must reach the end of the stream.
  // Longer data runs out of room and never gives Z_STREAM_END; shorter data fails the total_out
  // comparison.
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

// Reads the current member, which is encrypted, with the password: the raw
// bytes are decrypted, the check byte of the 12-byte header compared, then
// inflated and the CRC checked. False for a wrong password or damage.
bool readEncryptedMember(unzFile file, const unz_file_info64& info, const QByteArray& password,
                         QByteArray* out) {
  // The recorded compressed size includes the 12-byte encryption header, so anything shorter can't
  // be an encrypted member.
  if (password.isEmpty() || info.compressed_size < 12) return false;
  const uint64_t dataSize = info.compressed_size - 12;
  const uint64_t limit = ZipArchive::maximumMemberSize();
  if (info.uncompressed_size > limit || info.compressed_size > limit) return false;
  // As in plausibleSize, but measured without the header: a stored member of 100 bytes is recorded
  // as 112 compressed.
  if (info.compression_method == 0 ? dataSize != info.uncompressed_size
                                   : info.uncompressed_size > dataSize * 1032 + 1024)
    return false;
  int method = 0, level = 0;
  // The last argument asks for raw reading: the library returns the member's bytes as they lie in
  // the archive, neither inflated nor checked. The member must not be left open by the caller, and
  // it is closed again before any decoding.
  if (unzOpenCurrentFile2(file, &method, &level, 1) != UNZ_OK) return false;
  QByteArray raw(qsizetype(info.compressed_size), Qt::Uninitialized);
  const int read = unzReadCurrentFile(file, raw.data(), unsigned(raw.size()));
  unzCloseCurrentFile(file);
  if (read != int(raw.size())) return false;

  ZipCrypto crypto(password);
  for (char& c : raw) c = char(crypto.decrypt(uint8_t(c)));
  // Flag bit 3 means the CRC was not yet known when the header was written, so the high byte of
  // the DOS time stands in for the CRC's top byte.
  const uint8_t check = (info.flag & 8) ? uint8_t(info.dosDate >> 8) : uint8_t(info.crc >> 24);
  // One byte matches by chance for about 1 wrong password in 256, so this is only an early exit;
  // inflating and the CRC decide.
  if (uint8_t(raw[11]) != check) return false;
  if (!inflateMember(raw.mid(12), int(info.compression_method), info.uncompressed_size, out))
    return false;
  return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(out->constData()),
               uInt(out->size())) == info.crc;
}

// Splits a member name into path components; empty for a name that would
// leave the destination (absolute, "..", empty) or has nothing in it.
QStringList safeComponents(const QString& name) {
  // Only "/" separates here, so callers must convert backslashes first. "a//./b" gives "a", "b",
  // while "a/../b" is refused whole rather than resolved.
  if (name.isEmpty() || name.startsWith(u'/')) return {};
  QStringList parts;
  for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) return {};
    if (part == QLatin1String(".")) continue;
    parts << part;
  }
  return parts;
}

}  // namespace

ZipArchive::ZipArchive() = default;

// The reading handle must be closed while mapped_ still exists, because unzClose calls mappedClose
// on it.
ZipArchive::~ZipArchive() {
  closeFile();
  delegate_ = nullptr;
}

uint64_t ZipArchive::maximumMemberSize() {
  return gMaximumMemberSize.load(std::memory_order_relaxed);
}

void ZipArchive::setMaximumMemberSize(uint64_t bytes) {
  gMaximumMemberSize.store(bytes, std::memory_order_relaxed);
}

// Returns null for an empty path, a missing or too short file, or one the library can't recognise
// as an archive. QFileInfo reports size 0 for a missing file, so the length test covers that case
// too.
std::unique_ptr<ZipArchive> ZipArchive::initWithZipFileAtPathForReading(const QString& path) {
  auto archive = std::make_unique<ZipArchive>();
  archive->archiveName_ = path;
  if (path.isEmpty()) return nullptr;
  if (QFileInfo(path).size() < 32) return nullptr;

  archive->mapped_ = std::make_unique<Mapped>();
  zlib_filefunc64_def defs{};
  defs.zopen64_file = mappedOpen;
  defs.zread_file = mappedRead;
  defs.zwrite_file = nullptr;  // read-only
  defs.ztell64_file = mappedTell;
  defs.zseek64_file = mappedSeek;
  defs.zclose_file = mappedClose;
  defs.zerror_file = mappedError;
  // The library keeps this pointer for as long as the handle lives, so mapped_ must not be
  // replaced while unzFile_ is open.
  defs.opaque = archive->mapped_.get();

  const QByteArray native = QFile::encodeName(path);
  archive->unzFile_ = unzOpen2_64(native.constData(), &defs);
  if (!archive->unzFile_) return nullptr;
  return archive;
}

bool ZipArchive::openFileAtPathForReading(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  // The new archive is opened before the old one is closed, so a failure leaves the current
  // archive in use.
  unzFile file = unzOpen64(native.constData());
  if (!file) return false;
  if (unzFile_) unzClose(unzFile_);
  unzFile_ = file;
  archiveName_ = path;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(file, &global) == UNZ_OK)
    logInfo("%ld entries in the zip file", long(global.number_entry));
  return true;
}

bool ZipArchive::openFileAtPathForReading(const QString& path, const QString& password) {
  // Stored before opening, so it stays set even if opening fails. The overload without a password
  // leaves it untouched.
  password_ = password;
  return openFileAtPathForReading(path);
}

QStringList ZipArchive::contents() {
  QStringList names;
  if (!unzFile_ || unzGoToFirstFile(unzFile_) != UNZ_OK) return names;
  do {
    unz_file_info64 info;
    QByteArray name;
    // A damaged entry ends the listing; the names gathered so far are still returned.
    if (!currentMember(unzFile_, &info, &name)) break;
    names << QString::fromUtf8(name);
  } while (unzGoToNextFile(unzFile_) == UNZ_OK);
  return names;
}

// Besides answering, this makes the found member the current one. dataForFileWithName and
// modificationDateOfFileWithName depend on that and must call it before they ask for the member's
// information.
bool ZipArchive::containsFileWithName(const QString& name) {
  if (!unzFile_ || name.isEmpty()) return false;
  const QByteArray utf8 = name.toUtf8();
  // 2: compare ignoring the case of ASCII letters.
  return unzLocateFile(unzFile_, utf8.constData(), 2) == UNZ_OK;
}

// Returns a null array on every failure and an empty but non-null one for an empty member, so
// callers should test isNull rather than isEmpty.
QByteArray ZipArchive::dataForFileWithName(const QString& name) {
  if (name.isEmpty()) return QByteArray();
  if (!containsFileWithName(name)) {
    logError(QStringLiteral("Unable to locate %1 in %2").arg(name, archiveName_));
    return QByteArray();
  }
  unz_file_info64 info;
  if (!currentMember(unzFile_, &info, nullptr)) {
    logError(QStringLiteral("Unable to extract file info for: %1").arg(name));
    return QByteArray();
  }
  if (unzOpenCurrentFile(unzFile_) != UNZ_OK) {
    logError(QStringLiteral("Unable to open file %1 for extration from archive").arg(name));
    return QByteArray();
  }
  // The second bound exists because unzReadCurrentFile returns its count as an int.
  if (info.uncompressed_size > maximumMemberSize() || info.uncompressed_size > uint64_t(INT32_MAX)) {
    unzCloseCurrentFile(unzFile_);
    logError(QStringLiteral("No memory for decompressing %1 from archive").arg(name));
    return QByteArray();
  }
  if (!plausibleSize(info)) {
    // A forged size is never allocated: the data could not fill it.
    unzCloseCurrentFile(unzFile_);
    logError(QStringLiteral("Failed to read %1 from archive").arg(name));
    return QByteArray();
  }
  QByteArray data(qsizetype(info.uncompressed_size), Qt::Uninitialized);
  const int read = data.isEmpty() ? 0 : unzReadCurrentFile(unzFile_, data.data(), unsigned(data.size()));
  // Closing checks the CRC once everything was read: a member whose data
  // does not match its record is refused rather than handed out damaged.
  const int closed = unzCloseCurrentFile(unzFile_);
  if (read != int(data.size()) || closed != UNZ_OK) {
    logError(QStringLiteral("Failed to read %1 from archive").arg(name));
    return QByteArray();
  }
  if (data.isNull()) data = QByteArray("");
  return data;
}

QDateTime ZipArchive::modificationDateOfFileWithName(const QString& name) {
  if (!containsFileWithName(name)) return QDateTime();
  unz_file_info64 info;
  if (!currentMember(unzFile_, &info, nullptr)) return QDateTime();
  return memberDate(info.tmu_date);
}

namespace {

// write may take fewer bytes than asked, so the rest is retried from where it stopped. An
// interrupted call is repeated; a return of 0 counts as failure, which keeps the loop from
// spinning.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

void setModificationDate(int fd, const tm_unz& d) {
  const QDateTime date = memberDate(d);
  bool dated = false;
  if (date.isValid()) {
    const qint64 ms = date.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns.
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long(ms % 1000) * 1000000;
    dated = ::futimens(fd, times) == 0;
  }
  if (!dated) logError("Failed to set attributes");
}

}  // namespace

bool ZipArchive::unzipToPath(const QString& folder, bool overwriteFlag) {
  // Reports but does not return: the loop below then fails to open a member, reports again and
  // returns false. An archive without members ends the same way.
  if (!unzFile_ || unzGoToFirstFile(unzFile_) != UNZ_OK) outputErrorMessage(QStringLiteral("Failed"));

  const QByteArray root = QFile::encodeName(folder);
  ::mkdir(root.constData(), 0777);
  // Only the last folder of the path is created above; its parents must exist. If the folder can't
  // be opened, each member is refused in turn and the result is false.
  const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const QByteArray passwordBytes = password_.toUtf8();
  std::vector<char> buffer(4096);
  bool allWritten = true;

  // Each pass handles the current member, which stays open from here until the close at the
  // bottom. Skipped and refused members must reach that close too before the next one is selected.
  for (;;) {
    if (!unzFile_ || unzOpenCurrentFile(unzFile_) != UNZ_OK) {
      outputErrorMessage(QStringLiteral("Error occurs"));
      if (rootFd >= 0) ::close(rootFd);
      return false;
    }
    unz_file_info64 info;
    QByteArray rawName;
    if (!currentMember(unzFile_, &info, &rawName)) {
      outputErrorMessage(QStringLiteral("Error occurs while getting file info"));
      unzCloseCurrentFile(unzFile_);
      if (rootFd >= 0) ::close(rootFd);
      return false;
    }

    QString name = QString::fromUtf8(rawName);
    const bool isFolder = name.endsWith(u'/') || name.endsWith(u'\\');
    // Done before the name is split, so that "..\x" is seen as a ".." component and refused.
    name.replace(u'\\', u'/');
    const QStringList parts = safeComponents(name);

    // A duplicate, because the walk closes each folder as it enters the next, while rootFd is
    // needed for the following members.
    int dirFd = rootFd >= 0 ? ::dup(rootFd) : -1;
    bool refused = parts.isEmpty() || isSymbolicLinkMember(info) || dirFd < 0;
    // Walk (and make) the folders from the destination down, never through
    // a symbolic link.
    const qsizetype folderCount = isFolder ? parts.size() : parts.size() - 1;
    // For "a/b/c.txt" this enters a and b and leaves c.txt as the leaf; for "a/b/" it enters both
    // parts and no file follows.
    for (qsizetype i = 0; !refused && i < folderCount; ++i) {
      const QByteArray component = QFile::encodeName(parts[i]);
      ::mkdirat(dirFd, component.constData(), 0777);
      // mkdirat's result is ignored since the folder may already exist; this call decides. It
      // fails if the component is a link or a file, which leaves dirFd at -1 and refuses the
      // member.
      const int next = ::openat(dirFd, component.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(dirFd);
      dirFd = next;
      if (dirFd < 0) refused = true;
    }

    bool skip = refused || isFolder;
    QString fullPath;
    QByteArray leaf;
    if (!skip) {
      leaf = QFile::encodeName(parts.last());
      fullPath = folder + u'/' + parts.join(u'/');
      struct stat st;
      const bool exists = ::fstatat(dirFd, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (exists && !S_ISREG(st.st_mode)) {
        // Only regular files are replaced: never a link, a folder or a device.
        refused = skip = true;
      } else if (exists && !overwriteFlag && !overwrite(fullPath)) {
        // Declining a replacement is no failure, so allWritten stays as it was.
        skip = true;
      }
    }
    if (refused) {
      outputErrorMessage(QStringLiteral("Refused member %1").arg(name));
      allWritten = false;
    }

    if (!skip) {
      // Opened relative to the folder reached by the walk, not through fullPath, so the path isn't
      // resolved a second time. O_NOFOLLOW also covers a link that appeared after the check above.
      const int fd = ::openat(dirFd, leaf.constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        allWritten = false;
      } else {
        bool ok = true;
        if (info.flag & 1) {
          // Encrypted: read whole through our own cipher (the member is
          // reopened raw by the reader).
          unzCloseCurrentFile(unzFile_);
          QByteArray plain;
          ok = readEncryptedMember(unzFile_, info, passwordBytes, &plain) &&
               writeAll(fd, plain.constData(), size_t(plain.size()));
          if (!ok) outputErrorMessage(QStringLiteral("Failed to reading zip file"));
        } else {
          for (;;) {
            // Plain members stream through the small buffer, so memory use doesn't grow with their
            // size. A member of 10000 bytes arrives as 4096, 4096 and 1808, then 0 ends the loop.
            const int n = unzReadCurrentFile(unzFile_, buffer.data(), unsigned(buffer.size()));
            if (n < 0) {
              outputErrorMessage(QStringLiteral("Failed to reading zip file"));
              ok = false;
              break;
            }
            if (n == 0) break;
            if (!writeAll(fd, buffer.data(), size_t(n))) {
              ok = false;
              break;
            }
          }
        }
        if (!ok) allWritten = false;
        // Must follow the last write, since writing sets the modification time anew.
        setModificationDate(fd, info.tmu_date);
        ::close(fd);
      }
    }
    if (dirFd >= 0) ::close(dirFd);

    // Closing after a whole read checks the CRC.
    if (unzCloseCurrentFile(unzFile_) == UNZ_CRCERROR) allWritten = false;
    if (unzGoToNextFile(unzFile_) != UNZ_OK) break;
  }
  if (rootFd >= 0) ::close(rootFd);
  return allWritten;
}

bool ZipArchive::createZipFileAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  // Creating replaces an existing file at this path. As in reading, the previous archive is
  // closed, and so completed, only once the new one is open.
  zipFile file = zipOpen64(native.constData(), APPEND_STATUS_CREATE);
  if (!file) return false;
  if (zipFile_) zipClose(zipFile_, nullptr);
  zipFile_ = file;
  return true;
}

bool ZipArchive::createZipFileAtPath(const QString& path, const QString& password) {
  // Applies to members added from now on. The overload without a password keeps an earlier one, so
  // members stay encrypted until closeFile clears it.
  password_ = password;
  return createZipFileAtPath(path);
}

bool ZipArchive::addFileToZip(const QString& file, const QString& newname) {
  if (!zipFile_) return false;
  const QFileInfo fileInfo(file);
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = in.readAll();
  // readAll returns whatever it got before an error, so the error state is checked to keep a
  // truncated file out of the archive.
  if (in.error() != QFileDevice::NoError) return false;
  return addDataToZip(bytes, newname, fileInfo.exists() ? fileInfo.lastModified() : QDateTime());
}

bool ZipArchive::addDataToZip(const QByteArray& bytes, const QString& newname, const QDateTime& modified) {
  if (!zipFile_) return false;

  zip_fileinfo zipInfo{};
  if (modified.isValid()) {
    const QDate d = modified.date();
    const QTime t = modified.time();
    zipInfo.tmz_date.tm_sec = uInt(t.second());
    zipInfo.tmz_date.tm_min = uInt(t.minute());
    zipInfo.tmz_date.tm_hour = uInt(t.hour());
    zipInfo.tmz_date.tm_mday = uInt(d.day());
    // minizip counts months from 0 but takes the full year: 5 March 2024 is stored as day 5, month
    // 2, year 2024. With an invalid date all fields stay 0.
    zipInfo.tmz_date.tm_mon = uInt(d.month() - 1);
    zipInfo.tmz_date.tm_year = uInt(d.year());
  }
  // The length goes to the library as 32 bits: files of 4 GiB or more are
  // not supported.
  if (uint64_t(bytes.size()) >= 0xFFFFFFFFu) return false;

  const QByteArray member = newname.toUtf8();
  const QByteArray passwordBytes = password_.toUtf8();
  if (passwordBytes.isEmpty()) {
    if (zipOpenNewFileInZip(zipFile_, member.constData(), &zipInfo, nullptr, 0, nullptr, 0,
                            nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK)
      return false;
    if (zipWriteInFileInZip(zipFile_, bytes.constData(), unsigned(bytes.size())) != ZIP_OK) {
      // Closes the member so that the library isn't left with one open; the call still reports
      // failure.
      zipCloseFileInZip(zipFile_);
      return false;
    }
    return zipCloseFileInZip(zipFile_) == ZIP_OK;
  }

  // Encrypted: deflate and encrypt here, then hand the library the raw bytes
  // with the encryption flag set.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                          uInt(bytes.size()));
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // The first 12 bytes are kept free for the encryption header. deflateBound covers the worst
  // case, so a single deflate call with Z_FINISH can complete.
  QByteArray out(12 + qsizetype(deflateBound(&z, uLong(bytes.size()))), Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
  z.avail_in = uInt(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + 12);
  z.avail_out = uInt(out.size() - 12);
  const int rc = deflate(&z, Z_FINISH);
  const uLong compressed = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return false;
  out.resize(12 + qsizetype(compressed));

  ZipCrypto crypto(passwordBytes);
  const quint32 random[3] = {QRandomGenerator::system()->generate(),
                             QRandomGenerator::system()->generate(),
                             QRandomGenerator::system()->generate()};
  // Ten random bytes, then the two top bytes of the CRC. For CRC 0xAABBCCDD, out[10] is 0xBB and
  // out[11] is 0xAA, the value readEncryptedMember compares.
  memcpy(out.data(), random, 10);
  out[10] = char(crc >> 16);
  out[11] = char(crc >> 24);  // the check byte
  // Header and data are encrypted in one run, header first, because the key state carries over
  // from one to the other.
  for (char& c : out) c = char(crypto.encrypt(uint8_t(c)));

  if (zipOpenNewFileInZip4_64(zipFile_, member.constData(), &zipInfo, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1 /* raw */, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0 /* made by */,
                              1 /* encrypted */, 0 /* no zip64 */) != ZIP_OK)
    return false;
  if (zipWriteInFileInZip(zipFile_, out.constData(), unsigned(out.size())) != ZIP_OK) {
    zipCloseFileInZipRaw64(zipFile_, uint64_t(bytes.size()), crc);
    return false;
  }
  // In raw mode the library sees only encrypted bytes, so the size and CRC of the plain data must
  // be supplied here.
  return zipCloseFileInZipRaw64(zipFile_, uint64_t(bytes.size()), crc) == ZIP_OK;
}

bool ZipArchive::closeFile() {
  bool ok = true;
  // The close call stands before "&& ok", so both handles are closed even if the first reports an
  // error. With nothing open the result is true, which lets the destructor call this again.
  if (unzFile_) ok = unzClose(unzFile_) == UNZ_OK && ok;
  if (zipFile_) ok = zipClose(zipFile_, nullptr) == ZIP_OK && ok;
  unzFile_ = nullptr;
  zipFile_ = nullptr;
  password_.clear();
  return ok;
}

void ZipArchive::outputErrorMessage(const QString& message) {
  if (delegate_) delegate_->errorMessage(message);
}

// Asked only for an existing regular file when overwriteFlag is false. Without a delegate the
// answer is yes, so the file is then replaced.
bool ZipArchive::overwrite(const QString& path) {
  return delegate_ ? delegate_->overwriteOperation(path) : true;
}

std::optional<QStringList> contentsOfCompressedFileAtPath(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) return std::nullopt;
  auto archive = ZipArchive::initWithZipFileAtPathForReading(path);
  // No value means the path is no readable archive; an empty list means it opened but no entry
  // could be listed.
  if (!archive) return std::nullopt;
  QStringList names = archive->contents();
  archive->closeFile();
  return names;
}

}  // namespace orvix::services
