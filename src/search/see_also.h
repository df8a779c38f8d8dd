// See-also: which records relate to a text or to a record.
//
// The words of the source are weighed against the index statistics (rare,
// long and early words weigh most), a limit is derived from the spread of
// the weights, and every word above the limit fires its excess up through
// the containers that hold it to the records (user flag 0x8) of the
// database net, which sum what reaches them. The stimulated records are
// then normalised into SignalNeurons.
//
//   uint64_t reference = 0; float maxSignal = 0;
//   RecordSet rows = stimulateAndFireText(text, *textNet, *interNet,
//                                         {.mode = 1, .reference = &reference, .maxSignal = &maxSignal,
//                                          .nonLinear = true});
//   auto signals = normalizedSignalNeuronsWithStimulatedRows(rows, reference, maxSignal, symbols, ctx, true);
//
// Scratch state: words' and rows' stimulations, the occurrence counter in
// the stimulation's user word, the row marker and counting keys in the
// KognarNeuron scratch data. One request at a time per brain, under the
// index lock.
#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::search {

using RecordSet = std::vector<engine::Neuron*>;

// Whether a child lying in this net counts while symbols are gathered.
using SeeAlsoNetHandler = bool (*)(engine::Neuron* neuron);
// What a weight handler is told about one symbol of the source.
struct SymbolWeight {
  engine::Neuron* symbol = nullptr;  // the symbol's word neuron
  uint64_t length = 0;               // its length in units
  uint32_t localCount = 0;           // its occurrences in the source
  uint32_t globalCount = 0;          // its occurrences in the index
  uint32_t inParentsCount = 0;       // the containers of the index that hold it
  uint64_t numberOfContainers = 0;   // topics: the containers whose topics are sought; 0 for see-also
  double relativePosition = 0;       // where it first occurs in the source, from 0 (start) to below 1
  float weight = 0;                  // the weight computed from the above
};
// Replaces the computed weight of a symbol.
using SeeAlsoWeightHandler = float (*)(const SymbolWeight& symbol, void* context);
using NumberOfSymbolsHandler = uint64_t (*)(engine::Neuron* row, void* context);

// The weights of a source's symbols, each once per occurrence, with their
// sums and bounds.
struct SymbolWeights {
  std::vector<float> weights;  // one per occurrence; sorted ascending before a limit is derived
  double sumN = 0;             // the number of occurrences
  double sumNW = 0;            // the sum of the occurrences' weights
  float min = 1e12f;           // the smallest weight; 1e12 while there is none
  float max = 0;               // the largest weight
  // Adds weight w for n occurrences.
  void add(float w, uint64_t n) {
    weights.insert(weights.end(), n, w);
    sumN += double(n);
    sumNW += double(n) * double(w);
    min = std::min(min, w);
    max = std::max(max, w);
  }
};

// The limit and upper bound of the sorted weights: mode 1 uses the 80th
// percentile (and the mean from 33 weights on), mode 2 the deciles, any
// other mode the median, through the square-mean rule. A givenLimit above 0
// is the limit.
struct WeightLimits {
  float limit = 0;
  float upper = 0;
};
WeightLimits deriveLimit(const SymbolWeights& weights, int mode, float givenLimit);

// How the see-also functions weigh the source's symbols and fire them to
// the records. The members marked "texts" are read by the text forms, those
// marked "containers" by the container forms.
struct StimulationOptions {
  float limit = 0;                               // symbols must weigh more; above 0 it is the limit, else derived
  int mode = 0;                                  // how the limit is derived (see deriveLimit)
  uint64_t minSymbolLen = 1;                     // texts: shorter words are left out
  uint64_t* reference = nullptr;                 // texts: receives the number of the texts' words; may be null
  float* maxSignal = nullptr;                    // texts: receives the reference signal of a record; may be null
  bool nonLinear = false;                        // texts: the boost of words not found is cubed
  SeeAlsoNetHandler netHandler = nullptr;        // containers: whether a child's net counts; null: the symbols kept
  SeeAlsoWeightHandler weightHandler = nullptr;  // containers: replaces a symbol's weight; null: the computed one
  void* context = nullptr;                       // containers: passed to the weight handler
  uint64_t* numberOfSymbols = nullptr;           // containers: receives the number of symbols; may be null
};

// The records a text's words reach, in order of first arrival (never nil).
RecordSet stimulateAndFireText(const QString& text, engine::NeuralNet& textNet, engine::NeuralNet& databaseNet,
                               const StimulationOptions& options);

// Several texts, each looked up in its own net (the texts' weights have no
// position factor; words not found add sqrt(length) to the boost).
RecordSet stimulateAndFireTexts(const std::vector<std::pair<engine::NeuralNet*, QString>>& texts,
                                engine::NeuralNet& databaseNet, const StimulationOptions& options);

// The records the symbols of a container reach (nullopt for no container);
// the options' numberOfSymbols is not set.
std::optional<RecordSet> stimulateAndFireSymbolsOfContainer(engine::NeuralNet& databaseNet, engine::Neuron* container,
                                                            const StimulationOptions& options);
// The same for several containers; *numberOfSymbols receives their total.
std::optional<RecordSet> stimulateAndFireSymbolsOfContainers(engine::NeuralNet& databaseNet,
                                                             const std::vector<engine::Neuron*>& containers,
                                                             const StimulationOptions& options);
// Without results: the symbols stimulate themselves and every ancestor.
// Answers the mean of the containers' limits.
float stimulateSymbolsOfContainers(engine::NeuralNet& databaseNet, const std::vector<engine::Neuron*>& containers,
                                   const StimulationOptions& options, RecordSet* results);

// Rows to signals: s = v × sqrt(m / (k × max(R, k))) / M with k the row's
// symbol count (rows with k = 0 left out), or v × sqrt(m) / k without R or
// M; cube root when nonLinear. nullopt without a handler.
std::optional<SignalNeuronArray> normalizedSignalNeuronsWithStimulatedRows(const RecordSet& rows, uint64_t reference,
                                                                           float maxSignal,
                                                                           NumberOfSymbolsHandler handler,
                                                                           void* context, bool nonLinear);

// Normalised against a reference row (which gets signal 1); nullopt
// without a handler or when the reference row has no symbols.
std::optional<SignalNeuronArray> normalizedSignalNeuronsWithReferenceRow(const RecordSet& rows, engine::Neuron* reference,
                                                                         NumberOfSymbolsHandler handler, void* context,
                                                                         bool nonLinear);
// Each row's value divided by its weight (rows with weight ≤ 0 left out).
using GlobalWeightHandler = float (*)(engine::Neuron* row, void* context);
std::optional<SignalNeuronArray> normalizedSignalNeuronsWithGlobalWeights(const RecordSet& rows,
                                                                          GlobalWeightHandler handler, void* context,
                                                                          bool nonLinear);

// resetStimulationAndTempKeys on the database net (and resetStimulation on
// a different text net).
void resetTextNet(engine::NeuralNet& textNet, engine::NeuralNet& databaseNet);

}  // namespace orvix::search
