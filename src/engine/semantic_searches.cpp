// Semantic analogy searches over a net: one target's context against every
// candidate's, by the overlap of their bags (or the caller's weights).
#include <algorithm>

#include "engine/neural_net.h"
#include "search/signal_neuron.h"

namespace orvix::engine {

namespace {

ContextPoolPair* pairsOf(const ContextPool* pool) { return static_cast<ContextPoolPair*>(pool->pool); }

// The member's entry in the target's pool, or null. The pointer in the
// member's scratch is checked against the pool itself, so that a stale mark
// left on a neuron of another net (parents walks cross nets) never counts.
ContextPoolPair* entryInTarget(Neuron* member, const ContextPool* a) {
  auto* entry = static_cast<ContextPoolPair*>(member->temporary.contextData.buffer);
  ContextPoolPair* first = pairsOf(a);
  if (!entry || entry < first || entry >= first + a->count || entry->neuron != member) return nullptr;
  return entry;
}

template <typename Collect, typename ForEachCandidate>
SignalNeuronArray semanticSearch(NeuralNet* net, Neuron* target, float above, AnalogyHandler analogyHandler,
                                 WeightHandler weightHandler, Collect collect, ForEachCandidate forEachCandidate) {
  SignalNeuronArray result;
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
      n->temporary.contextData.neuronID = NoContextStamp;
      n->temporary.contextData.buffer = nullptr;
    }
  ContextPool a, b;
  newContextPool(&a, true);
  newContextPool(&b, true);
  collect(target, &a);
  if (a.count == 0) {
    freeContextPool(&a);
    freeContextPool(&b);
    return result;
  }
  for (uint64_t i = 0; i < a.count; ++i) pairsOf(&a)[i].neuron->temporary.contextData.buffer = &pairsOf(&a)[i];
  double self = 1.0;
  if (weightHandler) {
    self = 0;
    for (uint64_t i = 0; i < a.count; ++i)
      self += weightHandler(pairsOf(&a)[i].neuron, pairsOf(&a)[i].number, pairsOf(&a)[i].number, &a, &a);
  }
  float s = float(self);
  if (analogyHandler) s = analogyHandler(&a, &a, s);
  if (above < 1.0f) search::addNeuron(result, target, 1.0f);
  forEachCandidate([&](Neuron* candidate) {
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
    if (analogy > above) search::addNeuron(result, candidate, analogy);
  });
  freeContextPool(&a);
  freeContextPool(&b);
  return result;
}

template <typename F>
void forEachContainer(NeuralNet* net, Neuron* target, const ContextAccept& accept, F f) {
  for (Neuron* n = net->firstMetaNeuron(); n; n = n->nextNeuron())
    if (n != target && !n->atomic() && n->checkFlags(NeuronContainer) && accept(n)) f(n);
}

template <typename F>
void forEachOfTargetType(NeuralNet* net, Neuron* target, F f) {
  for (Neuron* n = net->firstNeuronOfType(target->typeOfAtomic()); n; n = n->nextNeuron())
    if (n != target) f(n);
}

}  // namespace

SignalNeuronArray NeuralNet::containersUsingHandler(SelectionHandler candidates, SelectionHandler members,
                                                    bool continuous, Neuron* container, float above,
                                                    AnalogyHandler analogyHandler, WeightHandler weightHandler) {
  if (!candidates || !members || !container) return {};
  ContextAccept member{members, 0}, candidate{candidates, 0};
  return semanticSearch(
      this, container, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectChildren(n, n->ID(), pool, member, continuous, 1, this); },
      [&](auto score) { forEachContainer(this, container, candidate, score); });
}

SignalNeuronArray NeuralNet::containersWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                                     Neuron* container, float above, AnalogyHandler analogyHandler,
                                                     WeightHandler weightHandler) {
  if (!candidateFlags || !memberFlags || !container) return {};
  ContextAccept member{nullptr, memberFlags}, candidate{nullptr, candidateFlags};
  return semanticSearch(
      this, container, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectChildren(n, n->ID(), pool, member, continuous, 1, this); },
      [&](auto score) { forEachContainer(this, container, candidate, score); });
}

SignalNeuronArray NeuralNet::neuronsUsingHandler(SelectionHandler candidates, SelectionHandler members,
                                                 bool continuous, Neuron* neuron, float above,
                                                 AnalogyHandler analogyHandler, WeightHandler weightHandler) {
  if (!candidates || !members || !neuron) return {};
  ContextAccept member{members, 0};
  return semanticSearch(
      this, neuron, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectParents(n, n->ID(), pool, member, continuous, 1); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (candidates(n)) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsWithUserFlags(uint64_t candidateFlags, uint64_t memberFlags, bool continuous,
                                                  Neuron* neuron, float above, AnalogyHandler analogyHandler,
                                                  WeightHandler weightHandler) {
  if (!candidateFlags || !memberFlags || !neuron) return {};
  ContextAccept member{nullptr, memberFlags};
  neuron->ensurePoolsInMemory();
  const double own = double(neuron->numberOfParents());
  return semanticSearch(
      this, neuron, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectParents(n, n->ID(), pool, member, continuous, 1); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (!n->checkUserFlags(candidateFlags)) return;
          double other = double(n->numberOfParents());
          double ratio = own == 0 || other == 0 ? 0.0 : std::min(own, other) / std::max(own, other);
          if (ratio > above) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsWithSemanticAnalogyToNeuron(Neuron* neuron, uint64_t range, uint64_t maxDistance,
                                                                uint64_t userFlags, float above,
                                                                AnalogyHandler analogyHandler,
                                                                WeightHandler weightHandler) {
  if (!neuron || !userFlags || range == 0 || maxDistance == 0) return {};
  neuron->ensurePoolsInMemory();
  if (neuron->numberOfParents() == 0) return {};
  ContextAccept accept{nullptr, userFlags};
  return semanticSearch(
      this, neuron, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectNeighboursInRange(n, pool, accept, range, maxDistance, false); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (n->checkUserFlags(userFlags) && n->numberOfParents() > 0) score(n);
        });
      });
}

SignalNeuronArray NeuralNet::neuronsUsingHandler(SelectionHandler handler, Neuron* neuron, uint64_t range,
                                                 uint64_t maxDistance, float above, AnalogyHandler analogyHandler,
                                                 WeightHandler weightHandler) {
  if (!handler || !neuron || range == 0 || maxDistance == 0) return {};
  neuron->ensurePoolsInMemory();
  if (neuron->numberOfParents() == 0) return {};
  ContextAccept accept{handler, 0};
  return semanticSearch(
      this, neuron, above, analogyHandler, weightHandler,
      [&](Neuron* n, ContextPool* pool) { collectNeighboursInRange(n, pool, accept, range, maxDistance, false); },
      [&](auto score) {
        forEachOfTargetType(this, neuron, [&](Neuron* n) {
          if (n->numberOfParents() > 0 && handler(n)) score(n);
        });
      });
}

}  // namespace orvix::engine
