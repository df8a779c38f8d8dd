/*
 * Gathers the neurons around a neuron into a pool and scores how far two pools overlap. The
 * getters check their arguments, allocate a plain pool and run a walk down through children, up
 * through parents, or up and back down to neighbours; accepted neurons enter through
 * addResultToContextPool. analogyBetweenContextPool, or selfAnalogy when a neuron meets itself,
 * turns the pools into a score. Tallies live in the neurons' `temporary` record, so one operation
 * must finish before another starts on the same neurons.
 */
#include "engine/context_pools.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "engine/neural_net.h"
#include "platform/assertions.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {

namespace {

uint64_t pageSize() {
  static const uint64_t size = uint64_t(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096);
  return size;
}
// Rounds up to whole pages: with 4096-byte pages, 4096 stays as it is and 4097 gives 8192.
uint64_t roundToPages(uint64_t n) { return (n + pageSize() - 1) / pageSize() * pageSize(); }

// Walks deeper than this are cycles of a damaged net, not real nesting.
constexpr uint64_t MaxContextDepth = 1024;

Neuron** plain(const ContextPool* pool) { return static_cast<Neuron**>(pool->pool); }
ContextPoolPair* pairs(const ContextPool* pool) { return static_cast<ContextPoolPair*>(pool->pool); }

}  // namespace

// A handler decides alone. Without one, a single shared bit is enough: flags 0x5 accept a neuron
// with 0x4, and flags 0 accept nothing.
bool ContextAccept::operator()(Neuron* neuron) const {
  return handler ? handler(neuron) : (neuron->userFlags() & userFlags) != 0;
}

// Capacity counts entries, 16 bytes for a pair and 8 for a pointer, so a 4096-byte page holds 256
// or 512. An earlier buffer is overwritten, not freed.
void newContextPool(ContextPool* pool, bool unique) {
  pool->pairs = unique;
  pool->pool = std::malloc(pageSize());
  ORVIX_ASSERT(pool->pool != nullptr);
  pool->count = pool->total = 0;
  pool->capacity = pageSize() / (unique ? 16 : 8);
}

// A plain pool takes n copies of the pointer; a unique pool finds the neuron's entry through the
// stamp and index in its scratch record, or appends one. A neuron remembers one stamp, so fill
// unique pools one after the other: adding x under stamps 1, 2 and 1 again would give the first
// pool two entries for x.
void addResultToContextPool(ContextPool* pool, Neuron* neuron, uint32_t stamp, uint64_t n) {
  pool->total += n;
  if (!pool->pairs) {
    if (pool->count + n > pool->capacity) {
      // Twice the bytes needed, so that single additions don't reallocate each time. With
      // 4096-byte pages, 512 pointers and one more: 513 * 16 = 8208, rounded to 12288, room for
      // 1536.
      uint64_t bytes = roundToPages((pool->count + n) * 16);
      pool->pool = std::realloc(pool->pool, bytes);
      ORVIX_ASSERT(pool->pool != nullptr);  // neurons!=NULL
      pool->capacity = bytes / 8;
    }
    for (uint64_t i = 0; i < n; ++i) plain(pool)[pool->count++] = neuron;
    return;
  }
  // The stamp may be left from an earlier pool that used the same one, so the index must also lie
  // inside this pool and its entry must name this neuron. The range test has to precede the read.
  if (neuron->temporary.contextData.neuronID == stamp && neuron->temporary.contextData.index < pool->count &&
      pairs(pool)[neuron->temporary.contextData.index].neuron == neuron) {
    pairs(pool)[neuron->temporary.contextData.index].number += n;
    return;
  }
  if (pool->count + 1 > pool->capacity) {
    uint64_t bytes = roundToPages((pool->count + 1) * 32);
    pool->pool = std::realloc(pool->pool, bytes);
    ORVIX_ASSERT(pool->pool != nullptr);  // result!=NULL
    pool->capacity = bytes / 16;
  }
  pairs(pool)[pool->count] = {neuron, n};
  neuron->temporary.contextData.neuronID = stamp;
  neuron->temporary.contextData.index = pool->count++;
}

void add1ResultToContextPool(ContextPool* pool, Neuron* neuron, uint32_t stamp) {
  addResultToContextPool(pool, neuron, stamp, 1);
}

// Clears every count1, then tallies and moves first occurrences forward in one pass; the write
// position never overtakes the read position. X Y X Z X gives X3, Y1, Z1 with total 5. No stamps
// are written, so addResultToContextPool can't be relied on to find these entries. Null or empty
// input leaves the pool as it was.
uint64_t createContextPool(ContextPool* pool, Neuron** neurons, uint64_t count) {
  if (!pool || !neurons || count == 0) return 0;
  for (uint64_t i = 0; i < count; ++i) neurons[i]->temporary.contextNeurons.count1 = 0;
  uint64_t distinct = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Neuron* n = neurons[i];
    if (n->temporary.contextNeurons.count1++ == 0) neurons[distinct++] = n;
  }
  auto* entries = static_cast<ContextPoolPair*>(std::malloc(std::max<uint64_t>(distinct, 1) * sizeof(ContextPoolPair)));
  ORVIX_ASSERT(entries != nullptr);
  for (uint64_t i = 0; i < distinct; ++i) entries[i] = {neurons[i], neurons[i]->temporary.contextNeurons.count1};
  pool->pairs = true;
  pool->pool = entries;
  pool->count = pool->capacity = distinct;
  pool->total = count;
  return distinct;
}

uint64_t countOfContextPoolWithNeurons(Neuron* const* neurons, uint64_t count) {
  if (!neurons || count == 0) return 0;
  for (uint64_t i = 0; i < count; ++i) neurons[i]->temporary.contextNeurons.count1 = 0;
  uint64_t distinct = 0;
  for (uint64_t i = 0; i < count; ++i)
    if (neurons[i]->temporary.contextNeurons.count1++ == 0) ++distinct;
  return distinct;
}

// Freeing a default or already freed pool has no effect. Capacity keeps its old value, so call
// newContextPool before adding again.
void freeContextPool(ContextPool* pool) {
  if (!pool) return;
  std::free(pool->pool);
  pool->pool = nullptr;
  pool->count = pool->total = 0;
}

// Each shared neuron adds the smaller of its two shares, its count divided by that pool's total.
// For {X3, Y1} and {X1, Z1} only X is shared: min(3/4, 1/2) = 0.5. Empty pools or pools of
// different kinds give 0.
float analogyBetweenContextPool(const ContextPool* a, const ContextPool* b, WeightHandler handler) {
  if (!a || !b || a->count == 0 || b->count == 0 || a->pairs != b->pairs) return 0.0f;
  double sum = 0;
  if (a->pairs) {
    const ContextPool* q = b->count < a->count ? b : a;
    const ContextPool* p = q == a ? b : a;
    // Clearing q's links before setting p's leaves null only on neurons missing from p; the other
    // order would wipe the links of shared ones.
    for (uint64_t i = 0; i < q->count; ++i) pairs(q)[i].neuron->temporary.contextData.buffer = nullptr;
    for (uint64_t i = 0; i < p->count; ++i) pairs(p)[i].neuron->temporary.contextData.buffer = &pairs(p)[i];
    for (uint64_t i = 0; i < q->count; ++i) {
      Neuron* n = pairs(q)[i].neuron;
      auto* inP = static_cast<ContextPoolPair*>(n->temporary.contextData.buffer);
      if (!inP) continue;
      uint64_t inQ = pairs(q)[i].number;
      if (handler) {
        // Each count goes with its own pool, but the larger pool comes first here and the smaller
        // first in the plain branch, so a handler must not assume that x is `a`.
        sum += handler(n, inP->number, inQ, p, q);
      } else {
        uint64_t inA = q == a ? inQ : inP->number, inB = q == a ? inP->number : inQ;
        sum += std::min(double(inA) / double(a->total), double(inB) / double(b->total));
      }
    }
    return float(sum);
  }
  const ContextPool* q = b->count < a->count ? b : a;
  const ContextPool* p = q == a ? b : a;
  // Neurons missing from p must show count2 = 0, so q's are cleared too. All clearing precedes the
  // counting because a neuron may repeat.
  for (uint64_t i = 0; i < q->count; ++i) plain(q)[i]->temporary.contextNeurons.count1 = plain(q)[i]->temporary.contextNeurons.count2 = 0;
  for (uint64_t i = 0; i < p->count; ++i) plain(p)[i]->temporary.contextNeurons.count2 = 0;
  for (uint64_t i = 0; i < q->count; ++i) ++plain(q)[i]->temporary.contextNeurons.count1;
  for (uint64_t i = 0; i < p->count; ++i) ++plain(p)[i]->temporary.contextNeurons.count2;
  for (uint64_t i = 0; i < q->count; ++i) {
    Neuron* n = plain(q)[i];
    uint64_t inP = n->temporary.contextNeurons.count2;
    if (inP == 0) continue;
    uint64_t inQ = n->temporary.contextNeurons.count1;
    if (handler) sum += handler(n, inQ, inP, q, p);
    else sum += std::min(double(inQ) / double(q->total), double(inP) / double(p->total));
    // Makes the zero test skip the neuron's repeats in q. For x y x against x x y, x adds 2/3 once
    // and y adds 1/3, together 1.0.
    n->temporary.contextNeurons.count2 = 0;
  }
  return float(sum);
}

float analogyBetweenContext(const SignalNeuronArray* a, const SignalNeuronArray* b, WeightHandler handler) {
  if (!a || !b) return 0.0f;
  ContextPool pa, pb;
  if (!search::getContextPool(*a, &pa)) return 0.0f;
  if (!search::getContextPool(*b, &pb)) {
    freeContextPool(&pa);
    return 0.0f;
  }
  float result = analogyBetweenContextPool(&pa, &pb, handler);
  freeContextPool(&pa);
  freeContextPool(&pb);
  return result;
}

// ---- walks ---------------------------------------------------------------------------------

namespace {

// Multiplies the counters along each path: C held three times, with G twice in it, yields 6 of G.
// No visited set is kept, so a container reached along two paths counts along both. The net test
// is made on entry, so a child of another net may be accepted but is not walked into.
void walkChildren(Neuron* c, uint32_t stamp, const ContextCollection& collection, uint64_t m, uint64_t depth) {
  ContextPool* const pool = collection.pool;
  const ContextAccept& accept = collection.accept;
  const bool continuous = collection.continuous;
  const void* const net = collection.net;
  if (depth > MaxContextDepth || (net && c->neuralNet() != net)) return;
  c->ensurePoolsInMemory();
  const DendriformPool& children = *c->childrenPool();
  for (uint64_t i = 0; i < children.count; ++i) {
    Neuron* child = poolNeuron(children, i);
    uint64_t mm = m * poolCounter(children, i);
    bool accepted = accept(child);
    if (accepted) addResultToContextPool(pool, child, stamp, mm);
    // Without `continuous` an accepted container stands for its contents, while a rejected one is
    // still entered.
    if (!child->atomic() && (continuous || !accepted)) walkChildren(child, stamp, collection, mm, depth + 1);
  }
}

// Works like walkChildren but upwards and without a net test; a path also ends at a neuron that
// has no parents.
void walkParents(Neuron* n, uint32_t stamp, const ContextCollection& collection, uint64_t m, uint64_t depth) {
  ContextPool* const pool = collection.pool;
  const ContextAccept& accept = collection.accept;
  const bool continuous = collection.continuous;
  if (depth > MaxContextDepth) return;
  n->ensurePoolsInMemory();
  const DendriformPool& parents = *n->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* parent = poolNeuron(parents, i);
    uint64_t mm = m * poolCounter(parents, i);
    bool accepted = accept(parent);
    if (accepted) addResultToContextPool(pool, parent, stamp, mm);
    if (continuous || !accepted) walkParents(parent, stamp, collection, mm, depth + 1);
  }
}

// Handles each position of r. The limit d counts accepted neighbours, not places: in A B R C D E
// with d = 2 and D rejected, the right side gives C and E. The left side comes first, nearest
// neighbour first. Counters are not read, so a child entry adds one.
void neighboursIn(Neuron* container, Neuron* r, ContextPool* pool, const ContextAccept& accept, uint64_t d,
                  bool forward) {
  container->ensurePoolsInMemory();
  const DendriformPool& children = *container->childrenPool();
  for (uint64_t k = 0; k < children.count; ++k) {
    if (poolNeuron(children, k) != r) continue;
    if (!forward) {
      uint64_t taken = 0;
      // The index is tested before it is decreased, so the body runs from k - 1 down to 0, and not
      // at all when k is 0.
      for (uint64_t j = k; j-- > 0 && taken < d;)
        if (accept(poolNeuron(children, j))) add1ResultToContextPool(pool, poolNeuron(children, j), r->ID()), ++taken;
    }
    uint64_t taken = 0;
    for (uint64_t j = k + 1; j < children.count && taken < d; ++j)
      if (accept(poolNeuron(children, j))) add1ResultToContextPool(pool, poolNeuron(children, j), r->ID()), ++taken;
  }
}

// The neighbours search of collectNeighboursInRange, passed down its walk.
struct NeighbourSearch {
  ContextPool* pool;
  const ContextAccept& accept;
  uint64_t distance;  // neighbours taken on each side at most
  bool forward;       // only the neighbours after the neuron
};

void descend(Neuron* n, Neuron* r, uint64_t levels, const NeighbourSearch& search) {
  if (levels == 0) {
    neighboursIn(n, r, search.pool, search.accept, search.distance, search.forward);
    return;
  }
  n->ensurePoolsInMemory();
  const DendriformPool& children = *n->childrenPool();
  for (uint64_t i = 0; i < children.count; ++i) descend(poolNeuron(children, i), r, levels - 1, search);
}

// Climbs `range` levels, then descend goes down range - 1, back to the level of r's parents. Range
// 1 searches the parents; range 2 searches all children of each grandparent for r. A container
// reached along several paths is searched once for each. A range above MaxContextDepth collects
// nothing.
void climb(Neuron* n, Neuron* r, uint64_t levels, uint64_t range, const NeighbourSearch& search) {
  n->ensurePoolsInMemory();
  const DendriformPool& parents = *n->parentsPool();
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* p = poolNeuron(parents, i);
    if (levels + 1 == range) descend(p, r, range - 1, search);
    else if (levels + 1 < MaxContextDepth) climb(p, r, levels + 1, range, search);
  }
}

}  // namespace

void collectChildren(Neuron* container, uint32_t stamp, const ContextCollection& collection, uint64_t multiplier) {
  walkChildren(container, stamp, collection, multiplier, 0);
}

void collectParents(Neuron* neuron, uint32_t stamp, const ContextCollection& collection, uint64_t multiplier) {
  walkParents(neuron, stamp, collection, multiplier, 0);
}

void collectNeighboursInRange(Neuron* neuron, ContextPool* pool, const ContextAccept& accept, uint64_t range,
                              uint64_t maxDistance, bool forward) {
  // A range of 0 would match no level, and the climb would run on to the depth limit.
  if (range == 0 || maxDistance == 0) return;
  climb(neuron, neuron, 0, range, {.pool = pool, .accept = accept, .distance = maxDistance, .forward = forward});
}

// ---- a neuron's context ----------------------------------------------------------------------

namespace {

// Refuses before allocating, so false leaves the pool untouched; after true the buffer needs
// freeing even if nothing was accepted.
bool poolOf(Neuron* n, ContextPool* pool, const ContextAccept& accept, bool continuous, bool children) {
  if (!pool || (!accept.handler && accept.userFlags == 0)) return false;
  newContextPool(pool, false);
  const ContextCollection collection{.pool = pool, .accept = accept, .continuous = continuous, .net = n->neuralNet()};
  if (children) collectChildren(n, n->ID(), collection, 1);
  else collectParents(n, n->ID(), collection, 1);
  return true;
}

SignalNeuronArray arrayOf(ContextPool* pool, bool ok) {
  if (!ok) return {};
  auto array = search::signalNeuronsWithContextPool(pool, true);
  return array ? *array : SignalNeuronArray{};
}

// The self-analogy of a plain pool: every distinct neuron with its count on both sides.
float selfAnalogy(ContextPool* pool, WeightHandler handler) {
  Neuron** refs = plain(pool);
  for (uint64_t i = 0; i < pool->count; ++i) refs[i]->temporary.contextNeurons.count1 = 0;
  for (uint64_t i = 0; i < pool->count; ++i) ++refs[i]->temporary.contextNeurons.count1;
  double sum = 0;
  // Clearing count1 lets each neuron count once. Without a handler the shares add up to 1, as x y
  // x gives 2/3 + 1/3; a handler may give another value.
  for (uint64_t i = 0; i < pool->count; ++i) {
    uint64_t c = refs[i]->temporary.contextNeurons.count1;
    if (c == 0) continue;
    sum += handler ? handler(refs[i], c, c, pool, pool) : double(c) / double(pool->total);
    refs[i]->temporary.contextNeurons.count1 = 0;
  }
  return float(sum);
}

// An empty context scores 0, even when t is r. The target is walked with r's net as the limit, so
// in the children walk a target from another net ends with an empty pool and 0.
float analogyOf(Neuron* r, Neuron* t, const ContextAccept& accept, bool continuous, bool children,
                WeightHandler handler) {
  if (!t || (!accept.handler && accept.userFlags == 0)) return 0.0f;
  ContextPool a;
  newContextPool(&a, false);
  const ContextCollection collection{.pool = &a, .accept = accept, .continuous = continuous, .net = r->neuralNet()};
  if (children) collectChildren(r, r->ID(), collection, 1);
  else collectParents(r, r->ID(), collection, 1);
  float result = 0.0f;
  if (a.count > 0) {
    if (t == r) {
      result = selfAnalogy(&a, handler);
    } else {
      ContextPool b;
      newContextPool(&b, false);
      const ContextCollection other{.pool = &b, .accept = accept, .continuous = continuous, .net = r->neuralNet()};
      if (children) collectChildren(t, t->ID(), other, 1);
      else collectParents(t, t->ID(), other, 1);
      if (b.count > 0) result = analogyBetweenContextPool(&a, &b, handler);
      freeContextPool(&b);
    }
  }
  freeContextPool(&a);
  return result;
}

}  // namespace

bool getContextPoolOfChildren(Neuron* n, ContextPool* pool, SelectionHandler handler, bool continuous) {
  return handler && poolOf(n, pool, {handler, 0}, continuous, true);
}
bool getContextPoolOfChildren(Neuron* n, ContextPool* pool, uint64_t userFlags, bool continuous) {
  return poolOf(n, pool, {nullptr, userFlags}, continuous, true);
}
bool getContextPoolOfParents(Neuron* n, ContextPool* pool, SelectionHandler handler, bool continuous) {
  return handler && poolOf(n, pool, {handler, 0}, continuous, false);
}
bool getContextPoolOfParents(Neuron* n, ContextPool* pool, uint64_t userFlags, bool continuous) {
  return poolOf(n, pool, {nullptr, userFlags}, continuous, false);
}

// Flags of 0 are not refused here, unlike in poolOf: the pool is allocated, stays empty and still
// needs freeing. A neuron without parents gives false with nothing allocated.
bool getContextPoolOfNeuronsInRange(Neuron* n, ContextPool* pool, uint64_t range, uint64_t maxDistance, bool forward,
                                    uint64_t userFlags) {
  if (!pool || range == 0 || maxDistance == 0) return false;
  n->ensurePoolsInMemory();
  if (n->numberOfParents() == 0) return false;
  newContextPool(pool, false);
  collectNeighboursInRange(n, pool, {nullptr, userFlags}, range, maxDistance, forward);
  return true;
}

SignalNeuronArray getContextChildren(Neuron* n, SelectionHandler handler, bool continuous) {
  ContextPool pool;
  return arrayOf(&pool, getContextPoolOfChildren(n, &pool, handler, continuous));
}
SignalNeuronArray getContextChildren(Neuron* n, uint64_t userFlags, bool continuous) {
  ContextPool pool;
  return arrayOf(&pool, getContextPoolOfChildren(n, &pool, userFlags, continuous));
}
SignalNeuronArray getContextParents(Neuron* n, SelectionHandler handler, bool continuous) {
  ContextPool pool;
  return arrayOf(&pool, getContextPoolOfParents(n, &pool, handler, continuous));
}
SignalNeuronArray getContextParents(Neuron* n, uint64_t userFlags, bool continuous) {
  ContextPool pool;
  return arrayOf(&pool, getContextPoolOfParents(n, &pool, userFlags, continuous));
}
SignalNeuronArray getContextNeuronsInRange(Neuron* n, uint64_t range, uint64_t maxDistance, bool forward,
                                           uint64_t userFlags) {
  ContextPool pool;
  return arrayOf(&pool, getContextPoolOfNeuronsInRange(n, &pool, range, maxDistance, forward, userFlags));
}

float semanticAnalogyOfChildren(Neuron* n, SelectionHandler handler, bool continuous, Neuron* target,
                                WeightHandler weightHandler) {
  return handler ? analogyOf(n, target, {handler, 0}, continuous, true, weightHandler) : 0.0f;
}
float semanticAnalogyOfChildren(Neuron* n, uint64_t userFlags, bool continuous, Neuron* target,
                                WeightHandler weightHandler) {
  return analogyOf(n, target, {nullptr, userFlags}, continuous, true, weightHandler);
}
float semanticAnalogyOfParents(Neuron* n, SelectionHandler handler, bool continuous, Neuron* target,
                               WeightHandler weightHandler) {
  return handler ? analogyOf(n, target, {handler, 0}, continuous, false, weightHandler) : 0.0f;
}
float semanticAnalogyOfParents(Neuron* n, uint64_t userFlags, bool continuous, Neuron* target,
                               WeightHandler weightHandler) {
  return analogyOf(n, target, {nullptr, userFlags}, continuous, false, weightHandler);
}

// Makes the checks of getContextPoolOfNeuronsInRange up front, so the answers of the calls below
// can be ignored: they are sure to allocate. Neighbours are taken on both sides.
float semanticAnalogyToNeuron(Neuron* n, Neuron* target, uint64_t range, uint64_t maxDistance, uint64_t userFlags,
                              WeightHandler weightHandler) {
  if (!target || range == 0 || maxDistance == 0) return 0.0f;
  n->ensurePoolsInMemory();
  target->ensurePoolsInMemory();
  if (n->numberOfParents() == 0 || target->numberOfParents() == 0) return 0.0f;
  ContextPool a, b;
  getContextPoolOfNeuronsInRange(n, &a, range, maxDistance, false, userFlags);
  float result = 0.0f;
  if (a.count > 0) {
    if (target == n) {
      result = selfAnalogy(&a, weightHandler);
    } else {
      getContextPoolOfNeuronsInRange(target, &b, range, maxDistance, false, userFlags);
      if (b.count > 0) result = analogyBetweenContextPool(&a, &b, weightHandler);
      freeContextPool(&b);
    }
  }
  freeContextPool(&a);
  return result;
}

}  // namespace orvix::engine
