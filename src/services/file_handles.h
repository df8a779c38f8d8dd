// File handles for log files that grow at their end, and text written to
// standard output and standard error that never fails the caller.
//
// Writes are plain write(2) calls of the UTF-8 bytes; a failed write (a
// closed pipe, a full disk) loses that text silently, and a pipe whose
// reader has gone never raises SIGPIPE here.
#pragma once

#include <QString>
#include <memory>

namespace orvix::services {

class FileHandle {
 public:
  // Takes ownership of fd (closed on destruction) unless `owned` is false.
  explicit FileHandle(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  static FileHandle& standardOutput();
  static FileHandle& standardError();

  int fileDescriptor() const { return fd_; }
  // Writes the UTF-8 bytes (no terminator). Nothing for a null string.
  void writeString(const QString& string);
  // Writes the UTF-8 bytes and then one zero byte, as two writes.
  void writeNullTerminatedString(const QString& string);
  // "%@" in the message is replaced by the argument (the message formats of
  // the callers are kept as they are written).
  void writeFormat(const QString& format, const QString& argument);

  // Writes the message (with the path) and answers YES when nothing or a
  // folder is at the path; NO (nothing written) for a file or no path.
  bool logMissingFile(const QString& path, const QString& message);
  // YES when nothing or no folder is at the path; writes the message only
  // when one is given. NO for an existing folder or no path.
  bool logMissingDirectory(const QString& path, const QString& message = QString());

 private:
  void writeBytes(const char* data, size_t size);
  int fd_;
  bool owned_;
};

// Creates missing folders and an empty file, opens it for appending. Null
// for no path or when either step fails.
std::unique_ptr<FileHandle> fileHandleForAppendingAtPath(const QString& path);

inline void writeStringToStandardOutput(const QString& s) { FileHandle::standardOutput().writeString(s); }
inline void writeStringToStandardError(const QString& s) { FileHandle::standardError().writeString(s); }
inline bool logMissingFileToStandardError(const QString& path, const QString& message) {
  return FileHandle::standardError().logMissingFile(path, message);
}
inline bool logMissingDirectoryToStandardError(const QString& path, const QString& message = QString()) {
  return FileHandle::standardError().logMissingDirectory(path, message);
}
inline bool logMissingFileToStandardOutput(const QString& path, const QString& message) {
  return FileHandle::standardOutput().logMissingFile(path, message);
}
inline bool logMissingDirectoryToStandardOutput(const QString& path, const QString& message = QString()) {
  return FileHandle::standardOutput().logMissingDirectory(path, message);
}

}  // namespace orvix::services
