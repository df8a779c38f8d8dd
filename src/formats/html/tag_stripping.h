// Removing tags and whole elements from markup, in one scan.
//
// The engine copies the string, leaving out what a handler selects: single
// tags (tag mode; a removed SCRIPT or STYLE start tag takes its body and
// end tag with it) or whole elements with everything inside them (element
// mode; nesting of the same name is counted, void elements have no body,
// an element without end tag stays whole). Around it: all tags removed,
// one named tag removed, elements removed or kept by the start of their
// start tag, the body of the first element of a name, and the article of a
// web page.
//
//   stripTagBodies(u"x<div class='ad'><div>y</div>z</div>w", {u"<div class='ad'"}) == u"xw"
//   stripTag(u"<b>x</b> <i>y</i>", "B") == u"x <i>y</i>"
//
// Operations never change their argument; they answer a new string or the
// argument itself where nothing was removed (nil where stated).
#pragma once

#include "formats/markup_scanner.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::formats {

// The engine. The handler answers true to remove the reported item (tag
// mode) or the element it opens (element mode); elements longer than limit
// units stay.
QString _stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies, uint64_t limit);
QString stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies);
QString stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies, uint64_t limit);

// The text only: runs joined by a blank where needed; scripts, styles and
// comments left out; entities not converted.
QString stripTags(const QString& s);
// Every start and end tag of the name (upper-case ASCII) removed.
QString stripTag(const QString& s, const char* upperName);

// Elements whose start tag begins with one of the prefixes ("<nav",
// "<div id=\"toc\""), removed (the string itself when nothing is) or
// kept (each followed by a line feed; nil when none).
QString _stripTagBodies(const QString& s, const QStringList& prefixes, bool except);
QString stripTagBodies(const QString& s, const QStringList& prefixes);
QString stripTagBodiesExcept(const QString& s, const QStringList& prefixes);

// The first element of the name: its content (inner) or its markup; nil
// when there is none.
QString tagBody(const QString& s, const char* upperName, bool inner);
inline QString innerTagBody(const QString& s, const char* upperName) { return tagBody(s, upperName, true); }
inline QString outerTagBody(const QString& s, const char* upperName) { return tagBody(s, upperName, false); }

// The article markup of a web page (PubMed article parts, ARTICLE, a
// Wikipedia article's content, MAIN), without navigation, headers, footers
// and asides; nil when the page has none.
QString stringByStrippingHtmlArticleWithURL(const QString& s, const QString& url);

}  // namespace orvix::formats
