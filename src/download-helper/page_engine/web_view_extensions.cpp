/*
 * Drives web pages from C++: zoom, selection, find and replace, scrolling, loading, history and a
 * few questions about a page's content. Most page work is a JavaScript snippet put together from
 * the constants below, with strings passed through literal(). Functions that take a LoadedPage run
 * it through PageEngine::evaluate(); those that take a bare QWebEnginePage go through
 * waitForScript(), usually by way of evaluateJavaScript(), which wraps the script so that its
 * exceptions come back as data. Those waits run a nested event loop, so other code can run, and
 * the page can even be deleted, before such a call returns. What must outlast a call is kept
 * outside this code: the cookie marker on the profile, the text zoom in the page's own DOM.
 */
#include "download-helper/page_engine/web_view_extensions.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeySequence>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cmath>

#include "attributed/gui/text_document_adapters.h"
#include "download-helper/page_engine/page_engine.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"

namespace orvix::download_helper {

namespace {

// A string as a JavaScript literal.
QString literal(const QString& s) {
  // JSON does the escaping of quotes, backslashes and line breaks. A bare string is wrapped in an
  // array and the two brackets are cut off again: say"hi becomes ["say\"hi"] and then "say\"hi",
  // quotes included, so callers must not add their own.
  const QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// The slash at the end keeps /opt/app from matching /opt/application/x. The folder itself, given
// without a slash, does not count as inside. An empty folder is refused because its prefix would
// be "/", which every absolute path starts with.
bool startsWithFolder(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(prefix, Qt::CaseInsensitive);
}

// Scrolls a range's start into view: the element there, else the window by
// the range's first rectangle.
constexpr char ScrollRange[] =
    "function orvixScroll(r){ var n=r.startContainer;"
    " var e=n.nodeType==1?(n.childNodes[r.startOffset]||n):n.parentElement;"
    " if(e&&e.nodeType!=1) e=e.parentElement;"
    " var rects=r.getClientRects(), b=rects.length?rects[0]:null;"
    " if(!b||(b.width==0&&b.height==0)){ if(e&&e.scrollIntoView) e.scrollIntoView({block:'nearest'}); return true; }"
    " var dy=b.top<0?b.top:(b.bottom>innerHeight?Math.min(b.top, b.bottom-innerHeight):0);"
    " var dx=b.left<0?b.left:(b.right>innerWidth?Math.min(b.left, b.right-innerWidth):0);"
    " if(dx||dy) window.scrollBy(dx,dy); return true; }";

// Selects a node from just before it to just after it and scrolls its
// start into view (an element to its top). A DOM exception goes to the
// caller.
constexpr char SelectNode[] =
    "function orvixSelect(n){ if(!n) return false; var r=document.createRange(); if(!r) return false;"
    " r.setStartBefore(n); r.setEndAfter(n);"
    " var s=getSelection(); s.removeAllRanges(); s.addRange(r);"
    " var e=n.nodeType==1?n:n.parentElement; if(e&&e.scrollIntoView) e.scrollIntoView(); return true; }";

// Whether the whole document can be edited.
constexpr char Editable[] =
    "function orvixEditable(){ return document.designMode==='on' || !!(document.body && document.body.isContentEditable); }";

// A selection that is not collapsed.
constexpr char HasSelection[] =
    "function orvixHasSelection(){ var s=getSelection(); if(!s||s.rangeCount==0) return false;"
    " var r=s.getRangeAt(0); return r.startContainer!==r.endContainer || r.startOffset<r.endOffset; }";

// The key under which a wrapped script reports what it threw.
constexpr char ScriptErrorKey[] = "__orvixScriptError__";

// The script inside a try statement, whose value is the script's own; what
// the script throws comes back as {__orvixScriptError__: "Name: message"}.
QString guardedScript(const QString& script) {
  // The line breaks around %1 keep a script that ends in a // comment from swallowing the closing
  // brace. Both values go into one arg() call, so a "%2" inside the script is left as it is. A
  // script that does not parse is not caught here, since the try statement then never runs.
  return QStringLiteral("try {\n%1\n} catch (orvixError) { ({%2: String(orvixError && orvixError.name ?"
                        " orvixError.name + ': ' + orvixError.message : orvixError)}) }")
      .arg(script, QLatin1String(ScriptErrorKey));
}

// The error a guarded script reported, else nothing.
std::optional<QString> scriptError(const QVariant& value) {
  // Only a map with this single key counts as an error; an object that carries other keys as well
  // is passed on as the script's own value.
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  const auto it = map.constFind(QLatin1String(ScriptErrorKey));
  if (it == map.constEnd() || map.size() != 1) return std::nullopt;
  return it->toString();
}

// The marker of a profile's cookie handling (absent: cookies are handled).
constexpr char HandlesCookiesProperty[] = "orvixHandlesCookies";

}  // namespace

// Gives an empty URL without a resource folder, and does not check that the file exists.
QUrl defaultWebPageURL() {
  const QString resources = services::resourcePath();
  if (resources.isEmpty()) return QUrl();
  return QUrl::fromLocalFile(QDir(resources).filePath(QStringLiteral("DefaultWebPage/index.html")));
}

// An empty address and any about: address count as default pages, and so does a local file below
// the resource folder or below the folder of the running program. Remote addresses fall through to
// the scheme test and fail it.
bool isDefaultWebPageURL(const QUrl& url) {
  if (url.isEmpty()) return true;
  if (url.isLocalFile()) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return false;
    // On Linux /proc/self/exe links to the running binary, so this finds the program's folder
    // whatever the working directory is.
    return startsWithFolder(path, services::resourcePath()) ||
           startsWithFolder(path, QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
  }
  return url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0;
}

// --- zoom ---------------------------------------------------------------------------

void WebViewZoom::setPageSizeMultiplier(float multiplier) {
  // NaN, infinity, zero and negative values leave the old multiplier in place. magnify() and
  // setScalePercent() rely on this and do no checks of their own.
  if (std::isfinite(multiplier) && multiplier > 0) multiplier_ = multiplier;
}

// In multiplier mode there is no last step, so the answer is yes at any size. In level mode level_
// is an index into PageZoomLevels: with five levels, 3 can still grow and 4 cannot.
bool WebViewZoom::canZoomIn() const {
  return usePageSizeMultiplier() || level_ + 1 < static_cast<int>(PageZoomLevels.size());
}

bool WebViewZoom::canZoomOut() const { return usePageSizeMultiplier() || level_ > 0; }

bool WebViewZoom::canZoomToActualSize() const { return usePageSizeMultiplier() || level_ != ActualSizeLevel; }

// Changes either the multiplier or the level, never both. The result tells whether anything was
// stepped; it is false only in level mode at the last level. The multiplier is not bounded here,
// as the limits are applied in zoomFactor().
bool WebViewZoom::zoomIn() {
  if (usePageSizeMultiplier()) {
    multiplier_ *= MultiplierStep;
    return true;
  }
  if (!canZoomIn()) return false;
  ++level_;
  return true;
}

bool WebViewZoom::zoomOut() {
  if (usePageSizeMultiplier()) {
    multiplier_ /= MultiplierStep;
    return true;
  }
  if (!canZoomOut()) return false;
  --level_;
  return true;
}

// Resets only the value of the current mode: in level mode the multiplier keeps what it had, and
// it still counts in zoomFactor().
bool WebViewZoom::zoomToActualSize() {
  if (usePageSizeMultiplier()) {
    multiplier_ = 1.0f;
    return true;
  }
  if (!canZoomToActualSize()) return false;
  level_ = ActualSizeLevel;
  return true;
}

// The change is relative to the present multiplier: 0.1 takes 1.5 to 1.65, and -0.5 halves it. At
// -1 or below the product is no longer positive and the setter drops it.
void WebViewZoom::magnify(double magnification) {
  setPageSizeMultiplier(static_cast<float>(static_cast<double>(multiplier_) * (1.0 + magnification)));
}

// 150 stores a multiplier of 1.5. Zero or a negative percentage reaches the setter and is ignored
// there.
void WebViewZoom::setScalePercent(double percent) {
  if (percent != scalePercent()) setPageSizeMultiplier(static_cast<float>(percent / 100.0));
}

// Both values always count, whichever mode is active. A multiplier of 3 with a page zoom of 2
// makes 6 and is cut to 5; the stored values stay uncut.
double WebViewZoom::zoomFactor() const {
  return std::clamp(static_cast<double>(multiplier_) * pageZoom(), 0.25, 5.0);
}

// The WebViewZoom methods above only change numbers, so a change shows on the page after this call
// and not before.
void applyZoom(QWebEnginePage* page, const WebViewZoom& zoom) {
  if (page) page->setZoomFactor(zoom.zoomFactor());
}

namespace {

// The engine ignores a zoom factor outside 0.25 … 5 (it keeps the old one).
void setPageZoom(QWebEnginePage* page, double zoom) { page->setZoomFactor(std::clamp(zoom, 0.25, 5.0)); }

}  // namespace

// Tests only for a page with a usable factor. It stays true at the upper limit, where zoomIn()
// clamps the factor.
bool canZoomIn(const QWebEnginePage* page) { return page && page->zoomFactor() > 0; }

bool canZoomOut(const QWebEnginePage* page) { return canZoomIn(page); }

// An exact comparison: a factor that is merely close to 1, as rounding after several steps may
// leave it, still counts as zoomed.
bool canZoomToActualSize(const QWebEnginePage* page) { return page && page->zoomFactor() != 1.0; }

// Works on the page's own factor and knows nothing of a WebViewZoom, so a later applyZoom()
// overwrites the result. True means there was a page, even when the clamp left the factor
// unchanged.
bool zoomIn(QWebEnginePage* page) {
  if (!page) return false;
  setPageZoom(page, page->zoomFactor() * PageZoomStep);
  return true;
}

bool zoomOut(QWebEnginePage* page) {
  if (!page) return false;
  setPageZoom(page, page->zoomFactor() / PageZoomStep);
  return true;
}

bool zoomToActualSize(QWebEnginePage* page) {
  if (!page) return false;
  page->setZoomFactor(1.0);
  return true;
}

// --- scripting, selection, anchors ---------------------------------------------------

QString evaluateJavaScript(PageEngine& engine, LoadedPage& page, const QString& script) {
  // An empty script, a page that is gone and a script without a value all give a null string, so
  // the caller cannot tell them apart. The script goes to the engine as it is, without the
  // guardedScript() wrapper.
  if (script.isEmpty() || !page.page()) return QString();
  const QVariant value = engine.evaluate(page, script);
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// The helper is declared inside a function that is called at once, so its name does not stay
// behind in the page's global scope. An answer that is missing converts to false.
bool hasSelection(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return false;
  return engine.evaluate(page, QStringLiteral("(function(){%1 return orvixHasSelection();})()").arg(QLatin1String(HasSelection)))
      .toBool();
}

QString selectedString(LoadedPage& page) { return page.page() ? page.page()->selectedText() : QString(); }

// The selection is copied into a div that is never attached to the document, so reading its markup
// leaves the page unchanged.
QString selectedMarkupString(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return QString();
  return engine
      .evaluate(page, QStringLiteral("(function(){var s=getSelection(); if(!s||s.rangeCount==0) return '';"
                                     " var d=document.createElement('div');"
                                     " d.appendChild(s.getRangeAt(0).cloneContents()); return d.innerHTML;})()"))
      .toString();
}

// The third argument of window.find() means backwards, hence the inverted value for forward. A
// match becomes the page's selection, and the next search goes on from there. All four values go
// into one arg() call, so a "%2" in the search text is not taken for a placeholder.
bool findString(PageEngine& engine, LoadedPage& page, const QString& string, const text::FindStringOptions& options) {
  const bool caseSensitive = options.caseSensitive, forward = options.forward, wrap = options.wrap;
  if (string.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("window.find(%1, %2, %3, %4)")
                          .arg(literal(string), caseSensitive ? QStringLiteral("true") : QStringLiteral("false"),
                               forward ? QStringLiteral("false") : QStringLiteral("true"),
                               wrap ? QStringLiteral("true") : QStringLiteral("false")))
      .toBool();
}

// The text nodes are collected before the first one is changed, so the walk does not meet its own
// edits. Each node is searched alone: a word split by a tag, as in f<b>oo</b>, is not found. The
// search goes on behind each match in the old text, so replacing "a" by "aa" in "banana" counts 3
// and ends. An empty replacement deletes the matches, while a null one is refused.
int replaceAll(PageEngine& engine, LoadedPage& page, const QString& search, const QString& replacement,
               bool caseSensitive, bool selectionOnly) {
  if (search.isEmpty() || replacement.isNull() || selectionOnly || !page.page()) return 0;
  // Text nodes of the document, replaced in place, counting occurrences.
  const QString script = QStringLiteral(
      "(function(search, repl, cs){"
      " var b=document.body; if(!b) return 0;"
      " if(document.designMode!=='on' && !b.isContentEditable) return 0;"
      " getSelection().removeAllRanges();"
      " var count=0, w=document.createTreeWalker(b, NodeFilter.SHOW_TEXT), nodes=[], n;"
      " while((n=w.nextNode())) nodes.push(n);"
      " var needle=cs?search:search.toLowerCase();"
      " nodes.forEach(function(t){ var s=t.data, hay=cs?s:s.toLowerCase(), out='', from=0, at;"
      "   while((at=hay.indexOf(needle, from))>=0){ out+=s.substring(from, at)+repl; from=at+needle.length; count++; }"
      "   if(from>0) t.data=out+s.substring(from); });"
      " return count; })(%1, %2, %3)")
                             .arg(literal(search), literal(replacement),
                                  caseSensitive ? QStringLiteral("true") : QStringLiteral("false"));
  // Zero stands for no match, for a document that is not editable and for an answer that is no
  // number.
  return engine.evaluate(page, script).toInt();
}

// For an unknown id getElementById() gives null, which orvixSelect() turns into false. The page's
// previous selection is then kept, because it is cleared only once a node was found.
bool jumpToID(PageEngine& engine, LoadedPage& page, const QString& identifier) {
  if (identifier.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("(function(){%1 return orvixSelect(document.getElementById(%2));})()")
                          .arg(QLatin1String(SelectNode), literal(identifier)))
      .toBool();
}

// document.anchors holds only a elements with a name attribute, so an id alone is not enough here.
// The first anchor with exactly this name wins.
bool jumpToAnchor(PageEngine& engine, LoadedPage& page, const QString& name) {
  if (name.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("(function(){%1 var a=document.anchors;"
                                     " for(var i=0;i<a.length;i++) if(a[i].name===%2) return orvixSelect(a[i]);"
                                     " return false;})()")
                          .arg(QLatin1String(SelectNode), literal(name)))
      .toBool();
}

// Occurrence 3 looks for the anchor named "_jmp3_".
bool jumpToOccurrence(PageEngine& engine, LoadedPage& page, unsigned occurrence) {
  return jumpToAnchor(engine, page, QStringLiteral("_jmp%1_").arg(occurrence));
}

// --- any engine page -------------------------------------------------------------

namespace {

// A script's value after at most `timeout` seconds of the event loop;
// nothing when it did not answer in time or the page went.
std::optional<QVariant> waitForScript(QWebEnginePage* page, const QString& script, double timeout) {
  // The answer can arrive after this function has given up. It is therefore shared with the
  // callback, and the loop, which lives on this stack, is reached only through a guarded pointer
  // that is null by then.
  QPointer<QWebEnginePage> guard(page);
  auto answer = std::make_shared<std::optional<QVariant>>();
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  page->runJavaScript(script, [answer, waiting](const QVariant& value) {
    *answer = value;
    if (waiting) waiting->quit();
  });
  // If the callback has already run, its quit() came before exec() and had no effect; entering the
  // loop would then sit out the whole timeout.
  if (!answer->has_value()) {
    // The loop is the timer's context, so a timer still pending after an early answer is dropped
    // together with the loop.
    QTimer::singleShot(static_cast<int>(timeout * 1000), &loop, &QEventLoop::quit);
    QObject::connect(page, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
  }
  // A page deleted during the wait gives nothing, even if an answer came first. Callers that go on
  // to use the page depend on this: a value means that the page is still there.
  if (!guard) return std::nullopt;
  return *answer;
}

}  // namespace

// An invalid QVariant stands for a missing page, an empty script, a timeout and a thrown error
// alike; only the thrown error is logged.
QVariant evaluateJavaScript(QWebEnginePage* page, const QString& script, double timeout) {
  if (!page || script.isEmpty()) return QVariant();
  const std::optional<QVariant> value = waitForScript(page, guardedScript(script), timeout);
  if (!value) return QVariant();
  if (const std::optional<QString> error = scriptError(*value)) {
    logError(QStringLiteral("evaluateJavaScript: %1").arg(*error));
    return QVariant();
  }
  return *value;
}

// Returns at once and drops the script's value. The wrapper is used only so that what the script
// throws reaches the log.
void asyncEvaluateJavaScript(QWebEnginePage* page, const QString& script) {
  if (!page || script.isEmpty()) return;
  page->runJavaScript(guardedScript(script), [](const QVariant& value) {
    if (const std::optional<QString> error = scriptError(value))
      logError(QStringLiteral("asyncEvaluateJavaScript: %1").arg(*error));
  });
}

// --- loading and delegates ------------------------------------------------------------

void setProfileHandlesCookies(QWebEngineProfile* profile, bool handlesCookies) {
  // This only records a marker on the profile, which loadRequest() compares with what its caller
  // asks for; it does not change the profile's cookie storage.
  if (profile) profile->setProperty(HandlesCookiesProperty, handlesCookies);
}

bool profileHandlesCookies(const QWebEngineProfile* profile) {
  if (!profile) return false;
  const QVariant marked = profile->property(HandlesCookiesProperty);
  return !marked.isValid() || marked.toBool();
}

// Returns once the page has been idle for a while or the time is up, whichever comes first. For a
// local page that stops loading after 1.2 s and a limit of 10 s, that is soon after 1.7 s. The
// negated comparison also turns away NaN.
void waitUntilLoadedForTime(QWebEnginePage* page, double seconds) {
  if (!page || !(seconds > 0)) return;
  const web::URL url = web::URL::fromString(page->url().toString(QUrl::FullyEncoded));
  // A page may pause between two loads, so idle time has to add up before it counts as done: 2 s
  // for remote addresses, half a second for others, including an address that cannot be parsed.
  const qint64 idleLimit = url && web::isRemoteWebKitURL(url) ? 2000 : 500;
  QPointer<QWebEnginePage> guard(page);
  QElapsedTimer clock;
  clock.start();
  qint64 lastActivity = 0;
  const qint64 limit = static_cast<qint64>(seconds * 1000);
  while (guard) {
    waitFor([] { return false; }, 0.01);
    // Events handled during the slice may have deleted the page, so it is tested again before
    // isLoading() is called.
    if (!guard) break;
    const qint64 now = clock.elapsed();
    if (guard->isLoading()) lastActivity = now;
    else if (now - lastActivity > idleLimit) break;
    // The time by the clock, not by slices (which last longer on a busy
    // machine).
    if (now >= limit) break;
  }
}

// True means that the load was handed to the page, not that it succeeded.
bool loadRequest(QWebEnginePage* page, const QWebEngineHttpRequest& request, bool handleCookies) {
  if (!page || request.url().isEmpty()) return false;
  // Cookie handling belongs to the profile, and a page keeps the profile it was made with, so a
  // mismatch cannot be settled for one request. The request is refused instead.
  if (profileHandlesCookies(page->profile()) != handleCookies) {
    // The wording describes the profile, which is the opposite of what was asked: a request that
    // wants cookies fails because the profile keeps none. User info and query are left out of the
    // logged address.
    logError(QStringLiteral("loadRequest: the page's profile %1 cookies; not loaded: %2")
                 .arg(handleCookies ? QStringLiteral("keeps no") : QStringLiteral("keeps"),
                      request.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    return false;
  }
  QWebEngineHttpRequest copy(request);
  page->load(copy);
  return true;
}

void reloadFromOrigin(QWebEnginePage* page) {
  if (page) page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

// Timers deeper down in the object tree survive. The disconnect cuts every receiver of the page's
// signals, whoever connected it, including the destroyed() connection of a running
// waitForScript(), which then ends by its answer or its timeout. Connections from other objects to
// the page remain.
void invalidateDelegates(QWebEnginePage* page) {
  if (!page) return;
  qDeleteAll(page->findChildren<QTimer*>(Qt::FindDirectChildrenOnly));
  QObject::disconnect(page, nullptr, nullptr, nullptr);
}

// --- selection and editing ----------------------------------------------------------------

bool isEditable(QWebEnginePage* page, double timeout) {
  // Asks about the document as a whole: an editable field inside an otherwise fixed page gives
  // false, and so does a page that does not answer in time.
  return evaluateJavaScript(page, QStringLiteral("(function(){%1 return orvixEditable();})()").arg(QLatin1String(Editable)),
                            timeout)
      .toBool();
}

// Returns before the page has cleared its selection.
void deselectAll(QWebEnginePage* page) {
  asyncEvaluateJavaScript(page, QStringLiteral("window.getSelection().removeAllRanges();"));
}

// Prefers the selection and takes the whole document only if the selection yields no text. Each of
// the two steps has its own timeout, so the call can last about twice the given time.
std::optional<text::AttributedString> selectedOrCompleteAttributedString(QWebEnginePage* page, double timeout) {
  if (!page) return std::nullopt;
  if (std::optional<text::AttributedString> selected = selectedAttributedString(page, timeout)) return selected;
  // Calls waitForScript() directly because the log below tells a page that did not answer from one
  // that gave no markup; evaluateJavaScript() returns the same invalid value for both.
  const std::optional<QVariant> markup = waitForScript(
      page, QStringLiteral("document.documentElement ? document.documentElement.outerHTML : ''"), timeout);
  if (!markup || !markup->isValid()) {
    logError(QStringLiteral("selectedOrCompleteAttributedString: %1")
                 .arg(markup ? QStringLiteral("the page gave no markup")
                             : QStringLiteral("the page did not answer within %1 s").arg(timeout)));
    return std::nullopt;
  }
  const QString html = markup->toString();
  if (html.isEmpty()) return std::nullopt;
  // The bytes are made as UTF-8 right here, so that is the encoding to name, whatever encoding the
  // page was delivered in.
  std::optional<text::AttributedString> text =
      text::initWithHTML(html.toUtf8(), QStringLiteral("utf-8"), text::baseURLForLinks(page->url()));
  if (!text || text->length() == 0) return std::nullopt;
  return text;
}

// An empty string is accepted, a null one is not. The script answers false without touching the
// page unless the document is editable and the selection spans something; a mere caret is not
// enough. After the text node fallback the caret stands behind the new text.
bool replaceWithString(QWebEnginePage* page, const QString& string, double timeout) {
  if (!page || string.isNull()) return false;
  // The editing command keeps the page's undo history; a page that refuses
  // it gets the selection's contents replaced by a text node.
  return evaluateJavaScript(page,
                            QStringLiteral("(function(text){%1 %2 if(!orvixEditable()||!orvixHasSelection()) return false;"
                                           " if(document.execCommand('insertText', false, text)) return true;"
                                           " var r=getSelection().getRangeAt(0); r.deleteContents();"
                                           " var t=document.createTextNode(text); r.insertNode(t);"
                                           " getSelection().collapse(t, t.length); return true;})(%3)")
                                .arg(QLatin1String(Editable), QLatin1String(HasSelection), literal(string)),
                            timeout)
      .toBool();
}

// A caret is enough here, since any range can be scrolled to; orvixHasSelection() asks for more.
bool canScrollToSelection(QWebEnginePage* page, double timeout) {
  return evaluateJavaScript(page, QStringLiteral("(function(){var s=getSelection(); return !!s && s.rangeCount>0;})()"),
                            timeout)
      .toBool();
}

// Moves the window no further than needed. In a window 600 high, a first rectangle from 700 to 720
// scrolls by 120, which puts its bottom at the edge. One from 100 to 900 scrolls by the smaller of
// 100 and 300, so its start stays visible. A range without a visible rectangle, such as a caret
// may be, falls back to its element.
bool scrollToSelection(QWebEnginePage* page, double timeout) {
  return evaluateJavaScript(page,
                            QStringLiteral("(function(){%1 var s=getSelection(); if(!s||s.rangeCount==0) return false;"
                                           " return orvixScroll(s.getRangeAt(0));})()")
                                .arg(QLatin1String(ScrollRange)),
                            timeout)
      .toBool();
}

bool selectAndScrollToDOMNode(QWebEnginePage* page, const QString& selector, double timeout) {
  if (!page || selector.isEmpty()) return false;
  // DOM exceptions come back as their name and message, not as a script error.
  const QVariant answer = evaluateJavaScript(
      page,
      QStringLiteral("(function(sel){%1 try { return orvixSelect(document.querySelector(sel)); }"
                     " catch(e) { return [String(e.name), String(e.message)]; }})(%2)")
          .arg(QLatin1String(SelectNode), literal(selector)),
      timeout);
  // A malformed selector such as "p..x" makes querySelector() throw and arrives as a list of two
  // strings. A selector that merely matches nothing arrives as plain false and is not logged.
  if (answer.typeId() == QMetaType::QVariantList) {
    const QVariantList exception = answer.toList();
    logError(QStringLiteral("%1 (%2): %3:\n%4")
                 .arg(QStringLiteral("selectAndScrollToDOMNode:"), QStringLiteral("QWebEnginePage"),
                      exception.value(0).toString(), exception.value(1).toString()));
    return false;
  }
  return answer.toBool();
}

// Only the replace actions depend on the state of the page; any other action is reported as valid
// without asking it, even when there is no page.
bool validateItem(QWebEnginePage* page, const QString& action, double timeout) {
  if (action == QLatin1String("replace:") || action == QLatin1String("replaceAndFind:")) {
    return evaluateJavaScript(page,
                              QStringLiteral("(function(){%1 %2 return orvixEditable() && orvixHasSelection();})()")
                                  .arg(QLatin1String(Editable), QLatin1String(HasSelection)),
                              timeout)
        .toBool();
  }
  // No selection is needed, because replaceAll() works on the whole body and asks only that it be
  // editable.
  if (action == QLatin1String("replaceAll:")) return isEditable(page, timeout);
  return true;
}

// The move itself happens later; true says only that there was an entry to go back to and that the
// page was told.
bool goBackAction(QWebEnginePage* page) {
  if (!page || !page->history()->canGoBack()) return false;
  page->triggerAction(QWebEnginePage::Back);
  return true;
}

bool goForwardAction(QWebEnginePage* page) {
  if (!page || !page->history()->canGoForward()) return false;
  page->triggerAction(QWebEnginePage::Forward);
  return true;
}

// The script measures in CSS pixels from the corner of the viewport, which the zoom factor turns
// into view coordinates: left 10, top 20, width 100, height 30 at zoom 1.5 become 15, 30, 150 and
// 45. A caret or no selection gives an empty rectangle.
QRectF selectionRect(QWebEnginePage* page, double timeout) {
  const QVariant value = evaluateJavaScript(
      page,
      QStringLiteral("(function(){var s=getSelection(); if(!s||s.rangeCount==0||s.isCollapsed) return null;"
                     " var r=s.getRangeAt(0).getBoundingClientRect(); return [r.left,r.top,r.width,r.height];})()"),
      timeout);
  const QVariantList box = value.toList();
  // Four values mean that the script answered and the page outlived the wait, so its zoom factor
  // can be read next.
  if (box.size() != 4 || !page) return QRectF();
  const double zoom = page->zoomFactor();
  return QRectF(box[0].toDouble() * zoom, box[1].toDouble() * zoom, box[2].toDouble() * zoom,
                box[3].toDouble() * zoom);
}

// A caret gives an empty string too, because cloning a collapsed range yields no content.
QString selectedMarkupString(QWebEnginePage* page, double timeout) {
  return evaluateJavaScript(page,
                            QStringLiteral("(function(){var s=getSelection(); if(!s||s.rangeCount==0) return '';"
                                           " var d=document.createElement('div');"
                                           " d.appendChild(s.getRangeAt(0).cloneContents()); return d.innerHTML;})()"),
                            timeout)
      .toString();
}

std::optional<text::AttributedString> selectedAttributedString(QWebEnginePage* page, double timeout) {
  const QString markup = selectedMarkupString(page, timeout);
  // Markup that is not empty also shows that the page is still there after the wait, which the
  // call to page->url() below needs.
  if (markup.isEmpty()) return std::nullopt;
  std::optional<text::AttributedString> text =
      text::initWithHTML(markup.toUtf8(), QStringLiteral("utf-8"), text::baseURLForLinks(page->url()));
  if (!text || text->length() == 0) return std::nullopt;
  return text;
}

// The style sheet of the text zoom: each element that holds text gets its
// computed size (as it was before any text zoom) times the factor, marked
// with an attribute that a later zoom reads back.
bool setTextZoom(QWebEnginePage* page, double factor, double timeout) {
  // NaN fails the first comparison and infinity the second test; neither would be written as a
  // number that JavaScript can read.
  if (!page || !(factor > 0) || !std::isfinite(factor)) return false;
  // The old style sheet goes first and the new one is added after the loop, so sizes are read
  // without any zoom in effect. Text of 16px at factor 1.5 is marked 16 and shown at 24px; a later
  // factor of 2 reads the 16 back and gives 32px, not 48px. Elements of equal size share one rule,
  // as the set removes duplicates. Factor 1 adds no sheet.
  const QString script = QStringLiteral(R"JS((function(f){
  var id='orvix-text-zoom', old=document.getElementById(id); if(old) old.remove();
  var all=document.body?document.body.getElementsByTagName('*'):[];
  if(f==1){ for(var i=0;i<all.length;++i) all[i].removeAttribute('data-orvix-text-size');
            document.documentElement.removeAttribute('data-orvix-text-zoom'); return true; }
  var rules=[];
  var list=[document.body].concat(Array.prototype.slice.call(all));
  for(var i=0;i<list.length;++i){ var e=list[i]; if(!e) continue;
    var size=parseFloat(e.getAttribute('data-orvix-text-size')||getComputedStyle(e).fontSize);
    if(!size) continue; e.setAttribute('data-orvix-text-size', size);
    rules.push('[data-orvix-text-size="'+size+'"]{font-size:'+(size*f)+'px !important}'); }
  var style=document.createElement('style'); style.id=id;
  style.textContent=Array.from(new Set(rules)).join('\n');
  (document.head||document.documentElement).appendChild(style);
  document.documentElement.setAttribute('data-orvix-text-zoom', f); return true; })(%1))JS")
                             .arg(factor, 0, 'g', 17);
  return evaluateJavaScript(page, script, timeout).toBool();
}

// The factor lives in the document, so a newly loaded page starts again at 1. A page that does not
// answer is reported as 1 too.
double textZoom(QWebEnginePage* page, double timeout) {
  const QVariant value = evaluateJavaScript(
      page, QStringLiteral("parseFloat(document.documentElement.getAttribute('data-orvix-text-zoom')||'1')"), timeout);
  return value.isValid() ? value.toDouble() : 1.0;
}

// --- page access --------------------------------------------------------------------

QUrl initialURL(QWebEnginePage* page) { return page ? page->requestedUrl() : QUrl(); }

QString initialStringURL(QWebEnginePage* page) {
  const QUrl url = initialURL(page);
  return url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
}

// Checks only the form of the address; true means that the load was started.
bool validateAndLoadRequest(QWebEnginePage* page, const QUrl& url) {
  if (!page || !url.isValid() || url.scheme().isEmpty()) return false;
  // The resource specifier: everything after "scheme:".
  const QString text = url.toString(QUrl::FullyEncoded);
  // The text must go on after the colon: "http:" has 5 characters, the scheme's 4 plus 1, and is
  // refused, while "about:blank" passes.
  if (text.size() <= url.scheme().size() + 1) return false;
  page->load(url);
  return true;
}

// Compares each field with the default from its markup. Ticking a checkbox leaves its value alone,
// so there the checked state is compared instead. Frames are searched recursively, but one from
// another origin hides its document and is passed over. False is also the answer of a page that
// did not reply in time.
bool containsEditedForms(QWebEnginePage* page, double timeout) {
  return evaluateJavaScript(page, QStringLiteral(R"JS((function(){
  function edited(doc){
    var inputs=doc.getElementsByTagName('input');
    for(var i=0;i<inputs.length;++i){ var e=inputs[i];
      if((e.type||'').toLowerCase()=='checkbox'){ if(e.checked!=e.defaultChecked) return true; }
      else if(e.value!=e.defaultValue) return true; }
    var areas=doc.getElementsByTagName('textarea');
    for(var i=0;i<areas.length;++i) if(areas[i].value!=areas[i].defaultValue) return true;
    var frames=doc.querySelectorAll('iframe, frame');
    for(var i=0;i<frames.length;++i){ try{ var d=frames[i].contentDocument; if(d && edited(d)) return true; }catch(x){} }
    return false; }
  return edited(document); })())JS"),
                            timeout)
      .toBool();
}

namespace {

// The test is pasted into the script as a JavaScript expression, so it has to come from code and
// not from data. It sees the tag's name as n and its content as c, both in lower case, and must
// compare them with lower-case text.
bool hasMeta(QWebEnginePage* page, const QString& test, double timeout) {
  return evaluateJavaScript(page,
                            QStringLiteral("(function(){var m=document.getElementsByTagName('meta');"
                                           " for(var i=0;i<m.length;++i){var n=(m[i].getAttribute('name')||'').toLowerCase(),"
                                           " c=(m[i].getAttribute('content')||'').toLowerCase(); if(%1) return true;}"
                                           " return false;})()")
                                .arg(test),
                            timeout)
      .toBool();
}

}  // namespace

bool isFormattedNote(QWebEnginePage* page, double timeout) {
  return hasMeta(page, QStringLiteral("n=='vx:iseditablenote'"), timeout);
}

// The content has to begin with the word; a mention further on does not count.
bool isDiscourse(QWebEnginePage* page, double timeout) {
  return hasMeta(page, QStringLiteral("n=='generator' && c.indexOf('discourse')==0"), timeout);
}

// The page is asked for each time an action fires, so the actions follow a view whose page changes
// and do nothing while there is none. The owner deletes the actions; the list only points to them.
QList<QAction*> webViewActions(QObject* owner, std::function<QWebEnginePage*()> page) {
  QList<QAction*> actions;
  const auto add = [&](const QKeySequence& keys, const QString& name, std::function<void(QWebEnginePage*)> act) {
    auto* action = new QAction(name, owner);
    action->setObjectName(name);
    action->setShortcut(keys);
    // With this context a shortcut works only after the action has been added to a widget, and
    // then while that widget or one of its children has the focus.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Both functions are captured by copy because they are called long after this function has
    // returned. With the owner as context, the connection ends when the owner goes.
    QObject::connect(action, &QAction::triggered, owner, [page, act] {
      if (QWebEnginePage* p = page()) act(p);
    });
    actions << action;
  };
  add(QKeySequence::Back, QStringLiteral("goBack:"), [](QWebEnginePage* p) { goBackAction(p); });
  add(QKeySequence::Forward, QStringLiteral("goForward:"), [](QWebEnginePage* p) { goForwardAction(p); });
  // The zoom actions change the page's factor directly, so a WebViewZoom kept for the same page
  // does not learn of it.
  add(QKeySequence(Qt::CTRL | Qt::Key_Plus), QStringLiteral("zoomIn:"), [](QWebEnginePage* p) { zoomIn(p); });
  add(QKeySequence(Qt::CTRL | Qt::Key_Minus), QStringLiteral("zoomOut:"), [](QWebEnginePage* p) { zoomOut(p); });
  add(QKeySequence(Qt::CTRL | Qt::Key_0), QStringLiteral("zoomToActualSize:"),
      [](QWebEnginePage* p) { zoomToActualSize(p); });
  return actions;
}

}  // namespace orvix::download_helper
