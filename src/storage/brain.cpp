/*
 * Runs a group of neural nets, one file each, as a single store with a shared ID space. Opening
 * reads the nets in two passes with the ID index built in between, and most later calls go to the
 * nets in turn and combine their answers. A background thread may reorganise the nets meanwhile,
 * so work on neurons raises an interruption count, which parks that thread, and lowers it
 * afterwards. A failed load turns the brain read-only, and flushing and compaction refuse to run
 * in that state. Compaction writes new files beside the old ones and switches by renaming.
 */
#include "storage/brain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/assertions.h"
#include "platform/log.h"
#include "search/query_evaluation.h"
#include "services/file_manager_extensions.h"
#include "storage/file_faults.h"
#include "storage/file_utilities.h"
#include "storage/layered_file.h"

namespace orvix::storage {

using namespace orvix::engine;

namespace {

constexpr uint64_t PageSize = 4096;
// Shared by every brain in the process. While it is null, dream() splits and joins containers
// itself; dream() reads it once at its start, so a change takes effect with the next pass.
std::atomic<DreamingStep> gDreamingStep{nullptr};

// QFileInfo gives an empty canonical path for something that does not exist, and the absolute path
// with its links unresolved stands in. The answer for one path can therefore change once its
// folder has been created.
QString resolved(const QString& path) {
  QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

// File numbers start at 1 while the index starts at 0: directory "/d", name "index", index 0 and
// extension "nn" give "/d/index-1.nn".
QString netPath(const QString& directory, const QString& name, uint64_t index, const QString& extension) {
  return QStringLiteral("%1-%2.%3").arg(directory + QLatin1Char('/') + name).arg(index + 1).arg(extension);
}

// access() also fails for a path that does not exist, so false does not imply that the file is
// there but protected.
bool isWritablePath(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// The folders on the way to `path` (itself included) that do not exist, the
// deepest last. Only the part before a ".." counts: behind one, a name may
// stand for a folder that exists under another path.
QStringList missingFolders(const QString& path) {
  // Joined as plain text, so that "." and ".." parts are still there for the loop to see.
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
  QStringList missing;
  QString prefix;
  for (const QString& part : absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) break;
    prefix += QLatin1Char('/') + part;
    // A "." stays in the prefix but is no folder of its own: "/a/./b" can report "/a" and
    // "/a/./b", not "/a/.".
    if (part == QLatin1String(".")) continue;
    struct stat st {};
    // lstat does not follow a link, so a dangling link counts as existing and is not listed for
    // removal.
    if (::lstat(QFile::encodeName(prefix).constData(), &st) != 0) missing.append(prefix);
  }
  return missing;
}

// Takes away the folders missingFolders named, deepest first, as long as
// they are empty.
void removeCreatedFolders(const QStringList& created) {
  // rmdir refuses a folder that is not empty. The loop stops there, because the folders above
  // still contain that one and could not go either.
  for (auto it = created.crbegin(); it != created.crend(); ++it)
    if (::rmdir(QFile::encodeName(*it).constData()) != 0) break;
}

uint64_t physicalMemory() {
  // sysconf answers -1 for a value it cannot tell; the result is then 0 instead of a product of
  // negative numbers.
  long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

bool moveFile(const QString& from, const QString& to) {
  // The fault hook is asked with the destination name before anything happens, so a failure it
  // orders leaves both names as they were. The rename itself replaces an existing destination in
  // one step and does not work across file systems.
  if (shouldFailFileOperation(FileOperation::Rename, to)) return false;
  return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool removeFile(const QString& path) {
  if (shouldFailFileOperation(FileOperation::Remove, path)) return false;
  return services::removePath(path);
}

// Progress is optional: both helpers accept null, so the callers need no check of their own.
void progressReset(ProgressIndicator* progress, double maximum) {
  if (progress) progress->reset(0, maximum, 0);
}
void progressStep(ProgressIndicator* progress) {
  if (progress) progress->incrementBy(1);
}

// Visits the types from the highest down to 1 and leaves out type 0; with four types the order is
// 3, 2, 1. The next neuron is read after f returns, so f must not unlink or free the neuron it is
// given.
template <typename F>
void forEachNeuronOf(NeuralNet* net, F f) {
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) f(n);
}

}  // namespace

// ---- creation -------------------------------------------------------------------------

Brain::Brain() { index_.makeTable(NeuronIDIndex::TableStep); }

Brain::~Brain() {
  // The dream thread is joined before anything it walks is released. The interruption after it has
  // no matching continue because the brain ends here.
  enableDreaming(false);
  interruptDreaming();
  dropAllNeurons();  // neurons held elsewhere stay in their pools: the nets' teardown detaches them
  // The nets go before the brain's index and files: their teardown still
  // asks the ID space to forget neurons.
  for (auto& file : files_) {
    file->closeFile();
    file.reset();
  }
  // The lock goes last, so that nobody else can take the folder while a net file is still open
  // here.
  unlockFile();
}

void Brain::addNeuralNetToBrain(std::unique_ptr<NetFile> file, const NeuronClass* containerClass,
                                const NeuronClass* atomicClass, BrainOwner* owner) {
  NeuralNet* net = file->net();
  net->releaseHash();
  // files_.size() is the index the new net is about to get, since it is added at the end. The
  // owner may choose classes for each net; a null answer keeps the defaults passed in.
  if (owner) {
    if (const NeuronClass* c = owner->containerClassForNet(files_.size())) containerClass = c;
    if (const NeuronClass* c = owner->atomicClassForNet(files_.size())) atomicClass = c;
  }
  net->setBrain(this);
  if (containerClass) net->setContainerClass(containerClass);
  if (atomicClass) net->setAtomicClass(atomicClass);
  files_.push_back(std::move(file));
}

// Such a brain has no path and no lock. setPath and compressContentsOnlyIfNecessary refuse it for
// that reason, while writeContentsToDirectory can still save it.
std::unique_ptr<Brain> Brain::initWithNumberOfNets(uint64_t count, const NeuronClass* containerClass,
                                                   const NeuronClass* atomicClass, BrainOwner* owner) {
  auto brain = std::make_unique<Brain>();
  for (uint64_t i = 0; i < count; ++i)
    brain->addNeuralNetToBrain(std::make_unique<NetFile>(std::make_unique<NeuralNet>(false)), containerClass,
                               atomicClass, owner);
  return brain;
}

// Returns null with a code in error when the folder, the lock or a net file cannot be opened.
// Damage found while loading is no such failure: the brain is returned with initDidFail_ set,
// read-only, and the code is NetOpenOK.
std::unique_ptr<Brain> Brain::initWithContentsOfDirectory(const QString& directory, const BrainOpenOptions& options,
                                                          int* error) {
  auto fail = [&](int code) {
    if (error) *error = code;
    return std::unique_ptr<Brain>();
  };
  // A quarter of the physical memory is the mapping limit handed to both load passes: 16 GB of
  // memory gives 4 GB. It is 0 when the memory size is unknown.
  const uint64_t mapLimit = physicalMemory() / 4;
  if (directory.isEmpty()) return fail(NetOpenNoPath);
  // Each net steps the indicator once per load pass, hence twice the number of nets.
  progressReset(options.progress, 2.0 * double(options.count));
  auto brain = std::make_unique<Brain>();
  brain->path_ = directory;
  brain->name_ = options.fileName;
  // A read-only open never creates the folder.
  if (!options.readOnly) services::createPath(directory);
  // Resolved only after the folder may have been created, because a missing folder has no
  // canonical path.
  brain->resolvedPath_ = resolved(directory);
  const QString& dir = brain->resolvedPath_;
  if (!QFileInfo(dir).isDir()) return fail(NetOpenNotAFolder);
  // A folder without write permission does not fail the open; it makes the brain read-only, as if
  // the caller had asked for that.
  brain->readOnly_ = options.readOnly || !isWritablePath(dir);
  if (!brain->readOnly_) {
    brain->lockFile_ = services::lockFileAtPath(dir + QLatin1Char('/') + options.fileName, options.overrideLock);
    // A null string from the lock service means that the lock was not obtained. Read-only brains
    // skip this step and keep lockFile_ null.
    if (brain->lockFile_.isNull()) return fail(NetOpenLockFailed);
  }
  const bool writable = !brain->readOnly_;
  for (uint64_t i = 0; i < options.count; ++i) {
    auto file = std::make_unique<NetFile>(std::make_unique<NeuralNet>(false));
    file->net()->setReadOnly(!writable);
    // The net joins the brain before its file is opened, so its brain and its classes are already
    // set when the load passes run.
    brain->addNeuralNetToBrain(std::move(file), options.containerClass, options.atomicClass, options.owner);
    NetFile* netFile = brain->files_.back().get();
    if (!netFile->openNetFile(netPath(dir, options.fileName, i, options.fileExtension), writable)) {
      // The brain is destroyed on return and its destructor calls unlockFile again; that call
      // finds the path cleared and does nothing.
      brain->unlockFile();
      return fail(writable ? NetOpenWriteFailed : NetOpenReadFailed);
    }
    // The top ID is the maximum over all nets, because IDs are unique across the brain and
    // nextNeuronID continues from it.
    brain->topID_ = std::max(brain->topID_, netFile->runLoadPass(1, options.mapping, mapLimit, false));
    progressStep(options.progress);
  }
  // The index is sized from topID_ and the neuron count, so every net must have finished the first
  // pass. It also has to come before the second pass, after which loadFailed is asked and
  // duplicates found here are noticed.
  brain->buildIDIndex();
  if (options.swapIn)
    for (auto& file : brain->files_) file->prepareSwapIn();
  for (auto& file : brain->files_) {
    brain->topID_ = std::max(brain->topID_, file->runLoadPass(2, options.mapping, mapLimit, options.swapIn));
    if (file->net()->loadFailed()) {
      brain->initDidFail_ = true;
      file->net()->setInitDidFail(true);
    }
    progressStep(options.progress);
  }
  for (auto& file : brain->files_) file->net()->_freeIOBuffer();
  // One damaged net turns all of them read-only, since they share one ID space and are flushed as
  // a set.
  if (brain->initDidFail_) {
    brain->readOnly_ = true;
    for (auto& file : brain->files_) {
      file->net()->setReadOnly(true);
      file->emergencyReopen();
    }
  }
  for (auto& file : brain->files_) file->keepSmallParents(!brain->initDidFail_ && !options.swapIn);
  for (auto& file : brain->files_) file->finishLoad();
  // Only a completely loaded brain of a known version is backed up, so a damaged set of files does
  // not take the place of a good backup.
  if (!brain->initDidFail_ && options.backup && !brain->isUnknownVersion()) {
    // Dated folders are pruned by prefix: one the net files match is refused.
    if (!options.backupFolder.isEmpty() && options.fileName.startsWith(options.backupFolder)) {
      logError("Refused backup folder name %s: it would match the index files", qPrintable(options.backupFolder));
    } else {
      const QString& prefix = options.backupFolder;
      // With an empty prefix no dated folder is made and the empty name is passed on to
      // backupCopy.
      QString folder =
          prefix.isEmpty() ? prefix : services::archiveDirectoryContentsAtPath(dir, prefix, options.numberOfBackups);
      brain->backupCopy(true, folder);
    }
  }
  if (error) *error = NetOpenOK;
  return brain;
}

// An estimate from file sizes alone, without opening anything. The trailing star also takes in
// names with something after the extension, such as "index-1.nn-". Half is added on top: 10 MB of
// files give 15 MB.
uint64_t Brain::expectedLoadMemory(const QString& directory, const QString& fileName, const QString& fileExtension) {
  uint64_t bytes = 0;
  const QString pattern = fileName + QStringLiteral("-*.") + fileExtension + QLatin1Char('*');
  for (const QFileInfo& info : QDir(directory).entryInfoList({pattern}, QDir::Files)) bytes += uint64_t(info.size());
  return bytes + bytes / 2;
}

void Brain::buildIDIndex() {
  uint64_t n = numberOfNeurons();
  index_.clear();
  if (useIDTable(topID_, n)) {
    // Eight bytes per ID from 0 to topID_, rounded up to whole pages and never less than 131072
    // bytes. A top ID of 20000 needs 160008 bytes, which become 163840, or 20480 slots; a top ID
    // of 999 gets the minimum of 16384 slots.
    uint64_t bytes = (uint64_t(uint32_t(topID_ + 1)) * 8 + PageSize - 1) / PageSize * PageSize;
    index_.makeTable(std::max<uint64_t>(bytes, 131072) / 8);
  } else {
    index_.makeHash(n);
  }
  // Last net first; a duplicate ID is a damaged index: the net that holds
  // it counts a failed neuron, so the load fails and the brain opens read-only.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    NeuralNet* net = (*it)->net();
    forEachNeuronOf(net, [&](Neuron* neuron) {
      if (!index_.add(neuron)) net->countFailedNeuron();
    });
  }
}

// The counter is raised before it is returned, so the first ID of an empty brain is 1 and 0 can
// mean that none is left. Gaps are not refilled here; reInit and a compaction with optimizeIDs
// bring topID_ down again.
uint32_t Brain::nextNeuronID() {
  if (topID_ >= MaxNeuronID) {
    logError("No neuron ID is left in the brain");
    return 0;
  }
  return ++topID_;
}

// Dreaming is paused for the lookup only and may already run again when the caller gets the
// pointer. An unknown ID is answered with whatever the index reports for it.
Neuron* Brain::neuronWithID(uint32_t id) {
  interruptDreaming();
  Neuron* n = index_.lookup(id);
  continueDreaming();
  return n;
}

// ---- queries ------------------------------------------------------------------------------

NeuralNet* Brain::neuralNetAtIndex(uint64_t index) const {
  // The index must be below the number of nets; the assertion is the only check.
  ORVIX_ASSERT(index < files_.size());
  return files_[index]->net();
}

std::vector<NeuralNet*> Brain::neuralNets() const {
  std::vector<NeuralNet*> nets;
  for (auto& file : files_) nets.push_back(file->net());
  return nets;
}

// Takes the first net with this ID in file order and returns null when there is none.
NeuralNet* Brain::neuralNetWithID(uint16_t id) const {
  for (auto& file : files_)
    if (file->net()->netID() == id) return file->net();
  return nullptr;
}

uint64_t Brain::minVersion() const {
  if (files_.empty()) return 0;
  // The minimum starts at 0x106, which also caps the answer: nets at 0x105 and 0x106 give 0x105,
  // and nets that are all newer than 0x106 still give 0x106.
  uint64_t v = 0x106;
  for (auto& file : files_) v = std::min<uint64_t>(v, file->net()->version());
  return v;
}
uint64_t Brain::maxVersion() const {
  uint64_t v = 0;
  for (auto& file : files_) v = std::max<uint64_t>(v, file->net()->version());
  return v;
}
void Brain::setVersion(uint64_t version) {
  for (auto& file : files_) file->net()->setVersion(version);
}
bool Brain::isUpToDate() const {
  return std::all_of(files_.begin(), files_.end(), [](auto& f) { return f->net()->isUpToDate(); });
}
bool Brain::isUnknownVersion() const {
  return std::any_of(files_.begin(), files_.end(), [](auto& f) { return f->net()->isUnknownVersion(); });
}
bool Brain::isEmpty() const {
  return std::all_of(files_.begin(), files_.end(), [](auto& f) { return f->net()->isEmpty(); });
}
bool Brain::isOpen() const {
  // all_of is true for an empty range, so a brain without nets has to be ruled out separately; it
  // is not open, although isEmpty and isUpToDate hold for it.
  return !files_.empty() && std::all_of(files_.begin(), files_.end(), [](auto& f) { return f->net()->isOpen(); });
}
bool Brain::didDream() const {
  return std::any_of(files_.begin(), files_.end(), [](auto& f) { return f->net()->didDream(); });
}

// Expands to a whole function body, return included. These sums are read without pausing the dream
// thread, unlike the counts below that go through bracketed.
#define ORVIX_BRAIN_SUM(expression)                      \
  uint64_t sum = 0;                                      \
  for (auto& file : files_) sum += file->net()->expression; \
  return sum

uint64_t Brain::numberOfNeurons() const { ORVIX_BRAIN_SUM(numberOfNeurons()); }
uint64_t Brain::numberOfMetaNeurons() const { ORVIX_BRAIN_SUM(numberOfMetaNeurons()); }
uint64_t Brain::numberOfAtomics() const { ORVIX_BRAIN_SUM(numberOfAtomics()); }
uint64_t Brain::numberOfAtomicsOfType(uint64_t type) const { ORVIX_BRAIN_SUM(numberOfAtomicsOfType(type)); }
uint64_t Brain::failedInit() const { ORVIX_BRAIN_SUM(failedInit()); }
uint64_t Brain::failedSwapIns() const { ORVIX_BRAIN_SUM(failedSwapIns()); }
uint64_t Brain::failedNeurons2Init() const { ORVIX_BRAIN_SUM(failedNeurons2Init()); }
uint64_t Brain::failedAtomics2Init() const { ORVIX_BRAIN_SUM(failedAtomics2Init()); }
uint64_t Brain::swapIns() const { ORVIX_BRAIN_SUM(swapIns()); }
uint64_t Brain::swapOuts() const { ORVIX_BRAIN_SUM(swapOuts()); }
#undef ORVIX_BRAIN_SUM

uint64_t Brain::numberOfAtomicsOfType(uint64_t type, uint64_t userFlags) {
  // An empty flag mask selects nothing, so the answer is given without pausing dreaming.
  if (userFlags == 0) return 0;
  uint64_t sum = 0;
  bracketed([&] {
    for (auto& file : files_) sum += file->net()->numberOfAtomicsOfType(type, userFlags);
  });
  return sum;
}
// The two sums are taken under separate pauses. They belong to the same moment only if the caller
// holds a pause around the call or dreaming is off.
uint64_t Brain::numberOfDendriforms() { return numberOfParents() + numberOfChildren(); }
uint64_t Brain::numberOfParents() {
  uint64_t sum = 0;
  bracketed([&] {
    for (auto& file : files_) sum += file->net()->numberOfParents();
  });
  return sum;
}
uint64_t Brain::numberOfChildren() {
  uint64_t sum = 0;
  bracketed([&] {
    for (auto& file : files_) sum += file->net()->numberOfChildren();
  });
  return sum;
}
// The result follows the order of the nets, first net first, and holds plain pointers that keep no
// neuron alive.
std::vector<Neuron*> Brain::atomicsOfType(uint64_t type) {
  std::vector<Neuron*> out;
  bracketed([&] {
    for (auto& file : files_) {
      auto part = file->net()->atomicsOfType(type);
      out.insert(out.end(), part.begin(), part.end());
    }
  });
  return out;
}
std::vector<Neuron*> Brain::atomicsOfType(uint64_t type, uint64_t userFlags) {
  std::vector<Neuron*> out;
  if (userFlags == 0) return out;
  bracketed([&] {
    for (auto& file : files_) {
      auto part = file->net()->atomicsOfType(type, userFlags);
      out.insert(out.end(), part.begin(), part.end());
    }
  });
  return out;
}

namespace {
// Sums one of the nets' three-count reports over `files` into the non-null
// out-values (zeroed first).
template <typename Files>
void sumTriples(const Files& files, uint64_t* a, uint64_t* b, uint64_t* c,
                void (NeuralNet::*report)(uint64_t*, uint64_t*, uint64_t*) const) {
  uint64_t* sums[3] = {a, b, c};
  for (uint64_t* sum : sums)
    if (sum) *sum = 0;
  for (auto& file : files) {
    // The nets always get three valid pointers, whichever results the caller left out; the null
    // ones are skipped only when adding up.
    uint64_t values[3] = {};
    (file->net()->*report)(&values[0], &values[1], &values[2]);
    for (int i = 0; i < 3; ++i)
      if (sums[i]) *sums[i] += values[i];
  }
}
}  // namespace

void Brain::failedInitOfParents(uint64_t* parents, uint64_t* children, uint64_t* connections) const {
  sumTriples(files_, parents, children, connections, &NeuralNet::failedInitOfParents);
}

void Brain::neuronsInMemory(uint64_t* inMemory, uint64_t* inCache, uint64_t* onDisk) const {
  sumTriples(files_, inMemory, inCache, onDisk, &NeuralNet::neuronsInMemory);
}

uint64_t Brain::contentSizeOfAtomicsOfType(uint64_t type) {
  uint64_t sum = 0;
  bracketed([&] {
    for (auto& file : files_) sum += file->net()->contentSizeOfAtomicsOfType(type);
  });
  return sum;
}

// A null handler counts nothing. The handler is passed to the nets while dreaming is paused, and
// it may pause again itself because interruptions are counted.
uint64_t Brain::numberOfAtomicsOfType(uint64_t type, NeuralNet::NeuronHandler handler, void* context) {
  if (!handler) return 0;
  uint64_t sum = 0;
  bracketed([&] {
    for (auto& file : files_) sum += file->net()->numberOfAtomicsOfType(type, handler, context);
  });
  return sum;
}

std::vector<Neuron*> Brain::atomicsOfType(uint64_t type, NeuralNet::NeuronHandler handler, void* context) {
  std::vector<Neuron*> out;
  if (!handler) return out;
  bracketed([&] {
    for (auto& file : files_) {
      auto part = file->net()->atomicsOfType(type, handler, context);
      out.insert(out.end(), part.begin(), part.end());
    }
  });
  return out;
}

void Brain::setSelfOrganization(int32_t mode) {
  for (auto& file : files_) file->net()->setSelfOrganization(mode);
}

// Each loop over the nets that changes neurons runs with dreaming paused.
#define ORVIX_BRAIN_EACH(statement)                                \
  bracketed([&] {                                                  \
    for (auto& file : files_) file->net()->statement;              \
  })

void Brain::resetStimulationOfAtomicsOfType(uint64_t type) { ORVIX_BRAIN_EACH(resetStimulationOfAtomicsOfType(type)); }
void Brain::resetStimulationAndFiredState(bool firedState, uint64_t type) {
  ORVIX_BRAIN_EACH(resetStimulationAndFiredState(firedState, type));
}
void Brain::resetStimulationOfMetaNeurons() { ORVIX_BRAIN_EACH(resetStimulationOfMetaNeurons()); }
void Brain::resetStimulationAndFiredStateOfMetaNeurons(bool firedState) {
  ORVIX_BRAIN_EACH(resetStimulationAndFiredStateOfMetaNeurons(firedState));
}
void Brain::resetFiredStateOfAtomicsOfType(uint64_t type) { ORVIX_BRAIN_EACH(resetFiredStateOfAtomicsOfType(type)); }
void Brain::resetFiredStateOfMetaNeurons() { ORVIX_BRAIN_EACH(resetFiredStateOfMetaNeurons()); }
void Brain::swapInAtomicsOfType(uint64_t type) { ORVIX_BRAIN_EACH(swapInAtomicsOfType(type)); }
void Brain::swapOutAtomicsOfType(uint64_t type) { ORVIX_BRAIN_EACH(swapOutAtomicsOfType(type)); }
#undef ORVIX_BRAIN_EACH

void Brain::resetSearchKeys() { search::resetSearchKeysOfNeuralNets(neuralNets()); }

void Brain::resetStimulation() {
  bracketed([&] {
    for (auto& file : files_) file->net()->resetStimulation();
  });
}
void Brain::resetStimulationAndFiredState(bool firedState) {
  bracketed([&] {
    for (auto& file : files_) file->net()->resetStimulationAndFiredState(firedState);
  });
}
void Brain::resetFiredState() {
  bracketed([&] {
    for (auto& file : files_) file->net()->resetFiredState();
  });
}
void Brain::swapIn() {
  bracketed([&] {
    for (auto& file : files_) file->net()->swapIn();
  });
}
void Brain::swapOut() {
  bracketed([&] {
    for (auto& file : files_) file->net()->swapOut();
  });
}
void Brain::garbageCollect() {
  bracketed([&] {
    for (auto& file : files_) file->net()->garbageCollect();
  });
}
void Brain::_freeIOBuffer() {
  for (auto& file : files_) file->net()->_freeIOBuffer();
}

// Empties the brain but keeps its nets and files. A brain that was read-only after a failed load
// comes back writable, because dropAllNeurons clears both flags on the brain and on its nets.
bool Brain::reInit() {
  interruptDreaming();
  dropAllNeurons();
  bool clean = true;
  // reset() stands on the left of the && so that every net is reset even after an earlier one has
  // failed.
  for (auto& file : files_) clean = file->net()->reset() && clean;
  index_.clear();
  index_.makeTable(NeuronIDIndex::TableStep);
  // The next neuron gets ID 1 again, which is possible only because the index was emptied above.
  topID_ = 0;
  continueDreaming();
  restartDreaming();
  return clean;
}

void Brain::dropAllNeurons() {
  // The vector holds a reference to each neuron while the links are cut, so that none disappears
  // while another is still being taken apart.
  std::vector<Ref<Neuron>> neurons;
  neurons.reserve(numberOfNeurons());
  for (auto& file : files_) {
    file->net()->releaseNeurons(neurons);
    file->net()->setReadOnly(false);
    file->net()->setInitDidFail(false);
  }
  for (auto& n : neurons) {
    // Read before the pools are replaced, since the count is gone afterwards. A neuron with
    // incoming links gives up a single reference for them, however many there are.
    bool linked = n->numberOfIncomingDendriforms() != 0;
    // Every link goes at once: the pools are freed, not walked.
    DendriformPool empty{const_cast<uint8_t*>(sharedEmptyPool()), 0, 0};
    n->restoreSwappedPools(empty, empty);
    n->setSwappedCounts(0, 0);
    n->setIncomingFromFile(0);
    if (linked) n->release();
  }
  if (initDidFail_) {
    for (auto& n : neurons)
      if (n->positionInFile() != 0) n->release();
    initDidFail_ = false;
  }
  // The references held here go last, when no neuron has links to others any more.
  neurons.clear();
  readOnly_ = false;
}

// Brings the stored names in line with a folder that already has its new path; nothing is moved on
// disk here. The lock and the net files keep their file names and only change folder.
void Brain::didChangePath(const QString& path) {
  if (path == path_) return;
  path_ = path;
  resolvedPath_ = resolved(path);
  if (!lockFile_.isEmpty()) lockFile_ = path + QLatin1Char('/') + QFileInfo(lockFile_).fileName();
  for (auto& file : files_)
    if (!file->path().isEmpty()) file->didChangePath(path + QLatin1Char('/') + QFileInfo(file->path()).fileName());
}

// A null path means that no lock is held. Clearing makes it null again, so further calls have no
// effect.
void Brain::unlockFile() {
  if (!lockFile_.isNull()) services::unlockFileAtPath(lockFile_);
  lockFile_.clear();
}

// ---- firing ----------------------------------------------------------------------------------

namespace {

void brainFireCycles(Brain* brain, uint64_t onlyType, const FiringOptions& options) {
  // The count is that of one type, or of all neurons when onlyType is 0.
  const uint64_t room = onlyType ? brain->numberOfAtomicsOfType(onlyType) : brain->numberOfNeurons();
  // Every cycle walks the nets from the last to the first.
  std::vector<NeuralNet*> nets;
  for (uint64_t i = brain->numberOfNeuralNets(); i-- > 0;) nets.push_back(brain->neuralNetAtIndex(i));
  // The pause spans all cycles, not each one, so dreaming cannot rearrange the nets between two of
  // them.
  brain->interruptDreaming();
  fireCyclesOverNets(nets, room, onlyType, options);
  brain->continueDreaming();
}

}  // namespace

void Brain::fireTo(const FiringOptions& options) { brainFireCycles(this, 0, options); }

void Brain::fireAtomicsOfType(uint64_t type, const FiringOptions& options) {
  // Type 0 has to be refused here, because brainFireCycles would take it to mean every type.
  if (type == 0 || type >= NeuralNet::numberOfAtomicTypes()) return;
  brainFireCycles(this, type, options);
}

// ---- persistence -------------------------------------------------------------------------------

bool Brain::flushContents(uint64_t* errors, ProgressIndicator* progress) {
  // A refusal reports zero errors. False with a count above zero therefore means failed
  // verification, and false with zero means a refusal or a failed write.
  if (readOnly_ || files_.empty()) {
    if (errors) *errors = 0;
    return false;
  }
  // Passing errors asks for a check of the changed pools first, and nothing is written if it finds
  // damage. With null the check is skipped.
  if (errors) {
    *errors = verifyDendriformPools(VerifyChanged);
    if (*errors) return false;
  }
  bool ok = true;
  interruptDreaming();
  progressReset(progress, double(files_.size()));
  for (auto& file : files_) {
    // The flush comes before the && so that a failure in one net does not keep the others from
    // being written.
    ok = file->flushContents() && ok;
    progressStep(progress);
  }
  continueDreaming();
  // One full synchronisation for the whole flush (the nets of a brain sync
  // without it); fsync is that here, and the last net's flush did it.
  return ok;
}

bool Brain::synchronizeFiles() {
  bool ok = true;
  bracketed([&] {
    for (auto& file : files_) ok = file->synchronizeFiles() && ok;
  });
  return ok;
}

bool Brain::synchronizeAndTruncateFiles(bool full) {
  if (readOnly_) return false;
  bool ok = true;
  bracketed([&] {
    // Only the last net gets the full synchronisation: with three nets and full set, the flags are
    // false, false, true.
    for (size_t i = 0; i < files_.size(); ++i)
      ok = files_[i]->synchronizeAndTruncateFiles(full && i + 1 == files_.size()) && ok;
  });
  return ok;
}

bool Brain::closeFiles() {
  bool ok = true;
  bracketed([&] {
    if (!readOnly_) synchronizeAndTruncateFiles(true);
    for (auto& file : files_) ok = file->closeFiles() && ok;
  });
  // The lock is released once the nets are closed, even if one of them reported a failure.
  unlockFile();
  return ok;
}

// Moves the brain to a copy of its folder. Up to the point where the new lock is held, each
// failure returns with the brain still on its old folder and under its old lock; the old folder is
// not deleted.
bool Brain::setPath(const QString& path) {
  if (path_.isEmpty() || path.isEmpty()) return false;
  QString target = resolved(path);
  // Another spelling of the current folder, or a link to it, counts as success without any work.
  if (target == resolvedPath_) return true;
  // The files are synchronised before copying, so that the copy holds what has been written so
  // far. An existing target is refused and nothing in it is overwritten.
  if (!synchronizeFiles() || QFileInfo::exists(target) || !services::copyPath(resolvedPath_, target)) return false;
  // The copied folder may contain a copy of the brain's own lock file, so the lock is taken with
  // the override.
  QString lock = services::lockFileAtPath(target + QLatin1Char('/') + name_, true);
  if (lock.isNull()) return false;
  unlockFile();
  lockFile_ = lock;
  // Only a failed load keeps the brain read-only. One that was read-only for another reason, such
  // as a protected folder, becomes writable at its new place.
  readOnly_ = initDidFail_;
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    (*it)->net()->setReadOnly(initDidFail_);
    (*it)->setWritable(!initDidFail_);
    if (!(*it)->path().isEmpty()) (*it)->updatePath(path + QLatin1Char('/') + QFileInfo((*it)->path()).fileName());
  }
  path_ = path;
  resolvedPath_ = target;
  return true;
}

bool Brain::writeContentsToDirectory(const QString& directory, const QString& fileName, const QString& fileExtension,
                                     uint64_t* errors, ProgressIndicator* progress) {
  if (errors) *errors = 0;
  if (directory.isEmpty()) return false;
  // Never over its own folder. A refusal leaves no folder behind, so the
  // target is created only once it is known to be another folder and the
  // nets are sound; a path whose links resolve only once its missing
  // folders exist ("new/../link") is checked again after they were made.
  QString target = resolved(directory);
  if (!path_.isEmpty() && target == resolvedPath_) return false;
  if (errors) {
    *errors = verifyDendriformPools(VerifyInMemory);
    if (*errors) return false;
  }
  const QStringList created = missingFolders(directory);
  services::createPath(directory);
  target = resolved(directory);
  if (!path_.isEmpty() && target == resolvedPath_) {
    removeCreatedFolders(created);
    return false;
  }
  bool ok = true;
  interruptDreaming();
  progressReset(progress, double(files_.size()));
  // Writing stops at the first failure; files already written to the target stay there.
  for (size_t i = 0; i < files_.size() && ok; ++i) {
    NeuralNet* net = files_[i]->net();
    uint16_t version = net->header().version;
    // A net of an older version is written as version 105, and its own header gets the old version
    // back after the write, so the net in memory does not change version. The header also takes
    // the brain's top ID, not just that of this net.
    bool update = !net->isUpToDate();
    if (update) net->mutableHeader().version = NetVersion105;
    net->mutableHeader().topID = topID_;
    ok = files_[i]->writeToFile(netPath(target, fileName, i, fileExtension), {.update = update});
    net->mutableHeader().version = version;
    if (ok) progressStep(progress);
  }
  continueDreaming();
  return ok;
}

// Both results are required; neither pointer may be null.
void Brain::getSpaceOnDiskUsed(uint64_t* used, uint64_t* orphaned) {
  *used = *orphaned = 0;
  bracketed([&] {
    for (auto& file : files_) {
      uint64_t u, o;
      file->getSpaceOnDiskUsed(&u, &o);
      *used += u;
      *orphaned += o;
    }
  });
}
uint64_t Brain::usedSpaceOnDisk() {
  uint64_t u, o;
  getSpaceOnDiskUsed(&u, &o);
  return u;
}
uint64_t Brain::orphanedSpaceOnDisk() {
  uint64_t u, o;
  getSpaceOnDiskUsed(&u, &o);
  return o;
}

// The space needed is factor times the used and orphaned bytes together: factor 2 with 30 MB used
// and 10 MB orphaned asks for 80 MB. A factor of zero or less is refused before the cast to
// unsigned could turn it into a huge number.
bool Brain::sufficientDiskSpaceAvailable(int64_t factor) {
  if (factor <= 0) return false;
  uint64_t used, orphaned;
  getSpaceOnDiskUsed(&used, &orphaned);
  if (services::freeDiskSpaceSufficientAtPath(path_, uint64_t(factor) * (used + orphaned))) return true;
  logError("Insufficient disk space at path %s", qPrintable(path_));
  return false;
}

void Brain::setDelayedDeleteAfterFlush(bool yes) {
  for (auto& file : files_) file->net()->setDelayedDeleteAfterFlush(yes);
}
void Brain::setRecycleDeletedBlocks(bool yes) {
  for (auto& file : files_) file->net()->setRecycleDeletedBlocks(yes);
}

// Stops at the first net that fails; copies made for earlier nets are not taken back.
bool Brain::backupCopy(bool copy, const QString& inFolder) {
  for (auto& file : files_)
    if (!file->backupCopy(copy, inFolder)) return false;
  return true;
}

bool Brain::canSwitchToBackupInFolder(const QString& inFolder) const {
  for (auto& file : files_)
    if (!file->canSwitchToBackupInFolder(inFolder)) return false;
  return true;
}

// Exchanges the live files with their backups in three rounds of renames: live to temporary,
// backup to live, temporary to backup. The former live files thus become the backup. If a round
// fails, it and the rounds before it are undone. Only names on disk change; nets that are open are
// not told.
bool Brain::switchDirectory(const QString& directory, const QString& fileName, const QString& fileExtension,
                            uint64_t count, const QStringList& additionalFiles, const QString& inFolder) {
  if (directory.isEmpty()) return false;
  QString dir = resolved(directory);
  QStringList names = additionalFiles;
  for (uint64_t i = 0; i < count; ++i) names << QFileInfo(netPath(dir, fileName, i, fileExtension)).fileName();
  // The three names of one file during the exchange; the temporary is the live name with a "-" at
  // the end.
  struct Entry {
    QString path, backup, temporary;
  };
  std::vector<Entry> entries;
  for (const QString& name : names) {
    Entry e;
    e.path = dir + QLatin1Char('/') + name;
    e.backup = NetFile::pathForBackup(e.path, true, inFolder, true);
    e.temporary = e.path + QLatin1Char('-');
    // Every file needs a writable backup as well as a writable original, and all of them are
    // checked before the first rename, so a missing one leaves the live files alone.
    if (!QFileInfo::exists(e.path) || !QFileInfo::exists(e.backup) || !isWritablePath(e.path) ||
        !isWritablePath(e.backup))
      return false;
    // Clears away a temporary file left under this name by an earlier run.
    removeFile(e.temporary);
    entries.push_back(e);
  }
  size_t k = 0;
  for (; k < entries.size(); ++k)
    if (!moveFile(entries[k].path, entries[k].temporary)) break;
  if (k < entries.size()) {
    // Entries below k have moved and entry k has not, so exactly those are moved back.
    for (size_t i = 0; i < k; ++i) moveFile(entries[i].temporary, entries[i].path);
    return false;
  }
  for (k = 0; k < entries.size(); ++k)
    if (!moveFile(entries[k].backup, entries[k].path)) break;
  if (k < entries.size()) {
    // The backups must leave the live names first; otherwise the originals coming back from their
    // temporary names would replace them.
    for (size_t i = 0; i < k; ++i) moveFile(entries[i].path, entries[i].backup);
    for (auto& e : entries) moveFile(e.temporary, e.path);
    return false;
  }
  for (k = 0; k < entries.size(); ++k)
    if (!moveFile(entries[k].temporary, entries[k].backup)) break;
  if (k < entries.size()) {
    // Undoes the rounds from the last to the first, so that each name is free before a file
    // returns to it: originals to temporary, backups to their backup names, originals to their
    // live names.
    for (size_t i = 0; i < k; ++i) moveFile(entries[i].backup, entries[i].temporary);
    for (auto& e : entries) moveFile(e.path, e.backup);
    for (auto& e : entries) moveFile(e.temporary, e.path);
    return false;
  }
  // Renames change the folder and not the files, so the folder is synchronised to make them last.
  file_internal::syncDirectoryOf(dir + QStringLiteral("/x"));
  return true;
}

// Rewrites the chosen nets without their orphaned space. Having nothing to do counts as success
// and returns true, while a read-only brain or one without a path returns false.
bool Brain::compressContentsOnlyIfNecessary(bool onlyIfNecessary, float threshold,
                                            const BrainCompressOptions& options) {
  const bool update = options.update, backup = options.backup;
  bool optimizeIDs = options.optimizeIDs;
  const uint64_t numberOfBackups = options.numberOfBackups;
  const QString& inFolder = options.backupFolder;
  QString* const usedFolder = options.usedFolder;
  uint64_t* const errors = options.errors;
  ProgressIndicator* const progress = options.progress;
  if (errors) *errors = 0;
  if (usedFolder) *usedFolder = QString();
  if (readOnly_ || path_.isEmpty()) return false;
  if (files_.empty()) return true;
  std::vector<bool> selected(files_.size(), true);
  if (options.select) {
    bool any = false;
    // The assignment is part of the expression, so every net is asked even after one has been
    // selected.
    for (size_t i = 0; i < files_.size(); ++i) any |= selected[i] = options.select(*files_[i]);
    if (!any) return true;
  } else if (onlyIfNecessary && !update && !backup && !optimizeIDs) {
    // The threshold counts only when neither an update, a backup nor new IDs are wanted and no
    // select function is given; in those cases it must not leave a net out.
    bool any = false;
    for (size_t i = 0; i < files_.size(); ++i) any |= selected[i] = files_[i]->shouldCompressIfOrphanedSpaceIsAbove(threshold);
    if (!any) return true;
  }
  if (backup && !inFolder.isEmpty() && name_.startsWith(inFolder)) {
    logError("Refused backup folder name %s: it would match the index files", qPrintable(inFolder));
    return false;
  }
  // Brings the old files up to date on disk, as the backup below copies the files and not the nets
  // in memory.
  if (!synchronizeAndTruncateFiles(true)) return false;
  if (errors) {
    bracketed([&] {
      for (size_t i = files_.size(); i-- > 0;)
        if (selected[i]) *errors += files_[i]->net()->verifyDendriformPools(VerifyInMemory);
    });
    if (*errors) return false;
  }
  interruptDreaming();
  progressReset(progress, double(files_.size()));
  const uint32_t oldTopID = topID_;
  // Fewer neurons than the top ID means that there are gaps. Ten neurons with top ID 25 are
  // renumbered 1 to 10; ten with top ID 10 are left alone. The new IDs wait in the temporary field
  // until all files are in place, so the neurons and the index keep the old ones if a step fails.
  if (optimizeIDs && numberOfNeurons() < topID_) {
    uint32_t next = 0;
    for (size_t i = files_.size(); i-- > 0;)
      forEachNeuronOf(files_[i]->net(), [&](Neuron* n) { n->temporary.neuronID = ++next; });
    topID_ = next;
  } else {
    optimizeIDs = false;
  }
  // Every selected net is written to "<file>-" first. Nothing at the net
  // files' own paths changes until all of them are written.
  std::vector<QString> temporaries(files_.size());
  std::vector<uint16_t> versions(files_.size());
  std::vector<uint32_t> topIDs(files_.size());
  std::vector<bool> switched(files_.size(), false);
  bool ok = true;
  for (size_t i = files_.size(); i-- > 0 && ok;) {
    NeuralNet* net = files_[i]->net();
    versions[i] = net->header().version;
    topIDs[i] = net->header().topID;
    if (selected[i]) {
      temporaries[i] = NetFile::pathForBackup(files_[i]->path(), false, {}, true);
      bool netUpdate = update && !net->isUpToDate();
      if (netUpdate) net->mutableHeader().version = NetVersion105;
      net->mutableHeader().topID = topID_;
      removeFile(temporaries[i]);
      ok = files_[i]->writeToFile(temporaries[i], {.set = true,
                                                   .update = netUpdate,
                                                   .tempIDs = optimizeIDs,
                                                   .wordRoomDivisor = options.wordRoomDivisor});
      switched[i] = ok;
    }
    progressStep(progress);
  }
  QString folder = inFolder;
  // The archive service returns the name of the folder it really used, which can differ from the
  // prefix; the caller receives it through usedFolder.
  if (ok && backup && !folder.isEmpty()) folder = services::archiveDirectoryContentsAtPath(resolvedPath_, inFolder, numberOfBackups);
  // The switch: a backup is a copy made first; the old file is kept as a
  // hard link until every compacted file is in place, so that a failed
  // rename can put every old file back.
  std::vector<QString> keeps(files_.size());
  std::vector<bool> renamed(files_.size(), false);
  for (size_t i = files_.size(); i-- > 0 && ok;) {
    if (!selected[i]) continue;
    const QString p = files_[i]->path();
    if (backup) {
      QString target = NetFile::pathForBackup(p, true, folder, true);
      removeFile(target);
      ok = !shouldFailFileOperation(FileOperation::Write, target) && LayeredFile::copyAsItReads(p, target);
    }
    keeps[i] = p + QStringLiteral(".old");
    // link() fails if its new name exists, so a leftover from an earlier run has to go first.
    removeFile(keeps[i]);
    // The second name keeps the old data reachable when the rename below replaces the first. Where
    // a hard link cannot be made, a full copy does the same job.
    if (ok && ::link(QFile::encodeName(p).constData(), QFile::encodeName(keeps[i]).constData()) != 0)
      ok = services::copyPath(p, keeps[i]);
    ok = ok && file_internal::renamePath(temporaries[i], p);
    // True only once the compacted file has taken the old name; the rollback uses it to tell which
    // files must be put back.
    renamed[i] = ok;
  }
  if (!ok) {
    // Every old file goes back under its name; the nets that moved to a
    // compacted copy have no file of their own any more, so the brain closes
    // its files and becomes read-only (a single net that never moved keeps
    // its file and stays writable).
    logMessage(LogLevel::Plain, QStringLiteral("Optimization failed. Closing files."));
    bool anySwitched = std::find(switched.begin(), switched.end(), true) != switched.end();
    bool close = files_.size() > 1 || anySwitched;
    for (size_t i = files_.size(); i-- > 0;) {
      // A replaced file is restored by renaming the kept one over it. Where the replacement did
      // not happen, the old file is still in place and the kept name is just an extra one to
      // remove.
      if (renamed[i]) file_internal::renamePath(keeps[i], files_[i]->path());
      else if (!keeps[i].isEmpty()) removeFile(keeps[i]);
      if (!temporaries[i].isEmpty()) removeFile(temporaries[i]);
      files_[i]->net()->mutableHeader().version = versions[i];
      files_[i]->net()->mutableHeader().topID = topIDs[i];
      if (close) {
        files_[i]->closeFile();
        files_[i]->net()->setReadOnly(true);
      }
    }
    topID_ = oldTopID;
    if (close) readOnly_ = true;
    continueDreaming();
    return false;
  }
  // The kept files are the only way back, so they are removed only after every rename has
  // succeeded.
  for (const QString& keep : keeps)
    if (!keep.isEmpty()) removeFile(keep);
  // The old files' update layers went with them.
  for (size_t i = 0; i < files_.size(); ++i)
    if (selected[i] && !LayeredFile::removeLayers(files_[i]->path()))
      logMessage(LogLevel::Error, QStringLiteral("The update layers of %1 could not be removed").arg(files_[i]->path()));
  if (optimizeIDs) {
    index_.clear();
    // One slot for each ID from 0 to topID_, with at least one table step.
    if (useIDTable(topID_, numberOfNeurons())) index_.makeTable(std::max<uint64_t>(topID_ + 1, NeuronIDIndex::TableStep));
    else index_.makeHash(numberOfNeurons());
    for (size_t i = files_.size(); i-- > 0;)
      forEachNeuronOf(files_[i]->net(), [&](Neuron* n) {
        // The neuron must have its new ID before it is added, because the index files it under
        // that ID.
        n->setID(n->temporary.neuronID);
        index_.add(n);
      });
  }
  continueDreaming();
  if (usedFolder) *usedFolder = folder;
  return true;
}

uint64_t Brain::verifyDendriformPools(int32_t mode) {
  uint64_t errors = 0;
  bracketed([&] { errors = verifyAllDendriformPools(neuralNets(), neuralNets(), mode); });
  _freeIOBuffer();
  return errors;
}

uint64_t Brain::verifyDendriformPools(int32_t mode, uint64_t type) {
  // For a type outside this range nothing is checked and the result is 0.
  if (type == 0 || type >= NeuralNet::numberOfAtomicTypes()) return 0;
  uint64_t errors = 0;
  bracketed([&] { errors = verifyDendriformPoolsOfType(neuralNets(), neuralNets(), mode, type); });
  _freeIOBuffer();
  return errors;
}

uint64_t Brain::verifyBrainAndDendriformPools(bool checkCounts, bool checkCRCs) {
  uint64_t errors = 0;
  bracketed([&] {
    // Each entry in the returned list counts as one error; the checksum errors of every net are
    // added when asked for.
    errors = verifyPoolsOfNeurons(neuralNets(), checkCounts, false).size();
    if (checkCRCs)
      for (auto& file : files_) errors += verifyAtomicCRCs(file->net());
  });
  _freeIOBuffer();
  return errors;
}

uint64_t Brain::verifyCRCs() {
  uint64_t errors = 0;
  bracketed([&] {
    for (auto& file : files_) errors += verifyAtomicCRCs(file->net());
  });
  _freeIOBuffer();
  return errors;
}

bool Brain::repairBrainAndDendriformPools(bool checkCounts, ProgressIndicator* progress) {
  bool ok = false;
  bracketed([&] { ok = repairPoolsOfNeurons(neuralNets(), checkCounts, progress); });
  _freeIOBuffer();
  return ok;
}

uint64_t Brain::verifyOnDisk(bool map, ProgressIndicator* progress) {
  uint64_t errors = 0;
  bracketed([&] {
    progressReset(progress, double(files_.size()));
    for (auto& file : files_) {
      errors += file->verifyOnDisk(map);
      progressStep(progress);
    }
  });
  return errors;
}

// ---- dreaming and locking ---------------------------------------------------------------------

void Brain::setDreamingStep(DreamingStep step) { gDreamingStep.store(step); }

// Clears 0x0800 and sets 0x0080, and adds NeuronChanged only if one of them really changed: a
// neuron that has 0x0080 and not 0x0800 keeps its flags as they are. No pause is taken here, so it
// must not run beside a dream pass.
void Brain::markNeuronsForDreaming(NeuralNet* net) {
  forEachNeuronOf(net, [](Neuron* n) {
    uint16_t f = n->flags();
    if (f & 0x0800) f = uint16_t((f & ~0x0800) | NeuronChanged);
    if (!(f & 0x0080)) f |= 0x0080 | NeuronChanged;
    n->setRawFlags(f);
  });
}

void Brain::enableDreaming(bool yes) {
  if (yes) {
    if (dreaming_.load()) return;
    // A finished thread stays joinable, and assigning a new std::thread over a joinable one ends
    // the program.
    if (dreamThread_.joinable()) dreamThread_.join();  // a finished pass
    for (auto& file : files_)
      if (file->net()->numberOfPartialContainers() == 0 && file->net()->canDream()) markNeuronsForDreaming(file->net());
    stopDreaming_ = false;
    restartDreaming_ = false;
    dreaming_ = true;  // set before the thread runs, so that interruptions wait for it
    dreamThread_ = std::thread([this] { dream(); });
    return;
  }
  // Waits for the pass to end. The stop flag also frees a handler parked by an interruption, so
  // this works while one is held. It must not be called on the dream thread, which would be
  // waiting for itself.
  restartDreaming_ = false;
  stopDreaming_ = true;
  while (dreaming_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (dreamThread_.joinable()) dreamThread_.join();
  stopDreaming_ = false;
}

void Brain::dream() {
  DreamingStep step = gDreamingStep.load();
  for (size_t i = 0; i < files_.size() && !stopDreaming_.load(); ++i) {
    NeuralNet* net = files_[i]->net();
    if (!net->canDream() || stopDreaming_.load()) continue;
    // A pass splits the net's containers, then joins what is no longer
    // worth a container (a step installed instead replaces both).
    if (step) {
      step(net, &Brain::dreamingHandler, this);
      continue;
    }
    if (!stopDreaming_.load()) net->splitContainersWithHandler(&Brain::dreamingHandler, this);
    if (!stopDreaming_.load()) net->joinContainersWithHandler(&Brain::dreamingHandler, this);
  }
  // Cleared as the last step: interruptDreaming and enableDreaming stop waiting from here on, and
  // the thread needs only to be joined.
  dreaming_ = false;
}

// Called between steps on the dream thread; this is where it parks while an interruption is held.
// The result says whether to go on. A caller that passes restart receives a pending restart
// request, which is cleared in the same step; for one that passes null, such a request ends the
// work.
bool Brain::dreamingHandler(Neuron*, void* context, bool* restart) {
  Brain* brain = static_cast<Brain*>(context);
  while (brain->interrupting_.load() > 0 && !brain->stopDreaming_.load()) {
    // Set on each turn, because a new interruption may begin and reset the flag while this thread
    // still sleeps from the one before.
    brain->interrupted_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (restart) {
    *restart = brain->restartDreaming_.exchange(false);
    return !brain->stopDreaming_.load();
  }
  return !brain->stopDreaming_.load() && !brain->restartDreaming_.load();
}

// The first interruption waits until the dream thread has parked or its pass is over; nested ones
// only raise the count. A first interruption from the dream thread itself would wait forever.
void Brain::interruptDreaming() {
  if (interrupting_.fetch_add(1) != 0) return;
  interrupted_ = false;
  while (!interrupted_.load() && dreaming_.load()) std::this_thread::yield();
}

// Must match one interruptDreaming. An extra call would leave the count off zero, and the next
// interruption would return without waiting.
void Brain::continueDreaming() { interrupting_.fetch_sub(1); }

// Refused during a pass, since the flags are changed without a pause. Unlike enableDreaming, it
// marks every net, including those that cannot dream at present.
bool Brain::reInitDreaming() {
  if (dreaming_.load()) return false;
  for (auto& file : files_) markNeuronsForDreaming(file->net());
  return true;
}

// Takes the pause, then the brain's lock, then each net's lock in file order. Each call needs one
// unlock, which releases the nets before the brain and resumes dreaming last.
void Brain::lock() {
  interruptDreaming();
  lock_.lock();
  for (auto& file : files_) file->net()->lock();
}

void Brain::unlock() {
  for (auto& file : files_) file->net()->unlock();
  lock_.unlock();
  continueDreaming();
}

bool Brain::tryLock() {
  // The brain's lock is tried before dreaming is paused, so a refusal leaves nothing to undo.
  // After that the call can still wait for the dream thread and the nets' locks; success is undone
  // by unlock.
  if (!lock_.try_lock()) return false;
  interruptDreaming();
  for (auto& file : files_) file->net()->lock();
  return true;
}

}  // namespace orvix::storage
