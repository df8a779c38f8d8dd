// The off-screen page engine of the download helper: loads pages in a
// widget-free web engine page and turns them into PDF data, pictures, web
// archives (single-file markup and notes: page_access.h); and the
// background snapshot queue. A page that is itself a PDF or an image is
// passed through: its bytes are the page's `documentData`.
//
// Pictures are taken without widgets: the page is printed to PDF at the
// size wanted (1 CSS pixel = 1 point) and the PDF page rendered to an image
// (a bare engine page paints nothing on screen). Waits are event-loop slices:
// a synchronous call runs a local event loop until the page answers or its
// time-out passes, so the background queue keeps loading meanwhile.
//
//   PageEngine engine;
//   std::unique_ptr<LoadedPage> page = engine.load(options);
//   if (page && page->ok) QByteArray pdf = engine.pdf(*page, false);
//
// Safety: certificate errors are rejected (never accepted); web security
// stays on; `file:` resources load only under a top-level `file:` page;
// only http, https and file (and data for given markup) top-level URLs load;
// given markup never navigates away (x_web_view.h).
//
// Thread-safety: everything runs on the application's main thread.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "extraction/web_archive.h"

class QTemporaryDir;
class QWebEngineDownloadRequest;
class QWebEngineSettings;
class QWebEnginePage;
class QWebEngineProfile;

namespace orvix::download_helper {

class RequestFilter;
class XWebView;

// Runs the event loop until `done` holds, `seconds` pass, the deadline of a
// living WaitDeadline passes or the helper ends (PageEngine::endWaits).
void waitFor(const std::function<bool()>& done, double seconds);

// While it lives, every wait of this thread (waitFor) ends by `deadline` at
// the latest, whatever time it was given: a request's whole answer, its
// captures included, keeps to the request's time-out. Nested deadlines
// keep the earlier one.
class WaitDeadline {
 public:
  explicit WaitDeadline(QDeadlineTimer deadline);
  ~WaitDeadline();
  WaitDeadline(const WaitDeadline&) = delete;
  WaitDeadline& operator=(const WaitDeadline&) = delete;

 private:
  QDeadlineTimer previous_;
};

struct LoadOptions {
  QUrl url;          // the page, or the base URL of `source`
  QString source;    // markup to render instead of loading the URL (null: load)
  QString referrer;
  QString userAgent;  // empty: the engine's own
  int width = 1024;   // points; at least 256 is used
  double timeout = 60.0;
  // A load still under way at its time-out is stopped, and the part of the
  // page that had arrived counts as loaded (`partial`); without this such a
  // load has failed. Background snapshots and the rendered markup want
  // finished pages only.
  bool keepPartial = false;
  bool blockImages = false;
  // Cookies are sent and stored (first-party only); off for background
  // snapshots, which load in a profile that keeps no cookies at all.
  bool handleCookies = true;
  // The page's own request (not its resources'): "GET" or "POST" with its
  // body, extra header fields, and whether a cached copy may answer.
  QByteArray method = "GET";
  QByteArray postData;
  QList<QPair<QByteArray, QByteArray>> headerFields;
  bool useCache = true;
};

// One loaded page.
class LoadedPage {
 public:
  ~LoadedPage();
  bool ok = false;       // the load finished successfully (or left a partial page)
  bool partial = false;  // stopped at its time-out with part of the page shown
  QString title;
  QString mimeType;      // "text/html" for markup
  QString source;        // the markup given instead of a URL (null: loaded)
  int width = 1024;      // layout width in CSS pixels
  int contentHeight = 0; // measured after the load
  bool refused = false;  // a certificate was refused
  int progress = 0;      // the highest load progress seen
  // The document's own bytes when the page is itself a PDF or an image
  // (null for markup). A PDF is not shown by the engine: its load becomes
  // a download, whose bytes are the document.
  QByteArray documentData;
  // The PDF the main frame's only child frame shows (null when the main
  // frame has another number of child frames, or its child shows no PDF),
  // for a page loaded by URL and for given markup alike. It is the page's
  // PDF representation.
  QByteArray framePDF;
  QString referrer;      // sent with the page's request
  int statusCode = 0;    // the main document's HTTP status, 0 when unknown
  // The load has ended (finished, failed or timed out).
  bool finishedLoading() const { return finished_; }
  QWebEnginePage* page() const;
  XWebView* webView() const { return page_.get(); }

 private:
  friend class PageEngine;
  std::unique_ptr<XWebView> page_;
  std::unique_ptr<QObject> view_;  // the page's view (PageEngine::setViewHost)
  std::unique_ptr<QTemporaryDir> downloads_;  // where the document's bytes arrive
  QMetaObject::Connection downloadRequests_;
  QMetaObject::Connection downloadArrived_;
  QPointer<QWebEngineDownloadRequest> download_;
  bool finished_ = false;    // the load has ended
  bool downloading_ = false; // the document's bytes are arriving
  bool wantDocument_ = false; // the bytes of `wantedURL_` are asked for
  QUrl wantedURL_;
  QByteArray fetched_;       // what arrived for it, and its type
  QString fetchedType_;
  bool fromSource_ = false;  // given markup: no download is ever the page
  bool framesChecked_ = false;  // fetchFramePDF has looked at the frames
  bool aborted_ = false;     // the load was aborted (perhaps for a download)
  bool timedOut_ = false;    // stopped at its time-out
  bool abortWait_ = false;   // waiting for the download of an aborted load
  bool scriptsOff_ = false;  // given markup shown again without its scripts
  int refusedBeforeReload_ = 0;
};

class PageEngine : public QObject {
  Q_OBJECT
 public:
  // An off-the-record profile of its own; `cacheFolder` (may be empty) holds
  // the engine's disk cache.
  explicit PageEngine(const QString& cacheFolder = QString(), QObject* parent = nullptr);
  ~PageEngine() override;

  // The profile of pages that handle cookies: cookies handed over by the
  // application go into its store. Cookies are accepted only from the main
  // document's site (third-party cookies are neither stored nor sent).
  QWebEngineProfile* profile() const { return profile_; }

  // Cookie switches of the process: whether captures' page loads send and
  // store cookies (`handleDownloadCookies`), and whether the background
  // snapshot queue's do (`handleSnapshotCookies`). Both are on at first;
  // the download helper turns the snapshot switch off when it starts.
  static bool handleDownloadCookies();
  static void setHandleDownloadCookies(bool handle);
  static bool handleSnapshotCookies();
  static void setHandleSnapshotCookies(bool handle);

  // Whether the URL may be loaded as a page: http, https and file URLs with
  // something after the scheme; scheme-less or unusable URLs are not.
  static bool isLoadableURL(const QUrl& url);

  // Starts a page load; `done` is called once, on the main thread, when it
  // ends (successfully or not, or at the time-out). Null for a URL that is
  // not loadable (`done` is then not called).
  std::unique_ptr<LoadedPage> startLoad(const LoadOptions& options, std::function<void(LoadedPage*)> done);
  // Loads and waits (a local event loop) up to the options' time-out. Null for
  // a URL that is not loadable; `ok` is false after a failed load, and after
  // a timed-out one unless it keeps its partial page (`keepPartial`). A load
  // that has not begun after 15 s (no progress, no request sent: a fresh
  // engine's first navigation now and then never begins) is tried once more
  // with a new page for the rest of the time; a load under way runs to its
  // time-out.
  std::unique_ptr<LoadedPage> load(const LoadOptions& options);

  // PDF of the page: one long page of the layout width by the content
  // height, or printed A4 pages. Null when no page shows anything (every
  // page's thumbnail white or black). The document is stamped with the
  // creator and, for markup, the properties of the page's head.
  QByteArray pdf(LoadedPage& page, bool paginated);
  // The PDF creator written into every PDF (empty: none).
  void setPDFCreator(const QString& creator) { pdfCreator_ = creator; }
  QString pdfCreator() const { return pdfCreator_; }
  // A rectangle of the page (points of the layout) drawn at `size` (an
  // empty size: one pixel per point), with screen media styles; null when
  // it is empty or the engine does not print it.
  QImage picture(LoadedPage& page, const QRectF& rect, const QSize& size = QSize());
  // Switches the page's style sheets to screen media for printing (true),
  // or back to what they were (false); answers whether anything changed.
  bool setScreenMedia(LoadedPage& page, bool screen);
  // The page saved as MHTML, converted to a web archive; for a page that is
  // itself a PDF or an image, an archive of that document alone; nothing on
  // failure.
  std::optional<extraction::WebArchive> webArchive(LoadedPage& page);
  // Fetches the bytes of a shown image document into `documentData` (the
  // engine shows images itself); false when they did not arrive.
  bool fetchDocumentData(LoadedPage& page, double timeout = 30.0);
  // When the main frame has exactly one child frame and that frame shows a
  // PDF (or PostScript), fetches it into `framePDF`; false otherwise.
  bool fetchFramePDF(LoadedPage& page, double timeout = 30.0);

  // Lays a loaded page out at its width and measures its height and type
  // (load() does it; a page from startLoad() needs it before a capture).
  void measure(LoadedPage& page);

  // What gives each page a view while it lives: made for the page at its
  // size (the layout width by the 768-point height of the view), answered
  // to the engine, which deletes it with the page. A page with a view has a
  // viewport, so the settle wait's scrolling moves it and pages that load
  // content on scroll (or when it comes into view) load it. Without a host
  // (the default) pages are bare: a 0 × 0 viewport that never scrolls.
  using ViewHost = std::function<QObject*(QWebEnginePage* page, const QSize& size)>;
  void setViewHost(ViewHost host) { viewHost_ = std::move(host); }

  // Ends every wait at once, now and later (the helper is ending).
  static void endWaits();

  // Runs `job` on the main thread when no other job of this engine runs:
  // at once from the event loop when idle, else after the jobs before it.
  // Every capture that waits (renders, background snapshots) goes through
  // here: the engine delivers its answers poorly to a wait nested inside
  // another wait, and an outer wait could not end before the inner one.
  void runExclusive(std::function<void()> job);

  // Runs a script in the page and waits for its value (null after `timeout`).
  QVariant evaluate(LoadedPage& page, const QString& script, double timeout = 10.0);

 private:
  QByteArray print(LoadedPage& page, const QSizeF& pagePoints, bool paginated);
  // Fetches the bytes of a URL through the page (its profile and cookies)
  // into `fetched_` and `fetchedType_`; false when they did not arrive.
  bool fetch(LoadedPage& page, const QUrl& url, double timeout);
  void keepPartialPage(LoadedPage& page);

  QWebEngineProfile* makeProfile(const QString& cacheFolder, bool cookies);
  QWebEngineProfile* cookielessProfile();

  void runJobs();

  QWebEngineProfile* profile_ = nullptr;
  QWebEngineProfile* cookieless_ = nullptr;  // made on first use
  QString pdfCreator_;
  ViewHost viewHost_;
  QList<std::function<void()>> jobs_;
  bool runningJob_ = false;
  std::unique_ptr<RequestFilter> filter_;
};

// The settings of every engine profile: no plug-ins or applets, local
// content cannot reach remote addresses, scripts open no windows and do not
// reach the clipboard, no automatic icons, element backgrounds printed,
// full-screen media allowed.
void initPrefs(QWebEngineSettings* settings);

// Whether an image is empty or of one near-white colour throughout.
bool isBlankImage(const QImage& image);
// Whether PDF data has a page whose thumbnail (at most 512 pixels) is
// neither white nor black by the imaging toolkit's tests (isWhiteImage,
// isBlackImage: a few stray pixels, one per 16,384, are allowed).
bool hasVisiblePage(const QByteArray& pdfData);
// A PDF of one page of the image's size (one pixel a point) showing it.
QByteArray imagePDF(const QImage& image);
// The number of pages of PDF data (0 when it is none).
int pdfPageCount(const QByteArray& pdf);
// Renders a page of PDF data at `size` (null on failure).
QImage renderPDFPage(const QByteArray& pdf, int pageIndex, const QSize& size);
// TIFF and JPEG data of an image (null for a null image).
QByteArray tiffData(const QImage& image);
QByteArray jpegData(const QImage& image, int quality = 75);

// The MHTML reader of the extraction library (shared with the robot).
using extraction::webArchiveFromMHTML;

// The background snapshot queue: entries in arrival order, the first
// `BackgroundSnapshotLoads` loading, the rest waiting. A finished load's
// picture is stored through `store` (JPEG, quality 75) and `stored` emitted.
class BackgroundSnapshotQueue : public QObject {
  Q_OBJECT
 public:
  using StoreFunction = std::function<bool(const QString& url, const QByteArray& data)>;
  BackgroundSnapshotQueue(PageEngine* engine, StoreFunction store, double timeout, QObject* parent = nullptr);
  ~BackgroundSnapshotQueue() override;

  // Appends an entry for a loadable http/https URL (others are ignored).
  void add(const QString& url, const QString& referrer, const QString& userAgent, const QSize& thumbSize,
           int width, bool full);
  // Removes the first entry of the URL; a loading one stops and the next
  // waiting entry starts.
  void remove(const QString& url);
  // Removes every entry; nothing new starts.
  void clear();
  bool contains(const QString& url) const;
  int count() const { return entries_.size(); }
  int loadingCount() const;

 signals:
  void stored(const QString& url);

 private:
  struct Entry;
  void startWaiting();
  void finished(quint64 id);

  PageEngine* engine_;
  StoreFunction store_;
  double timeout_;
  QList<Entry*> entries_;
  quint64 nextId_ = 0;
};

}  // namespace orvix::download_helper
