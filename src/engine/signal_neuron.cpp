/*
 * Combines single contributions into a score, and scores, normalises, sorts and cuts whole arrays
 * of neurons. Scores live either in SignalNeuron objects or in the neurons' own
 * temporary.stimulation, and the conversion functions carry them from one to the other. Two arrays
 * that hold the same neuron therefore share its stimulation, and a later write replaces an earlier
 * one. Cutting an array relies on descending order, which limitSortedStimulatedNeuronsToSignal
 * alone leaves to its caller. Counting occurrences and removing repeats both use the stimulation's
 * user word as scratch space, so either use overwrites what the other left there.
 */
#include "engine/signal_neuron.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/assertions.h"

namespace orvix::search {

namespace {
// Truth value for the logical operators: zero, negative numbers and NaN all count as false.
bool positive(float v) { return v > 0; }
}  // namespace

Ref<SignalNeuron> SignalNeuron::signalNeuron(Neuron* neuron, float signal, uint64_t number) {
  return Ref<SignalNeuron>::adopt(new SignalNeuron(neuron, signal, number));
}

Ref<SignalNeuron> SignalNeuron::signalNeuronWithSignalNeuron(const SignalNeuron* other) {
  if (!other) return nullptr;
  return signalNeuron(other->neuron(), other->signal_, other->number_);
}

// The cube root lifts scores between 0 and 1 and keeps their order: 0.125 becomes about 0.5, while
// 1 stays 1.
void SignalNeuron::makeNonLinearSignal() { signal_ = static_cast<float>(std::pow(double(signal_), 1.0 / 3.0)); }

void SignalNeuron::stimulateWithSignal(float x, uint32_t op, uint64_t n) {
  // Rotating right by four bits: only multiples of 16 below 256 select.
  uint32_t code = (op >> 4) | (op << 28);
  // A set low bit ends up at the top after the rotation, so 0x15 becomes 0x50000001 and is
  // rejected here, as is 0x100, which becomes 0x10. What passes is 0 to 15, and shifting it back
  // in the switch restores the enumerator.
  if (code > 0xF) return;
  float& s = signal_;
  uint64_t& c = number_;
  auto take = [&] {
    s = x;
    c += n;
  };
  // Drops the count along with the signal, as if nothing had contributed yet.
  auto clear = [&] {
    s = 0;
    c = 0;
  };
  switch (code << 4) {
    case SignalNone: ORVIX_ASSERT(false); break;  // FALSE
    case SignalAdd: s += x, c += n; break;
    case SignalSubtract: s -= x, c += n; break;
    case SignalMultiply: s *= x, c += n; break;
    case SignalDivide: s /= x, c += n; break;
    // When x does not win, its n is not counted either: signal 3 against x = 2 keeps its old
    // number. A tie also changes nothing.
    case SignalMaximum: if (x > s) take(); break;
    case SignalMinimum: if (x < s) take(); break;
    // The stored signal is weighted by its count, while x enters unweighted, as the sum of its n
    // contributions. Signal 1 with count 1, given x = 3 and n = 1, becomes (3 + 1) / 2 = 2 with
    // count 2.
    case SignalAverage: {
      uint64_t total = c + n;
      s = (x + float(c) * s) / float(total);
      c = total;
      break;
    }
    case SignalSet: s = x, c = n; break;
    // The logical operators keep x itself rather than a 0 or 1: signal 1 and x = 2 give 2 here,
    // and SignalNotOr with 0 and -2 gives -2.
    case SignalAnd: positive(x) && positive(s) ? take() : clear(); break;
    case SignalOr: positive(x) || positive(s) ? take() : clear(); break;
    case SignalXor: positive(x) != positive(s) ? take() : clear(); break;
    case SignalNotAnd: !(positive(x) && positive(s)) ? take() : clear(); break;
    case SignalNotOr: !positive(x) && !positive(s) ? take() : clear(); break;
    case SignalEquivalence: positive(x) == positive(s) ? take() : clear(); break;
    case SignalClear: clear(); break;
  }
}

QString SignalNeuron::description() const {
  return QStringLiteral("%1: %2").arg(neuron_ ? neuron_->description() : QStringLiteral("(null)"))
      .arg(QString::asprintf("%f", double(signal_)));
}

// ---- arrays of signal neurons ----------------------------------------------------------

float maxSignal(const SignalNeuronArray& array) {
  // Starting from 0 makes 0 the floor: an array of negative signals answers 0, just like an empty
  // one.
  float m = 0;
  for (const auto& s : array) m = std::max(m, s->signal());
  return m;
}

float averageSignal(const SignalNeuronArray& array, bool includeFirst) {
  size_t start = includeFirst ? 0 : 1;
  if (array.size() <= start) return 0;
  float sum = 0;
  for (size_t i = start; i < array.size(); ++i) sum += array[i]->signal();
  return sum / float(array.size() - start);
}

// Multiplies the leading signal by the sum of the ratios between neighbours, so steep drops raise
// the result. For 4, 2, 1 with the first included, the ratios are 2 and 2, giving 4 * 4 / 3. A
// lone element has no neighbour and answers its own signal.
float evaluateQualityOfSignals(const SignalNeuronArray& array, bool includeFirst) {
  size_t start = includeFirst ? 0 : 1;
  size_t n = array.size();
  if (n <= start) return 0;
  if (n - start == 1) return array[start]->signal();
  float sum = 0;
  for (size_t i = start + 1; i < n; ++i) sum += array[i - 1]->signal() / array[i]->signal();
  return array[start]->signal() * sum / float(n);
}

void makeNonLinearSignalNeurons(SignalNeuronArray& array) {
  for (auto& s : array) s->makeNonLinearSignal();
}

void divSignalNeurons(SignalNeuronArray& array, float d) {
  // The negated test turns away NaN along with zero and negative divisors.
  if (!(d > 0)) return;
  for (auto& s : array) s->setSignal(s->signal() / d);
}

// Scales the largest signal to 1, so 2 and 4 turn into 0.5 and 1. The handler runs before the
// maximum is taken, so the scale fits the handled scores. Without a positive signal nothing is
// divided.
void normalizeSignalNeurons(SignalNeuronArray& array, StimulationHandler handler) {
  float m = 0;
  for (auto& s : array) {
    if (handler) s->setSignal(handler(s->neuron(), s->signal()));
    m = std::max(m, s->signal());
  }
  if (m > 0) divSignalNeurons(array, m);
}

void calculateSignalNeuronsUsingHandler(SignalNeuronArray& array, StimulationHandler handler) {
  if (!handler) return;
  for (auto& s : array) s->setSignal(handler(s->neuron(), s->signal()));
}

void getStimulation(SignalNeuronArray& array) {
  for (auto& s : array)
    if (s->neuron()) s->setSignal(stimulationOf(s->neuron()));
}

// Writes the value but not the stimulation number, which neuronsFromSignalNeurons sets as well. If
// a neuron occurs twice, the later element's signal stands.
void setStimulation(const SignalNeuronArray& array) {
  for (auto& s : array)
    if (s->neuron()) s->neuron()->temporary.stimulation.value = s->signal();
}

// Positions can shift against the input, because elements without a neuron are dropped. The result
// holds plain pointers, so something else must keep the neurons alive.
std::vector<Neuron*> neuronsFromSignalNeurons(const SignalNeuronArray& array, bool stimulate) {
  std::vector<Neuron*> out;
  out.reserve(array.size());
  for (auto& s : array) {
    Neuron* n = s->neuron();
    if (!n) continue;
    if (stimulate) {
      n->temporary.stimulation.value = s->signal();
      n->temporary.stimulation.number = s->number();
    }
    out.push_back(n);
  }
  return out;
}

FastArray<Neuron> fastNeuronsFromSignalNeurons(const SignalNeuronArray& array, bool stimulate) {
  return FastArray<Neuron>(neuronsFromSignalNeurons(array, stimulate));
}

// A null list gives no value, while an empty list gives an empty array. Entries must not be null,
// since their stimulation is read. The handler's result goes into the new element and is not
// written back to the neuron here.
std::optional<SignalNeuronArray> signalNeuronsWithStimulatedNeurons(const std::vector<Neuron*>* neurons,
                                                                   StimulationHandler handler) {
  if (!neurons) return std::nullopt;
  SignalNeuronArray out;
  out.reserve(neurons->size());
  for (Neuron* n : *neurons) out.push_back(SignalNeuron::signalNeuron(n, handler ? handler(n, stimulationOf(n)) : stimulationOf(n), 1));
  return out;
}

std::optional<SignalNeuronArray> signalNeuronsWithNeurons(const std::vector<Neuron*>* neurons) {
  if (!neurons) return std::nullopt;
  SignalNeuronArray out;
  out.reserve(neurons->size());
  for (Neuron* n : *neurons) out.push_back(SignalNeuron::signalNeuron(n, 0.0f, 0));
  return out;
}

void sortSignalNeuronsByAscendingSignal(SignalNeuronArray& a) {
  std::stable_sort(a.begin(), a.end(), [](auto& x, auto& y) { return x->signal() < y->signal(); });
}
void sortSignalNeuronsByDescendingSignal(SignalNeuronArray& a) {
  std::stable_sort(a.begin(), a.end(), [](auto& x, auto& y) { return x->signal() > y->signal(); });
}
void sortSignalNeuronsByAscendingNumber(SignalNeuronArray& a) {
  std::stable_sort(a.begin(), a.end(), [](auto& x, auto& y) { return x->number() < y->number(); });
}
void sortSignalNeuronsByDescendingNumber(SignalNeuronArray& a) {
  std::stable_sort(a.begin(), a.end(), [](auto& x, auto& y) { return x->number() > y->number(); });
}

namespace {
// Applies the maximum, then the limit from minCount on, to a sorted sequence.
template <typename Score>
uint64_t limitedCount(uint64_t count, float limit, uint64_t minCount, uint64_t maxCount, Score score) {
  // The maximum is applied first and outranks minCount. With 0.9, 0.5, 0.1 and a limit of 0.4 the
  // answer is 2, but with minCount 3 it is 3. The answer never exceeds the incoming count, so the
  // callers' resizes can only shrink.
  if (maxCount != 0 && count > maxCount) count = maxCount;
  if (limit > 0)
    for (uint64_t i = minCount; i < count; ++i)
      if (score(i) < limit) return i;
  return count;
}

bool stimulationAscending(const Neuron* a, const Neuron* b) {
  float x = stimulationOf(a), y = stimulationOf(b);
  if (x != y) return x < y;
  return a < b;
}
bool stimulationDescending(const Neuron* a, const Neuron* b) {
  float x = stimulationOf(a), y = stimulationOf(b);
  if (x != y) return x > y;
  // The address decides ties the same way in both directions, so where stimulations are equal the
  // descending order is not the reverse of the ascending one.
  return a < b;
}
int compareAscending(Neuron* const* a, Neuron* const* b) {
  return stimulationAscending(*a, *b) ? -1 : stimulationAscending(*b, *a) ? 1 : 0;
}
int compareDescending(Neuron* const* a, Neuron* const* b) {
  return stimulationDescending(*a, *b) ? -1 : stimulationDescending(*b, *a) ? 1 : 0;
}
}  // namespace

void limitSignalNeuronsToSignal(SignalNeuronArray& array, float limit, uint64_t minCount, uint64_t maxCount) {
  sortSignalNeuronsByDescendingSignal(array);
  array.resize(limitedCount(array.size(), limit, minCount, maxCount, [&](uint64_t i) { return array[i]->signal(); }));
}

std::optional<SignalNeuronArray> signalNeuronsWithContextPool(engine::ContextPool* pool, bool free) {
  if (!pool) return std::nullopt;
  SignalNeuronArray out;
  if (pool->pairs) {
    auto* pairs = static_cast<engine::ContextPoolPair*>(pool->pool);
    for (uint64_t i = 0; i < pool->count; ++i) out.push_back(SignalNeuron::signalNeuron(pairs[i].neuron, 0.0f, pairs[i].number));
  } else {
    // Each neuron's user word counts its occurrences; the distinct neurons are
    // gathered in a list of their own, so a pool the caller keeps is left as it was.
    auto* neurons = static_cast<Neuron**>(pool->pool);
    // All user words are cleared before counting starts, because other work may have left values
    // there and a neuron can occur more than once.
    for (uint64_t i = 0; i < pool->count; ++i) neurons[i]->temporary.stimulation.user = 0;
    std::vector<Neuron*> distinct;
    for (uint64_t i = 0; i < pool->count; ++i) {
      Neuron* n = neurons[i];
      // The old value is 0 at the first occurrence alone, so distinct keeps first-seen order: A,
      // B, A gives A with 2 and B with 1.
      if (n->temporary.stimulation.user++ == 0) distinct.push_back(n);
    }
    out.reserve(distinct.size());
    for (Neuron* n : distinct) out.push_back(SignalNeuron::signalNeuron(n, 0.0f, n->temporary.stimulation.user));
  }
  if (free) {
    // The buffer must have come from malloc, as it does in getContextPool.
    std::free(pool->pool);
    pool->pool = nullptr;
    pool->count = pool->capacity = pool->total = 0;
  }
  return out;
}

bool getContextPool(const SignalNeuronArray& array, engine::ContextPool* pool) {
  if (!pool || array.empty()) return false;
  uint64_t n = array.size();
  auto* pairs = static_cast<engine::ContextPoolPair*>(std::malloc(n * sizeof(engine::ContextPoolPair)));
  if (!pairs) return false;
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Reads from the end, so the pool holds the array in reverse: numbers 2 and 5 are stored as 5
    // and 2, with a total of 7.
    const auto& s = array[n - 1 - i];
    pairs[i] = {s->neuron(), s->number()};
    total += s->number();
  }
  // The old buffer goes only once the new one is complete, so a failed allocation leaves the pool
  // as it was.
  std::free(pool->pool);
  pool->pool = pairs;
  pool->count = pool->capacity = n;
  pool->total = total;
  pool->pairs = true;
  return true;
}

// ---- stimulated neurons ---------------------------------------------------------------------

void divNeuronStimulations(Neuron* const* neurons, uint64_t count, float d) {
  if (!(d > 0)) return;
  for (uint64_t i = 0; i < count; ++i) neurons[i]->temporary.stimulation.value /= d;
}

// Takes the first stimulation as the maximum, so the neurons must already be in descending order.
// It is passed by value, which matters because the first division changes neurons[0].
void normalizeSortedStimulatedNeurons(Neuron* const* neurons, uint64_t count) {
  if (count == 0) return;
  divNeuronStimulations(neurons, count, stimulationOf(neurons[0]));
}

void normalizeStimulatedNeurons(Neuron* const* neurons, uint64_t count, StimulationHandler handler) {
  float m = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Neuron* n = neurons[i];
    if (handler) n->temporary.stimulation.value = handler(n, stimulationOf(n));
    m = std::max(m, stimulationOf(n));
  }
  if (m > 0) divNeuronStimulations(neurons, count, m);
}

void calculateStimulatedNeuronsUsingHandler(Neuron* const* neurons, uint64_t count, StimulationHandler handler) {
  if (!handler) return;
  for (uint64_t i = 0; i < count; ++i) neurons[i]->temporary.stimulation.value = handler(neurons[i], stimulationOf(neurons[i]));
}

void sortStimulatedNeuronsAscending(std::vector<Neuron*>& n) { std::sort(n.begin(), n.end(), stimulationAscending); }
void sortStimulatedNeuronsDescending(std::vector<Neuron*>& n) { std::sort(n.begin(), n.end(), stimulationDescending); }
void sortStimulatedNeuronsAscending(FastArray<Neuron>& n) { n.sortUsingFunction(compareAscending); }
void sortStimulatedNeuronsDescending(FastArray<Neuron>& n) { n.sortUsingFunction(compareDescending); }
void sortStimulatedNeuronsAscendingCount(FastArray<Neuron>& n, uint64_t k) { n.sortUsingFunction(compareAscending, k); }
void sortStimulatedNeuronsDescendingCount(FastArray<Neuron>& n, uint64_t k) { n.sortUsingFunction(compareDescending, k); }

void limitStimulatedNeuronsToSignal(std::vector<Neuron*>& n, float limit, uint64_t minCount, uint64_t maxCount) {
  sortStimulatedNeuronsDescending(n);
  n.resize(limitedCount(n.size(), limit, minCount, maxCount, [&](uint64_t i) { return stimulationOf(n[i]); }));
}

void limitStimulatedNeuronsToSignal(FastArray<Neuron>& n, float limit, uint64_t minCount, uint64_t maxCount) {
  sortStimulatedNeuronsDescending(n);
  n.setCount(limitedCount(n.count(), limit, minCount, maxCount, [&](uint64_t i) { return stimulationOf(n[i]); }));
}

void limitSortedStimulatedNeuronsToSignal(FastArray<Neuron>& n, float limit, uint64_t minCount, uint64_t maxCount) {
  n.setCount(limitedCount(n.count(), limit, minCount, maxCount, [&](uint64_t i) { return stimulationOf(n[i]); }));
}

void resetStimulationOfNeurons(FastArray<Neuron>& neurons) {
  for (Neuron* n : neurons) n->temporary.stimulation.value = 0;
}

uint64_t joinNeurons(FastArray<Neuron>& neurons) {
  uint64_t count = neurons.count();
  if (count < 2) return count;
  Neuron** items = neurons.getObjectsPtr();
  // Borrows one byte of the user word as a "not seen yet" flag.
  auto mark = [](Neuron* n) -> uint8_t& { return *reinterpret_cast<uint8_t*>(&n->temporary.stimulation.user); };
  for (uint64_t i = 0; i < count; ++i) mark(items[i]) = 1;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The first occurrence finds 1, clears it and is kept; later ones find 0 and are dropped. kept
    // never overtakes i, so writing in place does not overwrite an unread entry.
    if (mark(items[i]) == 1) {
      mark(items[i]) = 0;
      items[kept++] = items[i];
    }
  }
  return neurons.setCount(kept);
}

}  // namespace orvix::search
