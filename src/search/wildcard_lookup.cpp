/*
 * Turns a query word or pattern into the list of matching string neurons. Both public lookups end
 * in lookup(), which folds a copy of the pattern, has it classified into a numbered shape, and
 * then either asks the net's hash or scans its strings with the test for that shape. The hits of a
 * scan are sorted by their units before they are returned. optimizeAtomicStrings can be run
 * beforehand to expand the characters that such scans read.
 */
#include "search/wildcard_lookup.h"

#include <algorithm>
#include <vector>

#include "engine/atomic_string.h"
#include "text/wildcard.h"
#include "text/wildcard_match.h"

namespace orvix::search {
namespace {

using engine::AtomicString;
using engine::Neuron;

// The type check is what makes the cast valid; neurons without an atomic or with another type give
// null.
const AtomicString* stringOf(const Neuron* n) {
  const engine::Atomic* a = n->atomic();
  return a && a->type() == engine::StringType ? static_cast<const AtomicString*>(a) : nullptr;
}

// Equal units: table[candidate] == pattern with a table, else plain.
inline bool unitsEqual(const char16_t* c, const char16_t* p, uint64_t n, text::ConversionTable f) {
  // Just the candidate is folded here, since lookup() has already folded the pattern: with an
  // upper-casing table the candidate "ab" equals the pattern "AB". Both sides must have n units,
  // so callers compare lengths first.
  if (f) {
    for (uint64_t i = 0; i < n; ++i)
      if (f[c[i]] != p[i]) return false;
    return true;
  }
  return std::equal(c, c + n, p);
}

std::optional<std::vector<Neuron*>> lookup(engine::NeuralNet& net, const QString& pattern, bool useFlags,
                                           uint64_t userFlags, uint64_t comparison, uint64_t minCharacters) {
  // nullopt means the query cannot be used, an empty list that nothing matched. useFlags is
  // separate from userFlags so that the lookup without flags is not refused for its 0.
  if (pattern.isEmpty() || (useFlags && userFlags == 0)) return std::nullopt;
  // The pattern is folded in place below, so it needs a copy of its own. w later points into this
  // buffer.
  std::vector<char16_t> buffer(reinterpret_cast<const char16_t*>(pattern.constData()),
                               reinterpret_cast<const char16_t*>(pattern.constData()) + pattern.size());
  const text::ConversionTable t = text::unicharTableForWildcardComparison(comparison);
  const text::ConversionTable n = net.conversionTable();
  text::prepareWildcardUsingUnicharTable(buffer.data(), buffer.data() + buffer.size(), t ? t : n);
  // f stays null when the net's own table already covers the folding asked for. Stored units are
  // then compared as they are, and a plain word can go through the hash.
  const text::ConversionTable f = text::isUnicharTableCoveredByTable(t, n) ? nullptr : t;
  Range range{0, 0};
  const int shape = text::optimizeWildcard(buffer.data(), buffer.data() + buffer.size(), &range, minCharacters);
  if (shape == text::WildcardInvalid) return std::nullopt;
  const char16_t* w = buffer.data() + range.location;
  const uint64_t lw = range.length;
  // Bit 2 counts for plain words alone; a pattern with wildcards is matched as usual.
  const bool fuzzy = shape == 0 && (comparison & 4);

  std::vector<Neuron*> hits;
  auto qualifies = [&](const Neuron* c) { return !useFlags || (c->userFlags() & userFlags); };
  // The hash yields one neuron at most, so this path needs no sorting, but type and user flags
  // must still be checked.
  if (shape == 0 && !fuzzy && !f) {
    Neuron* found = net.lookupNeuronWithString(QString(reinterpret_cast<const QChar*>(w), qsizetype(lw)));
    if (found && stringOf(found) && qualifies(found)) hits.push_back(found);
    return hits;
  }
  const uint64_t minLen = text::minWildcardLen(w, w + lw);
  const uint64_t maxLen = text::maxWildcardLen(w, w + lw);
  const double threshold = text::minWildcardFuzzyAnalogy();
  for (Neuron* c = net.firstNeuronOfType(engine::StringType); c; c = c->nextNeuron()) {
    if (!qualifies(c)) continue;
    const AtomicString* s = stringOf(c);
    if (!s) continue;
    // The length is tested before the characters are fetched in the cases below, so strings that
    // cannot fit are not expanded for nothing.
    const uint64_t lc = s->length();
    bool match = false;
    switch (shape) {
      case 0:
        if (fuzzy) {
          // Shorter length over longer: 4 units against 8 give 0.5, and a ratio under the
          // threshold skips the costly comparison. The inner max with 1 avoids dividing by zero
          // when both are empty.
          const double ratio = double(std::min(lw, lc)) / double(std::max<uint64_t>(std::max(lw, lc), 1));
          if (ratio < threshold) break;
          const char16_t* u = s->getCharactersPtr();
          const double sim = f ? text::stringMatchesUnixWildcardFuzzyUsingUnicharTable(w, lw, u, lc, f)
                               : text::stringMatchesUnixWildcardFuzzy(w, lw, u, lc);
          match = sim >= threshold;
        } else {
          match = lc == lw && unitsEqual(s->getCharactersPtr(), w, lw, f);
        }
        break;
      case 1:
        if (lc == lw) {
          const char16_t* u = s->getCharactersPtr();
          match = true;
          // A "?" accepts any unit, so "c?t" takes "cat" and "cut". The loop ends at the first
          // mismatch.
          for (uint64_t i = 0; i < lw && match; ++i) match = w[i] == u'?' || (f ? f[u[i]] : u[i]) == w[i];
        }
        break;
      case 2:
        match = lc >= lw && unitsEqual(s->getCharactersPtr(), w, lw, f);
        break;
      case 3:
        // The length check must come first, as lc - lw is unsigned and would wrap. With lc 7 and
        // lw 3 the comparison starts at unit 4.
        match = lc >= lw && unitsEqual(s->getCharactersPtr() + (lc - lw), w, lw, f);
        break;
      case 4:
        if (lc >= lw) {
          const char16_t* u = s->getCharactersPtr();
          // The last start tried is lc - lw: for 5 units and a pattern of 3 these are 0, 1 and 2.
          for (uint64_t o = 0; o + lw <= lc && !match; ++o) match = unitsEqual(u + o, w, lw, f);
        }
        break;
      case 5:
      case 6:
        // NotFound as maxLen stands for no upper bound.
        if (lc >= minLen && (maxLen == NotFound || lc <= maxLen)) {
          const char16_t* u = s->getCharactersPtr();
          if (shape == 5)
            match = f ? text::stringMatchesWildcardUsingUnicharTable(u, u + lc, w, w + lw, f)
                      : text::stringMatchesWildcard(u, u + lc, w, w + lw);
          else
            match = f ? text::stringMatchesUnixWildcardUsingUnicharTable(u, u + lc, w, w + lw, f)
                      : text::stringMatchesUnixWildcard(u, u + lc, w, w + lw);
        }
        break;
      case 7:
      case 8:
      case 9: {
        // Only a window of minLen units is matched: at the start for 7, at the end for 8, and the
        // whole string for 9. With minLen 4 and a string of 6 units, 7 tests units 0 to 3, 8 tests
        // units 2 to 5, and 9 rejects the string.
        const uint64_t l = minLen;
        if (shape == 9 ? lc != l : lc < l) break;
        const char16_t* u = s->getCharactersPtr();
        const char16_t* from = shape == 8 ? u + (lc - l) : u;
        match = f ? text::stringMatchesUnixWildcardUsingUnicharTable(from, from + l, w, w + lw, f)
                  : text::stringMatchesUnixWildcard(from, from + l, w, w + lw);
        break;
      }
      default:
        break;
    }
    if (match) hits.push_back(c);
  }
  // In the order of the words themselves, whatever order the net file holds
  // them in and whatever IDs they have: scores add up the matching words in
  // this order, and an index updated in place numbers its words otherwise
  // than a whole build of the same records (a word first met in a record
  // since removed keeps its early ID), so only an order of the words gives
  // both the same sums to the last bit.
  std::sort(hits.begin(), hits.end(), [](const Neuron* a, const Neuron* b) {
    // Neither pointer can be null, because the scan adds a neuron only after stringOf() succeeded.
    const AtomicString *x = stringOf(a), *y = stringOf(b);
    const char16_t *p = x->getCharactersPtr(), *q = y->getCharactersPtr();
    // The raw units are compared without folding, so "Zoo" sorts before "apple". Strings with
    // equal units fall back to the ID, which keeps the order strict.
    if (std::lexicographical_compare(p, p + x->length(), q, q + y->length())) return true;
    if (std::lexicographical_compare(q, q + y->length(), p, p + x->length())) return false;
    return a->ID() < b->ID();
  });
  return hits;
}

}  // namespace

std::optional<std::vector<Neuron*>> lookupAtomicStringsMatchingWildcard(engine::NeuralNet& net, const QString& pattern,
                                                                        uint64_t comparison, uint64_t minCharacters) {
  return lookup(net, pattern, false, 0, comparison, minCharacters);
}

std::optional<std::vector<Neuron*>> lookupAtomicStringsMatchingWildcard(engine::NeuralNet& net, const QString& pattern,
                                                                        uint64_t userFlags, uint64_t comparison,
                                                                        uint64_t minCharacters) {
  // The overloads differ in the number of arguments: the third is the comparison in a call with
  // four, but the user flags in a call with five.
  return lookup(net, pattern, true, userFlags, comparison, minCharacters);
}

void optimizeAtomicStrings(engine::NeuralNet& net) {
  for (Neuron* n = net.firstNeuronOfType(engine::StringType); n; n = n->nextNeuron())
    if (const AtomicString* s = stringOf(n)) engine::expandAtomicStringCharacters(s);
}

}  // namespace orvix::search
