// Signal neurons and the operations on arrays of scored neurons.
//
// A search or a see-also lookup ends in neurons with scores, kept in two
// forms: SignalNeuron objects (a neuron, a float signal and a count of
// contributions) in arrays, and "stimulated neurons", plain arrays of neurons
// whose score is the neuron's own stimulation (temporary.stimulation.value).
// The functions below convert between the forms, score, normalise, sort,
// limit and de-duplicate.
//
//   SignalNeuronArray hits = net->lookupNeuronsWithAnalogyToAtomic(word, AnalogyPrefix, 0.5f);
//   sortSignalNeuronsByDescendingSignal(hits);
//   limitSignalNeuronsToSignal(hits, 0.4f, 3, 100);
//
// Thread-safety: none. Stimulations and the `user` scratch word belong to the
// nets; callers hold the index lock.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/context_pool.h"
#include "engine/fast_array.h"
#include "engine/neuron.h"
#include "platform/ref_counted.h"

namespace orvix::search {

using engine::FastArray;
using engine::Neuron;

// Signal operators: only 0x00, 0x10, … 0xF0 select an operation.
enum SignalOperator : uint32_t {
  SignalNone = 0x00,
  SignalAdd = 0x10,
  SignalSubtract = 0x20,
  SignalMultiply = 0x30,
  SignalDivide = 0x40,
  SignalMaximum = 0x50,
  SignalMinimum = 0x60,
  SignalAverage = 0x70,
  SignalSet = 0x80,
  SignalAnd = 0x90,
  SignalOr = 0xA0,
  SignalXor = 0xB0,
  SignalNotAnd = 0xC0,
  SignalNotOr = 0xD0,
  SignalEquivalence = 0xE0,
  SignalClear = 0xF0,
};

class SignalNeuron final : public RefCounted {
 public:
  // The neuron may be null (a lookup that found nothing).
  static Ref<SignalNeuron> signalNeuron(Neuron* neuron, float signal, uint64_t number);
  static Ref<SignalNeuron> signalNeuron(Neuron* neuron, float signal) { return signalNeuron(neuron, signal, 1); }
  static Ref<SignalNeuron> signalNeuronWithNumber(Neuron* neuron, uint64_t number) {
    return signalNeuron(neuron, 0.0f, number);
  }
  static Ref<SignalNeuron> signalNeuronWithSignalNeuron(const SignalNeuron* other);

  Neuron* neuron() const { return neuron_.get(); }
  float signal() const { return signal_; }
  void setSignal(float signal) { signal_ = signal; }
  uint64_t number() const { return number_; }
  void setNumber(uint64_t number) { number_ = number; }
  void addSignal(float x) { signal_ += x; }
  // signal := signal^(1/3) (a negative signal gives NaN).
  void makeNonLinearSignal();
  // Combines x and n into the signal and number by the operator; operator
  // 0x00 is a programming error, values that are not a multiple of 16 below
  // 256 change nothing.
  void stimulateWithSignal(float x, uint32_t signalOperator, uint64_t n);
  QString description() const;

 private:
  SignalNeuron(Neuron* neuron, float signal, uint64_t number) : neuron_(neuron), signal_(signal), number_(number) {}
  Ref<Neuron> neuron_;
  float signal_;
  uint64_t number_;
};

using SignalNeuronArray = std::vector<Ref<SignalNeuron>>;
using StimulationHandler = float (*)(Neuron* neuron, float score);

// ---- arrays of signal neurons ----
inline Neuron* neuronAtIndex(const SignalNeuronArray& a, uint64_t i) { return a[i]->neuron(); }
inline float signalAtIndex(const SignalNeuronArray& a, uint64_t i) { return a[i]->signal(); }
inline uint64_t numberAtIndex(const SignalNeuronArray& a, uint64_t i) { return a[i]->number(); }
float maxSignal(const SignalNeuronArray& array);
float averageSignal(const SignalNeuronArray& array, bool includeFirst);
float evaluateQualityOfSignals(const SignalNeuronArray& array, bool includeFirst);
void makeNonLinearSignalNeurons(SignalNeuronArray& array);
void divSignalNeurons(SignalNeuronArray& array, float divisor);
void normalizeSignalNeurons(SignalNeuronArray& array, StimulationHandler handler = nullptr);
void calculateSignalNeuronsUsingHandler(SignalNeuronArray& array, StimulationHandler handler);
void getStimulation(SignalNeuronArray& array);
void setStimulation(const SignalNeuronArray& array);
// The elements' neurons in order (elements without a neuron skipped); with
// `stimulate` each neuron's stimulation value and number are set from it.
std::vector<Neuron*> neuronsFromSignalNeurons(const SignalNeuronArray& array, bool stimulate = false);
FastArray<Neuron> fastNeuronsFromSignalNeurons(const SignalNeuronArray& array, bool stimulate = false);
std::optional<SignalNeuronArray> signalNeuronsWithStimulatedNeurons(const std::vector<Neuron*>* neurons,
                                                                   StimulationHandler handler = nullptr);
std::optional<SignalNeuronArray> signalNeuronsWithNeurons(const std::vector<Neuron*>* neurons);
inline void addNeuron(SignalNeuronArray& array, Neuron* neuron, float signal, uint64_t number = 1) {
  array.push_back(SignalNeuron::signalNeuron(neuron, signal, number));
}
void sortSignalNeuronsByAscendingSignal(SignalNeuronArray& array);
void sortSignalNeuronsByDescendingSignal(SignalNeuronArray& array);
void sortSignalNeuronsByAscendingNumber(SignalNeuronArray& array);
void sortSignalNeuronsByDescendingNumber(SignalNeuronArray& array);
// Sorts by descending signal, keeps at most maxCount (when not 0), then cuts
// at the first element from minCount on whose signal is below limit (when
// limit > 0).
void limitSignalNeuronsToSignal(SignalNeuronArray& array, float limit, uint64_t minCount, uint64_t maxCount);

// ---- context pools ----
std::optional<SignalNeuronArray> signalNeuronsWithContextPool(engine::ContextPool* pool, bool free);
bool getContextPool(const SignalNeuronArray& array, engine::ContextPool* pool);

// ---- stimulated neurons (score = the neuron's stimulation value) ----
inline float stimulationOf(const Neuron* n) { return n->temporary.stimulation.value; }
void divNeuronStimulations(Neuron* const* neurons, uint64_t count, float divisor);
void normalizeSortedStimulatedNeurons(Neuron* const* neurons, uint64_t count);
void normalizeStimulatedNeurons(Neuron* const* neurons, uint64_t count, StimulationHandler handler = nullptr);
void calculateStimulatedNeuronsUsingHandler(Neuron* const* neurons, uint64_t count, StimulationHandler handler);
// Ties are ordered by the neurons' addresses, so the order is total.
void sortStimulatedNeuronsAscending(std::vector<Neuron*>& neurons);
void sortStimulatedNeuronsDescending(std::vector<Neuron*>& neurons);
void sortStimulatedNeuronsAscending(FastArray<Neuron>& neurons);
void sortStimulatedNeuronsDescending(FastArray<Neuron>& neurons);
// The first k slots hold the first k neurons of the full order.
void sortStimulatedNeuronsAscendingCount(FastArray<Neuron>& neurons, uint64_t k);
void sortStimulatedNeuronsDescendingCount(FastArray<Neuron>& neurons, uint64_t k);
void limitStimulatedNeuronsToSignal(std::vector<Neuron*>& neurons, float limit, uint64_t minCount, uint64_t maxCount);
void limitStimulatedNeuronsToSignal(FastArray<Neuron>& neurons, float limit, uint64_t minCount, uint64_t maxCount);
// The same cut over neurons the caller has already sorted by descending
// stimulation (keeping its own order among equal ones).
void limitSortedStimulatedNeuronsToSignal(FastArray<Neuron>& neurons, float limit, uint64_t minCount,
                                          uint64_t maxCount);
void resetStimulationOfNeurons(FastArray<Neuron>& neurons);
// Removes repeated neurons (the first occurrence stays); answers the count.
uint64_t joinNeurons(FastArray<Neuron>& neurons);

}  // namespace orvix::search
