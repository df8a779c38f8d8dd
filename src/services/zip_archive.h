// ZIP archives over minizip: reading from a memory-mapped file (listing,
// testing and extracting members, unpacking into a folder) and writing new
// archives, optionally encrypted.
//
// Unpacking is confined to its destination folder: member names that are
// absolute, empty, hold a ".." component or are symbolic links are refused,
// every folder is entered with O_NOFOLLOW from the destination downwards, and
// an existing destination is replaced only when it is a regular file. A
// member is never inflated into more memory than its compressed size can
// account for, nor beyond `maximumMemberSize()`.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvix::services {

class ZipArchive {
 public:
  // Receives error messages and decides whether an existing file is
  // replaced. Without a delegate messages go nowhere and files are replaced.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void errorMessage(const QString& message) { (void)message; }
    virtual bool overwriteOperation(const QString& path) {
      (void)path;
      return true;
    }
  };

  ZipArchive();
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Maps the file and opens it for reading. Null for an empty path, a file
  // shorter than 32 bytes, one that cannot be mapped or no ZIP archive.
  static std::unique_ptr<ZipArchive> initWithZipFileAtPathForReading(const QString& path);

  // Opens the file for reading through ordinary file reads; logs the number
  // of entries when the archive's global information can be read.
  bool openFileAtPathForReading(const QString& path);
  bool openFileAtPathForReading(const QString& path, const QString& password);

  // Member names in archive order (names that are not UTF-8 are decoded with
  // replacement characters).
  QStringList contents();
  // Locates a member, comparing ASCII letters ignoring case; the member found
  // becomes the current one.
  bool containsFileWithName(const QString& name);
  // The uncompressed bytes of one member; null when it is missing, damaged
  // or larger than allowed (logged). An empty member gives empty, non-null
  // data.
  QByteArray dataForFileWithName(const QString& name);
  // The modification date stored with one member (local time, to the two
  // seconds the format keeps); invalid when the member is missing or has
  // none.
  QDateTime modificationDateOfFileWithName(const QString& name);
  // Extracts every member below the folder. YES only when every member was
  // visited and none was refused or failed to be written (a member the
  // delegate declines to overwrite is skipped, not a failure).
  bool unzipToPath(const QString& folder, bool overwrite);

  // Creates a new archive (an existing file is replaced, never appended to).
  bool createZipFileAtPath(const QString& path);
  bool createZipFileAtPath(const QString& path, const QString& password);
  // Adds one file as a deflated member; encrypted when a password was given
  // at creation.
  bool addFileToZip(const QString& file, const QString& newname);
  // Adds bytes as a deflated member with the given modification date
  // (invalid: none).
  bool addDataToZip(const QByteArray& data, const QString& newname, const QDateTime& modified);

  // Closes reading and writing; YES when every open handle closed cleanly.
  bool closeFile();

  void outputErrorMessage(const QString& message);
  bool overwrite(const QString& path);

  Delegate* delegate() const { return delegate_; }
  void setDelegate(Delegate* delegate) { delegate_ = delegate; }

  // The largest member `dataForFileWithName` inflates into memory
  // (default 1 GiB).
  static uint64_t maximumMemberSize();
  static void setMaximumMemberSize(uint64_t bytes);

  struct Mapped;  // the mapped archive data and the read position

 private:
  void* zipFile_ = nullptr;
  void* unzFile_ = nullptr;
  Delegate* delegate_ = nullptr;
  QString archiveName_;
  QString password_;
  std::unique_ptr<Mapped> mapped_;
};

// The member names of a ZIP file; nothing for an empty or missing path, a
// folder, or a file that is no archive.
std::optional<QStringList> contentsOfCompressedFileAtPath(const QString& path);

}  // namespace orvix::services
