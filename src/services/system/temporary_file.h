// A file or folder that is removed when its owner goes away.
//
// `TemporaryFile` owns one path and removes the item there (a folder with
// its contents, never following a link) when it is destroyed; share it with
// std::shared_ptr to let the last user decide. Only items inside the
// temporary roots are ever removed: the system's temporary folder ($TMPDIR
// or /tmp) and the user's caches folder (which holds every program's
// "TemporaryItems"). Any other path, or one that reaches outside through a
// link or "..", is refused with a warning and left alone.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace orvix::services {

class TemporaryFile {
 public:
  explicit TemporaryFile(QString path = QString()) : path_(std::move(path)) {}
  static std::shared_ptr<TemporaryFile> temporaryFileWithPath(const QString& path) {
    return std::make_shared<TemporaryFile>(path);
  }
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const QString& path() const { return path_; }

 private:
  QString path_;
};

// The roots inside which temporary items may be removed.
QStringList temporaryRoots();
// The path lies strictly inside one of the roots (its folder resolved
// through links).
bool isInsideTemporaryRoots(const QString& path);

}  // namespace orvix::services
