// The life of a standalone net with its file: open and load, flush, sync
// and truncate, copies, backups, switching with a backup, compaction with
// renumbering, space figures, moving and closing.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/verification.h"
#include "platform/assertions.h"
#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "storage/file_faults.h"
#include "storage/file_utilities.h"
#include "storage/layered_file.h"
#include "storage/net_file.h"

namespace orvix::storage {

using namespace orvix::engine;

namespace {

// The path with its links resolved (also for a file that does not exist yet).
QString resolvedPath(const QString& path) {
  QFileInfo info(path);
  QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  // canonicalFilePath is empty for a file that does not exist, so only its folder is resolved:
  // with /link pointing to /data, /link/net becomes /data/net. If the folder does not exist
  // either, the absolute path is returned with its links unresolved.
  QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// Paths compare as the bytes they are; two names of one file (a link, a
// hard link) are the same path.
bool isSameFile(const QString& a, const QString& b) {
  struct stat sa, sb;
  // Device and inode decide when both files exist. If either cannot be examined, the resolved
  // names are compared instead.
  if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolvedPath(a) == resolvedPath(b);
}

bool exists(const QString& path) { return QFileInfo::exists(path); }


// Dated backup folders are pruned by their name prefix in the net's folder:
// a prefix that the net file's own name starts with would prune the index.
bool isSafeArchivePrefix(const QString& netPath, const QString& prefix) {
  // For a net Vesmor-2.ovIndex the prefix "Vesmor" is refused and "Backup" is accepted. An empty
  // prefix matches every name, which is why callers test for an empty folder name before they ask.
  if (QFileInfo(netPath).fileName().startsWith(prefix)) {
    logError("Refused backup folder name %s: it would match the index files", qPrintable(prefix));
    return false;
  }
  return true;
}
bool isWritablePath(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// Returns 0 when the system does not tell. load() then gets a map limit of 0 and reads through the
// window.
uint64_t physicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

bool removeFile(const QString& path) {
  if (shouldFailFileOperation(FileOperation::Remove, path)) return false;
  return services::removePath(path);
}

// A rename lasts through a crash only once the folder holding the new name is synced, so that
// follows each successful move.
bool moveFile(const QString& from, const QString& to) {
  if (shouldFailFileOperation(FileOperation::Rename, to)) return false;
  if (!services::movePath(from, to)) return false;
  file_internal::syncDirectoryOf(to);
  return true;
}

}  // namespace

// ---- opening ------------------------------------------------------------------------------

std::unique_ptr<NetFile> NetFile::initWithContentsOfFile(const QString& path, const NetFileOpenOptions& options,
                                                         int* error) {
  const bool overrideLock = options.overrideLock, readOnly = options.readOnly, backup = options.backup;
  const bool mapping = options.mapping, swapIn = options.swapIn;
  const uint64_t numberOfBackups = options.numberOfBackups;
  const QString& inFolder = options.backupFolder;
  // Leaves through here destroy the half-built NetFile. Once the lock is taken, each failing path
  // calls unlockFile() first.
  auto fail = [&](int code) {
    if (error) *error = code;
    return std::unique_ptr<NetFile>();
  };
  if (path.isEmpty()) return fail(NetOpenNoPath);
  auto file = std::make_unique<NetFile>(std::make_unique<NeuralNet>(true));
  NeuralNet* net = file->net();
  file->path_ = path;
  file->resolvedPath_ = resolvedPath(path);
  const QString& resolved = file->resolvedPath_;
  // The folder's permission decides, not the file's, since the compacted copy and the plain backup
  // are made beside the net. A folder without write permission gives a read-only net, not an
  // error.
  bool writable = !readOnly && isWritablePath(QFileInfo(resolved).absolutePath());
  net->setReadOnly(!writable);
  net->didChangePath(path);
  if (writable) {
    // The lock is taken before the file is opened, so the content is read only once this net holds
    // it. Read-only opens take no lock.
    file->lockFile_ = services::lockFileAtPath(resolved, overrideLock);
    if (file->lockFile_.isNull()) return fail(NetOpenLockFailed);
  }
  net->setContainerClass(options.containerClass);
  net->setAtomicClass(options.atomicClass);
  if (file->openFileLocked(resolved, writable)) {
    if (writable) file->queue_.emplace();
    file->load(mapping, swapIn);
    bool failed = net->loadFailed();
    if (failed) {
      // Reopened read-only first: every neuron is then kept, so no block is
      // ever freed or rewritten.
      net->setInitDidFail(true);
      file->emergencyReopen();
    }
    file->finishLoad();
    // A damaged net is still handed out with NetOpenOK as long as its file could be reopened, so
    // callers must also ask initDidFail(). It gets no backup here, so an earlier good backup is
    // not replaced by the damaged file.
    if (failed) {
      if (!file->hasFile()) {
        file->unlockFile();
        return fail(NetOpenReadFailed);
      }
    } else if (backup && !net->isUnknownVersion() && (inFolder.isEmpty() || isSafeArchivePrefix(resolved, inFolder))) {
      QString folder = inFolder;
      if (!folder.isEmpty()) folder = services::archiveDirectoryContentsAtPath(QFileInfo(resolved).absolutePath(), inFolder, numberOfBackups);
      file->backupCopy(true, folder);
    }
    if (error) *error = NetOpenOK;
    return file;
  }
  // Reached when the file could not be opened. Only a writable open of a path where nothing exists
  // goes on to create a net.
  int code = writable ? NetOpenWriteFailed : NetOpenReadFailed;
  if (!writable || exists(resolved)) {
    file->unlockFile();
    return fail(code);
  }
  // A new net: the header record alone, created only where nothing is (an
  // existing file that could not be opened is never replaced).
  services::createPathToFile(resolved);
  int fd = ::open(QFile::encodeName(resolved).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  if (fd < 0 || !file->writeHeaderToFile(resolved) || !file->openFileLocked(resolved, true)) {
    // fd is closed by now and only tells whether this call created the file. If O_EXCL refused,
    // the file belongs to someone else and must stay.
    if (fd >= 0) ::unlink(QFile::encodeName(resolved).constData());
    file->unlockFile();
    return fail(NetOpenWriteFailed);
  }
  file->queue_.emplace();
  // The new file holds just its header record, 22 bytes as in flushHeader(). Syncing cuts the file
  // to swapPosition_, so it has to start behind the header.
  file->swapPosition_ = 22;
  file->headerWithTopID_ = true;
  if (error) *error = NetOpenOK;
  return file;
}

// Opens or creates the file only: it takes no lock and reads no neurons. The reading is left to
// runLoadPass(), and an existing file that fails to open is not replaced.
bool NetFile::openNetFile(const QString& path, bool writable) {
  path_ = path;
  resolvedPath_ = resolvedPath(path);
  net_->didChangePath(path);
  if (openFileLocked(resolvedPath_, writable)) {
    if (writable) queue_.emplace();
    return true;
  }
  if (!writable || exists(resolvedPath_)) return false;
  int fd = ::open(QFile::encodeName(resolvedPath_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  if (!writeHeaderToFile(resolvedPath_) || !openFileLocked(resolvedPath_, true)) {
    ::unlink(QFile::encodeName(resolvedPath_).constData());
    return false;
  }
  queue_.emplace();
  swapPosition_ = 22;
  headerWithTopID_ = true;
  return true;
}

// Runs pass over the whole file and returns its result. Mapping is used if asked for and if the
// length is between 1 and mapLimit; if the mapping fails, control falls through to the buffered
// source. The source ends with this call, so pass must not keep it.
template <typename Pass>
auto NetFile::withRecordSource(bool mapping, uint64_t mapLimit, Pass&& pass) {
  const uint64_t length = size();
  if (mapping && length > 0 && length <= mapLimit) {
    if (layers_) {
      // Queued writes have to reach the layers before they are mapped, or the view would lack
      // them.
      flushWrites();
      if (auto view = layers_->map()) {
        ::madvise(const_cast<uint8_t*>(view->data()), view->size(), MADV_SEQUENTIAL);
        auto source = mappedViewRecordSource(view.get());
        return pass(source.get());
      }
    } else if (void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0); map != MAP_FAILED) {
      ::madvise(map, length, MADV_SEQUENTIAL);
      auto source = mappedFileRecordSource(static_cast<const uint8_t*>(map), length);
      // Unmaps when the scope is left, which is after pass has computed its result, and also if
      // pass throws.
      struct Unmap {
        void* map;
        uint64_t length;
        ~Unmap() { ::munmap(map, length); }
      } unmap{map, length};
      return pass(source.get());
    }
  }
  flushWrites();
  auto source = layers_ ? bufferedRecordSource(layers_.get(), length) : bufferedRecordSource(fd_, length);
  return pass(source.get());
}

// Runs one pass of load() by itself: 1 creates the neurons, any other number reads the
// dendriforms. The hash and swap-in steps that load() puts between the two are left to the caller.
// Without a file the header's topID is returned unchanged.
uint32_t NetFile::runLoadPass(int pass, bool mapping, uint64_t mapLimit, bool swapIn) {
  if (!hasFile()) return net_->header().topID;
  return withRecordSource(mapping, mapLimit, [&](RecordSource* source) {
    return pass == 1 ? initNeurons(source) : initDendriforms(source, swapIn);
  });
}

bool NetFile::load(bool mapping, bool swapIn) {
  // Both passes share one source, and the neurons come first because the second pass works on the
  // net they form. The map limit is half the physical memory: with 16 GB, files up to 8 GB are
  // mapped. The passes' return values are dropped; the net's loadFailed() gives the verdict.
  withRecordSource(mapping, physicalMemory() / 2, [&](RecordSource* source) {
    initNeurons(source);
    net_->_initHash();
    if (swapIn) prepareSwapIn();
    initDendriforms(source, swapIn);
    return true;
  });
  keepSmallParents(false);
  net_->_freeIOBuffer();
  return !net_->loadFailed();
}

bool NetFile::emergencyReopen() {
  // Closing and reopening read-only, then dropping the write queue, leaves no way for a damaged
  // net to reach its file. If the reopen fails, hasFile() is false and the open reports a read
  // failure.
  if (writable_ && hasFile()) {
    closeFile();
    openFileLocked(resolvedPath_, false);
    net_->setReadOnly(true);
    queue_.reset();
  }
  // Nothing of a damaged net is ever freed (so no block is ever rewritten).
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net_->firstNeuronOfType(type); n; n = n->nextNeuron()) n->retain();
  return hasFile();
}

// For a file that already lies at the new path: the names are changed first, then the file is
// closed and opened there in the mode it had. Without an open file only the names change.
bool NetFile::updatePath(const QString& path) {
  didChangePath(path);
  if (!hasFile()) return false;
  bool writable = writable_;
  closeFile();
  resolvedPath_ = resolvedPath(path);
  return openFileLocked(resolvedPath_, writable);
}

void NetFile::didChangePath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  net_->didChangePath(path);
  // The lock keeps its own name and only its folder follows: /old/n.lock becomes /new/n.lock for a
  // net moved to /new. Nothing is renamed on disk here.
  if (!lockFile_.isEmpty()) lockFile_ = QFileInfo(path).absolutePath() + QLatin1Char('/') + QFileInfo(lockFile_).fileName();
}

void NetFile::unlockFile() {
  if (!lockFile_.isNull()) services::unlockFileAtPath(lockFile_);
  // clear() makes the string null, so a second call does nothing.
  lockFile_.clear();
}

// ---- copies, backups and switching ------------------------------------------------------------

QString NetFile::pathForBackup(const QString& path, bool backup, const QString& inFolder, bool create) {
  // For /d/net the working copy is /d/net- and the plain backup /d/net~. A backup in folder "old"
  // is /d/old/net, and in an absolute folder /b it is /b/net. Only the folder forms use create.
  if (!backup) return path + QLatin1Char('-');
  if (inFolder.isEmpty()) return path + QLatin1Char('~');
  QFileInfo info(path);
  QString folder = QDir::isAbsolutePath(inFolder) ? inFolder : info.absolutePath() + QLatin1Char('/') + inFolder;
  QString result = QDir::cleanPath(folder + QLatin1Char('/') + info.fileName());
  if (create) services::createPathToFile(result);
  return result;
}

bool NetFile::writeContentsToFile(const QString& path, uint64_t* errors) {
  if (path.isEmpty()) return false;
  // Passing errors asks for a check of the net first. A false result with *errors at 0 then means
  // that the writing was refused or failed, not that the net is damaged.
  if (errors) {
    *errors = net_->verifyDendriformPools(VerifyInMemory);
    if (*errors) return false;
  }
  // The net's own file is refused, under any of its names: it would be overwritten while the net
  // still depends on it.
  if (!path_.isEmpty() && isSameFile(path, path_)) {
    if (errors) *errors = 0;
    return false;
  }
  uint64_t version = net_->version();
  bool update = !net_->isUpToDate();
  // The header carries the newer version only while the copy is written. It is put back whatever
  // the outcome, because the net's own file keeps its old format.
  if (update) net_->mutableHeader().version = NetVersion105;
  bool ok = writeToFile(resolvedPath(path), {.update = update});
  net_->mutableHeader().version = uint16_t(version);
  return ok;
}

// With copy false the file itself is renamed, so nothing is left at resolvedPath_ while the open
// descriptor follows the file to its backup name.
bool NetFile::backupCopy(bool copy, const QString& inFolder) {
  QString target = pathForBackup(resolvedPath_, true, inFolder, true);
  removeFile(target);
  if (layers_) {
    // The backup of a layered file is the file as it reads, in one piece;
    // its base cannot move away from under its layers.
    if (!copy) {
      logError("%s has update layers: it is not moved to a backup", qPrintable(resolvedPath_));
      return false;
    }
    return flushWrites() && layers_->copyTo(target);
  }
  if (copy) {
    if (shouldFailFileOperation(FileOperation::Write, target)) return false;
    // The copy is made from the file on disk, so queued writes must go out first.
    flushWrites();
    return services::copyPath(resolvedPath_, target);
  }
  return moveFile(resolvedPath_, target);
}

bool NetFile::canSwitchToBackupInFolder(const QString& inFolder) const {
  if (path_.isEmpty() || LayeredFile::hasLayers(resolvedPath_)) return false;
  QString target = pathForBackup(resolvedPath_, true, inFolder, true);
  return exists(target) && exists(resolvedPath_) && isWritablePath(target) && isWritablePath(resolvedPath_);
}

// Exchanges the two files by three renames: path to path-, backup to path, path- to backup. It
// works on paths alone and updates no open NetFile.
bool NetFile::switchFile(const QString& path, const QString& inFolder) {
  QString backup = pathForBackup(path, true, inFolder, true);
  QString temporary = pathForBackup(path, false, {}, false);
  if (!exists(path) || !exists(backup) || !isWritablePath(path) || !isWritablePath(backup)) return false;
  // A file's layers belong to its base: exchanging the base alone would
  // lay them over another file.
  if (LayeredFile::hasLayers(path)) return false;
  // This must stay behind the existence checks. After a switch broken off between its renames,
  // path or backup is absent and the working name holds the only copy of the original; the checks
  // then return before it is deleted.
  removeFile(temporary);
  if (!moveFile(path, temporary)) return false;
  if (!moveFile(backup, path)) {
    moveFile(temporary, path);
    return false;
  }
  if (moveFile(temporary, backup)) return true;
  // The third rename failed, so the first two are undone in reverse order and both files get their
  // old names back.
  moveFile(path, backup);
  moveFile(temporary, path);
  return false;
}

// ---- compaction ----------------------------------------------------------------------------------

bool NetFile::compressContentsAndUpdate(const NetFileCompressOptions& options) {
  bool update = options.update, optimizeIDs = options.optimizeIDs;
  const bool backup = options.backup;
  const uint64_t numberOfBackups = options.numberOfBackups;
  const QString& inFolder = options.backupFolder;
  uint64_t* const errors = options.errors;
  if (net_->brain()) {
    ORVIX_DEBUG_ASSERT(net_->brain() == nullptr);  // a brain compacts its nets itself
    return false;
  }
  if (path_.isEmpty() || net_->readOnly() || !hasFile()) return false;
  if (backup && !inFolder.isEmpty() && !isSafeArchivePrefix(resolvedPath_, inFolder)) return false;
  if (errors) {
    *errors = net_->verifyDendriformPools(VerifyInMemory);
    if (*errors) return false;
  }
  // Brings the old file up to date before anything else, since it is what remains if a later step
  // fails.
  if (!synchronizeAndTruncateFiles(true)) return false;
  const QString p = resolvedPath_;
  const QString t = pathForBackup(p, false, {}, true);
  uint32_t oldTopID = net_->header().topID;
  // Renumbering is worthwhile only if there are gaps: 900 neurons under a topID of 1000 get the
  // IDs 1 to 900. With 1000 neurons it is switched off, and the later steps then keep the old IDs.
  if (optimizeIDs && net_->numberOfNeurons() < net_->header().topID) {
    uint32_t next = 0;
    // Visits the types from the highest down to 1 and leaves out type 0: with 5 types, 4, 3, 2, 1.
    // The new numbers wait in temporary.neuronID, so the live IDs stay valid if the writing fails.
    for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
      for (Neuron* n = net_->firstNeuronOfType(type); n; n = n->nextNeuron()) n->temporary.neuronID = ++next;
    net_->mutableHeader().topID = next;
  } else {
    optimizeIDs = false;
  }
  uint16_t oldVersion = net_->header().version;
  if (update && !net_->isUpToDate()) net_->mutableHeader().version = NetVersion105;
  else update = false;
  removeFile(t);
  if (!writeToFile(t, {.set = true, .update = update, .tempIDs = optimizeIDs})) {
    removeFile(t);
    // topID and version were changed ahead of the writing, so a failed copy has to restore both.
    net_->mutableHeader().topID = oldTopID;
    net_->mutableHeader().version = oldVersion;
    if (errors) *errors = 0;
    return false;
  }
  // The old file stays at its path until the compacted one replaces it in
  // one rename; a backup is a copy made first.
  bool ok = true;
  if (backup) {
    QString folder = inFolder;
    if (!folder.isEmpty()) folder = services::archiveDirectoryContentsAtPath(QFileInfo(p).absolutePath(), inFolder, numberOfBackups);
    QString target = pathForBackup(p, true, folder, true);
    removeFile(target);
    // A failed backup leaves ok false, which skips the rename below: the old file is not replaced
    // without the copy that was asked for.
    ok = !shouldFailFileOperation(FileOperation::Write, target) && LayeredFile::copyAsItReads(p, target);
  }
  ok = ok && file_internal::renamePath(t, p);
  if (!ok) {
    // The net now lives in the unlinked compacted copy; the file at its path
    // is the old one, untouched. Nothing more may be written.
    removeFile(t);
    net_->setReadOnly(true);
    writable_ = false;
    logError("Compaction of %s could not replace the file; the net is read-only now.", qPrintable(p));
    return false;
  }
  // The old file's layers went with it.
  if (!LayeredFile::removeLayers(p))
    logError("The update layers of %s could not be removed", qPrintable(p));
  // The live neurons take over the new IDs only now that the file numbered with them is in place.
  if (optimizeIDs) net_->adoptTemporaryIDs();
  return true;
}

// ---- space --------------------------------------------------------------------------------------

void NetFile::getSpaceOnDiskUsed(uint64_t* used, uint64_t* orphaned) const {
  // Counting starts with the 22 header bytes as used and the deleted blocks as orphaned.
  uint64_t u = 22, o = net_->deletedSpace();
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net_->firstNeuronOfType(type); n; n = n->nextNeuron()) {
      u += n->length;
      // The unused tail of each block counts as orphaned: a block of 100 with length 80 adds 20.
      // If the block is shorter than the length, min makes the result 0 where the unsigned
      // subtraction would wrap.
      o += n->blockLength - std::min(n->blockLength, n->length);
    }
  if (used) *used = u;
  if (orphaned) *orphaned = o;
}
uint64_t NetFile::usedSpaceOnDisk() const {
  uint64_t u;
  getSpaceOnDiskUsed(&u, nullptr);
  return u;
}
// The size the file really has, in contrast to usedSpaceOnDisk(), which adds up the neurons'
// lengths. It is 0 without an open file.
uint64_t NetFile::bytesOnDisk() const {
  if (layers_) return layers_->bytesOnDisk();
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

uint64_t NetFile::orphanedSpaceOnDisk() const {
  uint64_t o;
  getSpaceOnDiskUsed(nullptr, &o);
  return o;
}

bool NetFile::shouldCompressIfOrphanedSpaceIsAbove(float ratio) const {
  uint64_t used, orphaned;
  getSpaceOnDiskUsed(&used, &orphaned);
  // Below 16384 orphaned bytes the ratio is not looked at. With a ratio of 0.5, 60,000 orphaned to
  // 100,000 used gives 0.6 and asks for compaction.
  if (orphaned < 16384) return false;
  if (used == 0) return true;
  return float(orphaned) / float(used) >= ratio;
}

bool NetFile::sufficientDiskSpaceAvailable(int64_t factor) const {
  if (factor <= 0) return false;
  uint64_t used, orphaned;
  getSpaceOnDiskUsed(&used, &orphaned);
  // Asks for room for factor whole files, orphaned space included: factor 2 with 3 MB used and 1
  // MB orphaned needs 8 MB. The test for factor <= 0 above keeps a negative number out of the
  // unsigned cast.
  if (services::freeDiskSpaceSufficientAtPath(path_, uint64_t(factor) * (used + orphaned))) return true;
  logError("Insufficient disk space at path %s", qPrintable(path_));
  return false;
}

// ---- flushing and synchronising --------------------------------------------------------------------

bool NetFile::flushHeader() {
  if (!hasFile() || !writable_) return false;
  uint8_t header[22];
  // The record's length n depends on headerWithTopID_, so n bytes are written and not the whole
  // buffer.
  uint64_t n = writeNetHeaderRecord(net_->header(), headerWithTopID_, header);
  return writeAt(0, header, n) && flushWrites();
}

bool NetFile::flushContents(uint64_t* errors) {
  if (net_->readOnly()) {
    if (errors) *errors = 0;
    return false;
  }
  if (errors) {
    *errors = net_->verifyDendriformPools(VerifyChanged);
    if (*errors) return false;
  }
  // A net without a file has nothing to write, which counts as success.
  if (!hasFile()) return true;
  bool wroteAny = false;
  bool ok = true;
  if (shouldDeleteBlocks()) {
    wroteAny = true;
    ok = deleteBlocks();
  }
  // Deletions are synced and the header is written before the first neuron block. If either step
  // fails, the flush stops here and the neurons keep their flags for the next one.
  if (!synchronizeAndTruncateFiles(false) || !flushHeader()) return false;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;) {
    AtomicPool* pool = net_->atomicPoolOfType(type);
    for (Neuron* n = pool ? pool->head : nullptr; n;) {
      // The successor is read first, so the walk does not depend on what writing does to n.
      Neuron* next = n->nextNeuron();
      if (n->checkFlags(NeuronNeedsWritingMask)) {
        wroteAny = true;
        if (!writeNeuronBlock(n, pool, 0)) {
          ok = false;
          break;  // the rest of this pool waits for the next flush
        }
      }
      n = next;
    }
  }
  net_->_freeIOBuffer();
  // A net that delays deletions gets a second round here, when the blocks flagged for writing have
  // been dealt with.
  if (net_->delayedDeleteAfterFlush() && shouldDeleteBlocks() && !deleteBlocks()) ok = false;
  net_->didFlush();
  // Synced even if a block failed, so that whatever was written gets to disk; the result is true
  // only if both went well.
  bool synced = synchronizeAndTruncateFiles(!net_->brain() && wroteAny);
  return synced && ok;
}

// Empties the write queue, sets the file's length to swapPosition_ and syncs, in this order,
// because a sync covers only what has reached the file. A failed write or truncation is remembered
// while the sync still runs; a failed sync returns at once.
bool NetFile::synchronizeAndTruncateFiles(bool full) {
  (void)full;  // fsync is a full synchronisation here
  if (path_.isEmpty() || net_->readOnly() || !hasFile()) return false;
  bool ok = true;
  if (!flushWrites()) {
    logError("fflush failed (%d).", -1);
    ok = false;
  }
  if (layers_) {
    if (layers_->size() != swapPosition_ && !layers_->truncate(swapPosition_)) {
      logError("ftruncate failed (%d): Desired size %lld, current position %lld", -1, (long long)swapPosition_,
               (long long)layers_->size());
      ok = false;
    }
    if (shouldFailFileOperation(FileOperation::Sync, path_) || !layers_->sync()) {
      logError("fsync failed (%d).", -1);
      return false;
    }
    return ok;
  }
  struct stat st;
  bool statOK = ::fstat(fd_, &st) == 0;
  if (!statOK) logError("fseeko failed (%d).", errno);
  // With an unknown size the truncation is done anyway; with the right size it is skipped.
  if (!statOK || uint64_t(st.st_size) != swapPosition_) {
    if (::ftruncate(fd_, off_t(swapPosition_)) != 0) {
      logError("ftruncate failed (%d): Desired size %lld, current position %lld", errno,
               (long long)swapPosition_, statOK ? (long long)st.st_size : -1LL);
      ok = false;
    }
  }
  if (shouldFailFileOperation(FileOperation::Sync, path_) || ::fsync(fd_) != 0) {
    logError("fsync failed (%d).", errno);
    return false;
  }
  return ok;
}

// Like synchronizeAndTruncateFiles(), but leaves the file's length alone.
bool NetFile::synchronizeFiles() {
  if (path_.isEmpty() || net_->readOnly() || !hasFile()) return false;
  bool ok = flushWrites();
  if (layers_) return !shouldFailFileOperation(FileOperation::Sync, path_) && layers_->sync() && ok;
  if (shouldFailFileOperation(FileOperation::Sync, path_) || ::fsync(fd_) != 0) ok = false;
  return ok;
}

bool NetFile::closeFiles() {
  bool ok = true;
  if (hasFile()) {
    if (writable_) synchronizeAndTruncateFiles(true);
    ok = closeFile();
    // The lock is given up after the file is closed, so another writer cannot get it while this
    // one still has the file open.
    unlockFile();
  }
  if (queue_) queue_->clear();
  return ok;
}

// Copies the file to the new path and continues there; the old file stays where it is. A path that
// already names the same file is a success with nothing to do, while any other existing file is
// refused.
bool NetFile::setPath(const QString& path) {
  if (path_.isEmpty() || path.isEmpty()) return false;
  if (isSameFile(path_, path) || resolvedPath(path_) == resolvedPath(path)) return true;
  // synchronizeFiles() is false for a read-only net as well, so its failure counts only when the
  // net is writable.
  if (!synchronizeFiles() && writable_) return false;
  flushWrites();
  if (exists(path)) return false;
  if (layers_ ? !layers_->copyTo(resolvedPath(path)) : !services::copyPath(resolvedPath_, resolvedPath(path)))
    return false;
  // The new lock is obtained before the old one is released: if it is refused, the net still has
  // its old file and lock.
  QString lock = services::lockFileAtPath(resolvedPath(path), true);
  if (lock.isNull()) return false;
  unlockFile();
  lockFile_ = lock;
  net_->setReadOnly(net_->initDidFail());
  // Set before updatePath(), which reopens in this mode. A net that was read-only becomes writable
  // at its new place, unless its load had failed.
  writable_ = !net_->initDidFail();
  bool ok = updatePath(path);
  // A net that was opened read-only has had no write queue until now.
  if (ok && writable_ && !queue_) queue_.emplace();
  return ok;
}

// ---- verification on disk ------------------------------------------------------------------------

uint64_t NetFile::verifyOnDisk(bool map) {
  if (path_.isEmpty()) return 0;
  // Layered files and unmapped checks go through the shared source, with no size limit on mapping.
  // A result of 0 also comes back if there is no path or the file cannot be opened, so it does not
  // prove that a check ran.
  if (!map || layers_) {
    if (!hasFile()) return 0;
    return withRecordSource(map, UINT64_MAX, [&](RecordSource* source) { return verifyOnDiskWithSource(source); });
  }
  int fd = ::open(QFile::encodeName(resolvedPath_).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Queued writes go out before the size is taken, so that the mapping covers them.
  flushWrites();
  struct stat st;
  uint64_t errors = 0;
  // An empty file is left out because mmap refuses a length of 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    void* bytes = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes != MAP_FAILED) {
      ::madvise(bytes, size_t(st.st_size), MADV_RANDOM);
      auto source = mappedRecordSource(static_cast<const uint8_t*>(bytes), uint64_t(st.st_size));
      errors = verifyOnDiskWithSource(source.get());
      ::munmap(bytes, size_t(st.st_size));
    }
  }
  ::close(fd);
  return errors;
}

}  // namespace orvix::storage
