#include "search/query_evaluation.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/assertions.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/query_matching.h"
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

constexpr uint64_t kInitialResults = 4096;

inline uint32_t searchKeyOf(const Neuron* n) { return uint32_t(n->temporary.stimulation.number); }
inline void setSearchKeyOf(Neuron* n, uint32_t k) { n->temporary.stimulation.number = k; }
inline float& valueOf(Neuron* n) { return n->temporary.stimulation.value; }
inline uint16_t maskedKind(const Neuron* n) { return n->userFlags() & 0xB; }
inline bool isRecord(const Neuron* n) { return maskedKind(n) == 0x8; }

// The scratch key of a word (proximity mark in the high half, phrase
// position in the low half).
uint32_t wordKey(Neuron* n) {
  KognarNeuron* k = asKognar(n);
  return k ? k->tempData.key : 0;
}
void setWordKey(Neuron* n, uint32_t key) {
  if (KognarNeuron* k = asKognar(n)) k->tempData.key = key;
}
float childrenWeight(Neuron* n) {
  KognarNeuron* k = asKognar(n);
  return k ? k->cachedGlobalWeightOfChildren() : 0.0f;
}

struct QueryContext {
  bool all = false;
  AllRowsSource* brain = nullptr;
  const QueryTerms* rootTerm = nullptr;
  std::vector<NeuralNet*> nets;
  const std::vector<Neuron*>* selection = nullptr;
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

// What the phrase and proximity check reads from a table of word
// positions, worked out once per lookup and net (the words' keys do not
// change while the lookup walks).
// How the text matcher's final word on a proximity hit is had: from a
// slice around the hit (a single word paired with its partner, or a term
// without negation and XOR) or from the whole text.
enum class TextCheck { Whole, Pair, Monotone };

struct PositionWords {
  bool ready = false;
  TextCheck textCheck = TextCheck::Whole;
  std::vector<std::vector<const Neuron*>> phrase;  // per phrase word: the words standing for it
  std::vector<const Neuron*> left, right;          // the proximity operands' words
};

struct PhraseContext {
  std::vector<Neuron*>* collected = nullptr;
  const uint32_t* positions = nullptr;  // null: 1, 2, …, n
  uint64_t wordCount = 0;
  uint64_t wordFlags = 0;
  uint64_t comparison = 0;
  const QueryTerms* rootTerm = nullptr;
  const QueryTerms* partner = nullptr;
  uint64_t distance = 0;
  uint32_t marks[2] = {0, 0};
  Neuron* partnerHit = nullptr;
  Neuron* ownHit = nullptr;
  bool indexed = false;
  bool byPlaces = false;
  const std::vector<std::vector<std::vector<const Neuron*>>>* partnerLeaves = nullptr;
  WordPositionSource* table = nullptr;
  const std::vector<Neuron*>* marked = nullptr;
  PositionWords words;
};

struct RecordCollector {
  RecordSet* result = nullptr;
  const std::vector<Neuron*>* selection = nullptr;
  bool all = false;
};

// ---- ancestry ----

bool descends(Neuron* n, const Neuron* ancestor, int depth, std::unordered_set<const Neuron*>& seen) {
  if (n == ancestor) return true;
  if (depth > 512 || !seen.insert(n).second) return false;
  n->ensureParentsInMemory();
  const DendriformPool* pool = n->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i)
    if (descends(poolNeuron(*pool, i), ancestor, depth + 1, seen)) return true;
  return false;
}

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

// ---- phrase and proximity check ----

// The content's words in order, each repeated by its counter (indexed net),
// or its word children depth first with containers entered per counter.
void expandedSequence(Neuron* c, const PhraseContext& p, bool repeat, std::vector<Neuron*>& out, int depth) {
  if (depth > 64) return;
  engine::swapInIfNeeded(c);
  const DendriformPool* pool = c->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = poolNeuron(*pool, i);
    const uint16_t k = poolCounter(*pool, i);
    const uint16_t times = repeat ? k : 1;
    if (p.indexed) {
      for (uint16_t r = 0; r < times; ++r) out.push_back(child);
    } else if (child->userFlags() & p.wordFlags) {
      for (uint16_t r = 0; r < times; ++r) out.push_back(child);
    } else if (!child->atomic()) {
      for (uint16_t r = 0; r < k; ++r) expandedSequence(child, p, repeat, out, depth + 1);
    }
  }
}

// KMP search of needle as a consecutive run of haystack.
template <typename T>
bool containsRun(const std::vector<T>& haystack, const T* needle, size_t m) {
  if (m == 0) return true;
  if (haystack.size() < m) return false;
  std::vector<size_t> fail(m, 0);
  for (size_t i = 1, k = 0; i < m; ++i) {
    while (k && !(needle[i] == needle[k])) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  for (size_t i = 0, k = 0; i < haystack.size(); ++i) {
    while (k && !(haystack[i] == needle[k])) k = fail[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == m) return true;
  }
  return false;
}

// ---- phrase and proximity check from word positions ----

// Whether the text matcher's answer for the term can only turn from NO to
// YES when text is added around a part of the text: no negation and no XOR
// anywhere. For such a term a match in a slice of the field's text is a
// match in the whole text.
// (The first part of a proximity pair must not be a phrase either: the
// matcher steps from one occurrence of it to the next, and occurrences of a
// phrase can overlap, so a slice may start at one that the whole text steps
// over.)
bool isMonotoneTerm(const QueryTerms& t) {
  if (t.queryNot()) return false;
  if (t.isString()) return true;
  const auto& parts = t.parts();
  for (size_t i = 0; i < parts.size(); ++i) {
    const QueryTerms& part = parts[i];
    if (part.queryOperator() == QueryXor || !isMonotoneTerm(part)) return false;
    const bool paired = i + 1 < parts.size() && isProximityOperator(parts[i + 1].queryOperator()) &&
                        parts[i + 1].proximityDistance() != 0;
    if (paired && part.isString() && (part.isPhrase() || part.isHyphenated())) return false;
  }
  return true;
}

// A group of two parts: a plain word without negation and its proximity
// partner (the text matcher pairs them only at a distance above 0).
bool isSingleWordPair(const QueryTerms& t) {
  if (t.isString() || t.parts().size() != 2) return false;
  const QueryTerms& node = t.parts()[0];
  const QueryTerms& partner = t.parts()[1];
  if (!node.isString() || node.queryNot() || node.isPhrase() || node.isHyphenated() || node.querySubstring())
    return false;
  if (!isProximityOperator(partner.queryOperator()) || partner.proximityDistance() == 0) return false;
  const QString& word = node.term();
  if (word.isEmpty()) return false;
  // By characters: a letter beyond the BMP (𝒜, 𠮷) is one of two units.
  for (qsizetype i = 0; i < word.size(); ++i) {
    char32_t c = word.at(i).unicode();
    if (word.at(i).isHighSurrogate() && i + 1 < word.size() && word.at(i + 1).isLowSurrogate())
      c = QChar::surrogateToUcs4(word.at(i), word.at(++i));
    if (!QChar::isLetterOrNumber(c)) return false;
  }
  return true;
}

bool containsSorted(const std::vector<uint32_t>& v, uint64_t x) {
  return x <= 0xFFFFFFFFu && std::binary_search(v.begin(), v.end(), uint32_t(x));
}

void preparePositionWords(PhraseContext& p) {
  PositionWords& pw = p.words;
  pw.ready = true;
  pw.textCheck = !p.rootTerm                 ? TextCheck::Whole
                 : isSingleWordPair(*p.rootTerm) ? TextCheck::Pair
                 : isMonotoneTerm(*p.rootTerm)   ? TextCheck::Monotone
                                                 : TextCheck::Whole;
  std::vector<const Neuron*> distinct;
  auto addDistinct = [&](const std::vector<Neuron*>& from) {
    for (const Neuron* n : from) distinct.push_back(n);
  };
  if (p.collected) addDistinct(*p.collected);
  if (p.partner && p.marked) addDistinct(*p.marked);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (p.collected) {
    pw.phrase.assign(p.wordCount, {});
    if (p.collected->size() == p.wordCount) {
      // One word neuron per phrase word, in order.
      for (uint64_t i = 0; i < p.wordCount; ++i) pw.phrase[i].push_back((*p.collected)[i]);
    } else {
      // A slot stands for phrase word i when its word's phrase position is
      // the wanted one; only collected words carry a phrase position.
      for (uint64_t i = 0; i < p.wordCount; ++i) {
        const uint32_t wanted = p.positions ? p.positions[i] : uint32_t(i + 1);
        for (const Neuron* n : *p.collected)
          if ((wordKey(const_cast<Neuron*>(n)) & 0xFFFF) == wanted) pw.phrase[i].push_back(n);
        std::sort(pw.phrase[i].begin(), pw.phrase[i].end());
        pw.phrase[i].erase(std::unique(pw.phrase[i].begin(), pw.phrase[i].end()), pw.phrase[i].end());
      }
    }
  }
  if (p.partner) {
    const bool nF = p.partner->queryNot();
    const uint32_t markL = nF ? p.marks[1] : p.marks[0];
    const uint32_t markR = nF ? p.marks[0] : p.marks[1];
    for (const Neuron* n : distinct) {
      const uint32_t mark = wordKey(const_cast<Neuron*>(n)) & 0xFFFF0000u;
      if (mark == markL) pw.left.push_back(n);
      if (mark == markR) pw.right.push_back(n);
    }
  }
}

// The slots of a slice of a content: [first, last], and the center
// [centerFirst, centerLast] whose place in the slice's text is wanted.
struct SliceSlots {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t centerFirst = 0;
  uint64_t centerLast = 0;
};

// The text of a slice, with the text positions [from, to) of its center.
struct TextSlice {
  QString text;
  uint64_t from = 0;
  uint64_t to = 0;
};

// The text of slots [first, last] of an indexed content as
// stringOfChildrenWithUserFlags writes the whole content, with the text
// positions [from, to) where slots [centerFirst, centerLast] begin; false
// when a slot is not a word (the whole text is needed then).
bool sliceText(Neuron* c, uint64_t wordFlags, const SliceSlots& span, TextSlice& slice) {
  const uint64_t first = span.first, last = span.last;
  const uint64_t centerFirst = span.centerFirst, centerLast = span.centerLast;
  QString& out = slice.text;
  uint64_t& from = slice.from;
  uint64_t& to = slice.to;
  engine::swapInIfNeeded(c);
  const DendriformPool* pool = c->childrenPool();
  const QString separator = QStringLiteral(" ");
  out.clear();
  from = to = 0;
  uint64_t slot = 0;
  for (uint32_t i = 0; i < pool->count && slot <= last; ++i) {
    const uint64_t k = poolCounter(*pool, i);
    if (slot + k > first) {
      Neuron* child = poolNeuron(*pool, i);
      if (!child->checkUserFlags(wordFlags)) return false;
      const QString word = stringOfFlaggedParts({child}, separator);
      for (uint64_t s = std::max(slot, first), end = std::min(slot + k - 1, last); s <= end; ++s) {
        if (s == centerFirst) from = uint64_t(out.size());
        out += word;
        if (s == centerLast) to = uint64_t(out.size());
      }
    }
    slot += k;
  }
  return true;
}

// The word neurons of slots [first, last] of the selected content, from
// `ids`, the word IDs the table gave for slots [idsFirst, …] (no read of the
// content's children). False when an ID names no neuron of the index.
bool slotWordsFromIDs(Neuron* c, const std::vector<uint32_t>& ids, uint64_t idsFirst, uint64_t first, uint64_t last,
                      std::vector<Neuron*>& out) {
  out.clear();
  engine::NeuralNet* net = c->neuralNet();
  engine::NeuronIDIndex* index = net ? net->idIndex() : nullptr;
  if (!index || first < idsFirst || last - idsFirst >= ids.size()) return false;
  out.reserve(last - first + 1);
  for (uint64_t s = first; s <= last; ++s) {
    Neuron* word = index->lookup(ids[s - idsFirst]);
    if (!word) return false;
    out.push_back(word);
  }
  return true;
}

// The slice of sliceText from the table: `words` are the neurons of slots
// [first, …] (the slots' last is not read).
bool sliceTextOfWords(const std::vector<Neuron*>& words, uint64_t wordFlags, const SliceSlots& span,
                      TextSlice& slice) {
  const uint64_t first = span.first;
  const uint64_t centerFirst = span.centerFirst, centerLast = span.centerLast;
  QString& out = slice.text;
  uint64_t& from = slice.from;
  uint64_t& to = slice.to;
  const QString separator = QStringLiteral(" ");
  out.clear();
  from = to = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const uint64_t s = first + i;
    if (!words[i]->checkUserFlags(wordFlags)) return false;
    if (s == centerFirst) from = uint64_t(out.size());
    out += stringOfFlaggedParts({words[i]}, separator);
    if (s == centerLast) to = uint64_t(out.size());
  }
  return true;
}

// stringOfChildrenWithUserFlags of the whole content from the table; false
// when a slot is a container without the word flags (its own children would
// have to be read).
bool wholeTextOfWords(const std::vector<Neuron*>& words, uint64_t wordFlags, QString& out) {
  std::vector<Neuron*> parts;
  parts.reserve(words.size());
  for (Neuron* child : words) {
    if (child->checkUserFlags(wordFlags)) parts.push_back(child);
    else if (!child->atomic()) return false;
  }
  out = stringOfFlaggedParts(parts, QStringLiteral(" "));
  if (out.isNull()) out = QStringLiteral("");
  return true;
}

// ---- proximity by the places of whole operands ----

// Where an operand stands: for each of its leaves the first slots of its
// occurrences, ascending, and its length in slots (a phrase of k words
// covers k slots).
struct Places {
  struct Leaf {
    std::vector<uint32_t> first;
    uint32_t length = 1;
  };
  std::vector<Leaf> leaves;
};

using PositionsOf = std::function<bool(const std::vector<const Neuron*>& words, std::vector<uint32_t>& out)>;

// The places of leaves (per leaf, per phrase word, the words standing for
// it); positionsOf answers the ascending slots of any of some words, false
// when they cannot be had.
bool placesOfLeaves(const std::vector<std::vector<std::vector<const Neuron*>>>& leaves, const PositionsOf& positionsOf,
                    Places& out) {
  out.leaves.clear();
  std::vector<uint32_t> next;
  for (const auto& phrase : leaves) {
    if (phrase.empty()) continue;
    Places::Leaf leaf;
    leaf.length = uint32_t(phrase.size());
    if (!positionsOf(phrase[0], leaf.first)) return false;
    for (size_t i = 1; i < phrase.size() && !leaf.first.empty(); ++i) {
      if (!positionsOf(phrase[i], next)) return false;
      std::erase_if(leaf.first, [&](uint32_t s) { return !containsSorted(next, uint64_t(s) + i); });
    }
    out.leaves.push_back(std::move(leaf));
  }
  return true;
}

// Whether the pair holds between the places of its left and right operand:
// at most d slots from the nearer end of one to the other (NEAR: either
// order; BEFORE and NEXT: the right after the left; AFTER: the left after
// the right). Negated: whether the left stands somewhere without such a
// right.
bool pairHoldsAtPlaces(const Places& left, const Places& right, int32_t op, uint64_t d, bool negated) {
  const int64_t D = int64_t(std::min<uint64_t>(d, 0xFFFFFFFFu));
  auto partnered = [&](int64_t s, int64_t kL) {
    const int64_t e = s + kL - 1;
    for (const Places::Leaf& r : right.leaves) {
      const int64_t kR = r.length;
      // The first slots of a right occurrence that would do.
      int64_t lo, hi;
      if (op == QueryNear) {
        lo = s - D - kR + 1;
        hi = e + D;
      } else if (op == QueryAfter) {
        lo = s - D - kR + 1;
        hi = s - kR;
      } else {
        lo = e + 1;
        hi = e + D;
      }
      if (hi < lo || hi < 0) continue;
      auto it = std::lower_bound(r.first.begin(), r.first.end(), uint32_t(std::min<int64_t>(std::max<int64_t>(lo, 0), 0xFFFFFFFF)));
      if (it != r.first.end() && int64_t(*it) <= hi) return true;
    }
    return false;
  };
  for (const Places::Leaf& l : left.leaves)
    for (uint32_t s : l.first)
      if (partnered(s, l.length) != negated) return true;
  return false;
}

// The pair check by places: the own leaf (its phrase words, or its words)
// and the partner's leaves (or its marked words); 1 yes, 0 no, -1 when the
// positions cannot be had.
int verifyByPlaces(const PhraseContext& p, const std::vector<const Neuron*>& ownWords,
                   const std::vector<const Neuron*>& partnerWords, const PositionsOf& positionsOf) {
  const bool nF = p.partner->queryNot();
  std::vector<std::vector<std::vector<const Neuron*>>> own(1);
  if (p.collected && p.wordCount >= 2 && p.words.ready)
    own[0] = p.words.phrase;
  else
    own[0].push_back(ownWords);
  std::vector<std::vector<std::vector<const Neuron*>>> partnerOwn;
  const std::vector<std::vector<std::vector<const Neuron*>>>* partner = p.partnerLeaves;
  if (!partner) {
    partnerOwn.resize(1);
    partnerOwn[0].push_back(partnerWords);
    partner = &partnerOwn;
  }
  Places ownPlaces, partnerPlaces;
  if (!placesOfLeaves(own, positionsOf, ownPlaces) || !placesOfLeaves(*partner, positionsOf, partnerPlaces)) return -1;
  // The left operand is the part written first: the partner, or the own
  // leaf when the partner is negated.
  const Places& left = nF ? ownPlaces : partnerPlaces;
  const Places& right = nF ? partnerPlaces : ownPlaces;
  return pairHoldsAtPlaces(left, right, p.partner->queryOperator(), p.distance, nF) ? 1 : 0;
}

// The check from a table of word positions: 1 yes, 0 no, -1 when the table
// does not describe the content (the caller reads the content).
int verifyFromPositions(Neuron* c, PhraseContext& p) {
  if (!p.table || !p.indexed || !p.table->selectContent(c)) return -1;
  WordPositionSource& source = *p.table;
  if (!p.words.ready) preparePositionWords(p);
  const PositionWords& pw = p.words;
  if (p.collected) {
    const int present = source.containsPhrase(pw.phrase);
    if (present <= 0) return present;
  }
  if (!p.partner) return 1;
  if (p.byPlaces) {
    const bool ownLeft = p.partner->queryNot();
    return verifyByPlaces(p, ownLeft ? pw.left : pw.right, ownLeft ? pw.right : pw.left,
                          [&](const std::vector<const Neuron*>& words, std::vector<uint32_t>& out) {
                            out.clear();
                            return words.empty() || source.positionsOfWords(words, out);
                          });
  }

  const uint64_t d = p.distance;
  const bool nF = p.partner->queryNot();
  const int32_t op = p.partner->queryOperator();
  Neuron* hitL = nF ? p.ownHit : p.partnerHit;
  Neuron* hitR = nF ? p.partnerHit : p.ownHit;
  const std::vector<const Neuron*>* left = &pw.left;
  const std::vector<const Neuron*>* right = &pw.right;
  std::vector<const Neuron*> hitLeft, hitRight;
  if (hitL && hitR) {
    hitLeft.assign(1, hitL);
    hitRight.assign(1, hitR);
    left = &hitLeft;
    right = &hitRight;
  }
  // Each scan also keeps a few of the places that made it succeed
  // (witnesses: the operands' slots), for the text check below.
  struct Witness {
    int64_t first, last;
  };
  constexpr size_t kWitnesses = 8;
  thread_local std::vector<Witness> witnesses;
  witnesses.clear();
  // The first scan stops at the first witness: its slice mostly settles
  // the text check, and a scan that goes on reads the rest of the text for
  // nothing. Only when it does not are up to kWitnesses of them gathered by
  // a second scan (the same scan, so the same witnesses in the same order).
  size_t witnessLimit = 1;
  auto witness = [&](int64_t first, int64_t last) {
    if (witnesses.empty() || first > witnesses.back().last + int64_t(d) + 8) witnesses.push_back({first, last});
  };
  // The scans of the check over every slot, run over the slots where an
  // operand stands (they only ever act at such slots), in order, as the
  // source finds them; a scan that has decided stops the source.
  bool ok = false;
  const int64_t none = -1;
  int64_t lastL = none, lastR = none;
  std::function<bool(uint32_t, bool, bool)> visit;
  if (!nF) {
    visit = [&](uint32_t slot, bool l, bool r) {
      const int64_t i = slot;
      int64_t from = none;
      if (op == QueryNear) {
        if (l && lastR != none && uint64_t(i - lastR) <= d) from = lastR;
        else if (r && lastL != none && uint64_t(i - lastL) <= d) from = lastL;
        else if (l && r) from = i;
      } else if (op == QueryAfter) {
        if (l && lastR != none && uint64_t(i - lastR) <= d) from = lastR;
      } else {
        if (r && lastL != none && uint64_t(i - lastL) <= d) from = lastL;
      }
      if (from != none) {
        ok = true;
        witness(from, i);
        if (witnesses.size() >= witnessLimit || !p.rootTerm) return false;
      }
      if (l) lastL = i;
      if (r) lastR = i;
      return true;
    };
  } else if (op == QueryNear) {
    visit = [&](uint32_t slot, bool l, bool r) {
      const int64_t i = slot;
      if (lastL != none && uint64_t(i - lastL) > d && (lastR == none || uint64_t(lastL - lastR) > d)) {
        ok = true;
        witness(lastL, lastL);
        return false;
      }
      if (r) {
        lastL = none;
        lastR = i;
      } else if (l) {
        lastL = i;
      }
      return true;
    };
  } else if (op == QueryAfter) {
    visit = [&](uint32_t slot, bool l, bool r) {
      const int64_t i = slot;
      if (l && (lastR == none || uint64_t(i - lastR) > d)) {
        ok = true;
        witness(i, i);
        return false;
      }
      if (r) lastR = i;
      return true;
    };
  } else {
    visit = [&](uint32_t slot, bool l, bool r) {
      const int64_t i = slot;
      if (lastL != none && uint64_t(i - lastL) > d) {
        ok = true;
        witness(lastL, lastL);
        return false;
      }
      if (r)
        lastL = none;
      else if (l)
        lastL = i;
      return true;
    };
  }
  // Whether a scan stopped at the witness limit (more witnesses may follow).
  bool stoppedAtLimit = false;
  auto scan = [&]() -> int {
    ok = false;
    lastL = lastR = none;
    witnesses.clear();
    if (!source.scanPositionsOfWords(*left, *right, visit)) return -1;
    stoppedAtLimit = !nF && p.rootTerm && witnesses.size() >= witnessLimit;
    if (nF && !ok && op == QueryNear && lastL != none && (lastR == none || uint64_t(lastL - lastR) > d)) {
      ok = true;
      witness(lastL, lastL);
    } else if (nF && !ok && op != QueryNear && op != QueryAfter && lastL != none) {
      ok = true;
      witness(lastL, lastL);
    }
    return ok ? 1 : 0;
  };
  if (const int found = scan(); found <= 0) return found;
  if (!p.rootTerm) return 1;
  // The text matcher has the last word. Around the witnesses it is asked
  // about a slice of the text where its answer carries over to the whole
  // text: the pair of a single word and its partner judged at the word's
  // occurrences in the slice whose windows lie inside it, or a term without
  // negation and XOR, which a text can only satisfy more when it grows.
  // Otherwise, or when no slice settles it, the whole text is matched.
  // The words of the slots come from the table too while the content's
  // children are on disk, so no query makes the content's children in
  // memory (each slice is one more pass from the text's first entry).
  const bool tableText = c->swappedOut() && !c->checkUserFlags(p.wordFlags) && !c->atomic();
  thread_local std::vector<uint32_t> ids;
  thread_local std::vector<Neuron*> words;
  if (pw.textCheck != TextCheck::Whole) {
    const uint64_t margin = d + 8;
    for (size_t k = 0;; ++k) {
      if (k == witnesses.size()) {
        // No slice settled it: the witnesses after the first, if the first
        // scan stopped before them.
        if (witnessLimit == kWitnesses || !stoppedAtLimit) break;
        witnessLimit = kWitnesses;
        if (const int found = scan(); found < 0) return found;
        if (k >= witnesses.size()) break;
      }
      const Witness w = witnesses[k];
      const uint64_t first = uint64_t(w.first) > margin ? uint64_t(w.first) - margin : 0;
      const uint64_t wanted = std::min<uint64_t>(uint64_t(w.last) + margin + 1, 0xFFFFFFFFu);
      const uint64_t upTo = source.numberOfSlotsUpTo(uint32_t(wanted));
      if (upTo == 0) break;
      const uint64_t last = upTo - 1;
      const bool haveIDs =
          tableText && last <= 0xFFFFFFFFu && source.wordIDsOfSlots(uint32_t(first), uint32_t(last), ids);
      const SliceSlots span{
          .first = first, .last = last, .centerFirst = uint64_t(w.first), .centerLast = uint64_t(w.last)};
      TextSlice slice;
      const bool sliced = haveIDs && slotWordsFromIDs(c, ids, first, first, last, words)
                              ? sliceTextOfWords(words, p.wordFlags, span, slice)
                              : sliceText(c, p.wordFlags, span, slice);
      if (!sliced) break;
      if (pw.textCheck == TextCheck::Pair) {
        const QueryTerms& parts0 = p.rootTerm->parts()[0];
        if (pairHoldsInsideString(parts0, p.rootTerm->parts()[1], slice.text, slice.from, slice.to, p.comparison))
          return 1;
      } else if (matchesStringUsingComparison(*p.rootTerm, slice.text, p.comparison)) {
        return 1;
      }
    }
  }
  QString text;
  const uint64_t slotCount = source.numberOfSlots();
  if (!tableText || slotCount == 0 || !source.wordIDsOfSlots(0, uint32_t(slotCount - 1), ids) ||
      !slotWordsFromIDs(c, ids, 0, 0, slotCount - 1, words) || !wholeTextOfWords(words, p.wordFlags, text))
    text = stringOfChildrenWithUserFlags(c, p.wordFlags, QStringLiteral(" "));
  return matchesStringUsingComparison(*p.rootTerm, text, p.comparison) ? 1 : 0;
}

bool verifyPhraseOrProximity(Neuron* c, PhraseContext& p, uint32_t key) {
  if (searchKeyOf(c) == key) return false;
  setSearchKeyOf(c, key);
  const int fromPositions = verifyFromPositions(c, p);
  if (fromPositions >= 0) return fromPositions == 1;
  if (p.collected) {
    std::vector<Neuron*> sequence;
    expandedSequence(c, p, true, sequence, 0);
    bool present;
    if (p.indexed && p.collected->size() == p.wordCount) {
      present = containsRun(sequence, p.collected->data(), p.collected->size());
    } else {
      std::vector<uint32_t> positions(sequence.size());
      for (size_t i = 0; i < sequence.size(); ++i) positions[i] = wordKey(sequence[i]) & 0xFFFF;
      std::vector<uint32_t> wanted(p.wordCount);
      for (uint64_t i = 0; i < p.wordCount; ++i) wanted[i] = p.positions ? p.positions[i] : uint32_t(i + 1);
      present = containsRun(positions, wanted.data(), wanted.size());
    }
    if (!present) return false;
  }
  if (!p.partner) return true;

  const uint64_t d = p.distance;
  const bool nF = p.partner->queryNot();
  const int32_t op = p.partner->queryOperator();
  const uint32_t markL = nF ? p.marks[1] : p.marks[0];
  const uint32_t markR = nF ? p.marks[0] : p.marks[1];
  Neuron* hitL = nF ? p.ownHit : p.partnerHit;
  Neuron* hitR = nF ? p.partnerHit : p.ownHit;
  // Every occurrence is one position: a run of a repeated word (one entry
  // with a counter) spans as many positions as it has words, as in the text.
  std::vector<Neuron*> cells;
  expandedSequence(c, p, true, cells, 0);
  const bool byHit = p.indexed && hitL && hitR;
  auto isL = [&](Neuron* n) { return byHit ? n == hitL : (wordKey(n) & 0xFFFF0000u) == markL; };
  auto isR = [&](Neuron* n) { return byHit ? n == hitR : (wordKey(n) & 0xFFFF0000u) == markR; };
  if (p.byPlaces) {
    if (p.collected && !p.words.ready) preparePositionWords(p);
    std::vector<const Neuron*> leftWords, rightWords;
    for (Neuron* n : cells) {
      if (isL(n)) leftWords.push_back(n);
      if (isR(n)) rightWords.push_back(n);
    }
    for (auto* v : {&leftWords, &rightWords}) {
      std::sort(v->begin(), v->end());
      v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    const int held = verifyByPlaces(p, nF ? leftWords : rightWords, nF ? rightWords : leftWords,
                                    [&](const std::vector<const Neuron*>& words, std::vector<uint32_t>& out) {
                                      std::vector<const Neuron*> sorted(words.begin(), words.end());
                                      std::sort(sorted.begin(), sorted.end());
                                      out.clear();
                                      for (size_t i = 0; i < cells.size() && i <= 0xFFFFFFFFu; ++i)
                                        if (std::binary_search(sorted.begin(), sorted.end(), cells[i]))
                                          out.push_back(uint32_t(i));
                                      return true;
                                    });
    return held == 1;
  }
  bool ok = false;
  const int64_t none = -1;
  if (!nF) {
    int64_t lastL = none, lastR = none;
    for (int64_t i = 0; i < int64_t(cells.size()) && !ok; ++i) {
      const bool l = isL(cells[i]), r = isR(cells[i]);
      if (op == QueryNear) {
        if (l && lastR != none && uint64_t(i - lastR) <= d) ok = true;
        if (r && lastL != none && uint64_t(i - lastL) <= d) ok = true;
        if (l && r) ok = true;
      } else if (op == QueryAfter) {
        if (l && lastR != none && uint64_t(i - lastR) <= d) ok = true;
      } else {
        if (r && lastL != none && uint64_t(i - lastL) <= d) ok = true;
      }
      if (l) lastL = i;
      if (r) lastR = i;
    }
  } else if (op == QueryNear) {
    int64_t lastL = none, lastR = none;
    for (int64_t i = 0; i < int64_t(cells.size()) && !ok; ++i) {
      if (lastL != none && uint64_t(i - lastL) > d && (lastR == none || uint64_t(lastL - lastR) > d)) ok = true;
      if (isR(cells[i])) {
        lastL = none;
        lastR = i;
      } else if (isL(cells[i])) {
        lastL = i;
      }
    }
    if (!ok && lastL != none && (lastR == none || uint64_t(lastL - lastR) > d)) ok = true;
  } else if (op == QueryAfter) {
    int64_t lastR = none;
    for (int64_t i = 0; i < int64_t(cells.size()) && !ok; ++i) {
      if (isL(cells[i]) && (lastR == none || uint64_t(i - lastR) > d)) ok = true;
      if (isR(cells[i])) lastR = i;
    }
  } else {
    int64_t lastL = none;
    for (int64_t i = 0; i < int64_t(cells.size()) && !ok; ++i) {
      if (lastL != none && uint64_t(i - lastL) > d) ok = true;
      if (isR(cells[i]))
        lastL = none;
      else if (isL(cells[i]))
        lastL = i;
    }
    if (!ok && lastL != none) ok = true;
  }
  if (!ok) return false;
  if (!p.rootTerm) return true;
  const QString text = stringOfChildrenWithUserFlags(c, p.wordFlags, QStringLiteral(" "));
  return matchesStringUsingComparison(*p.rootTerm, text, p.comparison);
}

// ---- walks ----

struct Walk {
  bool scoring, collecting, verifying, chained, filtered;
  uint32_t A, K, K0;
  uint64_t contentFlags, numberOfNets;
  const QueryContext* q;
  RecordCollector* collector;
  PhraseContext* phrase;
};

bool recordRule(const Walk& w, Neuron* record, Neuron* content, float m, int& verification) {
  auto verified = [&] {
    if (verification < 0) verification = verifyPhraseOrProximity(content, *w.phrase, w.K) ? 1 : 0;
    return verification == 1;
  };
  float add = 0;
  if (w.scoring) {
    const float g = childrenWeight(content);
    if (w.numberOfNets <= 1)
      add = g > 0 ? m * m / g : m;
    else
      add = g > 0 ? m / g : 1.0f;
  }
  const uint32_t key = searchKeyOf(record);
  if (!w.scoring) {
    if (w.chained ? key != w.A : key == w.K) return false;
    if (w.filtered && !w.q->handler(record, content, w.q->context)) return false;
    if (w.verifying && !verified()) return false;
    setSearchKeyOf(record, w.K);
    return w.collecting ? addRecordToResult(record, *w.collector) : true;
  }
  if (w.chained) {
    if (w.verifying) {
      bool accepted = false;
      if (key == w.A && verified()) {
        setSearchKeyOf(record, w.K);
        accepted = addRecordToResult(record, *w.collector);
      }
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
  if (key == w.K) {
    valueOf(record) += add;
    return false;
  }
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

bool visitContent(const Walk& w, Neuron* c, float x, int depth) {
  c->ensureParentsInMemory();
  bool accepted = false;
  int verification = -1;
  const DendriformPool* pool = c->parentsPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* p = poolNeuron(*pool, i);
    const float m = float(poolCounter(*pool, i)) * x;
    const uint16_t kind = maskedKind(p);
    if (kind == 0x8)
      accepted = recordRule(w, p, c, m, verification) || accepted;
    else if (kind == 0)
      accepted = visit(w, p, m, depth + 1) || accepted;
  }
  return accepted;
}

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

uint64_t lengthForScore(Neuron* word) {
  const engine::Atomic* a = word->atomic();
  if (!a) return numberOfCharactersInContainer(word);
  if (a->type() == engine::StringType) return lengthOfNeuron(word);
  if (a->type() == engine::CharacterType) return 1;
  return 0;
}

struct WordLookup {
  bool scoring = false;
  QString word, previousWord;
  RecordSet* result = nullptr;
  uint32_t chain = NoChain, K = 0, K0 = 0;
  std::vector<Neuron*>* collected = nullptr;
  uint32_t* positions = nullptr;
  uint64_t j = 0, n = 1;
  const QueryTerms* partner = nullptr;
  uint32_t partnerKey = 0, mark = 0;
  Neuron* partnerHit = nullptr;
  Neuron** singleHit = nullptr;
  bool phrase = false;
  std::vector<Neuron*>* found = nullptr;  // gets every word the lookup kept
};

uint64_t findWordInNeuralNets(QueryContext& q, WordLookup& l, uint32_t* key1) {
  *key1 = nextSearchKey(*key1);
  uint64_t count = 0;
  for (NeuralNet* net : q.nets) {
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
        const float weight = k ? k->globalSymbolWeightKey(*key1) : 0.0f;
        *key1 = nextSearchKey(*key1);
        if (!(weight > 0)) continue;
        const uint64_t L = lengthForScore(word);
        const double ratio = std::max(L, W) ? double(std::min(L, W)) / double(std::max(L, W)) : 0.0;
        valueOf(word) = float(double(weight) * ratio);
      }
      if (l.collected) {
        l.collected->push_back(word);
        const uint32_t pos = wordKey(word) & 0xFFFF;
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
    w.filtered = q.handler && !w.chained;
    w.A = l.chain;
    w.K = l.K;
    w.K0 = l.K0;
    w.contentFlags = net->contentFlags();
    w.numberOfNets = q.numberOfNets;
    w.q = &q;
    w.collector = &collector;
    w.phrase = &p;
    for (Neuron* word : kept) {
      const float x = l.scoring ? valueOf(word) : 1.0f;
      if (visit(w, word, x, 0)) {
        ++count;
        if (l.singleHit) *l.singleHit = word;
      }
    }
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
      const uint32_t wanted = positions[i] ? positions[i] : uint32_t(i + 1);
      for (const Neuron* w : collected)
        if ((wordKey(const_cast<Neuron*>(w)) & 0xFFFF) == wanted) phrase[i].push_back(w);
      std::sort(phrase[i].begin(), phrase[i].end());
      phrase[i].erase(std::unique(phrase[i].begin(), phrase[i].end()), phrase[i].end());
    }
    q.operandLeaves[a.mark].push_back(std::move(phrase));
  }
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

std::optional<RecordSet> evaluateGroup(QueryContext& q, const QueryTerms& group, const TermArgs& a, uint32_t* key1,
                                       uint32_t K0, uint32_t* key2) {
  const auto& parts = group.parts();
  if (parts.empty()) return std::nullopt;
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
  size_t S = 0;
  bool Sset = false, restarted = false, andSoFar = true, orSeen = false, evaluatedAny = false;
  const int32_t C = group.commonOperator();
  bool stop = false;

  auto walk = [&]() {
    for (size_t i = 0; i < parts.size() && !stop; ++i) {
      const QueryTerms& P = parts[i];
      const QueryTerms* F = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
      if (Sset && S >= 1 && i == S - 1) {
        if (F && isProximity(F->queryOperator())) ++i;
        continue;
      }
      if (!result && P.queryNot()) continue;
      if (F && isProximity(F->queryOperator())) {
        // Proximity pair (P, F).
        const bool pNot = P.queryNot();
        const bool nF = F->queryNot();
        *key2 += 0x10000;
        const uint32_t m1 = *key2;
        if (c == NoChain || !andSoFar) c = c0;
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
              RecordSet empty;
              joinWithNeuronArray<Neuron>(*result, &empty, P.queryOperator(), pNot);
            }
            skipB = true;
          }
        } else if (c == NoChain || !P.isString() || !F->isString()) {
          const uint32_t k = takeSearchKey(key1);
          for (Neuron* r : *ra) setSearchKeyOf(r, k);
          c = k;
        }
        if (!skipB) {
          *key2 += 0x10000;
          const uint32_t m2 = *key2;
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
        replace = !orSeen && !P.queryNot() && c != NoChain && c != c0;
      } else {
        c = c0;
      }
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
      if (op == QueryOr) orSeen = true;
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
    Sset = true;
    S = 0;
    walk();
  }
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

bool isDescendantOfNeuron(Neuron* n, const Neuron* ancestor) {
  if (!n || !ancestor) return false;
  std::unordered_set<const Neuron*> seen;
  return descends(n, ancestor, 0, seen);
}

void validateFindQueryTermKeys(const std::vector<NeuralNet*>& nets, uint32_t* key1, uint32_t* key2) {
  if (*key2 > 0x7FFF0000u) {
    for (NeuralNet* net : nets) resetTempKeysOfStrings(*net);
    *key2 = 0x10000;
  }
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
  for (Neuron* n = net.firstNeuronOfType(type); n; n = n->nextNeuron()) clear(n);
  if (type != engine::MetaType)
    for (Neuron* n = net.firstMetaNeuron(); n; n = n->nextNeuron()) clear(n);
}

void resetSearchKeysOfNeuralNets(const std::vector<NeuralNet*>& nets) {
  for (NeuralNet* net : nets)
    if (net) resetSearchKeys(*net);
}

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
      if (!result)
        result = std::move(r);
      else if (result->size() < maxRows)
        joinWithStimulatedNeuronArray<Neuron>(*result, &*r, K0);
    }
  }
  return result;
}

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
      if (united != &*result) result = *united;
    } else {
      joinWithNeuronArray<Neuron>(*result, &*r, QueryAnd, false);
    }
  }
  return result;
}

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
      valueOf(p) += g > 0 ? (k * it.x) / g : 1.0f;
      p->temporary.stimulation.number += 1;
      if (maskedKind(p) == 0 && it.depth < 256) stack.push_back({p, k * it.x, it.depth + 1});
    }
  }
}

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
      valueOf(word) = v;
      word->temporary.stimulation.number = 1;
      if (v > 0) stimulateParentsOfNeuron(word, v);
    }
  }
}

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

int WordPositionSource::containsPhrase(const std::vector<std::vector<const Neuron*>>& phrase) {
  // The phrase stands at slot s when phrase word i stands at s + i for
  // every i; the shortest list proposes the starts.
  const size_t n = phrase.size();
  if (n == 0) return 1;
  thread_local std::vector<std::vector<uint32_t>> lists;
  if (lists.size() < n) lists.resize(n);
  size_t anchor = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!positionsOfWords(phrase[i], lists[i])) return -1;
    if (lists[i].empty()) return 0;
    if (lists[i].size() < lists[anchor].size()) anchor = i;
  }
  for (uint32_t at : lists[anchor]) {
    if (at < anchor) continue;
    const uint64_t start = at - anchor;
    bool all = true;
    for (size_t i = 0; i < n && all; ++i)
      if (i != anchor) all = containsSorted(lists[i], start + i);
    if (all) return 1;
  }
  return 0;
}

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
