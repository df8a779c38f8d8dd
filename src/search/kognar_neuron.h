// KognarNeuron: the neuron of the index nets, with word statistics.
//
// Every word neuron, container and record of an index is a KognarNeuron. It
// stores how often it occurs in the index (counted up to its nearest flagged
// ancestors, the tables and databases), in how many distinct flagged
// ancestors, and the cached sum of its children's global weights. See-also,
// topics and summaries weigh words by these numbers:
//
//   global weight  sqrt(L / sqrt(G × P))
//   local weight   sqrt(sqrt(n / (P × (G − n))) × L), or sqrt(L / sqrt(P)) when n ≥ G
//
// with G the global count, P the in-parents count, L the length and n the
// count in the text at hand. A net makes KognarNeurons once its neuron
// classes are set to KognarNeuron::neuronClass(). The counts are computed by
// the net-wide passes below (or lazily when first asked for) and written
// with the neuron as a 12-byte extension (docs/formats/kognar-neuron.md).
//
//   net->setAtomicClass(KognarNeuron::neuronClass());
//   net->setContainerClass(KognarNeuron::neuronClass());
//   ... atomize texts, add rows to tables ...
//   calculateOccurrences(*net);          // the keys go on from net to net
//   calculateGlobalWeightOfChildren(*net);
//
// Counting walks up the parents lists; a flagged ancestor reached twice for
// one word is counted once through the symbol key kept in its scratch data.
// The walks stop at MaxCountingDepth levels, so a cycle of links cannot
// overflow the stack.
//
// Thread-safety: counts, caches and scratch data are written during reads;
// one request at a time per brain (callers hold the index lock). The
// class-wide flags are set once at start.
#pragma once

#include <cstdint>
#include <functional>
#include <typeinfo>

#include "engine/neural_net.h"
#include "engine/neuron.h"

namespace orvix::search {

using engine::NeuralNet;
using engine::Neuron;

inline constexpr uint32_t NotCounted = 0x7FFFFFFF;
inline constexpr uint64_t KognarSerializationSize = 12;
// How far counting climbs the parents lists (and the near-duplicate test
// descends) before it gives up on a branch.
inline constexpr uint32_t MaxCountingDepth = 512;

// The key after `key`: key + 1, or key + 2 when key + 1 ends in hex 0.
inline uint32_t nextSymbolKey(uint32_t key) {
  ++key;
  return (key & 0xF) == 0 ? key + 1 : key;
}

class KognarNeuron : public Neuron {
 public:
  // Scratch data of one request, never saved.
  union TempData {
    uint32_t key;
    Neuron* neuron;
    float signal;
    uint64_t number;
  };

  // The class descriptor nets create KognarNeurons with.
  static const engine::NeuronClass* neuronClass();

  // ---- class-wide flags ----
  static void setSymbolFlags(uint64_t flags);
  static uint64_t symbolFlags();
  static void setParentFlags(uint64_t flags);
  static uint64_t parentFlags();

  // ---- the stored statistics ----
  TempData tempData{};
  uint32_t occurrencesGlobal() const { return occurrencesGlobal_; }
  uint32_t occurrencesInParents() const { return occurrencesInParents_; }
  float cachedGlobalWeightOfChildren() const { return globalWeightOfChildren_; }
  void setOccurrences(uint32_t global, uint32_t inParents) {
    occurrencesGlobal_ = global;
    occurrencesInParents_ = inParents;
  }
  void setCachedGlobalWeightOfChildren(float weight) { globalWeightOfChildren_ = weight; }

  uint64_t serializationSize() const override { return KognarSerializationSize; }
  uint64_t serializeTo(uint8_t* bytes) const override;
  // 12 when at least 12 bytes are given, else 0 (nothing changes).
  uint64_t deserializeBytes(const uint8_t* bytes, uint64_t count, engine::RecordInput* file,
                            uint64_t position) override;
  static uint64_t willDeserializeBytes(const uint8_t*, uint64_t, engine::RecordInput*, uint64_t) {
    return KognarSerializationSize;
  }
  static uint64_t extraBytesForDeserialization(const uint8_t*, uint64_t, engine::RecordInput*, uint64_t) {
    return 0;
  }

  // ---- symbols of a container (in its own net) ----
  uint64_t numberOfSymbols();
  // Stores the symbols, each repeated by its counter product; room for
  // numberOfSymbols() pointers. Answers the pointer past the last stored.
  Neuron** getSymbols(Neuron** symbols);

  // ---- counts (counted first when needed) ----
  uint32_t symbolOccurrencesGlobal(uint32_t key);
  uint32_t symbolOccurrencesInParents(uint32_t key);
  void symbolOccurrencesGlobal(uint32_t* global, uint32_t* inParents, uint32_t key);

  // ---- weights ----
  float globalWeightOfChildren(uint32_t* key);
  float globalWeight(uint32_t* key);
  float approximatedGlobalWeightOfNotIndexedChildren();
  float approximatedGlobalWeightOfIndexedChildren();
  float approximatedGlobalWeightOfChildren();
  float globalSymbolWeightKey(uint32_t key);
  float globalSymbolWeightOccurrencesGlobal(uint32_t* global, uint32_t* inParents, uint64_t* length, uint32_t key);
  float localSymbolWeight(uint32_t n, uint32_t* global, uint32_t* inParents, uint64_t* length, uint32_t key);
  float localSymbolWeight(uint32_t n, double relativePosition, uint32_t* global, uint32_t* inParents,
                          uint64_t* length, uint32_t key);

  // The formulas over given counts.
  static float globalSymbolWeightOccurrencesGlobal(uint32_t global, uint32_t inParents, uint64_t length);
  static float localSymbolWeight(uint32_t n, uint32_t global, uint32_t inParents, uint64_t length);
  static float localSymbolWeight(uint32_t n, double relativePosition, uint32_t global, uint32_t inParents,
                                 uint64_t length);

  // ---- resets ----
  void resetOccurrences() { occurrencesGlobal_ = NotCounted; }
  // Recursive: the descendants too (through all nets).
  void resetOccurrences(bool recursive);
  // The receiver and its descendants in net, not descending through others.
  void resetOccurrencesContinuousInNeuralNet(const NeuralNet* net);

  // ---- near duplicates ----
  // Does another container share at least `threshold` of its symbols with
  // the receiver? Callers clear the candidates' scratch data first
  // (resetTempNeurons).
  bool existsContainerWithAnalogyAbove(float threshold) { return existsContainerWithAnalogyAbove(threshold, 0, 0); }
  bool existsContainerWithAnalogyAbove(float threshold, uint64_t range, uint64_t userFlags);

 private:
  uint32_t occurrencesGlobal_ = NotCounted;
  uint32_t occurrencesInParents_ = 0;
  float globalWeightOfChildren_ = 0.0f;
};

// The KognarNeuron of a neuron, or null for a neuron of another class.
// The statistics ask this for every parent of every changed word, and a
// dynamic cast walks the class hierarchy each time: the answer is kept for
// the class last asked about (neurons of one class come in long runs), and
// KognarNeuron is a plain single base, so the cast is then a static one.
inline KognarNeuron* asKognar(Neuron* n) {
  if (!n) return nullptr;
  thread_local const std::type_info* lastClass = nullptr;
  thread_local bool lastIsKognar = false;
  const std::type_info& cls = typeid(*n);
  if (&cls != lastClass) {
    lastIsKognar = dynamic_cast<KognarNeuron*>(n) != nullptr;
    lastClass = &cls;
  }
  return lastIsKognar ? static_cast<KognarNeuron*>(n) : nullptr;
}

// The resets on any neuron: nothing for neurons of other classes.
void resetOccurrences(Neuron* n);
void resetOccurrences(Neuron* n, bool recursive);
void resetOccurrencesContinuousInNeuralNet(Neuron* n, const NeuralNet* net);

// ---- net-wide passes ----
// Counts every string neuron (then, when words are string values, every
// container) not yet counted, handing each its own symbol key. The form
// without a key continues one process-wide key sequence from pass to pass, so
// counting nets 1 to 9 in a row never meets a key that a shared ancestor (a
// table) kept from the previous net; the form with a key starts there. Both
// answer the key after the last one used.
uint32_t calculateOccurrences(NeuralNet& net);
uint32_t calculateOccurrences(NeuralNet& net, uint32_t firstKey);
// The form without a key, calling afterEach with every neuron once it is
// counted (a builder writes and swaps out what it has done as it goes).
uint32_t calculateOccurrences(NeuralNet& net, const std::function<void(Neuron*)>& afterEach);
// Recomputes and stores every container's children weight.
void calculateGlobalWeightOfChildren(NeuralNet& net);
// The same, calling afterEach with every container once its weight is set
// (a builder writes and swaps out what it has done as it goes).
void calculateGlobalWeightOfChildren(NeuralNet& net, const std::function<void(Neuron*)>& afterEach);
void resetGlobalWeightOfChildren(NeuralNet& net);
// Brings a net's stored statistics up to date after records were taken out
// and put in, without a pass over the whole net. `changed` holds the
// neurons of the net whose counts may differ: the containers that gained
// or lost parents, those made since the last count, and every neuron below
// them. They are recounted as calculateOccurrences counts them (words
// before containers); with `weights`, every container among them and every
// container above a neuron whose counts changed gets its children weight
// again. Neurons whose stored numbers changed are marked for writing. The
// numbers equal those of a count of the whole net. afterEach, when given,
// is called with every word once it is counted (and marked) and with every
// container once it is weighed, so that an updater can write and swap out
// what it has read as it goes, as a builder does; the changed containers
// are then always marked for writing, since afterEach may have written one
// while its count was being made again.
void updateStatistics(NeuralNet& net, const std::vector<Neuron*>& changed, bool weights,
                      const std::function<void(Neuron*)>& afterEach = {});
void resetOccurrencesOfType(NeuralNet& net, uint64_t type);
inline void resetOccurrences(NeuralNet& net) { resetOccurrencesOfType(net, engine::MetaType); }
inline void resetOccurrencesOfStrings(NeuralNet& net) { resetOccurrencesOfType(net, net.atomicTypeOfStrings()); }
void resetStimulationAndTempKeysOfType(NeuralNet& net, uint64_t type);
inline void resetStimulationAndTempKeys(NeuralNet& net) { resetStimulationAndTempKeysOfType(net, engine::MetaType); }
inline void resetStimulationAndTempKeysOfStrings(NeuralNet& net) {
  resetStimulationAndTempKeysOfType(net, net.atomicTypeOfStrings());
}
// Clear the scratch data as a pointer, a key, a signal or a number.
void resetTempNeuronsOfType(NeuralNet& net, uint64_t type);
void resetTempKeysOfType(NeuralNet& net, uint64_t type);
void resetTempSignalsOfType(NeuralNet& net, uint64_t type);
void resetTempNumbersOfType(NeuralNet& net, uint64_t type);
inline void resetTempNeurons(NeuralNet& net) { resetTempNeuronsOfType(net, engine::MetaType); }
inline void resetTempKeys(NeuralNet& net) { resetTempKeysOfType(net, engine::MetaType); }
inline void resetTempSignals(NeuralNet& net) { resetTempSignalsOfType(net, engine::MetaType); }
inline void resetTempNumbers(NeuralNet& net) { resetTempNumbersOfType(net, engine::MetaType); }
inline void resetTempNeuronsOfStrings(NeuralNet& net) { resetTempNeuronsOfType(net, net.atomicTypeOfStrings()); }
inline void resetTempKeysOfStrings(NeuralNet& net) { resetTempKeysOfType(net, net.atomicTypeOfStrings()); }
inline void resetTempSignalsOfStrings(NeuralNet& net) { resetTempSignalsOfType(net, net.atomicTypeOfStrings()); }
inline void resetTempNumbersOfStrings(NeuralNet& net) { resetTempNumbersOfType(net, net.atomicTypeOfStrings()); }

}  // namespace orvix::search
