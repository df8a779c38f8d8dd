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
//   QString summary = summarizeText(text, *databaseNet, *textNet,
//                                   {.amount = 0.5, .wordFlags = 0x800, .minSymbolLen = 1, .componentFlags = 0x3});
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

// Handler of topics: the see-also weight handler, told the number of
// containers too.
using TopicWeightHandler = float (*)(const SymbolWeight& symbol, void* context);

// How a text is summarized: split into components, weighed, and the best
// components assembled in text order. The members marked "text" are read
// only by summarizeText (and atomizeTextForSummarization), "stimulated"
// only by summarizeStimulatedNeuron.
struct SummaryOptions {
  bool paragraphs = false;                 // the components are lines, else sentences
  QString separator;                       // marks where components were left out; null: "[...]"
  SeeAlsoWeightHandler handler = nullptr;  // text: replaces a symbol's weight; null: the computed one
  void* context = nullptr;                 // text: passed to the handler
  bool automatic = false;                  // only components above the mean signal are kept
  float amount = 0;                        // the share of the text's length kept; 0: length alone decides
  uint64_t length = 0;                     // the most units kept, and the longest component; 0: no limit
  bool queryBased = false;                 // stimulated: leave out components stimulated once per symbol or more
  uint64_t wordFlags = 0;                  // text: user flags of words shorter than minSymbolLen
  uint64_t minSymbolLen = 0;               // text: words from this length on are symbols
  uint64_t minSymbolCount = 0;             // components with no more symbols than this are left out
  uint64_t componentFlags = 0;             // user flags that mark the components
};

// How assembleStimulatedNeurons puts the chosen components together.
struct ComponentAssembly {
  float aboveLimit = 0;          // components whose signal exceeds this are taken
  bool paragraphs = false;       // the components are lines, else sentences
  QString separator;             // the gap marker where components were skipped; empty: only a blank or line break
  int64_t maxLines = INT64_MAX;  // stop after this many line breaks
};

// The text container of a text's components (nil for no text). Reads the
// options' paragraphs, wordFlags, minSymbolLen and componentFlags.
Ref<engine::Neuron> atomizeTextForSummarization(engine::NeuralNet& net, const QString& text,
                                                const SummaryOptions& options, uint64_t componentMode = 20,
                                                uint64_t textMode = 20);
// Resets both nets, then lets every symbol above its container's limit
// stimulate itself and its ancestors; the mean limit becomes the text
// net's default threshold.
void stimulateSymbolsOfContainersForSummarization(const std::vector<engine::Neuron*>& containers,
                                                  engine::NeuralNet& textNet, engine::NeuralNet& databaseNet,
                                                  SeeAlsoWeightHandler handler, void* context);
// nil when the text gives no container.
QString summarizeText(const QString& text, engine::NeuralNet& databaseNet, engine::NeuralNet& textNet,
                      const SummaryOptions& options);
QString summarizeStimulatedNeuron(engine::Neuron* container, const QString& text, const SummaryOptions& options);
// The same over attributed text: the summary holds the parts of the plain
// string's summary, each with its attributes from the text (taken at the
// part's first occurrence), and the gaps appended through the plain text.
std::optional<text::AttributedString> summarizeText(const text::AttributedString& text, engine::NeuralNet& databaseNet,
                                                    engine::NeuralNet& textNet, const SummaryOptions& options);
text::AttributedString summarizeStimulatedNeuron(engine::Neuron* container, const text::AttributedString& text,
                                                 const SummaryOptions& options);
// The components whose signal exceeds the limit, taken from the given text
// in order, with gap markers where components were skipped.
QString assembleStimulatedNeurons(const std::vector<engine::Neuron*>& components, const std::vector<float>& signalValues,
                                  const QString& text, const ComponentAssembly& assembly);
text::AttributedString assembleStimulatedNeurons(const std::vector<engine::Neuron*>& components,
                                                 const std::vector<float>& signalValues,
                                                 const text::AttributedString& text, const ComponentAssembly& assembly);
// The stimulated parts of a container (children with a component-flag
// bit) put together as assembleStimulatedNeurons does: every part
// stimulated above 0, the gap marker (null: "[...]"), the line limit. A
// container without parts answers the given text (the container's own
// text when none is given) when it carries the component flags, else an
// empty text.
QString assembleStimulatedNeuron(engine::Neuron* container, const QString& text, bool paragraphs,
                                 const QString& separator, int64_t maxLines, uint64_t componentFlags);
text::AttributedString assembleStimulatedNeuron(engine::Neuron* container, const text::AttributedString& text,
                                                bool paragraphs, const QString& separator, int64_t maxLines,
                                                uint64_t componentFlags);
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
