// Favicons of the web pages the find field names: the favicon store first;
// otherwise the page is fetched on a worker thread, its icon link read and
// the icon fetched, and the result handed back to the main thread. Only
// http and https pages and icons are fetched (an icon link to file:, data:
// or any other scheme is ignored), each fetch has a time-out and an icon
// larger than the cap is abandoned while it downloads.
#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <functional>

#include "platform/threads.h"

namespace orvix::services {
class WebIconStorage;
}

namespace orvix::app {

class FaviconSource {
 public:
  virtual ~FaviconSource() = default;
  // The icon stored for the page's site (null when there is none: the
  // store's default icon for any site does not count).
  virtual QImage storedIcon(const QUrl& page) = 0;
  // Starts a download; `done` runs on the main thread with the page and the
  // icon (never with a null icon).
  virtual void download(const QUrl& page, std::function<void(const QUrl&, const QImage&)> done) = 0;
};

// Limits of a favicon download.
inline constexpr qint64 kMaxPageBytes = 2 * 1024 * 1024;
inline constexpr qint64 kMaxIconBytes = 512 * 1024;
inline constexpr double kFaviconTimeout = 10;

// Whether a URL may be fetched for a favicon: http or https with a host.
bool isFetchableFaviconURL(const QUrl& url);
// The icon URL of a page: its icon link resolved against the page URL, or
// the site's "/favicon.ico" when the page names none; empty without page
// data or when the result may not be fetched.
QUrl faviconURLForPage(const QUrl& page, const QByteArray& pageData, const QString& encodingName);

// Fetches with libcurl, stores in the shared favicon store.
class WebFaviconSource : public QObject, public FaviconSource {
  Q_OBJECT
 public:
  // `store`: the favicon store (null: the shared one). Not owned.
  explicit WebFaviconSource(services::WebIconStorage* store = nullptr, QObject* parent = nullptr);
  ~WebFaviconSource() override;
  QImage storedIcon(const QUrl& page) override;
  void download(const QUrl& page, std::function<void(const QUrl&, const QImage&)> done) override;
  // Tests: downloads still running.
  int running() const { return running_.load(); }

  // Fetches at most `limit` bytes (over the limit: nothing); blocking.
  static QByteArray fetch(const QUrl& url, qint64 limit, const QString& referrer, QString* encodingName);

 private:
  // As fetch; a transfer also ends when the workers are cancelled.
  static QByteArray fetch(const QUrl& url, qint64 limit, const QString& referrer, QString* encodingName,
                          const WorkerGroup* workers);

  services::WebIconStorage* store_;
  std::atomic<int> running_{0};
  // One thread per download; cancelled and joined before the members above go.
  WorkerGroup workers_{WorkerGroup::Unlimited};
};

}  // namespace orvix::app
