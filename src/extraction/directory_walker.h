// The directory walker, file sizes, size and date comparison, and removal
// of folders that hold nothing but desktop clutter.
//
// The walk reads folders with openat/fstatat and never follows a symbolic
// link: a link is reported as a document, so a link loop cannot trap it.
// Entries are visited in byte order of their names. Packages (folders shown
// as one document, ExtractionServices::isPackageAtPath) are reported as
// documents and, when asked, also descended into.
//
//   struct Counter : FileIterationHandler {
//     bool iterateContent(const QString& path, const QString&, uint64_t, void*) override {
//       paths << path;
//       return false;  // go on
//     }
//     QStringList paths;
//   } counter;
//   iterateSubpathsAtPath(root, false, false, &counter, nullptr);
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

namespace orvix::extraction {

// The walk's handler. `depth` is 0 for the starting folder.
class FileIterationHandler {
 public:
  virtual ~FileIterationHandler() = default;
  // Each document (a file, link or package); true stops the whole walk.
  virtual bool iterateContent(const QString& path, const QString& name, uint64_t depth, void* context) = 0;
  // Before a folder's contents are listed; false skips the listing.
  virtual bool enterDirectory(const QString&, const QString&, uint64_t, void*) { return true; }
  // Before descending into a subfolder; true stops the whole walk.
  virtual bool iterateDirectory(const QString&, const QString&, uint64_t, void*) { return false; }
  // After a folder was handled (also when skipped or stopped inside).
  virtual void exitDirectory(const QString&, const QString&, uint64_t, void*) {}
};

// Walks the folder; answers the number of documents reported (a document
// whose report stopped the walk is not counted). Nothing happens (0) without
// a path or handler, or when the path is not a folder. `invisibles` false
// skips names beginning with ".".
uint64_t iterateSubpathsAtPath(const QString& path, bool packageContents, bool invisibles,
                               FileIterationHandler* handler, void* context);
uint64_t iterateSubpathsAtPath(const QString& path, FileIterationHandler* handler, void* context);

// What a size counts: the logical byte size or the allocated blocks; the
// "total" sizes of macOS include resource forks, which Linux has not, so
// they equal the plain ones.
enum class SizeKey { TotalFileSize, FileSize, TotalFileAllocatedSize, FileAllocatedSize };

// Size of a file, or of a folder's whole contents; -1 when it cannot be had
// (missing path, unreadable folder: "WARNING: Couldn't enumerate size at
// path …").
int64_t validatedFileSizeAtPath(const QString& path, SizeKey key = SizeKey::TotalFileSize);
// The same with every failure or non-positive size as 0.
uint64_t fileSizeAtPath(const QString& path, SizeKey key = SizeKey::TotalFileSize);

// The creation date of the item (birth time where the file system records
// one, else its modification date) and its modification date; invalid when
// the item cannot be read. Links are not followed.
QDateTime fileCreationDateAtPath(const QString& path);
QDateTime fileModificationDateAtPath(const QString& path);

// Whether the item exists with exactly this size and both dates within
// `maxTimeInterval` seconds (strictly) of the given ones.
bool fileExistsAtPath(const QString& path, uint64_t size, const QDateTime& creationDate,
                      const QDateTime& modificationDate, double maxTimeInterval);

// Removes a folder that is empty or holds only clutter: regular files named
// ".DS_Store", "Icon\r", ".localized", "Halvenor_storage" or beginning with
// ".FBC", and empty folders of those names. Anything else keeps the folder
// (and everything in it). True when the folder is gone (also when it was
// never there); false for a path that is no folder.
bool removeEmptyDirectoryAtPath(const QString& path);
// Removes the start folder and then its parents while they are empty, never
// the root or above; true whenever the start lies inside the root.
bool removeEmptyDirectoriesInside(const QString& root, const QString& start);

}  // namespace orvix::extraction
