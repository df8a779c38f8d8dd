/*
 * Scores how alike two texts or two arrays of values are, with one algorithm for both. analogyCore
 * takes the shorter input as pattern and the longer as text, tries the alignments the options ask
 * for, and then, if requested, matches elements out of order. TextSeq and ValueSeq supply the
 * element comparisons, and both draw on the shared case tables. The unordered step marks used
 * elements by clearing them in the text, so it needs writable buffers; the other steps only read.
 */
#include "engine/analogy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/atomic_string.h"
#include "text/character_tables.h"

namespace orvix::engine {

namespace {

constexpr uint64_t NotFoundIndex = ~uint64_t(0);

// The table pointers are fetched once, on the first call of shared(), whose static local is
// initialised safely even when threads race for it. The tables are indexed directly by a UTF-16
// unit.
struct CaseTables {
  const char16_t* upper = text::initUpperCharsTable();
  const char16_t* fold = text::initUmlautsCharsTable();
  const char16_t* upperFold = text::initUpperUmlautsCharsTable();
  static const CaseTables& shared() {
    static const CaseTables tables;
    return tables;
  }
};

// The first equality that holds decides, so the order matters. With c = 1 and u = 0.5, É and e
// differ after upper-casing alone and after folding alone, agree after both, and score 1 * 0.5 =
// 0.5.
inline float score(const CaseTables& t, char16_t x, char16_t y, float c, float u) {
  if (x == y) return 1.0f;
  if (t.upper[x] == t.upper[y]) return c;
  if (t.fold[x] == t.fold[y]) return u;
  if (t.upperFold[x] == t.upperFold[y]) return c * u;
  return 0.0f;
}

// The table that makes two units folded-equal under the multipliers.
const char16_t* comparisonTable(float c, float u) {
  // A null result means that raw units are compared. With c = 1 and u = 0.5 the upper-case table
  // is chosen, so é equals É but not e.
  if (c >= 1 && u >= 1) return text::initUpperUmlautsCharsTable();
  if (c >= 1) return text::initUpperCharsTable();
  if (u >= 1) return text::initUmlautsCharsTable();
  return nullptr;
}

// The steps shared by texts and sequences. Seq gives, for pattern index i
// and text index h: exact(i, h), folded(i, h), positional(i, h, option) (the
// score of one aligned pair, multipliers capped), free(h) / full(i, h) /
// use(h) for the unordered matching, and whole(i) for options = 16.
template <typename Seq>
float analogyCore(Seq& seq, uint64_t a, uint64_t b, uint64_t options, int* side) {
  // This test is for the folded bit alone. It runs before choose(), so whole() has to read A and
  // B, as P and T are still null.
  if (options == AnalogyFolded) {
    if (a != b) return -1.0f;
    for (uint64_t i = 0; i < a; ++i)
      if (!seq.whole(i)) return -1.0f;
    return 1.0f;
  }
  // On equal lengths b takes the role of the text, so b is the one that gets cleared and the side
  // reported is 2.
  bool aLonger = a > b;
  seq.choose(aLonger);
  int chosenSide = aLonger ? 1 : 2;
  uint64_t p = aLonger ? b : a;
  uint64_t L = aLonger ? a : b;
  // Equal lengths leave position 0 as the sole alignment, so inside and suffix are turned into
  // prefix and it is tried once.
  if (a == b && (options & (AnalogyInside | AnalogySuffix)))
    options = (options & ~(AnalogyInside | AnalogySuffix)) | AnalogyPrefix;
  // Leaving here for two empty inputs also keeps L from being a zero divisor below.
  if (L == 0) return options != 0 ? 1.0f : 0.0f;
  // R is the most an alignment can reach, since positional scores are capped at 1 per pair: 3
  // units against 5 give 0.6.
  float R = float(p) / float(L);

  if (options & (AnalogyExact | AnalogyFolded)) {
    bool exact = options & AnalogyExact;
    auto matchesAt = [&](uint64_t k) {
      for (uint64_t i = 0; i < p; ++i)
        if (exact ? !seq.exact(i, k + i) : !seq.folded(i, k + i)) return false;
      return true;
    };
    if (options & AnalogyInside) {
      // The unsigned counter is tested before it is decremented, so the loop visits L - p down to
      // 0 and stops without wrapping. The direction does not affect the result, as each match
      // returns R.
      for (uint64_t k = L - p + 1; k-- > 0;)
        if (matchesAt(k)) return R;
      return -1.0f;
    }
    if ((options & AnalogyPrefix) && matchesAt(0)) return R;
    if ((options & AnalogySuffix) && matchesAt(L - p)) return R;
    return -1.0f;
  }

  // The sum is divided by the text length, not the pattern length, so surplus text lowers the
  // score.
  auto S = [&](uint64_t k, uint64_t option) {
    float sum = 0;
    for (uint64_t i = 0; i < p; ++i) sum += seq.positional(i, k + i, option);
    return sum / float(L);
  };
  float M = 0;
  if (options & AnalogyInside) {
    for (uint64_t k = L - p + 1; k-- > 0;) {
      float s = S(k, AnalogyInside);
      // No other alignment can beat R, so the search ends here, even when unordered matching was
      // requested; side then stays unset and the text is not cleared.
      if (s >= R) return s;
      M = std::max(M, s);
    }
  } else {
    if (options & AnalogyPrefix) {
      float s = S(0, AnalogyPrefix);
      if (s >= R) return s;
      M = std::max(M, s);
    }
    if (options & AnalogySuffix) {
      float s = S(L - p, AnalogySuffix);
      if (s >= R) return s;
      M = std::max(M, s);
    }
  }
  if (!(options & AnalogyUnordered)) return M;

  // Out-of-order matching: every pattern element takes its best free partner.
  int64_t c = 0;
  uint64_t misplaced = 0;
  float sum = 0;
  for (uint64_t j = 0; j < p; ++j) {
    // c is the pattern index minus the text index of the last match, so expected is where the text
    // would continue in step. For bac in abc, b takes 1, a is expected at 2 but takes 0, and c is
    // expected at 1 but takes 2: two misplaced, giving (1 - 2/3) * 3/3 = 1/3.
    int64_t expected = int64_t(j) - c;
    uint64_t best = NotFoundIndex;
    float bestScore = 0;
    for (uint64_t h = 0; h < L; ++h) {
      if (!seq.free(h)) continue;
      float s = seq.full(j, h, options);
      if (s <= 0) continue;
      bool atExpected = int64_t(h) == expected;
      if (atExpected && s >= 1) {
        best = h;
        bestScore = s;
        break;
      }
      // Among equal scores the expected position wins, otherwise the earliest one.
      if (s > bestScore || (s == bestScore && atExpected)) {
        best = h;
        bestScore = s;
      }
    }
    // An element without a partner adds nothing to the sum, is not counted as misplaced and leaves
    // the offset c alone.
    if (best == NotFoundIndex) continue;
    seq.use(best);
    sum += bestScore;
    // The first pattern element may start anywhere without a penalty.
    if (j > 0 && int64_t(best) != expected) ++misplaced;
    c = int64_t(j) - int64_t(best);
    if (side) *side = chosenSide;
  }
  float U = (1.0f - float(misplaced) / float(L)) * sum / float(L);
  return std::max(U, M);
}

// C and U are the multipliers as given, used by the unordered full(); Cc and Uc are capped at 1
// for the positional scores.
struct TextSeq {
  char16_t *A, *B, *P = nullptr, *T = nullptr;
  const CaseTables& t = CaseTables::shared();
  float C, U, Cc, Uc;
  const char16_t* table;
  TextSeq(char16_t* a, char16_t* b, float c, float u)
      : A(a), B(b), C(c), U(u), Cc(std::min(c, 1.0f)), Uc(std::min(u, 1.0f)), table(comparisonTable(c, u)) {}
  void choose(bool aLonger) {
    P = aLonger ? B : A;
    T = aLonger ? A : B;
  }
  bool eq(char16_t x, char16_t y) const { return table ? table[x] == table[y] : x == y; }
  bool whole(uint64_t i) const { return eq(A[i], B[i]); }
  bool exact(uint64_t i, uint64_t h) const { return P[i] == T[h]; }
  bool folded(uint64_t i, uint64_t h) const { return eq(P[i], T[h]); }
  float positional(uint64_t i, uint64_t h, uint64_t) const { return score(t, P[i], T[h], Cc, Uc); }
  // Zero marks a used unit, so a zero unit already in the text is not offered as a partner.
  bool free(uint64_t h) const { return T[h] != 0; }
  float full(uint64_t j, uint64_t h, uint64_t) const { return score(t, P[j], T[h], C, U); }
  void use(uint64_t h) { T[h] = 0; }
};

struct ValueSeq {
  const Atomic **A, **B, **P = nullptr, **T = nullptr;
  bool characters;
  const CaseTables& t = CaseTables::shared();
  // C and U must stay declared before Cc and Uc, because the constructor computes the capped
  // values from these members.
  float C, U, Cc, Uc;
  ValueSeq(const Atomic** a, const Atomic** b, bool chars)
      : A(a), B(b), characters(chars),
        C(AtomicCharacter::caseInsensitiveMultiplier()), U(AtomicCharacter::umlautsMultiplier()),
        Cc(std::min(C, 1.0f)), Uc(std::min(U, 1.0f)) {}
  void choose(bool aLonger) {
    P = aLonger ? B : A;
    T = aLonger ? A : B;
  }
  static char16_t ch(const Atomic* v) { return static_cast<const AtomicCharacter*>(v)->Character(); }
  // With characters set, both entries are cast without a type check, so the arrays must then hold
  // AtomicCharacter objects or null. The capped flag has no effect on other types.
  float pair(const Atomic* x, const Atomic* y, uint64_t option, bool capped) const {
    if (!x || !y) return 0.0f;
    if (x == y) return 1.0f;
    if (characters) return score(t, ch(x), ch(y), capped ? Cc : C, capped ? Uc : U);
    return x->analogyToAtomic(y, option);
  }
  bool whole(uint64_t i) const { return pair(A[i], B[i], AnalogyFolded, true) >= 1; }
  // Compares pointers, so two distinct objects with the same value do not match.
  bool exact(uint64_t i, uint64_t h) const { return P[i] == T[h]; }
  bool folded(uint64_t i, uint64_t h) const { return pair(P[i], T[h], AnalogyFolded, true) >= 1; }
  float positional(uint64_t i, uint64_t h, uint64_t option) const { return pair(P[i], T[h], option, true); }
  bool free(uint64_t h) const { return T[h] != nullptr; }
  float full(uint64_t j, uint64_t h, uint64_t options) const { return pair(P[j], T[h], options, false); }
  void use(uint64_t h) { T[h] = nullptr; }
};

}  // namespace

float characterScore(char16_t x, char16_t y, float c, float u) { return score(CaseTables::shared(), x, y, c, u); }

float analogyOfCharacters(char16_t* a, uint64_t aLength, char16_t* b, uint64_t bLength, uint64_t options, int* side) {
  TextSeq seq(a, b, AtomicString::caseInsensitiveMultiplier(), AtomicString::umlautsMultiplier());
  return analogyCore(seq, aLength, bLength, options, side);
}

float analogyOfAtomicStrings(const AtomicString* a, const AtomicString* b, uint64_t options) {
  uint64_t la = a->length(), lb = b->length();
  const char16_t* ua = a->getCharactersPtr();
  const char16_t* ub = b->getCharactersPtr();
  // Without the unordered bit analogyCore does not call use(), which is what makes casting away
  // const acceptable here.
  if (!(options & AnalogyUnordered))
    return analogyOfCharacters(const_cast<char16_t*>(ua), la, const_cast<char16_t*>(ub), lb, options);
  // The unordered matching marks used units: work on copies.
  char16_t stackScratch[2048];
  // Declared outside the if so that the heap buffer outlives the comparison. It is used when both
  // texts together exceed 2048 units.
  std::vector<char16_t> heapScratch;
  char16_t* scratch = stackScratch;
  if (la + lb > 2048) {
    heapScratch.resize(la + lb);
    scratch = heapScratch.data();
  }
  std::memcpy(scratch, ua, 2 * la);
  std::memcpy(scratch + la, ub, 2 * lb);
  return analogyOfCharacters(scratch, la, scratch + la, lb, options);
}

float analogyOfCharacterSequences(const Atomic** a, uint64_t aLength, const Atomic** b, uint64_t bLength,
                                  const SequenceAnalogy& analogy) {
  ValueSeq seq(a, b, analogy.elementType == CharacterType);
  return analogyCore(seq, aLength, bLength, analogy.options, analogy.side);
}

// An empty range matches. Capping the multipliers does not change which pairs reach 1 by case or
// by diacritics alone.
bool foldedMatchOfCharacterAtomics(const AtomicCharacter* const* a, const AtomicCharacter* const* b, uint64_t n) {
  const CaseTables& t = CaseTables::shared();
  float c = std::min(AtomicCharacter::caseInsensitiveMultiplier(), 1.0f);
  float u = std::min(AtomicCharacter::umlautsMultiplier(), 1.0f);
  for (uint64_t i = 0; i < n; ++i)
    if (score(t, a[i]->Character(), b[i]->Character(), c, u) < 1) return false;
  return true;
}

float scoreOfCharacterAtomics(const AtomicCharacter* const* a, const AtomicCharacter* const* b, uint64_t n) {
  const CaseTables& t = CaseTables::shared();
  float c = std::min(AtomicCharacter::caseInsensitiveMultiplier(), 1.0f);
  float u = std::min(AtomicCharacter::umlautsMultiplier(), 1.0f);
  float sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += score(t, a[i]->Character(), b[i]->Character(), c, u);
  return sum;
}

float scoreOfCharacters(const char16_t* a, const char16_t* b, uint64_t n) {
  const CaseTables& t = CaseTables::shared();
  float c = std::min(AtomicString::caseInsensitiveMultiplier(), 1.0f);
  float u = std::min(AtomicString::umlautsMultiplier(), 1.0f);
  float sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += score(t, a[i], b[i], c, u);
  return sum;
}

float stringAnalogyBound(uint64_t a, uint64_t b, uint64_t options) {
  if (options == AnalogyFolded) return a == b ? 1.0f : -1.0f;
  if (a == 0 && b == 0) return 1.0f;
  // Here the receiver must not be the longer one: lengths 3 and 5 give 0.6, but 5 and 3 give -1,
  // although analogyCore itself would swap the roles.
  if (options & (AnalogyExact | AnalogyFolded)) return a <= b ? float(a) / float(b) : -1.0f;
  return float(std::min(a, b)) / float(std::max(a, b));
}

}  // namespace orvix::engine
