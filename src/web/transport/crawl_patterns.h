// Learned forwarding links: a URL on a site whose query carries the real
// destination in one parameter, answered with a redirect to it.
//
// CrawlPatterns learns such forwarders from the redirects a crawl follows and
// rewrites later links of a learned forwarder straight to their destination.
// A pattern is the forwarder (host and path) with the name of the parameter
// that holds the destination, in one of three decodings of its value:
// unescaped (as written), standard-escaped (escapes of ASCII characters
// decoded) and full-escaped (all escapes decoded as UTF-8).
//
//   CrawlPatterns patterns(path);            // empty when there is no file
//   patterns.addForwardFrom(requested, redirectedTo);
//   URL direct = patterns.applyToURL(link); // nil when no pattern applies
//   patterns.writeToFile(path, true);
//
// The file "_crawl-patterns" is a run of keyed string records (see
// docs/formats/crawl-patterns.md). Loading bounds every string and the
// number of patterns and drops a variant whose two lists differ in length.
//
// Thread-safe: each variant and the host set have their own lock; the host
// lock is always taken before a variant lock.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

#include "web/transport/http_request.h"
#include "web/urls/query_scanners.h"
#include "web/urls/url.h"

namespace orvix::web {

class CrawlPatterns {
 public:
  enum Variant { kUnescaped = 0, kFullEscaped = 1, kStandardEscaped = 2 };
  // Bounds of a loaded file: longer strings or more patterns make the
  // variant empty.
  static constexpr qsizetype kMaximumStringLength = 8192;
  static constexpr qsizetype kMaximumPatterns = 1000000;

  static CrawlPatterns& sharedCrawlPatterns();
  // Makes the shared instance from the file on the first call; later calls
  // return it and ignore the path. Safe from any thread.
  static CrawlPatterns& sharedCrawlPatternsWithContentsOfFile(const QString& path);

  CrawlPatterns();
  // The file's patterns; empty when the file is missing, unreadable or no
  // valid keyed-record file.
  explicit CrawlPatterns(const QString& path);
  // The patterns of file data (as read from a patterns file).
  static CrawlPatterns fromData(const QByteArray& data);
  CrawlPatterns(CrawlPatterns&& other) noexcept;

  // The file's bytes; empty for an object without patterns.
  QByteArray data() const;
  // NO for an empty path or when writing fails.
  bool writeToFile(const QString& path, bool atomically) const;

  // The URL's query parameters; when it has none but its query holds
  // "&http", the one parameter "&" with the text after that "&"; else nil.
  static std::optional<QueryParameters> queryParamsForURL(const URL& url);

  // Learns from a redirect from → to. YES when it fits a pattern (new or
  // known).
  bool addForwardFrom(const URL& from, const URL& to);
  // The same for a redirect request (GET only, neither file nor data URL).
  bool addForwardFrom(const URL& from, const URLRequest& request);

  // The destination of a link of a learned forwarder, nil when none applies.
  URL applyToURL(const URL& url) const;
  URL applyToRequest(const URLRequest& request) const;
  URL applyToStringURL(const QString& s) const;
  // For link keys stored without a scheme.
  URL applyToStringURLWithoutScheme(const QString& s) const;

  // Pattern counts, for tests and statistics.
  qsizetype numberOfPatterns(Variant variant) const;
  bool isEmpty() const;

 private:
  struct Patterns {
    mutable std::mutex lock;
    QSet<QString> keys;
    QStringList forwards;
    QStringList params;
  };
  void loadData(const QByteArray& data);
  bool learn(Variant variant, const QueryParameters& params, const QString& target, const QString& trimmed,
             const QString& forwarder, const QString& host);
  URL apply(Variant variant, const QString& forwarder, const QueryParameters& params) const;
  static QString decode(Variant variant, const QString& value);

  Patterns variants_[3];
  mutable std::mutex hostsLock_;
  QSet<QString> hosts_;
};

}  // namespace orvix::web
