// Marking the hits of query terms or wildcard patterns in an HTML page or
// a plain text with caller-given start and end tags.
//
//   QString first;
//   htmlHighlightStrings(u"<p>cat and cat</p>", {u"cat"}, u"<b>", u"</b>", false, false, false, true, false, &first)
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

QString htmlHighlightStrings(const QString& s, const QStringList& terms, const QString& startTag,
                             const QString& endTag, bool caseSensitive, bool nonUmlauted, bool entities, bool anchored,
                             bool exactPhrase, QString* anchor);
// comparison and minCharacters go to the wildcard search unchanged.
QString htmlHighlightWildcards(const QString& s, const QStringList& patterns, const QString& startTag,
                               const QString& endTag, bool entities, uint64_t comparison, uint64_t minCharacters,
                               QString* anchor);

QString markupStrings(const QString& s, const QStringList& terms, const QString& startTag, const QString& endTag,
                      bool caseSensitive, bool anchored, bool exactPhrase, bool stdEntities);
QString markupWildcards(const QString& s, const QStringList& patterns, const QString& startTag, const QString& endTag,
                        uint64_t comparison, uint64_t minCharacters, bool stdEntities);

}  // namespace orvix::formats
