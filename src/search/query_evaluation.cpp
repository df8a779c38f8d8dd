/*
 * Evaluates a tree of query terms against one or more neural nets and returns the matching
 * records, with scores on request; it also spreads stimulation from words and searches word
 * positions. A search runs from findQueryTerm or findQueryTerms through evaluateRoot to groups and
 * leaves, and a leaf looks up its words and climbs their parents to the records. Lookups
 * communicate through scratch fields on the neurons: a record carries a search key and a running
 * value, a word carries a mark and a phrase position. Keys from earlier searches are recognised
 * only by being smaller, so validateFindQueryTermKeys has to restart the counters before they grow
 * too large.
 */
#include "search/query_evaluation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/assertions.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/query_matching.h"
#include "search/query_phrase_check.h"
#include "search/wildcard_lookup.h"
#include "text/buffer_compare.h"
#include "text/fast_word_enumerator.h"
#include "text/wildcard.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

using detail::containsSorted;
using detail::PhraseContext;
using detail::PositionWords;
using detail::searchKeyOf;
using detail::setSearchKeyOf;
using detail::TextCheck;
using detail::verifyPhraseOrProximity;
using detail::wordKey;

constexpr uint64_t kInitialResults = 4096;

// Scratch score of a neuron: a word holds the score its walk starts with, a record the sum
// gathered so far. On a record it means something only while the search key is at least K0 of the
// running search.
inline float& valueOf(Neuron* n) { return n->temporary.stimulation.value; }
// Bit 0x4 is left out, so flags 0xC and 0x8 both give 0x8, a record. The walks treat 0 as a
// container to climb through.
inline uint16_t maskedKind(const Neuron* n) { return n->userFlags() & 0xB; }
inline bool isRecord(const Neuron* n) { return maskedKind(n) == 0x8; }

// A word key holds a phrase position in its low 16 bits and a proximity mark above them. A neuron
// that is no KognarNeuron has no such field and is left as it is.
void setWordKey(Neuron* n, uint32_t key) {
  if (KognarNeuron* k = asKognar(n)) k->tempData.key = key;
}
// Gives 0 for a neuron without a cached weight, so callers test for a value above 0 before
// dividing by it.
float childrenWeight(Neuron* n) {
  KognarNeuron* k = asKognar(n);
  return k ? k->cachedGlobalWeightOfChildren() : 0.0f;
}

// State shared by a whole search; evaluateGroup changes rootTerm and byPlaces for its parts and
// puts them back afterwards.
struct QueryContext {
  bool all = false;
  AllRowsSource* brain = nullptr;
  const QueryTerms* rootTerm = nullptr;
  std::vector<NeuralNet*> nets;
  // Null means no restriction; makeContext also turns an empty selection into null.
  const std::vector<Neuron*>* selection = nullptr;
  // Filled by the first group whose parts are all negated and then reused, so the rows are copied
  // and filtered once per context.
  std::optional<RecordSet> allRows;
  uint64_t comparison = 0;
  uint64_t minCharacters = 0;
  uint64_t wordFlags = 0;
  uint64_t numberOfNets = 0;
  RecordHandler handler = nullptr;
  void* context = nullptr;
  WordPositionSource* positions = nullptr;
  // Inside a group holding Asian text: a proximity operator is decided by
  // the places of its operands alone (see evaluateGroup).
  bool byPlaces = false;
  // The words of the leaves under each mark, per phrase word (one for a
  // single word): an operand of a proximity pair stands where one of its
  // leaves stands whole.
  std::unordered_map<uint32_t, std::vector<std::vector<std::vector<const Neuron*>>>> operandLeaves;
  // Every word a lookup of this evaluation marked: the only words whose
  // scratch key can hold one of this evaluation's marks or phrase positions
  // (the marks grow from query to query; phrase positions are cleared when
  // their phrase ends).
  std::vector<Neuron*> marked;
};

struct RecordCollector {
  RecordSet* result = nullptr;
  const std::vector<Neuron*>* selection = nullptr;
  bool all = false;
};

// ---- ancestry ----

bool descends(Neuron* n, const Neuron* ancestor, int depth, std::unordered_set<const Neuron*>& seen) {
  // Tested before anything else, so a neuron counts as its own descendant.
  if (n == ancestor) return true;
  // The seen set visits a shared parent once and ends cycles; the depth bound limits the recursion
  // on long chains.
  if (depth > 512 || !seen.insert(n).second) return false;
  n->ensureParentsInMemory();
  const DendriformPool* pool = n->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i)
    if (descends(poolNeuron(*pool, i), ancestor, depth + 1, seen)) return true;
  return false;
}

// Appends the record if it satisfies the selection: under every selected neuron when all is set,
// otherwise under at least one. Returns whether it was added, which the walk reports as
// acceptance.
bool addRecordToResult(Neuron* record, RecordCollector& collector) {
  if (collector.selection) {
    bool any = false;
    for (Neuron* s : *collector.selection) {
      const bool under = isDescendantOfNeuron(record, s);
      if (collector.all && !under) return false;
      any = any || under;
    }
    if (!collector.all && !any) return false;
  }
  collector.result->push_back(record);
  return true;
}

// ---- walks ----

struct Walk {
  // Settings of one lookup, fixed for all its words in one net. A is the key a chained record must
  // already carry, K the key this lookup puts on records it accepts, and K0 the lowest key of the
  // running search.
  bool scoring, collecting, verifying, chained, filtered;
  uint32_t A, K, K0;
  uint64_t contentFlags, numberOfNets;
  const QueryContext* q;
  RecordCollector* collector;
  PhraseContext* phrase;
};

// Decides what one hit does to a record and returns true only if this lookup newly accepts it. The
// key on the record serves as a duplicate check, as the link between chained lookups and as the
// sign that its value belongs to this search.
bool recordRule(const Walk& w, Neuron* record, Neuron* content, float m, int& verification) {
  auto verified = [&] {
    // The text check runs at most once per content neuron and only when a record needs it;
    // visitContent keeps the outcome for the content's other records.
    if (verification < 0) verification = verifyPhraseOrProximity(content, *w.phrase, w.K) ? 1 : 0;
    return verification == 1;
  };
  float add = 0;
  if (w.scoring) {
    const float g = childrenWeight(content);
    // Weighs the hit against the content's children. With m = 6 and g = 4, a single net gives 36 /
    // 4 = 9, several nets give 6 / 4 = 1.5.
    if (w.numberOfNets <= 1)
      add = g > 0 ? m * m / g : m;
    else
      add = g > 0 ? m / g : 1.0f;
  }
  const uint32_t key = searchKeyOf(record);
  if (!w.scoring) {
    // Chained, only a record still holding A passes, and accepting it changes the key to K, so a
    // second word cannot add it again. Unchained, a record already holding K is the duplicate.
    if (w.chained ? key != w.A : key == w.K) return false;
    if (w.filtered && !w.q->handler(record, content, w.q->context)) return false;
    if (w.verifying && !verified()) return false;
    setSearchKeyOf(record, w.K);
    return w.collecting ? addRecordToResult(record, *w.collector) : true;
  }
  if (w.chained) {
    if (w.verifying) {
      bool accepted = false;
      // Only the acceptance depends on the chain and the text check. The value below is raised in
      // either case, so a record refused here still gains score.
      if (key == w.A && verified()) {
        setSearchKeyOf(record, w.K);
        accepted = addRecordToResult(record, *w.collector);
      }
      // A key below K0 dates from an earlier search, so the old value is overwritten. With K0 =
      // 100, a record at key 40 starts at add and moves to 100; one at 100 or above, including one
      // just set to K, adds to its sum.
      if (searchKeyOf(record) < w.K0) {
        valueOf(record) = add;
        setSearchKeyOf(record, w.K0);
      } else {
        valueOf(record) += add;
      }
      return accepted;
    }
    if (key == w.A) {
      setSearchKeyOf(record, w.K);
      valueOf(record) += add;
      return w.collecting ? addRecordToResult(record, *w.collector) : true;
    }
    if (key < w.K0) {
      valueOf(record) = add;
      setSearchKeyOf(record, w.K0);
    } else {
      valueOf(record) += add;
    }
    return false;
  }
  if (w.filtered && !w.q->handler(record, content, w.q->context)) return false;
  // Another word of the same lookup already reached this record: it gains score but is not
  // collected twice.
  if (key == w.K) {
    valueOf(record) += add;
    return false;
  }
  // The old key has to be compared before it is overwritten with K, or a stale value could no
  // longer be told from a current one.
  if (key < w.K0)
    valueOf(record) = add;
  else
    valueOf(record) += add;
  setSearchKeyOf(record, w.K);
  if (!w.collecting) return true;
  if (w.verifying && !verified()) return false;
  return addRecordToResult(record, *w.collector);
}

bool visit(const Walk& w, Neuron* n, float x, int depth);

// Handles a neuron carrying the content flags: its record parents are judged by recordRule, and
// containers among its parents are climbed further. Parents of any other kind are passed over.
bool visitContent(const Walk& w, Neuron* c, float x, int depth) {
  c->ensureParentsInMemory();
  bool accepted = false;
  // -1 means not checked yet, then 0 or 1. It belongs to this content alone, since the text check
  // reads this content.
  int verification = -1;
  const DendriformPool* pool = c->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* p = poolNeuron(*pool, i);
    const float m = float(poolCounter(*pool, i)) * x;
    const uint16_t kind = maskedKind(p);
    // The call stands left of the || so that it runs even after an earlier acceptance; the other
    // way round, later records would get neither key nor score.
    if (kind == 0x8)
      accepted = recordRule(w, p, c, m, verification) || accepted;
    else if (kind == 0)
      accepted = visit(w, p, m, depth + 1) || accepted;
  }
  return accepted;
}

// Climbs from a word through containers until it reaches content, multiplying x by the counter of
// each step. A word held twice by a part that its content holds three times arrives with 6 times
// its starting x.
bool visit(const Walk& w, Neuron* n, float x, int depth) {
  if (depth > 256) return false;  // a cycle of containers cannot recurse forever
  n->ensureParentsInMemory();
  if (n->userFlags() & w.contentFlags) return visitContent(w, n, x, depth);
  if (maskedKind(n) != 0) return false;
  bool accepted = false;
  const DendriformPool* pool = n->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i)
    accepted = visit(w, poolNeuron(*pool, i), float(poolCounter(*pool, i)) * x, depth + 1) || accepted;
  return accepted;
}

// Length compared with the query word's when scoring. Atomic types other than strings and
// characters give 0, which makes the length ratio 0 for a query word of positive length.
uint64_t lengthForScore(Neuron* word) {
  const engine::Atomic* a = word->atomic();
  if (!a) return numberOfCharactersInContainer(word);
  if (a->type() == engine::StringType) return lengthOfNeuron(word);
  if (a->type() == engine::CharacterType) return 1;
  return 0;
}

// Input of one word lookup across all nets of the context. With result null the lookup only marks
// the records with K, which is how the earlier words of a phrase narrow the set for the last one.
struct WordLookup {
  bool scoring = false;
  QString word, previousWord;
  RecordSet* result = nullptr;
  uint32_t chain = NoChain, K = 0, K0 = 0;
  std::vector<Neuron*>* collected = nullptr;
  uint32_t* positions = nullptr;
  // j is the 1-based place of the word in its phrase and n the number of phrase words; j stays 0
  // when the word has no place of its own.
  uint64_t j = 0, n = 1;
  const QueryTerms* partner = nullptr;
  uint32_t partnerKey = 0, mark = 0;
  Neuron* partnerHit = nullptr;
  Neuron** singleHit = nullptr;
  bool phrase = false;
  std::vector<Neuron*>* found = nullptr;  // gets every word the lookup kept
};

// Looks a word up in each net, marks the words found and walks from them to the records. Returns
// how many found words led to at least one accepted record, not the number of records. The caller
// stores the current key in l.K beforehand, and the key is advanced at once so that no later
// lookup shares it.
uint64_t findWordInNeuralNets(QueryContext& q, WordLookup& l, uint32_t* key1) {
  *key1 = nextSearchKey(*key1);
  uint64_t count = 0;
  for (NeuralNet* net : q.nets) {
    // Phrase words are looked up with bit 8 of the comparison cleared, while the PhraseContext
    // below receives the comparison unchanged.
    const uint64_t comparison = l.phrase ? (q.comparison & ~uint64_t(8)) : q.comparison;
    auto found = net->indexed()
                     ? lookupAtomicStringsMatchingWildcard(*net, l.word, comparison, q.minCharacters)
                     : lookupAtomicStringsMatchingWildcard(*net, l.word, q.wordFlags, comparison, q.minCharacters);
    if (!found) continue;
    PhraseContext p;
    p.collected = l.collected;
    p.wordCount = l.n;
    p.wordFlags = q.wordFlags;
    p.comparison = q.comparison;
    p.rootTerm = q.rootTerm;
    p.partner = l.partner;
    p.distance = l.partner ? l.partner->proximityDistance() + l.partner->proximityDistanceOffset() : 0;
    p.marks[0] = l.partnerKey;
    p.marks[1] = l.mark;
    // A partner's single hit is handed on only in the net it belongs to, as its neuron means
    // nothing in another net.
    p.partnerHit = l.partnerHit && l.partnerHit->netID() == net->netID() ? l.partnerHit : nullptr;
    p.indexed = net->indexed();
    p.byPlaces = q.byPlaces;
    if (l.partner && q.byPlaces)
      if (auto it = q.operandLeaves.find(l.partnerKey); it != q.operandLeaves.end()) p.partnerLeaves = &it->second;
    p.table = q.positions;
    p.marked = &q.marked;
    RecordCollector collector{l.result, q.selection, q.all};

    std::vector<Neuron*> kept;
    const uint64_t W = text::wildcardLength(l.word);
    uint32_t r = 0;
    for (Neuron* word : *found) {
      if (word->numberOfParents() == 0) continue;
      if (l.scoring) {
        KognarNeuron* k = asKognar(word);
        // Each weight computation gets a key of its own, and the counter moves on even when the
        // word is then dropped for having no positive weight.
        const float weight = k ? k->globalSymbolWeightKey(*key1) : 0.0f;
        *key1 = nextSearchKey(*key1);
        if (!(weight > 0)) continue;
        const uint64_t L = lengthForScore(word);
        // Scales the weight by how closely the lengths agree: a found word of 8 characters for a
        // query word of length 6 keeps 6 / 8 = 0.75 of it. The test for zero lengths avoids
        // dividing by zero.
        const double ratio = std::max(L, W) ? double(std::min(L, W)) / double(std::max(L, W)) : 0.0;
        valueOf(word) = float(double(weight) * ratio);
      }
      if (l.collected) {
        l.collected->push_back(word);
        const uint32_t pos = wordKey(word) & 0xFFFF;
        // A nonzero position shows that an earlier place of this phrase already found the word. It
        // keeps that position and only takes the new mark, because a word has room for one
        // position.
        if (pos != 0) {
          setWordKey(word, pos | l.mark);
          if (r == 0) r = pos;
        } else {
          setWordKey(word, uint32_t(l.j) | l.mark);
        }
      } else {
        setWordKey(word, l.mark);
      }
      kept.push_back(word);
      if (l.found) l.found->push_back(word);
      if (q.positions) q.marked.push_back(word);
    }
    if (l.positions && l.j >= 1) {
      // Records which position stands for place j. In "to be to be" the third and fourth lookups
      // find words already numbered 1 and 2, so the array becomes 1, 2, 1, 2.
      uint32_t& entry = l.positions[l.j - 1];
      if (kept.size() == 1 && r != 0)
        entry = r;
      else if (l.j < 2)
        entry = uint32_t(l.j);
      else if (!l.previousWord.isNull() &&
               text::equalStringsUsingConversionTable(l.word, l.previousWord, net->conversionTable()))
        entry = l.positions[l.j - 2];
      else
        entry = uint32_t(l.j);
      if (l.result) {
        // The array goes to the phrase check only when it differs from 1, 2, 3 and so on, and only
        // in the lookup that collects records, when all places are filled in.
        bool plain = true;
        for (uint64_t i = 0; i < l.n && plain; ++i) plain = l.positions[i] == i + 1;
        if (!plain) p.positions = l.positions;
      }
    }
    p.ownHit = kept.size() == 1 ? kept[0] : nullptr;

    Walk w;
    w.scoring = l.scoring;
    w.collecting = l.result != nullptr;
    w.verifying = w.collecting && (l.collected || l.partner);
    w.chained = l.chain != NoChain;
    // A chained lookup accepts only records that an earlier lookup let through, so the handler is
    // not asked again.
    w.filtered = q.handler && !w.chained;
    w.A = l.chain;
    w.K = l.K;
    w.K0 = l.K0;
    w.contentFlags = net->contentFlags();
    w.numberOfNets = q.numberOfNets;
    w.q = &q;
    w.collector = &collector;
    w.phrase = &p;
    // Marking is finished for all kept words before the first walk starts, because the phrase
    // check during a walk reads the keys of the words.
    for (Neuron* word : kept) {
      const float x = l.scoring ? valueOf(word) : 1.0f;
      if (visit(w, word, x, 0)) {
        ++count;
        if (l.singleHit) *l.singleHit = word;
      }
    }
    // The single hit stands only if exactly one word over all nets so far led to a record. Since
    // count runs across nets, a hit from an earlier net survives a later net without hits.
    if (l.singleHit && count != 1) *l.singleHit = nullptr;
  }
  return count;
}

// ---- evaluation of the query tree ----

struct TermArgs {
  uint32_t mark = 0;
  const QueryTerms* partner = nullptr;
  uint32_t partnerKey = 0x10000;
  Neuron* partnerHit = nullptr;
  Neuron** singleHit = nullptr;
  uint32_t* chain = nullptr;  // in and out
  bool positive = true;
  bool stimulate = true;
  bool* singleWord = nullptr;
  bool negated = false;  // the term's effective NOT
};

bool isAndLike(int32_t op) {
  return op == QueryAnd || op == QueryNear || op == QueryBefore || op == QueryAfter || op == QueryNext;
}
bool isProximity(int32_t op) { return op == QueryNear || op == QueryBefore || op == QueryAfter || op == QueryNext; }

std::optional<RecordSet> evaluate(QueryContext& q, const QueryTerms& term, TermArgs a, uint32_t* key1, uint32_t K0,
                                  uint32_t* key2);

// Evaluates a string term as one word or as a phrase. On return the chain names the key carried by
// the accepted records, or NoChain when no single key describes them. An absent result means there
// was nothing to look up or the phrase broke off early; an empty set means the last lookup matched
// no record.
std::optional<RecordSet> evaluateLeaf(QueryContext& q, const QueryTerms& term, const TermArgs& a, uint32_t* key1,
                                      uint32_t K0) {
  bool hyphenated = false;
  QStringList words = term.separatedWords(&hyphenated);
  // With Asian splitting the index holds Chinese, Japanese and Korean text
  // as one piece per character (text::forEachAsianPiece): a query
  // word holding such text is the phrase of its pieces, so its characters
  // must stand together, in order, as in the word.
  if (text::FastWordEnumerator::splitAsianWords()) {
    QStringList pieces;
    bool divided = false;
    for (const QString& word : std::as_const(words)) {
      if (std::optional<QStringList> p = text::asianQueryPieces(word)) {
        pieces += *p;
        divided = true;
      } else {
        pieces << word;
      }
    }
    if (divided) {
      words = std::move(pieces);
      // The pieces no longer correspond to the parts around a hyphen, so the joined spelling is
      // not looked up.
      hyphenated = false;
    }
  }
  const bool scoring = a.positive && a.stimulate;
  if (a.singleHit) *a.singleHit = nullptr;
  if (words.isEmpty()) {
    if (a.singleWord) *a.singleWord = true;
    return std::nullopt;
  }
  WordLookup base;
  base.scoring = scoring;
  base.K0 = K0;
  base.partner = a.partner;
  base.partnerKey = a.partnerKey;
  base.mark = a.mark;
  base.partnerHit = a.partnerHit;
  base.singleHit = a.singleHit;
  if (words.size() == 1) {
    RecordSet result;
    result.reserve(kInitialResults);
    WordLookup l = base;
    l.word = words[0];
    l.result = &result;
    l.chain = *a.chain;
    l.K = *key1;
    std::vector<Neuron*> found;
    // Kept only for an operand of a proximity pair decided by places; other terms would store
    // lists that are not needed.
    if (q.byPlaces && a.mark != 0) l.found = &found;
    findWordInNeuralNets(q, l, key1);
    if (l.found) {
      std::vector<const Neuron*> words(found.begin(), found.end());
      std::sort(words.begin(), words.end());
      words.erase(std::unique(words.begin(), words.end()), words.end());
      q.operandLeaves[a.mark].push_back({std::move(words)});
    }
    *a.chain = a.negated ? NoChain : l.K;
    if (a.singleWord) *a.singleWord = true;
    return result;
  }
  const uint64_t n = uint64_t(words.size());
  std::vector<uint32_t> positions(n, 0);
  std::vector<Neuron*> collected;
  const uint32_t incoming = *a.chain;
  std::optional<RecordSet> joined;
  uint32_t joinedKey = NoChain;
  if (hyphenated) {
    joined.emplace();
    WordLookup l = base;
    // A hyphenated term also matches its closed spelling: for "data-base" the word "database" is
    // looked up here, besides the phrase "data base" below.
    l.word = words.join(QString());
    l.result = &*joined;
    l.chain = incoming;
    l.K = *key1;
    joinedKey = l.K;
    l.n = n;
    l.phrase = true;
    findWordInNeuralNets(q, l, key1);
  }
  std::optional<RecordSet> phraseResult;
  uint32_t chain = incoming, lastAccepted = incoming;
  bool stopped = false;
  // Each word accepts only records holding the key of the word before it, so the candidates shrink
  // step by step. The last word alone collects records and runs the phrase check, when all words
  // have their positions.
  for (uint64_t j = 1; j <= n; ++j) {
    WordLookup l = base;
    l.word = words[qsizetype(j - 1)];
    l.previousWord = j > 1 ? words[qsizetype(j - 2)] : QString();
    l.chain = chain;
    l.K = *key1;
    if (j == n) {
      phraseResult.emplace();
      l.result = &*phraseResult;
    }
    l.collected = &collected;
    l.positions = positions.data();
    l.j = j;
    l.n = n;
    l.phrase = true;
    const uint64_t accepted = findWordInNeuralNets(q, l, key1);
    chain = l.K;
    // No record is left, so further words cannot match. Breaking off before the last word leaves
    // no result, while failing at the last word leaves an empty set.
    if (accepted == 0) {
      if (j < n) {
        stopped = true;
        phraseResult.reset();
      }
      break;
    }
    lastAccepted = l.K;
  }
  std::optional<RecordSet> result;
  if (joined) {
    // The union mixes records holding the joined key with records holding the phrase key, so the
    // chain ends. The result is copied because the union may live in one of the local sets.
    if (phraseResult && !stopped) {
      RecordSet* unused = nullptr;
      RecordSet* united = joinWithNeuronArray<Neuron>(&*phraseResult, &*joined, &unused);
      result = *united;
      *a.chain = NoChain;
    } else {
      result = std::move(joined);
      *a.chain = joinedKey;
    }
  } else {
    result = stopped ? std::nullopt : std::move(phraseResult);
    *a.chain = lastAccepted;
  }
  if (a.negated) *a.chain = NoChain;
  // The leaf's words per phrase word, for a proximity pair whose operand
  // it is (before the phrase positions are cleared).
  if (q.byPlaces && a.mark != 0 && result) {
    std::vector<std::vector<const Neuron*>> phrase(n);
    for (uint64_t i = 0; i < n; ++i) {
      // Follows a repeated word back to the position it was given: in "to be to" the third place
      // looks for words numbered 1.
      const uint32_t wanted = positions[i] ? positions[i] : uint32_t(i + 1);
      for (const Neuron* w : collected)
        if ((wordKey(const_cast<Neuron*>(w)) & 0xFFFF) == wanted) phrase[i].push_back(w);
      std::sort(phrase[i].begin(), phrase[i].end());
      phrase[i].erase(std::unique(phrase[i].begin(), phrase[i].end()), phrase[i].end());
    }
    q.operandLeaves[a.mark].push_back(std::move(phrase));
  }
  // Clears the positions but keeps the marks. A position left behind would make the next phrase
  // take the word for a repeated one.
  for (Neuron* word : collected) setWordKey(word, wordKey(word) & 0xFFFF0000u);
  if (a.singleWord) *a.singleWord = false;
  return result;
}

void joinByOperator(std::optional<RecordSet>& result, const std::optional<RecordSet>& sub, int32_t op, bool notFlag) {
  joinWithNeuronArray<Neuron>(*result, sub ? &*sub : nullptr, op, notFlag);
}

// Whether a leaf of the term holds Chinese, Japanese or Korean text, which
// the index holds as Asian pieces (see evaluateLeaf).
bool holdsAsianText(const QueryTerms& t) {
  if (t.isString()) {
    for (const QString& word : t.separatedWords())
      for (QChar ch : word)
        if (text::mayBeAsianPieceUnit(ch.unicode())) return true;
    return false;
  }
  return std::any_of(t.parts().begin(), t.parts().end(), [](const QueryTerms& p) { return holdsAsianText(p); });
}

// Combines the parts of a group from left to right. Where the parts so far are joined by AND-like
// operators, each lookup is chained to the previous one instead of intersecting full sets. Leading
// negated parts are put off until there is a set to subtract from.
std::optional<RecordSet> evaluateGroup(QueryContext& q, const QueryTerms& group, const TermArgs& a, uint32_t* key1,
                                       uint32_t K0, uint32_t* key2) {
  const auto& parts = group.parts();
  if (parts.empty()) return std::nullopt;
  // The root term set below is local to this call, so the saved pointer has to be restored before
  // returning.
  const QueryTerms* savedRoot = q.rootTerm;
  const bool savedByPlaces = q.byPlaces;
  QueryTerms root = group;
  root.setQueryNot(false);
  // The text matcher's final word on a proximity hit reads the index's
  // words back as text, where a word held as Asian pieces stands divided
  // (環 境 変 数) and is never found: the places of the operands decide
  // alone, each operand standing where one of its leaves stands whole.
  const bool asian = text::FastWordEnumerator::splitAsianWords() && holdsAsianText(group);
  q.rootTerm = asian ? nullptr : &root;
  q.byPlaces = asian;

  std::optional<RecordSet> result;
  const uint32_t c0 = *a.chain;
  uint32_t c = c0;
  // S is one more than the index of the part that gave the first result. At 2 or more, parts
  // before it were skipped and need a second walk.
  size_t S = 0;
  bool Sset = false, restarted = false, andSoFar = true, orSeen = false, evaluatedAny = false;
  const int32_t C = group.commonOperator();
  bool stop = false;

  auto walk = [&]() {
    for (size_t i = 0; i < parts.size() && !stop; ++i) {
      const QueryTerms& P = parts[i];
      const QueryTerms* F = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
      // In the second walk this part, or the pair it begins, is already in the result and must not
      // be applied again.
      if (Sset && S >= 1 && i == S - 1) {
        if (F && isProximity(F->queryOperator())) ++i;
        continue;
      }
      // There is nothing to subtract from yet. For "NOT a, b" the first walk skips a, evaluates b
      // with S = 2 and returns; the second walk then applies NOT a and skips b.
      if (!result && P.queryNot()) continue;
      if (F && isProximity(F->queryOperator())) {
        // Proximity pair (P, F).
        const bool pNot = P.queryNot();
        const bool nF = F->queryNot();
        *key2 += 0x10000;
        // Marks grow in steps of 0x10000, so each operand has its own upper half and the low 16
        // bits stay free for phrase positions.
        const uint32_t m1 = *key2;
        if (c == NoChain || !andSoFar) c = c0;
        // The operand evaluated first supplies the marks and the single hit for the other. If F is
        // negated it goes first, unscored, and P is then evaluated with F as its partner, so the
        // result holds P's records.
        const QueryTerms& A = nF ? *F : P;
        const QueryTerms& B = nF ? P : *F;
        Neuron* h1 = nullptr;
        TermArgs aa;
        aa.mark = m1;
        aa.partner = nF ? nullptr : a.partner;
        aa.partnerKey = a.partnerKey;
        aa.partnerHit = a.partnerHit;
        aa.chain = &c;
        aa.positive = nF ? false : (!pNot && a.positive);
        aa.stimulate = a.stimulate;
        aa.singleHit = &h1;
        aa.negated = false;
        std::optional<RecordSet> ra = evaluate(q, A, aa, key1, K0, key2);
        evaluatedAny = true;
        bool skipB = false;
        if (!ra || ra->empty()) {
          if (nF) {
            c = c0;
            h1 = nullptr;
          } else {
            if (result) {
              // Without records for the first operand the pair cannot match, but its operator
              // still has to act on the earlier result: joining with an empty set does that
              // without evaluating the second operand.
              RecordSet empty;
              joinWithNeuronArray<Neuron>(*result, &empty, P.queryOperator(), pNot);
            }
            skipB = true;
          }
        } else if (c == NoChain || !P.isString() || !F->isString()) {
          // A compound operand, or one without a chain, can leave its records with different keys.
          // One fresh key on all of them lets the second operand chain to exactly this set.
          const uint32_t k = takeSearchKey(key1);
          for (Neuron* r : *ra) setSearchKeyOf(r, k);
          c = k;
        }
        if (!skipB) {
          *key2 += 0x10000;
          const uint32_t m2 = *key2;
          // Records of P need not contain the negated F, so P starts from the incoming chain
          // instead of F's key.
          if (nF) c = c0;
          TermArgs ba;
          ba.mark = m2;
          ba.partner = F;
          ba.partnerKey = m1;
          ba.partnerHit = h1;
          ba.chain = &c;
          ba.positive = !pNot && a.positive;
          ba.stimulate = a.stimulate;
          ba.negated = nF;
          std::optional<RecordSet> rb = evaluate(q, B, ba, key1, K0, key2);
          if (!result)
            result = std::move(rb);
          else
            joinByOperator(result, rb, P.queryOperator(), pNot);
        }
        c = c0;
        if (isAndLike(C) && (!result || result->empty())) {
          stop = true;
          return;
        }
        if (!Sset) {
          Sset = true;
          S = i + 1;
          if (S >= 2) {
            ++i;
            return;
          }
        }
        ++i;  // F was evaluated with P
        continue;
      }
      // P alone.
      if (andSoFar) andSoFar = isAndLike(P.queryOperator());
      const bool chained = andSoFar || isAndLike(C);
      bool replace = false;
      if (chained) {
        // With a live chain the part can accept only records already in the result, so its set
        // replaces the result and no intersection is needed. A negated part, or an OR earlier in
        // the group, rules this out.
        replace = !orSeen && !P.queryNot() && c != NoChain && c != c0;
      } else {
        c = c0;
      }
      // For a single word this is the key its lookup puts on the accepted records; the OR join
      // below receives it together with the new set.
      const uint32_t keyBefore = *key1;
      bool singleWord = false;
      TermArgs pa;
      pa.mark = *key2;
      pa.partner = a.partner;
      pa.partnerKey = a.partnerKey;
      pa.partnerHit = a.partnerHit;
      pa.chain = &c;
      pa.positive = !P.queryNot() && a.positive;
      pa.stimulate = a.stimulate;
      pa.singleWord = &singleWord;
      pa.negated = P.queryNot();
      std::optional<RecordSet> sub = evaluate(q, P, pa, key1, K0, key2);
      evaluatedAny = true;
      const int32_t op = P.queryOperator();
      if (!result) {
        result = std::move(sub);
      } else if (replace) {
        result = std::move(sub);
      } else if (op != QueryOr) {
        joinByOperator(result, sub, op, P.queryNot());
      } else if (P.queryNot()) {
        // OR NOT: the result stays as it is.
      } else if (singleWord) {
        RecordSet s = sub ? std::move(*sub) : RecordSet();
        joinWithPreviousNeuronArray<Neuron>(s, &*result, keyBefore);
        result = std::move(s);
      } else if (sub) {
        RecordSet* unused = nullptr;
        RecordSet* united = joinWithNeuronArray<Neuron>(&*result, &*sub, &unused);
        if (united != &*result) result = *united;
      }
      // After an OR the result also holds records without the chain's key, and replacing it by a
      // chained set would lose them.
      if (op == QueryOr) orSeen = true;
      // Further AND-like parts can only keep an empty set empty, so the whole group stops here.
      if (isAndLike(C) && (!result || result->empty())) {
        stop = true;
        return;
      }
      if (!Sset) {
        Sset = true;
        S = i + 1;
        if (S >= 2) return;
      }
    }
  };

  bool done = false;
  walk();
  while (!stop && !done) {
    if ((Sset && S < 2) || restarted) break;
    restarted = true;
    if (Sset) {
      walk();
      continue;
    }
    // Every part was negated: start from all rows.
    if (q.allRows) {
      // Copied, since the walk changes the result while the cached rows may serve another group.
      result = *q.allRows;
    } else if (q.brain) {
      std::optional<RecordSet> rows = q.brain->copyOfAllRows();
      if (!rows) {
        result.reset();
        done = true;
        break;
      }
      RecordSet kept;
      kept.reserve(rows->size());
      for (Neuron* row : *rows) {
        // These rows come from no lookup, so the handler and the selection rule are applied here,
        // the handler with null in place of a content neuron.
        if (q.handler && !q.handler(row, nullptr, q.context)) continue;
        if (q.selection) {
          bool any = false, every = true;
          for (Neuron* s : *q.selection) {
            const bool under = isDescendantOfNeuron(row, s);
            any = any || under;
            every = every && under;
          }
          if (q.all ? !every : !any) continue;
        }
        // Gives an untouched row the value 0 for this search; a row already scored in it keeps its
        // sum.
        if (searchKeyOf(row) < K0) {
          valueOf(row) = 0;
          setSearchKeyOf(row, K0);
        }
        kept.push_back(row);
      }
      *key1 = nextSearchKey(*key1);
      q.allRows = std::move(kept);
      result = *q.allRows;
    } else {
      result.reset();
      done = true;
      break;
    }
    // With S = 0 no part counts as evaluated, so the next walk applies all the negated parts to
    // the full set of rows.
    Sset = true;
    S = 0;
    walk();
  }
  // The group passes a chain on only if it is not negated, all its single parts were AND-like and
  // at least one part was evaluated; otherwise its records may carry different keys.
  q.rootTerm = savedRoot;
  q.byPlaces = savedByPlaces;
  *a.chain = (!a.negated && andSoFar && evaluatedAny) ? c : NoChain;
  if (a.singleWord) *a.singleWord = false;
  return result;
}

std::optional<RecordSet> evaluate(QueryContext& q, const QueryTerms& term, TermArgs a, uint32_t* key1, uint32_t K0,
                                  uint32_t* key2) {
  if (term.isString()) return evaluateLeaf(q, term, a, key1, K0);
  return evaluateGroup(q, term, a, key1, K0, key2);
}

QueryContext makeContext(const QueryEvaluation& e, uint64_t numberOfNets) {
  QueryContext q;
  q.all = e.all;
  q.brain = e.allRows;
  q.selection = e.selection && !e.selection->empty() ? e.selection : nullptr;
  q.comparison = e.comparison;
  q.minCharacters = e.minCharacters;
  q.wordFlags = e.wordFlags;
  q.numberOfNets = numberOfNets;
  q.handler = e.handler;
  q.context = e.context;
  q.positions = e.positions;
  return q;
}

// Starts a tree without a chain and with mark 0. A negated root term is evaluated without scoring.
// The context points at a local copy of the term, so its rootTerm is valid only during this call.
std::optional<RecordSet> evaluateRoot(QueryContext& q, const QueryTerms& term, bool stimulate, uint32_t* key1,
                                      uint32_t K0, uint32_t* key2) {
  QueryTerms root = term;
  q.rootTerm = &root;
  uint32_t chain = NoChain;
  TermArgs a;
  a.mark = 0;
  a.partnerKey = 0x10000;
  a.chain = &chain;
  a.positive = !term.queryNot();
  a.stimulate = stimulate;
  a.negated = term.queryNot();
  return evaluate(q, term, a, key1, K0, key2);
}

}  // namespace

std::optional<RelatedStrings> relatedStringsForQueryTerms(const QHash<QString, QSet<QString>>& related) {
  if (related.isEmpty()) return std::nullopt;
  RelatedStrings lists;
  for (auto it = related.cbegin(); it != related.cend(); ++it) lists.insert(it.key(), it.value().values());
  return lists;
}

// Each call uses a new seen set, so nothing is remembered between calls. Null arguments give
// false.
bool isDescendantOfNeuron(Neuron* n, const Neuron* ancestor) {
  if (!n || !ancestor) return false;
  std::unordered_set<const Neuron*> seen;
  return descends(n, ancestor, 0, seen);
}

// To be called between searches, because restarting a counter in the middle of one would make
// current keys look stale. Marks restart at 0x10000, so the first proximity operand afterwards
// gets 0x20000.
void validateFindQueryTermKeys(const std::vector<NeuralNet*>& nets, uint32_t* key1, uint32_t* key2) {
  if (*key2 > 0x7FFF0000u) {
    for (NeuralNet* net : nets) resetTempKeysOfStrings(*net);
    *key2 = 0x10000;
  }
  // The highest bit of the search key is treated as the limit. Restarting at 1 leaves 0 below
  // every key in use, which is the value resetSearchKeys writes.
  if (int32_t(*key1) < 0) {
    for (NeuralNet* net : nets) net->resetStimulation();
    *key1 = 1;
  }
}

void resetSearchKeys(NeuralNet& net) {
  const uint64_t type = net.atomicTypeOfStrings();
  auto clear = [](Neuron* n) {
    setSearchKeyOf(n, 0);
    setWordKey(n, 0);
  };
  // Strings come first, then the meta neurons, unless the strings are meta neurons themselves and
  // have been cleared by the first loop.
  for (Neuron* n = net.firstNeuronOfType(type); n; n = n->nextNeuron()) clear(n);
  if (type != engine::MetaType)
    for (Neuron* n = net.firstMetaNeuron(); n; n = n->nextNeuron()) clear(n);
}

void resetSearchKeysOfNeuralNets(const std::vector<NeuralNet*>& nets) {
  for (NeuralNet* net : nets)
    if (net) resetSearchKeys(*net);
}

// With anywhere set, the tree is evaluated once over all nets, so "red AND boat" can find one word
// in each of two nets. Otherwise a net has to satisfy the tree by itself and the sets are merged.
// K0 is shared by all nets, so scores from different nets add up on a record.
std::optional<RecordSet> findQueryTerm(const std::vector<NeuralNet*>& nets, const QueryTerms& term, bool anywhere,
                                       const QueryEvaluation& e, uint32_t* key1, uint32_t* key2) {
  ORVIX_ASSERT(e.wordFlags != 0);
  if (!term.isValid() || nets.empty()) return std::nullopt;
  QueryContext q = makeContext(e, nets.size());
  const uint32_t K0 = takeSearchKey(key1);
  std::optional<RecordSet> result;
  if (anywhere) {
    q.nets = nets;
    result = evaluateRoot(q, term, e.stimulate, key1, K0, key2);
  } else {
    const uint64_t maxRows = e.allRows ? e.allRows->maxRows() : 0x7FFFFFFFFFFFFFFF;
    for (NeuralNet* net : nets) {
      ORVIX_ASSERT(net->contentFlags() != 0);
      q.nets = {net};
      std::optional<RecordSet> r = evaluateRoot(q, term, e.stimulate, key1, K0, key2);
      if (!r) continue;
      // Once the result has reached maxRows, sets of later nets are no longer merged into it.
      if (!result)
        result = std::move(r);
      else if (result->size() < maxRows)
        joinWithStimulatedNeuronArray<Neuron>(*result, &*r, K0);
    }
  }
  return result;
}

// Pairs terms[i] with nets[i], so both lists must have the same length. Invalid terms are skipped;
// the remaining sets are united when any is set and intersected otherwise.
std::optional<RecordSet> findQueryTerms(const std::vector<NeuralNet*>& nets, const std::vector<QueryTerms>& terms,
                                        bool any, const QueryEvaluation& e, uint32_t* key1, uint32_t* key2) {
  if (e.wordFlags == 0 || nets.empty() || nets.size() != terms.size()) return std::nullopt;
  QueryContext q = makeContext(e, nets.size());
  const uint32_t K0 = takeSearchKey(key1);
  std::optional<RecordSet> result;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (!terms[i].isValid()) continue;
    q.nets = {nets[i]};
    std::optional<RecordSet> r = evaluateRoot(q, terms[i], e.stimulate, key1, K0, key2);
    if (!r) continue;
    if (!result) {
      result = std::move(r);
    } else if (any) {
      RecordSet* unused = nullptr;
      RecordSet* united = joinWithNeuronArray<Neuron>(&*result, &*r, &unused);
      // The union can be the result itself or another set; only in the second case is there
      // something to copy.
      if (united != &*result) result = *united;
    } else {
      joinWithNeuronArray<Neuron>(*result, &*r, QueryAnd, false);
    }
  }
  return result;
}

// Spreads x upward with an explicit stack instead of recursion. A container reached along two
// paths is processed twice, so both paths contribute to its parents.
void stimulateParentsOfNeuron(Neuron* n, float x) {
  struct Item {
    Neuron* n;
    float x;
    int depth;
  };
  std::vector<Item> stack{{n, x, 0}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    it.n->ensureParentsInMemory();
    const float g = childrenWeight(it.n);
    const DendriformPool* pool = it.n->parentsPool();
    for (uint32_t i = 0; i < pool->count; ++i) {
      Neuron* p = poolNeuron(*pool, i);
      const float k = float(poolCounter(*pool, i));
      // The parent gains the share k * x / g, but the undivided k * x travels on. With x = 2, k =
      // 3 and g = 4 it gains 1.5 and passes on 6.
      valueOf(p) += g > 0 ? (k * it.x) / g : 1.0f;
      p->temporary.stimulation.number += 1;
      // Records and other kinds receive their share and end the path; the depth bound ends cycles
      // of containers.
      if (maskedKind(p) == 0 && it.depth < 256) stack.push_back({p, k * it.x, it.depth + 1});
    }
  }
}

// Stimulates the net from the plus words of a query. A handler supplies the word values if there
// is one; otherwise they come from weight and length ratio, which needs the key counter. With
// neither, nothing happens.
void stimulateWithQueryTerms(NeuralNet& net, const QueryTerms& query, const QueryStimulation& stimulation) {
  const uint64_t comparison = stimulation.comparison, minCharacters = stimulation.minCharacters;
  const uint64_t wordFlags = stimulation.wordFlags;
  const WordWeightHandler handler = stimulation.handler;
  uint32_t* const key = stimulation.key;
  if (!handler && !key) return;
  for (const QString& s : query.separatedPlusWords()) {
    auto found = net.indexed() ? lookupAtomicStringsMatchingWildcard(net, s, comparison, minCharacters)
                               : lookupAtomicStringsMatchingWildcard(net, s, wordFlags, comparison, minCharacters);
    if (!found) continue;
    const uint64_t W = text::wildcardLength(s);
    for (Neuron* word : *found) {
      float v;
      if (handler) {
        v = handler(word);
      } else {
        KognarNeuron* k = asKognar(word);
        const float weight = k ? k->globalSymbolWeightKey(*key) : 0.0f;
        *key = nextSearchKey(*key);
        const uint64_t L = lengthForScore(word);
        const double ratio = std::max(L, W) ? double(std::min(L, W)) / double(std::max(L, W)) : 0.0;
        v = float(double(weight) * ratio);
      }
      // The word's own value is set, not added to, while its parents accumulate. A value of 0 or
      // less is stored but not spread.
      valueOf(word) = v;
      word->temporary.stimulation.number = 1;
      if (v > 0) stimulateParentsOfNeuron(word, v);
    }
  }
}

// Merges two ascending position lists and tells visit for each position which sides stand there.
// Left 3, 7 and right 7, 9 give 3 for left, 7 for both and 9 for right. False means the positions
// could not be had; a scan that visit ends early still returns true.
bool WordPositionSource::scanPositionsOfWords(const std::vector<const Neuron*>& left,
                                              const std::vector<const Neuron*>& right,
                                              const std::function<bool(uint32_t, bool, bool)>& visit) {
  std::vector<uint32_t> L, R;
  if (!positionsOfWords(left, L) || !positionsOfWords(right, R)) return false;
  for (size_t i = 0, j = 0; i < L.size() || j < R.size();) {
    bool more;
    if (j == R.size() || (i < L.size() && L[i] < R[j])) {
      more = visit(L[i++], true, false);
    } else if (i == L.size() || R[j] < L[i]) {
      more = visit(R[j++], false, true);
    } else {
      more = visit(L[i], true, true);
      ++i;
      ++j;
    }
    if (!more) break;
  }
  return true;
}

// Returns 1 if the phrase stands somewhere, 0 if not and -1 if positions could not be had. Lists
// 4, 10 and 5 and 6, 20 make the middle one the anchor: 5 proposes start 4, and finding 4 and 6
// confirms it.
int WordPositionSource::containsPhrase(const std::vector<std::vector<const Neuron*>>& phrase) {
  // The phrase stands at slot s when phrase word i stands at s + i for
  // every i; the shortest list proposes the starts.
  const size_t n = phrase.size();
  if (n == 0) return 1;
  // Kept per thread so that the buffers are reused between calls. It may be longer than the
  // current phrase, so only the first n lists count.
  thread_local std::vector<std::vector<uint32_t>> lists;
  if (lists.size() < n) lists.resize(n);
  size_t anchor = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!positionsOfWords(phrase[i], lists[i])) return -1;
    // A phrase word without any position settles the answer before the remaining lists are read.
    if (lists[i].empty()) return 0;
    if (lists[i].size() < lists[anchor].size()) anchor = i;
  }
  for (uint32_t at : lists[anchor]) {
    // The phrase would begin before slot 0, and the unsigned subtraction would wrap round.
    if (at < anchor) continue;
    const uint64_t start = at - anchor;
    bool all = true;
    for (size_t i = 0; i < n && all; ++i)
      if (i != anchor) all = containsSorted(lists[i], start + i);
    if (all) return 1;
  }
  return 0;
}

// Collects the positions of all the words in ascending order without duplicates. With a single
// word the order is the one appendPositionsOfWord delivers, and the callers depend on it being
// ascending. After a false return, out may hold a partial list.
bool WordPositionSource::positionsOfWords(const std::vector<const Neuron*>& words, std::vector<uint32_t>& out) {
  out.clear();
  for (const Neuron* w : words)
    if (!appendPositionsOfWord(w, out)) return false;
  if (words.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return true;
}

}  // namespace orvix::search
