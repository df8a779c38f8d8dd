// Highlighting words and phrases, wildcard patterns and the terms of a
// parsed query in attributed text, and marking the words that name other
// documents as wiki links.
//
// Marks go into the text (merged over the occurrence, in one editing
// batch) or, when a TemporaryAttributes overlay is given, into the overlay
// only, so the text stays as it was. A filter can veto single occurrences.
// Each highlight operation returns the range of the first occurrence it
// marked, or RangeNotFound.
#pragma once

#include <QStringList>
#include <optional>
#include <vector>

#include "search/query_terms.h"
#include "text/attributed/attributed_string.h"

namespace orvix::text {

// filter(receiver, searched text, location, length, context): true lets the
// occurrence be highlighted. The searched text is the receiver's plain text,
// or its umlaut-folded form where that is searched.
using HighlightFilter = bool (*)(const AttributedString& receiver, const QString& searched, uint64_t location,
                                 uint64_t length, void* context);

Attributes primaryHighlightAttributes();    // blue on yellow
Attributes secondaryHighlightAttributes();  // blue on green
// A missing colour is the primary highlight's.
Attributes highlightAttributesWithForeground(const std::optional<Color>& foreground,
                                             const std::optional<Color>& background);

// How words and phrases are matched.
struct StringHighlighting {
  bool caseSensitive = false;
  bool nonUmlauted = false;  // search the folded text with folded terms (folding keeps positions)
  bool anchored = false;     // whole words only
  bool exactPhrase = false;  // phrases don't match across separator runs
};
// How wildcard patterns and query terms are matched.
struct PatternHighlighting {
  uint64_t comparison = 0;     // the comparison flags
  uint64_t minCharacters = 0;  // the fewest characters a wildcard stands for (query terms ignore it)
};
// Which occurrences get marks, and where the marks go.
struct HighlightMarking {
  HighlightFilter filter = nullptr;              // vetoes single occurrences; null: none
  void* context = nullptr;                       // handed to the filter
  TemporaryAttributes* layoutManager = nullptr;  // the overlay; null: mark the text itself
};

Range highlightStrings(AttributedString& s, const QStringList& strings, const std::optional<Attributes>& attributes,
                       const StringHighlighting& matching, const HighlightMarking& marking = {});
Range highlightStrings(AttributedString& s, const QStringList& strings, const std::optional<Color>& foreground,
                       const std::optional<Color>& background, const StringHighlighting& matching);
Range highlightWildcards(AttributedString& s, const QStringList& patterns, const std::optional<Attributes>& attributes,
                         const PatternHighlighting& matching, const HighlightMarking& marking = {});
Range highlightWildcards(AttributedString& s, const QStringList& patterns, const std::optional<Color>& foreground,
                         const std::optional<Color>& background, const PatternHighlighting& matching);
// Primary occurrences (all, without secondary attributes) get the primary
// attributes, the others the secondary ones.
Range highlightQueryTerms(AttributedString& s, const std::vector<search::QueryTerms>& terms,
                          const std::optional<Attributes>& primaryAttributes,
                          const std::optional<Attributes>& secondaryAttributes, const PatternHighlighting& matching,
                          const HighlightMarking& marking = {});

// The wiki-link attributes: the link "ORVIXwiki" (a URL), a single
// underline, foreground and underline colour autoLinkColor().
Attributes wikiLinkAttributes();
// Marks the wiki links that the wiki-link scanner finds in range. With an
// overlay, the pointing-hand cursor is added, and a link inside a passage
// that already is a link (in the text, or underlined in the overlay) is
// left alone.
void highlightLinks(AttributedString& s, const QStringList& names, uint64_t options, Range range,
                    const std::optional<Attributes>& attributes, TemporaryAttributes* layoutManager = nullptr);
void highlightLinks(AttributedString& s, const QStringList& names, uint64_t options);

}  // namespace orvix::text
