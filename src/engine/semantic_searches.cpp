// Semantic analogy searches over a net: one target's context against every
// candidate's, by the overlap of their bags (or the caller's weights).
#include <algorithm>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {

namespace {

// Fits only pools made with newContextPool(pool, true); the plain pools further down hold bare
// Neuron pointers instead.
ContextPoolPair* pairsOf(const ContextPool* pool) { return static_cast<ContextPoolPair*>(pool->pool); }

// The member's entry in the target's pool, or null. The pointer in the
// member's scratch is checked against the pool itself, so that a stale mark
// left on a neuron of another net (parents walks cross nets) never counts.
ContextPoolPair* entryInTarget(Neuron* member, const ContextPool* a) {
  // The range test must come before entry->neuron is read, since a stale pointer may lead to
  // memory that is already freed.
  auto* entry = static_cast<ContextPoolPair*>(member->temporary.contextData.buffer);
  ContextPoolPair* first = pairsOf(a);
  if (!entry || entry < first || entry >= first + a->count || entry->neuron != member) return nullptr;
  return entry;
}

// Scores a candidate by summing, over the members it shares with the target, the smaller of their
// two shares. If the target holds x 2 times out of a total of 4, and the candidate holds x once
// out of 2, x adds min(0.5, 0.5) = 0.5. The callers decide through collect what a bag contains and
// through forEachCandidate who is compared.
template <typename Collect, typename ForEachCandidate>
SignalNeuronArray semanticSearch(NeuralNet* net, Neuron* target, const AnalogyScoring& scoring, Collect collect,
                                 ForEachCandidate forEachCandidate) {
  const float above = scoring.above;
  const AnalogyHandler analogyHandler = scoring.analogyHandler;
  const WeightHandler weightHandler = scoring.weightHandler;
  SignalNeuronArray result;
  // Clears the marks of earlier searches before anything is collected. The countdown visits the
  // highest type first and stops after type 1, so type 0 is left out; testing before the decrement
  // keeps the unsigned counter from wrapping.
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
      n->temporary.contextData.neuronID = NoContextStamp;
      n->temporary.contextData.buffer = nullptr;
    }
  ContextPool a, b;
  newContextPool(&a, true);
  newContextPool(&b, true);
  collect(target, &a);
  // A target without members answers an empty result, without even the target itself, and the
  // divisions by a.total below are never reached.
  if (a.count == 0) {
    freeContextPool(&a);
    freeContextPool(&b);
    return result;
  }
  // Lets each member find its entry in the target's pool without a search. The pointers lead into
  // the storage of a, so they are taken once a is filled, and a must not change until the search
  // ends.
  for (uint64_t i = 0; i < a.count; ++i) pairsOf(&a)[i].neuron->temporary.contextData.buffer = &pairsOf(&a)[i];
  double self = 1.0;
  // Caller weights have no fixed scale, so the target is weighed against itself to get the
  // divisor. If it scores 8 against itself and a candidate scores 6, the analogy is 0.75.
  if (weightHandler) {
    self = 0;
    for (uint64_t i = 0; i < a.count; ++i)
      self += weightHandler(pairsOf(&a)[i].neuron, pairsOf(&a)[i].number, pairsOf(&a)[i].number, &a, &a);
  }
  float s = float(self);
  // The handler shapes the divisor too, and later gets each candidate's score after the division,
  // not the raw sum.
  if (analogyHandler) s = analogyHandler(&a, &a, s);
  // The target goes in first with a full score and is not compared; the candidate walks below skip
  // it, so it is not listed twice.
  if (above < 1.0f) search::addNeuron(result, target, 1.0f);
  forEachCandidate([&](Neuron* candidate) {
    // One pool serves all candidates: resetting the counts empties it and keeps its storage.
    b.count = b.total = 0;
    collect(candidate, &b);
    if (b.count == 0) return;
    double raw = 0;
    for (uint64_t i = 0; i < b.count; ++i) {
      ContextPoolPair* inA = entryInTarget(pairsOf(&b)[i].neuron, &a);
      if (!inA) continue;
      uint64_t inB = pairsOf(&b)[i].number;
      raw += weightHandler ? weightHandler(inA->neuron, inA->number, inB, &a, &b)
                           : std::min(double(inA->number) / double(a.total), double(inB) / double(b.total));
    }
    float analogy = float(raw) / s;
    if (analogyHandler) analogy = analogyHandler(&a, &b, analogy);
    // The threshold is strict, so a candidate scoring exactly above is left out.
    if (analogy > above) search::addNeuron(result, candidate, analogy);
  });
  freeContextPool(&a);
  freeContextPool(&b);
  return result;
}

template <typename F>
void forEachContainer(NeuralNet* net, Neuron* target, const ContextAccept& accept, F f) {
  // The accept test runs last, so a caller's handler sees only non-atomic containers other than
  // the target.
  for (Neuron* n = net->firstMetaNeuron(); n; n = n->nextNeuron())
    if (n != target && !n->atomic() && n->checkFlags(NeuronContainer) && accept(n)) f(n);
}

// Applies no test beyond type and identity; callers filter by flags, handler or parents inside f.
template <typename F>
void forEachOfTargetType(NeuralNet* net, Neuron* target, F f) {
  for (Neuron* n = net->firstNeuronOfType(target->typeOfAtomic()); n; n = n->nextNeuron())
    if (n != target) f(n);
}

}  // namespace

SignalNeuronArray NeuralNet::containersUsingHandler(SelectionHandler candidates, SelectionHandler members,
                                                    bool continuous, Neuron* container, const AnalogyScoring& scoring) {
  if (!candidates || !members || !container) return {};
  // A ContextAccept carries either a handler or flags. Here the flags stay 0; the flag variants
  // pass a null handler instead.
  ContextAccept member{members, 0}, candidate{candidates, 0};
  return semanticSearch(
      this, container, scoring,
      [&](Neuron* n, ContextPool* pool) {
        collectChildren(n, n->ID(), {.pool = pool, .accept = member, .continuous = continuous, .net = this}, 1);
      },
      [&](auto score) { forEachContainer(this, container, candidate, score); });
}

SignalNeuronArray NeuralNet::containersWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                                     Neuron* container, const AnalogyScoring& scoring) {
  // Zero flags on either side are refused with an empty result, just as a null handler is in the
  // handler variant.
  if (!candidateFlags || !memberFlags || !container) return {};
  ContextAccept member{nullptr, memberFlags}, candidate{nullptr, candidateFlags};
  return semanticSearch(
      this, container, scoring,
      [&](Neuron* n, ContextPool* pool) {
        collectChildren(n, n->ID(), {.pool = pool, .accept = member, .continuous = continuous, .net = this}, 1);
      },
      [&](auto score) { forEachContainer(this, container, candidate, score); });
}

// Compares neurons by what lies above them: the bags come from collectParents, where the container
// searches use collectChildren. Candidates are limited to the target's own atomic type.
SignalNeuronArray NeuralNet::neuronsUsingHandler(SelectionHandler candidates, SelectionHandler members,
                                                 bool continuous, Neuron* neuron, const AnalogyScoring& scoring) {
  if (!candidates || !members || !neuron) return {};
  ContextAccept member{members, 0};
  return semanticSearch(
      this, neuron, scoring,
      [&](Neuron* n, ContextPool* pool) {
        collectParents(n, n->ID(), {.pool = pool, .accept = member, .continuous = continuous}, 1);
      },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (candidates(n)) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                                  Neuron* neuron, const AnalogyScoring& scoring) {
  if (!candidateFlags || !memberFlags || !neuron) return {};
  ContextAccept member{nullptr, memberFlags};
  // The parents are counted before the search starts, so the target's pools have to be in memory
  // by now.
  neuron->ensurePoolsInMemory();
  const double own = double(neuron->numberOfParents());
  return semanticSearch(
      this, neuron, scoring,
      [&](Neuron* n, ContextPool* pool) {
        collectParents(n, n->ID(), {.pool = pool, .accept = member, .continuous = continuous}, 1);
      },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (!n->checkUserFlags(candidateFlags)) return;
          double other = double(n->numberOfParents());
          // A cheap test that spares collecting a candidate's context. With 4 parents against 10
          // the ratio is 0.4, so the candidate is dropped when above is 0.5. Having no parents on
          // either side gives 0, which also avoids dividing by zero.
          double ratio = own == 0 || other == 0 ? 0.0 : std::min(own, other) / std::max(own, other);
          if (ratio > scoring.above) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsWithSemanticAnalogyToNeuron(Neuron* neuron, uint64_t range, uint64_t maxDistance,
                                                                uint64_t userFlags, const AnalogyScoring& scoring) {
  if (!neuron || !userFlags || range == 0 || maxDistance == 0) return {};
  neuron->ensurePoolsInMemory();
  // Without parents the answer is empty and does not list the target, although semanticSearch
  // would otherwise put it first.
  if (neuron->numberOfParents() == 0) return {};
  // The same flags choose both the neighbours that enter a bag and the candidates that are scored.
  ContextAccept accept{nullptr, userFlags};
  return semanticSearch(
      this, neuron, scoring,
      [&](Neuron* n, ContextPool* pool) { collectNeighboursInRange(n, pool, accept, range, maxDistance, false); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (n->checkUserFlags(userFlags) && n->numberOfParents() > 0) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsUsingHandler(SelectionHandler handler, Neuron* neuron, uint64_t range,
                                                 uint64_t maxDistance, const AnalogyScoring& scoring) {
  if (!handler || !neuron || range == 0 || maxDistance == 0) return {};
  neuron->ensurePoolsInMemory();
  if (neuron->numberOfParents() == 0) return {};
  ContextAccept accept{handler, 0};
  return semanticSearch(
      this, neuron, scoring,
      [&](Neuron* n, ContextPool* pool) { collectNeighboursInRange(n, pool, accept, range, maxDistance, false); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          // The handler serves for neighbours and candidates alike; for a candidate it is called
          // only once a parent is known to exist.
          if (n->numberOfParents() > 0 && handler(n)) score(n);
        });
      });
}

// ---- in-containers searches ------------------------------------------------------------------

void NeuralNet::resetContextNeuronsPool() {
  // Only drops the pointers: the pools they led to are not freed here, and the two counters keep
  // their values.
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = firstNeuronOfType(type); n; n = n->nextNeuron()) n->temporary.contextNeurons.pool = nullptr;
}

namespace {

// The common work of the two in-containers searches: every eligible neuron
// of the target's type gets a plain pool of its neighbours in the containers.
std::optional<SignalNeuronArray> semanticComparisonInContainers(NeuralNet* net, const std::vector<Neuron*>& containers,
                                                                Neuron* target, uint64_t distance,
                                                                const ContextAccept& eligible,
                                                                const AnalogyScoring& scoring) {
  const float above = scoring.above;
  const AnalogyHandler analogyHandler = scoring.analogyHandler;
  const WeightHandler weightHandler = scoring.weightHandler;
  const uint64_t type = target->typeOfAtomic();
  // The work runs in three passes: hand out empty pools to the eligible neurons, fill them from
  // the containers, then compare each with the target's. This list owns the pools; the neurons
  // only borrow them.
  std::vector<ContextPool*> pools;
  for (Neuron* x = net->firstNeuronOfType(type); x; x = x->nextNeuron()) {
    // Done before the eligibility test, so that a skipped neuron has a null pool, which later
    // reads as not taking part. The counters must start at 0 because the tally below takes 0 to
    // mean not seen yet.
    x->temporary.contextNeurons = {nullptr, 0, 0};
    x->ensurePoolsInMemory();
    if (x->numberOfParents() == 0 || !eligible(x)) continue;
    auto* pool = new ContextPool;
    newContextPool(pool, false);
    x->temporary.contextNeurons.pool = pool;
    pools.push_back(pool);
  }
  // Only neurons of the target's type in this net carry a pool here; the
  // word of any other neuron is never read.
  auto poolOf = [&](Neuron* n) -> ContextPool* {
    if (n->typeOfAtomic() != type || n->neuralNet() != net) return nullptr;
    return static_cast<ContextPool*>(n->temporary.contextNeurons.pool);
  };
  // Has to run on each way out from here on. It clears the neurons' pointers as well as deleting
  // the pools, so none is left dangling.
  auto freeAll = [&] {
    for (Neuron* x = net->firstNeuronOfType(type); x; x = x->nextNeuron()) x->temporary.contextNeurons.pool = nullptr;
    for (ContextPool* p : pools) {
      freeContextPool(p);
      delete p;
    }
  };
  ContextPool* t = poolOf(target);
  // The target must pass the same tests as the others; if it has no parents or is not accepted,
  // there is no answer at all.
  if (!t) {
    freeAll();
    return std::nullopt;
  }
  for (Neuron* container : containers) {
    // Null containers are skipped, while one listed twice contributes its neighbours twice.
    if (!container) continue;
    container->ensurePoolsInMemory();
    const DendriformPool& children = *container->childrenPool();
    for (uint64_t k = 0; k < children.count; ++k) {
      ContextPool* xp = poolOf(poolNeuron(children, k));
      if (!xp) continue;
      uint64_t taken = 0;
      // Distance counts only neurons that take part. For children A, q, B, C with q not eligible
      // and distance 1, B gets A on its left, as q uses up nothing. Decrementing inside the test
      // lets k = 0 end the loop at once instead of wrapping.
      for (uint64_t j = k; j-- > 0 && taken < distance;)
        if (poolOf(poolNeuron(children, j))) add1ResultToContextPool(xp, poolNeuron(children, j), 0), ++taken;
      // The right side gets its own allowance, so one occurrence can bring in up to twice the
      // distance.
      taken = 0;
      for (uint64_t j = k + 1; j < children.count && taken < distance; ++j)
        if (poolOf(poolNeuron(children, j))) add1ResultToContextPool(xp, poolNeuron(children, j), 0), ++taken;
    }
  }
  // No neighbours means no answer, which callers can tell apart from a result that holds few
  // neurons.
  if (t->count == 0) {
    freeAll();
    return std::nullopt;
  }
  // The target's neighbours, distinct, each with its occurrences in count1.
  auto** refs = static_cast<Neuron**>(t->pool);
  uint64_t distinct = 0;
  // Packs the list in place: A, B, A, C becomes A, B, C with count1 of 2, 1, 1. The write index
  // never passes the read index. The total is left alone because the shares are still taken from
  // it.
  for (uint64_t i = 0; i < t->count; ++i)
    if (refs[i]->temporary.contextNeurons.count1++ == 0) refs[distinct++] = refs[i];
  t->count = distinct;
  double self = 1.0;
  if (weightHandler) {
    self = 0;
    for (uint64_t i = 0; i < distinct; ++i)
      self += weightHandler(refs[i], refs[i]->temporary.contextNeurons.count1, refs[i]->temporary.contextNeurons.count1, t, t);
  }
  float s = float(self);
  if (analogyHandler) s = analogyHandler(t, t, s);
  SignalNeuronArray result;
  if (above < 1.0f) search::addNeuron(result, target, 1.0f);
  for (Neuron* x = net->firstNeuronOfType(type); x; x = x->nextNeuron()) {
    ContextPool* xp = poolOf(x);
    // Besides being listed already, the target cannot go through this loop like the others, since
    // its pool now holds distinct neighbours instead of one entry per occurrence.
    if (!xp || x == target || xp->count == 0) continue;
    auto** xr = static_cast<Neuron**>(xp->pool);
    for (uint64_t i = 0; i < xp->count; ++i) ++xr[i]->temporary.contextNeurons.count2;
    // Only neighbours found on both sides add to the sum, so walking either list gives the same
    // members, and the shorter one is cheaper.
    bool walkX = xp->count < distinct;
    Neuron** list = walkX ? xr : refs;
    uint64_t n = walkX ? xp->count : distinct;
    double raw = 0;
    for (uint64_t i = 0; i < n; ++i) {
      Neuron* m = list[i];
      uint64_t c1 = m->temporary.contextNeurons.count1, c2 = m->temporary.contextNeurons.count2;
      // Zero means either that x lacks this neighbour or that a repeat of it was already scored.
      // If x holds A, A and the target has A 2 times out of 4, the first A adds min(2/4, 2/2) =
      // 0.5 and is set to 0, so the second adds nothing.
      if (c2 == 0) continue;
      if (c1 != 0)
        raw += weightHandler ? weightHandler(m, c1, c2, t, xp)
                             : std::min(double(c1) / double(t->total), double(c2) / double(xp->total));
      m->temporary.contextNeurons.count2 = 0;
    }
    // The walk over refs never reaches neighbours that the target lacks, so their counts would
    // otherwise leak into the next comparison.
    for (uint64_t i = 0; i < xp->count; ++i) xr[i]->temporary.contextNeurons.count2 = 0;  // none left for the next one
    float analogy = float(raw) / s;
    if (analogyHandler) analogy = analogyHandler(t, xp, analogy);
    if (analogy > above) search::addNeuron(result, x, analogy);
  }
  freeAll();
  return result;
}

}  // namespace

std::optional<SignalNeuronArray> NeuralNet::neuronsWithSemanticAnalogyToNeuron(
    Neuron* neuron, const std::vector<Neuron*>& containers, uint64_t maxDistance, uint64_t userFlags,
    const AnalogyScoring& scoring) {
  // A neuron of another net is refused early, as it could never carry a pool here. Unlike the
  // searches over the whole net, bad arguments give nullopt, not an empty array.
  if (!neuron || neuron->neuralNet() != this || !userFlags || maxDistance == 0 || containers.empty()) return std::nullopt;
  return semanticComparisonInContainers(this, containers, neuron, maxDistance, {nullptr, userFlags}, scoring);
}

std::optional<SignalNeuronArray> NeuralNet::neuronsUsingHandler(SelectionHandler handler, Neuron* neuron,
                                                                const std::vector<Neuron*>& containers,
                                                                uint64_t maxDistance, const AnalogyScoring& scoring) {
  // Distance 0 is refused because no neighbour could be taken and each pool would stay empty.
  if (!handler || !neuron || neuron->neuralNet() != this || maxDistance == 0 || containers.empty()) return std::nullopt;
  return semanticComparisonInContainers(this, containers, neuron, maxDistance, {handler, 0}, scoring);
}

}  // namespace orvix::engine
