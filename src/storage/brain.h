// Brain: the nets of an index as one object with one neuron-ID space.
//
// A brain owns an ordered list of nets (each with its NetFile) that share
// one ID space: every neuron of every net has a unique ID, links cross the
// nets by these IDs, and the brain keeps the lookup from ID to neuron (a flat
// table, or a hash when the IDs are sparse). On disk a brain is a folder of
// net files "<name>-1.<ext>" … ("Vesmor-1.ovIndex" … "Vesmor-10.ovIndex").
//
//   int error = 0;
//   auto brain = Brain::initWithContentsOfDirectory(
//       folder, {.readOnly = true, .fileName = "Vesmor", .fileExtension = "ovIndex", .count = 10, .mapping = true},
//       &error);
//   if (brain->tryLock()) { …; brain->unlock(); }
//
// Opening never waits for another process: net files are locked with
// non-blocking flock (a writer excludes everyone, readers share). Dreaming
// is a background pass that reorganises containers; every brain operation
// that reads or changes neurons runs inside the interruption bracket
// (interruptDreaming … continueDreaming), and lock/tryLock give one thread
// the brain and all its nets (brain lock first, then the nets in order).
//
// Thread-safety: the dreaming flags and the interruption count are atomics;
// everything else is used by the thread that holds lock() (or the only
// thread there is).
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/neural_net.h"
#include "engine/verification.h"
#include "storage/net_file.h"

namespace orvix::storage {

// What an owner may supply per net (classes); separate memory zones are not
// modelled (the general heap serves every brain).
class BrainOwner {
 public:
  virtual ~BrainOwner() = default;
  virtual const engine::NeuronClass* containerClassForNet(uint64_t) { return nullptr; }
  virtual const engine::NeuronClass* atomicClassForNet(uint64_t) { return nullptr; }
};

// The work of one dreaming pass over a net (split, then join, of its
// containers). `handler` answers false when the pass is to stop; with a
// restart flag it tells whether to start the scan again.
using engine::DreamingHandler;
using DreamingStep = void (*)(engine::NeuralNet* net, DreamingHandler handler, void* context);

// How Brain::initWithContentsOfDirectory opens a folder of nets.
struct BrainOpenOptions {
  bool overrideLock = false;                        // take the folder's lock file even when a live process holds it
  bool readOnly = false;                            // open for reading only; never creates the folder
  QString fileName;                                 // stem of the net files ("Vesmor" for "Vesmor-1.ovIndex")
  QString fileExtension;                            // extension of the net files ("ovIndex")
  uint64_t count = 0;                               // number of nets in the folder
  bool backup = false;                              // after a good load, copy the nets to a backup
  uint64_t numberOfBackups = 0;                     // dated backup folders kept under backupFolder
  QString backupFolder;                             // prefix of the dated backup folders; empty: none
  bool mapping = false;                             // map the net files instead of reading them
  bool swapIn = false;                              // prepare the nets to be swapped in while loading
  const engine::NeuronClass* containerClass = nullptr;  // class of container neurons; null: the net's own
  const engine::NeuronClass* atomicClass = nullptr;     // class of atomic neurons; null: the net's own
  BrainOwner* owner = nullptr;                      // supplies per-net classes; may be null
  engine::ProgressIndicator* progress = nullptr;    // told of each net loaded; may be null
};

// How Brain::compressContentsOnlyIfNecessary (and compressContentsAndUpdate)
// rewrites the net files.
struct BrainCompressOptions {
  bool update = false;                            // rewrite out-of-date nets in the current version
  bool backup = false;                            // keep copies of the old files as the backup
  uint64_t numberOfBackups = 0;                   // dated backup folders kept under backupFolder
  QString backupFolder;                           // prefix of the dated backup folders; empty: beside the files
  QString* usedFolder = nullptr;                  // when set, receives the backup folder actually used
  bool optimizeIDs = false;                       // renumber the neuron IDs 1..N when there are gaps
  uint64_t* errors = nullptr;                     // when set, the pools are verified first and the count lands here
  engine::ProgressIndicator* progress = nullptr;  // told of each net written; may be null
  // When set, the nets it answers true for are rewritten and no others
  // (the orphaned-space threshold is not asked).
  std::function<bool(const NetFile&)> select;
  // Room after words' blocks (NetFileWriteOptions::wordRoomDivisor).
  uint32_t wordRoomDivisor = 0;
};

class Brain final : public engine::NeuronIDSpace {
 public:
  Brain();
  ~Brain() override;
  Brain(const Brain&) = delete;
  Brain& operator=(const Brain&) = delete;

  // An in-memory brain of `count` nets.
  static std::unique_ptr<Brain> initWithNumberOfNets(uint64_t count, const engine::NeuronClass* containerClass,
                                                     const engine::NeuronClass* atomicClass, BrainOwner* owner);
  // What a load of the folder's nets "<name>-N.<ext>" takes in memory, from
  // the bytes of their files and update layers: its neurons take about one
  // and a half times the bytes they are read from.
  static uint64_t expectedLoadMemory(const QString& directory, const QString& fileName, const QString& fileExtension);
  // Opens (or, writable, creates) the folder of nets; null with *error set
  // (NetOpenError) on failure. A brain whose load failed comes back
  // read-only with initDidFail set.
  static std::unique_ptr<Brain> initWithContentsOfDirectory(const QString& directory, const BrainOpenOptions& options,
                                                             int* error);
  // Whether the ID index is a table (else a hash) for this many neurons.
  static bool useIDTable(uint64_t topID, uint64_t numberOfNeurons) {
    return 4 * topID <= 8 * numberOfNeurons + 4194304;
  }

  // ---- the ID space ----
  uint32_t nextNeuronID() override;
  engine::NeuronIDIndex* idIndex() override { return &index_; }
  engine::Neuron* neuronWithID(uint32_t id) override;
  uint32_t topID() const { return topID_; }
  bool shouldOptimizeIDs() const { return index_.hasHash(); }
  void releaseHash() { index_.clear(); }

  // ---- nets and queries ----
  const QString& name() const { return name_; }
  const QString& path() const { return path_; }
  bool readOnly() const { return readOnly_; }
  bool initDidFail() const { return initDidFail_; }
  uint64_t numberOfNeuralNets() const { return files_.size(); }
  engine::NeuralNet* neuralNetAtIndex(uint64_t index) const;
  NetFile* netFileAtIndex(uint64_t index) const { return files_.at(index).get(); }
  std::vector<engine::NeuralNet*> neuralNets() const override;
  engine::NeuralNet* neuralNetWithID(uint16_t id) const;
  uint64_t minVersion() const;
  uint64_t maxVersion() const;
  void setVersion(uint64_t version);
  bool isUpToDate() const;
  bool isUnknownVersion() const;
  bool isEmpty() const;
  bool isOpen() const;
  bool didDream() const;
  uint64_t numberOfNeurons() const;
  uint64_t numberOfMetaNeurons() const;
  uint64_t numberOfAtomics() const;
  uint64_t numberOfAtomicsOfType(uint64_t type) const;
  uint64_t numberOfAtomicsOfType(uint64_t type, uint64_t userFlags);
  uint64_t numberOfDendriforms();
  uint64_t numberOfParents();
  uint64_t numberOfChildren();
  std::vector<engine::Neuron*> atomicsOfType(uint64_t type);
  std::vector<engine::Neuron*> atomicsOfType(uint64_t type, uint64_t userFlags);
  // The handler forms: the atomics the handler answers true for (nothing
  // without a handler).
  uint64_t numberOfAtomicsOfType(uint64_t type, engine::NeuralNet::NeuronHandler handler, void* context);
  std::vector<engine::Neuron*> atomicsOfType(uint64_t type, engine::NeuralNet::NeuronHandler handler, void* context);
  uint64_t contentSizeOfAtomicsOfType(uint64_t type);
  uint64_t failedInit() const;
  uint64_t failedNeurons2Init() const;
  uint64_t failedAtomics2Init() const;
  uint64_t failedSwapIns() const;
  uint64_t swapIns() const;
  uint64_t swapOuts() const;
  // Sums over the nets into the non-null out-values.
  void failedInitOfParents(uint64_t* parents, uint64_t* children, uint64_t* connections) const;
  void neuronsInMemory(uint64_t* inMemory, uint64_t* inCache, uint64_t* onDisk) const;
  void setSelfOrganization(int32_t mode);
  bool reInit();
  void didChangePath(const QString& path);
  void unlockFile();

  // ---- loops over every net (inside the interruption bracket) ----
  void resetStimulation();
  void resetStimulationAndFiredState(bool firedState);
  void resetFiredState();
  void resetStimulationOfAtomicsOfType(uint64_t type);
  void resetStimulationAndFiredState(bool firedState, uint64_t type);
  void resetStimulationOfMetaNeurons();
  void resetStimulationAndFiredStateOfMetaNeurons(bool firedState);
  void resetFiredStateOfAtomicsOfType(uint64_t type);
  void resetFiredStateOfMetaNeurons();
  // The search keys and word keys of every net's strings and containers.
  void resetSearchKeys();
  void swapIn();
  void swapInAtomicsOfType(uint64_t type);
  void swapOut();
  void swapOutAtomicsOfType(uint64_t type);
  void garbageCollect();
  void _freeIOBuffer();

  // ---- firing through all nets ----
  void fireTo(const engine::FiringOptions& options);
  void fireAtomicsOfType(uint64_t type, const engine::FiringOptions& options);

  // ---- persistence ----
  bool flushContents(uint64_t* errors = nullptr, engine::ProgressIndicator* progress = nullptr);
  bool synchronizeFiles();
  bool synchronizeAndTruncateFiles(bool full);
  bool closeFiles();
  bool setPath(const QString& path);
  bool writeContentsToDirectory(const QString& directory, const QString& fileName, const QString& fileExtension,
                                uint64_t* errors, engine::ProgressIndicator* progress);
  uint64_t usedSpaceOnDisk();
  uint64_t orphanedSpaceOnDisk();
  void getSpaceOnDiskUsed(uint64_t* used, uint64_t* orphaned);
  bool sufficientDiskSpaceAvailable(int64_t factor);
  void setDelayedDeleteAfterFlush(bool yes);
  void setRecycleDeletedBlocks(bool yes);
  bool backupCopy(bool copy, const QString& inFolder);
  bool canSwitchToBackupInFolder(const QString& inFolder) const;
  static bool switchDirectory(const QString& directory, const QString& fileName, const QString& fileExtension,
                              uint64_t count, const QStringList& additionalFiles, const QString& inFolder);
  bool compressContentsOnlyIfNecessary(bool onlyIfNecessary, float orphanedSpaceIsAbove,
                                       const BrainCompressOptions& options);
  bool compressContentsAndUpdate(const BrainCompressOptions& options) {
    return compressContentsOnlyIfNecessary(false, 0.0f, options);
  }
  uint64_t verifyDendriformPools(int32_t mode);
  // The pools of one atomic type only; 0 for type 0 or an unknown type.
  uint64_t verifyDendriformPools(int32_t mode, uint64_t type);
  uint64_t verifyBrainAndDendriformPools(bool checkCounts, bool checkCRCs);
  uint64_t verifyCRCs();
  bool repairBrainAndDendriformPools(bool checkCounts, engine::ProgressIndicator* progress);
  uint64_t verifyOnDisk(bool map, engine::ProgressIndicator* progress);

  // ---- dreaming and locking ----
  static void setDreamingStep(DreamingStep step);
  void enableDreaming(bool yes);
  bool isDreaming() const { return dreaming_.load(); }
  bool isInterrupted() const { return interrupting_.load() > 0 && interrupted_.load(); }
  void interruptDreaming();
  void continueDreaming();
  void restartDreaming() { restartDreaming_.store(dreaming_.load()); }
  bool reInitDreaming();
  static bool dreamingHandler(engine::Neuron* container, void* brain, bool* restart);
  void lock();
  void unlock();
  bool tryLock();

 private:
  void addNeuralNetToBrain(std::unique_ptr<NetFile> file, const engine::NeuronClass* containerClass,
                           const engine::NeuronClass* atomicClass, BrainOwner* owner);
  void buildIDIndex();
  // Drops every link and the brain's references; the nets keep the neurons
  // that someone else still holds.
  void dropAllNeurons();
  void markNeuronsForDreaming(engine::NeuralNet* net);
  void dream();
  template <typename F>
  void bracketed(F f) {
    interruptDreaming();
    f();
    continueDreaming();
  }

  std::vector<std::unique_ptr<NetFile>> files_;
  engine::NeuronIDIndex index_;
  uint32_t topID_ = 0;
  std::mutex lock_;
  QString path_;
  QString resolvedPath_;
  QString name_;
  QString lockFile_;
  bool initDidFail_ = false;
  bool readOnly_ = false;
  std::atomic<bool> dreaming_{false};
  std::atomic<bool> stopDreaming_{false};
  std::atomic<bool> restartDreaming_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<int64_t> interrupting_{0};
  std::thread dreamThread_;
};

}  // namespace orvix::storage
