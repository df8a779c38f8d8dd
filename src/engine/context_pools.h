// Context pools and the semantic analogy of neurons.
//
// A neuron's context is the bag of neurons around it: the children below a
// container (counters multiplied along the path), the parents above a
// neuron, or its neighbours inside the containers that hold it. Two
// contexts compare by the overlap of their normalised bags (1.0 identical,
// 0.0 disjoint) or by the caller's weight handler. A pool is either plain
// (one reference per occurrence) or unique ({neuron, occurrences} entries,
// found again through the neurons' `contextData` stamp).
//
// The context methods of a neuron are free functions with the neuron first
// (`getContextPoolOfChildren(neuron, &pool, flags, true)`); the net-wide
// searches are NeuralNet methods (semantic_searches.cpp).
//
// Thread-safety: none; they use the neurons' scratch record, so one pass at
// a time per brain, under its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/context_pool.h"
#include "platform/ref_counted.h"

namespace orvix::search {
class SignalNeuron;
}

namespace orvix::engine {

class Neuron;

using SelectionHandler = bool (*)(Neuron* neuron);
using WeightHandler = double (*)(Neuron* neuron, uint64_t countX, uint64_t countY, const ContextPool* x,
                                 const ContextPool* y);
using AnalogyHandler = float (*)(const ContextPool* a, const ContextPool* b, float analogy);
using SignalNeuronArray = std::vector<Ref<search::SignalNeuron>>;

// How the semantic analogy searches of NeuralNet score and keep candidates.
struct AnalogyScoring {
  float above = 0.0f;                       // keeps analogies above this; below 1 the target comes first
  AnalogyHandler analogyHandler = nullptr;  // adjusts each analogy; null: kept as computed
  WeightHandler weightHandler = nullptr;    // weighs each shared member; null: the built-in weight
};

// The stamp of a neuron that is in no pool.
inline constexpr uint32_t NoContextStamp = 0x7FFFFFFF;

// A new empty pool with a buffer of one page.
void newContextPool(ContextPool* pool, bool unique);
void addResultToContextPool(ContextPool* pool, Neuron* neuron, uint32_t stamp, uint64_t count);
void add1ResultToContextPool(ContextPool* pool, Neuron* neuron, uint32_t stamp);
// A unique pool of the array's distinct neurons; the array is rearranged to
// start with them in order of first occurrence. Answers their number.
uint64_t createContextPool(ContextPool* pool, Neuron** neurons, uint64_t count);
uint64_t countOfContextPoolWithNeurons(Neuron* const* neurons, uint64_t count);
void freeContextPool(ContextPool* pool);
float analogyBetweenContextPool(const ContextPool* a, const ContextPool* b, WeightHandler handler);
// The pools of two result arrays (each gives its own), compared.
float analogyBetweenContext(const SignalNeuronArray* a, const SignalNeuronArray* b, WeightHandler handler);

// Collecting a neuron's context into a new plain pool (the caller frees it).
bool getContextPoolOfChildren(Neuron* neuron, ContextPool* pool, SelectionHandler handler, bool continuous);
bool getContextPoolOfChildren(Neuron* neuron, ContextPool* pool, uint64_t userFlags, bool continuous);
bool getContextPoolOfParents(Neuron* neuron, ContextPool* pool, SelectionHandler handler, bool continuous);
bool getContextPoolOfParents(Neuron* neuron, ContextPool* pool, uint64_t userFlags, bool continuous);
bool getContextPoolOfNeuronsInRange(Neuron* neuron, ContextPool* pool, uint64_t range, uint64_t maxDistance,
                                    bool forward, uint64_t userFlags);
SignalNeuronArray getContextChildren(Neuron* neuron, SelectionHandler handler, bool continuous);
SignalNeuronArray getContextChildren(Neuron* neuron, uint64_t userFlags, bool continuous);
SignalNeuronArray getContextParents(Neuron* neuron, SelectionHandler handler, bool continuous);
SignalNeuronArray getContextParents(Neuron* neuron, uint64_t userFlags, bool continuous);
SignalNeuronArray getContextNeuronsInRange(Neuron* neuron, uint64_t range, uint64_t maxDistance, bool forward,
                                           uint64_t userFlags);
float semanticAnalogyOfChildren(Neuron* neuron, SelectionHandler handler, bool continuous, Neuron* target,
                                WeightHandler weightHandler);
float semanticAnalogyOfChildren(Neuron* neuron, uint64_t userFlags, bool continuous, Neuron* target,
                                WeightHandler weightHandler);
float semanticAnalogyOfParents(Neuron* neuron, SelectionHandler handler, bool continuous, Neuron* target,
                               WeightHandler weightHandler);
float semanticAnalogyOfParents(Neuron* neuron, uint64_t userFlags, bool continuous, Neuron* target,
                               WeightHandler weightHandler);
float semanticAnalogyToNeuron(Neuron* neuron, Neuron* target, uint64_t range, uint64_t maxDistance,
                              uint64_t userFlags, WeightHandler weightHandler);

// The walks the searches share. `accept` is the handler, or (null handler)
// a test of the user flags.
struct ContextAccept {
  SelectionHandler handler = nullptr;
  uint64_t userFlags = 0;
  bool operator()(Neuron* neuron) const;
};
// Where and how collectChildren and collectParents gather a context.
struct ContextCollection {
  ContextPool* pool = nullptr;  // receives the accepted neurons
  ContextAccept accept;         // which neurons are accepted
  bool continuous = false;      // the walk goes on past accepted neurons too
  const void* net = nullptr;    // when set, children of another net end the walk (collectChildren only)
};
void collectChildren(Neuron* container, uint32_t stamp, const ContextCollection& collection, uint64_t multiplier);
void collectParents(Neuron* neuron, uint32_t stamp, const ContextCollection& collection, uint64_t multiplier);
void collectNeighboursInRange(Neuron* neuron, ContextPool* pool, const ContextAccept& accept, uint64_t range,
                              uint64_t maxDistance, bool forward);

}  // namespace orvix::engine
