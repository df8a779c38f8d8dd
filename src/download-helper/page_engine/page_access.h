// What a loaded engine page says about itself and the forms it is read
// back in: its data source (URL, type, source, its own PDF, subresources),
// the settle wait, form state written into the markup, consent overlays
// removed, the page's style-sheet texts, the self-contained copy of the page
// (links absolute; images, style sheets and icons inlined as data: URLs)
// and formatted notes; and, for a page that is itself a PDF or an image,
// that document passed through instead of being rendered again.
//
//   std::unique_ptr<LoadedPage> page = engine.load(options);
//   QString note = formattedNote(engine, *page);      // styles inline, links absolute
//   QByteArray pdf = dataWithPDF(engine, *page);      // a PDF document: its own bytes
//
// The DOM work runs as scripts in the page (the engine offers no DOM from
// C++); strings reach scripts as JSON, never pasted into script text. The
// bytes of subresources come from the page saved as MHTML. Everything runs
// on the main thread and waits in event-loop slices.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <optional>

#include "extraction/web_archive.h"

namespace orvix::download_helper {

class LoadedPage;
class PageEngine;

// The option mask of the single-file copy: what happens to references of
// scripts (callers pass SingleFileEverything).
enum SingleFileOption : uint32_t {
  BlankOtherScriptResources = 0x01,  // any other element whose resource is a script
  BlankScriptElements = 0x1E,        // `script` elements (any of these bits)
  BlankLinkedScripts = 0x20,         // script `link`s and "A-SCRIPT" elements
  SingleFileEverything = 0xFFFF,
};

// The scroll-lock class names that overlay removal drops (case ignored).
QStringList scrollLockClassNames();
// The consent-overlay selector list, used as it stands.
QString consentOverlaySelector();

// --- the data source ---------------------------------------------------------------

// What the page's main frame loaded: its address and type, its source, and
// its subresources (from the page saved as MHTML, or the document itself
// for a PDF or an image).
class WebDataSource {
 public:
  QUrl URL() const { return url_; }
  QString MIMEType() const { return mimeType_; }
  // A web archive, or a source that is markup or text.
  bool canProvideDocumentSource() const;
  // The web archive's source for a web archive; the markup as loaded
  // otherwise; null when there is none.
  QString documentSource() const;
  // A PDF or PostScript type, or data of at least 5 bytes beginning "%PDF".
  bool canProvidePDFRepresentation() const;
  QByteArray PDFRepresentation() const;
  // The subresource of the URL, else the main resource when it has the URL
  // (or the URL under the other of http and https); null for an empty URL.
  const extraction::WebResource* getSubresourceForURL(const QString& url) const;
  const std::optional<extraction::WebArchive>& archive() const { return archive_; }

 private:
  friend WebDataSource currentDataSource(PageEngine& engine, LoadedPage& page, bool withSubresources);
  QUrl url_;
  QString mimeType_;
  QString source_;
  QByteArray data_;  // the main resource's bytes when they are known
  std::optional<extraction::WebArchive> archive_;
};

// The page's data source; its subresources are saved (MHTML) only when
// asked for, which takes a round trip through the engine.
WebDataSource currentDataSource(PageEngine& engine, LoadedPage& page, bool withSubresources = false);

// --- the frame ---------------------------------------------------------------------

// The address shown (after redirects), as text.
QString stringURL(LoadedPage& page);
// The base for relative references: the page's address, unless it is
// empty, white or an "about:" URL (none then: a main frame has no parent).
QUrl baseURL(LoadedPage& page);
// The request the page was asked to load first.
QUrl initialRequest(LoadedPage& page);
// The referrer sent with that request (empty when none was).
QString referrer(LoadedPage& page);
// The document's character set ("UTF-8" for markup given as a string).
QString textEncodingName(PageEngine& engine, LoadedPage& page);
// The page's own load has not ended yet, or the page is loading again (a
// navigation of its own, such as a redirect by script).
bool isLoading(LoadedPage& page);
// A page with a first request can be loaded again.
bool canReload(LoadedPage& page);
// Opens the page's address with the desktop; false without one.
bool launchURL(LoadedPage& page);

// The application name a page gives for its user agent: "Safari/" and the
// web engine's version, which is the version file's value without its first
// two characters, cut to three dot-separated components; "621.1.15" when
// that is missing or shorter than 3 characters.
QString userAgentApplicationName(const QString& engineVersionFile);
// That name for this process, worked out once. The web engine here keeps no
// version file, so it is "Safari/621.1.15".
QString webViewApplicationName();
// Gives the page that application name (XWebView::applicationNameForUserAgent).
// The agent its requests carry is the capture's own (the download agent by
// default): nothing sends this name.
void initUserAgent(LoadedPage& page);

// The settle wait: runs the event loop in 0.01 s slices until the page has
// been idle (not isLoading) for 2 s (a remote web page) or 0.5 s (anything
// else), scrolling down by the view's height (the viewport's, in the page's
// own pixels) every 0.25 s so that pages that load content lazily
// load it, then back to the top; it ends after `seconds` by the clock at
// the latest. Nothing happens for seconds ≤ 0.
void waitUntilLoadedForTime(PageEngine& engine, LoadedPage& page, double seconds);

// The document's markup (doctype and root element), or the source as
// loaded; null when there is neither.
QString markupString(PageEngine& engine, LoadedPage& page);
// The form state written into the document first (updateForms).
QString markupStringWithForms(PageEngine& engine, LoadedPage& page);
// Writes the current form state into the document's markup: check boxes'
// "checked", other inputs' "value" (never a password or a file name), text
// areas' text.
void updateForms(PageEngine& engine, LoadedPage& page);
// Removes consent overlays, "data-previous-scroll-y" and scroll-lock
// classes from the live document (and then the overflow, position and
// margin-top styles of html and body); true when anything was removed.
bool removeOverlaysBeforeClipping(PageEngine& engine, LoadedPage& page);
// The page's style-sheet texts in order, each once: the rules of each
// sheet, or the linked sheet's text from the saved page when its rules
// cannot be read. Nothing when the page has none.
std::optional<QStringList> DOMCSSTexts(PageEngine& engine, LoadedPage& page, const WebDataSource& source);
// The self-contained copy of the page (see page_access.cpp for each step):
// links absolute, images, style sheets and icons as data: URLs, lazily
// loaded references resolved, noscript fallbacks expanded, overlays
// removed, form state written. Falls back to markupString when the document
// cannot be copied.
QString clippingMarkupOfFrame(PageEngine& engine, LoadedPage& page, const WebDataSource& source, uint32_t mask,
                              bool skipInvisible, bool useWidth);
// The copy cleaned of scripts and refreshes, with the page's remote address
// as its base.
QString singleFile(PageEngine& engine, LoadedPage& page);
// A meta "VX:isEditableNote" anywhere in the document.
bool isDOMNodeFormattedNote(PageEngine& engine, LoadedPage& page);
// A meta "generator" whose content begins "discourse" (any case).
bool isDOMNodeDiscourse(PageEngine& engine, LoadedPage& page);
// The page as a formatted note: the copy with scripts stripped as the mask
// says, the page's style sheets gathered into one style element (not for a
// note or a forum page), and its base URL set.
QString formattedNoteByStrippingScripts(PageEngine& engine, LoadedPage& page, uint32_t mask);
QString formattedNote(PageEngine& engine, LoadedPage& page);

// --- the document view --------------------------------------------------------------

// The document's own bytes when the page is an image (the image file) or a
// PDF (its PDF representation); null otherwise.
QByteArray imageDataOfDocumentView(LoadedPage& page);
// Those bytes as an image: the image, or the first page of the PDF at one
// pixel per point. Null without such bytes.
QImage imageOfDocumentView(LoadedPage& page);
// The page shows a PDF document.
bool isPDFView(LoadedPage& page);
// The PDF document the page is, as it is, else the PDF its main frame's
// only child frame shows; null for any other page.
QByteArray PDFRepresentation(LoadedPage& page);
// The page as one PDF page as long as the document; a PDF document gives
// its own bytes.
QByteArray dataWithPDF(PageEngine& engine, LoadedPage& page);
// The page printed on paginated pages (a PDF document: its own bytes).
QByteArray dataWithPrintedPDF(PageEngine& engine, LoadedPage& page);
// Pictures: the document image fitted into the size when the page is an
// image or a PDF; else the whole page at full size, the whole page fitted
// into the size, the top of the page with the size's aspect, a rectangle of
// the page. Sides must stay below 8192 points; null otherwise.
QImage fullSnapshot(PageEngine& engine, LoadedPage& page);
QImage fullSnapshotForThumbSize(PageEngine& engine, LoadedPage& page, const QSize& size);
QImage snapshotForThumbSize(PageEngine& engine, LoadedPage& page, const QSize& size);
QImage snapshotFromRect(PageEngine& engine, LoadedPage& page, const QRectF& rect, const QSize& size);
// Snapshot data of a loaded page for the background queue: an image
// document's own bytes as they are (when the whole page is not asked for);
// else the page's picture (a PDF's first page) as JPEG, quality 75: the
// whole page fitted into the size (`full`) or the top of the page with the
// size's aspect (snapshotForThumbSize). Null without a picture or for a
// blank one.
QByteArray snapshotWithSize(PageEngine& engine, LoadedPage& page, const QSize& size, bool full);
// The snapshot of a capture: with `full`, the whole page fitted into the
// size (fullSnapshotForThumbSize); otherwise the top of the page, at most
// as tall as it is wide, fitted into it (snapshotFromRect); a PDF's first
// page or an image fitted into it. An empty size keeps the page's own size
// (fullSnapshot, the top square at one pixel a point). Null for a page
// with no height and for a picture that is blank (near-white throughout).
QImage captureSnapshot(PageEngine& engine, LoadedPage& page, const QSize& size, bool full);
// The size a w × h document is drawn at to fit W × H (never enlarged; sides
// rounded down, at least 1).
QSize fittedSnapshotSize(const QSizeF& document, const QSizeF& box);
// An image fitted into the size (a zero size: as it is).
QImage fitImage(const QImage& image, const QSize& size);

}  // namespace orvix::download_helper
