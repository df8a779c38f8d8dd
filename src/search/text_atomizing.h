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
//   Ref<Neuron> title = atomizeString(*net, u"Annual report"_s, {.flags = {0, 0x800, 1}, .stringMode = NameMode});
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

// How a text is separated into words and the words made into neurons and
// containers. The members after wordMode are read only by the functions
// their comments name.
struct AtomizingOptions {
  const uint8_t* separators = nullptr;    // the word separators; null: the default word separators
  bool withSeparators = false;            // runs of separators become neurons too (they take no flags)
  uint64_t minWordLen = 1;                // shorter words are left out
  WordFlags flags;                        // user flags of the words made; none by default
  uint64_t wordMode = WordMode;           // container mode of a word (its characters, when words are not strings)
  uint64_t maxComponentCount = NotFound;  // atomizeString/Characters: ranges used at most (separator runs count)
  uint64_t stringMode = WordMode;         // atomizeString/Characters: container mode of the words
  uint64_t componentFlags = 0;            // atomizeText: user flags set on each component
  uint64_t componentMode = WordMode;      // atomizeText: container mode of each component's words
  uint64_t textMode = WordMode;           // atomizeText: container mode of the components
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
                                                 std::vector<Ref<Neuron>>& array, const AtomizingOptions& options);
std::vector<Ref<Neuron>> atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                                             const AtomizingOptions& options);
std::vector<Ref<Neuron>>& addAtomicsOfString(NeuralNet& net, const QString& string, std::vector<Ref<Neuron>>& array,
                                             const AtomizingOptions& options);
std::vector<Ref<Neuron>> atomicsOfString(NeuralNet& net, const QString& string, const AtomizingOptions& options);
// Into a caller's array with room for one per character; answers the count.
uint64_t atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length, Ref<Neuron>* atomics,
                             const AtomizingOptions& options);

// ---- one container of the words ----
// Only the first maxComponentCount ranges (separator runs included) are used.
Ref<Neuron> atomizeCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                              const AtomizingOptions& options);
Ref<Neuron> atomizeString(NeuralNet& net, const QString& string, const AtomizingOptions& options);
// A container of component containers; componentSeparators is required.
Ref<Neuron> atomizeText(NeuralNet& net, const QString& text, const uint8_t* componentSeparators,
                        const AtomizingOptions& options);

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
// How optimizeForTexts sets a net up for texts (it also makes the net
// immutable and sets its split lengths).
struct TextNetSetup {
  bool canDream = false;              // the net may dream
  uint64_t splitMode = 0;             // the net's split mode
  bool canSwap = false;               // neurons may be swapped out
  uint64_t cacheSize = 0;             // the swap cache size
  float defaultThreshold = 0.0f;      // the net's default threshold
  bool atomizeWords2Strings = false;  // words are string values, else containers of characters
};
void optimizeForTexts(NeuralNet& net, const TextNetSetup& setup);

}  // namespace orvix::search
