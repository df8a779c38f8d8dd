// Stimulation and firing: how a signal combines with a neuron's stimulation,
// and how a neuron passes its signal on to its children or parents.
//
// A neuron's stimulation is the `stimulation` view of its scratch record
// (value v, number n); NeuronFired marks a neuron that fired in the current
// cycle and NeuronFireBlocked one that never counts as ready. The signal
// operators are the sixteen multiples of 16 from SignalNone to SignalReset.
// A delivery to one neuron and a delivery to a whole pool differ in two
// details (see stimulateDendriformPool).
//
//   neuron->setStimulation(2.0f, 1);
//   stimulateNeuronWithSignal(neuron, SignalAverage, 1, 5.0f);   // 3.5, 2
//
// The Neuron and NeuralNet methods of firing (fireTo, fireChildrenContinuous,
// the reset loops, stimulateAtomicsOfType, the firing cycles) are declared in
// neuron.h and neural_net.h and implemented in firing.cpp.
//
// Thread-safety: none; the caller holds the net's (or the brain's) lock for a
// whole round, since stimulations and fired flags are shared scratch state.
#pragma once

#include <cstdint>
#include <vector>

namespace orvix::engine {

class Atomic;
class Neuron;
struct DendriformPool;
class NeuralNet;
struct AtomicPool;

enum SignalOperator : int32_t {
  SignalNone = 0,
  SignalAdd = 16,
  SignalSubtract = 32,
  SignalMultiply = 48,
  SignalDivide = 64,
  SignalMaximum = 80,
  SignalMinimum = 96,
  SignalAverage = 112,
  SignalSet = 128,
  SignalAnd = 144,
  SignalOr = 160,
  SignalXor = 176,
  SignalNand = 192,
  SignalNor = 208,
  SignalXnor = 224,
  SignalReset = 240,
};

enum StimulationMode : uint64_t { StimulationKeep = 0, StimulationClear = 1, StimulationDecrease = 2 };

inline constexpr uint64_t FireToParents = 0x1;
inline constexpr uint64_t FireToChildren = 0x2;

// A copy of a neuron's stimulation taken when it was collected for firing.
struct FiringRecord {
  Neuron* neuron;
  float value;
  uint64_t number;
};

// One entry of a parents or children pool, as a dendriform handler sees it.
struct DendriformEntry {
  Neuron* neuron;
  uint16_t counter;
};

// The signal a firing neuron sends instead of `signal`; exactly 0 stops it.
using SignalHandler = float (*)(Neuron* neuron, float signal);
// Whether `entry` of the firing neuron's pool receives the signal.
using DendriformHandler = bool (*)(Neuron* firing, const DendriformEntry* entry, void* context);
// Whether the neuron of `record` fires on (depth or cycle counted from 0);
// setting *stop ends the walk over its siblings (or the collection).
using FiringHandler = bool (*)(FiringRecord* record, uint64_t depth, bool* stop, void* context);
// The signal that `value` gives `neuron` when a pool is stimulated.
using StimulationHandler = float (*)(Neuron* neuron, const Atomic* value, void* context);

// How firing runs: in cycles over a net or a brain (NeuralNet::fireTo,
// fireAtomicsOfType, fireCyclesOverNets), or continuously from one neuron
// (Neuron::fireChildrenContinuous and fireParentsContinuous, which take the
// direction from their name and a range instead of directions and maxCycles).
struct FiringOptions {
  uint64_t directions = 0;                        // FireToChildren and/or FireToParents (cycles only)
  FiringHandler neuronHandler = nullptr;          // whether a collected neuron fires; may stop the walk
  DendriformHandler dendriformHandler = nullptr;  // whether a pool entry receives the signal; null: every entry
  void* context = nullptr;                        // passed to both handlers
  uint64_t stimulationMode = StimulationKeep;     // what firing does to the firing neuron's stimulation
  float decreaseFactor = 0.0f;                    // the divisor of StimulationDecrease
  SignalHandler signalHandler = nullptr;          // the signal a firing neuron sends instead of its stimulation
  int32_t signalOperator = SignalNone;            // how a signal combines with the receiver's stimulation
  bool retainNumber = false;                      // send the firing neuron's number of stimulations, else 1
  bool counterRelative = false;                   // an entry with link counter c receives c·signal and c·number
  uint64_t maxCycles = 0;                         // cycles at most; 0: the room + 1 (cycles only)
};

// How one neuron delivers one signal to its pools (Neuron::fireTo,
// fireNeuronToDendriforms).
struct SignalDelivery {
  uint64_t directions = 0;                        // FireToChildren and/or FireToParents
  SignalHandler signalHandler = nullptr;          // the signal sent instead of `signal`; an answer of 0 sends nothing
  int32_t signalOperator = SignalNone;            // how the signal combines with the receiver's stimulation
  uint64_t number = 0;                            // the number of stimulations sent with the signal
  float signal = 0.0f;                            // the signal
  bool counterRelative = false;                   // an entry with link counter c receives c·signal and c·number
  DendriformHandler dendriformHandler = nullptr;  // whether a pool entry receives the signal; null: every entry
  void* context = nullptr;                        // passed to the dendriform handler
};

// Applies one signal to one neuron (every operator but SignalNone clears its
// NeuronFired, also a value outside the table; maximum and minimum only when
// they take the signal).
void stimulateNeuronWithSignal(Neuron* neuron, int32_t signalOperator, uint64_t number, float signal);
// Applies the signal to every neuron of the pool in entry order; with
// counterRelative an entry with counter c receives c·signal and c·number.
// Differences from the single form: maximum also takes when the receiver's
// number is 0; the clearing outcomes of the logical operators keep the fired
// flag; an operator outside the table (or SignalNone) changes nothing.
void stimulateDendriformPool(const DendriformPool& pool, int32_t signalOperator, uint64_t number,
                             bool counterRelative, float signal);
// Delivers one neuron's signal to its children (FireToChildren) and then its
// parents (FireToParents), swapping its pools in first. A signal handler
// answer of 0 delivers nothing (false); with a dendriform handler each
// accepted entry gets the single-neuron delivery.
bool fireNeuronToDendriforms(Neuron* neuron, const SignalDelivery& delivery);

// Gathers the ready neurons of one pool of the net into records[*count…],
// marking them fired and applying the stimulation mode (with its decrease
// factor); the neuron handler (with the context) answering no drops its
// record, and with *stop set ends the walk. Never writes past
// records.size(). Answers the stop flag (false without a handler).
bool collectFiringNeurons(NeuralNet* net, AtomicPool* pool, std::vector<FiringRecord>& records, uint64_t* count,
                          uint64_t cycle, const FiringOptions& options);

// Fires in cycles over the nets, in the order given: each cycle collects the
// ready neurons of every net (all pools from the highest type down, or only
// the pool of onlyType when it is not 0) and then delivers their signals.
// Ends when a cycle collects nothing, a handler stops the walk, or after
// maxCycles cycles; maxCycles 0 means room + 1 cycles, so that operators
// that re-arm each other cannot cycle for ever. room is the number of
// neurons that can take part (the size of one cycle's records).
void fireCyclesOverNets(const std::vector<NeuralNet*>& nets, uint64_t room, uint64_t onlyType,
                        const FiringOptions& options);

}  // namespace orvix::engine
