#include "download-helper/page_engine/page_engine.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "download-helper/page_engine/page_access.h"
#include "download-helper/page_engine/web_view_extensions.h"
#include "download-helper/page_engine/x_web_view.h"
#include "ui/imaging/bitmap_filters.h"
#include "ui/imaging/bitmap_image_rep.h"
#include "ui/imaging/image_geometry.h"
#include "web/urls/link_classification.h"
#include "services/contracts/download_helper_contract.h"
#include "extraction/pdf_toolkit/pdf_document.h"
#include "formats/html_tools/html_cleanup.h"
#include "platform/log.h"

namespace orvix::download_helper {

namespace toolkit = extraction::pdf;

using extraction::WebArchive;
using extraction::WebResource;

// Longest picture side rendered from a page; taller pages are cut.
static constexpr int LongestPicture = 16384;
static constexpr int NarrowestWidth = 256;
// Height of a page's view (its viewport when it has one).
static constexpr int ViewHeight = 768;

namespace {

std::atomic<bool> waitsEnded{false};
// The deadline of the innermost living WaitDeadline of the thread.
thread_local QDeadlineTimer waitDeadline(QDeadlineTimer::Forever);

}  // namespace

WaitDeadline::WaitDeadline(QDeadlineTimer deadline) : previous_(waitDeadline) {
  waitDeadline = std::min(previous_, deadline);
}

WaitDeadline::~WaitDeadline() { waitDeadline = previous_; }

void waitFor(const std::function<bool()>& done, double seconds) {
  const QDeadlineTimer deadline =
      std::min(QDeadlineTimer(static_cast<qint64>(std::max(0.0, seconds) * 1000)), waitDeadline);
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

// A page is not destroyed at once: the engine may hand the next page's load
// to the renderer process of a page just destroyed, and that load then never
// finishes. The page is stopped, cut off from its waiters and deleted later.
LoadedPage::~LoadedPage() {
  view_.reset();  // a view never owns the page it shows
  QObject::disconnect(downloadRequests_);
  QObject::disconnect(downloadArrived_);
  if (download_ && !download_->isFinished()) download_->cancel();
  QWebEnginePage* page = page_.release();
  if (!page) return;
  invalidateDelegates(page);
  page->triggerAction(QWebEnginePage::Stop);
  // Owned by the engine meanwhile, which deletes it before its profiles.
  page->setParent(page->profile()->parent());
  QTimer::singleShot(5000, page, &QObject::deleteLater);
}

QWebEnginePage* LoadedPage::page() const { return page_.get(); }

namespace {

// Runs `job` after `ms` on a timer owned by the page: a page let go
// (invalidateDelegates deletes its timers) runs nothing more.
void afterDelay(QWebEnginePage* page, int ms, std::function<void()> job) {
  auto* timer = new QTimer(page);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, page, [timer, job = std::move(job)] {
    timer->deleteLater();
    job();
  });
  timer->start(ms);
}

// The documents the engine passes through instead of showing: PDF and
// PostScript files and images.
bool isDocumentMIMEType(const QString& type) {
  return web::isPDFMIMEType(type) || web::isPostScriptMIMEType(type) || web::isImageMIMEType(type);
}

}  // namespace

PageEngine::PageEngine(const QString& cacheFolder, QObject* parent) : QObject(parent) {
  profile_ = makeProfile(cacheFolder, true);
}

// Off the record: cookies and cache live in memory (an on-disk cache folder
// is honoured when given).
QWebEngineProfile* PageEngine::makeProfile(const QString& cacheFolder, bool cookies) {
  auto* profile = new QWebEngineProfile(this);
  if (!cacheFolder.isEmpty()) profile->setCachePath(cacheFolder);
  profile->setHttpCacheMaximumSize(128 << 20);
  initPrefs(profile->settings());
  setProfileHandlesCookies(profile, cookies);
  if (cookies) {
    profile->cookieStore()->setCookieFilter(
        [](const QWebEngineCookieStore::FilterRequest& request) { return !request.thirdParty; });
  } else {
    profile->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) { return false; });
  }
  return profile;
}

void initPrefs(QWebEngineSettings* s) {
  if (!s) return;
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
  s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  s->setAttribute(QWebEngineSettings::PrintElementBackgrounds, true);
  s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
}

namespace {

std::atomic<bool> downloadCookies{true};
std::atomic<bool> snapshotCookies{true};

}  // namespace

bool PageEngine::handleDownloadCookies() { return downloadCookies.load(); }
void PageEngine::setHandleDownloadCookies(bool handle) { downloadCookies = handle; }
bool PageEngine::handleSnapshotCookies() { return snapshotCookies.load(); }
void PageEngine::setHandleSnapshotCookies(bool handle) { snapshotCookies = handle; }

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
  loaded->referrer = options.referrer;
  const bool fileTop = options.url.isLocalFile();
  auto filter = std::make_unique<RequestFilter>(options.referrer.toUtf8(), options.userAgent.toUtf8(),
                                                options.blockImages, fileTop);
  loaded->page_.reset(XWebView::newWebViewWithFrame(options.handleCookies ? profile_ : cookielessProfile(),
                                                    std::move(filter)));
  XWebView* page = loaded->page_.get();
  LoadedPage* raw = loaded.get();
  if (viewHost_) loaded->view_.reset(viewHost_(page, QSize(loaded->width, ViewHeight)));

  auto finish = [raw, done](bool ok) {
    if (raw->finished_) return;
    raw->finished_ = true;
    raw->ok = ok;
    if (raw->page_) raw->title = raw->page_->title();
    if (done) done(raw);
  };
  // A failure of the main frame's load ends the wait, unless the load has
  // turned into the download of a PDF or image document, whose bytes are
  // then the page. Such a load is aborted first and its download announced
  // a moment later: an aborted load waits up to 2 s for it.
  const QString source = options.source;
  const QUrl url = options.url;
  auto failed = [raw, finish, page, fromSource, source, url](bool aborted) {
    if (raw->downloading_ || raw->finished_) return;
    // A navigation the policy refused ends the load signals of the page
    // that it left: that page, which stays, is the capture's.
    // Chromium stops parsing a page whose script starts a navigation while
    // it loads, refused or not: given markup is then shown once more
    // without its scripts, so the capture holds the whole of it.
    if (page->refusedNavigations() > 0) {
      if (fromSource && !raw->scriptsOff_) {
        raw->scriptsOff_ = true;
        raw->refusedBeforeReload_ = page->refusedNavigations();
        afterDelay(page, 0, [page, source, url] {
          page->expectOwnLoad();
          page->setHtml(formats::stripScripts(source), url);
        });
        return;
      }
      // The first showing's own failure signals come late: the second
      // showing ends with its own load (or a navigation it refuses).
      if (raw->scriptsOff_ && page->refusedNavigations() == raw->refusedBeforeReload_) return;
      finish(true);
      return;
    }
    if (!aborted) {
      finish(false);
      return;
    }
    if (raw->abortWait_) return;
    raw->abortWait_ = true;
    afterDelay(page, 2000, [raw, finish] {
      if (!raw->downloading_) finish(false);
    });
  };
  connect(page, &QWebEnginePage::loadFinished, page, [raw, page, finish, failed](bool ok) {
    if (ok) {
      finish(true);
      return;
    }
    // After the loading signal of the same failure, which says whether it
    // was an abort.
    afterDelay(page, 0, [raw, failed] { failed(raw->aborted_); });
  });
  // A refused certificate or a failed load ends the wait at once (the engine
  // does not always follow a cached failure with loadFinished).
  connect(page, &QWebEnginePage::certificateError, page, [finish, raw](const QWebEngineCertificateError&) {
    raw->refused = true;
    finish(false);
  });
  connect(page, &QWebEnginePage::loadProgress, page, [raw](int progress) { raw->progress = std::max(raw->progress, progress); });
  connect(page, &QWebEnginePage::loadingChanged, page, [raw, failed](const QWebEngineLoadingInfo& info) {
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) raw->statusCode = info.errorCode();
    if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ||
        (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && info.errorCode() == -3 /* aborted */)) {
      raw->aborted_ = true;
      failed(true);
    } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
      failed(false);
    }
  });
  // The page's own document, when it is a PDF or an image: the main frame's
  // load of such a file arrives as a download (the engine shows no PDF with
  // plug-ins off). Only a download of a URL the main frame itself went to,
  // while the load runs, is the page; given markup is always the markup.
  // A download the page starts by itself (a download link clicked by a
  // script, a frame's file) never becomes the page, and one nobody accepts
  // is cancelled by the engine. Bytes the capture asks for (a shown image,
  // a child frame's PDF) arrive the same way, for their URL only.
  loaded->fromSource_ = fromSource;
  loaded->downloadRequests_ = connect(
      page->profile(), &QWebEngineProfile::downloadRequested, page, [raw, page, finish](QWebEngineDownloadRequest* download) {
        if (download->page() != page || download->isSavePageDownload() || raw->downloading_) return;
        const bool asked = raw->wantDocument_ && download->url() == raw->wantedURL_;
        const bool own = !raw->fromSource_ && !raw->finished_ && isDocumentMIMEType(download->mimeType()) &&
                         page->isMainFrameURL(download->url());
        if (!asked && !own) return;
        raw->downloads_ = std::make_unique<QTemporaryDir>();
        if (!raw->downloads_->isValid()) return;
        raw->downloading_ = true;
        download->setDownloadDirectory(raw->downloads_->path());
        download->setDownloadFileName(QStringLiteral("document"));
        const auto arrived = [raw, download, finish, asked] {
          if (!download->isFinished()) return;
          raw->downloading_ = false;
          QByteArray data;
          if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
            QFile file(QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
            if (file.open(QIODevice::ReadOnly)) {
              data = file.readAll();
              if (data.isNull()) data = QByteArray("");
            }
          } else {
            logWarning(QStringLiteral("The document did not arrive: %1").arg(download->url().toString()));
          }
          if (asked) {
            raw->wantDocument_ = false;
            raw->fetched_ = data;
            raw->fetchedType_ = download->mimeType();
            return;
          }
          if (!data.isNull()) {
            raw->documentData = data;
            raw->mimeType = download->mimeType();
          }
          finish(!raw->documentData.isNull());
        };
        raw->download_ = download;
        raw->downloadArrived_ = connect(download, &QWebEngineDownloadRequest::isFinishedChanged, page, arrived);
        download->accept();
        arrived();
      });
  auto* timer = new QTimer(page);
  timer->setSingleShot(true);
  // A load that has finished is left alone: its capture may still run.
  connect(timer, &QTimer::timeout, page, [raw, page, finish] {
    if (raw->finished_) return;
    raw->timedOut_ = true;
    page->triggerAction(QWebEnginePage::Stop);
    raw->downloading_ = false;
    finish(false);
  });
  timer->start(static_cast<int>(std::max(0.1, options.timeout) * 1000));

  loaded->mimeType = QStringLiteral("text/html");
  page->expectOwnLoad();
  if (fromSource) {
    loaded->source = options.source;
    // Given markup shows itself only: its scripts, refreshes, forms and
    // links cannot take the page anywhere else.
    page->setBlocksRenavigation(true);
    page->setHtml(options.source, options.url);
  } else {
    // The page's profile handles cookies as asked (made so above).
    QWebEngineHttpRequest request(options.url, options.method == "POST" ? QWebEngineHttpRequest::Post
                                                                         : QWebEngineHttpRequest::Get);
    if (options.method == "POST") request.setPostData(options.postData);
    for (const auto& [name, value] : options.headerFields) request.setHeader(name, value);
    if (!options.useCache) {
      // The engine's cache neither answers nor revalidates for these.
      request.setHeader("Cache-Control", "no-cache");
      request.setHeader("Pragma", "no-cache");
    }
    loadRequest(page, request, options.handleCookies);
  }
  return loaded;
}

bool PageEngine::fetch(LoadedPage& page, const QUrl& url, double timeout) {
  if (!page.page_ || page.downloading_ || url.isEmpty()) return false;
  page.fetched_ = QByteArray();
  page.fetchedType_.clear();
  page.wantedURL_ = url;
  page.wantDocument_ = true;
  page.page_->download(url, QStringLiteral("document"));
  waitFor([&] { return !page.wantDocument_ || !page.page_; }, timeout);
  page.wantDocument_ = false;
  return !page.fetched_.isNull();
}

bool PageEngine::fetchDocumentData(LoadedPage& page, double timeout) {
  if (!page.documentData.isNull()) return true;
  if (!page.page_ || !fetch(page, page.page_->url(), timeout)) return false;
  page.documentData = std::exchange(page.fetched_, QByteArray());
  if (!page.fetchedType_.isEmpty()) page.mimeType = page.fetchedType_;
  return true;
}

bool PageEngine::fetchFramePDF(LoadedPage& page, double timeout) {
  if (!page.framePDF.isNull()) return true;
  // Given markup too: its frame is fetched on request, never taken from a
  // download the markup started by itself.
  if (!page.page_ || !page.documentData.isNull() || page.framesChecked_) return false;
  page.framesChecked_ = true;
  // The address of the main frame's only child frame, unless that frame is
  // a document of markup that can be read (a PDF is never one: the engine
  // shows a placeholder, or nothing, in its place).
  const QVariant answer = evaluate(page, QStringLiteral(
      "(function(){var f=document.querySelectorAll('iframe,frame');"
      " if(window.frames.length!=1 || f.length!=1) return '';"
      " try{var d=f[0].contentDocument; if(d && d.documentElement && /html|xml/i.test(d.contentType||'')"
      " && !/^(about|data):/i.test(d.URL)) return '';}catch(e){}"
      " return f[0].src||'';})()"));
  const QUrl url(answer.toString(), QUrl::StrictMode);
  // Never an address the request filter drops (advertisements), nor a
  // local file under a remote page.
  if (!isLoadableURL(url) || !willSendRequest(url) || (url.isLocalFile() && !page.page_->url().isLocalFile()))
    return false;
  if (!fetch(page, url, timeout)) return false;
  const QByteArray data = std::exchange(page.fetched_, QByteArray());
  const bool pdf = web::isPDFMIMEType(page.fetchedType_) || web::isPostScriptMIMEType(page.fetchedType_) ||
                   (data.size() >= 5 && data.startsWith("%PDF"));
  if (!pdf) return false;
  page.framePDF = data;
  return true;
}

std::unique_ptr<LoadedPage> PageEngine::load(const LoadOptions& options) {
  QElapsedTimer clock;
  clock.start();
  // Shared with the load's callback, which a load that ends after the wait
  // (ended early when the helper ends) still calls.
  auto done = std::make_shared<bool>(false);
  std::unique_ptr<LoadedPage> page = startLoad(options, [done](LoadedPage*) { *done = true; });
  if (!page) return nullptr;
  // A fresh engine now and then never begins its first navigation: a load
  // that after 15 s has shown no progress and sent no request is tried once
  // more with a new page for the rest of the time. A load under way (one
  // waiting for a slow server too) runs to its time-out.
  constexpr double RetryAfter = 15.0;
  if (options.timeout > RetryAfter) {
    waitFor([&] { return *done; }, RetryAfter);
    const bool begun = page->progress > 0 || page->page_->mainFrameRequestSent();
    if (!*done && !begun && !waitsEnded.load()) {
      logWarning(QStringLiteral("The page's load did not begin; it is tried again: %1").arg(options.url.toString()));
      done = std::make_shared<bool>(false);
      LoadOptions rest = options;
      rest.timeout = options.timeout - clock.elapsed() / 1000.0;
      page = startLoad(rest, [done](LoadedPage*) { *done = true; });
      if (!page) return nullptr;
    }
  }
  // The load's own timer ends it at its time-out; the second is a margin.
  waitFor([&] { return *done; }, options.timeout - clock.elapsed() / 1000.0 + 1);
  if (!page->ok && page->timedOut_ && !page->refused && options.keepPartial) keepPartialPage(*page);
  if (!page->ok) logWarning(QStringLiteral("The page did not load: %1").arg(options.url.toString()));
  if (page->ok) measure(*page);
  return page;
}

// A load stopped at its time-out leaves the part of its document that had
// arrived, when its document had begun to arrive at all (else the page still
// shows the empty document it started with).
void PageEngine::keepPartialPage(LoadedPage& page) {
  if (!page.page() || !page.documentData.isNull()) return;
  const QVariant shown = evaluate(
      page, QStringLiteral("location.protocol != 'about:' && !!document.documentElement && !!document.body"), 5);
  if (!shown.toBool()) return;
  logWarning(QStringLiteral("The page did not finish loading in time; its partial page is captured: %1")
                 .arg(page.page()->url().toString()));
  page.ok = true;
  page.partial = true;
  page.title = page.page()->title();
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
  // The answer lands in state the callback shares: a script that answers
  // after the wait ended (or is failed when its page goes) writes there,
  // never into this frame.
  auto answer = std::make_shared<std::optional<QVariant>>();
  QPointer<QWebEnginePage> guard(page.page());
  page.page()->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
  waitFor([&] { return answer->has_value() || !guard; }, timeout);
  if (!answer->has_value())
    logWarning(QStringLiteral("A script did not answer in %1").arg(page.page() ? page.page()->url().toString() : QString()));
  return answer->value_or(QVariant());
}

// Lays the document out at the page's width and measures its height; the
// document is then zoomed so that one CSS pixel prints as one point.
void PageEngine::measure(LoadedPage& page) {
  // A PDF arrived as its bytes: the engine shows nothing to measure.
  if (!page.documentData.isNull()) return;
  const QString script = QStringLiteral(
      "(function(w){var d=document.documentElement; if(!d) return 0;"
      " d.style.width=w+'px'; d.style.zoom='';"
      // A page shorter than its viewport scrolls as high as the viewport
      // (and its root and body fill it): its own height is then where the
      // body's content ends.
      " var b=document.body, h=Math.max(d.scrollHeight, b?b.scrollHeight:0);"
      " if(b && h<=window.innerHeight){var r=document.createRange(); r.selectNodeContents(b);"
      "  var st=getComputedStyle(b), e=function(v){return parseFloat(v)||0;};"
      "  h=Math.ceil(r.getBoundingClientRect().bottom+window.scrollY+e(st.paddingBottom)+e(st.borderBottomWidth)"
      "   +e(st.marginBottom));}"
      " if(b && b.childNodes.length==0 && (b.textContent||'').length==0 && h<=16) h=0;"
      " d.style.zoom=(4/3); return h;})(%1)").arg(page.width);
  const QVariant h = evaluate(page, script);
  page.contentHeight = h.isValid() ? std::max(0, h.toInt()) : 0;
  const QVariant type = evaluate(page, QStringLiteral("document.contentType"));
  if (type.isValid() && !type.toString().isEmpty()) page.mimeType = type.toString();
  // A shown image is passed through as its own bytes; a page whose only
  // child frame shows a PDF, as that PDF.
  if (web::isImageMIMEType(page.mimeType)) fetchDocumentData(page);
  else fetchFramePDF(page);
}

QByteArray PageEngine::print(LoadedPage& page, const QSizeF& pagePoints, bool paginated) {
  QPageLayout layout = paginated ? QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(36, 36, 36, 36))
                                 : QPageLayout(QPageSize(pagePoints, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                               QPageLayout::Portrait, QMarginsF());
  if (paginated) {
    // Printed pages use the printer's width: the layout zoom is undone.
    evaluate(page, QStringLiteral("document.documentElement.style.zoom=''; document.documentElement.style.width=''"));
  }
  QPointer<QWebEnginePage> guard(page.page());
  // A late PDF lands in state the callback shares, never in this frame.
  auto answer = std::make_shared<std::optional<QByteArray>>();
  page.page()->printToPdf([answer](const QByteArray& pdf) { *answer = pdf; }, layout);
  waitFor([&] { return answer->has_value() || !guard; }, 60);
  const QByteArray result = answer->value_or(QByteArray());
  if (!answer->has_value()) logWarning(QStringLiteral("The engine did not print %1").arg(page.page() ? page.page()->url().toString() : QString()));
  if (paginated && guard) {
    evaluate(page, QStringLiteral("(function(w){var d=document.documentElement; d.style.width=w+'px'; d.style.zoom=(4/3);})(%1)")
                       .arg(page.width));
  }
  return result;
}

QByteArray PageEngine::pdf(LoadedPage& page, bool paginated) {
  if (!page.ok || !page.page()) return {};
  // A PDF document is its own PDF, as it is (its properties are its
  // author's, not ours), when one of its pages shows something.
  const QByteArray own = PDFRepresentation(page);
  if (!own.isNull()) return hasVisiblePage(own) ? own : QByteArray();
  // An image document is the image on a page of its own size (one pixel a
  // point), as its view draws it; the engine would print it small on its
  // dark image-viewer background.
  const QImage image = imageOfDocumentView(page);
  if (!image.isNull()) {
    const QByteArray data = imagePDF(image);
    if (data.isEmpty() || !hasVisiblePage(data)) return {};
    return toolkit::dataRepresentationWithCreator(data, pdfCreator_);
  }
  if (page.contentHeight <= 0) return {};
  // The one long page shows the page as a screen does (screen media
  // styles, backgrounds printed); the old media come back afterwards.
  // Printed pages keep the print media.
  const bool swapped = !paginated && setScreenMedia(page, true);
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
  if (swapped) setScreenMedia(page, false);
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

QByteArray imagePDF(const QImage& image) {
  if (image.isNull()) return {};
  QByteArray data;
  QBuffer buffer(&data);
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  {
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    painter.drawImage(QRect(0, 0, image.width(), image.height()), image);
  }
  return data;
}

bool hasVisiblePage(const QByteArray& pdfData) {
  const std::shared_ptr<toolkit::XPDFDocument> document = toolkit::XPDFDocument::withData(pdfData, nullptr);
  if (!document) return false;
  for (int i = 0; i < document->pageCount(); ++i) {
    const std::shared_ptr<ui::BitmapImageRep> thumbnail =
        ui::BitmapImageRep::fromQImage(document->page(i)->thumbnailWithMaxSize(512));
    if (thumbnail && !ui::isWhiteImage(thumbnail->view()) && !ui::isBlackImage(thumbnail->view())) return true;
  }
  return false;
}

QImage PageEngine::picture(LoadedPage& page, const QRectF& rect, const QSize& size) {
  if (!page.ok || !page.page() || rect.isEmpty()) return {};
  const int height = std::min(static_cast<int>(std::ceil(rect.bottom())), LongestPicture);
  // A picture shows the page as a screen does: screen media styles.
  const bool swapped = setScreenMedia(page, true);
  const QByteArray data = print(page, QSizeF(page.width, height), false);
  if (swapped) setScreenMedia(page, false);
  if (data.isEmpty()) return {};
  // Drawn at the size wanted: the printed page rendered at the scale that
  // makes the rectangle that size.
  const QSize target = size.isEmpty() ? rect.size().toSize() : size;
  const double sx = target.width() / rect.width(), sy = target.height() / rect.height();
  const QImage image = renderPDFPage(data, 0, QSize(std::max(1, qRound(page.width * sx)), std::max(1, qRound(height * sy))));
  if (image.isNull()) return {};
  return image.copy(QRect(QPoint(qRound(rect.left() * sx), qRound(rect.top() * sy)), target));
}

bool PageEngine::setScreenMedia(LoadedPage& page, bool screen) {
  if (!page.page()) return false;
  // Every media list of the page's style sheets (the sheets' own, their
  // @media and @import rules, nested ones too) has the types "screen" and
  // "print" swapped, so that printing applies the rules a screen would;
  // swapping back restores them. Sheets of other origins keep their rules
  // (they cannot be read), not their own media.
  const QVariant changed = evaluate(page, QStringLiteral(R"JS((function (on) {
  var key = '__orvixScreenMedia';
  function swapAll() {
    var saved = window[key] || [];
    saved.forEach(function (e) { try { e[0].mediaText = e[1]; } catch (x) {} });
    return saved.length;
  }
  if (!on) { var n = window[key] ? swapAll() : 0; delete window[key]; return n; }
  if (window[key]) return 0;
  var saved = [];
  function swap(text) {
    return text.replace(/(^|,)(\s*(?:(?:only|not)\s+)?)(screen|print)\b/gi, function (m, sep, pre, type) {
      return sep + pre + (type.toLowerCase() == 'screen' ? 'print' : 'screen');
    });
  }
  function visit(list) {
    if (!list || !list.mediaText) return;
    var before = list.mediaText, after = swap(before);
    if (after != before) { list.mediaText = after; saved.push([list, before]); }
  }
  function walk(rules) {
    if (!rules) return;
    for (var i = 0; i < rules.length; ++i) {
      var r = rules[i];
      if (r.media) visit(r.media);
      if (r.styleSheet) sheet(r.styleSheet);
      if (r.cssRules) walk(r.cssRules);
    }
  }
  function sheet(s) {
    visit(s.media);
    var rules = null;
    try { rules = s.cssRules; } catch (e) {}
    walk(rules);
  }
  for (var i = 0; i < document.styleSheets.length; ++i) sheet(document.styleSheets[i]);
  Object.defineProperty(window, key, {value: saved, configurable: true, enumerable: false, writable: true});
  return saved.length;
})(%1))JS").arg(screen ? QStringLiteral("true") : QStringLiteral("false")));
  return changed.toInt() > 0;
}

std::optional<WebArchive> PageEngine::webArchive(LoadedPage& page) {
  if (!page.ok || !page.page()) return std::nullopt;
  if (!page.documentData.isNull()) {
    WebArchive archive;
    archive.mainResource = WebResource{page.documentData, page.page()->url().toString(QUrl::FullyEncoded), page.mimeType,
                                       QString(), QString()};
    return archive;
  }
  QTemporaryDir folder;
  if (!folder.isValid()) return std::nullopt;
  const QString path = folder.filePath(QStringLiteral("page.mhtml"));
  // A save that ends after the wait tells state the callbacks share.
  auto done = std::make_shared<bool>(false);
  QMetaObject::Connection c = connect(page.page()->profile(), &QWebEngineProfile::downloadRequested, this,
                                      [done](QWebEngineDownloadRequest* download) {
                                        if (!download->isSavePageDownload()) return;
                                        connect(download, &QWebEngineDownloadRequest::isFinishedChanged, download,
                                                [done, download] {
                                                  if (download->isFinished()) *done = true;
                                                });
                                        download->accept();
                                        if (download->isFinished()) *done = true;
                                      });
  page.page()->save(path, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
  waitFor([&] { return *done; }, 60);
  disconnect(c);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return webArchiveFromMHTML(file.readAll());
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
