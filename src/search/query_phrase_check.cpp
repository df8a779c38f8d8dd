#include "search/query_phrase_check.h"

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

namespace orvix::search::detail {
namespace {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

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

}  // namespace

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
    if (word.at(i).isHighSurrogate() && i + 1 < word.size() && word.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(word.at(i), word.at(i + 1));
      ++i;
    }
    if (!QChar::isLetterOrNumber(c)) return false;
  }
  return true;
}

bool containsSorted(const std::vector<uint32_t>& v, uint64_t x) {
  return x <= 0xFFFFFFFFu && std::binary_search(v.begin(), v.end(), uint32_t(x));
}

namespace {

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

}  // namespace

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

}  // namespace orvix::search::detail
