// Stimulation, firing, swapping and garbage collection of neurons and nets.
#include "engine/firing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/neural_net.h"
#include "engine/neuron.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {

namespace {

inline void take(Neuron* n, float s, uint64_t k) {
  n->temporary.stimulation.value = s;
  n->temporary.stimulation.number += k;
}
inline void clear(Neuron* n) {
  n->temporary.stimulation.value = 0.0f;
  n->temporary.stimulation.number = 0;
}

// One delivery. `pool` selects the pool rules: maximum also takes on a
// number of 0, the clearing outcomes keep the fired flag, and operators
// outside the table change nothing.
inline void applySignal(Neuron* t, int32_t op, uint64_t k, float s, bool pool, uint64_t c = 1) {
  // These are references into the target, so the cases below write straight to the neuron. The
  // signs are read once, before any case changes the value.
  float& v = t->temporary.stimulation.value;
  uint64_t& n = t->temporary.stimulation.number;
  bool fired = true;  // whether the fired flag is cleared
  const bool sp = s > 0.0f, vp = v > 0.0f;
  // A true outcome stores the incoming signal itself, not 1 and not the old value. A false outcome
  // zeroes value and number, and in pool mode it also leaves the fired flag as it was.
  auto logical = [&](bool yes) {
    if (yes) {
      take(t, s, k);
    } else {
      clear(t);
      if (pool) fired = false;
    }
  };
  switch (op) {
    case SignalNone: return;
    case SignalAdd: v = v + s; n += k; break;
    case SignalSubtract: v = v - s; n += k; break;
    case SignalMultiply: v = v * s; n += k; break;
    case SignalDivide: v = v / s; n += k; break;
    case SignalMaximum:
      // A signal that does not win returns at once, so it neither adds to the number nor clears
      // the fired flag. With number 0 and value 0, a signal of -0.3 is taken in pool mode but
      // ignored for a single neuron.
      if (s > v || (pool && n == 0)) take(t, s, k);
      else return;
      break;
    case SignalMinimum:
      // The test on the number lets the first signal in; otherwise the resting value 0 would beat
      // every positive signal.
      if (n == 0 || s < v) take(t, s, k);
      else return;
      break;
    case SignalAverage:
      // In counter-relative pool mode s and k arrive multiplied by c:
      // (v·n + c·s) / (n + c·k).
      (void)c;
      // The old value is weighted by its number, so n must be raised only afterwards. Value 0.4
      // with number 2 and a signal of 1.0 with number 1 give (0.8 + 1.0) / 3 = 0.6 and number 3.
      v = (v * float(n) + s) / float(n + k);
      n += k;
      break;
    // The number is replaced too, unlike in the other storing operators, which add to it.
    case SignalSet: v = s; n = k; break;
    case SignalAnd: logical(sp && vp); break;
    case SignalOr: logical(sp || vp); break;
    case SignalXor: logical(sp != vp); break;
    case SignalNand: logical(!(sp && vp)); break;
    case SignalNor: logical(!sp && !vp); break;
    case SignalXnor: logical(sp == vp); break;
    case SignalReset: clear(t); break;
    default:
      if (pool) return;
      break;  // a single neuron still loses its fired mark
  }
  // Clearing the flag lets a neuron that has already fired become ready again once a new signal
  // has changed it.
  if (fired) t->resetFiredState();
}

}  // namespace

void stimulateNeuronWithSignal(Neuron* neuron, int32_t signalOperator, uint64_t number, float signal) {
  applySignal(neuron, signalOperator, number, signal, false);
}

void stimulateDendriformPool(const DendriformPool& pool, int32_t signalOperator, uint64_t number,
                             bool counterRelative, float signal) {
  // Valid operators are multiples of 16 from 0 to SignalReset. The sign needs its own test,
  // because -16 also has its low four bits clear.
  if (signalOperator == SignalNone || (signalOperator & 0xF) != 0 || signalOperator < 0 || signalOperator > SignalReset)
    return;
  for (uint64_t i = 0; i < pool.count; ++i) {
    Neuron* t = poolNeuron(pool, i);
    if (!t) break;
    uint16_t c = poolCounter(pool, i);
    // Both number and signal scale with the connection's counter: number 2, signal 0.5 and counter
    // 3 deliver number 6 and signal 1.5.
    if (counterRelative) applySignal(t, signalOperator, number * c, signal * float(c), true, c);
    else applySignal(t, signalOperator, number, signal, true);
  }
}

namespace {

// Delivers signal s with number k to every entry of the pool that the
// delivery's dendriform handler accepts (its directions and signal unused).
void deliverWithHandler(Neuron* firing, const DendriformPool& pool, const SignalDelivery& delivery, uint64_t k,
                        float s) {
  // Entries go through the single-neuron rules here, not the pool rules, and the operator is not
  // checked beforehand. An operator outside the table therefore still clears the receiver's fired
  // flag.
  const int32_t op = delivery.signalOperator;
  const bool relative = delivery.counterRelative;
  const DendriformHandler handler = delivery.dendriformHandler;
  void* const context = delivery.context;
  for (uint64_t i = 0; i < pool.count; ++i) {
    DendriformEntry entry{poolNeuron(pool, i), poolCounter(pool, i)};
    if (!entry.neuron) break;
    if (!handler(firing, &entry, context)) continue;
    if (relative) stimulateNeuronWithSignal(entry.neuron, op, k * entry.counter, s * float(entry.counter));
    else stimulateNeuronWithSignal(entry.neuron, op, k, s);
  }
}

}  // namespace

// Sends one neuron's signal along its pools, children before parents when both directions are set.
// The neuron's own stimulation is not read: the caller supplies the signal and the number in the
// delivery.
bool fireNeuronToDendriforms(Neuron* neuron, const SignalDelivery& delivery) {
  const uint64_t directions = delivery.directions, number = delivery.number;
  const SignalHandler signalHandler = delivery.signalHandler;
  const int32_t signalOperator = delivery.signalOperator;
  const bool counterRelative = delivery.counterRelative;
  float signal = delivery.signal;
  const DendriformHandler dendriformHandler = delivery.dendriformHandler;
  // The pools must be in memory before they are dereferenced below.
  neuron->ensurePoolsInMemory();
  if (signalHandler) {
    signal = signalHandler(neuron, signal);
    // Only a signal handler can cancel the delivery, by answering exactly 0. Without one, a signal
    // of 0 is delivered like any other.
    if (signal == 0.0f) return false;
  }
  const DendriformPool& children = *neuron->childrenPool();
  const DendriformPool& parents = *neuron->parentsPool();
  if (!dendriformHandler) {
    if (directions & FireToChildren) stimulateDendriformPool(children, signalOperator, number, counterRelative, signal);
    if (directions & FireToParents) stimulateDendriformPool(parents, signalOperator, number, counterRelative, signal);
  } else {
    if (directions & FireToChildren) deliverWithHandler(neuron, children, delivery, number, signal);
    if (directions & FireToParents) deliverWithHandler(neuron, parents, delivery, number, signal);
  }
  return true;
}

// ---- one neuron ------------------------------------------------------------------------

void Neuron::setStimulation(float value, uint64_t number, bool firedState) {
  setStimulation(value, number);
  // The flag is written last, so firedState decides how it ends up.
  if (firedState) setFiredState();
  else resetFiredState();
}

bool Neuron::willFire() const {
  if (internalFlags_ & (NeuronFireBlocked | NeuronFired)) return false;
  // A neuron outside any net falls back to 0.5. The comparison is strict: a value equal to the
  // threshold does not fire.
  float threshold = net_ ? net_->defaultThreshold() : 0.5f;
  return temporary.stimulation.value > threshold;
}

bool Neuron::fireTo(const SignalDelivery& delivery) {
  // The mark is set without testing the threshold, and it stays set even when the signal handler
  // cancels the delivery.
  setFiredState();
  return fireNeuronToDendriforms(this, delivery);
}

namespace {

// The settings of one continuous run, plus the direction it walks. continuousFiring fills this by
// position, so the order of the fields must match its initializer.
struct ContinuousFiring {
  uint64_t mode;
  float decrease;
  SignalHandler signalHandler;
  int32_t op;
  bool retainNumber;
  bool relative;
  FiringHandler neuronHandler;
  DendriformHandler dendriformHandler;
  void* context;
  bool children;
};

const DendriformPool& poolOf(Neuron* n, bool children) { return children ? *n->childrenPool() : *n->parentsPool(); }

// Steps 1 to 6 on one neuron: answers false when it sends nothing, and
// whether its receivers are to be walked (*walk) with the passed-on range.
bool fireOne(Neuron* f, const ContinuousFiring& a, int64_t range, bool* walk, int64_t* nextRange) {
  *walk = false;
  // Number and signal are both read before the stimulation mode changes the neuron, so receivers
  // get the full values.
  uint64_t k = a.retainNumber ? f->numberOfStimulations() : 1;
  f->setFiredState();
  f->ensurePoolsInMemory();
  float s = f->stimulation();
  if (a.signalHandler) {
    s = a.signalHandler(f, s);
    // A cancelled neuron keeps its fired mark and its stimulation, and its receivers are not
    // walked.
    if (s == 0.0f) return false;
  }
  // With stimulation 0.9 and a decrease factor of 3, the neuron sends 0.9 and keeps 0.3.
  if (a.mode == StimulationDecrease) f->setStimulation(f->stimulation() / a.decrease);
  else if (a.mode == StimulationClear) f->resetStimulation();
  const DendriformPool& pool = poolOf(f, a.children);
  if (a.dendriformHandler)
    deliverWithHandler(f, pool,
                       {.signalOperator = a.op,
                        .counterRelative = a.relative,
                        .dendriformHandler = a.dendriformHandler,
                        .context = a.context},
                       k, s);
  else stimulateDendriformPool(pool, a.op, k, a.relative, s);
  // The range counts generations of senders. At 1 this neuron has delivered but its receivers are
  // not walked, 3 passes on 2, and a negative range is passed on unchanged, which means no limit.
  if (range >= 0) {
    if (range < 2) return true;
    *nextRange = range - 1;
  } else {
    *nextRange = range;
  }
  *walk = true;
  return true;
}

bool readyTarget(const Neuron* t) {
  if (t->checkFlags(NeuronFireBlocked | NeuronFired)) return false;
  NeuralNet* net = t->neuralNet();
  return t->stimulation() > (net ? net->defaultThreshold() : 0.5f);
}

// Fires the start neuron unconditionally, then walks its receivers depth first and fires those
// that are ready. An explicit stack replaces recursion, so long chains do not use up the call
// stack. The neuron handler is not asked about the start neuron.
bool fireContinuous(Neuron* start, const ContinuousFiring& a, int64_t range) {
  if (range == 0) return false;
  // One neuron whose receivers are being walked: index is the next pool entry to visit, depth its
  // distance from the start, and range what its receivers may still use.
  struct Frame {
    Neuron* neuron;
    uint64_t index;
    uint64_t depth;
    int64_t range;
  };
  bool walk = false;
  int64_t next = 0;
  bool result = fireOne(start, a, range, &walk, &next);
  if (!walk) return result;
  std::vector<Frame> stack{{start, 0, 0, next}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // A neuron is pushed only after fireOne has brought its pools into memory.
    const DendriformPool& pool = poolOf(frame.neuron, a.children);
    if (frame.index >= pool.count) {
      stack.pop_back();
      continue;
    }
    // The index advances before the target is handled, so the walk resumes at the next sibling
    // once the target's own receivers are done.
    Neuron* t = poolNeuron(pool, frame.index++);
    // Readiness is tested on arrival, after earlier siblings have delivered. A neuron fired before
    // can qualify again, because a delivery that changes it clears its fired mark.
    if (!t || !readyTarget(t)) continue;
    bool stop = false, fire = true;
    if (a.neuronHandler) {
      FiringRecord record{t, t->stimulation(), t->numberOfStimulations()};
      // Direct receivers of the start neuron are reported with depth 1. The target's fired mark is
      // not yet set at this point, and a refusal leaves it unset.
      fire = a.neuronHandler(&record, frame.depth + 1, &stop, a.context);
    }
    // Depth and range are copied out because push_back may move the stack's storage and leave the
    // frame reference dangling; the frame must not be used after the push.
    uint64_t depth = frame.depth + 1;
    int64_t passOn = frame.range;
    if (stop) frame.index = UINT64_MAX;  // ends the walk over the siblings after this target
    if (fire && fireOne(t, a, passOn, &walk, &next) && walk) stack.push_back({t, 0, depth, next});
  }
  return true;
}

}  // namespace

namespace {

ContinuousFiring continuousFiring(const FiringOptions& o, bool children) {
  return {o.stimulationMode, o.decreaseFactor,    o.signalHandler, o.signalOperator, o.retainNumber,
          o.counterRelative, o.neuronHandler, o.dendriformHandler, o.context,        children};
}

}  // namespace

bool Neuron::fireChildrenContinuous(const FiringOptions& options, int64_t range) {
  return fireContinuous(this, continuousFiring(options, true), range);
}

bool Neuron::fireParentsContinuous(const FiringOptions& options, int64_t range) {
  return fireContinuous(this, continuousFiring(options, false), range);
}

// ---- nets ----------------------------------------------------------------------------------

namespace {

template <typename F>
void forEachNeuron(const NeuralNet* net, uint64_t type, F f) {
  for (Neuron* n = net->firstNeuronOfType(type); n;) {
    // The successor is read first, so the callback may unlink the neuron it is given.
    Neuron* next = n->nextNeuron();
    f(n);
    n = next;
  }
}
template <typename F>
void forAllNeurons(const NeuralNet* net, F f) {
  // Types run from the highest down to 1, and type 0 is not visited. With 5 types the loop handles
  // 4, 3, 2, 1; the test precedes the decrement, so the unsigned counter does not wrap inside the
  // loop.
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;) forEachNeuron(net, type, f);
}

}  // namespace

void NeuralNet::resetStimulation() { forAllNeurons(this, [](Neuron* n) { n->resetStimulation(); }); }
void NeuralNet::resetStimulationAndFiredState(bool firedState) {
  forAllNeurons(this, [&](Neuron* n) {
    n->resetStimulation();
    // The argument says whether to clear the fired flag; it is not the state to set.
    if (firedState) n->resetFiredState();
  });
}
void NeuralNet::resetStimulationOfAtomicsOfType(uint64_t type) {
  forEachNeuron(this, type, [](Neuron* n) { n->resetStimulation(); });
}
void NeuralNet::resetStimulationAndFiredState(bool firedState, uint64_t type) {
  forEachNeuron(this, type, [&](Neuron* n) {
    n->resetStimulation();
    if (firedState) n->resetFiredState();
  });
}
void NeuralNet::resetFiredState() { forAllNeurons(this, [](Neuron* n) { n->resetFiredState(); }); }
void NeuralNet::resetFiredStateOfAtomicsOfType(uint64_t type) {
  forEachNeuron(this, type, [](Neuron* n) { n->resetFiredState(); });
}

void NeuralNet::stimulateAtomicsOfType(uint64_t type, const std::vector<const Atomic*>& atomics,
                                       StimulationHandler handler, void* context, int32_t signalOperator) {
  stimulateAtomicsOfType(type, atomics.data(), int64_t(atomics.size()), handler, context, signalOperator);
}

void NeuralNet::stimulateAtomicsOfType(uint64_t type, const Atomic* const* atomics, int64_t count,
                                       StimulationHandler handler, void* context, int32_t signalOperator) {
  if (!validPoolType(type) || count <= 0 || !handler) return;
  forEachNeuron(this, type, [&](Neuron* n) {
    // Atomics are applied from last to first, each positive result as a separate signal with
    // number 1. With SignalSet the lowest index that gives a positive signal therefore decides the
    // final value.
    for (int64_t i = count; i-- > 0;) {
      float s = handler(n, atomics[i], context);
      if (s > 0.0f) stimulateNeuronWithSignal(n, signalOperator, 1, s);
    }
  });
}

// Gathers the ready neurons of one pool; answers the stop flag.
bool collectFiringNeurons(NeuralNet* net, AtomicPool* pool, std::vector<FiringRecord>& records, uint64_t* count,
                          uint64_t cycle, const FiringOptions& options) {
  const uint64_t mode = options.stimulationMode;
  const float decreaseFactor = options.decreaseFactor;
  const FiringHandler handler = options.neuronHandler;
  void* const context = options.context;
  if (!pool) return false;
  float t = net->defaultThreshold();
  bool stop = false;
  for (Neuron* n = pool->head; n; n = n->nextNeuron()) {
    // The negated comparison also skips a stimulation that is not a number.
    if (n->checkFlags(NeuronFireBlocked | NeuronFired) || !(n->stimulation() > t)) continue;
    if (*count >= records.size()) break;  // a handler created neurons: never write past the room
    FiringRecord& record = records[*count];
    // The record is a snapshot taken before the stimulation mode alters the neuron; the delivery
    // phase sends these values.
    record = {n, n->stimulation(), n->numberOfStimulations()};
    // Marked before the handler is asked, so a refused neuron also counts as fired and is passed
    // over until its mark is cleared.
    n->setFiredState();
    if (handler) {
      bool keep = handler(&record, cycle, &stop, context);
      if (keep) {
        ++*count;
      } else if (stop) {
        // The refused neuron keeps its stimulation here, since the mode step below is skipped.
        return true;
      }
    } else {
      ++*count;
    }
    if (mode == StimulationDecrease) n->setStimulation(n->stimulation() / decreaseFactor);
    else if (mode == StimulationClear) n->resetStimulation();
  }
  return handler ? stop : false;
}

// Runs each cycle in two phases: first all ready neurons of all nets are gathered, then they
// deliver. A neuron stimulated during a cycle can thus fire in the next one at the earliest, and
// the order of the nets does not change who fires. An onlyType of 0 stands for all types.
void fireCyclesOverNets(const std::vector<NeuralNet*>& nets, uint64_t room, uint64_t onlyType,
                        const FiringOptions& options) {
  const uint64_t maxCycles = options.maxCycles;
  std::vector<FiringRecord> records(room);
  // Without a maximum the run is still bounded: room for 100 neurons allows at most 101 cycles.
  const uint64_t limit = maxCycles ? maxCycles : room + 1;
  for (uint64_t cycle = 0; cycle < limit; ++cycle) {
    uint64_t count = 0;
    bool stop = false;
    for (NeuralNet* net : nets) {
      if (stop) break;
      if (onlyType) {
        stop = collectFiringNeurons(net, net->atomicPoolOfType(onlyType), records, &count, cycle, options);
      } else {
        for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1 && !stop;)
          stop = collectFiringNeurons(net, net->atomicPoolOfType(type), records, &count, cycle, options);
      }
    }
    // A stop ends the run before the delivery phase, so neurons gathered in this cycle send
    // nothing. An empty cycle ends it too, as no delivery remains that could make a neuron ready.
    if (stop || count == 0) return;
    for (uint64_t i = 0; i < count; ++i) {
      const FiringRecord& r = records[i];
      fireNeuronToDendriforms(r.neuron, {.directions = options.directions,
                                         .signalHandler = options.signalHandler,
                                         .signalOperator = options.signalOperator,
                                         .number = options.retainNumber ? r.number : 1,
                                         .signal = r.value,
                                         .counterRelative = options.counterRelative,
                                         .dendriformHandler = options.dendriformHandler,
                                         .context = options.context});
    }
  }
}

void NeuralNet::fireTo(const FiringOptions& options) { fireCyclesOverNets({this}, numberOfNeurons(), 0, options); }

void NeuralNet::fireAtomicsOfType(uint64_t type, const FiringOptions& options) {
  if (!validPoolType(type)) return;
  fireCyclesOverNets({this}, numberOfAtomicsOfType(type), type, options);
}

// ---- dendriform-pool analogy -------------------------------------------------------------

std::vector<Ref<search::SignalNeuron>> NeuralNet::neuronsWithUserFlags(uint32_t userFlags, int32_t selector,
                                                                       bool relative, Neuron* source, float above) {
  std::vector<Ref<search::SignalNeuron>> result;
  // Selector 0 compares the children pools and 1 the parents pools.
  if (!source || userFlags == 0 || (selector != 0 && selector != 1)) return result;
  source->ensurePoolsInMemory();
  const DendriformPool& sp = selector == 0 ? *source->childrenPool() : *source->parentsPool();
  if (sp.count == 0) return result;
  // The marks live in the `user` word, and the source's pool may hold
  // neurons of any net of the brain: every net's words are cleared, so that
  // no neuron keeps an old value that would count as a mark.
  std::vector<NeuralNet*> nets = brain_ ? brain_->neuralNets() : std::vector<NeuralNet*>();
  if (nets.empty()) nets.push_back(this);
  for (NeuralNet* net : nets) forAllNeurons(net, [](Neuron* n) { n->temporary.stimulation.user = 0; });
  double g = 0;
  for (uint64_t i = 0; i < sp.count; ++i) {
    Neuron* e = poolNeuron(sp, i);
    // Adding 1 keeps a connection with counter 0 distinct from an unmarked neuron.
    e->temporary.stimulation.user = poolCounter(sp, i) + 1;  // the mark carries the counter
    // The source's total is the sum of its counters in relative mode, else its number of entries.
    g += relative ? poolCounter(sp, i) : 1;
  }
  uint64_t type = source->typeOfAtomic();
  forEachNeuron(this, type, [&](Neuron* l) {
    if (l == source || !l->checkUserFlags(userFlags)) return;
    l->ensurePoolsInMemory();
    const DendriformPool& lp = selector == 0 ? *l->childrenPool() : *l->parentsPool();
    if (lp.count == 0) return;
    double t = 0;
    for (uint64_t i = 0; i < lp.count; ++i) t += relative ? poolCounter(lp, i) : 1;
    // Pools of too different a size are dropped before the overlap is counted: totals 4 and 8 give
    // 0.5, which fails a limit of 0.6. The negated form also drops the case where both totals are
    // 0 and the ratio is not a number.
    if (!(std::min(g, t) / std::max(g, t) > above)) return;
    double score = 0;
    uint64_t hits = 0;
    for (uint64_t i = 0; i < lp.count; ++i) {
      uint64_t mark = poolNeuron(lp, i)->temporary.stimulation.user;
      if (mark == 0) continue;
      ++hits;
      // Each shared neuron adds the smaller of its two shares. Source counter 3 of 4 against
      // candidate counter 1 of 2 adds min(0.75, 0.5) = 0.5.
      if (relative) score += std::min(double(mark - 1) / g, double(poolCounter(lp, i)) / t);
    }
    // Unweighted, one shared neuron between two pools of 2 scores 1 / 2 = 0.5.
    if (!relative) score = double(hits) / std::max(g, t);
    float s = float(score);
    if (s > above) search::addNeuron(result, l, s);
  });
  return result;
}

// ---- swapping and garbage collection -----------------------------------------------------------

void NeuralNet::swapIn() {
  forAllNeurons(this, [](Neuron* n) { n->ensurePoolsInMemory(); });
}
void NeuralNet::swapInAtomicsOfType(uint64_t type) {
  forEachNeuron(this, type, [](Neuron* n) { n->ensurePoolsInMemory(); });
}
void NeuralNet::swapOut() {
  forAllNeurons(this, [](Neuron* n) { n->swapOut(); });
  // Called once after the whole net is swapped out; the variant for one type does not call it.
  _freeIOBuffer();
}
void NeuralNet::swapOutAtomicsOfType(uint64_t type) {
  forEachNeuron(this, type, [](Neuron* n) { n->swapOut(); });
}
void NeuralNet::garbageCollect() {
  // Only neurons of MetaType are visited, unlike in the net-wide swaps.
  forEachNeuron(this, MetaType, [](Neuron* n) { n->garbageCollect(); });
  _freeIOBuffer();
}

}  // namespace orvix::engine
