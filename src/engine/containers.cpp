// Containers and contexts: sequences of neurons as containers linked both
// ways, found again exactly, through partial containers or by their leaves.
#include <algorithm>
#include <cstring>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"
#include "services/collections.h"

namespace orvix::engine {

namespace {

// Adds the flag to those already set, so marking a neuron again changes nothing.
void mark(Neuron* n, uint16_t flag) { n->setRawFlags(n->flags() | flag); }

// Appends target to a pool as one or more entries, because a counter holds at most 65535: a count
// of 70000 becomes entries of 65535 and 4465. A count of 0 would still write one entry, so callers
// pass at least 1. The terminator is written once, after the last entry. Only the target is marked
// here; marking the pool's owner is left to the callers.
void appendEntries(DendriformPool& pool, Neuron* target, uint64_t count, bool children) {
  do {
    uint16_t take = uint16_t(std::min<uint64_t>(count, MaxDendriformCount));
    if (pool.count == pool.size) {
      // A children pool grows by 16 entries at a time. A parents pool grows by 8 while it is small
      // and then doubles, which keeps repeated appends cheap for a neuron with many containers.
      uint64_t grow = children ? 16 : pool.size < 17 ? 8 : pool.size;
      allocPoolCapacity(pool, roundedPoolCapacity(pool.count + grow));
    }
    setPoolEntry(pool, pool.count++, target, take);
    // Links are counted per entry and not per occurrence: 70000 occurrences add two links.
    target->addIncomingLink();
    count -= take;
  } while (count > 0);
  writePoolTerminator(pool);
  mark(target, NeuronChanged);
}

// Run-length form of a plain sequence: a run ends at another neuron or, for
// sequences of 65536 neurons or more, at 65535.
uint64_t toRuns(Neuron* const* plain, uint64_t count, std::vector<Neuron*>& neurons, std::vector<uint16_t>& counters) {
  // The output vectors are reused by callers, so old contents go first; a count of 0 then leaves
  // both empty.
  neurons.clear();
  counters.clear();
  for (uint64_t i = 0; i < count; ++i) {
    Neuron* n = plain[i];
    // A full counter opens a new run for the same neuron, so 70000 equal neurons give the counters
    // 65535 and 4465. This is the same cut that appendEntries makes, which lets stored entries be
    // compared with runs one to one.
    if (!neurons.empty() && neurons.back() == n && counters.back() < MaxDendriformCount) {
      ++counters.back();
    } else {
      neurons.push_back(n);
      counters.push_back(1);
    }
  }
  return neurons.size();
}

// A neuron with an atomic counts as a leaf; one without is treated as a container, and the walks
// below descend into it.
bool hasValue(const Neuron* n) { return n->atomic() != nullptr; }

// Where a neuron's lists were before a lookup read them: a builder that
// keeps its lists on disk gets back those the lookup only compared.
enum class DiskState { InMemory, ParentsKept, OnDisk };
// Must be called before ensurePoolsInMemory, since afterwards the neuron's earlier state can no
// longer be told.
DiskState diskStateOf(const Neuron* n) {
  return !n->swappedOut() ? DiskState::InMemory : n->parentsKept() ? DiskState::ParentsKept : DiskState::OnDisk;
}
// A neuron that had kept its parents in memory loses only its children again; one that was in
// memory before is left alone.
void returnToDisk(Neuron* n, DiskState state) {
  if (state == DiskState::ParentsKept)
    n->swapOutChildren();
  else if (state == DiskState::OnDisk)
    n->swapOut();
}

// Partial matching of c from run a; NotFound for a failed match.
uint64_t partialMatch(Neuron* c, Neuron* const* neurons, const uint16_t* counters, uint64_t runs, uint64_t a) {
  // Walks the entries of c while a moves along the runs, and returns the first run not yet used. A
  // caller that wants a whole match must compare the result with runs, since a shorter prefix also
  // succeeds. For c = [P x 2] with P = [x, y] and the runs x y x y, a goes from 0 to 2 to 4.
  c->ensurePoolsInMemory();
  const DendriformPool& pool = *c->childrenPool();
  for (uint64_t i = 0; i < pool.count; ++i) {
    // Entries are left but the runs are used up: c is longer than the sequence.
    if (a >= runs) return NotFound;
    Neuron* e = poolNeuron(pool, i);
    uint16_t k = poolCounter(pool, i);
    // The direct comparison comes first because a partial container may itself be one of the runs
    // sought and must then not be unfolded.
    if (e == neurons[a] && k == counters[a]) {
      ++a;
    } else if (e->checkFlags(NeuronPartialContainer)) {
      for (uint16_t u = 0; u < k; ++u) {
        // Each repetition goes on where the one before stopped.
        a = partialMatch(e, neurons, counters, runs, a);
        if (a == NotFound) return NotFound;
      }
    } else {
      return NotFound;
    }
  }
  return a;
}

// Leaf matching of c from leaf f; NotFound for a failed match.
uint64_t leafMatch(Neuron* c, const std::vector<Neuron*>& leaves, uint64_t f) {
  // Works like partialMatch but compares single leaves instead of runs, and descends into any
  // container, partial or not. An entry of a leaf with counter 3 therefore uses three positions.
  // The result is the next unused position, to be compared with the number of leaves.
  c->ensurePoolsInMemory();
  const DendriformPool& pool = *c->childrenPool();
  for (uint64_t i = 0; i < pool.count; ++i) {
    Neuron* e = poolNeuron(pool, i);
    uint16_t k = poolCounter(pool, i);
    if (hasValue(e)) {
      for (uint16_t u = 0; u < k; ++u, ++f)
        if (f >= leaves.size() || leaves[f] != e) return NotFound;
    } else {
      for (uint16_t u = 0; u < k; ++u) {
        if (f >= leaves.size()) return NotFound;
        f = leafMatch(e, leaves, f);
        if (f == NotFound) return NotFound;
      }
    }
  }
  return f;
}

}  // namespace

// Writes one direction of the link only; the matching parent entry is the business of the caller.
void addChildEntries(Neuron* container, Neuron* child, uint64_t count) {
  container->ensurePoolsInMemory();
  appendEntries(*container->mutableChildrenPool(), child, count, true);
}

void addParentEntries(Neuron* child, Neuron* container, uint64_t count) {
  if (child->appendsParentsOnDisk(container)) {
    // The child's lists stay on disk; the entry joins them when they are
    // read or written.
    appendEntries(*child->mutableParentsPool(), container, count, false);
    // Marked here because the lists are not in memory and the new entry exists only in the pool
    // until it joins them.
    mark(child, NeuronDendriformsChanged);
    return;
  }
  child->ensurePoolsInMemory();
  appendEntries(*child->mutableParentsPool(), container, count, false);
}

// Counts leaves with their repetitions through nested containers: two of a leaf and three of a
// container with four leaves give 2 + 3 * 4 = 14. An empty container gives 0. The recursion ends
// only if no container holds itself, directly or through others.
uint64_t numberOfAtomicsInContainer(Neuron* container) {
  container->ensurePoolsInMemory();
  uint64_t sum = 0;
  const DendriformPool& pool = *container->childrenPool();
  for (uint64_t i = 0; i < pool.count; ++i) {
    Neuron* e = poolNeuron(pool, i);
    sum += uint64_t(poolCounter(pool, i)) * (hasValue(e) ? 1 : numberOfAtomicsInContainer(e));
  }
  return sum;
}

// Appends the leaves in reading order without clearing out, so that a caller can collect several
// containers in a row. A nested container is walked again for each repetition, which makes the
// number of leaves added equal to numberOfAtomicsInContainer.
void copyAtomicsOfContainer(Neuron* container, std::vector<Neuron*>& out) {
  container->ensurePoolsInMemory();
  const DendriformPool& pool = *container->childrenPool();
  for (uint64_t i = 0; i < pool.count; ++i) {
    Neuron* e = poolNeuron(pool, i);
    for (uint16_t u = 0; u < poolCounter(pool, i); ++u) {
      if (hasValue(e)) out.push_back(e);
      else copyAtomicsOfContainer(e, out);
    }
  }
}

uint64_t neuronsForAtomics(NeuralNet* net, const Atomic* const* atomics, uint64_t count, std::vector<Neuron*>& neurons,
                           std::vector<uint16_t>& counters, std::vector<Ref<Neuron>>& created) {
  neurons.clear();
  counters.clear();
  for (uint64_t i = 0; i < count; ++i) {
    const Atomic* atomic = atomics[i];
    // A null value leaves no gap: a, null, a becomes one run of a with counter 2.
    if (!atomic) continue;
    Neuron* n = net->lookupNeuronEqualToAtomicOfType(atomic, atomic->type());
    if (!n) {
      // The vectors hold plain pointers, so created keeps a reference to each new neuron. The
      // caller must hold on to it until the neurons are linked.
      created.push_back(net->createNeuronWithAtomic(const_cast<Atomic*>(atomic)));
      n = created.back().get();
    }
    if (!n) continue;
    if (!neurons.empty() && neurons.back() == n && counters.back() < MaxDendriformCount) {
      ++counters.back();
    } else {
      neurons.push_back(n);
      counters.push_back(1);
    }
  }
  return neurons.size();
}

Ref<Neuron> createContainerWithChildren(NeuralNet* net, Neuron* container, Neuron* const* neurons,
                                        const uint16_t* counters, uint64_t runs, uint64_t mode) {
  // Stays empty when the caller passes a container; the entries are then appended to that one.
  Ref<Neuron> made;
  if (!container) {
    if (!net) return nullptr;
    // Room is asked for only when children are to be written, one entry per run.
    made = net->createContainer(0, (mode & ContextLinkChildren) ? runs : 0);
    if (!made) return nullptr;
    container = made.get();
  }
  if (!(mode & (ContextLinkChildren | ContextLinkParents))) return made ? made : Ref<Neuron>(container);
  // Stays set while the links are written and is cleared below, so no return may be put in
  // between.
  if (net) net->setCreatingContext(true);
  const bool children = mode & ContextLinkChildren, parents = mode & ContextLinkParents;
  // A single run needs no summing of repeats, so both directions are written directly from its
  // counter.
  if (runs == 1) {
    if (children) addChildEntries(container, neurons[0], counters[0]);
    if (parents) addParentEntries(neurons[0], container, counters[0]);
    mark(neurons[0], NeuronDendriformsChanged);
  } else if (children && !(mode & ContextDistinctChildren) && !parents) {
    for (uint64_t i = 0; i < runs; ++i) addChildEntries(container, neurons[i], counters[i]);
  } else {
    // The sums need a pass of their own after the reset, because a neuron may stand in several
    // runs; resetting and adding in one loop would wipe what an earlier run had added. For a b a
    // the result is 2 for a and 1 for b. The scratch fields live in the neurons, so nothing called
    // in the loops may use them for something else.
    for (uint64_t i = 0; i < runs; ++i) neurons[i]->temporary.creation = {0, false};
    for (uint64_t i = 0; i < runs; ++i) neurons[i]->temporary.creation.counter += counters[i];
    for (uint64_t i = 0; i < runs; ++i) {
      Neuron* m = neurons[i];
      bool first = !m->temporary.creation.connected;
      if (first) {
        m->temporary.creation.connected = true;
        if (parents) {
          // The parent entry is written at the first occurrence and carries the sum over the runs.
          // The exact search relies on that when it compares counters.
          addParentEntries(m, container, m->temporary.creation.counter);
          mark(m, NeuronDendriformsChanged);
        }
      }
      // For a b a, plain children are written as a1 b1 a1, while distinct children become a2 b1,
      // each neuron at its first place with its sum.
      if (children && !(mode & ContextDistinctChildren)) addChildEntries(container, m, counters[i]);
      else if (children && first) addChildEntries(container, m, m->temporary.creation.counter);
    }
  }
  mark(container, NeuronDendriformsChanged);
  if (net) net->setCreatingContext(false);
  return made ? made : Ref<Neuron>(container);
}

// Climbs depth first from r through its parents and tries each candidate from the first run on.
// The climb goes on only above partial containers, as partialMatch unfolds no others.
Neuron* findContainerThroughPartials(NeuralNet* net, Neuron* r, Neuron* const* neurons, const uint16_t* counters,
                                     uint64_t runs) {
  r->ensurePoolsInMemory();
  const DendriformPool& parents = *r->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* p = poolNeuron(parents, i);
    if (!p->isPartOfNeuralNet(net)) continue;
    p->ensurePoolsInMemory();
    // The match sought has fewer entries than there are runs, since a partial container in it
    // stands for several. A candidate that is not shorter is skipped together with its parents.
    if (p->childrenPool()->count >= runs) continue;
    if (partialMatch(p, neurons, counters, runs, 0) == runs) return p;
    if (p->checkFlags(NeuronPartialContainer))
      if (Neuron* found = findContainerThroughPartials(net, p, neurons, counters, runs)) return found;
  }
  return nullptr;
}

// Climbs like the search through partials, but above any container, and measures lengths in
// leaves. With P = [a, b] and Q = [P, c], the leaves a b c start at a: P matches only two of
// three, so the climb goes on to Q, which matches all three.
Neuron* findContainerByLeaves(NeuralNet* net, Neuron* r, const std::vector<Neuron*>& leaves) {
  r->ensurePoolsInMemory();
  const DendriformPool& parents = *r->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* p = poolNeuron(parents, i);
    if (!p->isPartOfNeuralNet(net)) continue;
    p->ensurePoolsInMemory();
    if (p->childrenPool()->count >= leaves.size()) continue;
    if (leafMatch(p, leaves, 0) == leaves.size()) return p;
    if (Neuron* found = findContainerByLeaves(net, p, leaves)) return found;
  }
  return nullptr;
}

// Searches in up to three stages, from cheap to costly: exact children, then partial containers,
// then single leaves. Any container sought must be a parent of each of the neurons, so it is
// enough to walk the parents of the one that has the fewest.
Neuron* lookupContainerWithChildren(NeuralNet* net, Neuron* const* neurons, const uint16_t* counters, uint64_t runs,
                                    uint64_t flags) {
  if (runs == 0) return nullptr;
  Neuron* rarest = nullptr;
  // The counts are known while the lists are on disk: only the rarest
  // neuron's parents are read.
  for (uint64_t i = 0; i < runs; ++i) {
    Neuron* n = neurons[i];
    // A neuron without parents is in no container, which settles the search before any list is
    // read.
    if (n->numberOfParents() == 0) return nullptr;
    if (!rarest || n->numberOfParents() < rarest->numberOfParents()) rarest = n;
  }
  const DiskState rarestState = diskStateOf(rarest);
  rarest->ensurePoolsInMemory();
  if (flags & ContainerSearchExact) {
    // Sums the rarest neuron over the runs, because its parent entry holds that sum: for a b a
    // with a as the rarest, b is 2.
    uint64_t b = 0;
    for (uint64_t i = 0; i < runs; ++i)
      if (neurons[i] == rarest) b += counters[i];
    DendriformPool& parents = *rarest->mutableParentsPool();
    for (uint64_t i = 0; i < parents.count; ++i) {
      Neuron* c = poolNeuron(parents, i);
      // A sum above 65535 is spread over several parent entries, so no single counter can be
      // compared with it and the check is left out.
      if ((b <= MaxDendriformCount && poolCounter(parents, i) != b) || !c->isPartOfNeuralNet(net)) continue;
      // The count is known without the pools: a container on disk is read
      // only when it may be the one, and goes back when it is not.
      if (c->numberOfChildren() != runs) continue;
      const DiskState state = diskStateOf(c);
      c->ensurePoolsInMemory();
      const DendriformPool& children = *c->childrenPool();
      bool equal = children.count == runs && poolNeuron(children, 0) == neurons[0];
      // Neurons are compared before counters, and the first difference ends both loops.
      for (uint64_t k = 1; k < runs && equal; ++k) equal = poolNeuron(children, k) == neurons[k];
      for (uint64_t k = 0; k < runs && equal; ++k) equal = poolCounter(children, k) == counters[k];
      if (!equal) {
        returnToDisk(c, state);
        continue;
      }
      if (i > 0 && net->selfOrganization() != 0) {
        // The entry found moves to the front: often used containers come first.
        uint16_t counter = poolCounter(parents, i);
        // Moves the i entries before the found one up by one place, over the found entry itself,
        // which c and counter still hold. With i = 2, entries 0 and 1 go to 1 and 2, and the found
        // one is written at 0.
        std::memmove(parents.head + DendriformEntrySize, parents.head, i * DendriformEntrySize);
        setPoolEntry(parents, 0, c, counter);
        // Mode 2 marks the neuron as changed because of the new order; with another nonzero mode
        // the order changes in memory without that mark.
        if (net->selfOrganization() == 2) mark(rarest, NeuronDendriformsChanged);
      }
      return c;
    }
  }
  // Without split or partial containers in the net the exact search has given the final answer, so
  // the lists read for it can go back to disk.
  if (net->numberOfSplittedContainers() + net->numberOfPartialContainers() == 0) {
    returnToDisk(rarest, rarestState);
    return nullptr;
  }
  if ((flags & ContainerSearchPartials) && runs > net->minSplitLen())
    if (Neuron* found = findContainerThroughPartials(net, rarest, neurons, counters, runs)) return found;
  if (!(flags & ContainerSearchLeaves)) return nullptr;
  uint64_t l = 0;
  for (uint64_t i = 0; i < runs; ++i) l += counters[i] * (hasValue(neurons[i]) ? 1 : numberOfAtomicsInContainer(neurons[i]));
  // Sequences no longer than the split length are not searched by leaves, and a sequence of empty
  // containers has no leaf to start from.
  if (l == 0 || l <= net->minSplitLen()) return nullptr;
  std::vector<Neuron*> leaves;
  leaves.reserve(l);
  for (uint64_t i = 0; i < runs; ++i)
    for (uint16_t u = 0; u < counters[i]; ++u) {
      if (hasValue(neurons[i])) leaves.push_back(neurons[i]);
      else copyAtomicsOfContainer(neurons[i], leaves);
    }
  Neuron* leaf = leaves[0];
  for (Neuron* candidate : leaves) {
    candidate->ensurePoolsInMemory();
    // Picks a leaf with the fewest parents to keep the climb small. On a tie the first leaf keeps
    // its place, while among later leaves the last one wins: parent counts of 3, 2, 2 choose the
    // third.
    if (candidate->numberOfParents() < leaf->numberOfParents()) leaf = candidate;
    else if (candidate != leaves[0] && candidate->numberOfParents() == leaf->numberOfParents() && leaf != leaves[0])
      leaf = candidate;
  }
  return findContainerByLeaves(net, leaf, leaves);
}

// ---- the net's operations ---------------------------------------------------------------

Ref<Neuron> NeuralNet::createContextWithNeurons(Neuron* const* neurons, const uint16_t* counters, uint64_t runs,
                                                uint64_t mode, int32_t) {
  if (!neurons || runs == 0) return nullptr;
  // Without a link direction no container is made and the first neuron is handed back.
  if (!(mode & (ContextLinkChildren | ContextLinkParents))) return Ref<Neuron>(neurons[0]);
  // One neuron occurring once can stand for itself, if the mode asks for it or it is already a
  // container. A counter of 2 still needs a container, since the repetition would be lost.
  if (runs == 1 && counters[0] == 1 && !(mode & ContextNeverSingle) && neurons[0]->isPartOfNeuralNet(this) &&
      ((mode & ContextSingleNeuron) || neurons[0]->isContainer()))
    return Ref<Neuron>(neurons[0]);
  // An existing context is reused unless the mode forbids it. The search leaves out the leaf
  // stage, so a container that matches only by its leaves does not prevent a new one.
  if (!(mode & ContextAlwaysCreate))
    if (Neuron* found = lookupContainerWithChildren(this, neurons, counters, runs, ContainerSearchExact | ContainerSearchPartials))
      return Ref<Neuron>(found);
  Ref<Neuron> container = createContainerWithChildren(this, nullptr, neurons, counters, runs, mode);
  const uint64_t split = ContextLinkChildren | ContextLinkParents | ContextSplit;
  // Splitting requires both link directions and the split flag together; one or two of the three
  // bits are not enough.
  if (container && (mode & split) == split && runs >= minSplitLen()) splitContainer(container.get(), false, nullptr, nullptr);
  return container;
}

Ref<Neuron> NeuralNet::createContextWithNeurons(Neuron* const* neurons, uint64_t count, uint64_t mode, int32_t op) {
  if (!neurons || count == 0) return nullptr;
  std::vector<Neuron*> runs;
  std::vector<uint16_t> counters;
  // From here on the sequence is handled as runs: a a b becomes the neurons a, b with the counters
  // 2, 1.
  toRuns(neurons, count, runs, counters);
  return createContextWithNeurons(runs.data(), counters.data(), runs.size(), mode, op);
}

Ref<Neuron> NeuralNet::createContextWithNeurons(const std::vector<Neuron*>& neurons, uint64_t mode, int32_t op) {
  return createContextWithNeurons(neurons.data(), neurons.size(), mode, op);
}

Ref<Neuron> NeuralNet::createContextWithAtomics(const Atomic* const* atomics, uint64_t count, uint64_t mode,
                                                int32_t op) {
  if (!atomics || count == 0) return nullptr;
  std::vector<Neuron*> neurons;
  std::vector<uint16_t> counters;
  std::vector<Ref<Neuron>> created;  // new value neurons live until the context links them
  neuronsForAtomics(this, atomics, count, neurons, counters, created);
  // Reached with an empty list when the input held nothing but null values.
  if (neurons.empty()) return nullptr;
  return createContextWithNeurons(neurons.data(), counters.data(), neurons.size(), mode, op);
}

Ref<Neuron> NeuralNet::createContextWithAtomics(const std::vector<const Atomic*>& atomics, uint64_t mode, int32_t op) {
  return createContextWithAtomics(atomics.data(), atomics.size(), mode, op);
}

Neuron* NeuralNet::lookupContainerEqualToNeurons(Neuron* const* neurons, const uint16_t* counters, uint64_t runs) {
  if (!neurons || runs == 0) return nullptr;
  return lookupContainerWithChildren(this, neurons, counters, runs, ContainerSearchExact | ContainerSearchPartials);
}

Neuron* NeuralNet::lookupContainerEqualToNeurons(Neuron* const* neurons, uint64_t count) {
  if (!neurons || count == 0) return nullptr;
  std::vector<Neuron*> runs;
  std::vector<uint16_t> counters;
  toRuns(neurons, count, runs, counters);
  return lookupContainerEqualToNeurons(runs.data(), counters.data(), runs.size());
}

Neuron* NeuralNet::lookupContainerEqualToNeurons(const std::vector<Neuron*>& neurons) {
  return lookupContainerEqualToNeurons(neurons.data(), neurons.size());
}

Neuron* NeuralNet::lookupContainerEqualToAtomics(const Atomic* const* atomics, uint64_t count) {
  if (!atomics || count == 0) return nullptr;
  std::vector<Neuron*> plain;
  for (uint64_t i = 0; i < count; ++i) {
    Neuron* n = atomics[i] ? lookupNeuronEqualToAtomicOfType(atomics[i], atomics[i]->type()) : nullptr;
    // A lookup creates nothing, so one null value or one without a neuron means that no container
    // can match. This differs from createContextWithAtomics, which skips nulls and makes the
    // missing neurons.
    if (!n) return nullptr;
    plain.push_back(n);
  }
  return lookupContainerEqualToNeurons(plain.data(), plain.size());
}

Neuron* NeuralNet::lookupContainerEqualToAtomics(const std::vector<const Atomic*>& atomics) {
  return lookupContainerEqualToAtomics(atomics.data(), atomics.size());
}

namespace {
// Appends the parents not yet in out, in the order found. Since out is carried over between calls,
// a container shared by several values is listed once. The search is linear, so the cost grows
// with the square of the number of containers.
void appendParentsOnce(Neuron* n, std::vector<Neuron*>& out) {
  n->ensurePoolsInMemory();
  const DendriformPool& parents = *n->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* p = poolNeuron(parents, i);
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
}
}  // namespace

// Gives the union of the containers: a null or unknown value adds nothing and does not stop the
// search. No list at all gives nullopt, whereas a list without hits gives an empty vector.
std::optional<std::vector<Neuron*>> NeuralNet::containersWithAtomics(const Atomic* const* atomics, uint64_t count) {
  if (!atomics) return std::nullopt;
  std::vector<Neuron*> out;
  for (uint64_t i = 0; i < count; ++i)
    if (Neuron* n = atomics[i] ? lookupNeuronEqualToAtomicOfType(atomics[i], atomics[i]->type()) : nullptr)
      appendParentsOnce(n, out);
  return out;
}

std::optional<std::vector<Neuron*>> NeuralNet::containersWithAtomics(const std::vector<const Atomic*>& atomics) {
  return containersWithAtomics(atomics.data(), atomics.size());
}

std::optional<std::vector<Neuron*>> NeuralNet::containersWithAnalogyToAtomics(const Atomic* const* atomics,
                                                                              uint64_t count, uint64_t options,
                                                                              float above) {
  if (!atomics) return std::nullopt;
  std::vector<Neuron*> out;
  for (uint64_t i = 0; i < count; ++i) {
    if (!atomics[i]) continue;
    // One value may bring several similar neurons, and the parents of each go into the same list
    // without repeats.
    for (auto& signal : lookupNeuronsWithAnalogyToAtomic(atomics[i], options, above, 0, 0))
      if (signal->neuron()) appendParentsOnce(signal->neuron(), out);
  }
  return out;
}

std::optional<std::vector<Neuron*>> NeuralNet::containersWithAnalogyToAtomics(
    const std::vector<const Atomic*>& atomics, uint64_t options, float above) {
  return containersWithAnalogyToAtomics(atomics.data(), atomics.size(), options, above);
}

// The containers that hold every value. A value without a neuron belongs to
// no container, so it empties the result wherever it stands.
std::vector<Neuron*> NeuralNet::joinedContainersWithAtomics(const Atomic* const* atomics, uint64_t count) {
  std::vector<Neuron*> out;
  for (uint64_t i = 0; i < count; ++i) {
    Neuron* n = atomics[i] ? lookupNeuronEqualToAtomicOfType(atomics[i], atomics[i]->type()) : nullptr;
    if (!n) return {};
    n->ensurePoolsInMemory();
    const DendriformPool& parents = *n->parentsPool();
    std::vector<Neuron*> mine;
    for (uint64_t k = 0; k < parents.count; ++k) mine.push_back(poolNeuron(parents, k));
    // The first value supplies the starting list and each later one cuts it down to the containers
    // shared with its own parents. Starting from an empty list instead would leave nothing to
    // join.
    if (i == 0) out = mine;
    else services::joinWithIdenticalObjectsInArray(out, mine);
    // An empty list cannot grow again, so the remaining values need no lookup.
    if (out.empty()) break;
  }
  return out;
}

std::vector<Neuron*> NeuralNet::joinedContainersWithAtomics(const std::vector<const Atomic*>& atomics) {
  return joinedContainersWithAtomics(atomics.data(), atomics.size());
}

}  // namespace orvix::engine
