/*
 * Puts start and end tags around search hits, in HTML pages and in plain text. The four public
 * functions turn their options into a search callback and pass it to one of two loops: highlight
 * walks a page run by run between its tags and writes jump anchors, while markup walks one plain
 * text and can escape it. Both ask the callback for the next hit after the last one, and leave the
 * run or text at an answer without a hit or with length zero.
 */
#include "formats/html_highlighting/hit_highlighting.h"

#include "formats/entity_conversion.h"
#include "formats/markup_output.h"
#include "formats/markup_scanner.h"
#include "search/text_search.h"
#include "text/character_tables.h"
#include "text/fast_word_enumerator.h"
#include "text/normalization.h"

#include <functional>
#include <memory>

namespace orvix::formats {

using detail::appendUnits;
using text::FastWordEnumerator;

namespace {

// The earliest hit in a range of the enumerator's text, or RangeNotFound.
using HitSearch = std::function<Range(const FastWordEnumerator&, Range)>;

// What highlight needs beyond the page and the search. A run shorter than minimumRunLength is
// copied without a search, and anchor, when set, is filled only while it points to a null string.
struct HighlightOptions {
  QString startTag, endTag;
  QString* anchor = nullptr;
  uint64_t minimumRunLength = 1;
  bool foldDiacritics = false;
  bool entities = false;
};

QString highlight(const QString& s, const HighlightOptions& o, const HitSearch& search) {
  std::unique_ptr<FastWordEnumerator> enumerator;
  QString out;
  out.reserve(s.size());
  int counter = 0;
  bool pending = false, insideLink = false;
  const text::ConversionTable fold = o.foldDiacritics ? text::initUmlautsCharsTable() : nullptr;
  auto appendAnchor = [&]() {
    out.append(QStringLiteral("<a name=\"_jmp%1_\"></a>").arg(counter));
    if (o.anchor && o.anchor->isNull()) *o.anchor = QStringLiteral("_jmp%1_").arg(counter);
    ++counter;
  };
  parseXmlWithMutableHandler(s, [&](const MutableMarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // A link with hits gets one anchor however many it holds, written when the scanner next
    // reports after the link has closed, ahead of the next run's own anchors.
    if (pending && !insideLink) {
      appendAnchor();
      pending = false;
    }
    uint64_t runLength = tagStart - textStart;
    if (runLength > 0) {
      // Decoding works inside the scanner's buffer and gives the run's new length. A reference
      // such as &lt; takes four units, so shorter runs are left out.
      if (o.entities && runLength > 3)
        runLength = convertEntities2Characters(u, u, textStart, runLength);
      char16_t* run = u + textStart;
      // The name belongs to the tag that ends the run, so this matches the title's own text before
      // its closing tag as well as the text in front of the opening one.
      const bool beforeTitle = nameLength == 5 && tagNameIs(u, nameStart, nameLength, "TITLE");
      if (runLength < o.minimumRunLength || beforeTitle) {
        appendUnits(out, u, textStart, runLength);
      } else {
        QString original;
        // Folding replaces unit by unit, so a position found in the folded run is valid in the
        // original too; the original is kept because the output must show it.
        if (fold) {
          original = QString(reinterpret_cast<const QChar*>(run), qsizetype(runLength));
          for (uint64_t i = 0; i < runLength; ++i) run[i] = fold[run[i]];
        }
        if (!enumerator) enumerator = FastWordEnumerator::enumeratorWithCharactersNoCopy(run, runLength, false);
        else enumerator->setCharacters(run, runLength, false);
        // Hit positions can be used only if the enumerator covers the same units as the run;
        // otherwise the run goes out unmarked.
        if (!enumerator || enumerator->length() != runLength) {
          if (fold) out.append(original);
          else appendUnits(out, u, textStart, runLength);
        } else {
          QString copy;
          uint64_t c = 0, shift = 0;
          while (c + o.minimumRunLength <= runLength) {
            const Range hit = search(*enumerator, Range{c, runLength - c});
            if (hit.location == NotFound || hit.length == 0) break;
            if (copy.isNull()) copy = fold ? original : QString(reinterpret_cast<const QChar*>(run), qsizetype(runLength));
            if (!insideLink) appendAnchor();
            else pending = true;
            // Hits are counted in the unmarked run, and shift adds the tag units already inserted.
            // With <b> and </b> in "cat and cat" the first hit gets its tags at 0 and 6, making
            // shift 7; the second, at 8, then gets them at 15 and 21.
            copy.insert(qsizetype(shift + hit.location), o.startTag);
            c = hit.location + hit.length;
            shift += uint64_t(o.startTag.size());
            copy.insert(qsizetype(c + shift), o.endTag);
            shift += uint64_t(o.endTag.size());
          }
          if (!copy.isNull()) out.append(copy);
          else if (fold) out.append(original);
          else appendUnits(out, u, textStart, runLength);
        }
      }
    }
    if (tagLength > 0) {
      // A closing or self-closing a tag leaves the link state off. The length test comes first so
      // that the unit before the final > lies inside the tag.
      if (nameLength == 1 && (u[nameStart] == u'a' || u[nameStart] == u'A'))
        insideLink = tagLength >= 3 && u[tagStart + 1] != u'/' && u[tagStart + tagLength - 2] != u'/';
      appendUnits(out, u, tagStart, tagLength);
    }
    return false;
  });
  if (enumerator) enumerator->invalidate();
  return out.size() != s.size() ? out : s;
}

// Appends text, with stdEntities the four markup characters as entities.
void appendEscaped(QString& out, QStringView text, bool stdEntities) {
  if (!stdEntities) {
    out.append(text);
    return;
  }
  // run is the first unit not yet written, so plain stretches go out in one piece: in "a<b" the a
  // is written together with &lt; when i is 1, and the b after the loop.
  qsizetype run = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    const char* entity = c == u'"' ? "&quot;" : c == u'&' ? "&amp;" : c == u'<' ? "&lt;" : c == u'>' ? "&gt;" : nullptr;
    if (!entity) continue;
    out.append(text.mid(run, i - run)).append(QLatin1String(entity));
    run = i + 1;
  }
  out.append(text.mid(run));
}

QString markup(const QString& s, bool haveTerms, const QString& startTag, const QString& endTag, bool stdEntities,
               const std::function<Range(const FastWordEnumerator&, Range)>& search) {
  if (s.isEmpty()) return s;
  // Even with nothing to mark, the text is escaped when stdEntities asks for it: "x & y" gives "x
  // &amp; y".
  auto unchanged = [&]() {
    if (!stdEntities) return s;
    QString out;
    out.reserve(s.size());
    appendEscaped(out, s, true);
    return out;
  };
  if (!haveTerms || startTag.isEmpty() || endTag.isEmpty()) return unchanged();
  const std::unique_ptr<FastWordEnumerator> e = FastWordEnumerator::enumeratorWithString(s);
  if (!e) return unchanged();
  QString out;
  const uint64_t length = uint64_t(s.size());
  uint64_t h = 0;
  const QStringView view(s);
  while (h < length) {
    const Range hit = search(*e, Range{h, length - h});
    if (hit.location == NotFound || hit.length == 0) break;
    if (out.isNull()) out.reserve(s.size() + 8 * (startTag.size() + endTag.size()));
    appendEscaped(out, view.mid(qsizetype(h), qsizetype(hit.location - h)), stdEntities);
    out.append(startTag);
    appendEscaped(out, view.mid(qsizetype(hit.location), qsizetype(hit.length)), stdEntities);
    out.append(endTag);
    h = hit.location + hit.length;
  }
  if (out.isNull()) out.reserve(s.size());
  appendEscaped(out, view.mid(qsizetype(h)), stdEntities);
  return out;
}

}  // namespace

QString htmlHighlightStrings(const QString& s, const QStringList& terms, const QString& startTag,
                             const QString& endTag, const HitHighlightOptions& options) {
  const bool nonUmlauted = options.nonUmlauted;
  if (terms.isEmpty() || startTag.isNull() || endTag.isNull()) return s;
  QStringList list;
  qsizetype shortest = -1;
  for (const QString& term : terms) {
    list.append(nonUmlauted ? text::nonUmlautedString(term) : term);
    if (shortest < 0 || term.size() < shortest) shortest = term.size();
  }
  // One empty term is enough to hand the page back unmarked. Otherwise the shortest term sets the
  // smallest run, and the smallest rest of a run, worth searching.
  if (shortest <= 0 || s.size() < shortest) return s;
  HighlightOptions o{startTag, endTag, options.anchor, uint64_t(shortest), nonUmlauted, options.entities};
  return highlight(s, o, [&](const FastWordEnumerator& e, Range range) {
    return search::findNextQueryTerm(e, list, false, range,
                                     {.caseSensitive = options.caseSensitive,
                                      .anchored = options.anchored,
                                      .exactPhrase = options.exactPhrase});
  });
}

QString htmlHighlightWildcards(const QString& s, const QStringList& patterns, const QString& startTag,
                               const QString& endTag, const HitHighlightOptions& options) {
  if (patterns.isEmpty() || startTag.isNull() || endTag.isNull() || s.isEmpty()) return s;
  QStringList list = patterns;
  // No shortest hit is worked out for patterns, so the value 1 rules out no run for its length.
  HighlightOptions o{startTag, endTag, options.anchor, 1, false, options.entities};
  return highlight(s, o, [&](const FastWordEnumerator& e, Range range) {
    return search::rangeOfNextWildcard(e, list, false, range, options.comparison, options.minCharacters);
  });
}

QString markupStrings(const QString& s, const QStringList& terms, const QString& startTag, const QString& endTag,
                      const HitHighlightOptions& options) {
  QStringList list = terms;
  const bool stdEntities = options.stdEntities;
  return markup(s, !terms.isEmpty(), startTag, endTag, stdEntities, [&](const FastWordEnumerator& e, Range range) {
    return search::findNextQueryTerm(e, list, true, range,
                                     {.caseSensitive = options.caseSensitive,
                                      .anchored = options.anchored,
                                      .exactPhrase = options.exactPhrase});
  });
}

QString markupWildcards(const QString& s, const QStringList& patterns, const QString& startTag, const QString& endTag,
                        const HitHighlightOptions& options) {
  QStringList list = patterns;
  const bool stdEntities = options.stdEntities;
  return markup(s, !patterns.isEmpty(), startTag, endTag, stdEntities, [&](const FastWordEnumerator& e, Range range) {
    return search::rangeOfNextWildcard(e, list, true, range, options.comparison, options.minCharacters);
  });
}

}  // namespace orvix::formats
