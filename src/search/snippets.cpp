/*
 * Finds hits in a text and cuts out what surrounds them, as one joined snippet or as records with
 * line numbers. The public calls choose a source of hits: wildcards, query trees or a plain
 * string. A shared loop then alternates between asking that source for the next hit and handing it
 * to a visitor, which answers where searching goes on. Sources and visitors borrow the text and
 * the enumerator, so both must live through the walk. Other functions search a string directly, or
 * parse a query and put one question to its tree.
 */
#include "search/snippets.h"

#include <QSet>
#include <algorithm>
#include <functional>

#include "search/query_matching.h"
#include "search/text_search.h"
#include "text/character_tables.h"
#include "text/surrogate_pairs.h"
#include "text/word_separation.h"

namespace orvix::search {
namespace {

using text::characterIsMember;

const QString Ellipsis = QStringLiteral("...");

// Yields the next occurrence at or after a position.
using NextOccurrence = std::function<Range(uint64_t from)>;

// Borrows the enumerator and the text, so it must not outlive the call that builds it. With
// wordMode set, the word flags decide where an excerpt begins and ends; without it, other units
// can extend it too.
struct Walk {
  const FastWordEnumerator& e;
  const QString& text;
  const uint8_t* separators;
  bool wordMode;

  bool isSeparator(uint64_t i) const { return text::isSeparatorAt(separators, e.characters(), i, e.length()); }
  bool begins(uint64_t i) const { return e.flags()[i] & FastWordEnumerator::WordBeginFlag; }
  bool ends(uint64_t i) const { return e.flags()[i] & FastWordEnumerator::WordEndFlag; }
};

// Whether position p of the text falls between the two units of a
// surrogate pair, where a piece of the text must not begin or end.
bool insidePair(const FastWordEnumerator& e, uint64_t p) {
  return text::insideSurrogatePair(e.characters(), p, e.length());
}

struct Assembly {
  QString snippet;
  bool started = false;
  // Segments already taken; a later hit with the same surroundings adds nothing.
  QSet<QString> added;
};

// Adds the segment around the occurrence to the snippet, segments joined by
// separator (the assembly's own is not read). Returns where the next search
// starts, or NotFound when the limit is reached.
uint64_t addSubstringToAssembly(const Walk& w, Assembly& a, Range occurrence, const QString& separator,
                                const OccurrenceAssembly& assembly) {
  const uint64_t location = occurrence.location, length = occurrence.length;
  const uint64_t limit = assembly.limit;
  const bool singleWords = assembly.singleWords;
  const uint64_t textLength = w.e.length();
  const uint64_t occurrenceEnd = location + length;
  uint64_t start = location;
  if (w.wordMode) {
    // Goes back to the preceding separator and keeps the leftmost word begin on the way, so the
    // segment starts with a word and not with blanks or signs before it.
    for (uint64_t i = location; i-- > 0 && !w.isSeparator(i);) {
      if (w.begins(i)) start = i;
    }
  } else if (location > 0 && !w.isSeparator(location - 1)) {
    start = 0;
    for (uint64_t i = location; i-- > 0;) {
      if (w.isSeparator(i)) {
        start = i + 1;
        break;
      }
    }
  }
  // end is where the segment closes, stop the separator or text end where searching goes on. For
  // the string arb in foo barbaz qux, with blanks as separators, the hit covers 5 to 8, start is
  // 4, and end and stop are both 10, which gives barbaz.
  uint64_t end = occurrenceEnd;
  uint64_t stop = occurrenceEnd;
  while (stop < textLength && !w.isSeparator(stop)) {
    if (!w.wordMode || w.ends(stop)) end = stop + 1;
    ++stop;
  }
  // A hit that fills its whole segment has no surroundings to show and is left out, unless
  // singleWords is set.
  if (start == location && end == occurrenceEnd && !singleWords) return stop;
  const QString segment = w.text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start));
  if (a.added.contains(segment)) return stop;
  a.added.insert(segment);
  if (!a.snippet.isEmpty()) a.snippet += separator;
  const uint64_t current = static_cast<uint64_t>(a.snippet.size());
  if (limit == 0 || current + segment.size() <= limit) {
    a.snippet += segment;
    // Stops once another separator would use up the limit: with limit 10, a snippet of 9 and a
    // separator of 1, nothing more fits.
    if (limit != 0 && static_cast<uint64_t>(a.snippet.size() + separator.size()) >= limit) return NotFound;
    return stop;
  }
  const uint64_t room = limit > current ? limit - current : 0;
  // If the head of the segment holds the whole hit, the head is shown: with start 100, hit 110 to
  // 115 and room 20, units 100 to 120. Room 10 would cut the hit, so the piece then ends where the
  // hit ends and starts at 105.
  if (start + room >= occurrenceEnd) {
    const uint64_t cut = insidePair(w.e, start + room) ? room - 1 : room;
    a.snippet += w.text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(cut));
  } else {
    uint64_t pieceStart = occurrenceEnd - room;
    // Backing up to a word begin can make the piece longer than the room; a whole word matters
    // more here than the exact limit.
    if (w.wordMode) {
      while (pieceStart > 0 && !w.begins(pieceStart)) --pieceStart;
    } else if (insidePair(w.e, pieceStart)) {
      // Steps forward, not back, so that the half pair is dropped and the piece stays within the
      // room.
      ++pieceStart;
    }
    a.snippet += w.text.mid(static_cast<qsizetype>(pieceStart), static_cast<qsizetype>(occurrenceEnd - pieceStart));
  }
  // The ellipsis comes on top of the limit, and NotFound ends the walk.
  a.snippet += Ellipsis;
  return NotFound;
}

// Carried from hit to hit, so that counting resumes after the last line break instead of at the
// start of the text. This needs hits in ascending order. Lines count from 0.
struct LineState {
  uint64_t position = 0;
  uint64_t lines = 0;
};

// Cuts the excerpt around one hit, counts the line breaks before it and appends the record.
// Returns the separator that closed the excerpt, or the text length, as the place to search on.
uint64_t addSubstringToOccurrences(const Walk& w, std::vector<OccurrenceRecord>& records, uint64_t location,
                                   uint64_t length, LineState& lines, uint64_t minWords) {
  const char16_t* c = w.e.characters();
  const uint64_t textLength = w.e.length();
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint64_t occurrenceEnd = location + length;

  uint64_t start = location;
  bool crossed = false;
  bool leading = false;
  uint64_t count = 0;
  // The word count is tested only at separators, so the excerpt grows by whole segments. In Zero.
  // One two. Three hit, with the full stop as separator and minWords 2, the walk passes the second
  // stop with one word counted, takes two and One, and breaks at the first stop, so the excerpt
  // starts at One. With minWords 0 the nearest separator ends it.
  for (uint64_t i = location; i-- > 0;) {
    if (w.isSeparator(i)) {
      crossed = true;
      if (count >= minWords) break;
    } else if (w.begins(i)) {
      ++count;
      start = i;
    } else if (!w.wordMode && !characterIsMember(white, c[i])) {
      // Without word mode a unit that is not white extends the excerpt, so signs outside words are
      // kept.
      start = i;
    } else if (crossed) {
      leading = true;
    }
  }
  uint64_t end = occurrenceEnd;
  // Stands when no separator closes the excerpt; the walk then ends after this hit.
  uint64_t stop = textLength;
  crossed = false;
  bool trailing = false;
  count = 0;
  for (uint64_t i = occurrenceEnd; i < textLength; ++i) {
    if (w.isSeparator(i)) {
      crossed = true;
      if (count >= minWords) {
        // The closing separator belongs to the excerpt. If it is the first half of a surrogate
        // pair, the second half comes along.
        end = insidePair(w.e, i + 1) ? i + 2 : i + 1;
        stop = i;
        break;
      }
    } else if (w.ends(i)) {
      ++count;
      end = i + 1;
    } else if (!w.wordMode && !characterIsMember(white, c[i])) {
      end = i + 1;
    } else if (crossed) {
      trailing = true;
    }
  }

  const uint8_t* lineSeparators = text::defaultLineSeparators();
  for (uint64_t i = lines.position; i < location; ++i) {
    if (!characterIsMember(lineSeparators, c[i])) continue;
    if (c[i] == u'\r' && i + 1 < textLength && c[i + 1] == u'\n') ++i;
    ++lines.lines;
    lines.position = i + 1;
  }

  OccurrenceRecord record;
  record.range = makeRange(location, length);
  record.line = lines.lines;
  // Covers the excerpt without the ellipses, so record.string can be longer than this range.
  record.stringRange = makeRange(start, end - start);
  record.string = (leading ? Ellipsis : QString()) +
                  w.text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start)) +
                  (trailing ? Ellipsis : QString());
  records.push_back(std::move(record));
  return stop;
}

// Visits the occurrences in text order, each search starting where the
// previous visit said; visit returns that position or NotFound to stop.
void walkOccurrences(const FastWordEnumerator& e, const NextOccurrence& next, OccurrenceFilter handler,
                     void* context, const std::function<uint64_t(Range)>& visit) {
  for (uint64_t position = 0; position < e.length();) {
    const Range occurrence = next(position);
    if (!occurrence.found()) break;
    uint64_t resume;
    // A refused hit is merely stepped over, while a visited one sends the search on to where its
    // excerpt stopped, so further hits before that point give no second excerpt.
    if (handler && !handler(e, occurrence.location, occurrence.length, context)) {
      resume = occurrence.end();
    } else {
      resume = visit(occurrence);
      if (resume == NotFound) break;
    }
    // Moves on by at least one unit, so an empty hit cannot hold the loop in place.
    position = std::max(resume, occurrence.location + 1);
  }
}

// The primary occurrences of the trees in order, handed over one by one;
// those starting before the position are skipped.
NextOccurrence treeOccurrences(const QString& text, const std::vector<QueryTerms>& trees, uint64_t comparison) {
  // Shared, because the returned closure outlives this call and std::function may copy it.
  auto list = std::make_shared<std::vector<Range>>();
  // The trees are matched once over the whole text; the closure then only looks up stored ranges.
  enumerateQueryTerms(text, trees, makeRange(0, text.size()), comparison,
                      [&](const FastWordEnumerator&, const QueryTerms*, uint64_t location, uint64_t length,
                          bool primary) {
                        if (primary) list->push_back(makeRange(location, length));
                      });
  return [list](uint64_t from) {
    // Taking the first range that fits as the next hit relies on the list being in ascending
    // order.
    for (const Range& r : *list) {
      if (r.location >= from) return r;
    }
    return RangeNotFound;
  };
}

NextOccurrence wildcardOccurrences(const FastWordEnumerator& e, const QStringList& patterns, uint64_t comparison,
                                   uint64_t minCharacters) {
  // The search is told it may change the list, so it gets a copy: the caller's patterns stay as
  // they are, and changes carry over to the next search.
  auto list = std::make_shared<QStringList>(patterns);
  return [&e, list, comparison, minCharacters](uint64_t from) {
    return rangeOfNextWildcard(e, *list, true, makeRange(from, e.length() - from), comparison, minCharacters);
  };
}

NextOccurrence stringOccurrences(const QString& text, const QString& string, uint64_t comparison) {
  // Of the comparison only the case flag has an effect on plain strings.
  const Qt::CaseSensitivity cs = (comparison & ComparisonCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
  return [&text, string, cs](uint64_t from) {
    const qsizetype at = text.indexOf(string, static_cast<qsizetype>(from), cs);
    return at < 0 ? RangeNotFound : makeRange(static_cast<uint64_t>(at), static_cast<uint64_t>(string.size()));
  };
}

QString assemble(const QString& text, bool somethingToSearch, bool wordMode,
                 const std::function<NextOccurrence(const FastWordEnumerator&)>& source,
                 const OccurrenceAssembly& assembly) {
  const uint64_t limit = assembly.limit;
  if (text.isEmpty() || !assembly.separators) return QString();
  // A text that fits the limit is returned whole without a search, unless only the occurrences are
  // wanted.
  if (limit != 0 && limit >= static_cast<uint64_t>(text.size()) && !assembly.onlyOccurrences) return text;
  Assembly a;
  if (somethingToSearch) {
    auto e = FastWordEnumerator::enumeratorWithString(text);
    if (e) {
      // A null separator gives a blank, while an empty one that is not null joins the segments
      // directly.
      const QString sep = assembly.separator.isNull() ? QStringLiteral(" ") : assembly.separator;
      const Walk w{*e, text, assembly.separators, wordMode};
      walkOccurrences(*e, source(*e), assembly.handler, assembly.context,
                      [&](Range r) { return addSubstringToAssembly(w, a, r, sep, assembly); });
    }
  }
  if (!a.snippet.isEmpty()) return a.snippet;
  if (assembly.onlyOccurrences) return QString();
  // Reached without hits, and also when every hit filled its whole segment and was left out; the
  // beginning of the text is shown instead.
  return text::stringByEllipsizingAfterNCharacters(text, limit);
}

std::vector<OccurrenceRecord> records(const QString& text, bool somethingToSearch, bool wordMode,
                                      const std::function<NextOccurrence(const FastWordEnumerator&)>& source,
                                      const OccurrenceAssembly& assembly) {
  std::vector<OccurrenceRecord> out;
  if (text.isEmpty() || !somethingToSearch || !assembly.separators) return out;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  if (!e) return out;
  const Walk w{*e, text, assembly.separators, wordMode};
  LineState lines;
  walkOccurrences(*e, source(*e), assembly.handler, assembly.context, [&](Range r) {
    return addSubstringToOccurrences(w, out, r.location, r.length, lines, assembly.minEnclosingWords);
  });
  return out;
}

// The match's comparison, minCharacters and forward are used.
Range wildcardSearch(const QString& text, QStringList& patterns, bool isMutable, Range range,
                     const WildcardMatch& match) {
  if (text.isEmpty() || range.location >= static_cast<uint64_t>(text.size()) || patterns.isEmpty()) {
    return RangeNotFound;
  }
  auto e = FastWordEnumerator::enumeratorWithString(text);
  // The check above rules out a location past the end, so the subtraction cannot wrap. In a text
  // of 100 units, location 90 with length 50 is cut to length 10.
  const Range cut = makeRange(range.location, std::min(range.length, e->length() - range.location));
  return match.forward
             ? rangeOfNextWildcard(*e, patterns, isMutable, cut, match.comparison, match.minCharacters)
             : rangeOfPreviousWildcard(*e, patterns, isMutable, cut, match.comparison, match.minCharacters);
}

// Takes members that answer a list or an optional list, as both convert to the optional. The
// strings pass through a hash set, so duplicates vanish and the order is undefined; an empty union
// becomes nullopt.
template <typename Member>
std::optional<QStringList> unionOf(const std::vector<QueryTerms>& trees, Member member) {
  QSet<QString> all;
  for (const QueryTerms& t : trees) {
    const std::optional<QStringList> list = (t.*member)();
    if (list) all.unite(QSet<QString>(list->begin(), list->end()));
  }
  if (all.isEmpty()) return std::nullopt;
  return QStringList(all.begin(), all.end());
}

}  // namespace

QString assembleOccurrencesOfWildcards(const QString& text, const QStringList& patterns,
                                       const OccurrenceAssembly& assembly) {
  return assemble(text, !patterns.isEmpty(), true,
                  [&](const FastWordEnumerator& e) {
                    return wildcardOccurrences(e, patterns, assembly.comparison, assembly.minCharacters);
                  },
                  assembly);
}

QString assembleOccurrencesOfQueryTerms(const QString& text, const std::vector<QueryTerms>& trees,
                                        const OccurrenceAssembly& assembly) {
  return assemble(
      text, !trees.empty(), true,
      [&](const FastWordEnumerator&) { return treeOccurrences(text, trees, assembly.comparison); }, assembly);
}

// A plain string can match inside a word, so word mode is off and segments reach from separator to
// separator.
QString assembleOccurrencesOfString(const QString& text, const QString& string, const OccurrenceAssembly& assembly) {
  return assemble(
      text, !string.isEmpty(), false,
      [&](const FastWordEnumerator&) { return stringOccurrences(text, string, assembly.comparison); }, assembly);
}

std::vector<OccurrenceRecord> getOccurrencesOfWildcards(const QString& text, const QStringList& patterns,
                                                        const OccurrenceAssembly& assembly) {
  return records(text, !patterns.isEmpty(), true,
                 [&](const FastWordEnumerator& e) {
                   return wildcardOccurrences(e, patterns, assembly.comparison, assembly.minCharacters);
                 },
                 assembly);
}

std::vector<OccurrenceRecord> getOccurrencesOfQueryTerms(const QString& text, const std::vector<QueryTerms>& trees,
                                                         const OccurrenceAssembly& assembly) {
  return records(
      text, !trees.empty(), true,
      [&](const FastWordEnumerator&) { return treeOccurrences(text, trees, assembly.comparison); }, assembly);
}

std::vector<OccurrenceRecord> getOccurrencesOfString(const QString& text, const QString& string,
                                                     const OccurrenceAssembly& assembly) {
  return records(
      text, !string.isEmpty(), false,
      [&](const FastWordEnumerator&) { return stringOccurrences(text, string, assembly.comparison); }, assembly);
}

Range findNextWildcard(const QString& text, QStringList& patterns, bool isMutable, Range range, uint64_t comparison,
                       uint64_t minCharacters) {
  return wildcardSearch(text, patterns, isMutable, range,
                        {.comparison = comparison, .minCharacters = minCharacters, .forward = true});
}

Range findPreviousWildcard(const QString& text, QStringList& patterns, bool isMutable, Range range,
                           uint64_t comparison, uint64_t minCharacters) {
  return wildcardSearch(text, patterns, isMutable, range,
                        {.comparison = comparison, .minCharacters = minCharacters, .forward = false});
}

Range rangeOfWildcardWords(const QString& text, const QStringList& words, Range range, uint64_t comparison,
                           uint64_t minCharacters) {
  if (words.isEmpty()) return RangeNotFound;
  // The words go in as one quoted pattern: new and york become the single entry "new york" instead
  // of two patterns.
  QStringList pattern{u'"' + words.join(u' ') + u'"'};
  return findNextWildcard(text, pattern, false, range, comparison, minCharacters);
}

bool containsAnyWildcard(const QString& text, const QStringList& patterns, uint64_t comparison,
                         uint64_t minCharacters) {
  if (text.isEmpty() || patterns.isEmpty()) return false;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return containsAnyWildcard(*e, patterns, e->length(), comparison, minCharacters);
}

std::optional<QStringList> findStringsMatchingWildcards(const QString& text, const QStringList& patterns,
                                                        uint64_t comparison, uint64_t minCharacters) {
  if (text.isEmpty() || patterns.isEmpty()) return std::nullopt;
  auto e = FastWordEnumerator::enumeratorWithString(text);
  QStringList list = patterns;
  QStringList found;
  QSet<QString> seen;
  for (uint64_t from = 0; from < e->length();) {
    const Range r = rangeOfNextWildcard(*e, list, true, makeRange(from, e->length() - from), comparison,
                                        minCharacters);
    // An empty match would leave the position unchanged and repeat without end, so it stops the
    // loop.
    if (!r.found() || r.length == 0) break;
    QString match = e->substringWithRange(r);
    // Under a case-insensitive comparison Cat and CAT become one entry, cat.
    if (comparison & ComparisonCaseInsensitive) match = match.toLower();
    if (!seen.contains(match)) {
      seen.insert(match);
      found.append(match);
    }
    from = r.end();
  }
  // Can be an empty list; nullopt is kept for an empty text or no patterns.
  return found;
}

Range findNextQueryTerm(const QString& text, QStringList& strings, bool isMutable, Range range,
                        const QueryTermMatch& match) {
  if (text.isEmpty() || range.location >= static_cast<uint64_t>(text.size())) return RangeNotFound;
  // Both case tables are set up before the enumerator is built and searched.
  text::initLowerCharsTable();
  text::initUpperCharsTable();
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return findNextQueryTerm(*e, strings, isMutable, range, match);
}

Range findPreviousQueryTerm(const QString& text, QStringList& strings, bool isMutable, Range range,
                            const QueryTermMatch& match) {
  if (text.isEmpty() || range.location >= static_cast<uint64_t>(text.size())) return RangeNotFound;
  text::initLowerCharsTable();
  text::initUpperCharsTable();
  auto e = FastWordEnumerator::enumeratorWithString(text);
  return findPreviousQueryTerm(*e, strings, isMutable, range, match);
}

// Compares case-sensitively, so Site: with a capital is an ordinary word.
bool isGoogleOperator(const QString& string) {
  return string.startsWith(QStringLiteral("site:")) || string.startsWith(QStringLiteral("filetype:"));
}

// Drops the operators and an OR or AND directly after one, which would otherwise have nothing on
// its left: site:x OR tea cup becomes tea cup. The remaining parts are joined by single blanks,
// whatever white space stood between them.
QString queryTermWithoutGoogleOperators(const QString& string) {
  const QStringList parts = text::componentsUsingWhiteSeparation(string).value_or(QStringList());
  QStringList kept;
  bool afterOperator = false;
  for (const QString& part : parts) {
    if (isGoogleOperator(part)) {
      afterOperator = true;
      continue;
    }
    const bool joint = part.compare(QStringLiteral("OR"), Qt::CaseInsensitive) == 0 ||
                       part.compare(QStringLiteral("AND"), Qt::CaseInsensitive) == 0;
    if (afterOperator && joint) {
      // Cleared, so that just one joining word goes with an operator.
      afterOperator = false;
      continue;
    }
    afterOperator = false;
    kept.append(part);
  }
  return kept.join(u' ');
}

QString queryTermSite(const QString& string) {
  for (const QString& part : text::componentsUsingWhiteSeparation(string).value_or(QStringList())) {
    // The first such part decides, even a bare site: without a value, which gives a null string;
    // queryTermSites leaves bare ones out and goes on.
    if (part.startsWith(QStringLiteral("site:"))) return part.size() > 5 ? part.mid(5) : QString();
  }
  return QString();
}

QStringList queryTermSites(const QString& string) {
  QStringList sites;
  for (const QString& part : text::componentsUsingWhiteSeparation(string).value_or(QStringList())) {
    if (part.size() > 5 && part.startsWith(QStringLiteral("site:"))) sites.append(part.mid(5));
  }
  return sites;
}

// Each of these calls parses its query anew and asks the tree one thing, so a caller with several
// questions does the parsing several times.
QString plusString(const QString& query) { return QueryTerms::queryTermsWithString(query).plusString(); }
QStringList plusParts(const QString& query) { return QueryTerms::queryTermsWithString(query).plusParts(); }
QStringList separatedPlusWords(const QString& query) {
  return QueryTerms::queryTermsWithString(query).separatedPlusWords();
}
namespace {
// plusTerms answers pointers, and the tree passed in is a temporary that ends with the caller's
// expression; copies let the terms outlive it.
std::vector<QueryTerms> copiesOfPlusTerms(const QueryTerms& tree) {
  std::vector<QueryTerms> copies;
  for (const QueryTerms* term : tree.plusTerms()) copies.push_back(*term);
  return copies;
}
}  // namespace
std::vector<QueryTerms> plusTerms(const QString& query) {
  return copiesOfPlusTerms(QueryTerms::queryTermsWithString(query));
}
QString queryTermsForOperators(const QString& query, uint64_t options, const OperatorWords* words) {
  return QueryTerms::queryTermsWithString(query).queryTermsForOperators(options, words);
}
QString standardizedQueryTerm(const QString& query) {
  return QueryTerms::queryTermsWithString(query).standardizedQueryTerm();
}
QString normalizedQueryTerm(const QString& query) {
  return QueryTerms::queryTermsWithString(query).normalizedQueryTerm();
}
QString plusWildcardString(const QString& query) { return QueryTerms::queryTermsWithWildcard(query).plusString(); }
QStringList plusWildcardParts(const QString& query) { return QueryTerms::queryTermsWithWildcard(query).plusParts(); }
std::optional<QStringList> plusWildcards(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).plusWildcards();
}
std::optional<QStringList> plusWildcardsByUsingRelatedStrings(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).plusWildcardsByUsingRelatedStrings();
}
std::vector<QueryTerms> plusWildcardTerms(const QString& query) {
  return copiesOfPlusTerms(QueryTerms::queryTermsWithWildcard(query));
}
// Parses with wildcards, although the name does not say so, and answers a single tree.
std::vector<QueryTerms> queryTerms(const QString& query) { return {QueryTerms::queryTermsWithWildcard(query)}; }
std::optional<std::vector<QueryTerms>> queryTerms(const QStringList& queries) {
  if (queries.isEmpty()) return std::nullopt;
  // Receives one tree per query, in the order of the queries.
  std::vector<QueryTerms> trees;
  for (const QString& query : queries) trees.push_back(QueryTerms::queryTermsWithWildcard(query));
  return trees;
}
std::optional<QStringList> minusWildcards(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).minusWildcards();
}
QString wildcardQueryTermsForOperators(const QString& query, uint64_t options, const OperatorWords* words) {
  return QueryTerms::queryTermsWithWildcard(query).queryTermsForOperators(options, words);
}
QString standardizedWildcardQueryTerm(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).standardizedQueryTerm();
}
QString normalizedWildcardQueryTerm(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).normalizedQueryTerm();
}

QStringList separatedPlusWildcardWords(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).separatedPlusWords();
}
std::optional<QStringList> extendedPlusWildcards(const QString& query) {
  return QueryTerms::queryTermsWithWildcard(query).extendedPlusWildcards();
}

// The forms for several trees merge the answers through unionOf, so unlike the single-query forms
// they promise no order and give nullopt in place of an empty list.
std::optional<QStringList> plusParts(const std::vector<QueryTerms>& trees) {
  return unionOf(trees, &QueryTerms::plusParts);
}
std::optional<QStringList> separatedPlusWords(const std::vector<QueryTerms>& trees) {
  return unionOf(trees, &QueryTerms::separatedPlusWords);
}
std::optional<QStringList> plusWildcards(const std::vector<QueryTerms>& trees) {
  return unionOf(trees, &QueryTerms::plusWildcards);
}
std::optional<QStringList> plusWildcardsByUsingRelatedStrings(const std::vector<QueryTerms>& trees) {
  return unionOf(trees, &QueryTerms::plusWildcardsByUsingRelatedStrings);
}
std::optional<QStringList> minusWildcards(const std::vector<QueryTerms>& trees) {
  return unionOf(trees, &QueryTerms::minusWildcards);
}

}  // namespace orvix::search
