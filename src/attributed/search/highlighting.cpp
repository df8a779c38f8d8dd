/*
 * Puts highlight attributes on the occurrences of words, wildcard patterns or query terms, and
 * link attributes on wiki links. Words and patterns share one loop that asks a search function for
 * the next occurrence, while query terms and wiki links are reported through callbacks. Marks go
 * either into the text, inside one beginEditing and endEditing pair, or into a temporary overlay.
 * The ranges come from a copy of the plain text and stay valid throughout, since marking changes
 * attributes and not characters.
 */
#include "attributed/search/highlighting.h"

#include "attributed/search/wiki_link_services.h"
#include "search/query_matching.h"
#include "search/text_search.h"
#include "text/attributed/attributed_editing.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

namespace orvix::text {

namespace {

// Either the overlay or the text is changed, never both.
void mark(AttributedString& s, const Attributes& attributes, Range range, TemporaryAttributes* layoutManager) {
  if (layoutManager) layoutManager->overrideTemporaryAttributes(attributes, range);
  else overrideAttributes(s, attributes, range);
}

// The common loop: next(from) gives the next occurrence at or after from.
template <typename Next>
Range highlightLoop(AttributedString& s, const QString& searched, const Attributes& attributes,
                    const HighlightMarking& marking, Next next) {
  // The names bind by position, so they must follow the field order of HighlightMarking. The same
  // holds for the other bindings of option structs here.
  const auto& [filter, context, layoutManager] = marking;
  Range first = RangeNotFound;
  const uint64_t n = static_cast<uint64_t>(searched.size());
  // No return may be placed between here and endEditing, or the batch would stay open.
  if (!layoutManager) s.beginEditing();
  for (uint64_t from = 0; from < n;) {
    const Range found = next(makeRange(from, n - from));
    // An empty occurrence ends the loop too, because from would no longer move forward.
    if (!found.found() || found.length == 0) break;
    // A vetoed occurrence is passed over, not searched again: with "cat dog cat" and the first one
    // refused, the search goes on from 3 and the result is (8, 3).
    if (!filter || filter(s, searched, found.location, found.length, context)) {
      mark(s, attributes, found, layoutManager);
      if (!first.found()) first = found;
    }
    // Going on from the end keeps occurrences from overlapping.
    from = found.end();
  }
  if (!layoutManager) s.endEditing();
  return first;
}

}  // namespace

Attributes primaryHighlightAttributes() {
  return {{ForegroundColorAttributeName, primaryForegroundHighlightingColor()},
          {BackgroundColorAttributeName, primaryBackgroundHighlightingColor()}};
}

Attributes secondaryHighlightAttributes() {
  return {{ForegroundColorAttributeName, secondaryForegroundHighlightingColor()},
          {BackgroundColorAttributeName, secondaryBackgroundHighlightingColor()}};
}

Attributes highlightAttributesWithForeground(const std::optional<Color>& foreground,
                                             const std::optional<Color>& background) {
  return {{ForegroundColorAttributeName, foreground.value_or(primaryForegroundHighlightingColor())},
          {BackgroundColorAttributeName, background.value_or(primaryBackgroundHighlightingColor())}};
}

Range highlightStrings(AttributedString& s, const QStringList& strings, const std::optional<Attributes>& attributes,
                       const StringHighlighting& matching, const HighlightMarking& marking) {
  const auto& [caseSensitive, nonUmlauted, anchored, exactPhrase] = matching;
  // Missing attributes mean that there is nothing to apply, which differs from the colour
  // overload, where missing colours get defaults.
  if (strings.isEmpty() || !attributes || s.isEmpty()) return RangeNotFound;
  QString searched = s.string();
  QStringList terms = strings;
  if (nonUmlauted) {
    searched = nonUmlautedString(searched);
    // The terms must be folded like the text; "über" would otherwise find nothing in a text that
    // no longer has umlauts.
    for (QString& t : terms) t = nonUmlautedString(t);
  }
  // One enumerator serves the whole loop; each search is limited by the range it is given.
  const auto enumerator = FastWordEnumerator::enumeratorWithString(searched);
  if (!enumerator) return RangeNotFound;
  return highlightLoop(s, searched, *attributes, marking, [&](Range range) {
    // The search works on the local list, so the caller's strings stay untouched; an empty list
    // ends the loop.
    if (terms.isEmpty()) return RangeNotFound;
    return search::findNextQueryTerm(*enumerator, terms, true, range,
                                     {.caseSensitive = caseSensitive,
                                      .anchored = anchored,
                                      .exactPhrase = exactPhrase});
  });
}

// Marks the text itself and has no filter, as the default marking is used.
Range highlightStrings(AttributedString& s, const QStringList& strings, const std::optional<Color>& foreground,
                       const std::optional<Color>& background, const StringHighlighting& matching) {
  return highlightStrings(s, strings, highlightAttributesWithForeground(foreground, background), matching);
}

Range highlightWildcards(AttributedString& s, const QStringList& patterns, const std::optional<Attributes>& attributes,
                         const PatternHighlighting& matching, const HighlightMarking& marking) {
  const auto& [comparison, minCharacters] = matching;
  if (patterns.isEmpty() || !attributes || s.isEmpty()) return RangeNotFound;
  QStringList working = patterns;
  // Unlike the word search, patterns are always matched against the unfolded text.
  const QString searched = s.string();
  const auto enumerator = FastWordEnumerator::enumeratorWithString(searched);
  if (!enumerator) return RangeNotFound;
  return highlightLoop(s, searched, *attributes, marking, [&](Range range) {
    if (working.isEmpty()) return RangeNotFound;
    return search::rangeOfNextWildcard(*enumerator, working, true, range, comparison, minCharacters);
  });
}

Range highlightWildcards(AttributedString& s, const QStringList& patterns, const std::optional<Color>& foreground,
                         const std::optional<Color>& background, const PatternHighlighting& matching) {
  return highlightWildcards(s, patterns, highlightAttributesWithForeground(foreground, background), matching);
}

// Doesn't use highlightLoop, because the query search drives the iteration itself and reports each
// occurrence with its kind.
Range highlightQueryTerms(AttributedString& s, const std::vector<search::QueryTerms>& terms,
                          const std::optional<Attributes>& primaryAttributes,
                          const std::optional<Attributes>& secondaryAttributes, const PatternHighlighting& matching,
                          const HighlightMarking& marking) {
  const auto& [filter, context, layoutManager] = marking;
  const uint64_t comparison = matching.comparison;
  if (!primaryAttributes || terms.empty()) return RangeNotFound;
  // One valid term is enough to go on; the whole list is passed to the search, invalid ones
  // included.
  bool anyValid = false;
  for (const auto& t : terms) anyValid = anyValid || t.isValid();
  if (!anyValid) return RangeNotFound;
  Range first = RangeNotFound;
  const QString searched = s.string();
  if (!layoutManager) s.beginEditing();
  search::enumerateQueryTerms(searched, terms, makeRange(0, s.length()), comparison,
                              [&](const FastWordEnumerator&, const search::QueryTerms*, uint64_t location,
                                  uint64_t length, bool primary) {
                                // Returning from the callback drops just this occurrence; the
                                // enumeration continues.
                                if (filter && !filter(s, searched, location, length, context)) return;
                                const Attributes& a =
                                    primary || !secondaryAttributes ? *primaryAttributes : *secondaryAttributes;
                                mark(s, a, makeRange(location, length), layoutManager);
                                // Records the first occurrence reported and not vetoed, primary or
                                // secondary.
                                if (!first.found()) first = makeRange(location, length);
                              });
  if (!layoutManager) s.endEditing();
  return first;
}

// The link value is the same for each marked name and doesn't say which document is meant.
Attributes wikiLinkAttributes() {
  return {{LinkAttributeName, QUrl(QStringLiteral("ORVIXwiki"))},
          {UnderlineStyleAttributeName, int64_t{1}},
          {ForegroundColorAttributeName, autoLinkColor()},
          {UnderlineColorAttributeName, autoLinkColor()}};
}

void highlightLinks(AttributedString& s, const QStringList& names, uint64_t options, Range range,
                    const std::optional<Attributes>& attributes, TemporaryAttributes* layoutManager) {
  if (!attributes || range.length < 2) return;
  // With both low bits of options clear, names are needed. If either bit is set, the scanner is
  // asked even with an empty list.
  if ((options & 3) == 0 && names.isEmpty()) return;
  const auto& enumerate = wikiLinkServices().enumerateWikiLinks;
  // Without a scanner the function leaves before beginEditing, so no batch is left open.
  if (!enumerate) return;
  // A copy, because the cursor is added for the overlay only; marks in the text don't get it.
  Attributes a = *attributes;
  if (layoutManager) a[CursorAttributeName] = PointingHandCursor;
  else s.beginEditing();
  const QString text = s.string();
  enumerate(text, names, options, range, [&](Range link) {
    // The ranges come from a replaceable scanner, so empty ones and those past the end of the text
    // are dropped.
    if (link.length == 0 || link.end() > s.length()) return;
    if (layoutManager) {
      Range underlineRun;
      const Attributes& overlay = layoutManager->temporaryAttributesAtIndex(link.location, &underlineRun);
      // An underlined run that starts earlier or is longer than the link means that the link lies
      // inside a larger one. For a link at (4, 3), a run of (0, 10) is left alone, while a run of
      // exactly (4, 3) is marked again, so repeated calls are harmless.
      if (integerAttribute(overlay, UnderlineStyleAttributeName) > 0 &&
          (underlineRun.location < link.location || underlineRun.length > link.length))
        return;
      // The text is checked at the link's first character only.
      if (s.attributeAtIndex(LinkAttributeName, link.location)) return;
      layoutManager->overrideTemporaryAttributes(a, link);
    } else {
      // Here no existing link is looked for; the new attributes are laid over whatever the passage
      // has.
      overrideAttributes(s, a, link);
    }
  });
  if (!layoutManager) s.endEditing();
}

void highlightLinks(AttributedString& s, const QStringList& names, uint64_t options) {
  highlightLinks(s, names, options, makeRange(0, s.length()), wikiLinkAttributes());
}

}  // namespace orvix::text
