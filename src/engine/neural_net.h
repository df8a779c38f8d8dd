// NeuralNet: one net of the associative index.
//
// A net owns the neurons of one layer (the words of titles, of texts, URLs
// …), keeps them in one pool per atomic type, finds the neuron of a value
// through per-type lookup structures (a direct table, a unique hash or a
// non-unique hash) and numbers its neurons. A standalone net keeps its own
// ID table (or, for sparse IDs, an ID hash) and highest ID; a net of a brain
// uses the brain's (NeuronIDSpace).
//
//   auto net = NeuralNet::neuralNet();
//   net->setConversionTable(text::initUpperCharsTable());
//   net->initHashForType(StringType, AtomicString::maxHash());
//   Ref<Neuron> apple = net->createNeuronWithString(QStringLiteral("apple"));
//   net->lookupNeuronWithString(QStringLiteral("APPLE"));   // the same neuron
//
// The header values (version, cache size, default threshold, flags, highest
// ID) are what the header record of the net file stores; see
// docs/formats/net-records.md.
//
// Ownership: a net holds references only on the neurons of types whose retain
// switch is set, and on its dummy neuron; other neurons live while someone
// (a caller, or the links of other neurons) holds them. Destroying the net
// drops its references, frees every pool and detaches the neurons that are
// still held elsewhere.
//
// Thread-safety: none of the operations locks. The caller holds the net's
// lock (lock/tryLock) or its brain's; even lookups change pool order on
// read-only nets.
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/atomic.h"
#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"
#include "engine/context_pools.h"
#include "engine/firing.h"
#include "engine/hash_tables.h"
#include "engine/net_storage.h"
#include "engine/neuron.h"
#include "text/character_tables.h"

namespace orvix::search {
class SignalNeuron;
}

namespace orvix::engine {

// Asked by split and join before each step: false leaves the container
// alone; setting *restart (when given) starts the walk again.
using DreamingHandler = bool (*)(Neuron* container, void* context, bool* restart);

// Versions of the net file.
inline constexpr uint16_t NetVersion100 = 0x0100;
inline constexpr uint16_t NetVersion101 = 0x0101;
inline constexpr uint16_t NetVersion102 = 0x0102;
inline constexpr uint16_t NetVersion105 = 0x0105;

// The header values of a net, as the header record stores them.
struct NetHeader {
  uint16_t version = NetVersion105;
  uint16_t reserved = 0;
  uint32_t cacheSize = 0;
  float defaultThreshold = 0.5f;
  uint32_t flags = 0;
  uint32_t topID = 0;
};
inline constexpr uint32_t NetCanDreamFlag = 1u << 0;
inline constexpr uint32_t NetCanSwapFlag = 1u << 1;
inline constexpr uint32_t NetSplitModeShift = 2;
inline constexpr uint32_t NetMutableFlag = 1u << 5;
inline constexpr uint32_t NetIDShift = 6;
inline constexpr uint32_t NetAtomizeWords2StringsFlag = 1u << 22;
inline constexpr uint32_t NetReservedFlagsMask = 0xFF800000u;

// The header record: 18 bytes (L = 16, no topID) or 22 bytes (L = 20).
uint32_t netHeaderRecordSize(uint16_t version);
// Writes the record with L = 20 when `withTopID`, else 16; answers its length.
uint64_t writeNetHeaderRecord(const NetHeader& header, bool withTopID, uint8_t* dst);
// Reads a header record (code 1, L 16 or 20), raising old versions and
// clearing reserved flags; *withTopID tells the form. Fields absent from the
// record keep the values `header` had. False for anything else.
bool readNetHeaderRecord(const uint8_t* bytes, uint64_t length, NetHeader* header, bool* withTopID,
                         Error* error);

// A type pool: the doubly linked list of the type's neurons.
struct AtomicPool {
  Neuron* head = nullptr;
  Neuron* tail = nullptr;
  uint64_t count = 0;
};

// The net's scratch buffer for reading and writing records.
struct IOBuffer {
  uint8_t* buffer = nullptr;
  uint64_t length = 0;
  bool locked = false;
};
void lockIOBuffer(IOBuffer* buffer);
void unlockIOBuffer(IOBuffer* buffer);
void freeIOBuffer(IOBuffer* buffer);
inline uint64_t getIOBufferSize(const IOBuffer* buffer) { return buffer->length; }
// Makes room for n bytes: a long enough buffer is kept, a shorter one grows
// to n rounded up to the page size, a missing one gets 65536 bytes for
// n ≤ 0xFFFF, else n page-rounded. False (and no buffer) on failure.
bool growIOBuffer(IOBuffer* buffer, uint64_t n);

// What the net creates for value neurons and containers: a factory of the
// neuron class and the class's deserialisation hooks.
struct NeuronClass {
  const char* name = "Neuron";
  Neuron* (*allocate)() = nullptr;
  uint64_t (*willDeserializeBytes)(const uint8_t*, uint64_t, RecordInput*, uint64_t) = nullptr;
  uint64_t (*extraBytesForDeserialization)(const uint8_t*, uint64_t, RecordInput*, uint64_t) = nullptr;
  static const NeuronClass* neuron();
};

// A value class registered with the nets (types 13 and above).
struct AtomicClass {
  const char* name = nullptr;
  Ref<Atomic> (*read)(const PersistentRecord& record) = nullptr;
  uint64_t (*maxHash)() = nullptr;
};

// The ID table (dense IDs) or ID hash (sparse IDs) of a standalone net or a brain.
class NeuronIDIndex {
 public:
  static constexpr uint64_t TableStep = 16384;
  void makeTable(uint64_t count);
  void makeHash(uint64_t capacity);
  void clear();
  bool hasTable() const { return !table_.empty(); }
  bool hasHash() const { return hash_ != nullptr; }
  uint64_t tableSize() const { return table_.size(); }
  // Enters the neuron; a taken slot or key logs "Internal inconsistency:
  // Duplicate ID %08x" and keeps the old entry. False for a duplicate.
  bool add(Neuron* neuron);
  void remove(Neuron* neuron);
  Neuron* lookup(uint32_t id) const;
  // The table's slots (null without a table), for loops that look up many
  // IDs: slot i holds the neuron with ID i, or null.
  Neuron* const* tableSlots() const { return table_.empty() ? nullptr : table_.data(); }

 private:
  std::vector<Neuron*> table_;
  std::unique_ptr<UniqueHashTable<Neuron>> hash_;
};

// What a net needs of the brain that owns it: the shared ID space.
class NeuronIDSpace {
 public:
  virtual ~NeuronIDSpace() = default;
  // The next neuron ID, or 0 when none is left.
  virtual uint32_t nextNeuronID() = 0;
  virtual NeuronIDIndex* idIndex() = 0;
  virtual Neuron* neuronWithID(uint32_t id) = 0;
  // The nets that share the space, in order (none when it does not list them).
  virtual std::vector<NeuralNet*> neuralNets() const { return {}; }
};

// The neuron with that ID in an ID hash, or null.
Neuron* neuronForIDInHashTable(const UniqueHashTable<Neuron>& table, uint32_t id);
// Enters every neuron of the net's pool of the type into the ID hash; a
// neuron whose ID is taken is logged ("Internal inconsistency: Duplicate ID
// %08x"), counted as a failed neuron of the net and left out.
void addNeuronsOfTypeToIDHash(NeuralNet* net, uint64_t type, UniqueHashTable<Neuron>& table);

class NeuralNet {
 public:
  // ownIDTable: a standalone net with an ID table of 16384 slots; false for
  // a net whose brain resolves IDs.
  explicit NeuralNet(bool ownIDTable = true);
  static std::unique_ptr<NeuralNet> neuralNet() { return std::make_unique<NeuralNet>(true); }
  virtual ~NeuralNet();
  NeuralNet(const NeuralNet&) = delete;
  NeuralNet& operator=(const NeuralNet&) = delete;

  static uint64_t maxVersion();
  static void setMaxVersion(uint64_t version);

  // ---- registry of value classes (process-wide) ----
  // Answers the record code 27 + i (the same code for a class registered
  // before); NotFound when no more classes can be stored in a net file.
  static uint64_t registerAtomicClass(const AtomicClass* cls);
  static const AtomicClass* registeredAtomicClass(uint64_t recordCode);
  static uint64_t atomicTypeForRegisteredClass(const AtomicClass* cls);
  static uint64_t numberOfAtomicTypes();

  // ---- header values and flags ----
  const NetHeader& header() const { return header_; }
  NetHeader& mutableHeader() { return header_; }
  uint64_t version() const { return header_.version; }
  void setVersion(uint64_t version);
  bool isUpToDate() const { return header_.version > 0x0104; }
  bool isUnknownVersion() const;
  bool canDream() const { return header_.flags & NetCanDreamFlag; }
  void setCanDream(bool yes);
  bool canSwap() const { return header_.flags & NetCanSwapFlag; }
  void setCanSwap(bool yes, uint64_t cacheSize);
  uint64_t cacheSize() const { return header_.cacheSize; }
  uint64_t splitMode() const { return (header_.flags >> NetSplitModeShift) & 7; }
  void setSplitMode(uint64_t mode);
  bool isMutable() const { return header_.flags & NetMutableFlag; }
  void setMutable(bool yes);
  uint16_t netID() const { return static_cast<uint16_t>(header_.flags >> NetIDShift); }
  void setNetID(uint16_t id);
  bool atomizeWords2Strings() const { return header_.flags & NetAtomizeWords2StringsFlag; }
  void setAtomizeWords2Strings(bool yes);
  // The pool type of word strings: 12, or 2 when words are containers.
  uint64_t atomicTypeOfStrings() const { return atomizeWords2Strings() ? StringType : MetaType; }
  float defaultThreshold() const { return header_.defaultThreshold; }
  void setDefaultThreshold(float threshold) { header_.defaultThreshold = threshold; }
  uint64_t minSplitLen() const { return minSplitLen_; }
  void setMinSplitLen(uint64_t length) { minSplitLen_ = length < 3 ? 2 : length; }
  float dynamicSplitLen() const { return dynamicSplitLen_; }
  void setDynamicSplitLen(float value) { dynamicSplitLen_ = value > 1.0f ? 1.0f : value < 0.0f ? 0.0f : value; }
  bool indexed() const { return indexed_; }
  void setIndexed(bool yes) { indexed_ = yes; }
  uint64_t contentFlags() const { return contentFlags_; }
  void setContentFlags(uint64_t flags) { contentFlags_ = flags; }
  void setIndexed(bool yes, uint64_t flags) { indexed_ = yes, contentFlags_ = flags; }
  bool delayedDeleteAfterFlush() const { return delayedDeleteAfterFlush_; }
  void setDelayedDeleteAfterFlush(bool yes) { delayedDeleteAfterFlush_ = yes; }
  bool recycleDeletedBlocks() const { return recycleDeletedBlocks_; }
  void setRecycleDeletedBlocks(bool yes) { recycleDeletedBlocks_ = yes; }
  int32_t selfOrganization() const { return selfOrganize_; }
  void setSelfOrganization(int32_t mode) { selfOrganize_ = mode; }
  bool didDream() const { return numberOfSplittedContainers_ + numberOfPartialContainers_ != 0; }
  text::ConversionTable conversionTable() const { return conversionTable_; }
  void setConversionTable(text::ConversionTable table) { conversionTable_ = table; }
  QString description() const { return QStringLiteral("NeuralNet %1").arg(netID()); }

  // ---- neuron classes ----
  void setContainerClass(const NeuronClass* cls) { containerClass_ = cls ? cls : NeuronClass::neuron(); }
  void setAtomicClass(const NeuronClass* cls) { atomicClass_ = cls ? cls : NeuronClass::neuron(); }
  const NeuronClass* containerClass() const { return containerClass_; }
  const NeuronClass* atomicClass() const { return atomicClass_; }

  // ---- lock ----
  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }
  bool tryLock() { return lock_.try_lock(); }

  // ---- brain, storage and file ----
  NeuronIDSpace* brain() const { return brain_; }
  void setBrain(NeuronIDSpace* brain) { brain_ = brain; }
  NetStorage* storage() const { return storage_; }
  void setStorage(NetStorage* storage) { storage_ = storage; }
  RecordInput* openFile() const { return storage_ ? storage_->file() : nullptr; }
  bool isOpen() const { return openFile() != nullptr; }
  bool readOnly() const { return readOnly_; }
  void setReadOnly(bool yes) { readOnly_ = yes; }
  bool initDidFail() const { return initDidFail_; }
  void setInitDidFail(bool yes) { initDidFail_ = yes; }
  const QString& path() const { return path_; }
  void didChangePath(const QString& path) { path_ = path; }
  IOBuffer* ioBuffer() { return &ioBuffer_; }
  void _freeIOBuffer() { freeIOBuffer(&ioBuffer_); }

  // ---- counters ----
  uint64_t failedInit() const { return failedInit_; }
  uint64_t failedNeurons2Init() const { return failedNeurons2Init_; }
  uint64_t failedAtomics2Init() const { return failedAtomics2Init_; }
  void failedInitOfParents(uint64_t* parents, uint64_t* children, uint64_t* connections) const;
  uint64_t failedSwapIns() const { return failedChildren2Swap_ + failedConnections2Swap_ + failedParents2Swap_; }
  uint64_t swapIns() const { return swapIn_; }
  uint64_t swapOuts() const { return swapOut_; }
  void neuronsInMemory(uint64_t* inMemory, uint64_t* inCache, uint64_t* onDisk) const;
  void countFailedNeuron() { ++failedNeurons2Init_; }
  void countFailedAtomic() { ++failedAtomics2Init_; }
  void countSwapIn() { ++swapIn_; }
  uint64_t numberOfPartialContainers() const { return numberOfPartialContainers_; }
  uint64_t numberOfSplittedContainers() const { return numberOfSplittedContainers_; }

  // ---- lookup structures ----
  bool initHashForType(uint64_t type, uint64_t maxHash);
  const std::vector<Neuron*>* hashHableForType(uint64_t type) const;
  UniqueHashTable<Neuron>* uniqueHashForType(uint64_t type) const;
  NonUniqueHashTable<Neuron>* nonUniqueHashForType(uint64_t type) const;
  Neuron* lookupUniqueAtomic(uint64_t key, uint64_t type) const;
  std::optional<std::vector<Neuron*>> lookupNonUniqueAtomics(uint64_t key, uint64_t type) const;
  bool retainType(uint64_t type) const;
  void setRetain(bool retain, uint64_t type);

  // ---- IDs ----
  Neuron* neuronWithID(uint32_t id) const;
  // Rebuilds a standalone net's ID table or hash from its pools.
  void _initHash();
  void releaseHash();
  bool shouldOptimizeIDs() const { return ownIndex_.hasHash(); }
  NeuronIDIndex* idIndex() { return brain_ ? brain_->idIndex() : &ownIndex_; }

  // ---- pools and counts ----
  bool isEmpty() const { return numberOfNeurons() == 0; }
  uint64_t numberOfNeurons() const;
  uint64_t numberOfAtomics() const;
  uint64_t numberOfAtomicsOfType(uint64_t type) const;
  uint64_t numberOfMetaNeurons() const { return pools_[MetaType].count; }
  const AtomicPool* metaNeuronPool() const { return &pools_[MetaType]; }
  AtomicPool* atomicPoolOfType(uint64_t type);
  Neuron* firstNeuronOfType(uint64_t type) const;
  Neuron* lastNeuronOfType(uint64_t type) const;
  Neuron* firstMetaNeuron() const { return pools_[MetaType].head; }
  Neuron* lastMetaNeuron() const { return pools_[MetaType].tail; }
  std::vector<Neuron*> atomicsOfType(uint64_t type) const;
  uint64_t contentSizeOfAtomicsOfType(uint64_t type) const;
  uint64_t numberOfDendriforms() const;
  uint64_t numberOfParents() const;
  uint64_t numberOfChildren() const;
  uint64_t numberOfAtomicsOfType(uint64_t type, uint64_t userFlags) const;
  std::vector<Neuron*> atomicsOfType(uint64_t type, uint64_t userFlags) const;
  using NeuronHandler = bool (*)(Neuron* neuron, void* context);
  uint64_t numberOfAtomicsOfType(uint64_t type, NeuronHandler handler, void* context) const;
  std::vector<Neuron*> atomicsOfType(uint64_t type, NeuronHandler handler, void* context) const;

  // ---- creation (lookup or create) ----
  // An existing neuron is answered as it is (borrowed); a new one comes with
  // the caller's reference. Null for a bad argument or when no ID is left.
  Ref<Neuron> createNeuronWithAtomic(Atomic* atomic);
  Ref<Neuron> createNeuronWithBool(bool value);
  Ref<Neuron> createNeuronWithCharacter(char16_t character);
  Ref<Neuron> createNeuronWithUnsigned(uint64_t value);
  Ref<Neuron> createNeuronWithSigned(int64_t value);
  Ref<Neuron> createNeuronWithFloat(float value);
  Ref<Neuron> createNeuronWithFloat(float value, float round);
  Ref<Neuron> createNeuronWithDouble(double value);
  Ref<Neuron> createNeuronWithData(const QByteArray& data);
  Ref<Neuron> createNeuronWithBytes(const void* bytes, uint32_t length);
  Ref<Neuron> createNeuronWithBytesNoCopy(void* bytes, uint32_t length);
  Ref<Neuron> createNeuronWithString(const QString& string);
  Ref<Neuron> createNeuronWithCharacters(const char16_t* units, uint64_t length);
  Ref<Neuron> createNeuronWithRed(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
  Ref<Neuron> createNeuronWithRed(uint32_t red, uint32_t green, uint32_t blue);
  Ref<Neuron> createNeuronWithPoint(double x, double y);
  Ref<Neuron> createNeuronWithSize(double width, double height);
  // New atomless neurons of the container class.
  Ref<Neuron> createContainer(uint64_t parentsCapacity = 0, uint64_t childrenCapacity = 0);
  Ref<Neuron> createMetaNeuron(uint64_t parentsCapacity = 0, uint64_t childrenCapacity = 0);
  Neuron* dummyNeuron();

  // ---- lookups ----
  Neuron* lookupNeuronEqualToAtomic(const Atomic* atomic);
  Neuron* lookupNeuronEqualToAtomicOfType(const Atomic* atomic, uint64_t type);
  Neuron* findNeuronEqualToAtomicInPool(const Atomic* atomic, uint64_t type);
  Neuron* lookupNeuronWithString(const QString& string);
  Neuron* lookupNeuronWithCharacters(const char16_t* units, uint64_t count);
  Ref<search::SignalNeuron> lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options);
  Ref<search::SignalNeuron> lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                uint64_t userFlags);
  Ref<search::SignalNeuron> lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                uint64_t userFlags, uint64_t mask);
  std::vector<Ref<search::SignalNeuron>> lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                          float above);
  std::vector<Ref<search::SignalNeuron>> lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                          float above, uint64_t userFlags);
  std::vector<Ref<search::SignalNeuron>> lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                          float above, uint64_t userFlags,
                                                                          uint64_t mask);

  // Hooks for subclasses: didWrite after the whole net was written to
  // another file (a copy or a compaction, storage::NetFile::writeToFile),
  // didFlush at the end of every flush of its changes to its file (before
  // the file is synchronised).
  virtual void didWrite() {}
  virtual void didFlush() {}

  // ---- containers and contexts (containers.cpp) ----
  // Contexts from runs (neurons with repeat counters), from a plain sequence
  // (merged into runs) or from values (their neurons, created when missing).
  // Mode bits: ContextLinkChildren, ContextDistinctChildren,
  // ContextLinkParents, ContextSplit, ContextAlwaysCreate,
  // ContextSingleNeuron, ContextNeverSingle. The signal operator is accepted
  // and not used.
  Ref<Neuron> createContextWithNeurons(Neuron* const* neurons, const uint16_t* counters, uint64_t runs, uint64_t mode,
                                       int32_t signalOperator);
  Ref<Neuron> createContextWithNeurons(Neuron* const* neurons, uint64_t count, uint64_t mode, int32_t signalOperator);
  Ref<Neuron> createContextWithNeurons(const std::vector<Neuron*>& neurons, uint64_t mode, int32_t signalOperator);
  Ref<Neuron> createContextWithAtomics(const Atomic* const* atomics, uint64_t count, uint64_t mode,
                                       int32_t signalOperator);
  Ref<Neuron> createContextWithAtomics(const std::vector<const Atomic*>& atomics, uint64_t mode,
                                       int32_t signalOperator);
  Neuron* lookupContainerEqualToNeurons(Neuron* const* neurons, const uint16_t* counters, uint64_t runs);
  Neuron* lookupContainerEqualToNeurons(Neuron* const* neurons, uint64_t count);
  Neuron* lookupContainerEqualToNeurons(const std::vector<Neuron*>& neurons);
  Neuron* lookupContainerEqualToAtomics(const Atomic* const* atomics, uint64_t count);
  Neuron* lookupContainerEqualToAtomics(const std::vector<const Atomic*>& atomics);
  std::optional<std::vector<Neuron*>> containersWithAtomics(const Atomic* const* atomics, uint64_t count);
  std::optional<std::vector<Neuron*>> containersWithAtomics(const std::vector<const Atomic*>& atomics);
  std::optional<std::vector<Neuron*>> containersWithAnalogyToAtomics(const Atomic* const* atomics, uint64_t count,
                                                                     uint64_t options, float above);
  std::optional<std::vector<Neuron*>> containersWithAnalogyToAtomics(const std::vector<const Atomic*>& atomics,
                                                                     uint64_t options, float above);
  std::vector<Neuron*> joinedContainersWithAtomics(const Atomic* const* atomics, uint64_t count);
  std::vector<Neuron*> joinedContainersWithAtomics(const std::vector<const Atomic*>& atomics);
  bool creatingContext() const { return creatingContext_; }
  void setCreatingContext(bool yes) { creatingContext_ = yes; }

  // ---- split and join of containers (split_join.cpp) ----
  // Factors repeated stretches out of the container, iteration after
  // iteration; the handler (null: none) is asked before each one.
  void splitContainer(Neuron* container, bool dreaming, DreamingHandler handler, void* context);
  void splitContainersWithHandler(DreamingHandler handler, void* context);
  // Puts split containers used at most once back into their place.
  void joinContainersWithHandler(DreamingHandler handler, void* context);
  void countSplittedContainer() { ++numberOfSplittedContainers_; }
  void countPartialOnly() { ++numberOfPartialContainers_; }

  // ---- semantic analogy searches (semantic_searches.cpp) ----
  // The candidates whose context (children, parents or neighbours) is like
  // the target's above `above`, target first (when above < 1), each with its
  // analogy as signal.
  SignalNeuronArray containersUsingHandler(SelectionHandler candidates, SelectionHandler members, bool continuous,
                                           Neuron* container, const AnalogyScoring& scoring);
  SignalNeuronArray containersWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                            Neuron* container, const AnalogyScoring& scoring);
  SignalNeuronArray neuronsUsingHandler(SelectionHandler candidates, SelectionHandler members, bool continuous,
                                        Neuron* neuron, const AnalogyScoring& scoring);
  SignalNeuronArray neuronsWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                         Neuron* neuron, const AnalogyScoring& scoring);
  SignalNeuronArray neuronsWithSemanticAnalogyToNeuron(Neuron* neuron, uint64_t range, uint64_t maxDistance,
                                                       uint64_t userFlags, const AnalogyScoring& scoring);
  SignalNeuronArray neuronsUsingHandler(SelectionHandler handler, Neuron* neuron, uint64_t range,
                                        uint64_t maxDistance, const AnalogyScoring& scoring);
  // The neurons of the target's type whose neighbours inside the given
  // containers are like the target's; nullopt for missing arguments.
  std::optional<SignalNeuronArray> neuronsWithSemanticAnalogyToNeuron(Neuron* neuron,
                                                                      const std::vector<Neuron*>& containers,
                                                                      uint64_t maxDistance, uint64_t userFlags,
                                                                      const AnalogyScoring& scoring);
  std::optional<SignalNeuronArray> neuronsUsingHandler(SelectionHandler handler, Neuron* neuron,
                                                       const std::vector<Neuron*>& containers, uint64_t maxDistance,
                                                       const AnalogyScoring& scoring);
  // Clears the in-containers pool word of every neuron of the net.
  void resetContextNeuronsPool();

  // ---- stimulation and firing (firing.cpp) ----
  void resetStimulation();
  void resetStimulationAndFiredState(bool firedState);
  void resetStimulationOfAtomicsOfType(uint64_t type);
  void resetStimulationAndFiredState(bool firedState, uint64_t type);
  void resetStimulationOfMetaNeurons() { resetStimulationOfAtomicsOfType(MetaType); }
  void resetStimulationAndFiredStateOfMetaNeurons(bool firedState) { resetStimulationAndFiredState(firedState, MetaType); }
  void resetFiredState();
  void resetFiredStateOfAtomicsOfType(uint64_t type);
  void resetFiredStateOfMetaNeurons() { resetFiredStateOfAtomicsOfType(MetaType); }
  void stimulateAtomicsOfType(uint64_t type, const std::vector<const Atomic*>& atomics, StimulationHandler handler,
                              void* context, int32_t signalOperator);
  void stimulateAtomicsOfType(uint64_t type, const Atomic* const* atomics, int64_t count, StimulationHandler handler,
                              void* context, int32_t signalOperator);
  // Firing in cycles until a cycle collects nothing (maxCycles 0; capped at
  // the number of neurons + 1 so that neurons re-armed by each other cannot
  // loop for ever) or maxCycles cycles ran.
  void fireTo(const FiringOptions& options);
  void fireAtomicsOfType(uint64_t type, const FiringOptions& options);
  std::vector<Ref<search::SignalNeuron>> neuronsWithUserFlags(uint32_t userFlags, int32_t poolSelector,
                                                              bool counterRelative, Neuron* source, float above);
  void swapIn();
  void swapInAtomicsOfType(uint64_t type);
  void swapOut();
  void swapOutAtomicsOfType(uint64_t type);
  void garbageCollect();

  // ---- verification (verification.cpp) ----
  uint64_t verifyDendriformPools(int32_t mode);
  uint64_t verifyDendriformPools(int32_t mode, uint64_t type);
  uint64_t verifyCRCs();
  uint64_t verifyNeuralNetAndDendriformPools(bool checkCounts, bool checkCRCs);
  bool repairNeuralNetAndDendriformPools(bool checkCounts);

  // ---- for index storage: the file state the net keeps ----
  uint64_t deletedSpace() const { return deletedSpace_; }
  void setDeletedSpace(uint64_t bytes) { deletedSpace_ = bytes; }
  void countFailedInit() { ++failedInit_; }
  void countFailedParentsInit(uint64_t n) { failedParents2Init_ += n; }
  void countFailedChildrenInit(uint64_t n) { failedChildren2Init_ += n; }
  void countFailedParentsSwap(uint64_t n) { failedParents2Swap_ += n; }
  void countFailedChildrenSwap(uint64_t n) { failedChildren2Swap_ += n; }
  void resetSwapFailures() { failedParents2Swap_ = failedChildren2Swap_ = failedConnections2Swap_ = 0; }
  // Whether the load counts as failed (failed parents lists do not count).
  bool loadFailed() const {
    return failedInit_ + failedAtomics2Init_ + failedNeurons2Init_ + failedChildren2Init_ + failedConnections2Init_ != 0;
  }
  void countPartialContainer(bool splitted) {
    ++numberOfPartialContainers_;
    if (splitted) ++numberOfSplittedContainers_;
  }
  // Moves the neuron to the tail of its type pool (blocks appended last come last).
  void moveNeuronToEndOfPool(Neuron* neuron);
  // A loaded neuron with pool entries but no incoming links: the net keeps
  // the reference that loading gave it and drops it at teardown.
  void keepLoadedRoot(Neuron* neuron) { loadedRoots_.push_back(neuron); }
  // Makes every neuron's temporary ID its ID and rebuilds the ID index.
  void adoptTemporaryIDs();
  // One block for all parents lists and one for all children lists, sized
  // from the neurons' lists as they are (10 bytes an entry and 8 a
  // non-empty list), with a carving position at the start of each, for a
  // net that takes all list memory at once. freeStaticPools gives both
  // back; a net without lists gets no block.
  void allocStaticPools();
  void freeStaticPools();
  uint64_t staticParentPoolSize() const { return parentPoolSize_; }
  uint64_t staticChildPoolSize() const { return childPoolSize_; }
  const uint8_t* staticParentPool() const { return parentPool_.get(); }
  const uint8_t* staticChildPool() const { return childPool_.get(); }
  uint8_t* staticParentPtr() const { return parentPtr_; }
  uint8_t* staticChildPtr() const { return childPtr_; }

  // ---- reset and teardown ----
  bool reset();
  // Frees the lookup structures and appends every neuron to `out` (with a
  // reference each), giving up the net's own references.
  void releaseNeurons(std::vector<Ref<Neuron>>& out);
  bool reInit();

 private:
  friend class Neuron;
  enum class Qualify { All, AnyFlag, Masked };
  bool validPoolType(uint64_t type) const { return type >= 1 && type < numberOfAtomicTypes(); }
  bool validValueType(uint64_t type) const { return type >= 3 && type < numberOfAtomicTypes(); }
  static uint64_t valueKey(const Atomic* atomic) { return atomic->hash(); }
  uint32_t nextNeuronID();
  void registerNeuron(Neuron* neuron, uint64_t type);
  void unregisterNeuron(Neuron* neuron);
  void appendToPool(Neuron* neuron, uint64_t pool);
  void unlinkFromPool(Neuron* neuron, uint64_t pool);
  Ref<Neuron> createWithValue(const Ref<Atomic>& atomic);
  Neuron* fastPath(uint64_t type, uint64_t key) const;
  Ref<search::SignalNeuron> bestAnalogy(const Atomic* atomic, uint64_t options, Qualify qualify, uint64_t flags,
                                        uint64_t mask);
  std::vector<Ref<search::SignalNeuron>> analogyAbove(const Atomic* atomic, uint64_t options, float above,
                                                      Qualify qualify, uint64_t flags, uint64_t mask);
  void detachSurvivors();
  // Drops every link and the net's references (the first steps of reInit).
  void releaseAllNeurons();

  NeuronIDSpace* brain_ = nullptr;
  NeuronIDIndex ownIndex_;
  const NeuronClass* containerClass_;
  const NeuronClass* atomicClass_;
  Neuron* dummyNeuron_ = nullptr;
  std::mutex lock_;
  uint64_t numberOfSplittedContainers_ = 0;
  uint64_t numberOfPartialContainers_ = 0;
  std::array<std::unique_ptr<UniqueHashTable<Neuron>>, AtomicTypeSlots> uniqueHash_;
  std::array<std::unique_ptr<NonUniqueHashTable<Neuron>>, AtomicTypeSlots> nonUniqueHash_;
  std::array<std::vector<Neuron*>, AtomicTypeSlots> directTable_;
  std::array<bool, AtomicTypeSlots> retain_{};
  std::array<AtomicPool, AtomicTypeSlots> pools_{};
  QString path_;
  NetStorage* storage_ = nullptr;
  IOBuffer ioBuffer_;
  uint64_t deletedSpace_ = 0;
  uint64_t swapIn_ = 0;
  uint64_t swapOut_ = 0;
  uint64_t contentFlags_ = 0;
  text::ConversionTable conversionTable_ = nullptr;
  bool delayedDeleteAfterFlush_ = false;
  bool recycleDeletedBlocks_ = false;
  bool indexed_ = false;
  bool initDidFail_ = false;
  bool readOnly_ = false;
  uint64_t failedInit_ = 0, failedAtomics2Init_ = 0, failedNeurons2Init_ = 0;
  uint64_t failedParents2Init_ = 0, failedChildren2Init_ = 0, failedConnections2Init_ = 0;
  uint64_t failedParents2Swap_ = 0, failedChildren2Swap_ = 0, failedConnections2Swap_ = 0;
  int32_t selfOrganize_ = 0;
  uint64_t minSplitLen_ = 2;
  float dynamicSplitLen_ = 0.0f;
  NetHeader header_;
  std::vector<Neuron*> loadedRoots_;
  std::unique_ptr<uint8_t[]> parentPool_, childPool_;
  uint8_t* parentPtr_ = nullptr;
  uint8_t* childPtr_ = nullptr;
  uint64_t parentPoolSize_ = 0, childPoolSize_ = 0;
  bool creatingContext_ = false;
};

// Split modes (the header's 3-bit split mode).
inline constexpr uint64_t SplitFirstMatch = 1;
inline constexpr uint64_t SplitWholeContainersOnly = 2;
inline constexpr uint64_t SplitFirstPositionOnly = 4;
// Container flags of dreaming.
inline constexpr uint16_t NeuronNoSplit = 0x0040;
inline constexpr uint16_t NeuronDreamSeen = 0x0080;
inline constexpr uint16_t NeuronDreamDone = 0x0800;

// Replaces `length` entries of t from `position` by one entry {s, 1}, moving the links.
void replaceRunBySubContainer(Neuron* t, Neuron* s, uint64_t position, uint64_t length, bool merge);
void mergeAdjacentChildEntries(Neuron* container);
// Takes `count` off entry `index` of the owner's pool; true when the pool became empty.
bool takeCountFromPoolEntry(Neuron* owner, DendriformPool& pool, uint64_t index, uint64_t count);
void dissolveContainerChildren(Neuron* container);

// Context mode bits.
inline constexpr uint64_t ContextLinkChildren = 0x0004;
inline constexpr uint64_t ContextDistinctChildren = 0x0008;
inline constexpr uint64_t ContextLinkParents = 0x0010;
inline constexpr uint64_t ContextSplit = 0x0020;
inline constexpr uint64_t ContextAlwaysCreate = 0x0040;
inline constexpr uint64_t ContextSingleNeuron = 0x0080;
inline constexpr uint64_t ContextNeverSingle = 0x0100;
// Search flags of lookupContainerWithChildren.
inline constexpr uint64_t ContainerSearchExact = 0x1;
inline constexpr uint64_t ContainerSearchPartials = 0x2;
inline constexpr uint64_t ContainerSearchLeaves = 0x4;

// The container whose children are the runs, or null.
Neuron* lookupContainerWithChildren(NeuralNet* net, Neuron* const* neurons, const uint16_t* counters, uint64_t runs,
                                    uint64_t searchFlags);
// Makes a container (or takes `container`) and links the runs by the mode.
Ref<Neuron> createContainerWithChildren(NeuralNet* net, Neuron* container, Neuron* const* neurons,
                                        const uint16_t* counters, uint64_t runs, uint64_t mode);
// The values' neurons as runs; answers their number. Missing neurons are
// created and kept in `created` (they live while it holds them or links do).
uint64_t neuronsForAtomics(NeuralNet* net, const Atomic* const* atomics, uint64_t count, std::vector<Neuron*>& neurons,
                           std::vector<uint16_t>& counters, std::vector<Ref<Neuron>>& created);
uint64_t numberOfAtomicsInContainer(Neuron* container);
void copyAtomicsOfContainer(Neuron* container, std::vector<Neuron*>& out);
Neuron* findContainerThroughPartials(NeuralNet* net, Neuron* neuron, Neuron* const* neurons, const uint16_t* counters,
                                     uint64_t runs);
Neuron* findContainerByLeaves(NeuralNet* net, Neuron* leaf, const std::vector<Neuron*>& leaves);
// Append entries of at most 65535 each; the target counts every entry as an
// incoming link.
void addChildEntries(Neuron* container, Neuron* child, uint64_t count);
void addParentEntries(Neuron* child, Neuron* container, uint64_t count);

}  // namespace orvix::engine
