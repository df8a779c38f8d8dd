/*
 * Keeps the links between neurons in packed pools of neuron pointers with a 16-bit counter, and
 * carries those links through creation, connection, removal, swapping and writing to disk. A
 * container lists its children in order while each child lists its containers, so connecting and
 * removing through a container update both pools. Each pool entry also counts as an incoming link
 * of the neuron it names, and the first such link holds a reference. Pools may be dropped from
 * memory while the file holds them, so code that reads entries first calls ensureSwappedIn. Change
 * flags decide what may be swapped out and what must be written.
 */
#include "engine/neuron.h"

#include <atomic>
#include <cstdlib>

#include "engine/analogy.h"
#include "engine/neural_net.h"
#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/log.h"
#include "text/character_tables.h"

namespace orvix::engine {

namespace {

// Pools without a block of their own point here, so head is valid even when empty, and its zero
// bytes read as the terminator. The array is const storage: it must be neither written nor freed,
// which is why writeTerminator, freePool and allocPoolCapacity test isShared first.
alignas(16) const uint8_t gSharedEmptyPool[16] = {};
std::atomic<uint64_t> gNumberOfNeurons{0};
std::atomic<uint64_t> gFailedDealloc{0};
std::atomic<bool> gDeallocWarningLogged{false};

uint8_t* emptyBlock() { return const_cast<uint8_t*>(gSharedEmptyPool); }
bool isShared(const DendriformPool& pool) { return pool.head == gSharedEmptyPool; }

// An entry holds the pointer at byte 0 and the counter at byte 8, and entry i starts at i *
// DendriformEntrySize. The copies go through memcpy, so an entry needs no particular alignment.
// There is no bounds check: the caller makes room first and keeps count in step.
void setEntry(DendriformPool& pool, uint64_t i, Neuron* n, uint16_t counter) {
  uint8_t* p = pool.head + i * DendriformEntrySize;
  std::memcpy(p, &n, sizeof n);
  std::memcpy(p + 8, &counter, sizeof counter);
}
void setCounter(DendriformPool& pool, uint64_t i, uint16_t counter) {
  std::memcpy(pool.head + i * DendriformEntrySize + 8, &counter, sizeof counter);
}
// Eight zero bytes after the last entry look like an entry with a null neuron. This has to run
// again after each change of count, because the old terminator is then overwritten or in the wrong
// place.
void writeTerminator(DendriformPool& pool) {
  if (!isShared(pool)) std::memset(pool.head + uint64_t(pool.count) * DendriformEntrySize, 0, 8);
}

// Forgets the block without freeing it. Use it only on a pool that owns nothing yet or whose block
// has been handed to a copy, as the disconnect functions do; otherwise the block leaks.
void makeEmpty(DendriformPool& pool) {
  pool.head = emptyBlock();
  pool.size = 0;
  pool.count = 0;
}

void initPool(DendriformPool& pool, uint64_t capacity) {
  makeEmpty(pool);
  if (capacity > 0) allocPoolCapacity(pool, roundedPoolCapacity(capacity));
}

void freePool(DendriformPool& pool) {
  if (!isShared(pool)) std::free(pool.head);
  makeEmpty(pool);
}

// Closes the gap by moving the later entries down one place, so order is kept: with 4 entries and
// i = 1, two entries move. Removing the sole entry frees the block instead, so the pool is back on
// the shared block with size 0. The index must be below count.
void removeEntry(DendriformPool& pool, uint64_t i) {
  if (pool.count == 1) {
    freePool(pool);
    return;
  }
  std::memmove(pool.head + i * DendriformEntrySize, pool.head + (i + 1) * DendriformEntrySize,
               (uint64_t(pool.count) - i - 1) * DendriformEntrySize);
  --pool.count;
  writeTerminator(pool);
}

}  // namespace

const uint8_t* sharedEmptyPool() { return gSharedEmptyPool; }

// Gives the pool room for exactly `capacity` entries (already rounded).
void allocPoolCapacity(DendriformPool& pool, uint32_t capacity) {
  // The 8 extra bytes hold the terminator even when the pool is full. Capacity must not be below
  // count, since the terminator is written after the last counted entry.
  size_t bytes = size_t(capacity) * DendriformEntrySize + 8;
  // The shared block did not come from malloc, so it cannot be passed to realloc; a pool that
  // still uses it gets a fresh block. It has no entries, so nothing needs copying.
  uint8_t* head = isShared(pool) ? static_cast<uint8_t*>(std::malloc(bytes))
                                 : static_cast<uint8_t*>(std::realloc(pool.head, bytes));
  ORVIX_ASSERT(head != nullptr);  // pool->head!=NULL
  pool.head = head;
  pool.size = capacity;
  writeTerminator(pool);
}
void setPoolEntry(DendriformPool& pool, uint64_t i, Neuron* neuron, uint16_t counter) { setEntry(pool, i, neuron, counter); }
void setPoolCounter(DendriformPool& pool, uint64_t i, uint16_t counter) { setCounter(pool, i, counter); }
void removePoolEntry(DendriformPool& pool, uint64_t i) { removeEntry(pool, i); }
void writePoolTerminator(DendriformPool& pool) { writeTerminator(pool); }

Neuron::Neuron() {
  makeEmpty(parents_);
  makeEmpty(children_);
}

// Frees the blocks only. Links, counts and registration in the net are handled earlier, in
// willDeallocate.
Neuron::~Neuron() {
  freePool(parents_);
  freePool(children_);
}

uint64_t Neuron::numberOfNeurons() { return gNumberOfNeurons.load(std::memory_order_relaxed); }
uint64_t Neuron::failedDealloc() { return gFailedDealloc.load(std::memory_order_relaxed); }

// ---- creation -------------------------------------------------------------------

bool Neuron::initNeuronInNeuralNet(NeuralNet* net, Atomic* atomic, bool setID, uint64_t parentsCapacity,
                                   uint64_t childrenCapacity) {
  // The count rises before the ID is requested, so a neuron whose initialisation reports failure
  // is counted too, until willDeallocate takes it off again.
  gNumberOfNeurons.fetch_add(1, std::memory_order_relaxed);
  net_ = net;
  initPool(children_, childrenCapacity);
  initPool(parents_, parentsCapacity);
  incoming_ = 0;
  userFlags_ = 0;
  positionInFile_ = 0;
  dendriformOffset = blockLength = length = 0;
  bool ok = true;
  if (setID) {
    neuronID_ = net->nextNeuronID();
    // An ID of 0 means that the net could not give one. The setup still runs to its end, so the
    // neuron is in the net's pool; the callers use the result to keep it out of the ID index.
    ok = neuronID_ != 0;
  }
  atomic_ = atomic;
  if (!atomic) {
    // Type 0 marks a neuron without an atomic. unregisterFromNet reads it later to find the pool
    // that the neuron was appended to, so the two mappings have to agree.
    atomicType_ = 0;
    net->appendToPool(this, MetaType);
    return ok;
  }
  // The atomic points back to its neuron, and the neuron holds a reference to the atomic.
  // willDeallocate undoes both.
  atomic->setNeuron(this);
  atomic->retain();
  uint64_t t = atomic->type();
  net->registerNeuron(this, t);
  net->appendToPool(this, t == NeuronValueType || t == MetaType ? NeuronValueType : t);
  atomicType_ = static_cast<uint16_t>(t);
  // For types that the net retains, the neuron gets a reference of its own here, separate from the
  // one that incoming links hold.
  if (net->retainType(t)) retain();
  return ok;
}

bool Neuron::initNeuronWithAtomic(Atomic* atomic, NeuralNet* net, uint64_t parentsCapacity, uint64_t childrenCapacity) {
  bool ok = initNeuronInNeuralNet(net, atomic, true, parentsCapacity, childrenCapacity);
  // A new neuron starts as changed, which marks its pools as not to be discarded by swapOut before
  // they have been written. The flags are assigned, not added, so this has to follow the common
  // initialisation.
  internalFlags_ = NeuronDendriformsChanged;
  if (ok) net->idIndex()->add(this);
  return ok;
}

bool Neuron::initMetaNeuronInNeuralNet(NeuralNet* net, uint64_t parentsCapacity, uint64_t childrenCapacity) {
  return initNeuronWithAtomic(nullptr, net, parentsCapacity, childrenCapacity);
}

bool Neuron::initContainerInNeuralNet(NeuralNet* net, uint64_t parentsCapacity, uint64_t childrenCapacity) {
  bool ok = initNeuronInNeuralNet(net, nullptr, true, parentsCapacity, childrenCapacity);
  internalFlags_ = NeuronDendriformsChanged | NeuronContainer;
  if (ok) net->idIndex()->add(this);
  return ok;
}

// ---- destruction ------------------------------------------------------------------

void Neuron::unregisterFromNet() {
  NeuralNet* net = net_;
  // The pools are freed as blocks, without telling the neurons they name. Links are expected to
  // have been disconnected before; willDeallocate checks this before it calls here.
  freePool(children_);
  freePool(parents_);
  // The block in the file is given back while positionInFile_ is still set; the position is
  // cleared afterwards so that the neuron no longer claims a place in the file.
  if (positionInFile_ != 0 && net->storage_ && net->openFile()) net->storage_->recycleNeuronBlock(this);
  positionInFile_ = 0;
  if (net->dummyNeuron_ == this) net->dummyNeuron_ = nullptr;
  // The split count is nested because it is kept only for containers that are partial as well.
  if (internalFlags_ & NeuronPartialContainer) {
    --net->numberOfPartialContainers_;
    if (internalFlags_ & NeuronSplitContainer) --net->numberOfSplittedContainers_;
  }
  net->unregisterNeuron(this);
  uint64_t pool = atomicType_ == 0 ? uint64_t(MetaType) : atomicType_ <= MetaType ? uint64_t(NeuronValueType) : atomicType_;
  net->unlinkFromPool(this, pool);
  if (neuronID_ != StampNeuronID) net->idIndex()->remove(this);
}

// Takes the neuron out of its net and lets go of its atomic, then says whether the object may be
// freed. With links left it returns false and sets refused_: the neuron has still left the net,
// but the memory stays, since other pools may hold its address. Such a neuron also remains in
// numberOfNeurons.
bool Neuron::willDeallocate() {
  bool refused = false;
  if (net_) {
    // Has to be asked before unregisterFromNet, which empties both pools and would make the test
    // pass for a neuron that is still linked.
    if (numberOfChildren() != 0 || numberOfParents() != 0) {
      refused = true;
      // exchange returns the previous value, so the warning is logged once per process, while
      // failedDealloc goes on counting.
      if (!gDeallocWarningLogged.exchange(true)) logMessage(LogLevel::Plain, QStringLiteral("Warning: Disabled deallocation."));
      gFailedDealloc.fetch_add(1, std::memory_order_relaxed);
    }
    unregisterFromNet();
  }
  if (atomic_) {
    // The member is cleared and the back pointer removed before the release, so an atomic that
    // lives on through other references does not point to a neuron that is going away.
    Atomic* atomic = atomic_;
    atomic_ = nullptr;
    atomic->setNeuron(nullptr);
    atomic->release();
  }
  net_ = nullptr;
  if (refused) {
    refused_ = true;
    return false;
  }
  gNumberOfNeurons.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// ---- identity and flags -----------------------------------------------------------

uint16_t Neuron::netID() const { return net_ ? net_->netID() : 0; }
NeuronIDSpace* Neuron::brain() const { return net_ ? net_->brain() : nullptr; }

// Sets NeuronChanged only if a bit really changes, so repeating a call does not cause another
// write. The mask is cut to 16 bits, the width of the stored flags.
void Neuron::setFlags(uint64_t mask) {
  uint16_t f = internalFlags_ | uint16_t(mask);
  if (f != internalFlags_) internalFlags_ = f | NeuronChanged;
}
void Neuron::clearFlags(uint64_t mask) {
  uint16_t f = internalFlags_ & ~uint16_t(mask);
  if (f != internalFlags_) internalFlags_ = f | NeuronChanged;
}
// User flags are part of the neuron's record, so a change here marks the neuron in internalFlags_
// as needing to be written.
void Neuron::setUserFlags(uint64_t mask) {
  uint16_t f = userFlags_ | uint16_t(mask);
  if (f != userFlags_) {
    userFlags_ = f;
    internalFlags_ |= NeuronChanged;
  }
}
void Neuron::clearUserFlags(uint64_t mask) {
  uint16_t f = userFlags_ & ~uint16_t(mask);
  if (f != userFlags_) {
    userFlags_ = f;
    internalFlags_ |= NeuronChanged;
  }
}

// ---- incoming links ---------------------------------------------------------------

void Neuron::addIncoming() {
  // All incoming links together hold one reference, taken with the first. Links are counted per
  // pool entry, not per counter: one entry with counter 7 is one link.
  if (incoming_++ == 0) retain();
}

// Returns true when the last link has gone. The release may then free this neuron, so callers that
// go on using it hold a Ref across the call.
bool Neuron::removeIncoming() {
  if (incoming_ == 0) return false;
  if (--incoming_ == 0) {
    release();
    return true;
  }
  return false;
}

// ---- pools --------------------------------------------------------------------------

void Neuron::allocParentsCapacity(uint64_t parents, uint64_t children) {
  ensureSwappedIn();
  // The arguments are additional entries, not totals: a pool with 10 entries asked for 5 more gets
  // room for at least 15. A pool that is already large enough is left alone.
  if (parents_.size < parents_.count + parents) allocPoolCapacity(parents_, roundedPoolCapacity(parents_.count + parents));
  if (children_.size < children_.count + children)
    allocPoolCapacity(children_, roundedPoolCapacity(children_.count + children));
}

// Gives back spare capacity. Swapped-out neurons are skipped, and an empty pool with reserved room
// returns to the shared block.
void Neuron::garbageCollect() {
  if (internalFlags_ & NeuronSwappedOut) return;
  for (DendriformPool* pool : {&parents_, &children_}) {
    if (pool->count < pool->size) {
      if (pool->count == 0) freePool(*pool);
      else allocPoolCapacity(*pool, roundedPoolCapacity(pool->count));
    }
  }
}

// Appends n occurrences of child at the end of the container and records the same number on the
// child's side. The child's own parent pool can be left on disk when appendsParentsOnDisk allows
// it.
void Neuron::connectChildToContainer(Neuron* child, uint64_t n) {
  ORVIX_ASSERT(child != this && isContainer());  // child!=self && isContainerNeuron(self)
  ensureSwappedIn();
  // A new container's entry can wait behind the child's parents on disk.
  if (!child->appendsParentsOnDisk(this)) child->ensureSwappedIn();
  uint64_t whole = n;
  uint64_t last = children_.count;
  // Only the last entry may absorb the new occurrences, since child order matters: appending A, A,
  // B, A gives the entries A2, B1, A1. If the sum would exceed MaxDendriformCount, new entries are
  // made instead.
  if (last > 0 && poolNeuron(children_, last - 1) == child && poolCounter(children_, last - 1) + n <= MaxDendriformCount) {
    setCounter(children_, last - 1, uint16_t(poolCounter(children_, last - 1) + n));
  } else {
    // Lets the loop run once even for n = 0, which creates an entry with counter 0. A larger n is
    // split: MaxDendriformCount + 5 becomes a full entry and one of 5.
    bool first = true;
    while (n > 0 || first) {
      first = false;
      uint64_t take = std::min<uint64_t>(n, MaxDendriformCount);
      if (children_.count == children_.size) allocPoolCapacity(children_, roundedPoolCapacity(children_.count + 16));
      setEntry(children_, children_.count++, child, uint16_t(take));
      child->addIncoming();
      n -= take;
    }
    child->markChanged(NeuronChanged);
    writeTerminator(children_);
  }
  child->connectParent(this, whole);
  markChanged(NeuronDendriformsChanged);
}

// Puts a new entry before the one at index; index equal to the number of entries appends. It does
// not merge with a neighbour naming the same child. The index counts entries, not occurrences.
bool Neuron::insertChildInContainer(Neuron* child, uint64_t index, uint64_t count) {
  // child!=self && isContainerNeuron(self) && count<=MaxDendriformCount
  ORVIX_ASSERT(child != this && isContainer() && count <= MaxDendriformCount);
  if (child->internalFlags_ & NeuronNotInsertable) return false;
  ensureSwappedIn();
  if (index > children_.count) {
    markChanged(NeuronDendriformsChanged);
    return false;
  }
  child->ensureSwappedIn();
  if (children_.count == children_.size) allocPoolCapacity(children_, roundedPoolCapacity(children_.count + 16));
  // The tail moves up by one before the new entry is written, or the entry at index would be lost.
  // The room was made just above.
  std::memmove(children_.head + (index + 1) * DendriformEntrySize, children_.head + index * DendriformEntrySize,
               (children_.count - index) * DendriformEntrySize);
  setEntry(children_, index, child, uint16_t(count));
  ++children_.count;
  writeTerminator(children_);
  child->addIncoming();
  child->markChanged(NeuronChanged);
  markChanged(NeuronDendriformsChanged);
  child->connectParent(this, count);
  return true;
}

// The child's half of a connection. Parent order carries no meaning, so each entry for this
// container that has room is filled before new ones are appended. If the only match has room for 2
// and n is 5, it takes 2 and a new entry takes 3. Each new entry gives the container one incoming
// link.
void Neuron::connectParent(Neuron* container, uint64_t n) {
  for (uint64_t i = 0; i < parents_.count && n > 0; ++i) {
    if (poolNeuron(parents_, i) != container) continue;
    uint16_t c = poolCounter(parents_, i);
    if (c >= MaxDendriformCount) continue;
    uint64_t add = std::min<uint64_t>(n, MaxDendriformCount - c);
    setCounter(parents_, i, uint16_t(c + add));
    n -= add;
    markChanged(NeuronDendriformsChanged);
  }
  while (n > 0) {
    uint64_t take = std::min<uint64_t>(n, MaxDendriformCount);
    if (parents_.count == parents_.size) {
      // Small pools grow by 8 entries and larger ones double: a full pool of 32 asks for 64,
      // before rounding. This keeps reallocations few for a neuron with very many parents.
      uint64_t grow = parents_.size <= 16 ? 8 : parents_.size;
      allocPoolCapacity(parents_, roundedPoolCapacity(parents_.count + grow));
    }
    setEntry(parents_, parents_.count++, container, uint16_t(take));
    container->addIncoming();
    n -= take;
  }
  container->markChanged(NeuronChanged);
  writeTerminator(parents_);
  markChanged(NeuronDendriformsChanged);
}

// Takes k occurrences of container off the parent list, across several entries if needed: entries
// of 3 and 4 with k = 5 lose the first and leave 2 in the second. The container's own child pool
// is not touched. An entry that reaches 0 drops one incoming link of the container, which may free
// it, so callers hold a Ref to it.
void Neuron::removeParentEntries(Neuron* container, uint64_t k) {
  ensureSwappedIn();
  for (uint64_t i = 0; i < parents_.count;) {
    if (poolNeuron(parents_, i) != container) {
      ++i;
      continue;
    }
    uint16_t c = poolCounter(parents_, i);
    uint64_t m = std::min<uint64_t>(k, c);
    markChanged(NeuronDendriformsChanged);
    setCounter(parents_, i, uint16_t(c - m));
    k -= m;
    // The index is not advanced after a removal, because another entry now stands at i and has to
    // be examined as well.
    if (c - m == 0) {
      container->markChanged(NeuronChanged);
      // A word's parents are in no order that anything reads: the last
      // entry takes the place of the one that goes, so that a list written
      // again changes where the entry was and at its end, not everywhere
      // after it.
      if (atomic()) {
        setEntry(parents_, i, poolNeuron(parents_, parents_.count - 1), poolCounter(parents_, parents_.count - 1));
        removeEntry(parents_, parents_.count - 1);
      } else {
        removeEntry(parents_, i);
      }
      container->removeIncoming();
    } else {
      ++i;
    }
    if (k == 0) break;
  }
}

// Takes k occurrences off one entry, on both sides. The index must be valid and the pool in
// memory. If the entry disappears, so does one incoming link of the child; with continuous set, a
// child that has become an obsolete container is then taken apart too.
void Neuron::removeChildAtIndex(uint64_t index, uint64_t k, bool continuous) {
  // Removing the parent entries can drop the last incoming link of this container, and its pool is
  // still used afterwards.
  Ref<Neuron> keep(this);
  Neuron* child = poolNeuron(children_, index);
  uint16_t c = poolCounter(children_, index);
  k = std::min<uint64_t>(k, c);  // a larger count removes the entry, never wraps the counter
  child->removeParentEntries(this, k);
  markChanged(NeuronDendriformsChanged);
  setCounter(children_, index, uint16_t(c - k));
  if (c - k != 0) return;
  child->markChanged(NeuronChanged);
  removeEntry(children_, index);
  Ref<Neuron> keepChild(child);
  // Read before the link is removed. A child losing its final link is left to the release of that
  // link's reference, and the cascade runs just for children that still have other links.
  bool lastLink = child->incoming_ == 1;
  child->removeIncoming();
  if (!lastLink && continuous && child->isObsoleteContainer()) child->disconnectContainerWorker(true);
}

bool Neuron::disconnectChildOfContainer(Neuron* child, uint64_t count, bool continuous) {
  if (!isContainer()) return false;
  uint64_t i = indexOfChild(child);
  if (i == NotFound) return false;
  removeChildAtIndex(i, count, continuous);
  return true;
}

// The position counts occurrences: with counters 3, 1, 2, position 3 falls in the second entry,
// since the running sum is 3 and then 4. Entries with counter 0 cannot be hit.
bool Neuron::disconnectChildOfContainerAtPos(uint64_t position, uint64_t count, bool continuous) {
  if (!isContainer()) return false;
  ensureSwappedIn();
  uint64_t covered = 0;
  for (uint64_t i = 0; i < children_.count; ++i) {
    covered += poolCounter(children_, i);
    if (position < covered) {
      removeChildAtIndex(i, count, continuous);
      return true;
    }
  }
  return false;
}

bool Neuron::disconnectChildOfContainerAtIndex(uint64_t index, uint64_t count, bool continuous) {
  if (!isContainer()) return false;
  ensureSwappedIn();
  if (index >= children_.count) return false;
  removeChildAtIndex(index, count, continuous);
  return true;
}

// Removes the first entry for child with its whole counter and returns the index it had. Further
// entries for the same child stay.
uint64_t Neuron::removeChildOfContainer(Neuron* child, bool continuous) {
  if (!isContainer()) return NotFound;
  uint64_t i = indexOfChild(child);
  if (i == NotFound) return NotFound;
  removeChildAtIndex(i, poolCounter(children_, i), continuous);
  return i;
}

uint64_t Neuron::indexOfChildInContainer(const Neuron* child) {
  if (!isContainer()) return NotFound;
  return indexOfChild(child);
}

// Works on the first parent entry until none is left. removeChildAtIndex removes the matching
// occurrences from this neuron's parent pool, so the list shrinks during the loop and no index
// could be kept from one turn to the next.
void Neuron::disconnectFromParents() {
  Ref<Neuron> keep(this);
  ensureSwappedIn();
  while (parents_.count > 0) {
    Neuron* parent = poolNeuron(parents_, 0);
    uint64_t i = parent->indexOfChild(this);
    if (i != NotFound) {
      parent->removeChildAtIndex(i, poolCounter(parent->children_, i), false);
    } else {
      // The parent does not list this neuron (a damaged net): drop the entry
      // on this side so that the walk ends.
      markChanged(NeuronDendriformsChanged);
      parent->markChanged(NeuronChanged);
      removeEntry(parents_, 0);
      parent->removeIncoming();
    }
  }
}

// Leaves its own parents first and then lets go of its children, cascading to containers that
// become obsolete. The Ref keeps the object valid once the first step has taken its last link.
void Neuron::destroyContainer() {
  ORVIX_ASSERT(isContainer());  // isContainerNeuron(self)
  Ref<Neuron> keep(this);
  disconnectFromParents();
  disconnectContainerWorker(true);
}

void Neuron::disconnectContainer(bool continuous) {
  ORVIX_ASSERT(isContainer());  // isContainerNeuron(self)
  disconnectContainerWorker(continuous);
}

void Neuron::disconnectContainerIfObsolete(bool continuous) {
  if (isObsoleteContainer()) disconnectContainerWorker(continuous);
}

// Drops all children of a container at once. Parent entries are removed first, once per distinct
// child, and then the child pool is walked to drop the links. An empty container just gives back
// its reserved block.
void Neuron::disconnectContainerWorker(bool continuous) {
  ensureSwappedIn();
  if (children_.count == 0) {
    freePool(children_);
    return;
  }
  Ref<Neuron> keep(this);
  uint64_t n = children_.count;
  // The per-child scratch fields are cleared in a pass of their own, because a child can be listed
  // more than once and clearing while summing would lose earlier counts. Entries of 3 and 2 for
  // one child add up to 5, which is then removed from its parents in a single call.
  for (uint64_t i = 0; i < n; ++i) {
    Neuron* child = poolNeuron(children_, i);
    child->temporary.deletion.counter = 0;
    child->temporary.deletion.disconnected = false;
  }
  for (uint64_t i = 0; i < n; ++i) poolNeuron(children_, i)->temporary.deletion.counter += poolCounter(children_, i);
  for (uint64_t i = 0; i < n; ++i) {
    Neuron* child = poolNeuron(children_, i);
    if (child->temporary.deletion.disconnected) continue;
    child->temporary.deletion.disconnected = true;
    child->removeParentEntries(this, child->temporary.deletion.counter);
  }
  // Take the block so that the cascade below never sees a half-dropped pool.
  DendriformPool pool = children_;
  // From here the local copy owns the block, and this neuron reads as childless if the cascade
  // comes back to it.
  makeEmpty(children_);
  for (uint64_t i = 0; i < n; ++i) {
    Neuron* child = poolNeuron(pool, i);
    child->markChanged(NeuronChanged);
    Ref<Neuron> keepChild(child);
    bool lastLink = child->incoming_ == 1;
    child->removeIncoming();
    if (!lastLink && continuous && child->isObsoleteContainer()) child->disconnectContainerWorker(true);
  }
  freePool(pool);
  markChanged(NeuronDendriformsChanged);
}

// Empties one pool and drops the incoming link each entry stood for. The pools of the neurons
// named are left as they are, so unlike removeChildAtIndex this works on one side only. The block
// is taken over first, for the same reason as in disconnectContainerWorker.
void Neuron::releasePoolEntries(DendriformPool& which, bool continuous) {
  ensureSwappedIn();
  if (which.count == 0) {
    freePool(which);
    return;
  }
  Ref<Neuron> keep(this);
  DendriformPool pool = which;
  makeEmpty(which);
  for (uint64_t i = 0; i < pool.count; ++i) {
    Neuron* other = poolNeuron(pool, i);
    other->markChanged(NeuronChanged);
    Ref<Neuron> keepOther(other);
    bool lastLink = other->incoming_ == 1;
    other->removeIncoming();
    if (!lastLink && continuous && other->isObsoleteContainer()) other->disconnectContainerWorker(true);
  }
  freePool(pool);
  markChanged(NeuronDendriformsChanged);
}

void Neuron::disconnectChildren(bool continuous) { releasePoolEntries(children_, continuous); }
void Neuron::disconnectParents(bool continuous) { releasePoolEntries(parents_, continuous); }
void Neuron::disconnectAll(bool continuous) {
  releasePoolEntries(children_, continuous);
  releasePoolEntries(parents_, continuous);
}

uint64_t Neuron::indexOfChild(const Neuron* n) {
  if (!n) return NotFound;
  ensureSwappedIn();
  for (uint64_t i = 0; i < children_.count; ++i)
    if (poolNeuron(children_, i) == n) return i;
  return NotFound;
}

uint64_t Neuron::indexOfParent(const Neuron* n) {
  if (!n) return NotFound;
  ensureSwappedIn();
  for (uint64_t i = 0; i < parents_.count; ++i)
    if (poolNeuron(parents_, i) == n) return i;
  return NotFound;
}

// Sums occurrences, not entries: counters 3, 1, 2 give 6, where the number of entries is 3.
uint64_t Neuron::counterOfChildren() {
  ensureSwappedIn();
  uint64_t sum = 0;
  for (uint64_t i = 0; i < children_.count; ++i) sum += poolCounter(children_, i);
  return sum;
}

uint64_t Neuron::counterOfParents() {
  ensureSwappedIn();
  uint64_t sum = 0;
  for (uint64_t i = 0; i < parents_.count; ++i) sum += poolCounter(parents_, i);
  return sum;
}

// The count is asked before swapping in, so a neuron that reports no children is answered without
// loading its pools.
Neuron* Neuron::firstChild() {
  if (numberOfChildren() == 0) return nullptr;
  ensureSwappedIn();
  return children_.count ? poolNeuron(children_, 0) : nullptr;
}

Neuron* Neuron::firstParent() {
  if (numberOfParents() == 0) return nullptr;
  ensureSwappedIn();
  return parents_.count ? poolNeuron(parents_, 0) : nullptr;
}

namespace {
// With byCounter each neuron is repeated as often as its counter says, so an entry of 3 gives
// three equal pointers and an entry of 0 gives none. An empty result is reported as nullopt, not
// as an empty vector.
std::optional<std::vector<Neuron*>> poolArray(const DendriformPool& pool, bool byCounter) {
  std::vector<Neuron*> out;
  for (uint64_t i = 0; i < pool.count; ++i) {
    uint64_t times = byCounter ? poolCounter(pool, i) : 1;
    for (uint64_t k = 0; k < times; ++k) out.push_back(poolNeuron(pool, i));
  }
  if (out.empty()) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::vector<Neuron*>> Neuron::children() {
  ensureSwappedIn();
  return poolArray(children_, false);
}
std::optional<std::vector<Neuron*>> Neuron::parents() {
  ensureSwappedIn();
  return poolArray(parents_, false);
}
std::optional<std::vector<Neuron*>> Neuron::counterChildren() {
  ensureSwappedIn();
  return poolArray(children_, true);
}
std::optional<std::vector<Neuron*>> Neuron::counterParents() {
  ensureSwappedIn();
  return poolArray(parents_, true);
}
std::optional<FastArray<Neuron>> Neuron::fastChildren() {
  auto list = children();
  if (!list) return std::nullopt;
  return FastArray<Neuron>(*list);
}
std::optional<FastArray<Neuron>> Neuron::fastParents() {
  auto list = parents();
  if (!list) return std::nullopt;
  return FastArray<Neuron>(*list);
}

// Finds the neurons that share children with this one. Each parent's counters are summed over the
// children, and those reaching minimum are returned; a parent with counters 2 and 1 scores 3. This
// neuron is itself a parent of its children and so takes part. The scores live in
// temporary.user.value2, which must not be in use elsewhere during the call.
FastArray<Neuron> Neuron::joinedParentsOfChildren(uint64_t minimum) {
  ensureSwappedIn();
  FastArray<Neuron> result;
  auto forEachParent = [&](auto f) {
    for (uint64_t i = 0; i < children_.count; ++i) {
      Neuron* child = poolNeuron(children_, i);
      child->ensureSwappedIn();
      for (uint64_t j = 0; j < child->parents_.count; ++j) f(poolNeuron(child->parents_, j), poolCounter(child->parents_, j));
    }
  };
  forEachParent([](Neuron* p, uint16_t) { p->temporary.user.value2 = 0; });
  forEachParent([](Neuron* p, uint16_t c) { p->temporary.user.value2 += c; });
  forEachParent([&](Neuron* p, uint16_t) {
    if (p->temporary.user.value2 >= minimum) result.addObject(p);
    // Resetting the score keeps a parent that is met again through another child from being added
    // twice, for a minimum of 1 or more.
    p->temporary.user.value2 = 0;
  });
  return result;
}

// Compares the number of parent entries, not their counters. The strict comparison lets the first
// of several equals win, and neurons without parents are not chosen, so the result can be null.
Neuron* mostFrequentNeuron(const FastArray<Neuron>& array) {
  Neuron* best = nullptr;
  uint64_t bestCount = 0;
  for (Neuron* n : array) {
    if (n->numberOfParents() > bestCount) {
      bestCount = n->numberOfParents();
      best = n;
    }
  }
  return best;
}

Neuron* neuronWithID(const std::vector<Neuron*>& array, uint32_t id) {
  if (id > MaxNeuronID) return nullptr;
  for (Neuron* n : array)
    if (n && n->ID() == id) return n;
  return nullptr;
}

// ---- leaves, text and comparison ------------------------------------------------------

uint64_t Neuron::numberOfLeafValues() {
  ensureSwappedIn();
  uint64_t sum = 0;
  for (uint64_t i = 0; i < children_.count; ++i) {
    Neuron* child = poolNeuron(children_, i);
    uint64_t c = poolCounter(children_, i);
    // A nested container's leaves count once per occurrence: listed with counter 2 and holding 3
    // leaves, it adds 6. The recursion relies on containers not containing themselves through
    // their children.
    sum += child->atomic_ ? c : c * child->numberOfLeafValues();
  }
  return sum;
}

// Writes the leaves in reading order, repeating the walk through a nested container for each
// occurrence, so the number appended equals numberOfLeafValues.
void Neuron::collectLeafValues(std::vector<const Atomic*>& out) {
  ensureSwappedIn();
  for (uint64_t i = 0; i < children_.count; ++i) {
    Neuron* child = poolNeuron(children_, i);
    uint64_t c = poolCounter(children_, i);
    for (uint64_t k = 0; k < c; ++k) {
      if (child->atomic_) out.push_back(child->atomic_);
      else child->collectLeafValues(out);
    }
  }
}

// A neuron with an atomic uses the atomic's text; a container joins the text of its leaves. If
// both upper and lower are set, upper wins.
QString Neuron::neuronString(bool upper, bool lower) const {
  if (atomic_) return upper ? atomic_->upperCaseString() : lower ? atomic_->lowerCaseString() : atomic_->string();
  std::vector<const Atomic*> leaves;
  const_cast<Neuron*>(this)->collectLeafValues(leaves);
  QString text;
  QString run;
  auto flush = [&] {
    text += run;
    run.clear();
  };
  text::ConversionTable upperTable = text::initUpperCharsTable();
  text::ConversionTable lowerTable = text::initLowerCharsTable();
  for (const Atomic* leaf : leaves) {
    // Single characters are converted through the tables and gathered in run; any other leaf first
    // flushes the run, so that the text stays in leaf order.
    if (leaf->type() == CharacterType) {
      char16_t c = static_cast<const AtomicCharacter*>(leaf)->Character();
      run += QChar(upper ? upperTable[c] : lower ? lowerTable[c] : c);
    } else {
      flush();
      text += upper ? leaf->upperCaseString() : lower ? leaf->lowerCaseString() : leaf->string();
    }
  }
  flush();
  // A container without text gives an empty string rather than a null one.
  return text.isNull() ? QStringLiteral("") : text;
}

QString Neuron::string() const { return neuronString(false, false); }
QString Neuron::upperCaseString() const { return neuronString(true, false); }
QString Neuron::lowerCaseString() const { return neuronString(false, true); }

QString Neuron::description() const {
  if (atomic_)
    return QStringLiteral("Neuron (ID %1, Net %2), %3").arg(neuronID_).arg(netID()).arg(atomic_->description());
  return QStringLiteral("%1 (ID %2, Net %3)").arg(isContainer() ? "Container" : "MetaNeuron").arg(neuronID_).arg(netID());
}

// A neuron with a value is compared through its atomic, and two containers are compared by their
// leaves. How the leaves are grouped does not matter: a container of A, B, C equals one holding A
// and a nested container of B, C.
bool Neuron::isEqualToAtomic(const Atomic* other) const {
  if (!other) return false;
  if (other == this) return true;
  if (other->type() == NeuronValueType) {
    return atomic_ && atomic_->isEqualToAtomic(static_cast<const Neuron*>(other)->atomic_);
  }
  if (other->type() == MetaType) {
    auto* o = static_cast<const Neuron*>(other);
    if (!isContainer() || !o->isContainer()) return false;
    auto* self = const_cast<Neuron*>(this);
    auto* them = const_cast<Neuron*>(o);
    // The cheap count comes first, and the loop below relies on both lists having the same length.
    if (self->numberOfLeafValues() != them->numberOfLeafValues()) return false;
    std::vector<const Atomic*> a, b;
    self->collectLeafValues(a);
    them->collectLeafValues(b);
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i] && !a[i]->isEqualToAtomic(b[i])) return false;
    return true;
  }
  return atomic_ && atomic_->isEqualToAtomic(other);
}

float Neuron::leafAnalogy(const Neuron* other, uint64_t options) const {
  std::vector<const Atomic*> a, b;
  const_cast<Neuron*>(this)->collectLeafValues(a);
  const_cast<Neuron*>(other)->collectLeafValues(b);
  if (a.size() + b.size() == 0) return 0.0f;
  // The sequences are declared as characters only if each leaf on both sides is one; a single
  // other leaf makes the comparison run with NoType.
  bool characters = true;
  for (const auto* list : {&a, &b})
    for (const Atomic* v : *list) characters = characters && v->type() == CharacterType;
  return analogyOfCharacterSequences(a.data(), a.size(), b.data(), b.size(),
                                     {.elementType = characters ? CharacterType : NoType, .options = options});
}

float Neuron::analogyToAtomic(const Atomic* other, uint64_t options) const {
  if (!other) return 0.0f;
  if (other == this) return 1.0f;
  if (other->type() == NeuronValueType) {
    return atomic_ ? atomic_->analogyToAtomic(static_cast<const Neuron*>(other)->atomic_, options) : 0.0f;
  }
  if (other->type() == MetaType) {
    auto* o = static_cast<const Neuron*>(other);
    if (!isContainer() || !o->isContainer()) return 0.0f;
    return leafAnalogy(o, options);
  }
  return atomic_ ? atomic_->analogyToAtomic(other, options) : 0.0f;
}

// Gives the analogy if it reaches above, and 0 otherwise. For containers, a bound computed from
// the leaf counts alone comes first, so that a hopeless pair is refused without collecting or
// comparing leaves. Without the folded and exact options, 2 leaves against 8 give 0.25, so a limit
// of 0.5 ends it there.
float Neuron::isAnalogyToAtomic(const Atomic* other, uint64_t options, float above) const {
  if (!other) return 0.0f;
  if (other == this) return above <= 1.0f ? 1.0f : 0.0f;
  if (other->type() == NeuronValueType) {
    return atomic_ ? atomic_->isAnalogyToAtomic(static_cast<const Neuron*>(other)->atomic_, options, above) : 0.0f;
  }
  if (other->type() == MetaType) {
    auto* o = static_cast<const Neuron*>(other);
    if (!isContainer() || !o->isContainer()) return 0.0f;
    uint64_t a = const_cast<Neuron*>(this)->numberOfLeafValues();
    uint64_t b = const_cast<Neuron*>(o)->numberOfLeafValues();
    float bound;
    // A bound of -1 marks counts that cannot match, and it fails against any limit from 0 up. The
    // tests for zero counts keep the divisions from dividing by 0.
    if (options == AnalogyFolded) bound = a == b ? 1.0f : -1.0f;
    else if (!(options & (AnalogyFolded | AnalogyExact))) bound = a + b == 0 ? 0.0f : float(std::min(a, b)) / float(std::max(a, b));
    else bound = a > b ? -1.0f : b == 0 ? 0.0f : float(a) / float(b);
    if (bound < above) return 0.0f;
    float v = leafAnalogy(o, options);
    return above <= v ? v : 0.0f;
  }
  return atomic_ ? atomic_->isAnalogyToAtomic(other, options, above) : 0.0f;
}

// ---- records --------------------------------------------------------------------------

uint64_t Neuron::neuronRecordSize() const {
  // Without a net the layout of NetVersion105 is assumed, as in writeNeuronRecord. The two must
  // agree, since callers size their buffers with this result: 10 bytes before NetVersion102, then
  // 18, or 26 + m when there is an extension of m bytes.
  uint64_t version = net_ ? net_->version() : NetVersion105;
  if (version < NetVersion102) return 10;
  uint64_t m = version >= NetVersion105 ? serializationSize() : 0;
  return m ? 26 + m : 18;
}

uint32_t Neuron::persistentSize() const {
  return static_cast<uint32_t>(neuronRecordSize() + (atomic_ ? atomic_->persistentSize() : 0));
}

// Writes the neuron's own record without its atomic and returns its length; dst must have room for
// neuronRecordSize bytes. Numbers are stored big-endian, and only the flags in
// NeuronStoredFlagsMask go to the file.
uint64_t Neuron::writeNeuronRecord(uint8_t* dst, uint64_t flags) const {
  uint64_t version = net_ ? net_->version() : NetVersion105;
  uint8_t f = static_cast<uint8_t>(flags);
  if (version < NetVersion102) {
    dst[0] = f | NeuronRecordCode;
    // The second byte is the length of what follows the two header bytes: 8 for the 10-byte
    // record, 16 for the 18-byte one.
    dst[1] = 8;
  } else {
    dst[0] = f | Neuron2RecordCode;
    dst[1] = 16;
  }
  putBigEndian16(dst + 2, userFlags_);
  putBigEndian16(dst + 4, internalFlags_ & NeuronStoredFlagsMask);
  putBigEndian32(dst + 6, neuronID_);
  if (version < NetVersion102) return 10;
  putBigEndian32(dst + 10, 0);
  putBigEndian32(dst + 14, incoming_);
  if (version < NetVersion105) return 18;
  // The extension data is written behind the space for its 8-byte header, and the header is filled
  // in only if there is data. For m = 12 the header takes bytes 18 to 25, the data bytes 26 to 37,
  // and 38 is returned.
  uint64_t m = serializeTo(dst + 26);
  if (m == 0) return 18;
  dst[18] = f | NeuronExtensionRecordCode;
  dst[19] = 6;
  putBigEndian16(dst + 20, 0);
  putBigEndian32(dst + 22, static_cast<uint32_t>(m));
  return 26 + m;
}

uint64_t Neuron::copyPersistentDataTo(uint8_t* dst, uint64_t flags) const {
  uint64_t n = writeNeuronRecord(dst, flags);
  if (atomic_) n += atomic_->copyPersistentDataTo(dst + n, flags);
  return n;
}

// Writes the neuron's record and then that of its atomic. A missing or too small buffer is
// replaced by a local one, which the atomic then uses as well; by that time the neuron's bytes
// have already been handed to the file.
uint64_t Neuron::copyPersistentDataToFile(RecordOutput* file, uint64_t flags, uint8_t* buffer, uint64_t size) const {
  std::vector<uint8_t> local;
  uint64_t need = neuronRecordSize();
  if (!buffer || size < need) {
    local.resize(need);
    buffer = local.data();
    size = need;
  }
  uint64_t length = writeNeuronRecord(buffer, flags);
  uint64_t written = file->write(buffer, length);
  ORVIX_DEBUG_ASSERT(written == length);
  if (written != length) return written;  // a short write is a failure, not a record
  if (atomic_) written += atomic_->copyPersistentDataToFile(file, flags, buffer, size);
  return written;
}

// Returns true if nothing has to be written. The read-only or closed test comes before the change
// test, so on such a net even an unchanged neuron gives false, unless onlyNew already settled it.
bool Neuron::flushOnlyNotRepresented(bool onlyNew, bool temporary) {
  if (!net_) return true;
  if (onlyNew && positionInFile_ != 0) return true;
  if (net_->readOnly() || !net_->isOpen()) return false;
  if (!(internalFlags_ & NeuronNeedsWritingMask)) return true;
  return net_->storage()->writeNeuronBlock(this, nullptr, temporary ? RecordTemporaryFlag : 0);
}

// Goes down to the children before writing this neuron, so a container is written after its
// contents. The first failure ends the walk and leaves the containers above it unwritten.
bool Neuron::flushContainerOnlyNotRepresented(bool onlyNew, bool temporary) {
  if (!atomic_) {
    ensureSwappedIn();
    for (uint64_t i = 0; i < children_.count; ++i)
      if (!poolNeuron(children_, i)->flushContainerOnlyNotRepresented(onlyNew, temporary)) return false;
  }
  return flushOnlyNotRepresented(onlyNew, temporary);
}

namespace {
// True also stands for nothing to do: another type, no net or atomic, the dummy, or a neuron that
// already has a place in the file. False means that the net cannot be written or the write failed.
bool writeTemporaryOfType(Neuron* n, uint64_t type) {
  NeuralNet* net = n->neuralNet();
  if (!net || n->typeOfAtomic() != type || !n->atomic()) return true;
  if (n->isDummy() || n->positionInFile() != 0) return true;
  if (net->readOnly() || !net->isOpen()) return false;
  if (!n->checkFlags(NeuronNeedsWritingMask)) return true;
  return net->storage()->writeNeuronBlock(n, nullptr, RecordTemporaryFlag);
}
}  // namespace

bool Neuron::writeTemporaryBlob() { return writeTemporaryOfType(this, BlobType); }
bool Neuron::writeTemporaryString() { return writeTemporaryOfType(this, StringType); }

void Neuron::swapOut() {
  // After swapOutChildren the neuron already counts as swapped out, so neither the flag nor the
  // net's counter is touched again here.
  if (parentsKept_ && !(internalFlags_ & (NeuronDendriformsChanged | NeuronChanged | NeuronWrittenTemporary))) {
    // Only the parents were in memory: they go too.
    freePool(parents_);
    parentsKept_ = false;
    return;
  }
  // The pools are discarded, not saved, so a neuron with changes or with only a temporary record
  // keeps them in memory.
  if (internalFlags_ & (NeuronDendriformsChanged | NeuronSwappedOut | NeuronChanged | NeuronWrittenTemporary)) return;
  // The entry counts are noted before the pools go, since freePool sets count to 0.
  swappedParents_ = parents_.count;
  swappedChildren_ = children_.count;
  freePool(parents_);
  freePool(children_);
  internalFlags_ |= NeuronSwappedOut;
  if (net_) ++net_->swapOut_;
}

// Drops just the children and keeps the parents usable. NeuronSwappedOut is set all the same, with
// parentsKept_ telling this state from a full swap-out. It needs a position in the file, from
// which the children can be read again.
void Neuron::swapOutChildren() {
  if (internalFlags_ & (NeuronDendriformsChanged | NeuronSwappedOut | NeuronChanged | NeuronWrittenTemporary)) return;
  if (!net_ || !net_->storage() || positionInFile_ == 0 || children_.count == 0) return;
  swappedParents_ = parents_.count;
  swappedChildren_ = children_.count;
  freePool(children_);
  parentsKept_ = true;
  internalFlags_ |= NeuronSwappedOut;
  ++net_->swapOut_;
}

// Takes ownership of both blocks and makes the neuron fully present again. A pool with a null head
// means that none was supplied, and the freed, empty pool then stays in place.
void Neuron::restoreSwappedPools(DendriformPool parents, DendriformPool children) {
  if (parentsKept_ && parents.count != 0) {
    // The parents in memory are current; the file's copy is dropped. (Empty
    // pools given to a neuron whose parents were kept drop them: that is how
    // a brain lets go of its neurons.)
    freePool(parents);
    parentsKept_ = false;
  } else {
    parentsKept_ = false;
    freePool(parents_);
    parents_ = parents.head ? parents : parents_;
  }
  freePool(children_);
  children_ = children.head ? children : children_;
  internalFlags_ &= ~NeuronSwappedOut;
}

// Brings back the parents alone. NeuronSwappedOut stays set because the children are still
// missing, and parentsKept_ records that the parents are current.
void Neuron::restoreSwappedParents(DendriformPool parents) {
  freePool(parents_);
  parents_ = parents.head ? parents : parents_;
  parentsKept_ = true;
}

// True if the child is fully swapped out and the container has no place in the file yet.
// connectParent then collects the new entries in the otherwise empty parent pool, and
// joinAppendedParents puts them behind the stored ones later.
bool Neuron::appendsParentsOnDisk(const Neuron* container) const {
  return (internalFlags_ & NeuronSwappedOut) && !parentsKept_ && container->positionInFile_ == 0 && net_ &&
         net_->storage();
}

// Takes over fromFile and returns it with the waiting entries added: 5 stored and 2 waiting give
// 7. Entries are copied as they are, without merging counters or adding incoming links, since
// connectParent counted those when it made them.
DendriformPool Neuron::joinAppendedParents(DendriformPool fromFile) {
  if (!hasAppendedParents()) return fromFile;
  const uint64_t total = uint64_t(fromFile.count) + parents_.count;
  if (fromFile.size < total) allocPoolCapacity(fromFile, roundedPoolCapacity(total));
  std::memcpy(fromFile.head + uint64_t(fromFile.count) * DendriformEntrySize, parents_.head,
              uint64_t(parents_.count) * DendriformEntrySize);
  fromFile.count = uint32_t(total);
  writeTerminator(fromFile);
  freePool(parents_);
  return fromFile;
}

bool Neuron::swapInParents() {
  if (!(internalFlags_ & NeuronSwappedOut) || parentsKept_) return true;
  if (!net_ || !net_->storage()) return false;
  // Kept parents are those of the file; appended ones change the lists, so
  // both come in (a word has no children to read).
  if (hasAppendedParents()) return net_->storage()->swapInNeuron(this);
  return net_->storage()->swapInParents(this);
}

// Returns true at once if the pools are present. Without a net or storage there is nowhere to read
// from, and the neuron stays swapped out.
bool Neuron::swapIn() {
  if (!(internalFlags_ & NeuronSwappedOut)) return true;
  if (!net_ || !net_->storage()) return false;
  return net_->storage()->swapInNeuron(this);
}

}  // namespace orvix::engine
