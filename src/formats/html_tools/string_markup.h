// Presentational markup of strings in an HTML page: wrapping every
// occurrence of given strings in MARK, STRIKE or U elements, and reporting
// the highlight, strike-through, underline and quote elements a page has.
//
//   stringByAddingMarkup(u"<p>A&nbsp;&nbsp;b</p>", 0, {u"a b"}, {.count = &n})
//   == u"<p><mark>A&nbsp;&nbsp;b</mark></p>"   (n == 1)
//
// Matching works on the text between tags only, after entity decoding and
// white-space collapsing, so a string is found however the page spells it;
// a hit never spans a tag. Text in the HEAD, the TITLE, text areas and
// existing markup of the same kind is never marked. Pure functions.
#pragma once

#include "formats/function_ref.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::formats {

enum HtmlMarkupKind : int {
  HtmlMarkupNone = -1,
  HtmlMarkupHighlight = 0,      // MARK; FONT or SPAN with a background-color style
  HtmlMarkupStrikeThrough = 1,  // STRIKE
  HtmlMarkupUnderline = 2,      // U
  HtmlMarkupQuote = 3,          // Q
  HtmlMarkupBlockQuote = 4,     // BLOCKQUOTE
};

// Called per outermost markup element: buffer, location and length (start
// tag through end tag), kind, the start tag's STYLE (or nil); true stops.
using HtmlMarkupHandler =
    FunctionRef<bool(const char16_t* buffer, uint64_t location, uint64_t length, int kind, const QString& style)>;

int htmlMarkupTypeOfTag(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                        uint64_t tagLength);

// How stringByAddingMarkup searches and marks.
struct StringMarkupOptions {
  bool caseSensitive = false;  // compare with case (otherwise case-insensitively)
  bool anchored = false;       // a hit must not touch a letter or digit on either side
  QString style;               // style="..." of the wrapping tags; empty: none
  uint64_t* count = nullptr;   // when set, receives the number of hits
};

// Wraps the occurrences in "mark" (index 0), "strike" (1) or "u" (2).
// The receiver when nothing was marked.
QString stringByAddingMarkup(const QString& s, unsigned index, const QStringList& strings,
                             const StringMarkupOptions& options);
void enumerateHtmlMarkupUsingHandler(const QString& s, HtmlMarkupHandler handler);
// Elements of kinds 0, 1 and 2 the enumeration reports.
uint64_t numberOfHtmlMarkups(const QString& s);

}  // namespace orvix::formats
