#include "download-helper/page_engine/page_access.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPdfDocument>
#include <QRandomGenerator>
#include <QWebEnginePage>

#include <algorithm>
#include <cmath>

#include "download-helper/page_engine/page_engine.h"
#include "download-helper/page_engine/x_web_view.h"
#include "formats/html/page_resources.h"
#include "formats/html_tools/html_cleanup.h"
#include "formats/html_tools/link_rewriting.h"
#include "platform/log.h"
#include "ui/imaging/image_geometry.h"
#include "web/urls/link_classification.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"

namespace orvix::download_helper {

using extraction::WebArchive;
using extraction::WebResource;

namespace {

// Pictures are drawn only when both sides are above 0 and below this.
constexpr double SnapshotSizeLimit = 8192;

QString json(const QJsonValue& value) {
  const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}

bool isRemoteWeb(const QString& url) {
  const web::URL u = web::URL::fromString(url);
  return u && web::isRemoteWebKitURL(u);
}

// The functions every DOM script of this file shares: overlay removal, the
// scroll-lock classes, the form state. The selector and the class names are
// handed in as JSON.
QString domFunctions() {
  QJsonArray lock;
  for (const QString& name : scrollLockClassNames()) lock.append(name);
  return QStringLiteral(R"JS(
var ORVIX_LOCK = %1, ORVIX_OVERLAYS = %2;
function removeScrollLockClassesOfElement(e) {
  if (!e || !e.getAttribute) return false;
  var names = (e.getAttribute('class') || '').split(/[\s\n]+/).filter(function (n) { return n.length; });
  var kept = names.filter(function (n) { return ORVIX_LOCK.indexOf(n.toLowerCase()) < 0; });
  if (kept.length == names.length) return false;
  e.setAttribute('class', kept.join(' '));
  return true;
}
function removeOverlaysOfDocument(d) {
  if (!d) return {removed: false};
  var removed = false;
  try {
    var found = d.querySelectorAll(ORVIX_OVERLAYS);
    for (var i = 0; i < found.length; ++i)
      if (found[i].parentNode) { found[i].parentNode.removeChild(found[i]); removed = true; }
    var root = d.documentElement, body = d.getElementsByTagName('body')[0];
    if (root && root.hasAttribute('data-previous-scroll-y')) { root.removeAttribute('data-previous-scroll-y'); removed = true; }
    if (removeScrollLockClassesOfElement(root)) removed = true;
    if (removeScrollLockClassesOfElement(body)) removed = true;
    if (removed) [root, body].forEach(function (e) {
      if (e && e.style) ['overflow', 'position', 'margin-top'].forEach(function (p) { e.style.removeProperty(p); });
    });
  } catch (x) {
    return {removed: removed, exception: [String(x && x.name), String(x && x.message), String(x && x.stack)]};
  }
  return {removed: removed};
}
function updateForms(nodes) {
  var stack = Array.prototype.slice.call(nodes || []).reverse();
  while (stack.length) {
    var n = stack.pop(), tag = (n.nodeName || '').toUpperCase();
    if (tag == 'INPUT') {
      var type = (n.getAttribute('type') || '').toLowerCase();
      if (type == 'checkbox') {
        if (n.checked != n.defaultChecked) { if (n.checked) n.setAttribute('checked', 'checked'); else n.removeAttribute('checked'); }
      } else if (type != 'password' && type != 'file' && n.value != n.defaultValue) {
        n.setAttribute('value', n.value == null ? '' : n.value);
      }
    } else if (tag == 'TEXTAREA') {
      if (n.value != n.defaultValue) n.textContent = n.value;
    } else if (n.childNodes && n.childNodes.length) {
      for (var i = n.childNodes.length - 1; i >= 0; --i) stack.push(n.childNodes[i]);
    }
  }
}
function orvixMarkup(d) {
  if (!d || !d.documentElement) return '';
  var type = d.doctype ? new XMLSerializer().serializeToString(d.doctype) + '\n' : '';
  return type + d.documentElement.outerHTML;
}
)JS")
      .arg(json(lock), json(consentOverlaySelector()));
}

// The engine's own layout of the root (its width and zoom, set to measure
// and print the page) is not part of the page: scripts that read markup
// take it out of the copy.
constexpr char RemoveLayout[] = R"JS(
function orvixRemoveLayout(root) {
  if (!root || !root.style) return;
  root.style.removeProperty('width'); root.style.removeProperty('zoom');
  if (!root.getAttribute('style')) root.removeAttribute('style');
}
)JS";

void logOverlayException(const QJsonValue& exception) {
  const QJsonArray e = exception.toArray();
  if (e.isEmpty()) return;
  logError(QStringLiteral("%1: %2:\n%3\n%4")
               .arg(QStringLiteral("removeOverlaysOfDocument"), e.at(0).toString(), e.at(1).toString(),
                    e.at(2).toString()));
}

// The self-contained copy, as a script over the live document. Geometry and
// image state are read from the document, every change goes to its copy.
// A reference to inline becomes a placeholder ("data:" + token + index +
// "_") that the caller replaces by the resource's data: URL; the script
// answers the list of their URLs.
constexpr char ClippingScript[] = R"JS(
(function (o) {
  var R = o.resources, tokens = [], mask = o.mask;
  function own(u) { return Object.prototype.hasOwnProperty.call(R, u); }
  function alternate(u) {
    if (/^https:\/\//i.test(u)) return 'http://' + u.substring(8);
    if (/^http:\/\//i.test(u)) return 'https://' + u.substring(7);
    return '';
  }
  function resource(u) {
    if (!u) return null;
    if (own(u)) return {url: u, mime: R[u]};
    var a = alternate(u);
    return a && own(a) ? {url: a, mime: R[a]} : null;
  }
  function remoteWeb(u) {
    var m = /^([a-z][a-z0-9+.\-]*):\/\/([^\/?#]*)/i.exec(u || '');
    if (!m || ['http', 'https', 'ftp', 'ftps', 'feed'].indexOf(m[1].toLowerCase()) < 0) return false;
    var host = m[2].replace(/^.*@/, '');
    return /[A-Za-z0-9]/.test(host) && host.indexOf('...') < 0;
  }
  function isData(u) { return /^\s*data:/i.test(u || ''); }
  function resolve(v, base) { try { return new URL(v, base).href; } catch (e) { return null; } }
  function inline(r) { tokens.push(r.url); return 'data:' + o.token + (tokens.length - 1) + '_'; }
  function isScriptType(t) { return /\/(x-)?javascript$/i.test(t); }
  function isStyleType(t) { return /^text\/css\b/i.test(t); }
  var lazy = ['src', 'data-src', 'data-lazy-src', 'data-retina-src', 'data-image', 'data-thumb', 'href'];
  var documentURL = /^data:/i.test(document.URL) ? document.baseURI : document.URL;
  var copy = null;
  try { copy = document.cloneNode(true); } catch (e) {}
  if (!copy || !copy.documentElement) return null;
  var from = Array.prototype.slice.call(document.getElementsByTagName('*'));
  var to = Array.prototype.slice.call(copy.getElementsByTagName('*'));
  if (from.length == to.length) {
    for (var i = 0; i < from.length; ++i) {
      var s = from[i], c = to[i], tag = (c.tagName || '').toUpperCase();
      if (tag == 'A' || tag == 'AREA') {
        var link = s.href;
        if (typeof link == 'string' && remoteWeb(link)) c.setAttribute('href', link);
        if (tag == 'A') continue;
      }
      if (o.skipInvisible && s.offsetWidth < 1 && s.offsetHeight < 1 && s.clientWidth < 1 && s.clientHeight < 1 &&
          tag != 'LINK' && tag != 'SCRIPT') continue;
      if (tag == 'IMG' && s.src && !isData(c.getAttribute('src'))) {
        var image = s.src, nw = s.naturalWidth || 0, nh = s.naturalHeight || 0, dw = o.useWidth ? (s.width || 0) : 0;
        var r = null, current = s.currentSrc;
        if (current && !isData(current) && current != image) r = resource(current);
        if (!r) r = resource(image);
        if (r && r.mime) {
          c.setAttribute('src', inline(r));
          c.removeAttribute('srcset'); c.removeAttribute('sizes');
          var p = c.parentElement;
          if (p && (p.tagName || '').toUpperCase() == 'PICTURE')
            for (var k = p.childNodes.length - 1; k >= 0; --k)
              if ((p.childNodes[k].nodeName || '').toUpperCase() == 'SOURCE') p.removeChild(p.childNodes[k]);
        } else {
          c.setAttribute('src', image);
        }
        if (dw > 0 && nw > 0 && nh > 0) {
          c.setAttribute('width', String(Math.trunc(dw)));
          c.setAttribute('height', String(Math.trunc(nh * dw / nw + 0.5)));
        }
      }
      if (!(s instanceof HTMLElement)) continue;
      var custom = tag.indexOf('-') >= 0;
      for (var j = 0; j < lazy.length; ++j) {
        var name = lazy[j];
        if (!c.hasAttribute(name)) continue;
        var u = resolve(c.getAttribute(name), documentURL);
        if (!u || !remoteWeb(u)) continue;
        var found = resource(u);
        if (!found || !found.mime) { c.setAttribute(name, u); continue; }
        var how = 'inline', js = isScriptType(found.mime);
        if (tag == 'LINK') {
          var rel = (c.getAttribute('rel') || '').toLowerCase(), as = (c.getAttribute('as') || '').toLowerCase();
          if (rel.indexOf('icon') >= 0 || rel.indexOf('stylesheet') >= 0 || isStyleType(found.mime)) how = 'inline';
          else if (js || as == 'script' || rel.indexOf('script') >= 0) how = (mask & 0x20) ? 'blank' : 'inline';
          else how = 'keep';
        } else if (tag == 'SCRIPT') {
          how = (mask & 0x1E) ? 'blank' : 'inline';
        } else if (tag == 'A-SCRIPT') {
          how = (mask & 0x20) ? 'blank' : 'inline';
        } else {
          how = js && (mask & 0x01) ? 'blank' : 'inline';
        }
        if (how == 'blank') c.setAttribute(name, '');
        else if (how == 'keep' || custom) c.setAttribute(name, u);
        else c.setAttribute(name, inline(found));
      }
    }
  }
  var overlays = removeOverlaysOfDocument(copy);
  Array.prototype.slice.call(copy.getElementsByTagName('noscript')).forEach(function (n) {
    if (n.children.length == 0) n.innerHTML = n.textContent;
  });
  updateForms(copy.childNodes);
  // A remote page never keeps references to local files.
  if (o.remote) Array.prototype.slice.call(copy.querySelectorAll('[src],[href]')).forEach(function (e) {
    ['src', 'href'].forEach(function (a) { var v = e.getAttribute(a); if (v && /^\s*file:/i.test(v)) e.removeAttribute(a); });
  });
  orvixRemoveLayout(copy.documentElement);
  return JSON.stringify({html: orvixMarkup(copy), tokens: tokens, exception: overlays.exception || null});
})(%1)
)JS";

// The style sheets of the page: for each, its rules' texts, or its address
// when its rules cannot be read (another origin) or it has none.
constexpr char StyleSheetsScript[] = R"JS(
(function () {
  var sheets = document.styleSheets;
  if (!sheets || !sheets.length) return null;
  var out = [];
  for (var i = 0; i < sheets.length; ++i) {
    var sheet = sheets[i], rules = null, legacy = null;
    try { rules = sheet.cssRules; } catch (e) {}
    try { legacy = sheet.rules; } catch (e) {}
    var href = sheet.href || '';
    if (href.length >= 1 && !(rules && rules.length) && !(legacy && legacy.length)) { out.push({href: href}); continue; }
    var texts = [];
    [rules, legacy].forEach(function (list) {
      if (list) for (var k = 0; k < list.length; ++k) { var t = list[k].cssText; if (t) texts.push(t); }
    });
    out.push({texts: texts});
  }
  return JSON.stringify(out);
})()
)JS";

QVariant run(PageEngine& engine, LoadedPage& page, const QString& script, double timeout = 30.0) {
  if (!page.page()) return {};
  return engine.evaluate(page, script, timeout);
}

// Replaces the copy's placeholders by data: URLs of the resources.
QString inlineResources(const QString& markup, const QString& token, const QJsonArray& urls, const WebDataSource& source) {
  const QString prefix = QStringLiteral("data:") + token;
  QString out;
  out.reserve(markup.size());
  qsizetype last = 0;
  for (qsizetype at = markup.indexOf(prefix); at >= 0; at = markup.indexOf(prefix, last)) {
    out += QStringView(markup).mid(last, at - last);
    const qsizetype digits = at + prefix.size();
    const qsizetype end = markup.indexOf(u'_', digits);
    bool ok = false;
    const int index = end > digits ? QStringView(markup).mid(digits, end - digits).toInt(&ok) : -1;
    const WebResource* r = ok && index >= 0 && index < urls.size() ? source.getSubresourceForURL(urls.at(index).toString())
                                                                     : nullptr;
    if (!r) {  // not one of ours: left as it is
      out += prefix;
      last = digits;
      continue;
    }
    out += QStringLiteral("data:%1;base64,").arg(r->mimeType);
    out += QString::fromLatin1(r->data.toBase64());
    last = end + 1;
  }
  out += QStringView(markup).mid(last);
  return out;
}

void addResources(QJsonObject& map, const WebArchive& archive) {
  auto add = [&](const WebResource& r) {
    if (!r.url.isEmpty() && !map.contains(r.url)) map.insert(r.url, r.mimeType);
  };
  for (const WebResource& r : archive.subresources) add(r);
  for (const WebArchive& sub : archive.subframeArchives) {
    if (sub.mainResource) add(*sub.mainResource);
    addResources(map, sub);
  }
}

}  // namespace

QStringList scrollLockClassNames() {
  return {QStringLiteral("sp-message-open"), QStringLiteral("didomi-popup-open"), QStringLiteral("ot-overflow-hidden"),
          QStringLiteral("onetrust-modal-open"), QStringLiteral("modal-open"), QStringLiteral("no-scroll"),
          QStringLiteral("noscroll"), QStringLiteral("overflow-hidden"), QStringLiteral("scroll-lock"),
          QStringLiteral("is-locked")};
}

QString consentOverlaySelector() {
  return QStringLiteral(
      "[id^='sp_message_container'],#sp_veil,.sp-veil,#onetrust-consent-sdk,.onetrust-pc-dark-filter,#didomi-host,"
      "#didomi-popup,#usercentrics-root,#usercentrics-cmp-ui,#cmpbox,#cmpwrapper,.qc-cmp2-container,.fc-consent-root,"
      ".truste_overlay,.truste_box_overlay,.cookie-banner-mount-point,.gdpr-cookie-banner,.sqs-cookie-banner-v2,"
      "[class*='verification'][class*='overlay'],body>[role='dialog'][aria-modal='true']");
}

// --- the data source -----------------------------------------------------------------

bool WebDataSource::canProvideDocumentSource() const {
  return web::isWebArchiveMIMEType(mimeType_) || !source_.isNull();
}

QString WebDataSource::documentSource() const {
  if (web::isWebArchiveMIMEType(mimeType_) && !data_.isNull()) {
    const std::optional<WebArchive> archive = WebArchive::fromData(data_);
    return archive ? archive->documentSource() : QString();
  }
  return source_;
}

bool WebDataSource::canProvidePDFRepresentation() const {
  return web::isPDFMIMEType(mimeType_) || web::isPostScriptMIMEType(mimeType_) ||
         (data_.size() >= 5 && data_.startsWith("%PDF"));
}

QByteArray WebDataSource::PDFRepresentation() const { return canProvidePDFRepresentation() ? data_ : QByteArray(); }

const WebResource* WebDataSource::getSubresourceForURL(const QString& url) const {
  if (url.isEmpty() || !archive_) return nullptr;
  return archive_->getSubresourceForURL(url);
}

WebDataSource currentDataSource(PageEngine& engine, LoadedPage& page, bool withSubresources) {
  WebDataSource source;
  if (!page.page()) return source;
  source.url_ = page.page()->url();
  // Markup given as a string has the base address it was given as its own.
  if (source.url_.scheme() == QLatin1String("data") && !page.page()->requestedUrl().isEmpty())
    source.url_ = page.page()->requestedUrl();
  source.mimeType_ = page.mimeType;
  source.data_ = page.documentData;
  if (!page.documentData.isNull()) {
    if (web::isTextMIMEType(page.mimeType)) source.source_ = QString::fromUtf8(page.documentData);
  } else if (!page.source.isNull()) {
    source.source_ = page.source;
  } else if (page.ok && (web::isTextMIMEType(page.mimeType) || page.mimeType.contains(QLatin1String("xml")))) {
    source.source_ = markupString(engine, page);
  }
  if (withSubresources && page.ok) source.archive_ = engine.webArchive(page);
  return source;
}

// --- the frame -----------------------------------------------------------------------

QString stringURL(LoadedPage& page) {
  return page.page() ? page.page()->url().toString(QUrl::FullyEncoded) : QString();
}

QUrl baseURL(LoadedPage& page) {
  if (!page.page()) return QUrl();
  const QUrl url = page.page()->url();
  if (url.isEmpty()) return QUrl();
  const QString text = url.toString(QUrl::FullyEncoded);
  // A main frame has no parent to defer to.
  if (text.trimmed().isEmpty() || url.scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0) return QUrl();
  return url;
}

QUrl initialRequest(LoadedPage& page) { return page.page() ? page.page()->requestedUrl() : QUrl(); }

QString referrer(LoadedPage& page) { return page.referrer; }

QString textEncodingName(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return QString();
  const QVariant set = run(engine, page, QStringLiteral("document.characterSet"), 10);
  return set.isValid() ? set.toString() : QString();
}

bool isLoading(LoadedPage& page) {
  // Its own load until it has ended, then any later navigation of the page
  // (a redirect by script, say).
  return page.page() && (!page.finishedLoading() || page.page()->isLoading());
}

bool canReload(LoadedPage& page) { return !initialRequest(page).isEmpty(); }

bool launchURL(LoadedPage& page) {
  const QUrl url = page.page() ? page.page()->url() : QUrl();
  if (url.isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

QString userAgentApplicationName(const QString& engineVersionFile) {
  QString version = engineVersionFile.mid(2);
  const QStringList parts = version.split(u'.');
  if (parts.size() > 3) version = parts.mid(0, 3).join(u'.');
  if (version.size() < 3) version = QStringLiteral("621.1.15");
  return QStringLiteral("Safari/%1").arg(version);
}

QString webViewApplicationName() {
  static const QString name = userAgentApplicationName(QString());
  return name;
}

void initUserAgent(LoadedPage& page) {
  if (XWebView* view = page.webView()) view->setApplicationNameForUserAgent(webViewApplicationName());
}

void waitUntilLoadedForTime(PageEngine& engine, LoadedPage& page, double seconds) {
  if (!(seconds > 0) || !page.page()) return;
  const web::URL url = web::URL::fromString(stringURL(page));
  const qint64 idleLimit = url && web::isRemoteWebKitURL(url) ? 2000 : 500;
  QElapsedTimer clock;
  clock.start();
  qint64 lastActivity = 0, lastScroll = 0, recordedHeight = -1;
  int scrolls = 0;
  bool scrolling = page.documentData.isNull();
  const qint64 limit = static_cast<qint64>(seconds * 1000);
  // Scrolls down by the view's own height (the viewport's); answers the
  // document's height when the view moved, else -1.
  const QString scroll = QStringLiteral(
      "(function(){var y=window.scrollY; window.scrollBy(0, window.innerHeight); if(window.scrollY==y) return -1;"
      " var d=document.documentElement; return d?d.scrollHeight:0;})()");
  while (page.page()) {
    waitFor([] { return false; }, 0.01);
    const qint64 now = clock.elapsed();
    if (isLoading(page)) lastActivity = now;
    else if (now - lastActivity > idleLimit) break;
    // After four scrolls, scrolling goes on only while the document keeps
    // its height (a page that grows without end is not followed).
    if (scrolling && page.ok && now - lastScroll > 250) {
      // Its answer is waited for as long as the wait may last: a busy
      // machine answers late, and a scroll that moved the page is activity.
      const QVariant moved = run(engine, page, scroll, std::max(0.01, (limit - now) / 1000.0));
      lastScroll = clock.elapsed();
      const qint64 height = moved.isValid() ? moved.toLongLong() : -1;
      if (height >= 0) {
        if (scrolls >= 4 && height != recordedHeight) scrolling = false;
        ++scrolls;
        recordedHeight = height;
        lastActivity = lastScroll;
      }
    }
    // The time by the clock: slices last longer than 0.01 s on a busy
    // machine, and the wait must keep to its caller's time-out.
    if (clock.elapsed() >= limit) break;
  }
  if (scrolls > 0 && page.page()) run(engine, page, QStringLiteral("window.scrollTo(0,0), 0"), 1.0);
}

QString markupString(PageEngine& engine, LoadedPage& page) {
  if (!page.page()) return QString();
  if (page.ok && page.documentData.isNull()) {
    const QString markup =
        run(engine, page, domFunctions() + QLatin1String(RemoveLayout) +
                              QStringLiteral("(function(){var copy=document.cloneNode(true);"
                                             " orvixRemoveLayout(copy.documentElement); return orvixMarkup(copy);})()"))
            .toString();
    if (!markup.isEmpty()) return markup;
  }
  return page.source.isEmpty() ? QString() : page.source;
}

void updateForms(PageEngine& engine, LoadedPage& page) {
  run(engine, page, domFunctions() + QStringLiteral("updateForms(document.childNodes), 0"));
}

QString markupStringWithForms(PageEngine& engine, LoadedPage& page) {
  updateForms(engine, page);
  return markupString(engine, page);
}

bool removeOverlaysBeforeClipping(PageEngine& engine, LoadedPage& page) {
  if (!page.ok || !page.documentData.isNull()) return false;
  const QVariant answer = run(engine, page, domFunctions() + QStringLiteral("JSON.stringify(removeOverlaysOfDocument(document))"));
  const QJsonObject result = QJsonDocument::fromJson(answer.toString().toUtf8()).object();
  logOverlayException(result.value(QLatin1String("exception")));
  return result.value(QLatin1String("removed")).toBool();
}

std::optional<QStringList> DOMCSSTexts(PageEngine& engine, LoadedPage& page, const WebDataSource& source) {
  if (!page.ok || !page.documentData.isNull()) return std::nullopt;
  const QVariant answer = run(engine, page, QLatin1String(StyleSheetsScript));
  const QJsonArray sheets = QJsonDocument::fromJson(answer.toString().toUtf8()).array();
  QStringList texts;
  auto add = [&](const QString& text) {
    if (!text.isEmpty() && !texts.contains(text)) texts.append(text);
  };
  const QUrl base = baseURL(page).isEmpty() ? source.URL() : baseURL(page);
  for (const QJsonValue& sheet : sheets) {
    const QJsonObject o = sheet.toObject();
    if (o.contains(QLatin1String("href"))) {
      const QString href = base.resolved(QUrl(o.value(QLatin1String("href")).toString())).toString(QUrl::FullyEncoded);
      if (!isRemoteWeb(href)) continue;
      if (const WebResource* r = source.getSubresourceForURL(href); r && !r->data.isEmpty()) add(QString::fromUtf8(r->data));
      continue;
    }
    for (const QJsonValue& text : o.value(QLatin1String("texts")).toArray()) add(text.toString());
  }
  if (texts.isEmpty()) return std::nullopt;
  return texts;
}

QString clippingMarkupOfFrame(PageEngine& engine, LoadedPage& page, const WebDataSource& source, uint32_t mask,
                              bool skipInvisible, bool useWidth) {
  if (!page.ok || !page.documentData.isNull()) return markupString(engine, page);
  QJsonObject resources;
  if (source.archive()) addResources(resources, *source.archive());
  const QString token = QStringLiteral("orvix%1x").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
  QJsonObject options{{QStringLiteral("resources"), resources},
                      {QStringLiteral("mask"), static_cast<qint64>(mask)},
                      {QStringLiteral("skipInvisible"), skipInvisible},
                      {QStringLiteral("useWidth"), useWidth},
                      {QStringLiteral("token"), token},
                      {QStringLiteral("remote"), !source.URL().isLocalFile()}};
  const QString script = domFunctions() + QLatin1String(RemoveLayout) +
                         QString::fromLatin1(ClippingScript).arg(json(options));
  const QVariant answer = run(engine, page, script, 60);
  const QJsonObject result = QJsonDocument::fromJson(answer.toString().toUtf8()).object();
  logOverlayException(result.value(QLatin1String("exception")));
  const QString html = result.value(QLatin1String("html")).toString();
  if (html.isEmpty()) return markupString(engine, page);  // the document could not be copied
  return inlineResources(html, token, result.value(QLatin1String("tokens")).toArray(), source);
}

QString singleFile(PageEngine& engine, LoadedPage& page) {
  const WebDataSource source = currentDataSource(engine, page, true);
  QString markup = clippingMarkupOfFrame(engine, page, source, SingleFileEverything, true, true);
  if (markup.isEmpty()) return markup;
  markup = formats::singleFile(markup);
  const QString url = source.URL().toString(QUrl::FullyEncoded);
  markup = formats::stringBySettingBaseURL(markup, isRemoteWeb(url) ? url : QString(""));
  return formats::stringByAddingStyleSheet(markup, QString());
}

namespace {

bool hasMeta(PageEngine& engine, LoadedPage& page, const QString& test) {
  return run(engine, page,
             QStringLiteral("(function(){var m=document.getElementsByTagName('meta');"
                            " for(var i=0;i<m.length;++i){var n=(m[i].getAttribute('name')||'').toLowerCase(),"
                            " c=(m[i].getAttribute('content')||'').toLowerCase(); if(%1) return true;}"
                            " return false;})()")
                 .arg(test),
             10)
      .toBool();
}

}  // namespace

bool isDOMNodeFormattedNote(PageEngine& engine, LoadedPage& page) {
  return hasMeta(engine, page, QStringLiteral("n=='vx:iseditablenote'"));
}

bool isDOMNodeDiscourse(PageEngine& engine, LoadedPage& page) {
  return hasMeta(engine, page, QStringLiteral("n=='generator' && c.indexOf('discourse')==0"));
}

QString formattedNoteByStrippingScripts(PageEngine& engine, LoadedPage& page, uint32_t mask) {
  if (!page.ok || !page.documentData.isNull()) return QString();
  const bool note = isDOMNodeFormattedNote(engine, page);
  const WebDataSource source = currentDataSource(engine, page, true);
  const QString markup = clippingMarkupOfFrame(engine, page, source, mask, !note, !note);
  if (markup.isEmpty()) return markup;
  QString styles;
  if (!note && !isDOMNodeDiscourse(engine, page)) {
    if (const std::optional<QStringList> texts = DOMCSSTexts(engine, page, source)) styles = texts->join(QStringLiteral("\n\n"));
  }
  const QString pageURL = source.URL().toString(QUrl::FullyEncoded);
  const web::URL frame = web::URL::fromString(pageURL);
  web::URL base = frame && web::isRemoteHTTPURL(frame) ? frame : formats::htmlBaseURL(source.documentSource());
  // With the page's styles gathered inline, only its style elements and
  // linked sheets go: the class, id and style attributes their rules
  // select stay.
  const uint16_t styleOptions = styles.isEmpty() ? 0 : (formats::StripEmbeddedStyles | formats::StripLinkedStyles);
  QString out = formats::formattedNoteByStrippingScripts(markup, static_cast<uint16_t>(mask & 0xFFFF), styleOptions);
  out = formats::stringBySettingBaseURL(out, base && web::isRemoteWebKitURL(base) ? base.absoluteString() : QString(""));
  return formats::stringByAddingStyleSheet(out, styles);
}

QString formattedNote(PageEngine& engine, LoadedPage& page) {
  return formattedNoteByStrippingScripts(engine, page, SingleFileEverything);
}

// --- the document view ------------------------------------------------------------------

QByteArray PDFRepresentation(LoadedPage& page) {
  const QByteArray& data = page.documentData;
  if (data.isNull()) return page.framePDF;  // the only child frame's, if any
  if (web::isPDFMIMEType(page.mimeType) || web::isPostScriptMIMEType(page.mimeType) ||
      (data.size() >= 5 && data.startsWith("%PDF")))
    return data;
  return QByteArray();
}

bool isPDFView(LoadedPage& page) { return !PDFRepresentation(page).isNull(); }

QByteArray imageDataOfDocumentView(LoadedPage& page) {
  if (!page.documentData.isNull() && web::isImageMIMEType(page.mimeType)) return page.documentData;
  return PDFRepresentation(page);
}

QImage imageOfDocumentView(LoadedPage& page) {
  const QByteArray data = imageDataOfDocumentView(page);
  if (data.isNull()) return QImage();
  if (!isPDFView(page)) return QImage::fromData(data);
  QBuffer buffer;
  buffer.setData(data);
  if (!buffer.open(QIODevice::ReadOnly)) return QImage();
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1) return QImage();
  const QSizeF points = document.pagePointSize(0);
  const QSize pixels(std::max(1, qRound(points.width())), std::max(1, qRound(points.height())));
  if (pixels.width() >= SnapshotSizeLimit * 2 || pixels.height() >= SnapshotSizeLimit * 2) return QImage();
  return renderPDFPage(data, 0, pixels);
}

QByteArray dataWithPDF(PageEngine& engine, LoadedPage& page) {
  const QByteArray own = PDFRepresentation(page);
  if (!own.isNull()) return own;
  return engine.pdf(page, false);
}

QByteArray dataWithPrintedPDF(PageEngine& engine, LoadedPage& page) {
  const QByteArray own = PDFRepresentation(page);
  if (!own.isNull()) return own;
  return engine.pdf(page, true);
}

QByteArray snapshotWithSize(PageEngine& engine, LoadedPage& page, const QSize& size, bool full) {
  // A PDF's bytes are no picture the store's readers can show: its first
  // page is taken as the picture instead.
  if (!full && !isPDFView(page)) {
    const QByteArray own = imageDataOfDocumentView(page);
    if (!own.isNull()) return own;
  }
  const QImage image = full ? fullSnapshotForThumbSize(engine, page, size) : snapshotForThumbSize(engine, page, size);
  return isBlankImage(image) ? QByteArray() : jpegData(image, 75);
}

QImage captureSnapshot(PageEngine& engine, LoadedPage& page, const QSize& size, bool full) {
  const bool empty = size.width() <= 0 || size.height() <= 0;
  QImage image;
  if (full) {
    image = empty ? fullSnapshot(engine, page) : fullSnapshotForThumbSize(engine, page, size);
  } else if (!imageDataOfDocumentView(page).isNull()) {
    image = fitImage(imageOfDocumentView(page), size);  // a PDF's first page, an image
  } else if (page.width > 0 && page.contentHeight > 0) {
    // The top square of a tall page, all of a shorter one.
    const QRectF top(0, 0, page.width, std::min(page.width, page.contentHeight));
    image = snapshotFromRect(engine, page, top, empty ? top.size().toSize() : size);
  }
  return isBlankImage(image) ? QImage() : image;
}

QSize fittedSnapshotSize(const QSizeF& document, const QSizeF& box) {
  const QSizeF fitted = ui::fitPixelsIntoBox(box, document);
  return QSize(static_cast<int>(std::ceil(fitted.width())), static_cast<int>(std::ceil(fitted.height())));
}

QImage fitImage(const QImage& image, const QSize& size) {
  if (image.isNull() || size.width() <= 0 || size.height() <= 0) return image;
  const QSize target = fittedSnapshotSize(image.size(), size);
  if (target == image.size()) return image;
  return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

namespace {

bool withinLimit(const QSizeF& size) {
  return size.width() > 0 && size.height() > 0 && size.width() < SnapshotSizeLimit && size.height() < SnapshotSizeLimit;
}

}  // namespace

QImage fullSnapshot(PageEngine& engine, LoadedPage& page) {
  const QImage own = imageOfDocumentView(page);
  if (!own.isNull()) return own;
  const QSizeF size(page.width, page.contentHeight);
  if (!withinLimit(size)) return QImage();
  return engine.picture(page, QRectF(QPointF(0, 0), size));
}

QImage fullSnapshotForThumbSize(PageEngine& engine, LoadedPage& page, const QSize& box) {
  const QImage own = imageOfDocumentView(page);
  if (!own.isNull()) return fitImage(own, box);
  const QSizeF document(page.width, page.contentHeight);
  if (document.width() <= 0 || document.height() <= 0) return QImage();
  const QSize target = fittedSnapshotSize(document, box);
  if (!withinLimit(target)) return QImage();
  return engine.picture(page, QRectF(QPointF(0, 0), document), target);
}

QImage snapshotFromRect(PageEngine& engine, LoadedPage& page, const QRectF& rect, const QSize& size) {
  const QImage own = imageOfDocumentView(page);
  if (!own.isNull()) return fitImage(own, size);
  if (rect.isEmpty()) return QImage();
  const QSize target = fittedSnapshotSize(rect.size(), size);
  if (!withinLimit(target)) return QImage();
  return engine.picture(page, rect, target);
}

QImage snapshotForThumbSize(PageEngine& engine, LoadedPage& page, const QSize& size) {
  const QImage own = imageOfDocumentView(page);
  if (!own.isNull()) return fitImage(own, size);
  if (isPDFView(page) || size.width() <= 0 || size.height() <= 0) return QImage();
  const double w = page.width, h = page.contentHeight;
  if (!(w > 0) || !(h > 0)) return QImage();
  const double r = std::round(size.height() * w / size.width());
  return snapshotFromRect(engine, page, QRectF(0, 0, w, std::min({w, h, r})), size);
}

}  // namespace orvix::download_helper
