// HTML as plain text, in one pass of the markup scanner (two at most).
//
// Text runs are copied with entities converted and white space collapsed,
// block tags become line breaks, table cells and form controls blanks;
// scripts, styles, frames' fallbacks, NOSCRIPT, MARQUEE, TEXTAREA and
// OPTION texts are dropped, and on request text that looks like hidden
// spam is removed. The simplified converter copies the body's text runs
// with a blank before each.
//
//   stringByConvertingHTMLtoPlainText(u"<p>One</p><p>Two</p>") == u"One\n\nTwo\n\n"
//
// nil for an empty string or HTML without text (the simplified converter
// answers the string itself when it saw a tag). Malformed markup never
// fails. Reentrant.
#pragma once

#include "platform/types.h"

#include <QString>
#include <cstdint>

namespace orvix::formats {

struct HTMLtoTextOptions {
  bool entities = true;           // convert entity references
  bool stdEntities = true;        // the four markup characters too
  bool nonUmlauted = false;       // fold diacritics while converting
  bool reformat = false;          // keep line structure inside PRE
  bool onlyBody = false;          // only text inside BODY (a page without one: all)
  bool removeJunk = false;        // drop hidden or stuffed junk
  bool googleTags = false;        // obey googleon/googleoff comments, drop feed dates
  bool imageAlts = true;          // ALT (else TITLE) of IMG tags
  bool* didRemoveJunk = nullptr;  // when set, receives whether junk was dropped
};

enum class PlainTextHandlerKind { Full, Simplified };

// The driver behind every form.
QString _convertHTMLtoPlainTextUsingHandler(const QString& s, PlainTextHandlerKind handler,
                                            const HTMLtoTextOptions& options);

QString stringByConvertingHTMLtoPlainTextEntities(const QString& s, const HTMLtoTextOptions& options);
// Every entity reference converted, the four markup characters too
// (entities and stdEntities are always on).
QString stringByConvertingHTMLtoPlainTextNonUmlauted(const QString& s, const HTMLtoTextOptions& options = {});
QString stringByConvertingHTMLtoReformattedPlainText(const QString& s);
QString stringByConvertingHTMLtoPlainText(const QString& s);
QString stringByConvertingHTMLtoSimplifiedPlainText(const QString& s);

// Google comment bits (1 index, 2 snippet, 4 anchor) after a comment.
unsigned googleBits(const char16_t* buffer, uint64_t commentStart, uint64_t commentLength, unsigned bits);
// U+0003, LF, FF, CR, U+2028, U+2029, U+FFFC, U+FEFF.
bool isFeedCharacter(char16_t c);
// A TEMPLATE element or CLASS "hidden"; a STYLE that hides the element
// (visibility, display, opacity, far-off absolute position, 1 to 3 pixels).
bool isHiddenTag(const char16_t* buffer, Range tag, Range name);
bool isHiddenStyle(const char16_t* buffer, Range tag);

}  // namespace orvix::formats
