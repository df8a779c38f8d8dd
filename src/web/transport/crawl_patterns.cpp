#include "web/transport/crawl_patterns.h"

#include <QFile>
#include "platform/atomic_file.h"
#include <atomic>

#include "storage/keyed_data.h"
#include "text/string_compare.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

namespace {

using storage::fourCharCode;

// The two record keys of one variant in saved data. They are part of the file format: changing one
// cuts off the patterns already saved under it.
struct VariantKeys {
  uint32_t forwards;
  uint32_t params;
};
// By Variant: unescaped, full-escaped, standard-escaped.
constexpr VariantKeys kFileKeys[3] = {
    {fourCharCode("UFWD"), fourCharCode("UPRM")},
    {fourCharCode("EFWD"), fourCharCode("EPRM")},
    {fourCharCode("SFWD"), fourCharCode("SPRM")},
};

// The scheme is left out, so a pattern learned over http also applies to the same host and path
// over https.
QString forwarderOf(const URL& url) { return url.host() + url.rawPath(); }

// Undoes forwarderOf, because saved data holds no separate host: "a.org/r" gives "a.org".
QString hostOfForwarder(const QString& forwarder) {
  const qsizetype slash = forwarder.indexOf(u'/');
  return slash < 0 ? forwarder : forwarder.left(slash);
}

bool isGetToWebURL(const URLRequest& request) {
  return !request.isNull() && request.HTTPMethod().compare(QLatin1String("GET"), Qt::CaseInsensitive) == 0 &&
         !request.url().isFileURL() && !isDataURL(request.url());
}

}  // namespace

CrawlPatterns& CrawlPatterns::sharedCrawlPatterns() {
  static CrawlPatterns* shared = new CrawlPatterns();
  return *shared;
}

// The path counts on the first call only; later calls return the same instance whatever they pass.
// This instance is separate from sharedCrawlPatterns().
CrawlPatterns& CrawlPatterns::sharedCrawlPatternsWithContentsOfFile(const QString& path) {
  static CrawlPatterns* shared = new CrawlPatterns(path);
  return *shared;
}

CrawlPatterns::CrawlPatterns() {
  for (Patterns& p : variants_) p.keys.reserve(4096);
  hosts_.reserve(4096);
}

// An empty path or a file that cannot be opened leaves the set empty, with no error reported.
CrawlPatterns::CrawlPatterns(const QString& path) : CrawlPatterns() {
  if (path.isEmpty()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  loadData(file.readAll());
}

// Mutexes cannot be moved, so the contents are taken out under the other object's locks while this
// object keeps its own fresh ones. Those need no locking here, as no other thread can know the new
// object yet.
CrawlPatterns::CrawlPatterns(CrawlPatterns&& other) noexcept {
  std::lock_guard<std::mutex> hosts(other.hostsLock_);
  hosts_ = std::move(other.hosts_);
  for (int v = 0; v < 3; ++v) {
    std::lock_guard<std::mutex> lock(other.variants_[v].lock);
    variants_[v].keys = std::move(other.variants_[v].keys);
    variants_[v].forwards = std::move(other.variants_[v].forwards);
    variants_[v].params = std::move(other.variants_[v].params);
  }
}

CrawlPatterns CrawlPatterns::fromData(const QByteArray& data) {
  CrawlPatterns patterns;
  patterns.loadData(data);
  return patterns;
}

// Adds the saved patterns to those already held. Each variant is taken whole or dropped whole, and
// a dropped one does not affect the other two.
void CrawlPatterns::loadData(const QByteArray& data) {
  if (!storage::isValid(data)) return;
  for (int v : {kUnescaped, kFullEscaped, kStandardEscaped}) {
    const VariantKeys keys = kFileKeys[v];
    const uint64_t forwardRecords = storage::numberOfStringsForKey(data, keys.forwards);
    const uint64_t paramRecords = storage::numberOfStringsForKey(data, keys.params);
    // Forwarders and parameters are paired by position alone, so unequal counts make the whole
    // variant unusable.
    if (forwardRecords != paramRecords || forwardRecords > static_cast<uint64_t>(kMaximumPatterns)) continue;
    QStringList forwards;
    QStringList params;
    storage::addStringsForKey(data, keys.forwards, &forwards);
    storage::addStringsForKey(data, keys.params, &params);
    // A record that is no UTF-8 is skipped by the reader and would pair the
    // lists wrongly: such a variant is dropped.
    if (static_cast<uint64_t>(forwards.size()) != forwardRecords ||
        static_cast<uint64_t>(params.size()) != paramRecords) {
      continue;
    }
    bool bounded = true;
    // The count checks above guarantee lists of equal length, so one index serves both.
    for (qsizetype i = 0; i < forwards.size() && bounded; ++i) {
      bounded = !forwards[i].isEmpty() && !params[i].isEmpty() && forwards[i].size() <= kMaximumStringLength &&
                params[i].size() <= kMaximumStringLength;
    }
    if (!bounded) continue;
    Patterns& p = variants_[v];
    std::lock_guard<std::mutex> hosts(hostsLock_);
    std::lock_guard<std::mutex> lock(p.lock);
    for (qsizetype i = 0; i < forwards.size(); ++i) {
      const QString key = forwards[i] + u'?' + params[i];
      // Duplicates are skipped in both lists together, which keeps them the same length.
      if (p.keys.contains(key)) continue;
      p.keys.insert(key);
      p.forwards.append(forwards[i]);
      p.params.append(params[i]);
      hosts_.insert(hostOfForwarder(forwards[i]));
    }
  }
}

// Both lists of a variant are written under one lock, so their counts match as loadData demands.
// The key set and the hosts are not saved; loadData rebuilds them.
QByteArray CrawlPatterns::data() const {
  QByteArray data;
  for (int v : {kUnescaped, kFullEscaped, kStandardEscaped}) {
    const Patterns& p = variants_[v];
    std::lock_guard<std::mutex> lock(p.lock);
    storage::addStrings(data, p.forwards, kFileKeys[v].forwards);
    storage::addStrings(data, p.params, kFileKeys[v].params);
  }
  return data;
}

bool CrawlPatterns::writeToFile(const QString& path, bool atomically) const {
  if (path.isEmpty()) return false;
  // The bytes are collected before the file is touched, so no lock is held during disk access.
  const QByteArray bytes = data();
  return writeFileAtomicallyOrInPlace(path, bytes, atomically);
}

std::optional<QueryParameters> CrawlPatterns::queryParamsForURL(const URL& url) {
  std::optional<QueryParameters> params = queryParams(url);
  if (params && !params->isEmpty()) return params;
  const QString query = url.query();
  if (!query.isEmpty()) {
    const qsizetype at = query.indexOf(QLatin1String("&http"));
    if (at >= 0) return QueryParameters{{QStringLiteral("&"), query.mid(at + 1)}};
  }
  return std::nullopt;
}

// Callers treat a null result as a value that does not fit the variant.
QString CrawlPatterns::decode(Variant variant, const QString& value) {
  switch (variant) {
    case kUnescaped: return value;
    case kFullEscaped: return stringByRemovingPercentEncoding(value);
    case kStandardEscaped: {
      QString copy = value;
      // The conversion works in place and returns the new length. data() detaches the copy first,
      // so the caller's string stays unchanged.
      const uint64_t n = convertPercentEscapesOfURL(reinterpret_cast<char16_t*>(copy.data()),
                                                    static_cast<uint64_t>(copy.size()), false);
      copy.truncate(static_cast<qsizetype>(n));
      return copy;
    }
  }
  return value;
}

// Looks for the first parameter whose decoded value is the target, ignoring case. Returns true for
// a pattern that is already known too, so the caller stops trying other variants.
bool CrawlPatterns::learn(Variant variant, const QueryParameters& params, const QString& target,
                          const QString& trimmed, const QString& forwarder, const QString& host) {
  for (auto it = params.cbegin(); it != params.cend(); ++it) {
    // A parameter of this name is passed over even when its value equals the target.
    if (it.key().compare(QLatin1String("referrer"), Qt::CaseInsensitive) == 0) continue;
    const QString value = decode(variant, it.value());
    if (value.isNull()) continue;
    if (!text::isEqualToStringNoCase(value, target) && !text::isEqualToStringNoCase(value, trimmed)) continue;
    const QString key = forwarder + u'?' + it.key();
    {
      Patterns& p = variants_[variant];
      std::lock_guard<std::mutex> lock(p.lock);
      if (!p.keys.contains(key)) {
        p.params.append(it.key());
        p.forwards.append(forwarder);
        p.keys.insert(key);
      }
    }
    // Taken only after the variant's lock is released: applyToURL locks in the opposite order, and
    // holding both here could deadlock.
    std::lock_guard<std::mutex> lock(hostsLock_);
    hosts_.insert(host);
    return true;
  }
  return false;
}

bool CrawlPatterns::addForwardFrom(const URL& from, const URL& to) {
  if (from.isNull() || to.isNull()) return false;
  if (!from.absoluteString().contains(u'?')) return false;
  const QString query = from.query();
  const QString scheme = to.scheme();
  if (query.isEmpty() || scheme.isEmpty()) return false;
  // Cheap test before parsing: the target can only be in the query if its scheme is. "id=7" is
  // shorter than "https" and fails the comparison at once.
  if (scheme.size() >= query.size() ? scheme.compare(query, Qt::CaseInsensitive) != 0
                                    : !query.contains(scheme, Qt::CaseInsensitive)) {
    return false;
  }
  const std::optional<QueryParameters> params = queryParamsForURL(from);
  if (!params) return false;
  const QString target = to.absoluteString();
  QString trimmed = target;
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  const QString forwarder = forwarderOf(from);
  const QString host = from.host();
  // A value that several decodings turn into the target is stored only under the first of them in
  // this order.
  for (Variant v : {kStandardEscaped, kUnescaped, kFullEscaped}) {
    if (learn(v, *params, target, trimmed, forwarder, host)) return true;
  }
  return false;
}

bool CrawlPatterns::addForwardFrom(const URL& from, const URLRequest& request) {
  if (!isGetToWebURL(request)) return false;
  return addForwardFrom(from, request.url());
}

// Tries the variant's patterns in the order they were added. One whose parameter is absent, or
// whose value gives no remote URL, does not end the search. There is no known target to compare
// with here, so isRemoteWebKitURL is what keeps other kinds of URL out.
URL CrawlPatterns::apply(Variant variant, const QString& forwarder, const QueryParameters& params) const {
  const Patterns& p = variants_[variant];
  std::lock_guard<std::mutex> lock(p.lock);
  for (qsizetype i = 0; i < p.forwards.size(); ++i) {
    if (p.forwards[i] != forwarder) continue;
    const auto value = params.constFind(p.params[i]);
    if (value == params.cend()) continue;
    const QString decoded = decode(variant, *value);
    if (decoded.isNull()) continue;
    const URL url = URL::fromString(decoded);
    if (!url.isNull() && isRemoteWebKitURL(url)) return url;
  }
  return URL();
}

URL CrawlPatterns::applyToURL(const URL& url) const {
  if (url.isNull()) return URL();
  const std::optional<QueryParameters> params = queryParamsForURL(url);
  if (!params) return URL();
  const QString& s = url.absoluteString();
  // URLs containing one of these texts are not resolved, even if a pattern for them was learned,
  // since addForwardFrom does not check for them.
  for (const char* fragment : {"/auth?done=http", "/login?", "/primaryLogin?", "/subsidiaryLogin?", "/logout?",
                               "//groups.google.com/group/"}) {
    if (s.contains(QLatin1String(fragment))) return URL();
  }
  // Stays locked through the apply calls below, which lock the variants in turn. The host test
  // spares URLs of unknown hosts the linear scan of the lists.
  std::lock_guard<std::mutex> hosts(hostsLock_);
  if (!hosts_.contains(url.host())) return URL();
  const QString forwarder = forwarderOf(url);
  for (Variant v : {kUnescaped, kStandardEscaped, kFullEscaped}) {
    const URL result = apply(v, forwarder, *params);
    if (!result.isNull()) return result;
  }
  return URL();
}

URL CrawlPatterns::applyToRequest(const URLRequest& request) const {
  if (!isGetToWebURL(request)) return URL();
  return applyToURL(request.url());
}

URL CrawlPatterns::applyToStringURL(const QString& s) const {
  const URL url = URL::fromString(s);
  return url.isNull() ? URL() : applyToURL(url);
}

// The text must begin with the host. Any scheme would do, because patterns are looked up by host
// and path only.
URL CrawlPatterns::applyToStringURLWithoutScheme(const QString& s) const {
  return applyToStringURL(QStringLiteral("dummy://") + s);
}

qsizetype CrawlPatterns::numberOfPatterns(Variant variant) const {
  std::lock_guard<std::mutex> lock(variants_[variant].lock);
  return variants_[variant].forwards.size();
}

// Locks the variants one after the other, so the answer is no snapshot while other threads are
// learning.
bool CrawlPatterns::isEmpty() const {
  return numberOfPatterns(kUnescaped) == 0 && numberOfPatterns(kFullEscaped) == 0 &&
         numberOfPatterns(kStandardEscaped) == 0;
}

}  // namespace orvix::web
