// Cleaning HTML pages for saving, clipping and formatted notes: scripts,
// style sheets, comments, embedded objects and media, chosen attributes,
// cookie-consent scripts and consent overlays removed, each in one scan of
// the markup scanner that rebuilds the page from the runs and ranges kept.
//
//   stripScripts(page)                      // every script, handler and script URL gone
//   stripStyles(page, StripClassAttributes) // <p class=x title="t"> → <p title="t">
//
// Script removal is meant to leave a page that runs nothing: with
// StripEventHandlers every attribute whose name begins with "on" goes (not
// only the classic page-event names), and an address attribute (HREF, SRC,
// ACTION, ...) whose value, after entity decoding and white-space removal,
// is a "javascript:", "vbscript:" or "livescript:" URL is dropped, as is
// SRCDOC. A start tag rewritten through the attribute filter is written as
// "<" and its name, " name=value" per kept attribute with the quotes it
// had, then "/>" or ">".
//
// Results: a new string, or the argument itself (sharing its data) where
// there is no work (options 0, an empty page, no consent
// term). Malformed markup never fails; a scan that stops early gives what
// was built.
#pragma once

#include "formats/markup_scanner.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvix::formats {

enum StripStyleOption : uint16_t {
  StripEmbeddedStyles = 0x01,   // STYLE elements
  StripLinkedStyles = 0x02,     // style-sheet LINK tags
  StripStyleAttributes = 0x04,  // STYLE attributes
  StripClassAttributes = 0x08,  // CLASS attributes
  StripIDAttributes = 0x10,     // ID attributes
  StripAllStyles = 31,
};

enum StripScriptOption : uint16_t {
  StripEventHandlers = 0x01,    // "on..." attributes and script URLs
  StripExternalScripts = 0x02,  // SCRIPT with SRC, neither ASYNC nor DEFER
  StripAsyncScripts = 0x04,     // SCRIPT with SRC and ASYNC
  StripDeferredScripts = 0x08,  // SCRIPT with SRC and DEFER, no ASYNC
  StripInlineScripts = 0x10,    // SCRIPT without SRC
  StripLinkedScripts = 0x20,    // script LINK tags and A-SCRIPT tags
  StripScripts = 30,
  StripAllScripts = 0xffff,
};

QString stripStyles(const QString& s);  // StripAllStyles
QString stripStyles(const QString& s, uint16_t styles);
QString stripScripts(const QString& s);  // StripAllScripts
QString stripScripts(const QString& s, uint16_t scripts);
// Without comments; CDATA and other sections stay.
QString stripRemarks(const QString& s);
// The page without embedded objects, media, frames and their fallback text
// (tags inside them stay), comments, refresh METAs, icon/manifest/alternate
// LINKs (every LINK with objectsAndLinks), the styles and scripts the
// options name; IMG replaced by its ALT or TITLE text with replaceImages.
// With formattedNote the clipping and form blocks and consent overlays go
// too and the HEAD gets the note marker META (and a UTF-8 content-type META
// when no character set is declared).
struct StripObjectsOptions {
  bool objectsAndLinks = false;  // every LINK goes, not only the icon, manifest and alternate ones
  uint16_t styles = 0;           // the styles that go (StripStyles bits)
  uint16_t scripts = 0;          // the scripts that go (StripScripts bits)
  bool replaceImages = false;    // IMG becomes its ALT or TITLE text
  bool formattedNote = false;    // clipping, form blocks and consent overlays go too; the HEAD gets the note marker
};
QString stripObjectsAndLinks(const QString& s, const StripObjectsOptions& options);
QString stripCookieConsentScripts(const QString& s);
// The start-tag prefixes of advertising, consent and preconnect blocks.
QStringList stripForClippingTags();
// The start-tag prefixes of form controls, added for formatted notes.
QStringList stripForFormattedNoteTags();
// Elements (up to 32768 units of markup) whose tag names a consent term and
// whose CLASS or ID joins a consent and an overlay term; HTML and BODY stay.
QString stripConsentOverlays(const QString& s);
QString stripForClipping(const QString& s);

// The script decision for a SCRIPT tag: the new removal flag from the
// options and the current flag.
bool stripSCRIPTTag(const char16_t* buffer, uint64_t tagStart, uint64_t tagLength, TagKind kind, uint16_t scripts,
                    bool removing);
// The attribute filter: true keeps the attribute.
// value is RangeNotFound for an attribute without value.
bool stripHTMLAttributes(const char16_t* buffer, Range name, Range value, uint16_t styles, uint16_t scripts);
// True for a value that a browser would run as a script URL.
bool isScriptURLValue(QStringView value);

// Developer diagnostic: logs the operations' results on a sample page and
// five consistency checks ("StripAllScripts==StripLinkedScripts+StripScripts: 1").
void testStrippingOfHTML();

}  // namespace orvix::formats
