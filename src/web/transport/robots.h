// robots.txt rules for the web crawl: whether a URL may be fetched under its
// host's robots.txt, and the wait that the host's "Crawl-delay" asks for.
//
//   Robots robots(downloadsUserAgent(), baseDirectory + "/Robots");
//   if (!robots.disallowedDownload(url, &crawler)) fetch(url);
//   switch (robots.disallowedForward(redirectTarget, &crawler)) { ... }
//
// Each host's robots.txt is fetched once per object, the first time one of
// its URLs is checked, and parsed into rule tables kept for the object's
// life. Only groups addressed to all robots ("User-agent: *") count. Rules
// are matched against the lower-case host followed by the URL's path (never
// the query); allow rules win over disallow rules whatever their length;
// "*" matches any run of characters, "?" one character, a trailing "$"
// makes a rule without "*" exact.
//
// The raw file is kept in the cache folder as "<host>.txt" (a host that
// cannot be a plain file name there is not cached). A cache file younger
// than a day replaces the download; an older one is fetched again, and is
// still used when the fetch gets no answer at all. In offline mode
// (setStatic) only cache files are read, whatever their age, and nothing is
// waited for; when offline mode ends, the hosts looked up during it are
// forgotten with their rules, so the next check fetches their robots.txt
// as if offline mode had never been on.
//
// Thread-safe: any number of crawler threads check at once; exactly one
// fetches a given host while the others wait for it. Waits happen outside
// the locks on the object's clock.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "web/transport/crawl_clock.h"
#include "web/transport/download_request.h"
#include "web/urls/url.h"

namespace orvix::web {

// The question a robots check asks during a crawl-delay wait.
class RobotsDelegate {
 public:
  virtual ~RobotsDelegate() = default;
  // YES ends the wait; the URL then counts as disallowed.
  virtual bool cancelRobots() = 0;
};

class Robots : public DownloadRequestDelegate {
 public:
  // Answers of disallowedForward.
  enum Forward : int { kForwardAllowed = 0, kForwardUndecided = 1, kForwardDisallowed = 2 };

  // How long a cache file replaces the download (online).
  static constexpr double kCacheLifetimeSeconds = 86400.0;
  // The largest honoured Crawl-delay.
  static constexpr int kMaximumCrawlDelay = 15;

  // The shared instance if one was made.
  static Robots* currentRobots();
  // Makes the shared instance on the first call; later calls return it and
  // ignore their arguments. Safe from any thread.
  static Robots& sharedRobotsWithUserAgent(const QString& userAgent, const QString& cacheDirectory);

  // A null user agent sends the transport's default; a null cache folder
  // keeps no files. clock null: the monotonic clock.
  explicit Robots(const QString& userAgent = QString(), const QString& cacheDirectory = QString(),
                  CrawlClock* clock = nullptr);
  ~Robots() override;
  Robots(const Robots&) = delete;
  Robots& operator=(const Robots&) = delete;

  QString userAgent() const;
  void setUserAgent(const QString& userAgent);
  // The setter expands a leading "~", creates the folder with its parents
  // and keeps the path, or null when that fails.
  QString cacheDirectory() const;
  void setCacheDirectory(const QString& directory);
  bool isStatic() const;
  void setStatic(bool isStatic);

  // YES when the URL must not be fetched. Fetches the host's robots.txt
  // first when needed and waits out its crawl delay. Non-HTTP URLs are
  // allowed.
  bool disallowedDownload(const URL& url, RobotsDelegate* delegate = nullptr);
  // For a redirect target; never fetches.
  int disallowedForward(const URL& url, RobotsDelegate* delegate = nullptr);
  // Rule evaluation and crawl delay for a URL and its lower-case host.
  bool disallowedURL(const URL& url, const QString& host, bool downloaded, RobotsDelegate* delegate);
  // Parses robots.txt text into the tables of the host. YES when the text
  // held a "User-agent:" line. RTF text and nil are refused.
  bool addRobots(const QString& text, const QString& host);
  // Loads the host's robots.txt from the cache or the network and parses it.
  void downloadRobotsForURL(const URL& url, const QString& host);

  // The cache file of a host; null without a cache folder or for a host
  // that cannot name a file inside it.
  QString cachePathForHost(const QString& host) const;

  // The key rules are matched against: host followed by the URL's path.
  static QString ruleKey(const QString& host, const URL& url);

  // Transport questions while robots.txt is fetched.
  bool shouldCancelURLSession(void* context, Error* error) override;
  bool acceptResponse(DownloadRequestTask* task, const URLResponse& response, void* context, Error* error) override;
  // A robots.txt longer than MaximumRobotsFileSize is given up (and read as
  // no answer).
  bool shouldContinueDownloadingRequest(DownloadRequestTask* task, const URLRequest& request,
                                        const QByteArray& receivedData, void* context, Error* error) override;
  static constexpr qsizetype MaximumRobotsFileSize = 512 * 1024;

 private:
  // allow_.wholeHosts also holds the hosts whose robots.txt recorded
  // nothing (every URL allowed).
  struct RuleSet {
    QSet<QString> wholeHosts;
    QSet<QString> links;
    QHash<QString, QStringList> prefixes;
    // Wildcard patterns by the host they start with; patterns whose host
    // holds "*", "?" or "/" can match other hosts' keys and are kept apart.
    QHash<QString, QStringList> wildcardsByHost;
    QStringList otherWildcards;
    bool matches(const QString& host, const QString& key) const;
  };
  bool addRobotsRule(const QString& host, const QString& value, RuleSet& rules, bool isAllow);
  void forgetStaticHosts();
  static bool isUsableHostFileName(const QString& host);

  CrawlClock& clock_;
  mutable std::mutex lockSettings_;
  QString cache_;
  QString userAgent_;
  bool isStatic_ = false;

  std::mutex lockHosts_;
  std::condition_variable hostFetched_;
  QSet<QString> downloadingHosts_;
  QSet<QString> downloadedHosts_;
  QSet<QString> staticHosts_;  // looked up in offline mode

  std::mutex lockDisallow_;
  QHash<QString, int> crawlerDelays_;
  QHash<QString, double> crawlerTimes_;
  RuleSet allow_;
  RuleSet disallow_;
};

// A log line for a URL fetched without asking robots.txt (start URLs, a
// crawl told to ignore the rules), without user and password.
void logRobotsBypass(const URL& url, const QString& reason);

}  // namespace orvix::web
