// The index builds of both modes: a complete new index in "<index>~", its
// meta and data files, the kind icons, and the swap that puts it in place
// of the index folder without ever leaving the folder empty or half
// written.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "robot/indexer.h"
#include "robot/storage_commands.h"
#include "robot/web_crawl.h"
#include "search/kognar_neuron.h"
#include "services/file_manager_extensions.h"
#include "storage/file_faults.h"
#include "storage/index_check.h"
#include "storage/vesmor_settings.h"
#include "text/paths.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace orvix::robot {

using namespace storage;

namespace {

// renameat2 with RENAME_EXCHANGE: both names must exist; afterwards each
// names what the other named. The injected-fault hook can refuse it.
int exchangePaths(const QByteArray& a, const QByteArray& b) {
  if (shouldFailFileOperation(FileOperation::Rename, QFile::decodeName(b))) {
    errno = EIO;
    return -1;
  }
  return int(syscall(SYS_renameat2, AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE));
}

int renamePaths(const QByteArray& from, const QByteArray& to) {
  if (shouldFailFileOperation(FileOperation::Rename, QFile::decodeName(to))) {
    errno = EIO;
    return -1;
  }
  return ::rename(from.constData(), to.constData());
}

// fsync of a folder, so that a rename inside it survives a crash.
bool syncFolder(const QString& folder) {
  if (shouldFailFileOperation(FileOperation::Sync, folder)) return false;
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

QString parentFolder(const QString& path) {
  const QString parent = QFileInfo(path).absolutePath();
  return parent.isEmpty() ? QStringLiteral("/") : parent;
}

}  // namespace

// ---- the new index ----

bool Indexer::initTemporaryBrain(const QString& path) {
  services::removePath(path);
  QDir().mkpath(path);
  int error = 0;
  std::unique_ptr<Brain> brain = Brain::initWithContentsOfDirectory(
      path,
      {.overrideLock = true, .fileName = QStringLiteral("Vesmor"), .fileExtension = QStringLiteral("ovIndex"),
       .count = VesmorNetCount, .mapping = true, .owner = this},
      &error);
  ctx_.setBrain(std::move(brain));
  if (ctx_.hasBrain() && ctx_.root()) return true;
  ctx_.setBrain(nullptr);
  services::removePath(path);
  writeTo(stderr, QStringLiteral("Error: Couldn't create index at %1\n").arg(path));
  return false;
}

FILE* Indexer::createStorage(const QString& name, const QString& folder) {
  const QString path = folder + u'/' + name;
  if (!QFileInfo::exists(path) && !services::createPathAndFile(path)) return nullptr;
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // Written once, sequentially, never read back by the robot: the pages
  // are dropped from the cache after writing (posix_fadvise at close).
  FILE* stream = fdopen(fd, "a");
  if (!stream) {
    logError(QStringLiteral("Failed fdopen: %1 %2").arg(path).arg(errno));
    ::close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fclose(stream);
    return nullptr;
  }
  setvbuf(stream, nullptr, _IOFBF, 0x1000000);
  return stream;
}

namespace {

// Flushes and syncs a stream the build wrote, then drops its pages from the
// cache. False when any byte did not reach the disk.
bool finishStream(FILE* stream, const QString& path) {
  if (!stream) return true;
  bool ok = fflush(stream) == 0 && !ferror(stream);
  if (shouldFailFileOperation(FileOperation::Write, path)) ok = false;
  const int fd = fileno(stream);
  if (ok) ok = ::fdatasync(fd) == 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return ok;
}

}  // namespace

void Indexer::removeTemporaryDirectory(const QString& temporary) {
  flushesIndex_ = false;
  ctx_.setMetaStorage(nullptr);
  metaLayers_.reset();
  verifiedCheck_.reset();
  ctx_.setDataStorage(nullptr);
  if (Brain* b = ctx_.brain()) b->closeFiles();
  ctx_.setBrain(nullptr);
  services::removePath(temporary);
}

bool Indexer::swapIndexIntoPlace(const QString& temporary, const QString& index) {
  const QByteArray from = QFile::encodeName(temporary), to = QFile::encodeName(index);
  const QString parent = parentFolder(index);
  struct stat st;
  if (::lstat(to.constData(), &st) != 0) {
    // A first index: nothing to keep.
    if (renamePaths(from, to) != 0) {
      writeTo(
          stderr,
          QStringLiteral("Error: Couldn't move index to %1: %2\n").arg(index, QString::fromLocal8Bit(strerror(errno))));
      return false;
    }
    syncFolder(parent);
    return true;
  }
  if (exchangePaths(from, to) == 0) {
    // The new index is in place; the old one now lies at the temporary path.
    syncFolder(parent);
    if (!services::removePath(temporary))
      writeTo(stderr, QStringLiteral("Warning: Couldn't remove the previous index at %1\n").arg(temporary));
    return true;
  }
  const int exchangeError = errno;
  if (exchangeError != EINVAL && exchangeError != ENOSYS && exchangeError != ENOTSUP) {
    writeTo(stderr, QStringLiteral("Error: Couldn't swap index into %1: %2\n")
                        .arg(index, QString::fromLocal8Bit(strerror(exchangeError))));
    return false;
  }
  // A file system without the exchange: the old index steps aside, the new
  // one moves in, and only then is the old one removed. A failure between
  // the two renames moves the old index back.
  const QString aside = index + QStringLiteral("~previous");
  const QByteArray asideNative = QFile::encodeName(aside);
  services::removePath(aside);
  if (renamePaths(to, asideNative) != 0) {
    writeTo(
        stderr,
        QStringLiteral("Error: Couldn't swap index into %1: %2\n").arg(index, QString::fromLocal8Bit(strerror(errno))));
    return false;
  }
  if (renamePaths(from, to) != 0) {
    const int e = errno;
    ::rename(asideNative.constData(), to.constData());
    syncFolder(parent);
    writeTo(stderr,
            QStringLiteral("Error: Couldn't swap index into %1: %2\n").arg(index, QString::fromLocal8Bit(strerror(e))));
    return false;
  }
  syncFolder(parent);
  services::removePath(aside);
  return true;
}

bool Indexer::finalizeTemporaryDirectory(const QString& temporary, const QString& index, bool statistics) {
  if (ctx_.killed() || !ctx_.brain()) {
    removeTemporaryDirectory(temporary);
    return false;
  }
  bool flushed = !statistics || precalculateStatistics();
  if (ctx_.killed()) {
    removeTemporaryDirectory(temporary);
    return false;
  }
  writeTo(ctx_.console(), QStringLiteral("Flushing database...\n"));
  Brain* b = ctx_.brain();
  flushed = flushNewIndex() && flushed;
  flushesIndex_ = false;
  flushed = b->closeFiles() && flushed;
  ctx_.setBrain(nullptr);
  if (!flushed) {
    writeTo(stderr, QStringLiteral("Error: Couldn't write index at %1\n").arg(temporary));
    services::removePath(temporary);
    return false;
  }
  // The crawl's favicons and thumbnails go with the index.
  URLStorage* thumbnails = ctx_.thumbnailStorage_                      ? ctx_.thumbnailStorage_
                           : QDir(ctx_.thumbnailsDirectory()).exists() ? web().thumbnailStorage()
                                                                       : nullptr;
  if (thumbnails && thumbnails->count() > 0 &&
      !thumbnails->copyToBaseDirectory(temporary, QStringLiteral("Thumbnails"))) {
    writeTo(stderr, QStringLiteral("Error: Couldn't copy thumbnails to %1\n").arg(temporary));
    services::removePath(temporary);
    return false;
  }
  if (ctx_.killed()) {
    services::removePath(temporary);
    return false;
  }
  // What the index was built from, for the next update.
  if (buildToken_ != 0 && !writeIndexBuildFile(temporary, fullBuildBytes_)) {
    writeTo(stderr, QStringLiteral("Error: Couldn't write index at %1\n").arg(temporary));
    services::removePath(temporary);
    return false;
  }
  // Sizes and checksums of every file, so that a reader notices damage.
  // An update's files that are the index's own (hard links) keep the
  // checksums verified at its start.
  Error checkError;
  const std::optional<IndexCheck> known = std::exchange(verifiedCheck_, std::nullopt);
  if (!storage::writeIndexCheck(temporary, &checkError, known ? &*known : nullptr, verifiedFolder_)) {
    writeTo(stderr, QStringLiteral("Error: Couldn't write index at %1: %2\n").arg(temporary, checkError.text));
    services::removePath(temporary);
    return false;
  }
  // Everything of the new index is on disk before it replaces the old one.
  if (!syncFolder(temporary)) {
    writeTo(stderr, QStringLiteral("Error: Couldn't write index at %1\n").arg(temporary));
    services::removePath(temporary);
    return false;
  }
  // A record the crawl or this build could not store or remove: the index
  // would not show the storage as the next run finds it, so the old one
  // stays.
  if (ctx_.storingFailed()) {
    services::removePath(temporary);
    return false;
  }
  if (!swapIndexIntoPlace(temporary, index)) {
    services::removePath(temporary);
    return false;
  }
  return true;
}

// ---- kind icons ----

void Indexer::makeKindIcon(const QString& extension) {
  if (extension.isEmpty() || iconsDone_.contains(extension)) return;
  iconsDone_.insert(extension);
  if (!text::isValidPathExtension(extension) || !kindIconRenderer_) return;
  const QString path = ctx_.iconsDirectory() + u'/' + extension + QStringLiteral(".png");
  if (keepKindIcons_ && QFileInfo(path).isFile()) return;
  const QByteArray png = kindIconRenderer_(extension, int(ctx_.iconSize()));
  if (png.isEmpty()) return;
  QDir().mkpath(ctx_.iconsDirectory());
  writeFileAtomically(path, png);
}

void Indexer::createMissingIcons() {
  if (!ctx_.killed()) {
    for (const char* e : {"blog", "rtf", "pdf", "ps", "doc", "odt", "stw", "txt", "html"})
      makeKindIcon(QString::fromLatin1(e));
    const QDir defaults(ctx_.publicDirectory() + QStringLiteral("/DefaultIcons"));
    const QStringList names = defaults.entryList(QDir::Files);
    if (!names.isEmpty()) QDir().mkpath(ctx_.iconsDirectory());
    for (const QString& name : names) {
      const QString target = ctx_.iconsDirectory() + u'/' + name;
      QFile::remove(target);
      QFile::copy(defaults.filePath(name), target);
    }
  }
  iconsDone_.clear();
}

// ---- the two builds ----

bool Indexer::beginIndexBuild(const QString& temporary, bool clean) {
  indexFailed_ = false;
  if (!initTemporaryBrain(temporary)) {
    indexFailed_ = true;
    return false;
  }
  commands().countWords();
  clean_ = clean;
  // The root tells readers what the index holds: flag 0x4000 for a single
  // site, the field mask as its type mask.
  VesmorNeuron* r = ctx_.root();
  if (ctx_.indexDomain() == 1)
    r->setUserFlags(IndexDomainOneFlag);
  else if (r->userFlags() & IndexDomainOneFlag)
    r->clearUserFlags(IndexDomainOneFlag);
  RecordProperties p = r->properties();
  p.typeMask = uint32_t(ctx_.indexTypes());
  r->setProperties(p);
  // A build that cross-links reads the nets from its linking threads: it
  // keeps them in memory.
  flushesIndex_ = indexFlushInterval_ > 0 && !(webBuild_ && ctx_.crossLinkMode() != 0);
  indexFlushFailed_ = false;
  entriesSinceFlush_ = 0;
  indexFlushes_ = 0;
  metaPath_ = temporary + QStringLiteral("/Vesmor.meta");
  metaWriteFailed_ = false;
  ctx_.setMetaStorage(createStorage(QStringLiteral("Vesmor.meta"), temporary));
  indexMetaPos_ = 0;
  return true;
}

// Closes the meta and data files; false (the build abandoned, the
// temporary folder removed) when a byte of them did not reach the disk.
bool Indexer::closeIndexFiles(const QString& temporary) {
  bool ok;
  if (metaLayers_) {
    // An update's meta file: its stream, then its layer, synced and closed.
    FILE* meta = ctx_.metaStorage();
    ok = meta && fflush(meta) == 0 && !ferror(meta) && !shouldFailFileOperation(FileOperation::Write, metaPath_);
    ctx_.setMetaStorage(nullptr);
    ok = metaLayers_->close() && ok && !metaWriteFailed_;
    metaLayers_.reset();
    ok = ok && foldUpdatedMetaFile();
  } else {
    ok = finishStream(ctx_.metaStorage(), metaPath_) && !metaWriteFailed_;
  }
  ok = ok && finishStream(ctx_.dataStorage(), temporary + QStringLiteral("/Vesmor.data"));
  ctx_.setDataStorage(nullptr);
  ctx_.setMetaStorage(nullptr);
  clean_ = false;
  if (ok || ctx_.killed()) return true;
  writeTo(stderr, QStringLiteral("Error: Couldn't write index at %1\n").arg(temporary));
  removeTemporaryDirectory(temporary);
  indexFailed_ = true;
  return false;
}

IndexJournal::Snapshot Indexer::startIndexRun(bool web) {
  webBuild_ = web;
  flushesIndex_ = false;
  indexFlushFailed_ = false;
  indexFlushes_ = 0;
  buildToken_ = IndexJournal::newToken();
  fullBuildBytes_ = 0;
  ctx_.wordBound_ = 0;
  lastIndexWasUpdated_ = false;
  return ctx_.journal_->read();
}

uint64_t Indexer::indexFilesAndCleanStorage(bool clean) {
  const QString index = storage::indexDirectory();
  const QString temporary = index + u'~';
  const IndexJournal::Snapshot journal = startIndexRun(false);
  QString why = clean ? QStringLiteral("pages are cleaned") : reasonForFullBuild(index, journal);
  if (why.isEmpty()) {
    const IndexUpdate update = updateIndexFiles(index, temporary, &why);
    changedRecords_.clear();
    if (update != IndexUpdate::NeedsFullBuild) {
      if (update == IndexUpdate::Updated) {
        ctx_.journal_->restart(buildToken_, journal.length);
        lastIndexWasUpdated_ = true;
      }
      buildToken_ = 0;
      return uint64_t(ctx_.nDone_.load());
    }
  }
  ctx_.logString(QStringLiteral("Building the whole index: %1\n").arg(why));
  ctx_.wordBound_ = 0;
  if (!beginIndexBuild(temporary, clean)) {
    buildToken_ = 0;
    return uint64_t(ctx_.nDone_.load());
  }
  commands().executeCommand(CmdIndexFiles);
  const uint64_t done = uint64_t(ctx_.nDone_.load());
  if (ctx_.kindIcons()) createMissingIcons();
  if (!closeIndexFiles(temporary)) {
    buildToken_ = 0;
    return done;
  }
  ctx_.progress_->postIndeterminate(QStringLiteral("Writing..."));
  if (finalizeTemporaryDirectory(temporary, index))
    ctx_.journal_->restart(buildToken_, journal.length);
  else if (!ctx_.killed())
    indexFailed_ = true;
  buildToken_ = 0;
  return done;
}

uint64_t Indexer::indexAndCleanStorage(bool clean, bool cachedPages) {
  const QString index = storage::indexDirectory();
  const QString temporary = index + u'~';
  // Web indexes are always built whole; the journal starts again with each,
  // so that it does not grow without end.
  const IndexJournal::Snapshot journal = startIndexRun(true);
  if (!beginIndexBuild(temporary, clean)) {
    buildToken_ = 0;
    return uint64_t(ctx_.nDone_.load());
  }
  ctx_.setDataStorage(cachedPages ? createStorage(QStringLiteral("Vesmor.data"), temporary) : nullptr);
  if (ctx_.crossLinkMode() != 0) {
    duplicateMap_.emplace();
    duplicateMap_->reserve(4096);
  }
  commands().executeCommand(CmdIndexWeb);
  uint64_t done = uint64_t(ctx_.nDone_.load());
  createMissingIcons();
  if (!ctx_.killed() && ctx_.crossLinkMode() != 0) done = commands().executeCommand(CmdLink);
  duplicateMap_.reset();
  if (!closeIndexFiles(temporary)) {
    buildToken_ = 0;
    return done;
  }
  if (finalizeTemporaryDirectory(temporary, index))
    ctx_.journal_->restart(buildToken_, journal.length);
  else if (!ctx_.killed())
    indexFailed_ = true;
  buildToken_ = 0;
  return done;
}

}  // namespace orvix::robot
