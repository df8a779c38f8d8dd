/*
 * Holds the process's cookies as Netscape cookie lines, keyed by domain without leading dot, path
 * and name, and mirrors the persistent ones to a file. Lines come from that file, from finished
 * transfers or from property maps, and pass through parseLine and lineOf, so stored text has one
 * normal form. lock_ guards the table and the file name. insertLine and save expect the caller to
 * hold it, and as it is not recursive, a method holding it must not call one that takes it.
 */
#include "web/transport/cookie_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <optional>

#include "platform/atomic_file.h"
#include "platform/log.h"

namespace orvix::web {

namespace {

const QByteArray kHttpOnlyPrefix = QByteArrayLiteral("#HttpOnly_");

// One Netscape cookie line: domain, tail match, path, secure, expires,
// name, value (tabs between).
struct CookieLine {
  QByteArray domain;  // without the HttpOnly prefix
  bool tailMatch = false;
  QByteArray path;
  bool secure = false;
  qint64 expires = 0;  // 0: a session cookie
  QByteArray name;
  QByteArray value;
  bool httpOnly = false;
};

// Gives nothing for blank lines, comments and malformed lines, which callers skip or refuse.
std::optional<CookieLine> parseLine(const QByteArray& raw) {
  QByteArray line = raw.trimmed();
  CookieLine c;
  // Tested before the comment check, because the prefix itself begins with "#".
  if (line.startsWith(kHttpOnlyPrefix)) {
    c.httpOnly = true;
    line = line.mid(kHttpOnlyPrefix.size());
  } else if (line.isEmpty() || line.startsWith('#')) {
    return std::nullopt;
  }
  const QList<QByteArray> fields = line.split('\t');
  // Six fields are a cookie with an empty value: trimming the line also removed the tab that ends
  // it.
  if (fields.size() < 6 || fields.size() > 7) return std::nullopt;
  c.domain = fields[0].toLower();
  c.tailMatch = fields[1].toUpper() == "TRUE";
  c.path = fields[2];
  c.secure = fields[3].toUpper() == "TRUE";
  bool ok = false;
  c.expires = fields[4].toLongLong(&ok);
  c.name = fields[5];
  c.value = fields.size() == 7 ? fields[6] : QByteArray();
  if (!ok || c.domain.isEmpty() || c.name.isEmpty() || c.path.isEmpty() || !c.path.startsWith('/')) return std::nullopt;
  // A semicolon would end the pair early in a Cookie header, and a line break would split the line
  // in the file.
  for (const QByteArray& part : {c.name, c.value, c.domain, c.path}) {
    if (part.contains('\r') || part.contains('\n') || part.contains(';')) return std::nullopt;
  }
  return c;
}

// Equal cookies give equal text, with the domain in lower case from its makers and flags as TRUE
// or FALSE, so updateFromTransfer can compare lines as bytes.
QByteArray lineOf(const CookieLine& c) {
  return (c.httpOnly ? kHttpOnlyPrefix : QByteArray()) + c.domain + '\t' + (c.tailMatch ? "TRUE" : "FALSE") + '\t' +
         c.path + '\t' + (c.secure ? "TRUE" : "FALSE") + '\t' + QByteArray::number(c.expires) + '\t' + c.name +
         '\t' + c.value;
}

bool isExpired(const CookieLine& c, qint64 now) { return c.expires != 0 && c.expires <= now; }

// Missing values and other types have an empty string form and so count as false.
bool truth(const QCborValue& v) {
  if (v.isBool()) return v.toBool();
  if (v.isInteger()) return v.toInteger() != 0;
  const QString t = v.toString().trimmed();
  return t.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 ||
         t.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1");
}

}  // namespace

HTTPCookieStorage& HTTPCookieStorage::shared() {
  static HTTPCookieStorage* storage = new HTTPCookieStorage();  // lives to the end of the process
  return *storage;
}

// Adds the file's cookies to those already held; a line from the file wins over the same key. If
// an existing file cannot be opened, the answer is false and the former file stays in use. An
// empty path ends saving but keeps the cookies.
bool HTTPCookieStorage::setCookieFile(const QString& path) {
  if (path.isEmpty()) {
    std::lock_guard<std::mutex> guard(lock_);
    file_.clear();
    return true;
  }
  // Nothing is made on disk until a cookie is stored (a program's first run
  // must still find its data folder missing).
  const QFileInfo info(path);
  QList<QByteArray> lines;
  if (info.exists()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    lines = file.readAll().split('\n');
  }
  std::lock_guard<std::mutex> guard(lock_);
  file_ = path;
  for (const QByteArray& line : lines) insertLine(line);
  return true;
}

QString HTTPCookieStorage::cookieFile() const {
  std::lock_guard<std::mutex> guard(lock_);
  return file_;
}

// The caller holds lock_. An expired line removes the cookie with its key and still answers true;
// false means the line could not be parsed.
bool HTTPCookieStorage::insertLine(const QByteArray& line) {
  const std::optional<CookieLine> c = parseLine(line);
  if (!c) return false;
  // Without the dot, ".example.org" and "example.org" share one key, so the later line replaces
  // the earlier.
  const Key key{c->domain.startsWith('.') ? c->domain.mid(1) : c->domain, c->path, c->name};
  if (isExpired(*c, QDateTime::currentSecsSinceEpoch())) {
    cookies_.erase(key);
  } else {
    cookies_[key] = lineOf(*c);
  }
  return true;
}

QList<QByteArray> HTTPCookieStorage::cookieLines() const {
  std::lock_guard<std::mutex> guard(lock_);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  QList<QByteArray> lines;
  for (const auto& [key, line] : cookies_) {
    const std::optional<CookieLine> c = parseLine(line);
    if (c && !isExpired(*c, now)) lines << line;
  }
  return lines;
}

// Merges the end state of one transfer: before holds the lines it started with, after those it
// ended with. Lines in after are stored, and the file is rewritten only when something differed.
void HTTPCookieStorage::updateFromTransfer(const QList<QByteArray>& before, const QList<QByteArray>& after) {
  std::lock_guard<std::mutex> guard(lock_);
  bool changed = false;
  QSet<QByteArray> kept;
  for (const QByteArray& line : after) {
    const std::optional<CookieLine> c = parseLine(line);
    if (!c) continue;
    const QByteArray normal = lineOf(*c);
    kept.insert(normal);
    const Key key{c->domain.startsWith('.') ? c->domain.mid(1) : c->domain, c->path, c->name};
    const auto found = cookies_.find(key);
    if (found == cookies_.end() || found->second != normal) {
      insertLine(normal);
      changed = true;
    }
  }
  // A cookie the transfer started with and no longer holds was removed or
  // expired by the server; it goes unless another transfer changed it since.
  for (const QByteArray& line : before) {
    const std::optional<CookieLine> c = parseLine(line);
    if (!c || kept.contains(lineOf(*c))) continue;
    const Key key{c->domain.startsWith('.') ? c->domain.mid(1) : c->domain, c->path, c->name};
    const auto found = cookies_.find(key);
    // A cookie that came back with another value or flag is missing from kept too, yet it was
    // replaced, not removed.
    bool replaced = false;
    for (const QByteArray& a : after) {
      const std::optional<CookieLine> n = parseLine(a);
      if (n && n->name == c->name && n->path == c->path &&
          (n->domain.startsWith('.') ? n->domain.mid(1) : n->domain) == std::get<0>(key)) {
        replaced = true;
      }
    }
    // The stored text must still be what the transfer began with. If it began with value 1, lost
    // the cookie, and another transfer has stored 9 meanwhile, the 9 stays.
    if (!replaced && found != cookies_.end() && found->second == lineOf(*c)) {
      cookies_.erase(found);
      changed = true;
    }
  }
  if (changed) save();
}

// True means the line was accepted, even if it only removed a cookie. A failed write is logged by
// save and does not change the answer.
bool HTTPCookieStorage::setCookieLine(const QByteArray& line) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!insertLine(line)) return false;
  save();
  return true;
}

bool HTTPCookieStorage::setCookieWithProperties(const QCborMap& properties) {
  auto value = [&](const char* key) { return properties.value(QLatin1String(key)); };
  const QCborValue name = value("Name"), content = value("Value");
  if (!name.isString() || name.toString().isEmpty() || !content.isString()) return false;
  CookieLine c;
  c.name = name.toString().toUtf8();
  c.value = content.toString().toUtf8();
  // A tab would shift the fields of the line, and "=" would end the name early in a header. Line
  // breaks and semicolons are refused later by parseLine.
  if (c.name.contains('=') || c.name.contains('\t') || c.value.contains('\t')) return false;
  QString domain = value("Domain").toString();
  const QUrl origin(value("OriginURL").toString(), QUrl::StrictMode);
  // A host taken from the origin has no leading dot, so the cookie is for that host alone.
  if (domain.isEmpty() && origin.isValid()) domain = origin.host();
  if (domain.isEmpty() || domain.contains(u'\t')) return false;
  // A domain written with a leading dot matches its subdomains too.
  c.tailMatch = domain.startsWith(u'.');
  c.domain = domain.toLower().toUtf8();
  const QString path = value("Path").toString();
  c.path = path.isEmpty() ? QByteArray("/") : path.toUtf8();
  c.secure = truth(value("Secure"));
  c.httpOnly = truth(value("HttpOnly"));
  // Discard wins over both dates and leaves expires at 0, a session cookie. Otherwise Max-Age wins
  // over Expires, and text that is no ISO date also leaves a session cookie.
  if (!truth(value("Discard"))) {
    const QCborValue maxAge = value("Max-Age");
    const QCborValue expires = value("Expires");
    bool ok = false;
    const qint64 seconds = maxAge.isInteger() ? maxAge.toInteger() : maxAge.toString().toLongLong(&ok);
    if (maxAge.isInteger() || ok) {
      c.expires = QDateTime::currentSecsSinceEpoch() + std::max<qint64>(seconds, 0);
      // Not 0, which would mean a session cookie.
      if (seconds <= 0) c.expires = 1;  // expired: removes the cookie
    } else if (expires.isDateTime()) {
      c.expires = expires.toDateTime().toSecsSinceEpoch();
    } else if (expires.isInteger() || expires.isDouble()) {
      c.expires = static_cast<qint64>(expires.toDouble());
    } else if (expires.isString()) {
      const QDateTime at = QDateTime::fromString(expires.toString(), Qt::ISODate);
      if (at.isValid()) c.expires = at.toSecsSinceEpoch();
    }
  }
  return setCookieLine(lineOf(c));
}

// Takes no lock itself, since cookieLines locks and returns copies. URLs other than http and https
// with a host get an empty array.
QCborArray HTTPCookieStorage::cookiePropertiesForURL(const QString& url) const {
  const QUrl u(url, QUrl::StrictMode);
  QCborArray answer;
  const QString scheme = u.scheme().toLower();
  if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return answer;
  const QByteArray host = u.host().toLower().toUtf8();
  const QByteArray path = u.path().isEmpty() ? QByteArray("/") : u.path().toUtf8();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const QByteArray& line : cookieLines()) {
    const std::optional<CookieLine> c = parseLine(line);
    if (!c || isExpired(*c, now)) continue;
    const QByteArray domain = c->domain.startsWith('.') ? c->domain.mid(1) : c->domain;
    const bool hostMatches = host == domain || (c->tailMatch && host.endsWith('.' + domain));
    // "/docs" matches "/docs/a" but not "/docsets". The index is in range, since a path that
    // starts with the cookie's path without equalling it is longer.
    const bool pathMatches = path == c->path || (path.startsWith(c->path) &&
                                                 (c->path.endsWith('/') || path.at(c->path.size()) == '/'));
    if (!hostMatches || !pathMatches || (c->secure && scheme != QLatin1String("https"))) continue;
    QCborMap map;
    map[QLatin1String("Name")] = QString::fromUtf8(c->name);
    map[QLatin1String("Value")] = QString::fromUtf8(c->value);
    // The dot carries the tail match, so setCookieWithProperties can rebuild it from this map.
    map[QLatin1String("Domain")] = QString::fromUtf8(c->tailMatch ? '.' + domain : domain);
    map[QLatin1String("Path")] = QString::fromUtf8(c->path);
    if (c->secure) map[QLatin1String("Secure")] = true;
    if (c->httpOnly) map[QLatin1String("HttpOnly")] = true;
    if (c->expires != 0)
      map[QLatin1String("Expires")] = QDateTime::fromSecsSinceEpoch(c->expires, Qt::UTC).toString(Qt::ISODate);
    answer.append(map);
  }
  return answer;
}

// The file is not deleted but rewritten with its heading alone.
void HTTPCookieStorage::removeAllCookies() {
  std::lock_guard<std::mutex> guard(lock_);
  cookies_.clear();
  save();
}

int HTTPCookieStorage::count() const { return static_cast<int>(cookieLines().size()); }

// Writes the whole store through the checked atomic write (mode 0600): the
// file is never seen half written and never readable by others.
void HTTPCookieStorage::save() {
  // The caller holds lock_. Without a file the cookies live in memory only.
  if (file_.isEmpty()) return;
  QByteArray text = "# Netscape HTTP Cookie File\n";
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const auto& [key, line] : cookies_) {
    const std::optional<CookieLine> c = parseLine(line);
    if (c && c->expires != 0 && !isExpired(*c, now)) text += line + '\n';  // session cookies end with the process
  }
  Error error;
  // The folder is made here, at the first save, because setCookieFile leaves a missing one alone.
  if (!QDir().mkpath(QFileInfo(file_).absolutePath()) || !writeFileAtomically(file_, text, &error, kPrivateFileMode))
    logWarning(QStringLiteral("Cannot write the cookie file %1: %2").arg(file_, error.text));
}

}  // namespace orvix::web
