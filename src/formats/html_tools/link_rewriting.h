// Rewriting the addresses and link texts of an HTML page without touching
// anything else, and preparing pages as single files and formatted notes.
//
//   resolveLinksUsingBaseURL(u"<img src=\"img/a.png\">", file:///b/p.html)
//   == u"<img src=\"file:///b/img/a.png\">"
//
// The address attribute of a tag is HREF for A, AREA and LINK; SRC for IMG,
// AUDIO, FRAME, TRACK, VIDEO, EMBED, IFRAME, SOURCE, SCRIPT and A-SCRIPT;
// DATA for OBJECT. A new address replaces the raw value only inside
// attribute values (every value of the tag that holds it, so a TITLE that
// repeats the HREF follows), never in tag or attribute names, with the
// markup characters written as entities. A tag whose handler answers nil or
// the address it was given is copied unit for unit.
//
// These are the page-level building blocks of the later converters (HTML to
// Markdown, feed pages, books): pure functions over the caller's string.
#pragma once

#include "formats/function_ref.h"
#include "web/urls/url.h"

#include <QString>
#include <cstdint>

namespace orvix::formats {

// buffer, the tag's nameStart, nameLength, tagStart, tagLength, the
// attribute name ("HREF", "SRC", "DATA"), the normalised address → the new
// address, or nil for no change.
using LinkConversionHandler =
    FunctionRef<QString(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                        uint64_t tagLength, const char* attributeName, const QString& address)>;
// buffer, the A start tag's positions, the link's plain text, its
// normalised HREF → the new link text, or nil for no change.
using LinkRenameHandler =
    FunctionRef<QString(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                        uint64_t tagLength, const QString& text, const QString& address)>;

// The attribute that holds the address of a tag with this name, or null.
const char* linkAttributeOfTag(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength);

// replacePercentEscapes decodes ASCII percent escapes while normalising.
// The receiver for a null handler.
QString convertLinksUsingHandler(const QString& s, LinkConversionHandler handler, bool replacePercentEscapes);
// Addresses that resolve against base to a web, FTP or file URL made
// absolute; empty ones, "#..." and "${...}" templates stay. The receiver
// for a nil base.
QString resolveLinksUsingBaseURL(const QString& s, const web::URL& base);
// Addresses that resolve to a web, FTP or file URL replaced by their last
// path component, with prefix in front when it is not empty.
QString flattenLinksUsingBaseURL(const QString& s, const web::URL& base, const QString& prefix);
// A elements with an HREF offered to the handler; a new name replaces the
// element's content (inner markup included) with the name's markup
// characters as entities. The receiver for a null handler.
QString renameLinksUsingHandler(const QString& s, LinkRenameHandler handler, bool replacePercentEscapes);

// The names and texts of a Tinderbox document's notes, each followed by a
// line feed; the characters of a CDATA section in a text with their "&"
// as "&amp;" (the result is read with its entities decoded). A document
// whose data ends before its end (a note or the document still open, or
// a tag or section unfinished) keeps what it read up to there, without the
// unfinished tag, and sets `brokenOff`.
QString stripTinderBoxDocument(const QString& s, bool* brokenOff = nullptr);

// A page saved as one file: clipping blocks, consent overlays, refresh
// METAs and every script removed.
QString singleFile(const QString& s);
// A formatted note: scripts (all), objects, media, comments, form controls
// and clutter removed, the note marker and a character set in the HEAD.
QString formattedNote(const QString& s);
// The same with the scripts of the mask and the styling of the style
// options (StripStyleOption of html_cleanup.h; 0 keeps every style).
QString formattedNoteByStrippingScripts(const QString& s, uint16_t scripts, uint16_t styles);
// A META named "VX:isEditableNote" with a non-empty CONTENT before BODY.
bool isFormattedNote(const QString& s);
// formattedNote with width="100%" on every "<table " start tag without a
// width.
QString formattedNoteByAdjustingTables(const QString& s);

}  // namespace orvix::formats
