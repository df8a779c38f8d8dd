// The download helper `orvixgetd`: renders pages for the application (PDF,
// web archives, single-file notes, snapshots), keeps the snapshot store and
// runs the background snapshot queue, served over the helper transport under
// the name "orvixgetd" (download_helper_contract.h).
//
// The web engine needs the main thread's event loop: the transport server
// runs on a thread of its own and answers later (deferred answers). `ping`
// and `terminate` are answered on the transport thread, `downloadURL` on a
// small pool of download threads, everything else on the main thread:
// requests that render a page run one after another in arrival order, the
// short ones (store, queue, cookies) at once, also while a render waits.
// Renders wait in event-loop slices, so background loads go on meanwhile.
// One-way requests return at once.
//
//   int main(int argc, char** argv) { return orvix::download_helper::downloadHelperMain(argc, argv); }
//
// Start-up order: the old cache subfolder is removed when the version
// changed (only the helper's own "Halvenor/orvixgetd_xpc*" entries), then the
// store opens; a store locked by another instance logs
// "Snapshot storage <path> already in use." and exits 1. Then the helper
// listens and serves its socket, and only then makes its application object
// and web engine (seconds on a loaded machine): a client's short waits for
// the socket and for `ping` are met at once. Meanwhile the store requests
// and the queue questions are answered on the transport thread; the rest
// waits for the engine, renders until it has loaded a first page, all in
// arrival order.
#pragma once

#include <QList>
#include <QCborMap>
#include <QElapsedTimer>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "services/contracts/download_helper_contract.h"
#include "download-helper/page_engine/page_engine.h"
#include "services/defaults.h"
#include "services/helper_transport.h"
#include "storage/url_storage.h"

namespace orvix::download_helper {

class DownloadHelperService : public QObject {
  Q_OBJECT
 public:
  // Opens the store in "<cachesFolder>/Halvenor"; the engine comes with
  // startEngine().
  explicit DownloadHelperService(const QString& cachesFolder, QObject* parent = nullptr);
  ~DownloadHelperService() override;

  // The store is open and locked by this process.
  bool isValid() const;
  QString storeFolder() const { return storeFolder_; }

  // Makes the page engine and the background queue and loads one empty
  // page; then (from the event loop) answers the renders submitted
  // meanwhile, in their order.
  void startEngine();
  bool isEngineReady() const { return ready_; }

  // Answers one request now (main thread), a render included; an error
  // for a request that needs the engine before it is made. A render's
  // answer comes within its time-out counted from `received` (when the
  // request arrived; invalid: now).
  services::HelperReply answer(const services::HelperRequest& request, QElapsedTimer received = QElapsedTimer());
  // Answers a request through its responder (main thread): at once, or for
  // a render after the renders that came before it; renders that come before
  // the engine has loaded its first page are held until it has. `received`
  // is when the request arrived (invalid: now).
  void submit(const services::HelperRequest& request, const services::HelperResponder& responder,
              QElapsedTimer received = QElapsedTimer());
  // Whether a request renders a page (and so may take up to its time-out).
  static bool rendersPage(const QString& requestName);
  static bool isBackgroundAdd(const QString& requestName);
  // Transport thread, before startEngine() has made the engine: answers a
  // store request or a queue question (the queue is still empty) into
  // `now`, unless a background snapshot request is already waiting for the
  // engine; holds every other request for startEngine(), which submits them
  // in order. Returns false once the engine is made (the caller then hands
  // the request to the main thread).
  bool answerEarly(const services::HelperRequest& request, const services::HelperResponder& responder,
                   std::optional<services::HelperReply>* now);
  // Transport thread, when it ends: drops what is held and, once the event
  // loop may run, ends it.
  void transportEnded();
  bool hasTransportEnded();
  // Closes the store and empties the queue.
  void terminate();

  PageEngine& engine() { return *engine_; }
  BackgroundSnapshotQueue& queue() { return *queue_; }

 signals:
  void snapshotStored(const QString& url);

 private:
  bool addSnapshot(const QByteArray& data, const QString& url);
  bool shouldDownloadSnapshot(const QString& url);
  void notify(const QString& url);

  QString storeFolder_;
  std::unique_ptr<storage::URLStorage> storage_;
  std::unique_ptr<PageEngine> engine_;
  std::unique_ptr<BackgroundSnapshotQueue> queue_;
  struct Held {
    services::HelperRequest request;
    services::HelperResponder responder;
    QElapsedTimer received;
  };
  QList<Held> held_;
  bool ready_ = false;  // the engine is made and has loaded its first page
  std::mutex earlyMutex_;  // guards the two below, and the store and queue_ until engineMade_
  bool engineMade_ = false;
  bool backgroundAddWaits_ = false;
  bool transportEnded_ = false;
  QList<Held> earlyHeld_;
  std::unique_ptr<LoadedPage> warmUp_;
};

// Removes the helper's own cache entries when `version` differs from the
// "LastVersion" recorded in the helper's defaults, and records it. Answers
// whether anything was removed.
bool wipeCachesOnVersionChange(const QString& cachesFolder, const QString& version);

// A cookie made from the properties the application hands over with
// `addCookies:` ("Name", "Value", "Domain" or "OriginURL", "Path" (default
// "/"), "Secure", "HttpOnly", "Expires" (a date or ISO 8601 text), "Max-Age"
// (seconds), "Discard"); nothing without a name, a value or a domain, or
// when the name or value would add attributes. `origin` gets the
// "OriginURL" when there is one.
std::optional<QNetworkCookie> cookieFromProperties(const QCborMap& properties, QUrl* origin = nullptr);

// The creator written into the helper's PDFs: the application's name.
QString pdfCreatorName();

// Hands the user default "DisablePDFValidation" of `defaults` to the PDF
// toolkit's checked writes (read once, at start-up); answers its value.
bool applyPDFValidationDefault(services::Defaults& defaults);

// `downloadURL`: only http and https addresses are fetched.
bool isDownloadableScheme(const QString& url);

// Answers `downloadURL` (either form) on the calling thread, never the main
// one; the transfer is cut short when `ending` becomes true.
services::HelperReply answerDownload(const services::HelperRequest& request, const std::atomic<bool>& ending);

int downloadHelperMain(int argc, char** argv);

}  // namespace orvix::download_helper
