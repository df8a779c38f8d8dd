// Text into word neurons, and the lookups of words, strings and phrases.
//
// A word becomes a word neuron of the net: one neuron holding a string value
// when the net keeps words as strings (atomizeWords2Strings), else a
// container of character neurons. A sequence of words becomes a container
// whose children are the word neurons in order (repeats merged into
// counters unless the mode keeps them), and a text a container of component
// containers (sentences or lines). Equal spellings under the net's
// conversion table are one neuron, and equal word sequences one container.
//
//   initHashForStrings(*net);
//   Ref<Neuron> title = atomizeString(*net, u"Annual report"_s, nullptr, false, 1, 0, 0x800, 1,
//                                     NotFound, 20, 148);
//   Neuron* word = lookupWord(*net, u"report"_s);
//   auto holders = lookupSubstring(*net, u"annual report"_s, true);   // in order only
//
// Modes (bits read here): 0x100 always a container, 0x80 a single neuron of
// the net stands for itself, 0x1C keeps every neuron its own entry; the
// system uses 20 for words, components and texts and 148 for names. Word
// flags go to words shorter than minSymbolLen, symbol flags to the others;
// runs of separators (withSeparators) get no flags.
//
// Ownership: the results hold references (Ref<Neuron>); neurons inside a
// container are kept alive by its links.
//
// Thread-safety: none; the operations change the net (lookupSubstring its
// neurons' scratch counters). Callers hold the net's or brain's lock.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/fast_array.h"
#include "engine/neural_net.h"
#include "engine/neuron.h"
#include "platform/types.h"

namespace orvix::search {

using engine::FastArray;
using engine::NeuralNet;
using engine::Neuron;

inline constexpr uint64_t WordMode = 20;
inline constexpr uint64_t NameMode = 148;

struct WordFlags {
  uint64_t wordFlags = 0;
  uint64_t symbolFlags = 0;
  uint64_t minSymbolLen = 0;
};

// ---- steps ----
// The word neuron of units[0, length) (found or made); null for length 0.
Ref<Neuron> createWordNeuron(NeuralNet& net, const char16_t* units, uint64_t length, uint64_t wordMode);
// The container of the neurons in order (see the modes above), or the single
// neuron itself where the mode lets it stand; null for none.
Ref<Neuron> createContainerOfNeurons(NeuralNet& net, Neuron* const* neurons, uint64_t count, uint64_t mode);

// ---- words of characters ----
// Appends the word neurons (one per occurrence) to array; answers it.
std::vector<Ref<Neuron>>& addAtomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                                                 std::vector<Ref<Neuron>>& array, const uint8_t* separators,
                                                 bool withSeparators, uint64_t minWordLen, const WordFlags& flags,
                                                 uint64_t wordMode);
std::vector<Ref<Neuron>> atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                                             const uint8_t* separators, bool withSeparators, uint64_t minWordLen,
                                             const WordFlags& flags, uint64_t wordMode);
std::vector<Ref<Neuron>>& addAtomicsOfString(NeuralNet& net, const QString& string, std::vector<Ref<Neuron>>& array,
                                             const uint8_t* separators, bool withSeparators, uint64_t minWordLen,
                                             const WordFlags& flags, uint64_t wordMode);
std::vector<Ref<Neuron>> atomicsOfString(NeuralNet& net, const QString& string, const uint8_t* separators,
                                         bool withSeparators, uint64_t minWordLen, const WordFlags& flags,
                                         uint64_t wordMode);
// Into a caller's array with room for one per character; answers the count.
uint64_t atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length, const uint8_t* separators,
                             bool withSeparators, uint64_t minWordLen, Ref<Neuron>* atomics, const WordFlags& flags,
                             uint64_t wordMode);

// ---- one container of the words ----
// Only the first maxComponentCount ranges (separator runs included) are used.
Ref<Neuron> atomizeCharacters(NeuralNet& net, const char16_t* units, uint64_t length, const uint8_t* separators,
                              bool withSeparators, uint64_t minWordLen, const WordFlags& flags,
                              uint64_t maxComponentCount, uint64_t wordMode, uint64_t stringMode);
Ref<Neuron> atomizeString(NeuralNet& net, const QString& string, const uint8_t* separators, bool withSeparators,
                          uint64_t minWordLen, const WordFlags& flags, uint64_t maxComponentCount, uint64_t wordMode,
                          uint64_t stringMode);
inline Ref<Neuron> atomizeString(NeuralNet& net, const QString& string, const uint8_t* separators,
                                 bool withSeparators, uint64_t minWordLen, uint64_t wordMode, uint64_t stringMode) {
  return atomizeString(net, string, separators, withSeparators, minWordLen, {}, NotFound, wordMode, stringMode);
}
// A container of component containers; componentSeparators is required.
Ref<Neuron> atomizeText(NeuralNet& net, const QString& text, const uint8_t* wordSeparators,
                        const uint8_t* componentSeparators, bool withSeparators, uint64_t minWordLen,
                        const WordFlags& flags, uint64_t componentFlags, uint64_t wordMode, uint64_t componentMode,
                        uint64_t textMode);

// ---- lookups (nothing is created) ----
Neuron* lookupWord(NeuralNet& net, const QString& word);
// One word: its word neuron; several: the container of exactly those words.
Neuron* lookupString(NeuralNet& net, const QString& string);
// The containers holding every word of the string (in order and adjacent
// with phrase); a one-word string gives its word neuron. Null when a word is
// unknown or the string has none.
std::optional<FastArray<Neuron>> lookupSubstring(NeuralNet& net, const QString& string, bool phrase);
uint64_t lookupWordsOfString(NeuralNet& net, const QString& string, uint64_t minWordLen, Neuron** atomics);
// The word neurons found, once per occurrence; unknown words (converted by
// the net's table) go to skipped when given.
std::vector<Neuron*> lookupWordsOfString(NeuralNet& net, const QString& string, uint64_t minWordLen,
                                         QStringList* skipped);

// ---- net set-up and string neurons ----
bool initHashForStrings(NeuralNet& net);
inline uint64_t numberOfStringNeurons(const NeuralNet& net) { return net.numberOfAtomicsOfType(net.atomicTypeOfStrings()); }
inline Neuron* firstStringNeuron(const NeuralNet& net) { return net.firstNeuronOfType(net.atomicTypeOfStrings()); }
inline Neuron* lastStringNeuron(const NeuralNet& net) { return net.lastNeuronOfType(net.atomicTypeOfStrings()); }
// Clear the stimulation (value and number), with `fired` also the fired
// state, of the string neurons and of every container when words are string
// values.
void resetStimulationOfStrings(NeuralNet& net);
void resetStimulationAndFiredStateOfStrings(NeuralNet& net, bool fired);
void resetFiredStateOfStrings(NeuralNet& net);
void optimizeForTexts(NeuralNet& net, bool canDream, uint64_t splitMode, bool canSwap, uint64_t cacheSize,
                      float defaultThreshold, bool atomizeWords2Strings);

}  // namespace orvix::search
