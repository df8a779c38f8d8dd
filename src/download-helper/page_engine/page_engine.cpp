#include "download-helper/page_engine/page_engine.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <atomic>

#include "download-helper/page_engine/web_view_extensions.h"
#include "services/contracts/download_helper_contract.h"
#include "extraction/pdf_toolkit/pdf_document.h"
#include "platform/log.h"

namespace orvix::download_helper {

namespace toolkit = extraction::pdf;

using extraction::WebArchive;
using extraction::WebResource;

// Longest picture side rendered from a page; taller pages are cut.
static constexpr int LongestPicture = 16384;
// Height of the visible area of the off-screen view.
static constexpr int VisibleHeight = 768;
static constexpr int NarrowestWidth = 256;

// Per page: the referrer and user agent on its requests, `file:` only under
// a `file:` page, images blocked on request.
class RequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  RequestFilter(QByteArray referrer, QByteArray userAgent, bool blockImages, bool fileTopLevel)
      : referrer_(std::move(referrer)), userAgent_(std::move(userAgent)), blockImages_(blockImages),
        fileTopLevel_(fileTopLevel) {}

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    const QUrl& url = info.requestUrl();
    const bool mainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    if (url.isLocalFile() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
      if (!fileTopLevel_) {
        info.block(true);
        return;
      }
    }
    if (blockImages_ && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage) {
      info.block(true);
      return;
    }
    if (!userAgent_.isEmpty()) info.setHttpHeader("User-Agent", userAgent_);
    if (mainFrame && !referrer_.isEmpty() && url.scheme().startsWith(QLatin1String("http"))) {
      info.setHttpHeader("Referer", referrer_);
    }
  }

 private:
  QByteArray referrer_;
  QByteArray userAgent_;
  bool blockImages_;
  bool fileTopLevel_;
};

namespace {

// A page that rejects every certificate error and keeps its filter.
class OffscreenPage : public QWebEnginePage {
 public:
  OffscreenPage(QWebEngineProfile* profile, std::unique_ptr<RequestFilter> filter)
      : QWebEnginePage(profile), filter_(std::move(filter)) {
    setUrlRequestInterceptor(filter_.get());
    connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
      QWebEngineCertificateError e = error;
      logWarning(QStringLiteral("Certificate refused for %1: %2").arg(e.url().toString(), e.description()));
      e.rejectCertificate();
    });
  }
  ~OffscreenPage() override { setUrlRequestInterceptor(nullptr); }

 protected:
  // Scripts of rendered pages never open dialogs.
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

 private:
  std::unique_ptr<RequestFilter> filter_;
};

std::atomic<bool> waitsEnded{false};

// Runs the event loop until `done` holds, `seconds` pass or the helper ends
// (endWaits).
void waitFor(const std::function<bool()>& done, double seconds) {
  const QDeadlineTimer deadline(static_cast<qint64>(std::max(0.0, seconds) * 1000));
  while (!done() && !deadline.hasExpired() && !waitsEnded.load()) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done() || waitsEnded.load()) loop.quit();
    });
    poll.start(5);
    loop.exec();
  }
}

}  // namespace

// A page is not destroyed at once: the engine may hand the next page's load
// to the renderer process of a page just destroyed, and that load then never
// finishes. The page is stopped, cut off from its waiters and deleted later.
LoadedPage::~LoadedPage() {
  QWebEnginePage* page = page_.release();
  if (!page) return;
  invalidateDelegates(page);
  page->triggerAction(QWebEnginePage::Stop);
  // Owned by the engine meanwhile, which deletes it before its profiles.
  page->setParent(page->profile()->parent());
  QTimer::singleShot(5000, page, &QObject::deleteLater);
}

PageEngine::PageEngine(const QString& cacheFolder, QObject* parent) : QObject(parent) {
  profile_ = makeProfile(cacheFolder, true);
}

// Off the record: cookies and cache live in memory (an on-disk cache folder
// is honoured when given).
QWebEngineProfile* PageEngine::makeProfile(const QString& cacheFolder, bool cookies) {
  auto* profile = new QWebEngineProfile(this);
  if (!cacheFolder.isEmpty()) profile->setCachePath(cacheFolder);
  profile->setHttpCacheMaximumSize(128 << 20);
  QWebEngineSettings* s = profile->settings();
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  setProfileHandlesCookies(profile, cookies);
  if (cookies) {
    profile->cookieStore()->setCookieFilter(
        [](const QWebEngineCookieStore::FilterRequest& request) { return !request.thirdParty; });
  } else {
    profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
  }
  return profile;
}

QWebEngineProfile* PageEngine::cookielessProfile() {
  if (!cookieless_) cookieless_ = makeProfile(QString(), false);
  return cookieless_;
}

PageEngine::~PageEngine() {
  // Pages waiting for their late deletion go before the profiles they use.
  qDeleteAll(findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly));
}

bool PageEngine::isLoadableURL(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("file")) return !url.path().isEmpty();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  return false;
}

std::unique_ptr<LoadedPage> PageEngine::startLoad(const LoadOptions& options, std::function<void(LoadedPage*)> done) {
  const bool fromSource = !options.source.isNull();
  if (!fromSource && !isLoadableURL(options.url)) return nullptr;
  if (fromSource && !options.url.isEmpty() && !isLoadableURL(options.url)) return nullptr;
  auto loaded = std::make_unique<LoadedPage>();
  loaded->width = std::max(options.width, NarrowestWidth);
  const bool fileTop = options.url.isLocalFile();
  auto filter = std::make_unique<RequestFilter>(options.referrer.toUtf8(), options.userAgent.toUtf8(),
                                                options.blockImages, fileTop);
  loaded->page_ = std::make_unique<OffscreenPage>(options.handleCookies ? profile_ : cookielessProfile(),
                                                  std::move(filter));
  QWebEnginePage* page = loaded->page_.get();
  LoadedPage* raw = loaded.get();

  auto finishedFlag = std::make_shared<bool>(false);
  auto finish = [raw, finishedFlag, done](bool ok) {
    if (*finishedFlag) return;
    *finishedFlag = true;
    raw->ok = ok;
    if (raw->page_) raw->title = raw->page_->title();
    if (done) done(raw);
  };
  connect(page, &QWebEnginePage::loadFinished, page, [finish](bool ok) { finish(ok); });
  // A refused certificate or a failed load ends the wait at once (the engine
  // does not always follow a cached failure with loadFinished).
  connect(page, &QWebEnginePage::certificateError, page, [finish, raw](const QWebEngineCertificateError&) {
    raw->refused = true;
    finish(false);
  });
  connect(page, &QWebEnginePage::loadProgress, page, [raw](int progress) { raw->progress = std::max(raw->progress, progress); });
  connect(page, &QWebEnginePage::loadingChanged, page, [finish](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) finish(false);
  });
  auto* timer = new QTimer(page);
  timer->setSingleShot(true);
  // A load that has finished is left alone: its capture may still run.
  connect(timer, &QTimer::timeout, page, [page, finish, finishedFlag] {
    if (*finishedFlag) return;
    page->triggerAction(QWebEnginePage::Stop);
    finish(false);
  });
  timer->start(static_cast<int>(std::max(0.1, options.timeout) * 1000));

  loaded->mimeType = QStringLiteral("text/html");
  if (fromSource) {
    loaded->source = options.source;
    page->setHtml(options.source, options.url);
  } else {
    // The page's profile handles cookies as asked (made so above).
    loadRequest(page, QWebEngineHttpRequest(options.url), options.handleCookies);
  }
  return loaded;
}

std::unique_ptr<LoadedPage> PageEngine::load(const LoadOptions& options) {
  bool done = false;
  // A fresh engine now and then never finishes its first navigation: a load
  // that neither finished nor failed after 15 s is tried once more with a
  // new page for the rest of the time.
  LoadOptions first = options;
  first.timeout = std::min(options.timeout, 15.0);
  std::unique_ptr<LoadedPage> page = startLoad(first, [&done](LoadedPage*) { done = true; });
  if (!page) return nullptr;
  waitFor([&] { return done; }, first.timeout + 1);
  const bool timedOut = !page->ok && !page->refused && page->progress == 0;
  if (timedOut && options.timeout > first.timeout) {
    done = false;
    LoadOptions rest = options;
    rest.timeout = options.timeout - first.timeout;
    page = startLoad(rest, [&done](LoadedPage*) { done = true; });
    waitFor([&] { return done; }, rest.timeout + 1);
  }
  if (!page->ok) logWarning(QStringLiteral("The page did not load: %1").arg(options.url.toString()));
  if (page->ok) measure(*page);
  return page;
}

void PageEngine::endWaits() { waitsEnded = true; }

void PageEngine::runExclusive(std::function<void()> job) {
  jobs_.append(std::move(job));
  if (!runningJob_) QTimer::singleShot(0, this, &PageEngine::runJobs);
}

void PageEngine::runJobs() {
  if (runningJob_) return;  // called inside a running job's wait: it goes on after it
  runningJob_ = true;
  while (!jobs_.isEmpty()) {
    const std::function<void()> job = jobs_.takeFirst();
    job();
  }
  runningJob_ = false;
}

QVariant PageEngine::evaluate(LoadedPage& page, const QString& script, double timeout) {
  bool done = false;
  QVariant value;
  QPointer<QWebEnginePage> guard(page.page());
  page.page()->runJavaScript(script, [&](const QVariant& v) {
    value = v;
    done = true;
  });
  waitFor([&] { return done || !guard; }, timeout);
  if (!done) logWarning(QStringLiteral("A script did not answer in %1").arg(page.page() ? page.page()->url().toString() : QString()));
  return value;
}

// Lays the document out at the page's width and measures its height; the
// document is then zoomed so that one CSS pixel prints as one point.
void PageEngine::measure(LoadedPage& page) {
  const QString script = QStringLiteral(
      "(function(w){var d=document.documentElement; if(!d) return 0;"
      " d.style.width=w+'px'; d.style.zoom='';"
      " var b=document.body; var h=Math.max(d.scrollHeight, b?b.scrollHeight:0);"
      " if(b && b.childNodes.length==0 && (b.textContent||'').length==0 && h<=16) h=0;"
      " d.style.zoom=(4/3); return h;})(%1)").arg(page.width);
  const QVariant h = evaluate(page, script);
  page.contentHeight = h.isValid() ? std::max(0, h.toInt()) : 0;
  const QVariant type = evaluate(page, QStringLiteral("document.contentType"));
  if (type.isValid() && !type.toString().isEmpty()) page.mimeType = type.toString();
}

QByteArray PageEngine::print(LoadedPage& page, const QSizeF& pagePoints, bool paginated) {
  bool done = false;
  QByteArray result;
  QPageLayout layout = paginated ? QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36))
                                 : QPageLayout(QPageSize(pagePoints, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                               QPageLayout::Portrait, QMarginsF());
  if (paginated) {
    // Printed pages use the printer's width: the layout zoom is undone.
    evaluate(page, QStringLiteral("document.documentElement.style.zoom=''; document.documentElement.style.width=''"));
  }
  QPointer<QWebEnginePage> guard(page.page());
  page.page()->printToPdf(
      [&](const QByteArray& pdf) {
        result = pdf;
        done = true;
      },
      layout);
  waitFor([&] { return done || !guard; }, 60);
  if (!done) logWarning(QStringLiteral("The engine did not print %1").arg(page.page() ? page.page()->url().toString() : QString()));
  if (paginated && guard) {
    evaluate(page, QStringLiteral("(function(w){var d=document.documentElement; d.style.width=w+'px'; d.style.zoom=(4/3);})(%1)")
                       .arg(page.width));
  }
  return result;
}

QByteArray PageEngine::pdf(LoadedPage& page, bool paginated) {
  if (!page.ok || !page.page() || page.contentHeight <= 0) return {};
  // One point more than the content: the engine's rounding of the zoomed
  // layout would otherwise spill an empty second page.
  int height = std::min(page.contentHeight + 1, 14400);  // the PDF page limit (200 in)
  QByteArray data = print(page, QSizeF(page.width, height), paginated);
  // Narrow layouts can still spill a sliver onto a second page: printed
  // again a little taller until the page holds everything.
  for (int attempt = 0; !paginated && attempt < 3 && height < 14400 && pdfPageCount(data) > 1; ++attempt) {
    height = std::min(height + std::max(8, height / 50), 14400);
    data = print(page, QSizeF(page.width, height), false);
  }
  if (data.isEmpty() || !hasVisiblePage(data)) return {};
  // Stamped: the creator, and for a page of markup the title, subject,
  // author and keywords of its head.
  if (page.mimeType == QLatin1String("text/html")) {
    const QString markup = page.source.isNull() ? evaluate(page, QStringLiteral("document.documentElement.outerHTML")).toString()
                                                : page.source;
    if (!markup.isEmpty()) return toolkit::dataRepresentationWithHTMLDocumentProperties(data, markup, pdfCreator_);
  }
  return toolkit::dataRepresentationWithCreator(data, pdfCreator_);
}

bool hasVisiblePage(const QByteArray& pdfData) {
  const std::shared_ptr<toolkit::XPDFDocument> document = toolkit::XPDFDocument::withData(pdfData, nullptr);
  if (!document) return false;
  for (int i = 0; i < document->pageCount(); ++i) {
    const QImage thumbnail = document->page(i)->thumbnailWithMaxSize(512);
    if (!thumbnail.isNull() && !isBlankImage(thumbnail) && !isBlackImage(thumbnail)) return true;
  }
  return false;
}

QImage PageEngine::snapshot(LoadedPage& page, const QSize& thumbSize, bool full) {
  if (!page.ok || !page.page() || page.contentHeight <= 0) return {};
  const int height = full ? std::min(page.contentHeight + 1, LongestPicture) : VisibleHeight;
  const QByteArray data = print(page, QSizeF(page.width, height), false);
  if (data.isEmpty()) return {};
  QImage image = renderPDFPage(data, 0, QSize(page.width, height));
  if (isBlankImage(image)) return {};
  if (thumbSize.width() <= 0 || thumbSize.height() <= 0) return image;
  if (!full) return image.scaled(thumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage scaled = image.scaledToWidth(thumbSize.width(), Qt::SmoothTransformation);
  if (scaled.height() > thumbSize.height()) scaled = scaled.copy(0, 0, thumbSize.width(), thumbSize.height());
  return scaled;
}

std::optional<WebArchive> PageEngine::webArchive(LoadedPage& page) {
  if (!page.ok || !page.page()) return std::nullopt;
  QTemporaryDir folder;
  if (!folder.isValid()) return std::nullopt;
  const QString path = folder.filePath(QStringLiteral("page.mhtml"));
  bool done = false;
  QMetaObject::Connection c = connect(page.page()->profile(), &QWebEngineProfile::downloadRequested, this,
                                      [&](QWebEngineDownloadRequest* download) {
                                        if (!download->isSavePageDownload()) return;
                                        connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
                                                [&done, download] {
                                                  if (download->isFinished()) done = true;
                                                });
                                        download->accept();
                                        if (download->isFinished()) done = true;
                                      });
  page.page()->save(path, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
  waitFor([&] { return done; }, 60);
  disconnect(c);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return webArchiveFromMHTML(file.readAll());
}

QString PageEngine::singleFileMarkup(LoadedPage& page) {
  if (!page.ok || !page.page()) return {};
  // Cleans the live document and answers its markup with absolute image
  // URLs; the images themselves come from the saved archive.
  static const QString script = QStringLiteral(R"JS((function(){
  var d=document;
  d.querySelectorAll('[id*="consent" i],[class*="consent" i],[id*="cookie-banner" i],[class*="cookie-banner" i],[aria-modal="true"],.modal-backdrop').forEach(function(e){e.remove();});
  [d.documentElement,d.body].forEach(function(e){ if(e){ e.classList.remove('modal-open'); e.style.overflow=''; }});
  d.querySelectorAll('input').forEach(function(e){
    if(e.type=='checkbox'||e.type=='radio'){ if(e.checked) e.setAttribute('checked','checked'); else e.removeAttribute('checked'); }
    else if(e.type!='password' && e.type!='file') e.setAttribute('value', e.value);
  });
  d.querySelectorAll('textarea').forEach(function(e){ e.textContent=e.value; });
  d.querySelectorAll('option').forEach(function(e){ if(e.selected) e.setAttribute('selected','selected'); else e.removeAttribute('selected'); });
  var remote = location.protocol != 'file:';
  d.querySelectorAll('img').forEach(function(e){
    e.removeAttribute('srcset'); e.removeAttribute('sizes');
    if(e.currentSrc) e.setAttribute('src', e.currentSrc); else if(e.src) e.setAttribute('src', e.src);
  });
  d.querySelectorAll('picture source').forEach(function(e){ e.remove(); });
  d.querySelectorAll('script,noscript').forEach(function(e){ e.remove(); });
  if(remote){
    d.querySelectorAll('[src],[href]').forEach(function(e){
      ['src','href'].forEach(function(a){ var v=e.getAttribute(a); if(v && /^\s*file:/i.test(v)) e.removeAttribute(a); });
    });
  }
  var z=d.documentElement.style.zoom, w=d.documentElement.style.width;
  d.documentElement.style.zoom=''; d.documentElement.style.width='';
  var html='<!DOCTYPE html>\n'+d.documentElement.outerHTML;
  d.documentElement.style.zoom=z; d.documentElement.style.width=w;
  return html;
})())JS");
  QString markup = evaluate(page, script).toString();
  if (markup.isEmpty()) return {};
  const std::optional<WebArchive> archive = webArchive(page);
  // Every image becomes a data: URL when the archive has it; otherwise its
  // source is dropped (a remote page never keeps a file: reference).
  static const QRegularExpression img(QStringLiteral(R"((<img\b[^>]*?\bsrc=")([^"]*)("))"),
                                      QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype last = 0;
  for (auto it = img.globalMatch(markup); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(markup).mid(last, m.capturedStart(2) - last);
    QString src = m.captured(2).replace(QLatin1String("&amp;"), QLatin1String("&"));
    const WebResource* r = archive ? archive->getSubresourceForURL(src) : nullptr;
    if (src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
      out += m.captured(2);
    } else if (r && !r->data.isEmpty()) {
      out += QStringLiteral("data:%1;base64,%2").arg(r->mimeType, QString::fromLatin1(r->data.toBase64()));
    }
    last = m.capturedEnd(2);
  }
  out += QStringView(markup).mid(last);
  return out;
}

// --- pictures --------------------------------------------------------------

namespace {

// True when every pixel of a 64×64 reduction satisfies `near` (an empty
// image counts as uniform).
template <typename Near>
bool isUniformImage(const QImage& image, Near near) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return true;
  const QImage small = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < small.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(small.constScanLine(y));
    for (int x = 0; x < small.width(); ++x)
      if (!near(line[x])) return false;
  }
  return true;
}

}  // namespace

bool isBlankImage(const QImage& image) {
  return isUniformImage(image, [](QRgb c) { return qRed(c) >= 250 && qGreen(c) >= 250 && qBlue(c) >= 250; });
}

bool isBlackImage(const QImage& image) {
  return isUniformImage(image, [](QRgb c) { return qRed(c) <= 5 && qGreen(c) <= 5 && qBlue(c) <= 5; });
}

int pdfPageCount(const QByteArray& pdf) {
  QBuffer buffer;
  buffer.setData(pdf);
  if (!buffer.open(QIODevice::ReadOnly)) return 0;
  QPdfDocument document;
  document.load(&buffer);
  return document.status() == QPdfDocument::Status::Ready ? document.pageCount() : 0;
}

QImage renderPDFPage(const QByteArray& pdf, int pageIndex, const QSize& size) {
  QBuffer buffer;
  buffer.setData(pdf);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QPdfDocument document;
  document.load(&buffer);
  if (document.status() != QPdfDocument::Status::Ready || pageIndex >= document.pageCount()) return {};
  QImage image = document.render(pageIndex, size);
  if (image.isNull()) return {};
  // Transparent areas are the page's white.
  QImage flat(image.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
  }
  return flat;
}

QByteArray tiffData(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "tiff");
  if (!writer.write(image)) {
    logWarning(QStringLiteral("TIFF writing failed: %1").arg(writer.errorString()));
    return {};
  }
  return data;
}

QByteArray jpegData(const QImage& image, int quality) {
  if (image.isNull()) return {};
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  if (!writer.write(image)) return {};
  return data;
}

}  // namespace orvix::download_helper
