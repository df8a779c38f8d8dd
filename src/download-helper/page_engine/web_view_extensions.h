// The web-view vocabulary over the engine's page: the default web page,
// zoom steps, scripting, selection, replacing and anchors. The application's
// web views and the download helper's pages share it.
//
//   WebViewZoom zoom;
//   zoom.magnify(0.5);          // a pinch: the size multiplier becomes 1.5
//   zoom.zoomIn();              // 1.5 × 1.1892071 ≈ 1.7838
//   applyZoom(page, zoom);      // the page's zoom factor follows
//
// The page calls wait in event-loop slices (PageEngine::evaluate) and run on
// the main thread. Strings handed to scripts are passed as JSON literals,
// never pasted into script text.
//
// Not available on Linux (no counterpart in the engine): the system writing
// tools (writingToolsEnabled() is always false, enabling them does nothing).
// The engine has no text-only zoom: setTextZoom scales the page's text
// through a style sheet of its own. The attributed selection is the
// selection's markup through the HTML importer of the attributed text.
//
// The functions over a bare QWebEnginePage serve any view of the engine
// (the application's support and academy windows too): they wait for a
// script's answer in a local event loop of at most `timeout` seconds.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>

#include "text/attributed/attributed_string.h"
#include "text/substring_search.h"

class QAction;
class QObject;
class QWebEngineHttpRequest;
class QWebEnginePage;
class QWebEngineProfile;

namespace orvix::download_helper {

class LoadedPage;
class PageEngine;

// The program's own default (empty) web page: "DefaultWebPage/index.html"
// in the shared resources folder; null when that folder is unknown.
QUrl defaultWebPageURL();
// Yes for an empty URL; for a file URL, yes when its path lies in the
// resources folder or in the running program's folder (case ignored); for any other
// URL, whether it is an "about:" URL.
bool isDefaultWebPageURL(const QUrl& url);

// The zoom of one view, in two parts multiplied together: the size
// multiplier (a pinch, and the zoom steps while it is not 1) and the
// engine's page zoom levels (the steps while the multiplier is 1).
class WebViewZoom {
 public:
  // One multiplier step: the fourth root of 2, as a float.
  static constexpr float MultiplierStep = 1.1892071f;
  // The page zoom levels, as the engine's own zoom menu steps them.
  static constexpr std::array<double, 17> PageZoomLevels{0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                         1.25, 1.5,     1.75, 2.0, 2.5,     3.0,  4.0, 5.0};

  float pageSizeMultiplier() const { return multiplier_; }
  void setPageSizeMultiplier(float multiplier);
  // The multiplier is the zoom in use while it is not 1.
  bool usePageSizeMultiplier() const { return multiplier_ != 1.0f; }
  double pageZoom() const { return PageZoomLevels[level_]; }

  bool canZoomIn() const;
  bool canZoomOut() const;
  bool canZoomToActualSize() const;
  bool zoomIn();
  bool zoomOut();
  bool zoomToActualSize();
  // A pinch: the multiplier times (1 + magnification), taken in double
  // precision and kept as a float. A smart (double-tap) magnify resets it.
  void magnify(double magnification);
  void smartMagnify() { multiplier_ = 1.0f; }
  double scalePercent() const { return 100.0 * multiplier_; }
  void setScalePercent(double percent);

  // The zoom factor of the page: both parts, within the engine's limits.
  double zoomFactor() const;

 private:
  static constexpr int ActualSizeLevel = 7;
  float multiplier_ = 1.0f;
  int level_ = ActualSizeLevel;
};

void applyZoom(QWebEnginePage* page, const WebViewZoom& zoom);

// The page zoom of a view's page in steps of 2^¼, as the application's web
// windows zoom (no size multiplier, no fixed levels): zoomIn and zoomOut
// multiply or divide the page's zoom factor by the step, zoomToActualSize
// sets it to 1; each answers yes (no without a page). The engine takes zoom
// factors from 0.25 to 5 only, so a step past either end stops there.
inline constexpr double PageZoomStep = 1.1892070770263672;
bool canZoomIn(const QWebEnginePage* page);   // while the page zoom is above 0
bool canZoomOut(const QWebEnginePage* page);  // the same
bool canZoomToActualSize(const QWebEnginePage* page);  // while it is not 1
bool zoomIn(QWebEnginePage* page);
bool zoomOut(QWebEnginePage* page);
bool zoomToActualSize(QWebEnginePage* page);

// Scripting: a null string for an empty script or a script without a value.
QString evaluateJavaScript(PageEngine& engine, LoadedPage& page, const QString& script);

// A selection that is not collapsed exists.
bool hasSelection(PageEngine& engine, LoadedPage& page);
// The selected text; empty without a selection.
QString selectedString(LoadedPage& page);
// The markup of the selection; empty without one.
QString selectedMarkupString(PageEngine& engine, LoadedPage& page);
// Finds the string from the selection on and selects it (wrapping around
// when asked); no for an empty string or when it is not found.
bool findString(PageEngine& engine, LoadedPage& page, const QString& string, const text::FindStringOptions& options);
// Replaces every occurrence in an editable document (design mode or an
// editable body) and answers their count; 0 for a null string, when
// `selectionOnly` is asked (replacing inside the selection is not offered)
// or when the document is not editable.
int replaceAll(PageEngine& engine, LoadedPage& page, const QString& search, const QString& replacement,
               bool caseSensitive, bool selectionOnly);
// Selects the element with the identifier, the first anchor of the name, or
// the anchor "_jmp<n>_", and scrolls it into view; no for an empty name or
// when there is none.
bool jumpToID(PageEngine& engine, LoadedPage& page, const QString& identifier);
bool jumpToAnchor(PageEngine& engine, LoadedPage& page, const QString& name);
bool jumpToOccurrence(PageEngine& engine, LoadedPage& page, unsigned occurrence);

// --- any engine page -------------------------------------------------------------

// A script's value, waited for in a local event loop (invalid after the
// time-out, for an empty script or without a page). A script that throws
// answers nothing and logs "ERROR: evaluateJavaScript: <error>". (A script
// that does not parse answers nothing too; the engine gives no reason.)
QVariant evaluateJavaScript(QWebEnginePage* page, const QString& script, double timeout = 10.0);
// Runs a non-empty script without waiting and drops its value; a script
// that throws logs "ERROR: asyncEvaluateJavaScript: <error>".
void asyncEvaluateJavaScript(QWebEnginePage* page, const QString& script);

// Waits in 0.01 s slices until the page has settled: it has not been
// loading (a navigation of its own, a redirect by script included) for
// 2 s when its URL is a remote web URL, else for 0.5 s, or until `seconds`
// have passed by the clock; nothing happens for seconds <= 0. No scrolling
// (the settle wait of page_access.h scrolls).
void waitUntilLoadedForTime(QWebEnginePage* page, double seconds);

// Loading. Cookie handling belongs to a page's profile in this engine (the
// page engine makes one profile that keeps first-party cookies and one that
// keeps none; other profiles keep cookies): loads a copy of the request
// when the page's profile handles cookies as asked and answers true; else
// loads nothing, logs an error and answers false, so a page never sends or
// stores cookies it was told not to.
bool loadRequest(QWebEnginePage* page, const QWebEngineHttpRequest& request, bool handleCookies);
// Marks a profile's cookie handling for loadRequest (the page engine's
// profiles are marked when made).
void setProfileHandlesCookies(QWebEngineProfile* profile, bool handlesCookies);
bool profileHandlesCookies(const QWebEngineProfile* profile);
// Reloads the page from its origin, past every cache.
void reloadFromOrigin(QWebEnginePage* page);
// Cuts the page off from whoever listens to it before it goes: every
// connection from its signals (its load, navigation and interface
// listeners) and its timers. Its request filter, which keeps it safe,
// stays.
void invalidateDelegates(QWebEnginePage* page);

// Selection and editing. Editable means the whole document is: design mode
// or an editable body.
bool isEditable(QWebEnginePage* page, double timeout = 10.0);
// Clears the selection without waiting.
void deselectAll(QWebEnginePage* page);
// The selection as styled text when it holds any; else the whole page as
// styled text (its markup through the HTML importer, links resolved
// against the page); nothing for an empty page. A page that does not
// answer logs "ERROR: selectedOrCompleteAttributedString: <reason>" and
// gives nothing.
std::optional<text::AttributedString> selectedOrCompleteAttributedString(QWebEnginePage* page,
                                                                        double timeout = 10.0);
// Replaces the selection with the text when the string is given, the
// document is editable and a selection exists; false otherwise.
bool replaceWithString(QWebEnginePage* page, const QString& string, double timeout = 10.0);
// Whether a selection (a caret too) exists that can be scrolled to, and
// scrolling it into view.
bool canScrollToSelection(QWebEnginePage* page, double timeout = 10.0);
bool scrollToSelection(QWebEnginePage* page, double timeout = 10.0);
// Selects the first element the CSS selector finds, from just before it to
// just after it, and scrolls its start into view. False for an empty
// selector or when nothing matches; a DOM exception (a selector that does
// not parse, a node that cannot be selected) is logged as
// "selectAndScrollToDOMNode: (QWebEnginePage): <name>:\n<reason>" and gives
// false.
bool selectAndScrollToDOMNode(QWebEnginePage* page, const QString& selector, double timeout = 10.0);
// Menu validation of an action name: "replace:" and "replaceAndFind:" need
// an editable document with a selection, "replaceAll:" an editable
// document; every other action is valid.
bool validateItem(QWebEnginePage* page, const QString& action, double timeout = 10.0);
// The page's own back and forward steps: yes when a navigation started.
bool goBackAction(QWebEnginePage* page);
bool goForwardAction(QWebEnginePage* page);
// The selection's bounding rectangle in the view's coordinates (CSS pixels
// times the zoom); the zero rectangle without a selection.
QRectF selectionRect(QWebEnginePage* page, double timeout = 10.0);
// The selection's markup; empty without one.
QString selectedMarkupString(QWebEnginePage* page, double timeout = 10.0);
// The selection as styled text (its markup through the HTML importer, links
// resolved against the page); nothing without a selection.
std::optional<text::AttributedString> selectedAttributedString(QWebEnginePage* page, double timeout = 10.0);
// Text-only zoom: every text size of the page times `factor` (1 removes
// it), by a style sheet the page keeps until it navigates; the layout's
// other sizes stay. No for a factor that is not above 0 or without a page.
bool setTextZoom(QWebEnginePage* page, double factor, double timeout = 10.0);
// The text zoom in effect (1 without one).
double textZoom(QWebEnginePage* page, double timeout = 10.0);
// The history steps and page zoom of a view as actions owned by `owner`
// (object names "goBack:", "goForward:", "zoomIn:" and "zoomOut:" (one
// page zoom step each) and "zoomToActualSize:", with the usual shortcuts);
// `page` answers the view's page when an action runs. The caller adds them
// to its view.
QList<QAction*> webViewActions(QObject* owner, std::function<QWebEnginePage*()> page);

// Page access. The address the page was asked to load first (before
// redirects); empty without a page.
QUrl initialURL(QWebEnginePage* page);
QString initialStringURL(QWebEnginePage* page);
// Loads the URL only when it has something after its scheme (a resource
// specifier); answers whether it did.
bool validateAndLoadRequest(QWebEnginePage* page, const QUrl& url);
// A form field the user changed: a check box whose state differs from its
// markup's, another input whose value differs from its default, a text
// area whose text differs from its default (in frames of the same origin
// too).
bool containsEditedForms(QWebEnginePage* page, double timeout = 10.0);
// The page is one of the application's formatted notes: it holds a meta
// element named "VX:isEditableNote" (any case).
bool isFormattedNote(QWebEnginePage* page, double timeout = 10.0);
// The page is a forum page of the Discourse software: a "generator" meta
// element whose content begins with "discourse" (any case).
bool isDiscourse(QWebEnginePage* page, double timeout = 10.0);

// The system writing tools have no counterpart here.
inline bool writingToolsEnabled() { return false; }
inline void enableWritingTools() {}
inline void disableWritingTools() {}

}  // namespace orvix::download_helper
