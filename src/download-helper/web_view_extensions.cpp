/*
 * Recognises the application's own start pages, keeps a web view's zoom state, and drives
 * selection, search and replacement in a loaded page. Zooming changes either a free multiplier or
 * an index into a table of levels, and applyZoom hands the combined factor to the page. The page
 * helpers mostly build a script, quote caller strings through literal(), run it in the engine and
 * convert the result; without a live page they return false, 0 or an empty string.
 */
#include "download-helper/web_view_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include <algorithm>
#include <cmath>

#include "download-helper/page_engine.h"
#include "services/bundles.h"

namespace orvix::download_helper {

namespace {

// A string as a JavaScript literal.
QString literal(const QString& s) {
  // Wrapping the string in an array lets the JSON writer do the quoting; cutting the first and
  // last byte then drops the brackets. For a"b the writer gives ["a\"b"], which leaves "a\"b".
  const QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// The added slash keeps /opt/app from matching /opt/application/x. An empty folder is refused
// first, since its prefix would become "/" and match every absolute path.
bool startsWithFolder(const QString& path, const QString& folder) {
  if (folder.isEmpty()) return false;
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  return path.startsWith(prefix, Qt::CaseInsensitive);
}

// Selects a node's whole extent and scrolls it into view.
constexpr char SelectNode[] =
    "function orvixSelect(n){ if(!n) return false; var r=document.createRange(); r.selectNode(n);"
    " var s=getSelection(); s.removeAllRanges(); s.addRange(r);"
    " if(n.scrollIntoView) n.scrollIntoView(); return true; }";

}  // namespace

QUrl defaultWebPageURL() {
  const QString resources = services::resourcePath();
  if (resources.isEmpty()) return QUrl();
  return QUrl::fromLocalFile(QDir(resources).filePath(QStringLiteral("DefaultWebPage/index.html")));
}

bool isDefaultWebPageURL(const QUrl& url) {
  // An empty URL counts as default, which agrees with defaultWebPageURL() returning one when there
  // is no resource path.
  if (url.isEmpty()) return true;
  if (url.isLocalFile()) {
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return false;
    // On Linux /proc/self/exe links to the running program, so files below the executable's folder
    // count as well.
    return startsWithFolder(path, services::resourcePath()) ||
           startsWithFolder(path, QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath());
  }
  return url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0;
}

// --- zoom ---------------------------------------------------------------------------

void WebViewZoom::setPageSizeMultiplier(float multiplier) {
  // NaN, infinity, zero and negative values are dropped and the old multiplier stays; magnify and
  // setScalePercent rely on this check.
  if (std::isfinite(multiplier) && multiplier > 0) multiplier_ = multiplier;
}

bool WebViewZoom::canZoomIn() const {
  return usePageSizeMultiplier() || level_ + 1 < static_cast<int>(PageZoomLevels.size());
}

bool WebViewZoom::canZoomOut() const { return usePageSizeMultiplier() || level_ > 0; }

bool WebViewZoom::canZoomToActualSize() const { return usePageSizeMultiplier() || level_ != ActualSizeLevel; }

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

bool WebViewZoom::zoomToActualSize() {
  if (usePageSizeMultiplier()) {
    multiplier_ = 1.0f;
    return true;
  }
  if (!canZoomToActualSize()) return false;
  level_ = ActualSizeLevel;
  return true;
}

// Relative to the current multiplier: 2.0 with a magnification of 0.25 gives 2.5. At -1 or less
// the product is zero or negative and the setter ignores it.
void WebViewZoom::magnify(double magnification) {
  setPageSizeMultiplier(static_cast<float>(static_cast<double>(multiplier_) * (1.0 + magnification)));
}

void WebViewZoom::setScalePercent(double percent) {
  if (percent != scalePercent()) setPageSizeMultiplier(static_cast<float>(percent / 100.0));
}

// QWebEnginePage accepts factors from 0.25 to 5.0. A multiplier of 4 with a page zoom of 2 gives 8
// and is cut to 5; multiplier_ itself keeps its value.
double WebViewZoom::zoomFactor() const {
  return std::clamp(static_cast<double>(multiplier_) * pageZoom(), 0.25, 5.0);
}

void applyZoom(QWebEnginePage* page, const WebViewZoom& zoom) {
  if (page) page->setZoomFactor(zoom.zoomFactor());
}

// --- scripting, selection, anchors ---------------------------------------------------

QString evaluateJavaScript(PageEngine& engine, LoadedPage& page, const QString& script) {
  if (script.isEmpty() || !page.page()) return QString();
  const QVariant value = engine.evaluate(page, script);
  return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// A caret is a range whose two ends coincide, so the script asks for different containers or a
// start offset below the end offset.
bool hasSelection(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("(function(){var s=getSelection(); if(!s||s.rangeCount==0) return false;"
                                     " var r=s.getRangeAt(0); return r.startContainer!==r.endContainer"
                                     " || r.startOffset<r.endOffset;})()"))
      .toBool();
}

QString selectedString(LoadedPage& page) { return page.page() ? page.page()->selectedText() : QString(); }

// cloneContents copies the first range into a detached div, so reading the markup leaves the
// document unchanged.
QString selectedMarkupString(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return QString();
  return engine
      .evaluate(page, QStringLiteral("(function(){var s=getSelection(); if(!s||s.rangeCount==0) return '';"
                                     " var d=document.createElement('div');"
                                     " d.appendChild(s.getRangeAt(0).cloneContents()); return d.innerHTML;})()"))
      .toString();
}

// window.find takes a backwards flag as its third argument, hence the inverted forward. The
// multi-argument arg() substitutes in one pass, so a %2 inside the search text stays as it is.
bool findString(PageEngine& engine, LoadedPage& page, const QString& string, bool caseSensitive, bool forward,
                bool wrap) {
  if (string.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("window.find(%1, %2, %3, %4)")
                          .arg(literal(string), caseSensitive ? QStringLiteral("true") : QStringLiteral("false"),
                               forward ? QStringLiteral("false") : QStringLiteral("true"),
                               wrap ? QStringLiteral("true") : QStringLiteral("false")))
      .toBool();
}

// Works per text node, so a match split across elements is not found. The nodes are gathered
// before the first change, and the search position moves through the original text, so inserted
// text is not searched again: replacing a by aa in aba gives aabaa and returns 2.
int replaceAll(PageEngine& engine, LoadedPage& page, const QString& search, const QString& replacement,
               bool caseSensitive, bool selectionOnly) {
  // An empty search must stop here, because indexOf would match at the same place forever. A null
  // replacement is refused, while an empty non-null one deletes the matches.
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
  return engine.evaluate(page, script).toInt();
}

bool jumpToID(PageEngine& engine, LoadedPage& page, const QString& identifier) {
  if (identifier.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("(function(){%1 return orvixSelect(document.getElementById(%2));})()")
                          .arg(QLatin1String(SelectNode), literal(identifier)))
      .toBool();
}

bool jumpToAnchor(PageEngine& engine, LoadedPage& page, const QString& name) {
  if (name.isEmpty() || !page.page()) return false;
  return engine
      .evaluate(page, QStringLiteral("(function(){%1 var a=document.anchors;"
                                     " for(var i=0;i<a.length;i++) if(a[i].name===%2) return orvixSelect(a[i]);"
                                     " return false;})()")
                          .arg(QLatin1String(SelectNode), literal(name)))
      .toBool();
}

bool jumpToOccurrence(PageEngine& engine, LoadedPage& page, unsigned occurrence) {
  return jumpToAnchor(engine, page, QStringLiteral("_jmp%1_").arg(occurrence));
}

}  // namespace orvix::download_helper
