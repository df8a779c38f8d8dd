// WebCrawl: the robot's web crawl. The queue of links with its filters and
// follow modes, the page threads that empty it while the main thread waits,
// the analysis of a downloaded page into its record (page_analysis.cpp), the
// scanners run on pages (page_scanners.cpp), the thumbnails and icons of
// pages (thumbnails.cpp), and the storage commands that queue stored pages
// again (update check, completion, thumbnail check).
//
//   bot.web().queryLinks({u"https://example.org/"_s});
//   bot.web().queryPages();
//
// Threads: the page and thumbnail threads are started and joined by
// runQueue on the calling thread; the delegate answers of downloads may come
// from any of them.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "robot/link_queue.h"
#include "robot/robot_context.h"
#include "web/transport/download_request.h"
#include "web/urls/url.h"

namespace orvix::web {
class Robots;
class CrawlDelays;
class CrawlPatterns;
class CrawlDelaysDelegate;
}  // namespace orvix::web

namespace orvix::robot {

// The document-format readers the crawl uses unless replaced (see
// setLinkThumbnailsReader and setFeedItemsReader).
void readLinkThumbnails(const QString& source, const web::URL& base, bool googleTags,
                        QHash<QString, QString>* thumbnails, QHash<QString, QString>* texts);
QVariantList readFeedItems(const QString& source, const web::URL& url);

// How queued links are taken: found on a page (checked and filtered), or
// start URLs with their command.
struct LinkOptions {
  bool check = false;   // skip links queued or visited in this run
  bool filter = false;  // apply the link filters and the follow mode
  web::URL base;        // the page they were found on
  uint32_t follow = 0;  // 0 all, 1 same host, 2 same folder, 3 other hosts
  int64_t levels = 0;
  bool ignorePage = false;  // the pages are not stored, only their links followed
  QString command;          // the configuration key of start URLs, else empty
};

// A page as it was downloaded, with the queue entry it came from.
struct DownloadedPage {
  web::URL url;
  QString link, referrer, command;
  bool ignore = false;
  uint32_t follow = 0;
  int64_t levels = 0;
  QByteArray data;
  QString MIMEType, encodingName, lastModified;
};

// A run of the scanners on a page.
struct ScannerOptions {
  QString referrer;
  web::URL base;
  const QHash<QString, QString>* thumbnails = nullptr;  // the page's link thumbnails
  QByteArray* record = nullptr;                         // none: nothing written
  uint64_t existingMask = UINT64_MAX;                   // scanners already run; UINT64_MAX: unknown
  bool strip = false;                                   // answer the source without the accepted snippets
};

class WebCrawl : public RobotJob {
 public:
  explicit WebCrawl(RobotContext& context);
  ~WebCrawl();

  // ---- settings whose state belongs to the crawl ----
  void setDocumentTypes(uint64_t mask);
  void setIgnoreRobotsTxt(bool yes);
  void setCrawlDelay(float seconds);

  // One queued link: the page to fetch and how its links are followed.
  struct QueueEntry {
    QString link;
    int64_t levels = 0;
    uint32_t follow = 0;  // 0 all, 1 same host, 2 same folder, 3 other hosts
    bool ignore = false;  // the page is not stored, only its links followed
    QString referrer;
    QString command;  // the configuration key of a start URL, else empty
  };
  // Web crawl queue entries {"Link", "Referrer"} (filled by the update check).
  std::vector<QVariantMap> pagesQueue() const;
  // Start URLs of the follow keys and of "Query".
  void addLinks(const QStringList& links, int follow, const QString& command);
  void queryLinks(const QStringList& links);
  // Queues links found on a page (or start URLs with a command); answers
  // the number of entries added.
  int64_t queueLinks(const QStringList& links, const LinkOptions& options);
  // Feed items ({"link": …}): their links queued one level down.
  QStringList queueItems(const QVariantList& items, const web::URL& base, uint32_t follow, int64_t levels,
                         int64_t* queued);
  // True when the URL was queued or visited in this run (logged then).
  bool skipPage(const web::URL& url, const QString& current, const QString& command, const QString& message);
  // YES when the link must not be fetched.
  bool filterLink(const QString& link, const QString& host) const;
  // Creates the missing folders of the path and writes the data to it.
  static bool writeData(const QByteArray& data, const QString& path);
  // The follow rule of a mode for a link found on `referrer`.
  static bool followsLink(uint32_t follow, const web::URL& referrer, const web::URL& link);
  // The position 0 … count − 1 a new entry takes for a draw r in 0 … 2^31 − 1
  // (0 for an empty queue).
  static uint64_t randomQueuePosition(uint32_t r, uint64_t count);
  // The generator of queue positions; seeded from the processor clock
  // unless a test seeds it.
  void setRandomSeed(uint32_t seed);
  // False (and the robot killed, "No Internet connection." on the console)
  // only for the not-connected error.
  bool continueAfterError(const Error& error);
  void queryPages();
  void updatePages();
  void completePages();
  void queryThumbnails();
  void enableCrawlPatterns();
  void disableCrawlPatterns();
  // The learned forwarders; null while crawl patterns are off.
  web::CrawlPatterns* crawlPatterns() const { return crawlPatterns_.get(); }
  // The robots.txt rules; null when robots.txt is ignored.
  web::Robots* robots() const { return robots_.get(); }
  QString crawlPatternsFile() const;
  int64_t nPagesDone() const { return nPagesDone_.load(); }
  int64_t nIconsDone() const { return nIconsDone_.load(); }
  int64_t nIconsFailed() const { return nIconsFailed_.load(); }
  // The clock of revisit intervals (seconds since 2001-01-01); the wall
  // clock unless a test injects one.
  void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
  double clockNow() const { return clock_ ? clock_() : RobotContext::now(); }

  // ---- storage commands that queue stored pages ----
  // The update check (command 5): queues the pages whose revisit is due.
  uint64_t updatePagesOfStorage();
  void cmdUpdate(const QByteArray& record);
  // The completion (command 10), with the thumbnail check when `thumbnails`.
  void setCompleting(bool complete, bool thumbnails) {
    complete_ = complete;
    thumbnails_ = thumbnails;
  }
  void cmdComplete(const QByteArray& record);

  // ---- page analysis (page_analysis.cpp) ----
  struct Extraction {
    QString source, text, title, keywords, description, author, comment;
    std::optional<double> modification;
    bool helperFailed = false;
  };
  // The kind bits of downloaded data (0 when unusable) and its fields.
  uint32_t getHTML(Extraction& out, const QByteArray& data, const QString& encodingName, const web::URL& url,
                   const QString& MIMEType);
  // The text of an HTML page under the robot's marker and tag settings.
  QString htmlFields(const QString& source, QString* title, QString* keywords, QString* description, QString* author,
                     std::optional<double>* date) const;
  // Share of the new text's lines found in the old one (0 … 1).
  static double lineSimilarity(const QString& newText, const QString& oldText);
  // The revisit interval of a page: revisit (from the page), the old
  // interval, the seconds since the last check (< 0: none) and the change
  // ratio (< 0: changed beyond comparison).
  static double revisitInterval(double revisit, double oldInterval, double elapsed, double ratio);
  void addPageLinks(const QStringList& links, const QHash<QString, QString>& descriptions, const web::URL& url,
                    const web::URL& base, QByteArray& record) const;
  bool addFavIcon(const QString& favIcon, const web::URL& url, const QString& referrer, const web::URL& base,
                  QByteArray& record);
  // Anchor texts and link thumbnails of a page (both keyed by the link's
  // absolute string). Replaceable: the document formats' reader is wired
  // here when it exists.
  using LinkThumbnailsReader = std::function<void(const QString& source, const web::URL& base, bool googleTags,
                                                  QHash<QString, QString>* thumbnails, QHash<QString, QString>* texts)>;
  void setLinkThumbnailsReader(LinkThumbnailsReader reader) { linkThumbnailsReader_ = std::move(reader); }
  // Reads them with the reader set (the document formats' one by default).
  void readLinkThumbnailsOf(const QString& source, const web::URL& base, QHash<QString, QString>* thumbnails,
                            QHash<QString, QString>* texts) const;
  // The items of a feed ({"link", "title", "description"}); replaceable.
  using FeedItemsReader = std::function<QVariantList(const QString& source, const web::URL& url)>;
  void setFeedItemsReader(FeedItemsReader reader) { feedItemsReader_ = std::move(reader); }
  // Reads them with the reader set (the document formats' one by default).
  QVariantList feedItemsOf(const QString& source, const web::URL& url) const;
  static QString feedText(const QVariantList& items);

  // ---- thumbnails and icons (thumbnails.cpp) ----
  storage::URLStorage* thumbnailStorage();
  bool queueThumbnail(const web::URL& url, const QString& referrer, uint32_t mask);
  bool queueThumbnails(const QByteArray& record);
  void cmdThumbs(const QByteArray& record);

  // ---- scanners on pages (page_scanners.cpp) ----
  // Runs the scanners on a page and writes their keys into the record
  // (none without a record); answers the source, without the accepted
  // snippets when `strip`.
  QString addScanners(const QString& source, const web::URL& url, const ScannerOptions& options);
  QString stripSnippets(const QString& source, const web::URL& url);
  static const char* scannerShortName(int slot);
  // Finder order of object strings: file names first, then whole strings.
  static bool objectLessThan(const QString& a, const QString& b);

 private:
  class Crawler;
  friend class Crawler;
  // What one download of the crawl tells its delegate answers.
  struct DownloadContext {
    bool image = false;       // a thumbnail or icon: any type, the image limit
    web::URL redirectTarget;  // the last redirect asked about
  };
  // A line about a download that was given up, in the log (on standard
  // error without one).
  void logAbortedDownload(const QString& line);
  void ensureCrawler();
  web::CrawlDelaysDelegate* crawlDelaysDelegate() const;
  void detachThreads(bool thumbnails, int64_t count);
  void runQueue(bool thumbnails, const QString& command, const char* running, const char* finished);
  void pageThread();
  void thumbnailThread();
  void handlePage(QueueEntry entry);
  int64_t analyzePage(const DownloadedPage& page);
  bool removePage(const web::URL& url);
  void insertIntoQueue(QueueEntry entry);
  void logHref(const QString& message, const QString& link, const web::URL& base);
  Error crawlError(int code) const;
  static bool isCrawlError(const Error& error, int code);
  // The answers of the download go where `answers` points (null: not wanted).
  QByteArray downloadURL(const web::URL& url, const QString& referrer, const web::DownloadResponseOutputs& answers,
                         bool asDelegate, DownloadContext* context);

  std::mutex pagesQueueLock_;
  LinkQueue<QueueEntry> pagesQueue_;
  std::mutex queuedLock_;
  QSet<QString> queued_, hrefLogged_;
  std::mt19937 random_;
  std::mutex threadsLock_;
  std::condition_variable threadsEnded_;
  std::vector<std::thread> crawlThreads_;  // joined by the driver that started them
  std::atomic<int64_t> nThreads_{0}, nPagesDone_{0}, nIconsDone_{0}, nIconsFailed_{0};
  std::shared_ptr<Crawler> crawler_;
  std::unique_ptr<web::Robots> robots_;
  std::unique_ptr<web::CrawlDelays> crawlDelays_;
  std::unique_ptr<web::CrawlPatterns> crawlPatterns_;
  QStringList filterTypes_;
  std::function<double()> clock_;
  LinkThumbnailsReader linkThumbnailsReader_;
  FeedItemsReader feedItemsReader_;
  // The update check's intervals (logged as their average).
  double averageInterval_ = 0;
  uint64_t numIntervals_ = 0;
  bool update_ = false, complete_ = false, thumbnails_ = false;
  // Thumbnails and icons.
  struct IconEntry {
    QString link, referrer;
    uint32_t scanner = 0;
  };
  std::mutex iconsLock_, imageLock_;
  LinkQueue<IconEntry> iconsQueue_;
  QSet<QString> iconsQueued_;
  std::unique_ptr<storage::URLStorage> ownThumbnailStorage_;
};

}  // namespace orvix::robot
