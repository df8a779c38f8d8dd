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
//   RecordSet rows = stimulateAndFireText(text, 1, *textNet, *interNet, 0, 1, &reference, &maxSignal, true);
//   auto signals = normalizedSignalNeuronsWithStimulatedRows(rows, reference, maxSignal, symbols, ctx, true);
//
// Scratch state: words' and rows' stimulations, the occurrence counter in
// the stimulation's user word, the row marker and counting keys in the
// KognarNeuron scratch data. One request at a time per brain, under the
// index lock.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/neural_net.h"
#include "engine/signal_neuron.h"

namespace orvix::search {

using RecordSet = std::vector<engine::Neuron*>;

// Whether a child lying in this net counts while symbols are gathered.
using SeeAlsoNetHandler = bool (*)(engine::Neuron* neuron);
// Replaces the computed weight of a symbol.
using SeeAlsoWeightHandler = float (*)(engine::Neuron* symbol, uint64_t length, uint32_t localCount,
                                       uint32_t globalCount, uint32_t inParentsCount, void* context,
                                       double relativePosition, float weight);
using NumberOfSymbolsHandler = uint64_t (*)(engine::Neuron* row, void* context);

// The limit and upper bound of a sorted list of weights (each once per
// occurrence): mode 1 uses the 80th percentile (and the mean from 33
// weights on), mode 2 the deciles, any other mode the median, through the
// square-mean rule.
struct WeightLimits {
  float limit = 0;
  float upper = 0;
};
WeightLimits deriveLimit(const std::vector<float>& sortedWeights, double sumN, double sumNW, float minWeight,
                         float maxWeight, int mode, float givenLimit);

// The records a text's words reach, in order of first arrival (never nil).
RecordSet stimulateAndFireText(const QString& text, uint64_t minSymbolLen, engine::NeuralNet& textNet,
                               engine::NeuralNet& databaseNet, float limit, int mode, uint64_t* reference,
                               float* maxSignal, bool nonLinear);

// Several texts, each looked up in its own net (the texts' weights have no
// position factor; words not found add sqrt(length) to the boost).
RecordSet stimulateAndFireTexts(const std::vector<std::pair<engine::NeuralNet*, QString>>& texts,
                                uint64_t minSymbolLen, engine::NeuralNet& databaseNet, float limit, int mode,
                                uint64_t* reference, float* maxSignal, bool nonLinear);

// The records the symbols of a container reach (nullopt for no container).
std::optional<RecordSet> stimulateAndFireSymbolsOfContainer(engine::NeuralNet& databaseNet, engine::Neuron* container,
                                                            SeeAlsoNetHandler netHandler,
                                                            SeeAlsoWeightHandler weightHandler, void* context,
                                                            float limit, int mode);
// The same for several containers; *numberOfSymbols receives their total.
std::optional<RecordSet> stimulateAndFireSymbolsOfContainers(engine::NeuralNet& databaseNet,
                                                             const std::vector<engine::Neuron*>& containers,
                                                             SeeAlsoNetHandler netHandler,
                                                             SeeAlsoWeightHandler weightHandler, void* context,
                                                             float limit, int mode, uint64_t* numberOfSymbols);
// Without results: the symbols stimulate themselves and every ancestor.
float stimulateSymbolsOfContainers(engine::NeuralNet& databaseNet, const std::vector<engine::Neuron*>& containers,
                                   SeeAlsoNetHandler netHandler, SeeAlsoWeightHandler weightHandler, void* context,
                                   float limit, int mode, RecordSet* results, uint64_t* numberOfSymbols);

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
