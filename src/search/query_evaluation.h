// Evaluating a parsed query over the nets of an index.
//
// Every leaf word is looked up in the searched nets (wildcard lookup), and
// from each matching word neuron a walk climbs the parents lists to the
// record neurons (user flags & 0xB == 8) that hold it, through content
// neurons (user flags sharing a bit with the net's content flags). Records
// carry their score in their stimulation value and the search key of the
// last word that reached them in their stimulation number. Groups join
// their parts' record sets by operator; AND chains and phrases are
// intersected during the walks by comparing keys; phrases and proximity
// pairs are checked word by word inside each content neuron.
//
// Keys: the caller keeps two counters. key1 hands out search keys (a key
// never ends in hex 0); key2 hands out proximity marks (steps of 0x10000).
// Nothing is cleared between queries: a record whose key is below the
// query's first key holds stale values. validateFindQueryTermKeys restarts
// exhausted counters and clears what the old keys marked.
//
//   uint32_t key1 = 1, key2 = 0x10000;
//   validateFindQueryTermKeys(nets, &key1, &key2);
//   QueryEvaluation q;  q.wordFlags = 0x800;  q.comparison = 3;
//   auto records = findQueryTerm(nets, terms, true, q, &key1, &key2);
//
// Thread-safety: all scratch state lives in the shared neurons; one
// evaluation at a time per brain, under the caller's index lock.
#pragma once

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/neural_net.h"
#include "engine/neuron.h"
#include "search/query_terms.h"
#include "search/neuron_result_sets.h"
#include "search/result_set_joins.h"

namespace orvix::search {

using engine::NeuralNet;
using engine::Neuron;

inline constexpr uint32_t NoChain = 0x7FFFFFFF;

// key + 1, or key + 2 when key + 1 ends in hex 0.
inline uint32_t nextSearchKey(uint32_t key) {
  ++key;
  return (key & 0xF) == 0 ? key + 1 : key;
}
// Reads *key1 and advances it.
inline uint32_t takeSearchKey(uint32_t* key1) {
  const uint32_t k = *key1;
  *key1 = nextSearchKey(k);
  return k;
}

// What a query made only of negations is subtracted from: every record of
// the index (a brain that holds records supplies it).
class AllRowsSource {
 public:
  virtual ~AllRowsSource() = default;
  virtual std::optional<RecordSet> copyOfAllRows() = 0;
  virtual uint64_t maxRows() { return 0x7FFFFFFFFFFFFFFF; }
};

// Where the words of a field's text stand, when the index keeps a table of
// word positions beside its nets. A position counts the content's children
// in order, each repeated by its counter: the slots that the phrase and
// proximity checks of an indexed net count. With a source, those checks
// read the few positions of the query's words instead of the whole content.
class WordPositionSource {
 public:
  virtual ~WordPositionSource() = default;
  // Selects the positions of `content`; false when the table does not
  // describe the content as it stands (the check then reads the content).
  virtual bool selectContent(Neuron* content) = 0;
  // The number of slots of the selected content.
  virtual uint32_t numberOfSlots() = 0;
  // min(numberOfSlots(), wanted): a source may stop counting there.
  virtual uint32_t numberOfSlotsUpTo(uint32_t wanted) { return std::min(numberOfSlots(), wanted); }
  // Appends the ascending positions of `word` in the selected content
  // (nothing when it does not occur there); false when the table turns out
  // damaged there (the check then reads the content).
  virtual bool appendPositionsOfWord(const Neuron* word, std::vector<uint32_t>& out) = 0;
  // The ascending positions of any of `words` (each slot once) in place of
  // `out`'s contents; false as above. The default merges the words' own
  // positions; a source may find them all in one pass.
  virtual bool positionsOfWords(const std::vector<const Neuron*>& words, std::vector<uint32_t>& out);
  // Whether the phrase stands in the selected content: phrase word i (any
  // of phrase[i]) at slot s + i for every i, for some s. 1 yes, 0 no, -1
  // when the source cannot tell. The default intersects the phrase words'
  // positions; a source may answer in one pass that stops at the first
  // place the phrase stands.
  virtual int containsPhrase(const std::vector<std::vector<const Neuron*>>& phrase);
  // Calls visit(slot, left, right) in ascending order for every slot where
  // a word of `left` or of `right` stands (telling which) until visit
  // answers false; false when the source cannot tell. The default merges
  // the two sets' positions; a source may find them in one pass that stops
  // with the visits.
  virtual bool scanPositionsOfWords(const std::vector<const Neuron*>& left, const std::vector<const Neuron*>& right,
                                    const std::function<bool(uint32_t slot, bool left, bool right)>& visit);
  // The IDs of the words at slots [first, last] of the selected content,
  // slot by slot (last < numberOfSlots()); false when the table cannot tell
  // (no such list, or damage there): the check then reads the content.
  virtual bool wordIDsOfSlots(uint32_t first, uint32_t last, std::vector<uint32_t>& out) {
    (void)first, (void)last, (void)out;
    return false;
  }
};

// A record filter: handler(record, content neuron or null, context).
using RecordHandler = bool (*)(Neuron* record, Neuron* content, void* context);

// The values of one evaluation.
struct QueryEvaluation {
  bool stimulate = true;                          // score the records
  const std::vector<Neuron*>* selection = nullptr;  // records must lie under these
  bool all = false;                               // under every (YES) or any (NO) selection neuron
  uint64_t comparison = 3;                        // wildcard comparison options
  uint64_t minCharacters = 3;                     // minimum literals of a wildcard
  uint64_t wordFlags = 0x800;                     // user flags that mark words (never 0)
  RecordHandler handler = nullptr;
  void* context = nullptr;
  AllRowsSource* allRows = nullptr;               // null: negation-only groups give nil
  WordPositionSource* positions = nullptr;        // null: phrases and proximity read the contents
};

// Restarts exhausted key counters: key2 above 0x7FFF0000 clears the string
// scratch keys of every net and becomes 0x10000; key1 negative (as signed)
// clears every stimulation and becomes 1.
void validateFindQueryTermKeys(const std::vector<NeuralNet*>& nets, uint32_t* key1, uint32_t* key2);
// Clears the search keys and scratch keys of the net's strings and
// containers.
void resetSearchKeys(NeuralNet& net);
// resetSearchKeys of each net.
void resetSearchKeysOfNeuralNets(const std::vector<NeuralNet*>& nets);

// One term over the nets: all at once (anywhere) or net by net, the later
// nets' records added while fewer than maxRows are held. nullopt (nil) for
// an invalid term, no nets, or a phrase stopped before its last word; an
// empty set when nothing matched.
std::optional<RecordSet> findQueryTerm(const std::vector<NeuralNet*>& nets, const QueryTerms& term, bool anywhere,
                                       const QueryEvaluation& q, uint32_t* key1, uint32_t* key2);
// Term i searched in net i only; the per-net results are united (any) or
// intersected.
std::optional<RecordSet> findQueryTerms(const std::vector<NeuralNet*>& nets, const std::vector<QueryTerms>& terms,
                                        bool any, const QueryEvaluation& q, uint32_t* key1, uint32_t* key2);

// Stimulates the words of the query and, through their parents, the
// containers above them: with a handler the word's value is handler(word),
// else its global weight (with *key, advanced) scaled by the length ratio.
// Does nothing without a handler or a key.
using WordWeightHandler = float (*)(Neuron* word);
// How stimulateWithQueryTerms finds and weighs the query's words.
struct QueryStimulation {
  uint64_t comparison = 3;              // wildcard comparison options
  uint64_t minCharacters = 3;           // minimum literals of a wildcard
  uint64_t wordFlags = 0x800;           // user flags that mark words in a net that is not indexed
  WordWeightHandler handler = nullptr;  // the value of a word; null: its global weight scaled by the length ratio
  uint32_t* key = nullptr;              // the counting key of the global weights, advanced; used without a handler
};
void stimulateWithQueryTerms(NeuralNet& net, const QueryTerms& query, const QueryStimulation& stimulation);
// Adds to the parents' values (k × x / g, or 1 when the word's children
// weight g is 0) and numbers, climbing through plain containers.
void stimulateParentsOfNeuron(Neuron* n, float x);

// Related strings as the query keeps them: each set of strings becomes a
// list; nullopt for no entries.
std::optional<RelatedStrings> relatedStringsForQueryTerms(const QHash<QString, QSet<QString>>& related);

// Whether ancestor is reached from n through parents (depth-limited).
bool isDescendantOfNeuron(Neuron* n, const Neuron* ancestor);

}  // namespace orvix::search
