// Summaries and topics of a text with the weighting that drives see-also.
//
// A text is atomised into a (usually temporary, not indexed) text net as a
// container of components: sentences, or lines for paragraphs. Its words
// are weighed by how unevenly they spread over the components, the words
// above the derived limit stimulate themselves and every ancestor, so each
// component collects the weight of its important words; the best components
// are taken until a length budget is used and reassembled from the given
// text in text order, with a gap marker where components were left out.
// Topics are the best-weighted distinct words of containers, with variant
// forms merged.
//
//   QString summary = summarizeText(text, false, QString(), *databaseNet, *textNet, nullptr, nullptr,
//                                   false, 0.5, 0, 0x800, 1, 0, 0x3);
//
// Thread-safety: as see-also (scratch values in the nets' neurons; under the
// lock of the brain holding the nets).
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/neural_net.h"
#include "search/see_also.h"
#include "engine/signal_neuron.h"
#include "text/attributed/attributed_string.h"

namespace orvix::search {

// Handler of topics: the see-also weight handler with the number of
// containers.
using TopicWeightHandler = float (*)(engine::Neuron* symbol, uint64_t length, uint32_t localCount,
                                     uint32_t globalCount, uint32_t inParentsCount, uint64_t numberOfContainers,
                                     void* context, double relativePosition, float weight);

// The text container of a text's components (nil for no text).
Ref<engine::Neuron> atomizeTextForSummarization(engine::NeuralNet& net, const QString& text, bool paragraphs,
                                                uint64_t wordFlags, uint64_t minSymbolLen, uint64_t componentFlags,
                                                uint64_t componentMode = 20, uint64_t textMode = 20);
// Resets both nets, then lets every symbol above its container's limit
// stimulate itself and its ancestors; the mean limit becomes the text
// net's default threshold.
void stimulateSymbolsOfContainersForSummarization(const std::vector<engine::Neuron*>& containers,
                                                  engine::NeuralNet& textNet, engine::NeuralNet& databaseNet,
                                                  SeeAlsoWeightHandler handler, void* context);
// nil when the text gives no container.
QString summarizeText(const QString& text, bool paragraphs, const QString& separator, engine::NeuralNet& databaseNet,
                      engine::NeuralNet& textNet, SeeAlsoWeightHandler handler, void* context, bool automatic,
                      float amount, uint64_t length, uint64_t wordFlags, uint64_t minSymbolLen,
                      uint64_t minSymbolCount, uint64_t componentFlags);
QString summarizeStimulatedNeuron(engine::Neuron* container, const QString& text, bool paragraphs,
                                  const QString& separator, bool automatic, float amount, uint64_t length,
                                  bool queryBased, uint64_t minSymbolCount, uint64_t componentFlags);
// The same over attributed text: the summary holds the parts of the plain
// string's summary, each with its attributes from the text (taken at the
// part's first occurrence), and the gaps appended through the plain text.
std::optional<text::AttributedString> summarizeText(const text::AttributedString& text, bool paragraphs,
                                                    const QString& separator, engine::NeuralNet& databaseNet,
                                                    engine::NeuralNet& textNet, SeeAlsoWeightHandler handler,
                                                    void* context, bool automatic, float amount, uint64_t length,
                                                    uint64_t wordFlags, uint64_t minSymbolLen, uint64_t minSymbolCount,
                                                    uint64_t componentFlags);
text::AttributedString summarizeStimulatedNeuron(engine::Neuron* container, const text::AttributedString& text,
                                                 bool paragraphs, const QString& separator, bool automatic,
                                                 float amount, uint64_t length, bool queryBased,
                                                 uint64_t minSymbolCount, uint64_t componentFlags);
// The components whose signal exceeds the limit, taken from the given text
// in order, with gap markers where components were skipped.
QString assembleStimulatedNeurons(const std::vector<engine::Neuron*>& components, const std::vector<float>& signalValues,
                                  float aboveLimit, const QString& text, bool paragraphs, const QString& separator,
                                  int64_t maxLines);
text::AttributedString assembleStimulatedNeurons(const std::vector<engine::Neuron*>& components,
                                                 const std::vector<float>& signalValues, float aboveLimit,
                                                 const text::AttributedString& text, bool paragraphs,
                                                 const QString& separator, int64_t maxLines);
// The parts of a container (children with a component-flag bit, plain
// containers entered, repeated by their counters).
std::vector<engine::Neuron*> partsOfContainer(engine::Neuron* container, uint64_t componentFlags);

// The texts of the parts above the limit, joined without separators; with
// range, every part from the first to the last one above the limit (nil
// when none is). A container without parts answers its own text when it
// carries the component flags, else an empty string.
QString mergeStimulatedChildrenOfContainer(engine::Neuron* container, float aboveLimit, uint64_t componentFlags);
QString mergeStimulatedRangeOfContainer(engine::Neuron* container, float aboveLimit, uint64_t componentFlags);

// The topics of containers: symbols outside the receiver net, weighted,
// the best maxCount (1 … 2^63 − 2; else all in order of first occurrence),
// variants merged when 0 < combineIfAnalogyIsAbove ≤ 1.
SignalNeuronArray getTopicsOfContainers(engine::NeuralNet& net, const std::vector<engine::Neuron*>& containers,
                                        TopicWeightHandler handler, void* context, float combineIfAnalogyIsAbove,
                                        uint64_t maxCount);

}  // namespace orvix::search
