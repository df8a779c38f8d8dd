#include "web/transport/robots.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <QStringDecoder>
#include <atomic>

#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "services/tilde_paths.h"
#include "text/config_lines.h"
#include "text/string_construction.h"
#include "text/wildcard.h"
#include "web/urls/link_classification.h"
#include "web/urls/url_classification.h"
#include "web/transport/url_errors.h"

namespace orvix::web {

namespace {

std::atomic<Robots*> gCurrentRobots{nullptr};

// The leading integer of a value: "2.5" gives 2, text without digits 0.
int64_t leadingInteger(const QString& s) {
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  int64_t value = 0;
  for (; i < s.size() && s[i].isDigit() && s[i].unicode() < 128; ++i) {
    value = std::min<int64_t>(value * 10 + (s[i].unicode() - '0'), 1000000);
  }
  return negative ? -value : value;
}

QString decodeUTF8Strictly(const QByteArray& data) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(data);
  if (decoder.hasError()) return QString();
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

Robots* Robots::currentRobots() { return gCurrentRobots.load(); }

Robots& Robots::sharedRobotsWithUserAgent(const QString& userAgent, const QString& cacheDirectory) {
  static Robots* shared = [&] {
    auto* robots = new Robots(userAgent, cacheDirectory);
    gCurrentRobots.store(robots);
    return robots;
  }();
  return *shared;
}

Robots::Robots(const QString& userAgent, const QString& cacheDirectory, CrawlClock* clock)
    : clock_(clock ? *clock : CrawlClock::monotonic()), userAgent_(userAgent) {
  crawlerDelays_.reserve(4096);
  crawlerTimes_.reserve(4096);
  downloadedHosts_.reserve(4096);
  downloadingHosts_.reserve(32);
  setCacheDirectory(cacheDirectory);
}

Robots::~Robots() {
  Robots* self = this;
  gCurrentRobots.compare_exchange_strong(self, nullptr);
}

QString Robots::userAgent() const {
  std::lock_guard<std::mutex> lock(lockSettings_);
  return userAgent_;
}

void Robots::setUserAgent(const QString& userAgent) {
  std::lock_guard<std::mutex> lock(lockSettings_);
  userAgent_ = userAgent;
}

QString Robots::cacheDirectory() const {
  std::lock_guard<std::mutex> lock(lockSettings_);
  return cache_;
}

void Robots::setCacheDirectory(const QString& directory) {
  QString path;
  if (!directory.isEmpty()) {
    path = services::expandTildeInPath(directory);
    if (!services::createPath(path)) path = QString();
  }
  std::lock_guard<std::mutex> lock(lockSettings_);
  cache_ = path;
}

bool Robots::isStatic() const {
  std::lock_guard<std::mutex> lock(lockSettings_);
  return isStatic_;
}

void Robots::setStatic(bool value) {
  bool leaving = false;
  {
    std::lock_guard<std::mutex> lock(lockSettings_);
    leaving = isStatic_ && !value;
    isStatic_ = value;
  }
  if (leaving) forgetStaticHosts();
}

void Robots::forgetStaticHosts() {
  // Hosts looked up in offline mode got only what their cache file held (or
  // nothing): they are looked up again, as if never seen, by the next check.
  QSet<QString> hosts;
  {
    std::lock_guard<std::mutex> lock(lockHosts_);
    hosts.swap(staticHosts_);
    for (const QString& host : hosts) downloadedHosts_.remove(host);
  }
  if (hosts.isEmpty()) return;
  std::lock_guard<std::mutex> lock(lockDisallow_);
  for (const QString& host : hosts) {
    const QString start = host + u'/';
    for (RuleSet* rules : {&allow_, &disallow_}) {
      rules->wholeHosts.remove(host);
      rules->links.removeIf([&](const QString& key) { return key.startsWith(start); });
      rules->prefixes.remove(host);
      rules->wildcardsByHost.remove(host);
      rules->otherWildcards.removeIf([&](const QString& pattern) { return pattern.startsWith(start); });
    }
    crawlerDelays_.remove(host);
    crawlerTimes_.remove(host);
  }
}

QString Robots::ruleKey(const QString& host, const URL& url) { return host + url.rawPath(); }

bool Robots::isUsableHostFileName(const QString& host) {
  // The host names a file directly inside the cache folder: no separator,
  // no NUL, not "." or "..", and short enough for one path component.
  if (host.isEmpty() || host.contains(u'/') || host.contains(QChar(0)) || host == QLatin1String(".") ||
      host == QLatin1String("..")) {
    return false;
  }
  return (host + QLatin1String(".txt")).toUtf8().size() <= 255;
}

QString Robots::cachePathForHost(const QString& host) const {
  const QString folder = cacheDirectory();
  if (folder.isEmpty() || !isUsableHostFileName(host)) return QString();
  const QString path = QDir(folder).filePath(host + QLatin1String(".txt"));
  if (QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath()) return QString();
  return path;
}

// ---------------------------------------------------------------------------
// Checks

bool Robots::disallowedDownload(const URL& url, RobotsDelegate* delegate) {
  if (url.isNull() || !isHTTPURL(url)) return false;
  const QString host = url.host().toLower();
  bool downloaded = false;
  if (!host.isEmpty()) {
    std::unique_lock<std::mutex> lock(lockHosts_);
    if (!downloadedHosts_.contains(host)) {
      if (downloadingHosts_.contains(host)) {
        hostFetched_.wait(lock, [&] { return !downloadingHosts_.contains(host); });
      } else {
        downloadingHosts_.insert(host);
        const bool offline = isStatic();
        lock.unlock();
        try {
          downloadRobotsForURL(url, host);
        } catch (...) {
          // A failed fetch leaves the host without rules.
        }
        lock.lock();
        downloadingHosts_.remove(host);
        downloadedHosts_.insert(host);
        if (offline) staticHosts_.insert(host);
        downloaded = true;
        hostFetched_.notify_all();
      }
    }
  }
  return disallowedURL(url, host, downloaded, delegate);
}

int Robots::disallowedForward(const URL& url, RobotsDelegate* delegate) {
  if (url.isNull() || !isHTTPURL(url)) return kForwardDisallowed;
  const QString host = url.host().toLower();
  {
    std::lock_guard<std::mutex> lock(lockHosts_);
    if (downloadingHosts_.contains(host)) return kForwardUndecided;
  }
  return disallowedURL(url, host, false, delegate) ? kForwardDisallowed : kForwardAllowed;
}

bool Robots::RuleSet::matches(const QString& host, const QString& key) const {
  if (wholeHosts.contains(host) || links.contains(key)) return true;
  const auto p = prefixes.constFind(host);
  if (p != prefixes.cend()) {
    for (const QString& prefix : *p) {
      if (key.startsWith(prefix)) return true;
    }
  }
  auto anyMatch = [&](const QStringList& patterns) {
    for (const QString& pattern : patterns) {
      if (text::isLikeWildcard(key, pattern)) return true;
    }
    return false;
  };
  if (host.contains(u'/')) {
    // A decoded host with "/" in it can begin with another host's patterns.
    for (const QStringList& patterns : wildcardsByHost) {
      if (anyMatch(patterns)) return true;
    }
  } else {
    const auto w = wildcardsByHost.constFind(host);
    if (w != wildcardsByHost.cend() && anyMatch(*w)) return true;
  }
  return anyMatch(otherWildcards);
}

bool Robots::disallowedURL(const URL& url, const QString& host, bool downloaded, RobotsDelegate* delegate) {
  const QString key = ruleKey(host, url);
  std::unique_lock<std::mutex> lock(lockDisallow_);
  bool disallowed = false;
  if (!allow_.matches(host, key)) disallowed = disallow_.matches(host, key);
  if (disallowed || downloaded || isStatic()) return disallowed;

  const auto delay = crawlerDelays_.constFind(host);
  if (delay == crawlerDelays_.cend() || *delay < 1) return false;
  const double now = clock_.now();
  const double remaining = crawlerTimes_.value(host, 0.0) + *delay - now;
  if (remaining <= 0) {
    crawlerTimes_[host] = now;
    return false;
  }
  // Reserve the slot, then wait outside the lock.
  crawlerTimes_[host] = now + remaining;
  lock.unlock();
  std::function<bool()> cancel;
  if (delegate) cancel = [delegate] { return delegate->cancelRobots(); };
  return sleepUnlessCancelled(clock_, remaining, cancel);
}

// ---------------------------------------------------------------------------
// Parsing

bool Robots::addRobotsRule(const QString& host, const QString& value, RuleSet& rules, bool isAllow) {
  if (!value.startsWith(u'/')) return false;
  if (value.size() == 1) {
    rules.wholeHosts.insert(host);
    return true;
  }
  auto withoutDollars = [](QString v) {
    while (v.endsWith(u'$')) v.chop(1);
    return v;
  };
  if (value.contains(u'*')) {
    const QString pattern = host + withoutDollars(value);
    if (host.contains(u'*') || host.contains(u'?') || host.contains(u'/')) {
      rules.otherWildcards.append(pattern);
    } else {
      rules.wildcardsByHost[host].append(pattern);
    }
  } else if (value.endsWith(u'$')) {
    rules.links.insert(host + withoutDollars(value));
  } else {
    QStringList& list = rules.prefixes[host];
    if (list.isEmpty()) list.reserve(16);
    list.append(host + value);
  }
  return !isAllow;
}

bool Robots::addRobots(const QString& text, const QString& host) {
  if (text.isNull()) return false;
  if (text.startsWith(QLatin1String("{\\rtf1")) && text.endsWith(u'}')) return false;
  const QStringList lines = text::configLines(text);
  const QString kUserAgent = QStringLiteral("User-agent:");
  const QString kDisallow = QStringLiteral("Disallow:");
  const QString kAllow = QStringLiteral("Allow:");
  const QString kCrawlDelay = QStringLiteral("Crawl-delay:");

  std::lock_guard<std::mutex> lock(lockDisallow_);
  bool agentRun = false;
  bool applies = false;
  bool sawAgent = false;
  bool recorded = false;
  for (const QString& line : lines) {
    QString value = text::configValueForKey(line, kUserAgent);
    if (!value.isNull()) {
      const bool all = value == QLatin1String("*");
      applies = agentRun ? (applies || all) : all;
      agentRun = true;
      sawAgent = true;
      continue;
    }
    enum { None, Disallow, Allow, Delay } kind = None;
    if (!(value = text::configValueForKey(line, kDisallow)).isNull()) {
      kind = Disallow;
    } else if (!(value = text::configValueForKey(line, kAllow)).isNull()) {
      kind = Allow;
    } else if (!(value = text::configValueForKey(line, kCrawlDelay)).isNull()) {
      kind = Delay;
    }
    if (kind == None) continue;
    agentRun = false;
    if (!applies) continue;
    switch (kind) {
      case Disallow:
        if (addRobotsRule(host, value, disallow_, false)) recorded = true;
        break;
      case Allow:
        // Allow rules count as recorded only when they allow everything.
        addRobotsRule(host, value, allow_, true);
        if (value == QLatin1String("/")) recorded = true;
        break;
      case Delay:
        crawlerDelays_[host] = static_cast<int>(std::min<int64_t>(leadingInteger(value), kMaximumCrawlDelay));
        crawlerTimes_[host] = clock_.now();
        break;
      case None:
        break;
    }
  }
  if (!recorded) allow_.wholeHosts.insert(host);
  return sawAgent;
}

// ---------------------------------------------------------------------------
// Fetching

void Robots::downloadRobotsForURL(const URL& url, const QString& host) {
  const QString cachePath = cachePathForHost(host);
  const bool offline = isStatic();
  QString stale;
  bool readableCache = false;
  if (!cachePath.isNull()) {
    QFile file(cachePath);
    if (file.open(QIODevice::ReadOnly)) {
      const QString text = decodeUTF8Strictly(file.readAll());
      if (!text.isNull()) {
        const QDateTime modified = QFileInfo(cachePath).lastModified();
        const double age = modified.isValid() ? modified.secsTo(QDateTime::currentDateTimeUtc()) : 0.0;
        if (offline || (age >= 0 && age < kCacheLifetimeSeconds)) {
          addRobots(text, host);
          return;
        }
        stale = text;
        readableCache = true;
      }
    }
  }
  if (offline) return;

  const QString scheme = url.scheme().toLower();
  const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
  const QString robotsString = url.hasPort() && url.port() != 0
                                   ? QStringLiteral("%1://%2:%3/robots.txt").arg(scheme, hostPart).arg(url.port())
                                   : QStringLiteral("%1://%2/robots.txt").arg(scheme, hostPart);
  const URL robotsURL = URL::fromString(robotsString);
  if (robotsURL.isNull()) return;

  QString mimeType;
  QString encodingName;
  int64_t status = 0;
  Error error;
  // A robots.txt is small: a fetch has a minute at most, and a server that
  // trickles is given up (RFC 9309 asks crawlers to read 500 KiB at least).
  URLSessionConfiguration limits = URLSessionConfiguration::defaultSessionConfiguration();
  limits.timeoutIntervalForResource = 60;
  limits.lowSpeedLimit = 1024;
  limits.lowSpeedTime = 30;
  const QByteArray data = downloadSynchronousUsingReferrer(
      robotsURL, {.userAgent = userAgent()},
      {.MIMEType = &mimeType, .encodingName = &encodingName, .statusCode = &status, .error = &error},
      {.delegate = this, .configuration = limits});
  if (error.code == kURLErrorTimedOut || data.size() > MaximumRobotsFileSize)
    logWarning(QStringLiteral("robots.txt given up: %1").arg(error ? error.text : redactedStringURL(robotsURL)));
  if (status == 0 && data.isEmpty()) {
    // No answer at all (the network failed): an expired cache file is still
    // better than no rules.
    if (readableCache) addRobots(stale, host);
    return;
  }
  QString text;
  if (!data.isEmpty() && isHTTPStatusCodeOkay(status) && (mimeType.isEmpty() || isTextMIMEType(mimeType))) {
    const uint64_t encoding = text::stringEncodingForCharsetName(encodingName);
    text = encoding ? text::stringWithData(data, encoding) : decodeUTF8Strictly(data);
  }
  if (text.isNull()) {
    // The host answered without usable rules: its old file no longer holds.
    if (readableCache) QFile::remove(cachePath);
    return;
  }
  const bool sawAgent = addRobots(text, host);
  if (!cachePath.isNull() && sawAgent) {
    writeFileAtomically(cachePath, text.toUtf8());
  } else if (readableCache) {
    QFile::remove(cachePath);
  }
}

bool Robots::shouldCancelURLSession(void*, Error*) { return false; }

bool Robots::acceptResponse(DownloadRequestTask*, const URLResponse& response, void*, Error*) {
  if (!response.MIMEType().isEmpty() && !isTextMIMEType(response.MIMEType())) return false;
  return isHTTPStatusCodeOkay(response.statusCode());
}

bool Robots::shouldContinueDownloadingRequest(DownloadRequestTask*, const URLRequest&, const QByteArray& receivedData,
                                              void*, Error*) {
  return receivedData.size() <= MaximumRobotsFileSize;
}

void logRobotsBypass(const URL& url, const QString& reason) {
  logInfo(QStringLiteral("robots.txt not consulted for %1: %2").arg(redactedStringURL(url), reason));
}

}  // namespace orvix::web
