/*
 * Weighs the words of texts or containers, sends the stronger ones up through their parents and
 * turns what arrives at the rows into signals. A request gathers words, counts repeats, weighs
 * them, derives a limit and fires what exceeds it. Weights, counters and row markers live on the
 * neurons themselves, so two requests must not overlap. A returned row set holds only pointers:
 * its values and arrival counts stay on the rows and have to be normalised before anything resets
 * them or fires again.
 */
#include "search/see_also.h"

#include <QSet>
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/assertions.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using engine::DendriformPool;
using engine::Neuron;
using engine::NeuralNet;
using engine::poolCounter;
using engine::poolNeuron;

// The counter sits beside the weight in the stimulation and is read again after setStimulation, so
// the code relies on that call leaving it alone.
inline uint64_t& occurrences(Neuron* n) { return n->temporary.stimulation.user; }

// A row is marked by storing its own address in its scratch slot. A neuron without that data gets
// a shared slot, emptied on each call, so the caller can write through the reference either way.
Neuron*& rowMarker(Neuron* n) {
  static Neuron* none = nullptr;
  KognarNeuron* k = asKognar(n);
  if (!k) {
    none = nullptr;
    return none;
  }
  return k->tempData.neuron;
}

// Fires s from a word up to the rows: plain containers pass c × s on, a row
// (user flag 0x8) sums what reaches it.
void fireToRows(Neuron* word, float s, RecordSet& result) {
  struct Item {
    Neuron* n;
    float s;
    int depth;
  };
  std::vector<Item> stack{{word, s, 0}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    it.n->ensureParentsInMemory();
    const DendriformPool* pool = it.n->parentsPool();
    // Parents are pushed in reverse so that they are visited in order.
    for (uint32_t i = pool->count; i-- > 0;) {
      Neuron* p = poolNeuron(*pool, i);
      // Counters multiply along the way: 0.5 from a word held twice by a container that a row
      // holds three times arrives as 0.5 × 2 × 3 = 3.
      const float x = float(poolCounter(*pool, i)) * it.s;
      if (!(p->userFlags() & 0x8)) {
        // Containers are not followed beyond 256 steps, which bounds the climb. Rows are not
        // pushed, so nothing passes beyond a row.
        if (it.depth < 256) stack.push_back({p, x, it.depth + 1});
        continue;
      }
      // The first arrival overwrites the row's value and count, later ones add. Markers must have
      // been cleared before firing, or an old mark would make the first arrival add to an old sum.
      // The count is one per arriving path, not per word.
      Neuron*& marker = rowMarker(p);
      if (marker == p) {
        p->temporary.stimulation.value += x;
        p->temporary.stimulation.number += 1;
      } else {
        p->temporary.stimulation.value = x;
        p->temporary.stimulation.number = 1;
        marker = p;
        result.push_back(p);
      }
    }
  }
}

// Unlike fireToRows this has no markers and does not stop at rows: each path adds to whatever
// value the neuron already has, so the ancestors must start out cleared.
void stimulateWithParents(Neuron* n, float s, int depth) {
  n->temporary.stimulation.value += s;
  if (depth > 256) return;
  n->ensureParentsInMemory();
  const DendriformPool* pool = n->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i)
    stimulateWithParents(poolNeuron(*pool, i), float(poolCounter(*pool, i)) * s, depth + 1);
}

// The symbol leaves below a container whose nets the handler accepts, each
// repeated by its counter product.
void gatherSymbols(Neuron* c, SeeAlsoNetHandler handler, uint64_t factor, std::vector<Neuron*>* out, uint64_t* count,
                   int depth) {
  if (depth > 64) return;
  engine::swapInIfNeeded(c);
  const uint64_t symbolFlags = KognarNeuron::symbolFlags();
  const DendriformPool* pool = c->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = poolNeuron(*pool, i);
    if (!handler(child)) continue;
    // A symbol with counter 3 in a container that itself counts twice is entered 2 × 3 = 6 times,
    // its copies side by side.
    const uint64_t k = factor * poolCounter(*pool, i);
    if (child->userFlags() & symbolFlags) {
      if (out) out->insert(out->end(), k, child);
      *count += k;
    } else if (!child->atomic()) {
      gatherSymbols(child, handler, k, out, count, depth + 1);
    }
  }
}

}  // namespace

// Reads percentiles by index, so the weights must be sorted ascending. Callers compare strictly on
// both sides: with ten different weights, mode 2 gives limit w[1] and upper w[9], so w[2] to w[8]
// pass.
WeightLimits deriveLimit(const SymbolWeights& weights, int mode, float givenLimit) {
  const std::vector<float>& w = weights.weights;
  const double sumN = weights.sumN, sumNW = weights.sumNW;
  const float minWeight = weights.min, maxWeight = weights.max;
  WeightLimits r;
  const size_t C = w.size();
  r.upper = FLT_MAX;
  if (mode == 2 && C >= 2) r.upper = w[9 * C / 10];
  // A given limit skips the derivation, but the upper bound of mode 2 still applies.
  if (givenLimit > 0) {
    r.limit = givenLimit;
    return r;
  }
  const double mean = sumN > 0 ? sumNW / sumN : sumNW;
  double P = 0;
  if (C > 0 && mode == 1) {
    P = w[4 * C / 5];
    if (C >= 33) {
      r.limit = float(std::max(P, mean));
      return r;
    }
  } else if (C > 0 && mode == 2) {
    r.limit = w[C / 10];
    return r;
  } else if (C > 0) {
    P = C % 2 ? double(w[C / 2]) : (double(w[C / 2 - 1]) + double(w[C / 2])) / 2.0;
  }
  const double mn = minWeight;
  // Root mean square of the mean, the smallest weight and P: for 4, 2 and 4 it is sqrt(36 / 3),
  // about 3.46.
  const double c = C > 0 ? std::sqrt((mean * mean + mn * mn + P * P) / 3.0) : std::sqrt((mn * mn + mean * mean) / 2.0);
  // With equal weights c does not lie between the bounds, and a strict test against it could let
  // nothing through, so the limit drops to 0. An empty list also ends at 0, its smallest weight
  // being 1e12 and its largest 0.
  r.limit = (mn < c && c < double(maxWeight)) ? float(c) : 0.0f;
  return r;
}

void resetTextNet(NeuralNet& textNet, NeuralNet& databaseNet) {
  resetStimulationAndTempKeys(databaseNet);
  if (&textNet != &databaseNet) textNet.resetStimulation();
}

namespace {

// The words of one or several source texts and how they are weighed.
struct SourceWords {
  std::vector<Neuron*> words;  // the words found, one entry per occurrence, in order
  QStringList skipped;         // the words the index does not know
  uint64_t reference = 0;      // the number of words of the texts
  bool positionFactor = true;  // earlier words weigh more
  double skippedFactor = 1.5;  // a skipped word of length l boosts by this × sqrt(l)
};

// Weighs the words, fires those above the limit and answers the rows
// reached; the boost counts the distinct skipped words. Reads the options'
// limit, mode, maxSignal and nonLinear.
RecordSet weighAndFire(SourceWords& source, NeuralNet& databaseNet, const StimulationOptions& options) {
  std::vector<Neuron*>& words = source.words;
  const uint64_t ref = source.reference;
  const bool positionFactor = source.positionFactor;
  const float limit = options.limit;
  float* const maxSignal = options.maxSignal;
  RecordSet result;
  const size_t N = words.size();
  if (maxSignal) *maxSignal = 0;
  if (N == 0) return result;
  // Counters may hold an earlier request's counts, so all are zeroed before counting. Repeats are
  // then blanked: a b a becomes a b null, with a counted 2 and still at position 0 of 3.
  for (Neuron* w : words) occurrences(w) = 0;
  for (Neuron*& w : words) {
    if (occurrences(w)++ != 0) w = nullptr;  // each distinct word keeps its first position
  }
  resetTempKeys(databaseNet);
  uint32_t key = 1;
  SymbolWeights weighed;
  for (size_t j = 0; j < N; ++j) {
    Neuron* w = words[j];
    if (!w) continue;
    KognarNeuron* k = asKognar(w);
    uint32_t G = 0, P = 0;
    if (k) k->symbolOccurrencesGlobal(&G, &P, key);
    key = nextSymbolKey(key);
    const uint64_t n = occurrences(w);
    // The firing loop reads the weight back from the neuron, so 0 must be stored here or an old
    // weight could fire.
    if (G == 0 || P == 0) {
      w->setStimulation(0, 0);
      continue;
    }
    const float weight =
        positionFactor ? KognarNeuron::localSymbolWeight(uint32_t(n), double(j) / double(N), G, P, lengthOfNeuron(w))
                       : KognarNeuron::localSymbolWeight(uint32_t(n), G, P, lengthOfNeuron(w));
    if (weight > limit) {
      w->setStimulation(weight, 1);
      weighed.add(weight, n);
    } else {
      w->setStimulation(0, 0);
    }
  }
  std::sort(weighed.weights.begin(), weighed.weights.end());
  const WeightLimits limits = deriveLimit(weighed, options.mode, limit);
  resetTempNeurons(databaseNet);
  uint64_t fired = 0;
  double f = 0;
  for (Neuron* w : words) {
    if (!w) continue;
    const float weight = w->stimulation();
    if (!(weight > limits.limit && weight < limits.upper)) continue;
    // Rows receive just the excess: weight 5 over limit 3 sends 2. A repeated word fires once, but
    // f counts its occurrences, so 3 of them add 6.
    fireToRows(w, weight - limits.limit, result);
    ++fired;
    f += double(weight - limits.limit) * double(occurrences(w));
  }
  double g = 1;
  if (f > 0) {
    double S = 0;
    const QSet<QString> distinct(source.skipped.begin(), source.skipped.end());
    for (const QString& s : distinct) {
      if (s.isEmpty()) continue;
      // With factor 1.5 an unknown word of 9 units gives 4.5. If f is 9, g becomes 13.5 / 9 = 1.5,
      // or 3.375 when cubed, which raises the reference signal and so lowers the normalised rows.
      const float b = float(source.skippedFactor * std::sqrt(double(s.size())));
      if (b > limits.limit) S += b;
    }
    g = (S + f) / f;
    if (options.nonLinear) g = g * g * g;
  }
  // Has the shape of a row's own v × sqrt(m) / k, with the text in the place of the row. For g =
  // 1, 4 words fired, f = 6 and 12 words in the text it is 2 × 6 / 12 = 1.
  if (maxSignal) *maxSignal = ref ? float(g * std::sqrt(double(fired)) * f / double(ref)) : 0.0f;
  return result;
}

}  // namespace

RecordSet stimulateAndFireText(const QString& text, NeuralNet& textNet, NeuralNet& databaseNet,
                               const StimulationOptions& options) {
  SourceWords source{.positionFactor = true, .skippedFactor = 1.5};
  source.words = lookupWordsOfString(textNet, text, options.minSymbolLen, &source.skipped);
  source.reference = text::numberOfWordsUsingDefaultSeparation(text, options.minSymbolLen);
  if (options.reference) *options.reference = source.reference;
  return weighAndFire(source, databaseNet, options);
}

RecordSet stimulateAndFireTexts(const std::vector<std::pair<NeuralNet*, QString>>& texts, NeuralNet& databaseNet,
                                const StimulationOptions& options) {
  uint64_t ref = 0;
  for (const auto& [net, text] : texts) ref += text::numberOfWordsUsingDefaultSeparation(text, options.minSymbolLen);
  // Both outputs are set here because the return for texts without words does not reach
  // weighAndFire.
  if (options.reference) *options.reference = ref;
  if (options.maxSignal) *options.maxSignal = 0;
  if (ref == 0) return {};
  SourceWords source{.reference = ref, .positionFactor = false, .skippedFactor = 1.0};
  for (const auto& [net, text] : texts) {
    ORVIX_ASSERT(net != nullptr);
    std::vector<Neuron*> found = lookupWordsOfString(*net, text, options.minSymbolLen, &source.skipped);
    source.words.insert(source.words.end(), found.begin(), found.end());
  }
  return weighAndFire(source, databaseNet, options);
}

// The symbols of all containers form one list, and runs holds how many belong to each. Dropped
// symbols become null instead of being erased, which keeps positions and run boundaries right.
float stimulateSymbolsOfContainers(NeuralNet& databaseNet, const std::vector<Neuron*>& containers,
                                   const StimulationOptions& options, RecordSet* results) {
  const SeeAlsoNetHandler netHandler = options.netHandler;
  const float limit = options.limit;
  uint64_t* const numberOfSymbols = options.numberOfSymbols;
  if (numberOfSymbols) *numberOfSymbols = 0;
  if (containers.empty()) return 0;
  std::vector<Neuron*> symbols;
  std::vector<size_t> runs;
  for (Neuron* c : containers) {
    const size_t before = symbols.size();
    if (netHandler) {
      uint64_t count = 0;
      gatherSymbols(c, netHandler, 1, &symbols, &count, 0);
    } else if (KognarNeuron* k = asKognar(c)) {
      const uint64_t n = k->numberOfSymbols();
      symbols.resize(before + n);
      Neuron** end = k->getSymbols(symbols.data() + before);
      symbols.resize(size_t(end - symbols.data()));
    }
    runs.push_back(symbols.size() - before);
  }
  const uint64_t T = symbols.size();
  if (numberOfSymbols) *numberOfSymbols = T;
  if (T == 0) return 0;
  for (Neuron* s : symbols) occurrences(s) = 0;
  // A symbol shared by containers stays in the first and is counted over all. With x y and y z, y
  // stays in the first run with count 2, and z keeps position 1 / 2 = 0.5 in the second.
  for (Neuron*& s : symbols)
    if (occurrences(s)++ != 0) s = nullptr;

  // No keys are cleared here; whoever calls this or the form for several containers has to do it
  // beforehand, as the single-container form does.
  uint32_t key = 1;
  std::vector<WeightLimits> limits(containers.size());
  size_t start = 0;
  double limitSum = 0;
  for (size_t k = 0; k < containers.size(); ++k) {
    SymbolWeights weighed;
    const size_t ck = runs[k];
    for (size_t i = 0; i < ck; ++i) {
      Neuron*& s = symbols[start + i];
      if (!s) continue;
      KognarNeuron* kn = asKognar(s);
      uint32_t G = 0, P = 0;
      if (kn) kn->symbolOccurrencesGlobal(&G, &P, key);
      key = nextSymbolKey(key);
      const uint64_t n = occurrences(s);
      const uint64_t L = lengthOfNeuron(s);
      if (G == 0 || P == 0) {
        s->setStimulation(0, 0);
        s = nullptr;
        continue;
      }
      const double position = double(i) / double(ck);
      float weight = KognarNeuron::localSymbolWeight(uint32_t(n), position, G, P, L);
      if (!(weight > 0)) {
        s->setStimulation(0, 0);
        s = nullptr;
        continue;
      }
      // The handler sees only weights above 0, and its answer must still exceed the limit.
      if (options.weightHandler) {
        weight = options.weightHandler({.symbol = s,
                                        .length = L,
                                        .localCount = uint32_t(n),
                                        .globalCount = G,
                                        .inParentsCount = P,
                                        .relativePosition = position,
                                        .weight = weight},
                                       options.context);
      }
      if (weight > limit) {
        s->setStimulation(weight, 1);
        weighed.add(weight, n);
      } else {
        s->setStimulation(0, 0);
        s = nullptr;
      }
    }
    std::sort(weighed.weights.begin(), weighed.weights.end());
    if (weighed.weights.empty()) {
      limits[k].limit = limit > 0 ? limit : 0;
      limits[k].upper = FLT_MAX;
    } else {
      limits[k] = deriveLimit(weighed, options.mode, limit);
    }
    limitSum += limits[k].limit;
    start += ck;
  }
  const float mean = float(limitSum / double(containers.size()));
  if (results) resetTempNeurons(databaseNet);
  start = 0;
  for (size_t k = 0; k < containers.size(); ++k) {
    for (size_t i = 0; i < runs[k]; ++i) {
      Neuron* s = symbols[start + i];
      if (!s) continue;
      // A symbol must pass the limits of its own container, but what it sends is measured from the
      // mean of all limits, so the containers share one baseline. With a single container the two
      // are the same.
      const float w = s->stimulation();
      if (w > limits[k].limit && w < limits[k].upper) {
        if (results)
          fireToRows(s, w - mean, *results);
        else
          stimulateWithParents(s, w - mean, 0);
      }
    }
    start += runs[k];
  }
  // The results stay on the rows or ancestors; the symbols themselves end at 0, also in the form
  // without results.
  for (Neuron* s : symbols)
    if (s) s->setStimulation(0, 0);
  return mean;
}

std::optional<RecordSet> stimulateAndFireSymbolsOfContainers(NeuralNet& databaseNet,
                                                             const std::vector<Neuron*>& containers,
                                                             const StimulationOptions& options) {
  // No containers give nullopt, while containers that reach no row give an empty set.
  if (containers.empty()) {
    if (options.numberOfSymbols) *options.numberOfSymbols = 0;
    return std::nullopt;
  }
  RecordSet results;
  stimulateSymbolsOfContainers(databaseNet, containers, options, &results);
  return results;
}

std::optional<RecordSet> stimulateAndFireSymbolsOfContainer(NeuralNet& databaseNet, Neuron* container,
                                                            const StimulationOptions& options) {
  if (!container) return std::nullopt;
  // Counting keys start again at 1: clear what an earlier request left.
  resetTempKeys(databaseNet);
  StimulationOptions one = options;
  one.numberOfSymbols = nullptr;
  return stimulateAndFireSymbolsOfContainers(databaseNet, {container}, one);
}

std::optional<SignalNeuronArray> normalizedSignalNeuronsWithStimulatedRows(const RecordSet& rows, uint64_t R, float M,
                                                                           NumberOfSymbolsHandler handler,
                                                                           void* context, bool nonLinear) {
  if (!handler) return std::nullopt;
  SignalNeuronArray result;
  for (Neuron* row : rows) {
    const uint64_t k = handler(row, context);
    if (k == 0) continue;
    const double v = row->stimulation();
    const double m = double(row->numberOfStimulations());
    // For v = 8, m = 4, k = 4, R = 16 and M = 2 this is 8 × sqrt(4 / 64) / 2 = 1. Taking the
    // larger of R and k keeps a short row from scoring high merely because it has few symbols.
    double s;
    if (R > 0 && M > 0)
      s = v * std::sqrt(m / (double(k) * double(std::max(R, k)))) / double(M);
    else
      s = v * std::sqrt(m) / double(k);
    if (nonLinear) s = std::pow(s, 1.0 / 3.0);
    addNeuron(result, row, float(s));
  }
  return result;
}

std::optional<SignalNeuronArray> normalizedSignalNeuronsWithReferenceRow(const RecordSet& rows, Neuron* reference,
                                                                         NumberOfSymbolsHandler handler, void* context,
                                                                         bool nonLinear) {
  if (!handler || !reference) return std::nullopt;
  const uint64_t R = handler(reference, context);
  if (R == 0) return std::nullopt;
  const double m = double(reference->numberOfStimulations());
  // This is the row formula for k = R, so the reference row is divided by its own signal. If
  // nothing reached it, M is 0 and the rows fall back to v × sqrt(m) / k.
  const float M = float((m > 0 ? std::sqrt(m) : 0.0) * double(reference->stimulation()) / double(R));
  return normalizedSignalNeuronsWithStimulatedRows(rows, R, M, handler, context, nonLinear);
}

std::optional<SignalNeuronArray> normalizedSignalNeuronsWithGlobalWeights(const RecordSet& rows,
                                                                          GlobalWeightHandler handler, void* context,
                                                                          bool nonLinear) {
  if (!handler) return std::nullopt;
  SignalNeuronArray result;
  for (Neuron* row : rows) {
    const float d = handler(row, context);
    // Written as a negation so that a NaN weight is dropped too.
    if (!(d > 0)) continue;
    double s = double(row->stimulation()) / double(d);
    if (nonLinear) s = std::pow(s, 1.0 / 3.0);
    addNeuron(result, row, float(s));
  }
  return result;
}

}  // namespace orvix::search
