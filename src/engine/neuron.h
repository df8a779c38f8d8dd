// Neuron: the node of a net.
//
// A neuron carries one atomic value (a word, a character, a number …) or
// none; an atomless neuron with NeuronContainer set is a container whose
// ordered children spell a sequence, otherwise it is a meta neuron. Every
// neuron has an ID unique within its brain (or standalone net), 16 user and
// 16 internal flags, a parents pool and a children pool, a stimulation and a
// place in its net file.
//
// Pools hold packed 10-byte entries {neuron pointer, u16 counter} followed by
// an 8-byte zero terminator; an empty pool points at one shared empty block.
// A connection exists on both sides: an entry for the child in the
// container's children pool and an entry for the container in the child's
// parents pool. A neuron referred to by any pool entry holds one reference to
// itself, so the network keeps it alive; a neuron destroyed while it still
// has entries is taken out of its net but not freed ("Warning: Disabled
// deallocation.", logged once per process).
//
//   Ref<Neuron> word = net->createNeuronWithString(u"apple"_s);
//   Ref<Neuron> text = net->createContainer();
//   text->connectChildToContainer(word.get(), 2);
//
// Neurons are created by their net (neural_net.h) and used under its lock.
// Subclasses add state through the serialization hooks and are created
// through a NeuronClass descriptor.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/atomic.h"
#include "engine/fast_array.h"
#include "engine/firing.h"
#include "engine/hash_tables.h"

namespace orvix::engine {

class NeuralNet;
class NeuronIDSpace;

// Internal flags.
enum NeuronFlag : uint16_t {
  NeuronFireBlocked = 0x0001,
  NeuronFired = 0x0002,
  NeuronNotInsertable = 0x0004,
  NeuronSplitContainer = 0x0010,
  NeuronPartialContainer = 0x0020,
  NeuronDendriformsChanged = 0x0100,
  NeuronSwappedOut = 0x0200,
  NeuronContainer = 0x1000,
  NeuronChanged = 0x2000,
  NeuronWrittenTemporary = 0x4000,
  NeuronDummy = 0x8000,
};
inline constexpr uint16_t NeuronStoredFlagsMask = 0x9CFD;
inline constexpr uint16_t NeuronNeedsWritingMask = 0x6100;
inline constexpr uint32_t MaxDendriformCount = 0xFFFF;
// The highest ID a neuron may get (IDs above it are refused by lookups).
inline constexpr uint32_t MaxNeuronID = 0x7FFFFFFD;
inline constexpr uint32_t StampNeuronID = 0x7FFFFFFF;

// A parents or children pool: `count` packed entries in a block of room for
// `size`, ended by the terminator.
struct DendriformPool {
  uint8_t* head = nullptr;
  uint32_t size = 0;
  uint32_t count = 0;
};
inline constexpr uint32_t DendriformEntrySize = 10;

// The pool's entries, read and written through memcpy (they are unaligned).
inline Neuron* poolNeuron(const DendriformPool& pool, uint64_t i) {
  Neuron* n;
  std::memcpy(&n, pool.head + i * DendriformEntrySize, sizeof n);
  return n;
}
inline uint16_t poolCounter(const DendriformPool& pool, uint64_t i) {
  uint16_t c;
  std::memcpy(&c, pool.head + i * DendriformEntrySize + 8, sizeof c);
  return c;
}
// The capacity a wanted capacity is raised to, so that the entries fill the
// 16-byte-rounded block.
inline uint32_t roundedPoolCapacity(uint64_t c) {
  uint64_t rest = (10 * c) % 16;
  return static_cast<uint32_t>(rest == 10 || rest == 12 || rest == 14 ? c + 1 : c);
}
// The process-wide empty pool block (a lone terminator).
const uint8_t* sharedEmptyPool();
// Pool editing for index storage and repair: an entry, its counter, the
// removal of an entry (an emptied pool goes back to the shared block), and
// room for exactly `capacity` entries (already rounded; the terminator is
// written behind `count`).
void setPoolEntry(DendriformPool& pool, uint64_t i, Neuron* neuron, uint16_t counter);
void setPoolCounter(DendriformPool& pool, uint64_t i, uint16_t counter);
void removePoolEntry(DendriformPool& pool, uint64_t i);
void allocPoolCapacity(DendriformPool& pool, uint32_t capacity);
void writePoolTerminator(DendriformPool& pool);

// The scratch record that one algorithm at a time uses (firing, contexts,
// analogy, deletion, verification). Three 8-byte words, overlaid.
union NeuronTemporary {
  uint32_t neuronID;
  struct {
    uint64_t value1, value2, value3;
  } user;
  struct {
    uint64_t counter;
    bool connected;
  } creation;
  struct {
    uint32_t neuronID;
    uint64_t index;
    void* buffer;
  } contextData;
  struct {
    void* pool;
    uint64_t count1, count2;
  } contextNeurons;
  struct {
    uint64_t counter;
    bool disconnected;
  } deletion;
  struct {
    float value;
    uint64_t number;
    uint64_t user;
  } stimulation;
  struct {
    uint16_t distance, count, lock;
  } walk;
  struct {
    int64_t count;
    uint64_t numberOfIncomingDendriforms;
  } verify;
};

class Neuron : public Atomic {
 public:
  Neuron();
  ~Neuron() override;

  // ---- creation (called by the net on a fresh object) ----
  // The designated initializer: pools, ID (when setID), value registration
  // and pool membership. False when no ID is left (the neuron is unusable).
  virtual bool initNeuronInNeuralNet(NeuralNet* net, Atomic* atomic, bool setID, uint64_t parentsCapacity,
                                     uint64_t childrenCapacity);
  bool initNeuronWithAtomic(Atomic* atomic, NeuralNet* net, uint64_t parentsCapacity = 0,
                            uint64_t childrenCapacity = 0);
  bool initMetaNeuronInNeuralNet(NeuralNet* net, uint64_t parentsCapacity = 0, uint64_t childrenCapacity = 0);
  bool initContainerInNeuralNet(NeuralNet* net, uint64_t parentsCapacity = 0, uint64_t childrenCapacity = 0);

  static uint64_t numberOfNeurons();
  static uint64_t failedDealloc();

  // ---- identity ----
  uint32_t ID() const { return neuronID_; }
  void setID(uint32_t id) { neuronID_ = id; }
  uint64_t addressID() const { return reinterpret_cast<uintptr_t>(this) >> 4; }
  uint16_t netID() const;
  NeuralNet* neuralNet() const { return net_; }
  NeuronIDSpace* brain() const;
  bool isPartOfNeuralNet(const NeuralNet* net) const { return net_ == net; }
  bool isPartOfBrain(const NeuronIDSpace* brain) const { return net_ && this->brain() == brain; }
  Neuron* nextNeuron() const { return next_; }
  Neuron* previousNeuron() const { return prev_; }
  Atomic* atomic() const { return atomic_; }
  uint64_t typeOfAtomic() const { return atomic_ ? uint64_t(atomicType_) : uint64_t(MetaType); }
  bool isMeta() const { return atomic_ == nullptr; }
  bool isContainer() const { return !atomic_ && (internalFlags_ & NeuronContainer); }
  bool isDummy() const { return internalFlags_ & NeuronDummy; }

  // ---- flags ----
  uint64_t checkFlags(uint64_t mask) const { return internalFlags_ & mask; }
  uint64_t checkUserFlags(uint64_t mask) const { return userFlags_ & mask; }
  uint16_t flags() const { return internalFlags_; }
  uint16_t userFlags() const { return userFlags_; }
  void setFlags(uint64_t mask);
  void clearFlags(uint64_t mask);
  void setUserFlags(uint64_t mask);
  void clearUserFlags(uint64_t mask);
  // Sets the flags as stored (the load passes; nothing is marked changed).
  void setStoredFlags(uint16_t internalFlags, uint16_t userFlags) {
    internalFlags_ = internalFlags;
    userFlags_ = userFlags;
  }

  // ---- place in the file (kept by index storage) ----
  void setPositionInFile(uint64_t position) override { positionInFile_ = position; }
  uint64_t positionInFile() const override { return positionInFile_; }
  uint32_t dendriformOffset = 0;
  uint32_t blockLength = 0;
  uint32_t length = 0;
  NeuronTemporary temporary{};

  // ---- pools ----
  void allocParentsCapacity(uint64_t parents, uint64_t children);
  void garbageCollect();
  void connectChildToContainer(Neuron* child, uint64_t count);
  bool insertChildInContainer(Neuron* child, uint64_t index, uint64_t count);
  bool disconnectChildOfContainer(Neuron* child, uint64_t count, bool continuous);
  bool disconnectChildOfContainerAtPos(uint64_t position, uint64_t count, bool continuous);
  bool disconnectChildOfContainerAtIndex(uint64_t index, uint64_t count, bool continuous);
  uint64_t removeChildOfContainer(Neuron* child, bool continuous);
  uint64_t indexOfChildInContainer(const Neuron* child);
  void disconnectFromParents();
  void destroyContainer();
  void disconnectContainer(bool continuous);
  void disconnectContainerIfObsolete(bool continuous);
  bool isObsoleteContainer() const { return isContainer() && numberOfParents() == 0; }
  void disconnectChildren(bool continuous);
  void disconnectParents(bool continuous);
  void disconnectAll(bool continuous);

  bool hasChild(const Neuron* n) { return indexOfChild(n) != NotFound; }
  bool hasParent(const Neuron* n) { return indexOfParent(n) != NotFound; }
  uint64_t indexOfChild(const Neuron* n);
  uint64_t indexOfParent(const Neuron* n);
  // Entry counts; they stay valid while the pools are swapped out (the
  // parents then count those appended since, see appendsParentsOnDisk).
  uint64_t numberOfChildren() const { return swappedOut() ? swappedChildren_ : children_.count; }
  uint64_t numberOfParents() const {
    return swappedOut() && !parentsKept_ ? swappedParents_ + parents_.count : parents_.count;
  }
  uint64_t numberOfDendriforms() const { return numberOfChildren() + numberOfParents(); }
  uint64_t numberOfIncomingDendriforms() const { return incoming_; }
  uint64_t counterOfChildren();
  uint64_t counterOfParents();
  const DendriformPool* childrenPool() const { return &children_; }
  const DendriformPool* parentsPool() const { return &parents_; }
  Neuron* firstChild();
  Neuron* firstParent();
  // Null (not an empty array) when there is nothing to list.
  std::optional<std::vector<Neuron*>> children();
  std::optional<std::vector<Neuron*>> parents();
  std::optional<FastArray<Neuron>> fastChildren();
  std::optional<FastArray<Neuron>> fastParents();
  std::optional<std::vector<Neuron*>> counterChildren();
  std::optional<std::vector<Neuron*>> counterParents();
  FastArray<Neuron> joinedParentsOfChildren(uint64_t minimum);

  // ---- stimulation and firing (firing.cpp) ----
  float stimulation() const { return temporary.stimulation.value; }
  uint64_t numberOfStimulations() const { return temporary.stimulation.number; }
  void setStimulation(float value) { temporary.stimulation.value = value; }
  void setStimulation(float value, uint64_t number) {
    temporary.stimulation.value = value;
    temporary.stimulation.number = number;
  }
  void setStimulation(float value, uint64_t number, bool firedState);
  void resetStimulation() { setStimulation(0.0f, 0); }
  void resetStimulationAndFiredState() { setStimulation(0.0f, 0, false); }
  // The fired mark is scratch state: changing it never marks the neuron for writing.
  void resetFiredState() { internalFlags_ &= uint16_t(~NeuronFired); }
  void setFiredState() { internalFlags_ |= NeuronFired; }
  void stimulateWithSignal(float signal, int32_t signalOperator, uint64_t number) {
    stimulateNeuronWithSignal(this, signalOperator, number, signal);
  }
  // Neither blocked nor fired, and stimulated strictly above its net's threshold.
  bool willFire() const;
  // Fires once into the pools that `directions` names.
  bool fireTo(const SignalDelivery& delivery);
  // Fires into the children (or parents) and on through every receiver that
  // ends above its net's threshold, depth first; a negative range is
  // unlimited, 0 does nothing. Runs on an explicit stack, so deep chains
  // cannot overflow the call stack.
  // The options' directions and maxCycles are not used.
  bool fireChildrenContinuous(const FiringOptions& options, int64_t range);
  bool fireParentsContinuous(const FiringOptions& options, int64_t range);

  // ---- for index storage: the state the net file keeps ----
  void setIncomingFromFile(uint32_t count) { incoming_ = count; }
  void addIncomingLink() { addIncoming(); }
  bool removeIncomingLink() { return removeIncoming(); }
  // Entry counts of pools that stay on disk (NeuronSwappedOut set).
  void setSwappedCounts(uint32_t parents, uint32_t children) {
    swappedParents_ = parents;
    swappedChildren_ = children;
  }
  DendriformPool* mutableParentsPool() { return &parents_; }
  DendriformPool* mutableChildrenPool() { return &children_; }
  void setRawFlags(uint16_t internalFlags) { internalFlags_ = internalFlags; }
  // The neuron record (and extension record) alone, as the net's version writes it.
  uint64_t writeNeuronRecordTo(uint8_t* dst, uint64_t flags) const { return writeNeuronRecord(dst, flags); }
  uint64_t neuronRecordLength() const { return neuronRecordSize(); }

  // ---- leaves and text ----
  uint64_t numberOfLeafValues();
  // Appends the leaf values (values, or atomless leaves themselves) in order.
  void collectLeafValues(std::vector<const Atomic*>& out);

  // ---- records ----
  virtual uint64_t serializationSize() const { return 0; }
  virtual uint64_t serializeTo(uint8_t*) const { return 0; }
  virtual uint64_t deserializeBytes(const uint8_t*, uint64_t, RecordInput*, uint64_t) { return 0; }
  virtual void didFlush() {}
  bool flushOnlyNotRepresented(bool onlyNew, bool temporary);
  bool flushContainerOnlyNotRepresented(bool onlyNew, bool temporary);
  bool writeTemporaryBlob();
  bool writeTemporaryString();
  void swapOut();
  // Frees only the children of an unchanged neuron that its net file holds;
  // the parents stay in memory, so walks up the parents lists need no read
  // (a builder keeps field texts this way once they are written).
  void swapOutChildren();
  bool swapIn();
  bool swappedOut() const { return internalFlags_ & NeuronSwappedOut; }
  // Whether the parents are in memory while the children are on disk.
  bool parentsKept() const { return parentsKept_; }
  // Whether parents entries for `container` may be appended while this
  // neuron's lists are on disk, without reading them: a container that was
  // never written is in no list on disk. The entries wait in the parents
  // pool, behind those on disk, and join them when the lists are read
  // (joinAppendedParents) or written; a builder that keeps its words on disk
  // between flushes connects new texts to them this way.
  bool appendsParentsOnDisk(const Neuron* container) const;
  // Whether parents entries wait to join those on disk.
  bool hasAppendedParents() const { return (internalFlags_ & NeuronSwappedOut) && !parentsKept_ && parents_.count; }
  // For the swap-in of index storage: the parents read back from the file
  // followed by those appended while they were on disk (which leave this
  // neuron's pool); `fromFile` itself when nothing was appended.
  DendriformPool joinAppendedParents(DendriformPool fromFile);
  // Makes sure the parents are in memory (the children may stay on disk).
  bool ensureParentsInMemory() { return !swappedOut() || parentsKept_ || swapInParents(); }
  // For the parents-only swap-in of index storage: installs the parents read
  // back from the file; the children stay on disk.
  void restoreSwappedParents(DendriformPool parents);
  // Marks the neuron for the next flush (values computed after it was
  // written, such as statistics); its pools must be in memory.
  void setNeedsWriting() {
    if (!swappedOut()) internalFlags_ |= NeuronChanged;
  }
  // For the swap-in of index storage: installs pools read back from the file
  // (blocks from malloc) and clears NeuronSwappedOut.
  void restoreSwappedPools(DendriformPool parents, DendriformPool children);
  // Makes sure the pools are in memory.
  bool lock() { return swapIn(); }
  bool recursiveLock() {
    swapIn();
    return true;
  }
  void unlock() {}
  bool isLocked() const { return false; }
  // Swaps the pools in (firing and the net's loops use this; false when the
  // net file cannot give them).
  bool ensurePoolsInMemory() { return swapIn(); }

  // ---- the Atomic interface ----
  float analogyToAtomic(const Atomic* other, uint64_t options) const override;
  float isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const override;
  bool isEqualToAtomic(const Atomic* other) const override;
  uint64_t type() const override { return atomic_ ? NeuronValueType : MetaType; }
  uint64_t contentSize() const override { return 8; }
  QString description() const override;
  QString string() const override;
  QString upperCaseString() const override;
  QString lowerCaseString() const override;
  uint32_t persistentSize() const override;
  uint64_t copyPersistentDataTo(uint8_t* dst, uint64_t flags) const override;
  uint64_t copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer,
                                    uint64_t size) const override;
  uint64_t hash() const override { return reinterpret_cast<uintptr_t>(this); }
  static uint64_t maxHash() { return 0x7FFFFFFFFFFFFFFF; }
  static bool isUniqueHash() { return true; }

 protected:
  bool willDeallocate() override;

 private:
  friend class NeuralNet;
  // Writes the neuron record (and the extension record) at dst; answers its length.
  uint64_t writeNeuronRecord(uint8_t* dst, uint64_t flags) const;
  uint64_t neuronRecordSize() const;
  void ensureSwappedIn() { if (internalFlags_ & NeuronSwappedOut) swapIn(); }
  bool swapInParents();
  void markChanged(uint16_t flag) { internalFlags_ |= flag; }
  void addIncoming();
  // Drops one incoming link; true when the neuron was released by it.
  bool removeIncoming();
  void connectParent(Neuron* container, uint64_t count);
  void removeChildAtIndex(uint64_t index, uint64_t count, bool continuous);
  void removeParentEntries(Neuron* container, uint64_t count);
  void disconnectContainerWorker(bool continuous);
  void releasePoolEntries(DendriformPool& pool, bool continuous);
  QString neuronString(bool upper, bool lower) const;
  float leafAnalogy(const Neuron* other, uint64_t options) const;
  void unregisterFromNet();

  NeuralNet* net_ = nullptr;
  Neuron* prev_ = nullptr;
  Neuron* next_ = nullptr;
  Atomic* atomic_ = nullptr;
  uint16_t atomicType_ = 0;
  uint16_t userFlags_ = 0;
  uint16_t internalFlags_ = 0;
  uint32_t neuronID_ = 0;
  DendriformPool parents_;
  DendriformPool children_;
  uint32_t incoming_ = 0;
  uint64_t positionInFile_ = 0;
  uint32_t swappedParents_ = 0;
  uint32_t swappedChildren_ = 0;
  bool refused_ = false;
  bool parentsKept_ = false;
};

inline const Atomic* valueAtomicOf(const Neuron* neuron) { return neuron->atomic(); }
// Reads a neuron's pools back from its file when they are swapped out.
inline void swapInIfNeeded(Neuron* n) {
  if (n->swappedOut()) n->swapIn();
}

// mostFrequentNeuron: the first neuron with the most parents entries, or null.
Neuron* mostFrequentNeuron(const FastArray<Neuron>& array);
// Lookups by ID in a plain array; IDs above MaxNeuronID give null / false.
Neuron* neuronWithID(const std::vector<Neuron*>& array, uint32_t id);
inline bool containsNeuronWithID(const std::vector<Neuron*>& array, uint32_t id) {
  return neuronWithID(array, id) != nullptr;
}

}  // namespace orvix::engine
