/*
 * Checks the link pools of neurons and mends them by recounting links from both sides. The local
 * check looks at each pool alone: its count, its terminator and its entries. The cross check
 * tallies the links of all given nets in scratch records on the neurons and then compares the
 * tallies with the stored values, so linked nets belong in the same call and two runs must not
 * overlap on them. Repair starts with that tally, adjusts the parents entries that exist, tallies
 * again and then adds those that are absent. The net's own methods apply this to a single net and
 * release its IO buffer afterwards.
 */
#include "engine/verification.h"

#include <algorithm>

#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"
#include "engine/neural_net.h"
#include "engine/neuron.h"

namespace orvix::engine {

namespace {

template <typename F>
void forAllNeurons(const std::vector<NeuralNet*>& nets, F f) {
  // Type 0 is left out: the condition tests the value before the decrement, so with 5 types the
  // body sees 4, 3, 2 and 1.
  for (NeuralNet* net : nets)
    for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
      for (Neuron* n = net->firstNeuronOfType(type); n;) {
        // Read before the callback runs, so the walk does not depend on the state in which it
        // leaves the neuron.
        Neuron* next = n->nextNeuron();
        f(n);
        n = next;
      }
}

// Entries standing before the terminator (at most the pool's room).
uint64_t entriesBeforeTerminator(const DendriformPool& pool) {
  uint64_t limit = std::max<uint64_t>(pool.size, pool.count);
  if (pool.head == sharedEmptyPool()) return 0;
  // With entries a, b, null and a stored count of 5 this stops at 2, the number the count is then
  // compared with.
  uint64_t i = 0;
  while (i < limit && poolNeuron(pool, i)) ++i;
  return i;
}

bool poolIsDamaged(const DendriformPool& pool, const NeuronClass* expected) {
  (void)expected;  // one neuron class per net here: every neuron is a Neuron
  if (pool.head == sharedEmptyPool()) return pool.count != 0;
  if (pool.count > pool.size) return true;
  // The slot at index count must hold null. In a full pool that is index size, one past the last
  // entry.
  if (poolNeuron(pool, pool.count) != nullptr) return true;
  for (uint64_t i = 0; i < pool.count; ++i)
    if (!poolNeuron(pool, i) || !poolNeuron(pool, i)->neuralNet()) return true;
  return false;
}

// Removes `amount` from the neuron's parents entries for `parent`, first
// entry first; an entry that reaches 0 goes. False when they run out.
bool takeOffParents(Neuron* n, Neuron* parent, uint64_t amount) {
  DendriformPool& pool = *n->mutableParentsPool();
  // The index moves on only past entries of other parents. After a removal the same position is
  // looked at again, since another entry may stand there now.
  for (uint64_t i = 0; i < pool.count && amount > 0;) {
    if (poolNeuron(pool, i) != parent) {
      ++i;
      continue;
    }
    uint16_t c = poolCounter(pool, i);
    n->setRawFlags(n->flags() | NeuronDendriformsChanged);
    // Strictly greater, so an entry used up exactly is removed and none stays with counter 0.
    // Taking 4 from entries of 3 and 5 removes the first and leaves the second at 4.
    if (c > amount) {
      setPoolCounter(pool, i, uint16_t(c - amount));
      return true;
    }
    amount -= c;
    removePoolEntry(pool, i);
    parent->setRawFlags(parent->flags() | NeuronChanged);
    // Incoming counts are per entry, not per counter, so the parent loses one only when an entry
    // goes, not when its counter merely shrinks.
    parent->removeIncomingLink();
  }
  return amount == 0;
}

// Adds up all entries for the target, because a container can hold the same child at several
// positions and each has its own counter.
uint64_t counterSumFor(const DendriformPool& pool, const Neuron* target) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < pool.count; ++i)
    if (poolNeuron(pool, i) == target) sum += poolCounter(pool, i);
  return sum;
}

}  // namespace

uint64_t verifyAtomicCRCs(NeuralNet* net) {
  IOBuffer* io = net->ioBuffer();
  lockIOBuffer(io);
  uint64_t failures = 0;
  CRCScratchBuffer scratch;
  // The cast gives null for an absent atomic or one of another class, and such a neuron is passed
  // over without counting as a failure.
  for (Neuron* n = net->firstNeuronOfType(BlobType); n; n = n->nextNeuron())
    if (auto* blob = dynamic_cast<AtomicBlob*>(n->atomic()); blob && !blob->verifyCRC(&scratch)) ++failures;
  for (Neuron* n = net->firstNeuronOfType(StringType); n; n = n->nextNeuron())
    if (auto* string = dynamic_cast<AtomicString*>(n->atomic()); string && !string->verifyCRC()) ++failures;
  unlockIOBuffer(io);
  return failures;
}

// Gives null for an empty list, or as soon as one net differs in its container or atomic class.
// The brain's nets may be empty and then add no condition.
const NeuronClass* commonNeuronClassOfNets(const std::vector<NeuralNet*>& brainNets,
                                           const std::vector<NeuralNet*>& nets) {
  if (nets.empty()) return nullptr;
  const NeuronClass* c = nets[0]->containerClass();
  if (!c || c != nets[0]->atomicClass()) return nullptr;
  for (const auto* list : {&nets, &brainNets})
    for (NeuralNet* net : *list)
      if (net->containerClass() != c || net->atomicClass() != c) return nullptr;
  return c;
}

uint64_t verifyDendriformPoolsOfTypeWithClass(const std::vector<NeuralNet*>& nets, int32_t mode, uint64_t type,
                                              const NeuronClass* expected) {
  uint64_t errors = 0;
  for (NeuralNet* net : nets) {
    uint64_t walked = 0;
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
      // Counts neurons before the mode filter, so the comparison with the type's stored count
      // below holds in every mode.
      ++walked;
      bool selected = mode == VerifyAll || (mode == VerifyInMemory && !n->swappedOut()) ||
                      (mode == VerifyChanged && n->checkFlags(NeuronNeedsWritingMask));
      if (!selected) continue;
      if (mode == VerifyAll) n->ensurePoolsInMemory();
      if (n->swappedOut()) continue;  // the file could not give them back
      errors += poolIsDamaged(*n->childrenPool(), expected);
      errors += poolIsDamaged(*n->parentsPool(), expected);
    }
    const AtomicPool* pool = net->atomicPoolOfType(type);
    if (pool && walked != pool->count) ++errors;
  }
  return errors;
}

// The brain's nets only help to choose the class; the pools walked are those of the second list.
uint64_t verifyDendriformPoolsOfType(const std::vector<NeuralNet*>& brainNets, const std::vector<NeuralNet*>& nets,
                                     int32_t mode, uint64_t type) {
  return verifyDendriformPoolsOfTypeWithClass(nets, mode, type, commonNeuronClassOfNets(brainNets, nets));
}

uint64_t verifyAllDendriformPools(const std::vector<NeuralNet*>& brainNets, const std::vector<NeuralNet*>& nets,
                                  int32_t mode) {
  uint64_t errors = 0;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    errors += verifyDendriformPoolsOfType(brainNets, nets, mode, type);
  return errors;
}

std::vector<Neuron*> verifyPoolsOfNeurons(const std::vector<NeuralNet*>& nets, bool checkCounts, bool repair) {
  std::vector<Neuron*> result;
  // Has to finish for all nets before the tally starts, because tallying one neuron writes into
  // the records of its neighbours, which may come later or sit in another net.
  forAllNeurons(nets, [](Neuron* n) { n->temporary.verify = {0, 0}; });
  forAllNeurons(nets, [&](Neuron* n) {
    n->ensurePoolsInMemory();
    DendriformPool& children = *n->mutableChildrenPool();
    DendriformPool& parents = *n->mutableParentsPool();
    for (uint64_t i = 0; i < children.count; ++i) {
      Neuron* c = poolNeuron(children, i);
      if (!c) break;
      c->temporary.verify.numberOfIncomingDendriforms++;
      // Containers subtract what they claim and the child adds what its parents entries say, so
      // agreement ends at 0. A child entered twice with counter 1 gets -1 and -1, then +2 from its
      // own entry.
      c->temporary.verify.count -= poolCounter(children, i);
    }
    for (uint64_t i = 0; i < parents.count; ++i) {
      Neuron* p = poolNeuron(parents, i);
      if (!p) break;
      p->temporary.verify.numberOfIncomingDendriforms++;
      n->temporary.verify.count += poolCounter(parents, i);
    }
    if (checkCounts) {
      bool differs = false;
      for (DendriformPool* pool : {&children, &parents}) {
        uint64_t real = entriesBeforeTerminator(*pool);
        if (real == pool->count) continue;
        differs = true;
        if (repair && pool->head != sharedEmptyPool()) {
          pool->count = uint32_t(real);
          n->setRawFlags(n->flags() | NeuronDendriformsChanged);
        }
      }
      // With repair the count has just been corrected, so the neuron is listed only if its links
      // disagree in the next pass.
      if (differs && !repair) result.push_back(n);
    }
  });
  // A separate pass, since a neuron's tally is complete only after every other neuron has been
  // visited.
  forAllNeurons(nets, [&](Neuron* n) {
    bool incomingDiffers = n->temporary.verify.numberOfIncomingDendriforms != n->numberOfIncomingDendriforms();
    if (repair) {
      if (incomingDiffers) {
        n->setIncomingFromFile(uint32_t(n->temporary.verify.numberOfIncomingDendriforms));
        n->setRawFlags(n->flags() | NeuronChanged);
      }
      // The incoming count was put right just above, so only an unbalanced counter sum is left for
      // the caller to mend.
      if (n->temporary.verify.count != 0) result.push_back(n);
    } else if ((incomingDiffers || n->temporary.verify.count != 0) &&
               std::find(result.begin(), result.end(), n) == result.end()) {
      result.push_back(n);
    }
  });
  if (result.empty())
    for (NeuralNet* net : nets) net->resetSwapFailures();
  return result;
}

bool repairPoolsOfNeurons(const std::vector<NeuralNet*>& nets, bool checkCounts, ProgressIndicator* progress) {
  bool ok = true;
  std::vector<Neuron*> bad = verifyPoolsOfNeurons(nets, checkCounts, true);
  // Step 1: parents named in a neuron's pool get the counter sum its
  // container's children entries give.
  for (Neuron* n : bad) {
    n->ensurePoolsInMemory();
    // The distinct parents are collected first because the loop after it may remove entries from
    // the very pool being read.
    std::vector<Neuron*> seen;
    const DendriformPool& parents = *n->parentsPool();
    for (uint64_t i = 0; i < parents.count; ++i) {
      Neuron* p = poolNeuron(parents, i);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    for (Neuron* p : seen) {
      p->ensurePoolsInMemory();
      // Here t is what the child records and s what the container records. With s = 5 and t = 2
      // the first matching entry gains 3; with the values swapped, 3 are taken off.
      uint64_t t = counterSumFor(*n->parentsPool(), p);
      uint64_t s = counterSumFor(*p->childrenPool(), n);
      if (t < s) {
        DendriformPool& pool = *n->mutableParentsPool();
        for (uint64_t i = 0; i < pool.count; ++i) {
          if (poolNeuron(pool, i) != p) continue;
          // Computed in 64 bits and compared with the maximum before it is narrowed to the 16-bit
          // counter.
          uint64_t c = poolCounter(pool, i) + (s - t);
          if (c > MaxDendriformCount) ok = false;
          else {
            setPoolCounter(pool, i, uint16_t(c));
            n->setRawFlags(n->flags() | NeuronDendriformsChanged);
          }
          break;
        }
      } else if (t > s) {
        if (!takeOffParents(n, p, t - s)) ok = false;
      }
    }
  }
  // Step 2: children entries whose child lacks the parents entries.
  std::vector<Neuron*> still = verifyPoolsOfNeurons(nets, false, false);
  forAllNeurons(nets, [](Neuron* n) { n->temporary.user.value1 = 0; });
  if (progress) progress->reset(0, double(still.size()), 0);
  for (Neuron* x : still) {
    if (progress) progress->incrementBy(1);
    x->ensurePoolsInMemory();
    // The child cannot name a container it has no entry for, so every neuron of the nets is tried
    // as one. The cost is the listed neurons times all neurons.
    forAllNeurons(nets, [&](Neuron* i) {
      if (i == x) return;
      i->ensurePoolsInMemory();
      int64_t s = int64_t(counterSumFor(*i->childrenPool(), x));
      int64_t t = int64_t(counterSumFor(*x->parentsPool(), i));
      int64_t j = s - t;
      if (j > 0) {
        DendriformPool& pool = *x->mutableParentsPool();
        for (uint64_t e = 0; e < pool.count && j > 0; ++e) {
          if (poolNeuron(pool, e) != i) continue;
          // Existing entries are filled up to the maximum first; only what is left over needs new
          // ones.
          uint64_t room = MaxDendriformCount - poolCounter(pool, e);
          uint64_t add = std::min<uint64_t>(room, uint64_t(j));
          setPoolCounter(pool, e, uint16_t(poolCounter(pool, e) + add));
          j -= int64_t(add);
          if (add) x->setRawFlags(x->flags() | NeuronDendriformsChanged);
        }
        while (j > 0) {
          if (pool.count == pool.size) {
            // Small pools ask for 8 more places and larger ones for double: a full pool of 16 asks
            // for 24, one of 32 for 64, before rounding.
            uint64_t grow = pool.size <= 16 ? 8 : pool.size;
            allocPoolCapacity(pool, roundedPoolCapacity(pool.count + grow));
          }
          // A missing sum above the maximum is spread over several entries: the maximum plus 5
          // gives one full entry and one of 5.
          uint16_t c = uint16_t(std::min<int64_t>(j, MaxDendriformCount));
          setPoolEntry(pool, pool.count++, i, c);
          // Follows the raised count, as the slot after the last entry must be null for the pool
          // checks.
          writePoolTerminator(pool);
          // A new entry is one more reference to the container. Raising a counter above was not,
          // so no incoming link was added there.
          i->addIncomingLink();
          i->setRawFlags(i->flags() | NeuronChanged);
          x->setRawFlags(x->flags() | NeuronDendriformsChanged);
          j -= c;
        }
      } else if (j < 0) {
        if (!takeOffParents(x, i, uint64_t(-j))) ok = false;
      }
    });
  }
  return ok;
}

// ---- the net's methods ------------------------------------------------------------------

uint64_t NeuralNet::verifyDendriformPools(int32_t mode) {
  uint64_t errors = verifyAllDendriformPools({}, {this}, mode);
  _freeIOBuffer();
  return errors;
}

uint64_t NeuralNet::verifyDendriformPools(int32_t mode, uint64_t type) {
  // A type that is not valid yields 0 without any walk.
  uint64_t errors = validPoolType(type) ? verifyDendriformPoolsOfType({}, {this}, mode, type) : 0;
  _freeIOBuffer();
  return errors;
}

uint64_t NeuralNet::verifyCRCs() {
  uint64_t errors = verifyAtomicCRCs(this);
  _freeIOBuffer();
  return errors;
}

uint64_t NeuralNet::verifyNeuralNetAndDendriformPools(bool checkCounts, bool checkCRCs) {
  // Neurons with disagreeing links and atomics with a failed CRC are added into one number, so one
  // neuron can count twice.
  uint64_t errors = verifyPoolsOfNeurons({this}, checkCounts, false).size();
  if (checkCRCs) errors += verifyAtomicCRCs(this);
  _freeIOBuffer();
  return errors;
}

bool NeuralNet::repairNeuralNetAndDendriformPools(bool checkCounts) {
  bool ok = repairPoolsOfNeurons({this}, checkCounts, nullptr);
  _freeIOBuffer();
  return ok;
}

}  // namespace orvix::engine
