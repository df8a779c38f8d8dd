/*
 * Counts how often words and containers occur by climbing their parents lists to flagged
 * ancestors, and turns the counts into weights. The net-wide passes and the lazy getters share
 * countIfNeeded, which fills in a neuron only while it is marked NotCounted; children weights are
 * sums built on those counts. Stamps in tempData keep an ancestor from being counted twice for one
 * neuron, which requires a fresh key for each neuron counted; passKey_ carries the sequence from
 * pass to pass. The near-duplicate search uses the same scratch storage for a pointer, so the two
 * uses must not be mixed without a reset.
 */
#include "search/kognar_neuron.h"

#include <cstring>
#include <unordered_set>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/atomic_string.h"
#include "platform/byte_order.h"
#include "search/neuron_text.h"

namespace orvix::search {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

namespace {

std::atomic<uint64_t> symbolFlags_{0};
std::atomic<uint64_t> parentFlags_{3};
// The key sequence of the net-wide passes, continued from pass to pass.
std::atomic<uint32_t> passKey_{1};

// The upward walks get their lists here, so that the parents are loaded before the pool is
// dereferenced. childrenOf does the same for the downward walks.
const DendriformPool& parentsOf(Neuron* n) {
  n->ensureParentsInMemory();
  return *n->parentsPool();
}
const DendriformPool& childrenOf(Neuron* n) {
  n->swapIn();
  return *n->childrenPool();
}

bool isSymbol(const Neuron* n) { return n->checkUserFlags(symbolFlags_.load(std::memory_order_relaxed)) != 0; }
bool isFlaggedParent(const Neuron* n) {
  return n->checkUserFlags(parentFlags_.load(std::memory_order_relaxed)) != 0;
}

// Keeps a real count from being taken for the NotCounted mark: a total of 3,000,000,000 is stored
// as 2147483646, one below the mark.
uint32_t clampCount(uint64_t n) { return n >= NotCounted ? NotCounted - 1 : uint32_t(n); }

// The multiplicity of a neuron: the sum over its parents entries of counter
// × max(1, multiplicity of the parent); 0 without parents.
uint64_t countOccurrences(Neuron* n, uint32_t depth) {
  // Example: an entry with counter 2 under a parent of multiplicity 3, and one with counter 1
  // under a parent without parents, give 2 × 3 + 1 × 1 = 7. A branch cut off at the depth limit
  // answers 0, which the caller's max turns into 1, so it still adds its counter once. Flags play
  // no part in this walk; it goes up to the roots.
  if (depth >= MaxCountingDepth) return 0;
  const DendriformPool& parents = parentsOf(n);
  uint64_t total = 0;
  for (uint64_t i = 0; i < parents.count; ++i)
    total += poolCounter(parents, i) * std::max<uint64_t>(1, countOccurrences(poolNeuron(parents, i), depth + 1));
  return total;
}

// The occurrences of a neuron up to its flagged ancestors; each flagged
// ancestor not yet holding the key is stamped with it and raises inParents.
uint64_t countSymbolOccurrences(Neuron* n, uint32_t key, uint32_t& inParents, uint32_t depth) {
  // Climbs through unflagged parents and stops at flagged ones, whose own global count then serves
  // as the factor. Example: a word with counter 2 in an unflagged row, the row with counter 1 in a
  // flagged table without parents: the table gives 0, raised to 1, the row 1 × 1 = 1, the word 2 ×
  // 1 = 2, and inParents is 1.
  if (depth >= MaxCountingDepth) return 0;
  const DendriformPool& parents = parentsOf(n);
  uint64_t total = 0;
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* parent = poolNeuron(parents, i);
    uint64_t f;
    if (isFlaggedParent(parent)) {
      if (KognarNeuron* k = asKognar(parent)) {
        // A table reached through two rows carries the key at the second meeting, so it raises
        // inParents once, while both paths still add to the total.
        if (k->tempData.key != key) {
          k->tempData.key = key;
          ++inParents;
        }
        f = k->occurrencesGlobal();
        // Stores the ancestor's global count so that later words need not climb above it again.
        // Its in-parents number is passed back unchanged, and because it is no longer NotCounted,
        // a later countIfNeeded leaves that number alone too. The order in which neurons are
        // counted therefore shapes what is stored.
        if (f == NotCounted) {
          f = clampCount(countOccurrences(parent, depth + 1));
          k->setOccurrences(uint32_t(f), k->occurrencesInParents());
        }
      } else {
        // A neuron of another class has no place for a stamp, so each entry that leads to it
        // raises inParents.
        ++inParents;
        f = countOccurrences(parent, depth + 1);
      }
    } else {
      f = countSymbolOccurrences(parent, key, inParents, depth + 1);
    }
    total += poolCounter(parents, i) * std::max<uint64_t>(f, 1);
  }
  return total;
}

// Counts a neuron that is not counted yet.
void countIfNeeded(KognarNeuron* k, uint32_t key) {
  // The key must not have been used for another neuron: ancestors still stamped with it would be
  // passed over and inParents would come out too low.
  if (k->occurrencesGlobal() != NotCounted) return;
  uint32_t inParents = 0;
  uint64_t global = countSymbolOccurrences(k, key, inParents, 0);
  k->setOccurrences(clampCount(global), inParents);
}

// The symbols below a container in its net: counted (each entry's counter
// times what lies below it) and, when out is given, stored in child order,
// every repetition spelt out.
uint64_t symbolsBelow(Neuron* container, const NeuralNet* net, Neuron*** out, uint32_t depth) {
  // Example: a container entry with counter 3 whose container holds a symbol with counter 2 gives
  // 6. Counting and storing apply the same tests, so the count is exactly the room that storing
  // needs while the structure stays unchanged. A child of another net is skipped with everything
  // below it.
  if (depth >= MaxCountingDepth) return 0;
  const DendriformPool& children = childrenOf(container);
  uint64_t total = 0;
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    if (!child->isPartOfNeuralNet(net)) continue;
    uint64_t c = poolCounter(children, i);
    // Tested before the descent: a container that carries the symbol flag counts as one symbol and
    // its contents are not looked at.
    if (isSymbol(child)) {
      total += c;
      if (out)
        for (uint64_t k = 0; k < c; ++k) *(*out)++ = child;
    } else if (!child->atomic()) {
      if (!out) {
        total += c * symbolsBelow(child, net, nullptr, depth + 1);
      } else {
        // Storing walks the child once per repetition, since each walk appends its symbols through
        // out; plain counting can multiply instead.
        for (uint64_t k = 0; k < c; ++k) total += symbolsBelow(child, net, out, depth + 1);
      }
    }
  }
  return total;
}

// Sum over the children entries of sqrt(L / sqrt(number of parents entries)).
float approximatedWeight(Neuron* container, bool everyChild) {
  // Needs no counting, since the length of the child's parents list stands in for the counts.
  // Example: a child of length 8 with 4 parents entries adds sqrt(8 / sqrt(4)) = 2. The entry's
  // counter is not used, so a repeated child adds once per entry.
  const DendriformPool& children = childrenOf(container);
  double sum = 0;
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    if (!everyChild && !isSymbol(child)) continue;
    double parents = double(parentsOf(child).count);
    double length = double(lengthOfNeuron(child));
    // Skips what would divide by zero or add nothing.
    if (parents > 0 && length > 0) sum += std::sqrt(length / std::sqrt(parents));
  }
  return float(sum);
}

// The children weight of a container, computed afresh.
float childrenWeight(KognarNeuron* container, uint32_t* key) {
  // In an indexed net every KognarNeuron child is weighed, otherwise only the symbols; a container
  // without a net is treated as not indexed. The cached weight is neither read nor written here.
  const NeuralNet* net = container->neuralNet();
  bool everyChild = net && net->indexed();
  const DendriformPool& children = childrenOf(container);
  double sum = 0;
  for (uint64_t i = 0; i < children.count; ++i) {
    KognarNeuron* child = asKognar(poolNeuron(children, i));
    if (!child || (!everyChild && !isSymbol(child))) continue;
    // Weighing counts the child first if it is still NotCounted, which uses up the key, so the key
    // moves on after each child. As in approximatedWeight, the entry's counter does not multiply
    // the weight.
    sum += child->globalSymbolWeightKey(*key);
    *key = nextSymbolKey(*key);
  }
  return float(sum);
}

// The next neuron is read only after f returns, so f must not move or remove the neuron it is
// given; forEachListedOfType is for callbacks that may move it.
template <typename F>
void forEachOfType(NeuralNet& net, uint64_t type, F f) {
  for (Neuron* n = net.firstNeuronOfType(type); n; n = n->nextNeuron()) f(n);
}

// The same over the neurons as they were listed at the start: a flush in
// `f` moves the neurons it writes to the end of their list.
template <typename F>
void forEachListedOfType(NeuralNet& net, uint64_t type, F f) {
  // Example: with the list a, b, c, writing a makes it b, c, a. A live walk would then find
  // nothing after a and miss b and c. The copy holds plain pointers, so f must not destroy neurons
  // still to come.
  std::vector<Neuron*> listed;
  for (Neuron* n = net.firstNeuronOfType(type); n; n = n->nextNeuron()) listed.push_back(n);
  for (Neuron* n : listed) f(n);
}

}  // namespace

// ---- class ----

const engine::NeuronClass* KognarNeuron::neuronClass() {
  static const engine::NeuronClass cls{"KognarNeuron", []() -> Neuron* { return new KognarNeuron(); },
                                       &KognarNeuron::willDeserializeBytes,
                                       &KognarNeuron::extraBytesForDeserialization};
  return &cls;
}

void KognarNeuron::setSymbolFlags(uint64_t flags) { symbolFlags_ = flags; }
uint64_t KognarNeuron::symbolFlags() { return symbolFlags_; }
void KognarNeuron::setParentFlags(uint64_t flags) { parentFlags_ = flags; }
uint64_t KognarNeuron::parentFlags() { return parentFlags_; }

// The buffer needs room for 12 bytes, in the order deserializeBytes reads them. An uncounted
// neuron is saved with its NotCounted mark and so is counted when first asked after loading.
uint64_t KognarNeuron::serializeTo(uint8_t* bytes) const {
  putBigEndian32(bytes, occurrencesGlobal_);
  putBigEndian32(bytes + 4, occurrencesInParents_);
  putBigEndianFloat(bytes + 8, globalWeightOfChildren_);
  return KognarSerializationSize;
}

uint64_t KognarNeuron::deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput*, uint64_t) {
  if (!bytes || count < KognarSerializationSize) return 0;
  occurrencesGlobal_ = getBigEndian32(bytes);
  occurrencesInParents_ = getBigEndian32(bytes + 4);
  globalWeightOfChildren_ = getBigEndianFloat(bytes + 8);
  return KognarSerializationSize;
}

// ---- symbols ----

uint64_t KognarNeuron::numberOfSymbols() { return symbolsBelow(this, neuralNet(), nullptr, 0); }

// symbolsBelow moves end forward by one for each pointer it stores, so the distance from symbols
// to the answer is the number stored.
Neuron** KognarNeuron::getSymbols(Neuron** symbols) {
  Neuron** end = symbols;
  symbolsBelow(this, neuralNet(), &end, 0);
  return end;
}

// ---- counts ----

void KognarNeuron::symbolOccurrencesGlobal(uint32_t* global, uint32_t* inParents, uint32_t key) {
  // The key matters only while the neuron is NotCounted; otherwise the stored numbers are
  // answered, even if parents have changed since. A reset is what brings a new count.
  countIfNeeded(this, key);
  if (global) *global = occurrencesGlobal_;
  if (inParents) *inParents = occurrencesInParents_;
}

uint32_t KognarNeuron::symbolOccurrencesGlobal(uint32_t key) {
  countIfNeeded(this, key);
  return occurrencesGlobal_;
}

uint32_t KognarNeuron::symbolOccurrencesInParents(uint32_t key) {
  countIfNeeded(this, key);
  return occurrencesInParents_;
}

// ---- weights ----

float KognarNeuron::globalSymbolWeightOccurrencesGlobal(uint32_t global, uint32_t inParents, uint64_t length) {
  // Example: length 8, global 4 and in-parents 1 give 8 / sqrt(4) = 4, and the root of that, 2.
  // Zero counts answer 0 instead of dividing by zero.
  if (global == 0 || inParents == 0) return 0.0f;
  double w = double(length) / std::sqrt(double(global) * double(inParents));
  return w > 0 ? float(std::sqrt(w)) : 0.0f;
}

float KognarNeuron::localSymbolWeight(uint32_t n, uint32_t global, uint32_t inParents, uint64_t length) {
  if (global == 0 || inParents == 0) return 0.0f;
  double d;
  // With n = 1, global 5, in-parents 1 and length 8, r is 1/4, d is 0.5 × 8 = 4 and the weight 2.
  // From n = global on, the unsigned difference would be zero or wrap round, so the other branch
  // leaves n out: length 8 and in-parents 4 give 8 / 2 = 4, again weight 2.
  if (n < global) {
    double r = double(n) / (double(inParents) * double(global - n));
    d = (r > 0 ? std::sqrt(r) : 0.0) * double(length);
  } else {
    d = double(length) / std::sqrt(double(inParents));
  }
  return d > 0 ? float(std::sqrt(d)) : 0.0f;
}

float KognarNeuron::localSymbolWeight(uint32_t n, double position, uint32_t global, uint32_t inParents,
                                      uint64_t length) {
  // Early symbols weigh more: the factor is 1.5 at position 0, 1.0 at 0.25 and 0.5 at 1. Negative
  // positions are treated as 0.
  double s = position > 0 ? std::sqrt(position) : 0.0;
  return float(double(localSymbolWeight(n, global, inParents, length)) * (1.5 - s));
}

float KognarNeuron::globalSymbolWeightOccurrencesGlobal(uint32_t* global, uint32_t* inParents, uint64_t* length,
                                                        uint32_t key) {
  uint32_t g, p;
  symbolOccurrencesGlobal(&g, &p, key);
  uint64_t l = lengthOfNeuron(this);
  if (global) *global = g;
  if (inParents) *inParents = p;
  if (length) *length = l;
  return globalSymbolWeightOccurrencesGlobal(g, p, l);
}

float KognarNeuron::globalSymbolWeightKey(uint32_t key) {
  return globalSymbolWeightOccurrencesGlobal(nullptr, nullptr, nullptr, key);
}

float KognarNeuron::localSymbolWeight(uint32_t n, uint32_t* global, uint32_t* inParents, uint64_t* length,
                                      uint32_t key) {
  uint32_t g, p;
  uint64_t l;
  // Called for the counts and the length it fills in; the global weight it answers is dropped.
  // Going through locals lets callers pass null for numbers they don't want.
  globalSymbolWeightOccurrencesGlobal(&g, &p, &l, key);
  if (global) *global = g;
  if (inParents) *inParents = p;
  if (length) *length = l;
  return localSymbolWeight(n, g, p, l);
}

float KognarNeuron::localSymbolWeight(uint32_t n, double position, uint32_t* global, uint32_t* inParents,
                                      uint64_t* length, uint32_t key) {
  uint32_t g, p;
  uint64_t l;
  globalSymbolWeightOccurrencesGlobal(&g, &p, &l, key);
  if (global) *global = g;
  if (inParents) *inParents = p;
  if (length) *length = l;
  return localSymbolWeight(n, position, g, p, l);
}

float KognarNeuron::globalWeightOfChildren(uint32_t* key) {
  // Zero doubles as the mark for "not computed yet", so a container whose weight really is 0 is
  // computed again at each call. The key advances only when the weight is computed.
  if (globalWeightOfChildren_ == 0.0f && !atomic()) globalWeightOfChildren_ = childrenWeight(this, key);
  return globalWeightOfChildren_;
}

float KognarNeuron::globalWeight(uint32_t* key) {
  if (!atomic()) return globalWeightOfChildren(key);
  if (!isSymbol(this)) return 0.0f;
  // The count takes the current key and the key then moves on. The weighing below finds the neuron
  // counted and leaves the new key unused, ready for the caller's next neuron.
  countIfNeeded(this, *key);
  *key = nextSymbolKey(*key);
  return globalSymbolWeightKey(*key);
}

float KognarNeuron::approximatedGlobalWeightOfNotIndexedChildren() { return approximatedWeight(this, false); }
float KognarNeuron::approximatedGlobalWeightOfIndexedChildren() { return approximatedWeight(this, true); }
float KognarNeuron::approximatedGlobalWeightOfChildren() {
  return approximatedWeight(this, neuralNet() && neuralNet()->indexed());
}

// ---- resets ----

namespace {

// The starting neuron is reset whatever its net; onlyNet is tested for children only, and a child
// outside it is skipped with its whole subtree. Neurons of other classes are not reset but are
// still descended through. A descendant with several paths to it is visited once per path.
void resetBelow(Neuron* n, const NeuralNet* onlyNet, uint32_t depth) {
  if (KognarNeuron* k = asKognar(n)) k->resetOccurrences();
  if (depth >= MaxCountingDepth || n->atomic()) return;
  const DendriformPool& children = childrenOf(n);
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    if (onlyNet && !child->isPartOfNeuralNet(onlyNet)) continue;
    resetBelow(child, onlyNet, depth + 1);
  }
}

}  // namespace

void KognarNeuron::resetOccurrences(bool recursive) {
  if (recursive) resetBelow(this, nullptr, 0);
  else resetOccurrences();
}

void KognarNeuron::resetOccurrencesContinuousInNeuralNet(const NeuralNet* net) { resetBelow(this, net, 0); }

void resetOccurrences(Neuron* n) {
  if (KognarNeuron* k = asKognar(n)) k->resetOccurrences();
}
void resetOccurrences(Neuron* n, bool recursive) {
  if (KognarNeuron* k = asKognar(n)) k->resetOccurrences(recursive);
}
void resetOccurrencesContinuousInNeuralNet(Neuron* n, const NeuralNet* net) {
  if (KognarNeuron* k = asKognar(n)) k->resetOccurrencesContinuousInNeuralNet(net);
}

// ---- near duplicates ----

namespace {

struct NearDuplicateSearch {
  KognarNeuron* receiver;
  float threshold;
  uint64_t flags;

  // Candidates keep their total in temporary.user.value2 and the shared
  // count in value3; symbols their local count in value1.
  bool candidate(Neuron* x, uint64_t a, uint64_t range, uint32_t depth) {
    KognarNeuron* k = asKognar(x);
    if (!k || depth >= MaxCountingDepth) return false;
    // The pointer marks a candidate already met in this search. At the first meeting its total is
    // computed and its shared count starts afresh; later symbols add to it. A mark left by an
    // earlier search for the same receiver would make the new counts add to the old ones, hence
    // the reset asked of callers.
    if (k->tempData.neuron == receiver) {
      k->temporary.user.value3 += a;
    } else {
      k->tempData.neuron = receiver;
      k->temporary.user.value2 = k->numberOfSymbols();
      k->temporary.user.value3 = a;
    }
    // Tested after every addition, so the search ends as soon as one container qualifies. The
    // share is taken of the candidate's symbols, not the receiver's: with a threshold of 0.75, a
    // candidate of 4 symbols qualifies once 3 are shared. The receiver is never a match itself,
    // but the climb goes on through it.
    if (k != receiver && (flags == 0 || k->checkUserFlags(flags))) {
      float shared = float(k->temporary.user.value3), total = float(k->temporary.user.value2);
      if (threshold <= shared / total) return true;
    }
    // Range 0 tests only the direct parents of the symbols, range 1 their parents as well, and so
    // on. The same shared amount is passed up at each level.
    if (range == 0) return false;
    const DendriformPool& parents = parentsOf(k);
    for (uint64_t i = 0; i < parents.count; ++i)
      if (candidate(poolNeuron(parents, i), a, range - 1, depth + 1)) return true;
    return false;
  }
};

}  // namespace

bool KognarNeuron::existsContainerWithAnalogyAbove(float threshold, uint64_t range, uint64_t userFlags) {
  uint64_t n = numberOfSymbols();
  if (n == 0) return false;
  std::vector<Neuron*> symbols(n);
  Neuron** end = getSymbols(symbols.data());
  symbols.resize(end - symbols.data());
  // Clearing is a loop of its own because a repeated symbol is listed several times: all must be
  // zero before the counting below starts. Afterwards value1 holds each symbol's number of
  // repetitions, and distinct lists it once.
  for (Neuron* s : symbols) s->temporary.user.value1 = 0;
  std::vector<Neuron*> distinct;
  for (Neuron* s : symbols)
    if (s->temporary.user.value1++ == 0) distinct.push_back(s);
  NearDuplicateSearch search{this, threshold, userFlags};
  for (Neuron* s : distinct) {
    uint64_t d = s->temporary.user.value1;
    // The smaller of the two counts is shared: a word found 3 times in the receiver and 2 times in
    // a parent adds 2.
    const DendriformPool& parents = parentsOf(s);
    for (uint64_t i = 0; i < parents.count; ++i)
      if (search.candidate(poolNeuron(parents, i), std::min<uint64_t>(d, poolCounter(parents, i)), range, 0))
        return true;
  }
  return false;
}

// ---- net-wide passes ----

namespace {

// Strings go before containers, and the key moves on after every neuron, including those already
// counted. With afterEach the walk runs over a copied list, since the callback may write neurons
// and so move them.
uint32_t countOccurrencesOfNet(NeuralNet& net, uint32_t key, const std::function<void(Neuron*)>& afterEach) {
  auto count = [&](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) countIfNeeded(k, key);
    key = nextSymbolKey(key);
    if (afterEach) afterEach(n);
  };
  if (afterEach) {
    forEachListedOfType(net, net.atomicTypeOfStrings(), count);
    if (net.atomicTypeOfStrings() == engine::StringType) forEachListedOfType(net, engine::MetaType, count);
  } else {
    forEachOfType(net, net.atomicTypeOfStrings(), count);
    if (net.atomicTypeOfStrings() == engine::StringType) forEachOfType(net, engine::MetaType, count);
  }
  return key;
}

}  // namespace

// Leaves passKey_ alone: a caller that supplies keys must also carry the answered key on to its
// next pass.
uint32_t calculateOccurrences(NeuralNet& net, uint32_t key) { return countOccurrencesOfNet(net, key, {}); }

// The empty function is spelt out to choose the callback form, since plain braces would also fit
// the key parameter.
uint32_t calculateOccurrences(NeuralNet& net) { return calculateOccurrences(net, std::function<void(Neuron*)>()); }

uint32_t calculateOccurrences(NeuralNet& net, const std::function<void(Neuron*)>& afterEach) {
  uint32_t next = countOccurrencesOfNet(net, passKey_.load(), afterEach);
  passKey_ = next < 2 ? 1 : next;  // a wrapped sequence starts again at 1
  return next;
}

void calculateGlobalWeightOfChildren(NeuralNet& net) { calculateGlobalWeightOfChildren(net, {}); }

void calculateGlobalWeightOfChildren(NeuralNet& net, const std::function<void(Neuron*)>& afterEach) {
  uint32_t key = passKey_.load();
  auto weigh = [&](Neuron* n) {
    // Keys are needed even here, as weighing counts any child that is still NotCounted. Unlike
    // globalWeightOfChildren, this replaces a weight that is already cached.
    if (KognarNeuron* k = asKognar(n)) k->setCachedGlobalWeightOfChildren(childrenWeight(k, &key));
    if (afterEach) afterEach(n);
  };
  if (afterEach)
    forEachListedOfType(net, engine::MetaType, weigh);
  else
    forEachOfType(net, engine::MetaType, weigh);
  passKey_ = key < 2 ? 1 : key;
}

void updateStatistics(NeuralNet& net, const std::vector<Neuron*>& changed, bool weights,
                      const std::function<void(Neuron*)>& afterEach) {
  // The numbers from before the recount; comparing with them decides what is marked for writing
  // and which containers above need a new weight.
  struct Before {
    KognarNeuron* neuron;
    uint32_t global, inParents;
    float weight;
  };
  std::vector<Before> words, containers;
  for (Neuron* n : changed) {
    KognarNeuron* k = asKognar(n);
    if (!k || !k->isPartOfNeuralNet(&net)) continue;
    (k->atomic() ? words : containers)
        .push_back({k, k->occurrencesGlobal(), k->occurrencesInParents(), k->cachedGlobalWeightOfChildren()});
  }
  // A fresh count, as a new neuron starts: a container first met as the
  // flagged parent of a word keeps the count of parents it starts with.
  // A word's count reads only its parents, never another word's numbers, so
  // each word is reset just before it is counted: whatever afterEach writes
  // of the words is either their old numbers or their new ones.
  for (const Before& b : containers) b.neuron->setOccurrences(NotCounted, 0);
  uint32_t key = passKey_.load();
  // The containers above a word whose counts changed: weighed again below.
  std::unordered_set<KognarNeuron*> above;
  // The set lets each container in once, however many changed children it has; the vector is what
  // can be sorted later.
  std::vector<KognarNeuron*> reweigh;
  auto changedCounts = [](const Before& b) {
    return b.neuron->occurrencesGlobal() != b.global || b.neuron->occurrencesInParents() != b.inParents;
  };
  for (const Before& b : words) {
    KognarNeuron* k = b.neuron;
    k->resetOccurrences();
    countIfNeeded(k, key);
    key = nextSymbolKey(key);
    if (changedCounts(b)) {
      k->lock();
      k->setNeedsWriting();
      if (weights) {
        const DendriformPool& parents = parentsOf(k);
        // A container's weight is a sum over its children's global weights, so a changed count
        // makes the weight of each container directly above out of date.
        for (uint64_t i = 0; i < parents.count; ++i) {
          KognarNeuron* p = asKognar(poolNeuron(parents, i));
          if (p && !p->atomic() && p->isPartOfNeuralNet(&net) && above.insert(p).second) reweigh.push_back(p);
        }
      }
    }
    if (afterEach) afterEach(k);
  }
  // Containers follow the words, as in the full count. One that was filled in as the flagged
  // ancestor of a word is no longer NotCounted, so it is passed over here and keeps the in-parents
  // count of 0 set above.
  for (const Before& b : containers) {
    countIfNeeded(b.neuron, key);
    key = nextSymbolKey(key);
  }
  for (const Before& b : containers) {
    KognarNeuron* k = b.neuron;
    // With afterEach a container may have been written while its count was
    // reset (it had changed in other ways): it is written again whatever
    // its count, which costs little, since these are the changed ones.
    if (!afterEach && !changedCounts(b)) continue;
    k->lock();
    k->setNeedsWriting();
    if (!weights || !changedCounts(b)) continue;
    const DendriformPool& parents = parentsOf(k);
    for (uint64_t i = 0; i < parents.count; ++i) {
      KognarNeuron* p = asKognar(poolNeuron(parents, i));
      if (p && !p->atomic() && p->isPartOfNeuralNet(&net) && above.insert(p).second) reweigh.push_back(p);
    }
  }
  if (weights) {
    // The changed containers are weighed again even if their own counts came out the same, since
    // new ones have no weight yet and the children of others may have changed.
    for (const Before& b : containers)
      if (above.insert(b.neuron).second) reweigh.push_back(b.neuron);
    above.clear();
    // In the order of the net file, so that their lists are read in one
    // pass forwards; each weight depends only on the counts above.
    std::sort(reweigh.begin(), reweigh.end(), [](const KognarNeuron* a, const KognarNeuron* b) {
      // Neurons with equal file positions are ordered by ID, which keeps the sequence independent
      // of the order in which they were collected.
      return a->positionInFile() != b->positionInFile() ? a->positionInFile() < b->positionInFile()
                                                         : a->ID() < b->ID();
    });
    for (KognarNeuron* k : reweigh) {
      const float before = k->cachedGlobalWeightOfChildren();
      const float after = childrenWeight(k, &key);
      // Compares the bytes, so only a weight that would be stored differently causes a write.
      if (std::memcmp(&before, &after, sizeof before) != 0) {
        k->setCachedGlobalWeightOfChildren(after);
        k->lock();
        k->setNeedsWriting();
      }
      if (afterEach) afterEach(k);
    }
  }
  passKey_ = key < 2 ? 1 : key;
}

// Zero makes globalWeightOfChildren compute the weight again when next asked.
void resetGlobalWeightOfChildren(NeuralNet& net) {
  forEachOfType(net, engine::MetaType, [](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) k->setCachedGlobalWeightOfChildren(0.0f);
  });
}

void resetOccurrencesOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) { resetOccurrences(n); });
}

void resetStimulationAndTempKeysOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) {
    n->temporary.stimulation.value = 0;
    n->temporary.stimulation.number = 0;
    // Key 0 matches no stamp of the process-wide sequence: it starts at 1, and nextSymbolKey never
    // answers a key ending in hex 0, even after wrapping.
    if (KognarNeuron* k = asKognar(n)) k->tempData.key = 0;
  });
}

// The scratch members share one storage, so it is cleared through the member that will be read
// next. A null pointer never equals a receiver, so each candidate starts afresh.
void resetTempNeuronsOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) k->tempData.neuron = nullptr;
  });
}
// Clears just the 32 bits of the key; what a wider pointer or number left in the rest of the union
// may remain.
void resetTempKeysOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) k->tempData.key = 0;
  });
}
void resetTempSignalsOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) k->tempData.signal = 0.0f;
  });
}
void resetTempNumbersOfType(NeuralNet& net, uint64_t type) {
  forEachOfType(net, type, [](Neuron* n) {
    if (KognarNeuron* k = asKognar(n)) k->tempData.number = 0;
  });
}

}  // namespace orvix::search
