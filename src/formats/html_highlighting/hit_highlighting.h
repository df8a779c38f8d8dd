// Marking the hits of query terms or wildcard patterns in an HTML page or
// a plain text with caller-given start and end tags.
//
//   QString first;
//   htmlHighlightStrings(u"<p>cat and cat</p>", {u"cat"}, u"<b>", u"</b>", {.anchored = true, .anchor = &first})
//   == u"<p><a name=\"_jmp0_\"></a><a name=\"_jmp1_\"></a><b>cat</b> and <b>cat</b></p>"   (first == "_jmp0_")
//
// On a page only the text between tags is searched (never tags, comments,
// scripts, styles or the TITLE); every hit puts a numbered jump anchor
// "_jmp<n>_" in front of its text run, or, for a hit inside a link, right
// after the link closes. A hit is exactly what the search counts as one
// (findNextQueryTerm and rangeOfNextWildcard over the word tokenizer).
// With diacritics ignored, matching folds them while the output keeps them.
//
// Results: the HTML forms answer the receiver itself when nothing was
// marked; the plain-text forms always build the text (escaped for HTML with
// stdEntities). Reentrant; the character tables must exist before
// concurrent use.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::formats {

// How the four functions match and write; each reads the members named for it.
struct HitHighlightOptions {
  bool caseSensitive = false;  // strings: letters compared with their case
  bool nonUmlauted = false;    // htmlHighlightStrings: matching ignores diacritics
  bool anchored = false;       // strings: whole words only
  bool exactPhrase = false;    // strings: a term of several words matches only with its own separators
  bool entities = false;       // HTML forms: entity references in text runs are decoded before matching
  bool stdEntities = false;    // plain-text forms: the four markup characters written as entities
  uint64_t comparison = 0;     // wildcards: handed to the wildcard search unchanged
  uint64_t minCharacters = 0;  // wildcards: handed to the wildcard search unchanged
  QString* anchor = nullptr;   // HTML forms: when set, receives the first jump anchor's name
};

QString htmlHighlightStrings(const QString& s, const QStringList& terms, const QString& startTag,
                             const QString& endTag, const HitHighlightOptions& options);
QString htmlHighlightWildcards(const QString& s, const QStringList& patterns, const QString& startTag,
                               const QString& endTag, const HitHighlightOptions& options);

QString markupStrings(const QString& s, const QStringList& terms, const QString& startTag, const QString& endTag,
                      const HitHighlightOptions& options);
QString markupWildcards(const QString& s, const QStringList& patterns, const QString& startTag, const QString& endTag,
                        const HitHighlightOptions& options);

}  // namespace orvix::formats
