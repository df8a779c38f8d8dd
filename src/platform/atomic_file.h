// Checked, durable replacement of whole files: the one way every program of
// the system replaces a file.
//
// The bytes go to a temporary file in the target's folder; `commit` checks
// every write, syncs the file, checks its size on disk, renames it over the
// target and syncs the folder. Any failure (a full disk, a quota, an I/O
// error) leaves the old file as it was, removes the temporary file and is
// reported: `commit` never answers true for a file that is not complete on
// disk. (QSaveFile is not used: on some Qt versions its commit answers true
// when the last flush fails for lack of space and leaves an empty file.)
//
// New files get mode 0600 whatever the umask, since nearly everything the
// programs write is the user's private data; a file the user exports to a
// place of their choosing passes `kUserFileMode`.
//
//   Error error;
//   if (!writeFileAtomically(path, bytes, &error)) logError(error.description());
//
//   AtomicFile file(path);                     // drop-in for QSaveFile
//   if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
//     logError(file.errorString());
//
// An AtomicFile is used by one thread; separate objects are independent.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <functional>

#include "platform/error.h"

namespace orvix {

// Modes of the files and folders that hold the user's data.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;
// For a document of the user's own (an export, a file they asked for): keeps
// the mode of the file being replaced; a new file gets `userFileMode()`.
inline constexpr unsigned kUserFileMode = 0x10000;
// For general helpers that replace whatever file they are given: keeps the
// mode of the file being replaced; a new file gets 0666 less the current
// umask, as an ordinary new file would.
inline constexpr unsigned kKeepFileMode = 0x20000;

// The mode an ordinary new file gets under the process's umask (0666 & ~umask),
// for files the user exports. Read without changing the umask (thread-safe).
unsigned userFileMode();

// Sets the process's file-creation mask to 077, so that every file and folder
// a program creates (index files, page storage, logs, caches) is private
// whatever umask the user runs with. Each program calls it first thing in
// main(); the umask it replaces still decides `userFileMode()`.
void restrictFileCreationMask();

// Error domain of the failures below; the code is the errno value.
inline constexpr char kAtomicFileErrorDomain[] = "orvix.atomic-file";

class AtomicFile {
 public:
  explicit AtomicFile(QString path, unsigned mode = kPrivateFileMode);
  ~AtomicFile();  // an uncommitted file is cancelled
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file (the flags are accepted for QSaveFile's
  // signature; the file is always opened for writing only).
  bool open(QIODevice::OpenMode flags = QIODevice::WriteOnly);
  bool isOpen() const { return fd_ >= 0; }
  // Writes everything or fails: answers size, or -1 after an error (which
  // also makes `commit` fail).
  qint64 write(const char* data, qint64 size);
  qint64 write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
  // Syncs, checks and renames; false with `errorString()` / `error()` set.
  bool commit();
  // Drops the temporary file; the target stays as it was.
  void cancelWriting();

  QString fileName() const { return path_; }
  qint64 bytesWritten() const { return written_; }
  QString errorString() const { return error_.text; }
  Error error() const { return error_; }

 private:
  bool fail(int errnum, const QString& what);
  const QString& target() const { return target_.isEmpty() ? path_ : target_; }

  QString path_;
  QString target_;  // the file a link at path_ leads to
  unsigned mode_;
  QByteArray tempPath_;
  int fd_ = -1;
  qint64 written_ = 0;
  bool failed_ = false;
  Error error_;
};

// Replaces `path` with `bytes` in one checked step (see above).
bool writeFileAtomically(const QString& path, const QByteArray& bytes, Error* error = nullptr,
                         unsigned mode = kPrivateFileMode);

// For writers that offer both ways: atomically, as writeFileAtomically (new
// files 0600); otherwise in place: the file is opened (a new one gets the
// umask's mode), truncated, written and flushed to the kernel, without a
// sync, so a crash or a reader can meet it part-written. In place the
// error's code is QFileDevice's and its text QFile's.
bool writeFileAtomicallyOrInPlace(const QString& path, const QByteArray& bytes, bool atomically,
                                  Error* error = nullptr);

// fsync(2) of the folder holding `path`; false when it cannot be opened or synced.
bool syncFolderOf(const QString& path);

// Creates `folder` and any missing parents with mode 0700 whatever the umask,
// and narrows an existing `folder` itself to 0700 (data written by older
// versions lived in 0755 folders). Parents that exist are left alone.
bool makePrivateFolder(const QString& folder);

// For tests of the failure paths: a hook asked before every step of a commit
// ("write", "sync", "rename"); answering an errno value other than 0 makes
// that step fail with it. An empty function removes the hook.
using AtomicFileFaultHook = std::function<int(const char* step, const QString& path)>;
void setAtomicFileFaultHook(AtomicFileFaultHook hook);

}  // namespace orvix
