/*
 * Decides whether a parsed query holds in a text and where its words stand. The entry points build
 * a word enumerator over the whole text and hand the query tree to enumerateOccurrences, which
 * sends proximity pairs to evaluatePair, groups to evaluateGroup and searches leaves itself; the
 * first two call back into it for their parts. Without an occurrence map the search stops as soon
 * as the answer is known; with one it goes on to collect ranges, which callHandlerWithOccurrences
 * then reports. containsQueryTerm takes a looser path that ignores the operators.
 */
#include "search/query_matching.h"

#include <algorithm>

#include "platform/log.h"
#include "search/text_search.h"
#include "text/character_tables.h"

namespace orvix::search {
namespace {

// The window of the proximity operator op around the candidate inside the
// range, n words wide.
Range proximityWindow(const FastWordEnumerator& en, int32_t op, uint64_t n, Range candidate, Range inside) {
  const uint64_t v = candidate.location, t = candidate.end();
  const uint64_t a = inside.location, e = inside.end();
  // Walks back from the candidate counting word beginnings and stops at the nth; with fewer words,
  // or n = 0, the edge is the start of the range. For candidate b at 4 in "a x b" and n = 2 it
  // passes x at 2 and returns 0. The loop compares before it decrements, so the unsigned index is
  // never used below a.
  auto leftEdge = [&] {
    if (n == 0) return a;
    uint64_t found = 0;
    for (uint64_t i = v; i-- > a;) {
      if ((en.flags()[i] & FastWordEnumerator::WordBeginFlag) && ++found == n) return i;
    }
    return a;
  };
  // Mirrors the left edge with word ends, returning the position after the nth one. For candidate
  // a in "a x x b" and n = 2 the second x ends at index 4, so the edge is 5 and b at 6 stays
  // outside.
  auto rightEdge = [&] {
    if (n == 0) return e;
    uint64_t found = 0;
    for (uint64_t i = t; i < e; ++i) {
      if ((en.flags()[i] & FastWordEnumerator::WordEndFlag) && ++found == n) return i + 1;
    }
    return e;
  };
  // Each window keeps the candidate itself inside, which evaluatePair needs when it evaluates a
  // grouped left side over the same window.
  switch (op) {
    case QueryNear: {
      const uint64_t left = leftEdge();
      return makeRange(left, rightEdge() - left);
    }
    case QueryAfter: {
      const uint64_t left = leftEdge();
      return makeRange(left, t - left);
    }
    default:  // BEFORE and NEXT
      return makeRange(v, rightEdge() - v);
  }
}

// Folds the parts from left to right: the first part's value starts the result, and each later
// part joins it by the operator that part carries. An empty group is false.
bool evaluateGroup(const FastWordEnumerator& e, const QueryTerms& group, uint64_t location, uint64_t length,
                   const OccurrenceSearch& search) {
  OccurrenceMap* const occurrences = search.occurrences;
  const auto& parts = group.parts();
  if (parts.empty()) return false;
  // Occurrences are gathered here first and reach the caller's map only if the whole group holds,
  // so a failed group leaves no marks behind.
  OccurrenceMap collected;
  const OccurrenceSearch into{.match = search.match,
                              .occurrences = occurrences ? &collected : nullptr,
                              .primary = search.primary};
  const int32_t common = group.commonOperator();
  // Only in a group joined by AND or proximity operators does one false part settle the answer.
  // Elsewhere a later OR or XOR can still turn it true, so the loop goes on.
  const bool andLike = common == QueryAnd || isProximityOperator(common);
  bool result = false;
  for (size_t i = 0; i < parts.size();) {
    const QueryTerms& part = parts[i];
    const QueryTerms* partner = nullptr;
    // A following part with a proximity distance is taken together with this one as a pair, and
    // the loop then steps over both. A proximity operator with distance 0 makes no pair and counts
    // as AND below.
    if (i + 1 < parts.size() && parts[i + 1].proximityDistance() != 0 &&
        isProximityOperator(parts[i + 1].queryOperator())) {
      partner = &parts[i + 1];
    }
    // The part's own NOT is applied here. For "gamma AND NOT alpha" on "gamma delta", alpha is not
    // found, false differs from the NOT flag, and the part counts as true.
    const bool value = enumerateOccurrences(e, part, partner, location, length, into) != part.queryNot();
    if (i == 0) {
      result = value;
    } else {
      switch (part.queryOperator()) {
        case QueryOr: result = result || value; break;
        case QueryXor: result = result != value; break;
        case QueryAnd: case QueryNear: case QueryBefore: case QueryAfter: case QueryNext:
          result = result && value;
          break;
        default: break;  // OPT: its occurrences count, its value does not
      }
    }
    i += partner ? 2 : 1;
    if (!result) {
      // Drops what was collected so far, so that in (a AND b) OR c a lone a is not reported when
      // only c makes the group true.
      collected.clear();
      if (andLike) break;
    } else if (!occurrences && common == QueryOr) {
      // The first true part decides an OR, but only when no occurrences are wanted; otherwise the
      // remaining parts still have to add theirs.
      return true;
    }
  }
  if (occurrences && result) {
    for (auto& [range, occurrence] : collected) (*occurrences)[range] = occurrence;
  }
  return result;
}

// Steps through the matches of the left side, opens a window around each and looks for the partner
// inside it. With "a NEAR/2 NOT b" and n = 2, "a x b" fails because b lies in the window, while in
// "a x x b" the window ends before b and the pair holds.
bool evaluatePair(const FastWordEnumerator& e, const QueryTerms& node, const QueryTerms& partner, uint64_t location,
                  uint64_t length, const OccurrenceSearch& search) {
  OccurrenceMap* const occurrences = search.occurrences;
  const uint64_t comparison = search.match.comparison;
  const int32_t op = partner.queryOperator();
  const uint64_t n = partner.proximityDistance() + partner.proximityDistanceOffset();
  const bool partnerNegated = partner.queryNot();
  const uint64_t end = location + length;
  QStringList plusParts = node.isString() ? QStringList() : node.plusParts();
  bool result = false;
  for (uint64_t position = location; position < end;) {
    // A group on the left has no single text to search for, so its candidates are the next matches
    // of its plus parts.
    const Range candidate =
        node.isString()
            ? FindTermInString(e, position, end - position, node, search.match)
            : rangeOfNextWildcard(e, plusParts, true, makeRange(position, end - position), comparison, 1);
    if (!candidate.found()) break;
    const uint64_t v = candidate.location;
    const uint64_t t = candidate.end();
    const Range window = proximityWindow(e, op, n, candidate, makeRange(location, length));
    // The words of a negated partner are looked up but not recorded, since finding them speaks
    // against the match.
    const bool found = enumerateOccurrences(
        e, partner, nullptr, window.location, window.length,
        {.match = search.match, .occurrences = partnerNegated ? nullptr : occurrences, .primary = false});
    bool accepted = found != partnerNegated;
    // For a group the candidate is only one of its parts, so unless the parts are alternatives
    // joined by OR, the whole group must also hold inside the window.
    if (accepted && !node.isString() && node.commonOperator() != QueryOr) {
      accepted = enumerateOccurrences(e, node, nullptr, window.location, window.length,
                                      {.match = search.match, .occurrences = occurrences, .primary = true});
    }
    if (accepted) {
      if (!occurrences) return true;
      (*occurrences)[{v, candidate.length}] = Occurrence{&node, search.primary};
      result = true;
    }
    // Continues after the candidate, and at least one character further, so an empty match cannot
    // stall the loop.
    position = std::max(t, v + 1);
  }
  return result;
}

// Initialises the case tables before any search runs. The result can be null, which each caller
// checks.
std::unique_ptr<FastWordEnumerator> enumeratorFor(const QString& text) {
  text::initLowerCharsTable();
  text::initUpperCharsTable();
  return FastWordEnumerator::enumeratorWithString(text);
}

// Subtracting avoids the wrap that location + length could cause: for a text of 5, location 3 and
// the largest 64-bit length would sum to 2 and pass. The first test keeps the subtraction from
// going below zero. An empty range at the very end is accepted.
bool rangeInText(Range range, const QString& text) {
  return range.location <= static_cast<uint64_t>(text.size()) &&
         range.length <= static_cast<uint64_t>(text.size()) - range.location;
}

}  // namespace

// Answers whether the node is found, leaving its own NOT to evaluateGroup or evaluatePair. A leaf
// in an empty range is never found.
bool enumerateOccurrences(const FastWordEnumerator& e, const QueryTerms& node, const QueryTerms* partner,
                          uint64_t location, uint64_t length, const OccurrenceSearch& search) {
  if (partner) return evaluatePair(e, node, *partner, location, length, search);
  if (!node.isString()) return evaluateGroup(e, node, location, length, search);
  if (length == 0) return false;
  OccurrenceMap* const occurrences = search.occurrences;
  Range r = FindTermInString(e, location, length, node, search.match);
  if (!occurrences || !r.found()) return r.found();
  const uint64_t end = location + length;
  while (r.found()) {
    // Finds of a negated leaf still make the result true, so that the caller can negate it, but
    // they are not recorded.
    if (!node.queryNot()) (*occurrences)[{r.location, r.length}] = Occurrence{&node, search.primary};
    const uint64_t next = std::max(r.end(), r.location + 1);
    if (next >= end) break;
    r = FindTermInString(e, next, end - next, node, search.match);
  }
  return true;
}

// Answers true only if a pair holds whatever text might surround this piece. Candidates must begin
// in [from, to), though they and their windows may reach past it. False can also mean that the
// piece cannot tell, and it is the answer for a grouped or negated left side.
bool pairHoldsInsideString(const QueryTerms& node, const QueryTerms& partner, const QString& text, uint64_t from,
                           uint64_t to, uint64_t comparison) {
  if (!node.isString() || node.queryNot() || text.isEmpty() || from >= to) return false;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  if (!e) return false;
  const int32_t op = partner.queryOperator();
  const uint64_t n = partner.proximityDistance() + partner.proximityDistanceOffset();
  const uint64_t end = e->length();
  to = std::min(to, end);
  for (uint64_t position = from; position < to;) {
    const Range candidate =
        FindTermInString(*e, position, end - position, node, {.comparison = comparison, .wildcard = true});
    if (!candidate.found() || candidate.location >= to) break;
    const uint64_t v = candidate.location;
    const uint64_t t = candidate.end();
    const Range window = proximityWindow(*e, op, n, candidate, makeRange(0, end));
    // A window that reaches an end of the text may be cut short by it.
    const bool leftInside = op == QueryBefore || op == QueryNext || window.location > 0;
    // A window touching an end is passed over: with a negated partner, for instance, the unwanted
    // word could stand just beyond it. When n is 0 the window always reaches an end, so such a
    // pair never counts here.
    const bool rightInside = op == QueryAfter || window.end() < end;
    if (leftInside && rightInside) {
      const bool found =
          enumerateOccurrences(*e, partner, nullptr, window.location, window.length,
                               {.match = {.comparison = comparison, .wildcard = true}, .primary = false});
      if (found != partner.queryNot()) return true;
    }
    position = std::max(t, v + 1);
  }
  return false;
}

// True if any leaf not under a NOT occurs anywhere in the text. For a AND b, the text "a" is
// enough here, whereas matchesString rejects it.
bool containsQueryTerm(const FastWordEnumerator& e, const QueryTerms& node, const LeafMatch& match) {
  if (node.queryNot()) return false;
  if (node.isString()) return FindTermInString(e, 0, e.length(), node, match).found();
  return std::any_of(node.parts().begin(), node.parts().end(),
                     [&](const QueryTerms& part) { return containsQueryTerm(e, part, match); });
}

// Relies on the map running by ascending location. An occurrence starting before the end of the
// entry visited just before it is not passed on: after (0, 5), one at (3, 4) is left out. The
// handler receives pointers into the query trees, so these must outlive the call.
void callHandlerWithOccurrences(const OccurrenceMap& occurrences, const FastWordEnumerator& e,
                                const OccurrenceHandler& handler) {
  if (!handler) return;
  uint64_t p = 0;
  for (const auto& [range, occurrence] : occurrences) {
    if (range.first >= p) handler(e, occurrence.node, range.first, range.second, occurrence.primary);
    p = range.first + range.second;
  }
}

// Matches words literally, along with the query's related strings. No map is passed, so the search
// ends at the first proof.
bool matchesString(const QueryTerms& query, const QString& text, bool caseSensitive) {
  if (text.isEmpty()) return false;
  auto e = enumeratorFor(text);
  return e && enumerateOccurrences(
                   *e, query, nullptr, 0, e->length(),
                   {.match = {.comparison = caseSensitive ? 0u : 1u, .related = query.relatedStrings().get()}});
}

// Reads the leaves as wildcards under the caller's comparison bits and leaves related strings out.
bool matchesStringUsingComparison(const QueryTerms& query, const QString& text, uint64_t comparison) {
  if (text.isEmpty()) return false;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return e && enumerateOccurrences(*e, query, nullptr, 0, e->length(),
                                   {.match = {.comparison = comparison, .wildcard = true}});
}

bool containsString(const QueryTerms& query, const QString& text, bool caseSensitive) {
  if (text.isEmpty()) return false;
  auto e = enumeratorFor(text);
  return e && containsQueryTerm(*e, query,
                                {.comparison = caseSensitive ? 0u : 1u, .related = query.relatedStrings().get()});
}

bool containsStringUsingComparison(const QueryTerms& query, const QString& text, uint64_t comparison) {
  if (text.isEmpty()) return false;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return e && containsQueryTerm(*e, query, {.comparison = comparison, .wildcard = true});
}

uint64_t countOccurrencesInString(const QueryTerms& query, const QString& text, Range range, bool caseSensitive) {
  if (text.isEmpty() || !rangeInText(range, text)) return 0;
  auto e = enumeratorFor(text);
  if (!e) return 0;
  OccurrenceMap occurrences;
  // The returned value can be ignored because a query that fails adds nothing to the map. Entries
  // are keyed by location and length, so a stretch found by two leaves counts once, while
  // overlapping stretches that differ count separately.
  enumerateOccurrences(*e, query, nullptr, range.location, range.length,
                       {.match = {.comparison = caseSensitive ? 0u : 1u,
                                  .wildcard = true,
                                  .related = query.relatedStrings().get()},
                        .occurrences = &occurrences});
  return occurrences.size();
}

// Collects all occurrences before the first handler call, so calls come in text order rather than
// in the order of the query's parts. Locations refer to the whole text, not to the start of the
// range.
void enumerateString(const QueryTerms& query, const QString& text, Range range, bool caseSensitive,
                     const OccurrenceHandler& handler) {
  if (!handler || text.isEmpty() || !rangeInText(range, text)) return;
  auto e = enumeratorFor(text);
  if (!e) return;
  OccurrenceMap occurrences;
  enumerateOccurrences(*e, query, nullptr, range.location, range.length,
                       {.match = {.comparison = caseSensitive ? 0u : 1u,
                                  .wildcard = true,
                                  .related = query.relatedStrings().get()},
                        .occurrences = &occurrences});
  callHandlerWithOccurrences(occurrences, *e, handler);
}

void enumerateQueryTerms(const QString& text, const std::vector<QueryTerms>& trees, Range range,
                         uint64_t comparison, const OccurrenceHandler& handler) {
  if (!handler || trees.empty() || text.isEmpty() || !rangeInText(range, text)) return;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  if (!e) return;
  // The trees share one map, so when two of them find the same stretch, the later tree's node is
  // the one reported. Each tree is searched with its own related strings.
  OccurrenceMap occurrences;
  for (const QueryTerms& tree : trees) {
    enumerateOccurrences(
        *e, tree, nullptr, range.location, range.length,
        {.match = {.comparison = comparison, .wildcard = true, .related = tree.relatedStrings().get()},
         .occurrences = &occurrences});
  }
  callHandlerWithOccurrences(occurrences, *e, handler);
}

// Runs the built-in queries against one sample text, logs each mismatch and returns how many there
// were, 0 meaning that all agreed.
int QueryTerms::test() {
  logInfo(QStringLiteral("Test QueryTerms..."));
  const QString text = testString();
  int failures = 0;
  for (const TestCase& c : testCases()) {
    const QString query = QString::fromUtf8(c.query);
    const bool result = matchesStringUsingComparison(queryTermsWithWildcard(query), text, 1);
    if (result != c.expected) {
      ++failures;
      logInfo(QStringLiteral("Failed: %1 => %2").arg(query, result ? QStringLiteral("Yes") : QStringLiteral("No")));
    }
  }
  return failures;
}

}  // namespace orvix::search
