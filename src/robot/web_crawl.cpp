// The web crawl: the queue of links with its filters and follow modes, the
// page threads that empty it while the main thread waits, and the answers
// the robot gives as delegate of its own downloads.
#include "robot/web_crawl.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <chrono>
#include <ctime>

#include "formats/charsets.h"
#include "formats/html/page_links.h"
#include "formats/link_normalization.h"
#include "platform/log.h"
#include "robot/page_records.h"
#include "robot/storage_commands.h"
#include "storage/keyed_data.h"
#include "text/wildcard.h"
#include "web/transport/crawl_delays.h"
#include "web/transport/crawl_patterns.h"
#include "web/transport/download_request.h"
#include "web/transport/http_request.h"
#include "web/transport/robots.h"
#include "web/transport/url_errors.h"
#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_string_parts.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using namespace storage;
using web::URL;

namespace {

// Codes used under this domain: 0 for a redirect target that is not a usable web address or that
// robots.txt forbids, 1 for a target already queued, 2 for one the link filters refuse, 3 for a
// body over the size limit, and 99 for a target whose robots.txt answer is still open. handlePage
// branches on these numbers.
const QString CrawlErrorDomain = QStringLiteral("com.halvenor.bot");
// Images are capped at 8 MiB whatever the page limit (decoding is bounded
// separately).
constexpr uint64_t ImageDownloadLimit = 8 * 1024 * 1024;

QString redacted(const QString& s) { return web::redactedStringURL(s); }
QString redacted(const URL& u) { return web::redactedStringURL(u); }

bool matchesAny(const QString& s, const QStringList& patterns) {
  for (const QString& p : patterns)
    if (text::isCaseInsensitiveLikeWildcard(s, p)) return true;
  return false;
}

bool sameHost(const QString& a, const QString& b) {
  if (a.isEmpty() && b.isEmpty()) return true;
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Search-engine pages, advertisements, cached copies, translations and
// reCAPTCHA pages: links the crawl never follows.
bool isIgnoredLink(const URL& url, const QString& s) {
  return web::isSearchEngine(url) || web::stringURLIsAdvertisementIncludingCommonHosts(s, false) ||
         web::stringURLIsCached(s) || web::stringURLIsTranslation(s) || web::stringURLIsRecaptcha(s);
}

// The limits of every web download of the crawl.
web::URLSessionConfiguration crawlSessionConfiguration() {
  web::URLSessionConfiguration c = web::URLSessionConfiguration::defaultSessionConfiguration();
  c.timeoutIntervalForResource = RobotContext::DownloadTimeLimit;
  c.lowSpeedLimit = RobotContext::LowSpeedLimit;
  c.lowSpeedTime = RobotContext::LowSpeedTime;
  return c;
}

}  // namespace

// The robot's answers to its downloads, robots.txt waits and crawl-delay
// waits. Every answer may come from any page or thumbnail thread.

class WebCrawl::Crawler : public web::DownloadRequestDelegate,
                          public web::RobotsDelegate,
                          public web::CrawlDelaysDelegate {
 public:
  explicit Crawler(WebCrawl& bot) : bot_(bot) {}

  // Once the robot is killed, this and the two answers below end running transfers and waits,
  // which is what lets runQueue join its threads soon after a kill.
  bool shouldCancelURLSession(void*, Error*) override { return bot_.context().killed(); }
  bool cancelRobots() override { return bot_.context().killed(); }
  bool cancelCrawlDelays() override { return bot_.context().killed(); }

  // The smaller limit wins for images: a page limit of 20 MiB gives 8 MiB for an image, a page
  // limit of 2 MiB gives 2 MiB. A null context is treated as a page.
  uint64_t limitOf(const DownloadContext* c) const {
    return c && c->image ? std::min<uint64_t>(bot_.context().downloadLimit(), ImageDownloadLimit)
                         : bot_.context().downloadLimit();
  }

  bool acceptResponse(web::DownloadRequestTask*, const web::URLResponse& response, void* context,
                      Error* error) override {
    auto* c = static_cast<DownloadContext*>(context);
    const int64_t expected = response.expectedContentLength();
    // Judges only the announced length, so an oversized body is refused before it is transferred.
    // A length of zero or below passes here, and shouldContinueDownloadingRequest then measures
    // the bytes that really arrive.
    if (expected > 0 && uint64_t(expected) > limitOf(c)) {
      *error = bot_.crawlError(3);
      return false;
    }
    if (c && c->image) return true;
    const QString& mime = response.MIMEType();
    // A missing type is let through as if it were markup. Other types pass only when their
    // document bit is set, using the same bits as setDocumentTypes. A refusal here leaves *error
    // untouched, unlike the size refusal above.
    if (mime.isEmpty() || web::isMarkupMIMEType(mime)) return true;
    const uint64_t types = bot_.context().types_;
    return ((types & 0x4) && web::isRTFMIMEType(mime)) || ((types & 0x8) && web::isMSWordMIMEType(mime)) ||
           ((types & 0x80) && web::isOpenOfficeMIMEType(mime)) ||
           ((types & 0x100) && web::isStarOfficeMIMEType(mime)) || ((types & 0x10) && web::isPDFMIMEType(mime)) ||
           ((types & 0x20) && web::isPostScriptMIMEType(mime));
  }

  bool shouldContinueDownloadingRequest(web::DownloadRequestTask*, const web::URLRequest&,
                                        const QByteArray& received, void* context, Error* error) override {
    if (uint64_t(received.size()) > limitOf(static_cast<DownloadContext*>(context))) {
      *error = bot_.crawlError(3);
      return false;
    }
    return true;
  }

  bool acceptRedirectResponse(web::DownloadRequestTask*, const web::URLResponse& redirectResponse,
                              const web::URLRequest& request, void* context, Error* error) override {
    auto* c = static_cast<DownloadContext*>(context);
    const URL from = redirectResponse.url();
    if (!from) return true;
    const URL to = request.url();
    if (to == from) return true;
    // Recorded before any refusal below, because handlePage needs the target afterwards, both to
    // log a refused redirect and to queue the address again after code 99.
    if (c) c->redirectTarget = to;
    if (c && c->image) return true;
    if (!web::isRemoteWebKitURL(to)) {
      if (bot_.context().verbose())
        bot_.context().logString(QStringLiteral("Invalid Redirect: %1\n").arg(redacted(to)));
      *error = bot_.crawlError(0);
      return false;
    }
    if (bot_.filterLink(to.absoluteString(), to.host())) {
      *error = bot_.crawlError(2);
      return false;
    }
    const QString s = web::simplifiedStringURL(to.absoluteString());
    if (s.isEmpty()) return true;
    // A redirect between two spellings of the same simplified address must pass before the
    // duplicate check: the page's own link is normally in queued_ already and would otherwise be
    // refused as a duplicate of itself.
    if (s.compare(web::simplifiedStringURL(from.absoluteString()), Qt::CaseInsensitive) == 0) return true;
    // The redirect is handed to the patterns before the duplicate check, so redirects to known
    // pages are recorded as well.
    if (bot_.crawlPatterns_) bot_.crawlPatterns_->addForwardFrom(from, to);
    {
      // Only looks the target up. It is entered into queued_ later by skipPage, when handlePage
      // has the finished download. The lock is released before the crawl-delay and robots.txt
      // calls below, which can wait and would hold up the other threads.
      std::lock_guard<std::mutex> lock(bot_.queuedLock_);
      if (bot_.queued_.contains(s)) {
        *error = bot_.crawlError(1);
        return false;
      }
    }
    if (bot_.crawlDelays_) bot_.crawlDelays_->delayForward(to, this);
    if (!bot_.robots_) return true;
    switch (bot_.robots_->disallowedForward(to, this)) {
      // Undecided is kept apart from disallowed: code 99 makes handlePage put the target back in
      // the queue, whereas code 0 makes it drop the page.
      case web::Robots::kForwardUndecided:
        *error = bot_.crawlError(99);
        return false;
      case web::Robots::kForwardDisallowed:
        *error = bot_.crawlError(0);
        return false;
      default:
        return true;
    }
  }

 private:
  WebCrawl& bot_;
};

void WebCrawl::ensureCrawler() {
  // Creates the delegate once and keeps it for later runs. queryPages calls this before it starts
  // threads, since those read crawler_ without a lock.
  std::lock_guard<std::mutex> lock(threadsLock_);
  if (!crawler_) crawler_ = std::make_shared<Crawler>(*this);
}

web::CrawlDelaysDelegate* WebCrawl::crawlDelaysDelegate() const { return crawler_.get(); }

Error WebCrawl::crawlError(int code) const { return Error(CrawlErrorDomain, code, QString()); }

bool WebCrawl::isCrawlError(const Error& error, int code) {
  return error.domain == CrawlErrorDomain && error.code == code;
}

// ---- life cycle ----

WebCrawl::WebCrawl(RobotContext& context) : RobotJob(context), random_(uint32_t(clock())) {
  // The mask is normally the one already set, but filterTypes_ is still empty here, so the early
  // return in setDocumentTypes does not apply and the list gets built.
  setDocumentTypes(ctx_.types_);
}

WebCrawl::~WebCrawl() {
  // Crawl threads are joined by their drivers; nothing may outlive the
  // robot.
  for (std::thread& t : crawlThreads_)
    if (t.joinable()) t.join();
}

void WebCrawl::readLinkThumbnailsOf(const QString& source, const URL& base, QHash<QString, QString>* thumbnails,
                                    QHash<QString, QString>* texts) const {
  if (linkThumbnailsReader_)
    linkThumbnailsReader_(source, base, ctx_.googleTagSupport_, thumbnails, texts);
  else
    readLinkThumbnails(source, base, ctx_.googleTagSupport_, thumbnails, texts);
}

QVariantList WebCrawl::feedItemsOf(const QString& source, const URL& url) const {
  return feedItemsReader_ ? feedItemsReader_(source, url) : readFeedItems(source, url);
}

// ---- settings ----

void WebCrawl::setDocumentTypes(uint64_t mask) {
  // Keeps the low 22 bits. A cleared bit puts the matching file extensions on the filter list:
  // with a mask of 0x14, RTF and PDF links stay allowed while Word, OpenOffice, StarOffice and
  // PostScript links are filtered. WordPerfect is filtered whatever the mask.
  mask &= 0x3FFFFF;
  if (mask == ctx_.types_ && !filterTypes_.isEmpty()) return;
  ctx_.types_ = mask;
  // A document type that is not indexed is not fetched either.
  filterTypes_ = web::binaryFileTypes({.richText = !(mask & 0x4), .msWord = !(mask & 0x8), .openOffice = !(mask & 0x80),
                                       .starOffice = !(mask & 0x100), .wordPerfect = true, .pdf = !(mask & 0x10),
                                       .postScript = !(mask & 0x20)});
}

void WebCrawl::setIgnoreRobotsTxt(bool yes) {
  // Page threads use robots_ without a lock, so switch this only while no crawl is running.
  // Passing false again keeps the existing object.
  ctx_.ignoreRobotsTxt_ = yes;
  if (yes)
    robots_.reset();
  else if (!robots_)
    robots_ =
        std::make_unique<web::Robots>(web::downloadsUserAgent(), ctx_.baseDirectory() + QStringLiteral("/Robots"));
}

void WebCrawl::setCrawlDelay(float seconds) {
  ctx_.crawlDelay_ = seconds;
  // Each call starts with a new object, so whatever the former one held is lost. Zero or a
  // negative value turns the delays off. As with robots_, page threads read the pointer without a
  // lock.
  crawlDelays_.reset();
  if (seconds > 0) crawlDelays_ = std::make_unique<web::CrawlDelays>(double(seconds));
}

QString WebCrawl::crawlPatternsFile() const { return ctx_.sitesDirectory() + QStringLiteral("/_crawl-patterns"); }

void WebCrawl::enableCrawlPatterns() {
  if (!crawlPatterns_) crawlPatterns_ = std::make_unique<web::CrawlPatterns>(crawlPatternsFile());
}

// Drops the patterns without writing them. Only runQueue writes the file, at the end of a run.
void WebCrawl::disableCrawlPatterns() { crawlPatterns_.reset(); }

void WebCrawl::setRandomSeed(uint32_t seed) {
  // random_ is drawn from by insertIntoQueue under this same lock, so seeding has to hold it too.
  std::lock_guard<std::mutex> lock(pagesQueueLock_);
  random_.seed(seed);
}

uint64_t WebCrawl::randomQueuePosition(uint32_t r, uint64_t count) {
  if (count == 0) return 0;
  // Scales 31 random bits to 0 through count - 1. With a count of 4 the divisor is 536870911 + 1,
  // and the largest r, 2147483647, gives 3. The added 1 keeps the result below count and the
  // divisor above zero even for huge counts. A non-empty queue therefore never gets an entry at
  // the position past its last one.
  return uint64_t(r & 0x7FFFFFFFu) / (0x7FFFFFFFULL / count + 1);
}

// ---- filters ----

bool WebCrawl::filterLink(const QString& link, const QString& host) const {
  // True means the link is dropped. The order sets the precedence: an extension that is not
  // indexed loses even when an allow pattern matches, and an allow pattern in turn beats both
  // ignore lists.
  if (web::stringURLMatchingExtensions(link, &filterTypes_)) return true;
  if (matchesAny(link, ctx_.linkLists_.allowLinks)) return false;
  if (!host.isEmpty() && matchesAny(host, ctx_.linkLists_.ignoreHosts)) return true;
  return matchesAny(link, ctx_.linkLists_.ignoreLinks);
}

// Decides by the follow mode whether a link found on referrer is taken: 1 stays on the host, 2
// stays on the host and under the referrer's directory, 3 takes only links to other hosts, and
// other values take everything. Without a referrer every mode answers true, which is how start
// links get in.
bool WebCrawl::followsLink(uint32_t follow, const URL& referrer, const URL& link) {
  const QString rh = referrer ? referrer.host() : QString();
  const QString lh = link.host();
  switch (follow) {
    case 1:
      return rh.isNull() || (!lh.isNull() && sameHost(rh, lh));
    case 2: {
      if (!referrer) return true;
      if (rh.isNull() || lh.isNull() || !sameHost(rh, lh)) return false;
      const QString rd = web::standardizedBaseDirectory(referrer), ld = web::standardizedBaseDirectory(link);
      // A prefix test on the base directories: from a page in /docs/, a link into /docs/api/
      // passes and one into /blog/ does not. An empty directory on either side refuses the link.
      return !rd.isEmpty() && !ld.isEmpty() && ld.startsWith(rd);
    }
    case 3:
      if (rh.isNull() || lh.isNull()) return true;
      // Hosts of different length cannot be equal, so this spares the comparison. In this mode an
      // unknown host on either side counts as a different one.
      if (rh.size() != lh.size()) return true;
      return !sameHost(rh, lh);
    default:
      return true;
  }
}

// ---- queueing ----

void WebCrawl::logHref(const QString& message, const QString& link, const URL& base) {
  if (!ctx_.verbose() || !ctx_.log() || link.startsWith(u'#')) return;
  {
    // Each link text is logged once, whichever message comes first. This takes queuedLock_, which
    // is not recursive, so callers must not hold it.
    std::lock_guard<std::mutex> lock(queuedLock_);
    if (hrefLogged_.contains(link)) return;
    hrefLogged_.insert(link);
  }
  if (base)
    ctx_.logString(QStringLiteral("%1 HREF: %2 (%3)\n").arg(message, redacted(link), redacted(base)));
  else
    ctx_.logString(QStringLiteral("%1 HREF: %2\n").arg(message, redacted(link)));
}

void WebCrawl::insertIntoQueue(QueueEntry entry) {
  // The caller holds pagesQueueLock_.
  const uint64_t at = randomQueuePosition(uint32_t(random_()), pagesQueue_.size());
  pagesQueue_.insert(at, std::move(entry));
}

int64_t WebCrawl::queueLinks(const QStringList& links, const LinkOptions& options) {
  // The names bind by position, so their order must match the fields of LinkOptions. Reordering
  // that struct would silently swap values of the same kind here.
  const auto& [check, filter, base, follow, levels, ignorePage, command] = options;
  int64_t n = 0;
  for (const QString& raw : links) {
    const QString link = raw.trimmed();
    if (link.isEmpty()) continue;
    if (formats::filterLink(link)) {
      logHref(QStringLiteral("Filtered"), link, base);
      continue;
    }
    URL url = web::URLForString(base, link);
    if (!url) {
      logHref(QStringLiteral("Invalid"), link, base);
      continue;
    }
    // Links back to the page itself and addresses that are not remote web pages are dropped. FTP
    // and file links go without a log line.
    if (url == base || !web::isRemoteWebKitURL(url)) {
      if (!web::isFTPURL(url) && !url.isFileURL()) logHref(QStringLiteral("Invalid"), link, base);
      continue;
    }
    // Links carrying a command are start links and are queued as given. For the others the
    // rewritten address is the one that the follow mode, the filters and the duplicate check see
    // from here on.
    if (command.isEmpty() && crawlPatterns_) {
      const URL rewritten = crawlPatterns_->applyToURL(url);
      if (rewritten && rewritten != url) {
        if (ctx_.verbose())
          ctx_.logString(QStringLiteral("Pattern: %1 => %2\n").arg(redacted(url), redacted(rewritten)));
        url = rewritten;
      }
    }
    if (!followsLink(follow, base, url)) continue;
    const URL web = web::WebKitURL(url);
    const QString s = web.absoluteString();
    if (s.isEmpty()) continue;
    if (filter && filterLink(s, web.host())) continue;
    if (check) {
      if (web::stringURLIsBookmarklet(s)) continue;
      if (isIgnoredLink(web, s)) {
        logHref(QStringLiteral("Ignored"), link, base);
        continue;
      }
    }
    {
      const QString simplified = web::simplifiedStringURL(s);
      std::lock_guard<std::mutex> lock(queuedLock_);
      // Lookup and insertion share one lock, so two page threads that find the same link cannot
      // both queue it. The link is marked before the storage check below, so one that is skipped
      // there is not considered again either.
      if (queued_.contains(simplified)) continue;
      queued_.insert(simplified);
    }
    // Decides whether a page already in storage is fetched again. In a plain crawl, a stored page
    // with levels 0 is skipped, while one with levels 2 is fetched because its links may still be
    // followed. While complete_ is set only missing pages are fetched, and while update_ is set
    // the storage is not asked.
    if (!(update_ || ((levels > 0 || ignorePage) && !complete_) || !ctx_.urlStorage_->existsDataForURL(s))) continue;
    QueueEntry entry;
    entry.link = s;
    entry.levels = levels;
    entry.follow = follow;
    entry.ignore = ignorePage;
    entry.referrer = base ? base.absoluteString() : QString();
    entry.command = command;
    {
      std::lock_guard<std::mutex> lock(pagesQueueLock_);
      // queuedLock_ has been released by now, so the two locks are not nested here.
      insertIntoQueue(std::move(entry));
    }
    ++n;
  }
  return n;
}

void WebCrawl::addLinks(const QStringList& links, int follow, const QString& command) {
  if (links.isEmpty()) return;
  // No base is given, so the follow mode lets all these links in and matters only for what is
  // found from them. A configured depth of 0 is raised to 1.
  queueLinks(links, {.follow = uint32_t(follow),
                     .levels = ctx_.levels_ == 0 ? 1 : int64_t(ctx_.levels_),
                     .ignorePage = follow == 3,
                     .command = command});
}

void WebCrawl::queryLinks(const QStringList& links) {
  if (links.isEmpty()) return;
  // The command marks these as start links: crawl patterns and the robots.txt check are skipped
  // for them, and their redirects are not held to a follow mode.
  queueLinks(links, {.filter = true, .levels = int64_t(ctx_.levels_), .command = QStringLiteral("Query")});
}

QStringList WebCrawl::queueItems(const QVariantList& items, const URL& base, uint32_t follow, int64_t levels,
                                 int64_t* queued) {
  QStringList links;
  for (const QVariant& item : items) {
    const QString link = item.toMap().value(QStringLiteral("link")).toString();
    if (!link.isEmpty()) links.append(link);
  }
  // The items lie one level below the feed: levels 3 becomes 2, while 1, 0 and negative values
  // become 0.
  const int64_t n =
      queueLinks(links, {.filter = true, .base = base, .follow = follow, .levels = levels < 2 ? 0 : levels - 1});
  // Adds to the caller's counter instead of setting it, so the caller has to initialize it. The
  // returned list holds every non-empty link, including those that were not queued.
  if (queued) *queued += n;
  return links;
}

bool WebCrawl::skipPage(const URL& url, const QString& current, const QString& command, const QString& message) {
  const QString s = web::simplifiedStringURL(url.absoluteString());
  if (s.isEmpty() || s.compare(web::simplifiedStringURL(current), Qt::CaseInsensitive) == 0) return false;
  {
    std::lock_guard<std::mutex> lock(queuedLock_);
    // The first caller to reach a redirect target claims it by inserting it and goes on; later
    // callers get true and must leave the page. A target that simplifies to the current link is no
    // duplicate and returned false above.
    if (!queued_.contains(s)) {
      queued_.insert(s);
      return false;
    }
  }
  if (!command.isEmpty())
    ctx_.logString(QStringLiteral("%1: Skipped %2: %3\n").arg(command, message, redacted(url)));
  else if (ctx_.verbose())
    ctx_.logString(QStringLiteral("Skipped %1: %2\n").arg(message, redacted(url)));
  return true;
}

bool WebCrawl::continueAfterError(const Error& error) {
  // Only a missing connection ends the crawl, by killing the robot so that the other threads stop
  // as well. Every other error returns true and is left to the caller.
  if (error.domain != web::kURLErrorDomain || error.code != web::kURLErrorNotConnectedToInternet) return true;
  if (!ctx_.killed()) writeTo(ctx_.console(), QStringLiteral("No Internet connection.\n"));
  ctx_.logString(QStringLiteral("No Internet connection.\n"));
  ctx_.kill();
  return false;
}

// ---- threads ----

void WebCrawl::detachThreads(bool thumbnails, int64_t count) {
  if (ctx_.killed()) return;
  std::lock_guard<std::mutex> lock(threadsLock_);
  // Starts as many threads as there is work and room for: with a maximum of 8, 6 running and a
  // count of 5, it starts 2.
  const int64_t free = ctx_.maxThreads_ - nThreads_.load();
  if (free <= 0) return;
  int64_t n = std::min(ctx_.maxThreads_, count);
  if (n <= 0) return;
  n = std::min(n, free);
  for (int64_t i = 0; i < n; ++i) {
    // Counted before the thread exists, so runQueue cannot read zero while a thread is still
    // starting.
    ++nThreads_;
    crawlThreads_.emplace_back([this, thumbnails] { thumbnails ? thumbnailThread() : pageThread(); });
  }
}

void WebCrawl::runQueue(bool thumbnails, const QString& command, const char* running, const char* finished) {
  if (!command.isEmpty() && ctx_.log()) ctx_.logString(QStringLiteral("%1...\n").arg(command));
  // Values that no real count can have, so the first round always prints a progress line.
  int64_t lastCount = -1, lastDone = -1;
  std::atomic<int64_t>& done1 = thumbnails ? nIconsDone_ : nPagesDone_;
  std::atomic<int64_t>& done2 = thumbnails ? nIconsFailed_ : ctx_.nRemoved_;
  while (!ctx_.killed()) {
    const int64_t r = nThreads_.load();
    if (FILE* c = ctx_.console()) {
      uint64_t queued;
      if (thumbnails) {
        std::lock_guard<std::mutex> lock(iconsLock_);
        queued = iconsQueue_.size();
      } else {
        std::lock_guard<std::mutex> lock(pagesQueueLock_);
        queued = pagesQueue_.size();
      }
      const int64_t count = int64_t(queued) + r, d = done1.load();
      if (count != lastCount || d != lastDone) {
        writeTo(c, QString::asprintf(running, int(count), int(d)));
        lastCount = count;
        lastDone = d;
      }
    }
    // Zero means the page queue is finished: handlePage calls detachThreads while its own thread
    // is still counted, so no page thread is left that could start another.
    if (r == 0) break;
    std::unique_lock<std::mutex> lock(threadsLock_);
    // The wait has no condition, so the 250 ms limit covers a notification that came before it and
    // also keeps the progress line moving.
    threadsEnded_.wait_for(lock, std::chrono::milliseconds(250));
  }
  // Every thread is joined before the driver returns, also after a kill
  // (downloads and waits end promptly then).
  for (;;) {
    // The threads are taken out of the list and joined without the lock, because an ending page
    // thread needs threadsLock_ to lower nThreads_. The loop repeats since a thread being joined
    // may have started others meanwhile.
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(threadsLock_);
      threads.swap(crawlThreads_);
    }
    if (threads.empty()) break;
    for (std::thread& t : threads) t.join();
  }
  // Written after the joins, when no crawl thread can still add to the patterns.
  if (crawlPatterns_ && !crawlPatterns_->writeToFile(crawlPatternsFile(), true))
    ctx_.logString(QStringLiteral("Couldn't write the crawl patterns to %1\n").arg(crawlPatternsFile()));
  const QString line = QString::asprintf(finished, int(done1.load()), int(done2.load()));
  if (ctx_.log()) ctx_.logString(line);
  writeTo(ctx_.console(), line);
}

void WebCrawl::pageThread() {
  std::unique_lock<std::mutex> lock(pagesQueueLock_);
  while (!ctx_.killed() && !pagesQueue_.empty()) {
    // The queue lock is held only to take an entry and to count it as done, never during
    // handlePage, which takes that lock itself.
    QueueEntry entry = pagesQueue_.takeFirst();
    lock.unlock();
    // An exception that left the thread function would end the whole process, so a page that
    // throws is logged and the thread goes on with the next one.
    try {
      handlePage(std::move(entry));
    } catch (const std::exception& e) {
      logError(QStringLiteral("queryPages: %1").arg(QString::fromUtf8(e.what())));
    }
    lock.lock();
    ++nPagesDone_;
    if (ctx_.killed()) break;
  }
  {
    // nThreads_ is lowered while pagesQueueLock_ is still held. A thread that queues links after
    // this one saw an empty queue therefore finds the free place when it calls detachThreads. This
    // fixes the lock order: never take pagesQueueLock_ while holding threadsLock_.
    std::lock_guard<std::mutex> threads(threadsLock_);
    --nThreads_;
  }
  lock.unlock();
  threadsEnded_.notify_all();
}

bool WebCrawl::removePage(const URL& url) {
  if (!ctx_.urlStorage_->removeDataForURL(url.absoluteString())) return false;
  // Callers must not hold pagesQueueLock_. The counter rises only when storage really removed
  // something, and it supplies the "removed" number in the closing line of runQueue.
  std::lock_guard<std::mutex> lock(pagesQueueLock_);
  ++ctx_.nRemoved_;
  return true;
}

QByteArray WebCrawl::downloadURL(const URL& url, const QString& referrer,
                                 const web::DownloadResponseOutputs& answers, bool asDelegate,
                                 DownloadContext* context) {
  // Without asDelegate none of the Crawler's answers apply: no size limit, type check, redirect
  // check or stop on a kill.
  return web::downloadSynchronousUsingReferrer(
      url, {.referrer = web::Referrer(referrer), .userAgent = web::downloadsUserAgent()}, answers,
      {.delegate = asDelegate ? crawler_.get() : nullptr,
       .context = context,
       .configuration = crawlSessionConfiguration()});
}

void WebCrawl::logAbortedDownload(const QString& line) {
  if (ctx_.log())
    ctx_.logString(line);
  else
    writeTo(stderr, QStringLiteral("Warning: ") + line);
}

void WebCrawl::handlePage(QueueEntry entry) {
  QString link = entry.link;
  URL url = web::URLWithStringOrPath(link);
  if (!url) return;
  const QString& command = entry.command;
  const QString& referrer = entry.referrer;
  // Applies only to links without a command. A forbidden page is not just left unfetched; a copy
  // stored earlier is removed too.
  if (command.isEmpty() && robots_ && robots_->disallowedDownload(url, crawler_.get())) {
    removePage(url);
    return;
  }
  // Start URLs are fetched whatever robots.txt says; the log tells so.
  if (!command.isEmpty() && robots_)
    ctx_.logString(QStringLiteral("%1: robots.txt not checked for %2\n").arg(command, redacted(url)));
  if (crawlDelays_) crawlDelays_->delayDownload(url, crawler_.get());
  // The waits above also end when the robot is killed, so that has to be told apart from a wait
  // that ran its course.
  if (ctx_.killed()) return;
  QString mime, encoding, lastModified;
  int64_t status = 0, expected = -1;
  URL forward;
  Error error;
  DownloadContext context;
  QByteArray data = downloadURL(url, referrer,
                                {.MIMEType = &mime,
                                 .encodingName = &encoding,
                                 .lastModified = &lastModified,
                                 .statusCode = &status,
                                 .forward = &forward,
                                 .error = &error,
                                 .expectedContentLength = &expected},
                                true, &context);
  // Must come before the errors are judged: a transfer broken off by the kill says nothing about
  // the page and must not lead to removePage.
  if (ctx_.killed()) return;
  if (!error && uint64_t(data.size()) > ctx_.downloadLimit()) error = crawlError(3);

  const bool redirectRefused = isCrawlError(error, 1) || isCrawlError(error, 2);
  // The final refusals, which also drop the stored page. Code 99 is left out because its target
  // will be tried again.
  if (redirectRefused || isCrawlError(error, 0) || isCrawlError(error, 3)) {
    if (redirectRefused && ctx_.log()) {
      const QString target = redacted(context.redirectTarget);
      const QString word = isCrawlError(error, 1) ? QStringLiteral("Duplicate") : QStringLiteral("Disallowed");
      if (!command.isEmpty())
        ctx_.logString(QStringLiteral("%1: %2 Redirect %3 => %4\n").arg(command, word, redacted(url), target));
      else if (ctx_.verbose())
        ctx_.logString(QStringLiteral("%1 Redirect: %2 => %3\n").arg(word, redacted(url), target));
    } else if (isCrawlError(error, 3)) {
      // A download given up at the size limit is always told.
      const QString size = QStringLiteral("over %1 bytes").arg(ctx_.downloadLimit());
      logAbortedDownload(command.isEmpty() ? QStringLiteral("Size: %1 (%2)\n").arg(redacted(url), size)
                                           : QStringLiteral("%1: Size %2 (%3)\n").arg(command, redacted(url), size));
    }
    removePage(url);
    return;
  }
  // A download ended by the time limit or the low-speed limit is always
  // told; the stored page stays (a temporary failure).
  const bool timedOut = error.code == web::kURLErrorTimedOut && error.domain == web::kURLErrorDomain;
  if (timedOut)
    logAbortedDownload(command.isEmpty() ? QStringLiteral("Timed out: %1 (%2)\n").arg(redacted(url), error.text)
                                         : QStringLiteral("%1: Timed out %2 (%3)\n").arg(command, redacted(url), error.text));
  const bool retryLater = isCrawlError(error, 99);
  if (error && !retryLater && !continueAfterError(error)) return;

  // With code 99 the transfer was stopped at the redirect, so the target comes from what
  // acceptRedirectResponse recorded and not from the download's own answer.
  const URL target = retryLater ? context.redirectTarget : forward;
  if (target) {
    if (skipPage(target, link, command, QStringLiteral("Redirect"))) return;
    if (!ctx_.urlStorage_->isURL(url.absoluteString(), target.absoluteString())) removePage(url);
    if (command.isEmpty()) {
      // The follow mode is measured from the redirecting address, not from the page that held the
      // link: in mode 1 a redirect from one host to another ends here. Start links skip this
      // check, so they may move to another host.
      if (!followsLink(entry.follow, url, target)) return;
      const QString s = target.absoluteString();
      if (web::stringURLIsBookmarklet(s)) return;
      if (isIgnoredLink(target, s)) {
        if (ctx_.verbose()) ctx_.logString(QStringLiteral("Ignored Redirect: %1\n").arg(redacted(target)));
        return;
      }
    } else {
      ctx_.logString(QStringLiteral("%1: Redirect %2 => %3\n").arg(command, redacted(url), redacted(target)));
    }
    if (retryLater) {
      // The target host's robots.txt is being fetched: try it again later.
      QueueEntry again = entry;
      again.link = target.absoluteString();
      // Without a command the entry goes through the robots.txt check at the top of handlePage on
      // its next turn, even if it began as a start link.
      again.command.clear();
      std::lock_guard<std::mutex> lock(pagesQueueLock_);
      // Pushed directly because skipPage has just put the target into queued_, so queueLinks would
      // reject it as a duplicate. It goes to the back, behind all that is waiting now, and this
      // thread's own loop will still find it.
      pagesQueue_.pushBack(std::move(again));
      return;
    }
    url = target;
    link = target.absoluteString();
  }

  // A body that stopped short, or whose transfer was ended by a limit, is
  // not a page.
  const bool cut = (expected >= 0 && data.size() < expected) || timedOut;
  if (!data.isEmpty() && web::isHTTPStatusCodeOkay(status) && !cut) {
    const int64_t queued = analyzePage({.url = url,
                                        .link = link,
                                        .referrer = referrer,
                                        .command = command,
                                        .ignore = entry.ignore,
                                        .follow = entry.follow,
                                        .levels = entry.levels,
                                        .data = data,
                                        .MIMEType = mime,
                                        .encodingName = encoding,
                                        .lastModified = lastModified});
    // New links may call for more threads than are left, since page threads end as soon as they
    // find the queue empty. This starts replacements up to the maximum.
    if (queued > 0) {
      int64_t count;
      {
        std::lock_guard<std::mutex> lock(pagesQueueLock_);
        count = int64_t(pagesQueue_.size());
      }
      detachThreads(false, count);
    }
    return;
  }
  // No usable data. Temporary failures keep the stored page.
  if (web::isHTTPStatusCodeTemporaryError(status) || web::isTemporaryNSURLError(&error) || cut) {
    if (!command.isEmpty() && status > 0)
      ctx_.logString(QStringLiteral("%1: %2 %3\n").arg(command).arg(status).arg(redacted(url)));
    else if (cut && ctx_.verbose())
      ctx_.logString(QStringLiteral("Cut: %1 (%2 of %3 bytes)\n").arg(redacted(url)).arg(data.size()).arg(expected));
    return;
  }
  // The status is looked at before the error, so an HTTP answer is reported by its number, and the
  // error code is logged only when there was no such answer.
  if (status > 0 && status != 200) {
    if (!command.isEmpty())
      ctx_.logString(QStringLiteral("%1: %2 %3\n").arg(command).arg(status).arg(redacted(url)));
    else if (ctx_.verbose())
      ctx_.logString(QStringLiteral("%1: %2\n").arg(status).arg(redacted(url)));
  } else if (status == 200 && ctx_.verbose()) {
    // An answer refused for its type (a document type that is not indexed).
    ctx_.logString(
        QStringLiteral("Refused %1: %2\n").arg(mime.isEmpty() ? QStringLiteral("type") : mime, redacted(url)));
  } else if (error && ctx_.verbose()) {
    ctx_.logString(QStringLiteral("Error %1: %2\n").arg(error.code).arg(redacted(url)));
  }
  // Reached by every answer that is neither usable nor temporary, including a status of 200 with
  // an empty body. The removal happens whether or not anything was logged.
  removePage(url);
}

// ---- drivers ----

void WebCrawl::queryPages() {
  ensureCrawler();
  int64_t count;
  {
    std::lock_guard<std::mutex> lock(pagesQueueLock_);
    count = int64_t(pagesQueue_.size());
  }
  if (count == 0 || ctx_.killed()) return;
  // Reset before the threads start, since they raise both counters and runQueue reports them for
  // this run alone.
  ctx_.nRemoved_ = 0;
  nPagesDone_ = 0;
  detachThreads(false, count);
  runQueue(false, update_ ? QStringLiteral("Updating Pages") : QStringLiteral("Querying Pages"), "%d links queued, %d done...\r",
           update_ ? "%d pages updated, %d removed.   \n" : "%d pages queried, %d removed.   \n");
}

void WebCrawl::updatePages() {
  // Makes queueLinks accept stored pages and selects the wording of the progress lines. It can be
  // cleared right after queryPages because all page threads have been joined by then.
  update_ = true;
  queryPages();
  update_ = false;
}

void WebCrawl::completePages() {
  // Restricts queueLinks to pages missing from storage, whatever their levels. The flag holds for
  // links found during the run; entries already waiting are fetched regardless.
  complete_ = true;
  queryPages();
  complete_ = false;
}

std::vector<QVariantMap> WebCrawl::pagesQueue() const {
  // Held for the whole copy, so the list shows one moment of the queue. Do not call this while
  // holding the lock.
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(pagesQueueLock_));
  std::vector<QVariantMap> out;
  out.reserve(pagesQueue_.size());
  pagesQueue_.forEach([&](const QueueEntry& e) {
    QVariantMap m;
    m.insert(QStringLiteral("Link"), e.link);
    m.insert(QStringLiteral("Levels"), qlonglong(e.levels));
    m.insert(QStringLiteral("Follow"), uint(e.follow));
    m.insert(QStringLiteral("Ignore"), e.ignore);
    if (!e.referrer.isEmpty()) m.insert(QStringLiteral("Referrer"), e.referrer);
    if (!e.command.isEmpty()) m.insert(QStringLiteral("Command"), e.command);
    out.push_back(std::move(m));
  });
  return out;
}

// ---- storage command 10 ----

void WebCrawl::cmdComplete(const QByteArray& record) {
  const uint32_t type = unsignedForKey(record, PageKey::TYPE);
  // Only records with bit 0x1, read as HTML below, or bit 0x40, read as feeds, are of use here.
  if ((type & 0x41) == 0) return;
  bool done = false;
  if (containsDataForKey(record, PageKey::DATA)) {
    const int64_t levels = signedForKey(record, PageKey::LEVL);
    const QString urlString = stringForKey(record, PageKey::URL);
    const QString ref = stringForKey(record, PageKey::REF);
    const bool startPage = ref.isEmpty() || ref == urlString;
    // Skips pages whose links were already at the last level: a record of type 1 with levels 0 and
    // a foreign referrer is left out. Start pages and types from 64 up are read even at levels 0.
    if (!(!startPage && levels < 1 && type < 64)) {
      const QByteArray bytes = dataForKey(record, PageKey::DATA);
      QStringDecoder utf8(QStringDecoder::Utf8);
      const QString page = utf8.decode(bytes);
      // Stored text that is not valid UTF-8 is not searched for links, though the thumbnail step
      // below still gets the record.
      if (!utf8.hasError()) {
        const URL url = web::URLWithStringOrPath(urlString);
        const uint32_t follow = unsignedForKey(record, PageKey::FOLL);
        if (type & 0x1) {
          URL base;
          QString refresh, robotsText;
          formats::PageFacts facts;
          facts.base = &base;
          facts.refresh = &refresh;
          facts.robots = &robotsText;
          formats::htmlFramesSet(page, facts);
          // A robots value of "none" rules out the refresh target as well as the links, while
          // "nofollow" below holds back only the links.
          if (robotsText.compare(u"none", Qt::CaseInsensitive) != 0) {
            const URL b = base ? base : url;
            const QString refreshURL = formats::headerRefresh(refresh);
            // On a start page the refresh target takes the place of the page and keeps its levels:
            // with levels 2 it is queued with 2, from any other page with 1.
            if (!refreshURL.isEmpty())
              queueLinks({refreshURL}, {.check = true,
                                        .filter = true,
                                        .base = b,
                                        .follow = follow,
                                        .levels = startPage ? levels : levels - 1});
            if (levels > 0 && (ctx_.ignoreNoFollow_ || !robotsText.contains(u"nofollow", Qt::CaseInsensitive))) {
              URL ignored;
              queueLinks(formats::filteredHtmlLinksContaining(page, QString(), !ctx_.ignoreNoFollow_, &ignored),
                         {.check = true, .filter = true, .base = b, .follow = follow, .levels = levels - 1});
            }
          }
        } else {
          // The levels are passed unreduced because queueItems takes one off itself.
          queueItems(feedItemsReader_ ? feedItemsReader_(page, url) : readFeedItems(page, url), url, follow, levels,
                     nullptr);
        }
        done = true;
      }
    }
  }
  // Independent of the link search above, so a page can count as done for its thumbnails alone.
  if (thumbnails_ && (type & 0x1) && queueThumbnails(record)) done = true;
  if (done) ++ctx_.nDone_;
}

// ---- update check of the stored pages (storage command 5) ----

void WebCrawl::cmdUpdate(const QByteArray& record) {
  if (record.isEmpty()) return;
  const QString url = stringForKey(record, PageKey::URL);
  if (url.isEmpty()) return;
  double interval = doubleForKey(record, PageKey::INTL);
  // Keeps the interval between 1 day and 90 days, in seconds: a page with an interval of two hours
  // is still checked at most daily.
  interval = std::clamp(interval, 86400.0, 7776000.0);
  // Holds the sum of the intervals, despite its name, until updatePagesOfStorage divides it by
  // numIntervals_.
  averageInterval_ += interval;
  ++numIntervals_;
  std::optional<double> lastCheck;
  // The first date present wins, in this order; the later keys only stand in when the earlier ones
  // are absent.
  for (uint32_t key : {PageKey::LSCH, PageKey::ADDE, PageKey::DATE}) {
    if (containsDateForKey(record, key)) {
      lastCheck = timeIntervalSinceReferenceDateForKey(record, key);
      break;
    }
  }
  const QString simplified = web::simplifiedStringURL(url);
  std::unique_lock<std::mutex> queuedLock(queuedLock_);
  if (!queued_.contains(simplified)) {
    if (lastCheck) {
      const double elapsed = RobotContext::now() - *lastCheck;
      // A days_ setting other than 0 replaces the page's own interval: with 7, a page is due once
      // 604800 seconds have passed. A record without any of the dates is never due.
      const bool due = ctx_.days_ != 0 ? elapsed >= double(ctx_.days_) * 86400.0 : elapsed >= interval;
      if (due) {
        QueueEntry entry;
        entry.link = url;
        entry.referrer = stringForKey(record, PageKey::REF);
        // Taken while queuedLock_ is held. Code that needs both locks has to take them in this
        // order, or two threads could block each other.
        std::lock_guard<std::mutex> lock(pagesQueueLock_);
        insertIntoQueue(std::move(entry));
      }
    }
    // Marked even when the page is not due, so a link to it found later in the crawl is not queued
    // either.
    queued_.insert(simplified);
  }
  ++ctx_.nDone_;
}

uint64_t WebCrawl::updatePagesOfStorage() {
  // The intervals of this check only (a killed robot runs no command).
  if (!ctx_.killed()) {
    averageInterval_ = 0;
    numIntervals_ = 0;
  }
  const uint64_t n = commands().executeCommand(CmdUpdate);
  // Guards the division when the command met no usable record. Intervals of 1 and 3 days add up to
  // 345600 seconds and print as 2.0 days.
  if (numIntervals_ != 0) {
    const QString line = QString::asprintf("...average interval of %d files is %.1f days\n", int(numIntervals_),
                                           averageInterval_ / double(numIntervals_) / 86400.0);
    ctx_.logString(line);
    writeTo(ctx_.console(), line);
  }
  return n;
}

}  // namespace orvix::robot
