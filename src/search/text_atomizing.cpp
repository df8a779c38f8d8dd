/*
 * Turns text into word neurons and containers of them, and looks such neurons up again. Creation
 * runs from collectWords, which cuts the text into pieces, to createWordNeuron and, where one
 * neuron is to stand for the whole, on to createContainerOfNeurons. The net's atomizeWords2Strings
 * setting decides whether a word is one string neuron or a container of character neurons;
 * creation, lookup and hash set-up all branch on it, so they have to see the same setting.
 * Multi-word substring searches count in scratch fields of the neurons, so two of them must not
 * run at once on one net.
 */
#include "search/text_atomizing.h"

#include <algorithm>

#include "engine/atomic.h"
#include "engine/atomic_string.h"
#include "platform/assertions.h"
#include "search/container_lookup.h"
#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/string_cleaning.h"
#include "text/surrogate_pairs.h"
#include "text/word_separation.h"

namespace orvix::search {

using engine::AtomicCharacter;
using engine::CharacterType;
using engine::DendriformPool;
using engine::MetaType;
using engine::StringType;
using engine::poolCounter;
using engine::poolNeuron;
using text::SeparatorRangeFlag;

namespace {

// The pointer belongs to the string and is good only while the string lives unchanged.
const char16_t* unitsOf(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The character neuron of c: found, or made when `create`.
Ref<Neuron> characterNeuron(NeuralNet& net, char16_t c, bool create) {
  if (create) return net.createNeuronWithCharacter(c);
  // A probe that carries just the value to search for. The answer may be null, which lookupWord
  // takes to mean that the word is unknown.
  Ref<AtomicCharacter> probe = AtomicCharacter::make(c);
  return Ref<Neuron>(net.lookupNeuronEqualToAtomicOfType(probe.get(), CharacterType));
}

void applyFlags(Neuron* n, uint64_t length, const WordFlags& flags) {
  // With minSymbolLen 8, a piece of 7 units gets wordFlags and one of 8 gets symbolFlags. A zero
  // choice leaves the neuron's flags as they are.
  uint64_t f = length < flags.minSymbolLen ? flags.wordFlags : flags.symbolFlags;
  if (f) n->setUserFlags(f);
}

// The pieces of units[0, length) as word neurons, with flags; at most
// `limit` ranges are used (the options' maxComponentCount is not read). The
// text is separated in slices that end where a word meets a separator, so a
// long text costs no more than the words it gives, and words and separator
// runs come out as for the whole text.
void collectWords(NeuralNet& net, const char16_t* units, uint64_t length, const AtomizingOptions& options,
                  uint64_t limit, std::vector<Ref<Neuron>>& out) {
  if (!units || length == 0) return;
  const uint8_t* separators = options.separators;
  // The default table is needed here to find slice ends; wordsOfCharacters below still gets the
  // caller's pointer, which may be null.
  const uint8_t* set = separators ? separators : text::defaultWordSeparators();
  // Chinese, Japanese and Korean text becomes its Asian pieces
  // (text::forEachAsianPiece), which query words are looked up as.
  const bool splitAsian = text::FastWordEnumerator::splitAsianWords();
  constexpr uint64_t kSlice = 1 << 16;
  // Kept between calls on the same thread to save allocations. Nothing called from the loop below
  // may come back into collectWords, as it would overwrite ranges still to be read.
  thread_local std::vector<Range> ranges;
  // Counts ranges, not neurons: separator runs and pieces that give no neuron use up the limit
  // too.
  uint64_t used = 0;
  for (uint64_t start = 0; start < length && used < limit;) {
    uint64_t end = std::min(length, start + kSlice);
    // Moves the end on to the first separator after a word, so neither a word nor a separator run
    // is cut. If a slice of "ab  cd" would end after "a", it is stretched to "ab", and the next
    // one starts with both spaces.
    while (end < length &&
           !(text::isSeparatorAt(set, units, end, length) && !text::isSeparatorAt(set, units, end - 1, length)))
      ++end;
    const uint64_t sliceLength = end - start;
    // At most one Asian piece per unit.
    const uint64_t room = sliceLength + 1;
    if (ranges.size() < room) ranges.resize(room);
    const uint64_t n = text::wordsOfCharacters(
        units + start, sliceLength,
        {.separators = separators,
         .withSeparators = options.withSeparators,
         .minLen = options.minWordLen,
         .splitAsianWords = splitAsian},
        ranges.data());
    for (uint64_t i = 0; i < n && used < limit; ++i, ++used) {
      // The flag travels inside the length and has to be masked off before the length is used.
      // Separator runs become neurons like words but get no word or symbol flags.
      bool separatorRun = ranges[i].length & SeparatorRangeFlag;
      uint64_t len = ranges[i].length & ~SeparatorRangeFlag;
      // Locations count from the start of the slice, hence the added start.
      Ref<Neuron> word = createWordNeuron(net, units + start + ranges[i].location, len, options.wordMode);
      if (!word) continue;
      if (!separatorRun) applyFlags(word.get(), len, options.flags);
      out.push_back(std::move(word));
    }
    start = end;
  }
  // After a very long slice the buffer is given back; swapping with an empty vector frees the
  // memory, which clear() would not do.
  if (ranges.size() > (1u << 20)) std::vector<Range>().swap(ranges);
}

// The raw pointers are borrowed from `neurons`, which keeps them alive during the call. An empty
// list answers null.
Ref<Neuron> containerOf(NeuralNet& net, const std::vector<Ref<Neuron>>& neurons, uint64_t mode) {
  std::vector<Neuron*> raw;
  raw.reserve(neurons.size());
  for (const Ref<Neuron>& n : neurons) raw.push_back(n.get());
  return createContainerOfNeurons(net, raw.data(), raw.size(), mode);
}

// A present result holds at least one word, which lets the callers use the first one without a
// check. A minimum length of 0 is raised to 1.
std::optional<QStringList> wordsOfString(const QString& string, uint64_t minLen) {
  if (string.isEmpty()) return std::nullopt;
  auto words = text::wordsUsingDefaultSeparation(string, std::max<uint64_t>(minLen, 1));
  if (!words || words->isEmpty()) return std::nullopt;
  return words;
}

}  // namespace

Ref<Neuron> createWordNeuron(NeuralNet& net, const char16_t* units, uint64_t length, uint64_t wordMode) {
  if (!units || length == 0) return nullptr;
  if (net.atomizeWords2Strings()) return net.createNeuronWithCharacters(units, length);
  // One neuron per UTF-16 unit, so a surrogate pair gives two. lookupWord walks the units in the
  // same way, and the two must stay alike for words to be found again.
  std::vector<Ref<Neuron>> characters;
  for (uint64_t i = 0; i < length; ++i)
    if (Ref<Neuron> c = characterNeuron(net, units[i], true)) characters.push_back(std::move(c));
  return containerOf(net, characters, wordMode);
}

Ref<Neuron> createContainerOfNeurons(NeuralNet& net, Neuron* const* neurons, uint64_t count, uint64_t mode) {
  if (!neurons || count == 0) return nullptr;
  // A single neuron of this net may need no new container: ContainerSelf returns it whatever it
  // is, otherwise it is returned if it is a container already. ContainerAlways turns both
  // shortcuts off.
  if (count == 1 && !(mode & ContainerAlways) && neurons[0]->isPartOfNeuralNet(&net)) {
    if (mode & ContainerSelf) return Ref<Neuron>(neurons[0]);
    if (!neurons[0]->atomic() && neurons[0]->isContainer()) return Ref<Neuron>(neurons[0]);
  }
  std::vector<Entry> entries;
  // Compared with the full mask, so a mode that has just some of these bits does not count. Here
  // repeated neurons stay separate entries of 1.
  if (count > 1 && (mode & ContainerKeepEntries) == ContainerKeepEntries) {
    for (uint64_t i = 0; i < count; ++i) entries.push_back({neurons[i], 1});
  } else {
    // lookupWord and lookupString build their entries with the same function, so a change to one
    // side has to be made on the other.
    entries = runLengthEntries(neurons, count);
  }
  return containerWithEntries(net, entries, mode);
}

std::vector<Ref<Neuron>>& addAtomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                                                 std::vector<Ref<Neuron>>& array, const AtomizingOptions& options) {
  // Passes NotFound where the limit goes, so options.maxComponentCount has no effect here. New
  // neurons are added behind those already in the array.
  collectWords(net, units, length, options, NotFound, array);
  return array;
}

std::vector<Ref<Neuron>> atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                                             const AtomizingOptions& options) {
  std::vector<Ref<Neuron>> array;
  collectWords(net, units, length, options, NotFound, array);
  return array;
}

std::vector<Ref<Neuron>>& addAtomicsOfString(NeuralNet& net, const QString& string, std::vector<Ref<Neuron>>& array,
                                             const AtomizingOptions& options) {
  return addAtomicsOfCharacters(net, unitsOf(string), string.size(), array, options);
}

std::vector<Ref<Neuron>> atomicsOfString(NeuralNet& net, const QString& string, const AtomizingOptions& options) {
  return atomicsOfCharacters(net, unitsOf(string), string.size(), options);
}

uint64_t atomicsOfCharacters(NeuralNet& net, const char16_t* units, uint64_t length, Ref<Neuron>* atomics,
                             const AtomizingOptions& options) {
  if (!atomics) return 0;
  std::vector<Ref<Neuron>> words = atomicsOfCharacters(net, units, length, options);
  // The buffer must have room for all the pieces: no size is passed, and the count is known only
  // from the answer.
  std::move(words.begin(), words.end(), atomics);
  return words.size();
}

Ref<Neuron> atomizeCharacters(NeuralNet& net, const char16_t* units, uint64_t length,
                              const AtomizingOptions& options) {
  std::vector<Ref<Neuron>> words;
  // Here maxComponentCount is the limit, so a longer text is represented by its first pieces
  // alone. If no piece gives a neuron, the answer is null.
  collectWords(net, units, length, options, options.maxComponentCount, words);
  return containerOf(net, words, options.stringMode);
}

Ref<Neuron> atomizeString(NeuralNet& net, const QString& string, const AtomizingOptions& options) {
  if (string.isEmpty()) return nullptr;
  return atomizeCharacters(net, unitsOf(string), string.size(), options);
}

// Builds up to three levels: words into components with componentMode, and components into the
// text with textMode.
Ref<Neuron> atomizeText(NeuralNet& net, const QString& text, const uint8_t* componentSeparators,
                        const AtomizingOptions& options) {
  ORVIX_ASSERT(componentSeparators != nullptr);  // componentSeparators!=NULL
  if (text.isEmpty()) return nullptr;
  const char16_t* units = unitsOf(text);
  // One slot more than there are units, since a text of n separators can be cut into n + 1
  // components.
  std::vector<Range> components(text.size() + 1);
  uint64_t n = text::componentsOfCharacters(units, text.size(), componentSeparators, components.data());
  std::vector<Ref<Neuron>> containers;
  for (uint64_t i = 0; i < n; ++i) {
    std::vector<Ref<Neuron>> words;
    collectWords(net, units + components[i].location, components[i].length, options, NotFound, words);
    Ref<Neuron> component = containerOf(net, words, options.componentMode);
    // An empty component gives no words and so no container; it is left out and takes no place in
    // the text.
    if (!component) continue;
    // If componentMode lets a single word stand for its component, these flags land on that word
    // neuron itself.
    if (options.componentFlags) component->setUserFlags(options.componentFlags);
    containers.push_back(std::move(component));
  }
  return containerOf(net, containers, options.textMode);
}

// ---- lookups ----

Neuron* lookupWord(NeuralNet& net, const QString& word) {
  if (word.isEmpty()) return nullptr;
  if (net.atomizeWords2Strings()) return net.lookupNeuronWithCharacters(unitsOf(word), word.size());
  std::vector<Neuron*> characters;
  for (QChar c : word) {
    Ref<Neuron> n = characterNeuron(net, c.unicode(), false);
    // A word with an unknown character cannot be in the net, so the search ends at once.
    if (!n) return nullptr;
    characters.push_back(n.get());
  }
  return lookupContainerWithEntries(net, runLengthEntries(characters.data(), characters.size()));
}

Neuron* lookupString(NeuralNet& net, const QString& string) {
  auto words = wordsOfString(string, 1);
  if (!words) return nullptr;
  std::vector<Neuron*> neurons;
  for (const QString& w : *words) {
    Neuron* n = lookupWord(net, w);
    // One unknown word is enough to fail the whole string.
    if (!n) return nullptr;
    neurons.push_back(n);
  }
  // A single word is answered as itself, without looking for a container around it.
  if (neurons.size() == 1) return neurons[0];
  return lookupContainerWithEntries(net, runLengthEntries(neurons.data(), neurons.size()));
}

// Answers nullopt when the string has no words or one of them is unknown, but an empty array when
// all words are known and no parent qualifies. A single word answers that word's neuron, not its
// parents.
std::optional<FastArray<Neuron>> lookupSubstring(NeuralNet& net, const QString& string, bool phrase) {
  auto words = wordsOfString(string, 1);
  if (!words) return std::nullopt;
  std::vector<Neuron*> query;
  for (const QString& w : *words) {
    Neuron* n = lookupWord(net, w);
    if (!n) return std::nullopt;
    query.push_back(n);
  }
  if (query.size() == 1) return FastArray<Neuron>::arrayWithObject(query[0]);
  // Each parent counts how many query word occurrences it holds.
  for (Neuron* w : query) {
    // swapIn comes before the pool is read, and the later loops over the same words rely on it.
    // All counters are zeroed before any counting starts: done in one loop, the second word would
    // wipe what the first had counted on a shared parent.
    w->swapIn();
    const DendriformPool& parents = *w->parentsPool();
    for (uint64_t i = 0; i < parents.count; ++i) poolNeuron(parents, i)->temporary.creation.counter = 0;
  }
  for (Neuron* w : query) {
    const DendriformPool& parents = *w->parentsPool();
    for (uint64_t i = 0; i < parents.count; ++i) poolNeuron(parents, i)->temporary.creation.counter++;
  }
  FastArray<Neuron> result;
  // A match must contain the first word, so that word's parents are all the candidates needed.
  const DendriformPool& candidates = *query[0]->parentsPool();
  for (uint64_t i = 0; i < candidates.count; ++i) {
    Neuron* c = poolNeuron(candidates, i);
    // For a query of three words, a parent whose counter stands at 2 lacks one of them and is
    // passed over.
    if (c->temporary.creation.counter != query.size()) continue;
    c->temporary.creation.counter = 0;  // each candidate once
    if (phrase) {
      // Needed before the children are read; up to here just the query words were swapped in.
      c->swapIn();
      const DendriformPool& children = *c->childrenPool();
      // Counts the query words matched so far in a row, and so is also the place of the word
      // expected next.
      uint64_t index = 0;
      bool match = false;
      for (uint64_t k = 0; k < children.count && !match; ++k) {
        Neuron* child = poolNeuron(children, k);
        // A child with counter 3 stands for three equal words in a row and is tried three times.
        for (uint64_t r = poolCounter(children, k); r > 0 && !match; --r) {
          if (child == query[index]) match = ++index == query.size();
          else index = child == query[0] ? 1 : 0;
        }
      }
      if (!match) continue;
    }
    result.addObject(c);
  }
  return result;
}

uint64_t lookupWordsOfString(NeuralNet& net, const QString& string, uint64_t minWordLen, Neuron** atomics) {
  if (!atomics) return 0;
  // The cast chooses the overload with the skipped list; a bare nullptr would fit the output
  // buffer overload as well.
  std::vector<Neuron*> found = lookupWordsOfString(net, string, minWordLen, static_cast<QStringList*>(nullptr));
  std::copy(found.begin(), found.end(), atomics);
  return found.size();
}

std::vector<Neuron*> lookupWordsOfString(NeuralNet& net, const QString& string, uint64_t minWordLen,
                                         QStringList* skipped) {
  std::vector<Neuron*> found;
  auto words = wordsOfString(string, minWordLen);
  if (!words) return found;
  for (const QString& w : *words) {
    // Unknown words leave no gap, so places in the result need not match places in the string.
    // `skipped` is appended to, not cleared, and gets the words after the net's conversion table
    // was applied.
    if (Neuron* n = lookupWord(net, w)) found.push_back(n);
    else if (skipped) skipped->append(text::stringByApplyingConversionTable(w, net.conversionTable()));
  }
  return found;
}

// ---- set-up ----

bool initHashForStrings(NeuralNet& net) {
  // The hash is set up for the type of neuron that words are made of, so the net's word setting
  // has to be final before this call.
  if (net.atomizeWords2Strings()) return net.initHashForType(StringType, engine::AtomicString::maxHash());
  return net.initHashForType(CharacterType, AtomicCharacter::maxHash());
}

// The string neurons, and every container when words are string values.
void resetStimulationOfStrings(NeuralNet& net) {
  net.resetStimulationOfAtomicsOfType(net.atomicTypeOfStrings());
  // Without string neurons words are containers themselves, and this function leaves containers
  // alone.
  if (net.atomicTypeOfStrings() == StringType) net.resetStimulationOfMetaNeurons();
}

void resetStimulationAndFiredStateOfStrings(NeuralNet& net, bool fired) {
  // The same fired value goes to the atomics here and, when words are strings, to the containers
  // below.
  net.resetStimulationAndFiredState(fired, net.atomicTypeOfStrings());
  if (net.atomicTypeOfStrings() == StringType) net.resetStimulationAndFiredStateOfMetaNeurons(fired);
}

void resetFiredStateOfStrings(NeuralNet& net) {
  net.resetFiredStateOfAtomicsOfType(net.atomicTypeOfStrings());
  // Follows the same rule as the two resets above: containers are included just when words are
  // string values.
  if (net.atomicTypeOfStrings() == StringType) net.resetFiredStateOfMetaNeurons();
}

// Prepares a net for text: tables first, then the settings, the hash last. Split length 4 and
// factor 0.8 are fixed here and cannot be set through `setup`.
void optimizeForTexts(NeuralNet& net, const TextNetSetup& setup) {
  text::initSeparatorsAndTables();
  net.setMutable(false);
  net.setCanDream(setup.canDream);
  net.setSplitMode(setup.splitMode);
  net.setMinSplitLen(4);
  net.setDynamicSplitLen(0.8f);
  net.setCanSwap(setup.canSwap, setup.cacheSize);
  net.setDefaultThreshold(setup.defaultThreshold);
  net.setAtomizeWords2Strings(setup.atomizeWords2Strings);
  // Has to follow setAtomizeWords2Strings, which it reads back to choose between the string and
  // the character hash. Its result is not passed on.
  initHashForStrings(net);
}

}  // namespace orvix::search
