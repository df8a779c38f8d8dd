// The process's HTTP cookie store, on libcurl's cookie engine.
//
//   HTTPCookieStorage::shared().setCookieFile(dataFolder + "/Cookies.txt");  // 0600, kept across runs
//   downloadSynchronousUsingReferrer(url, {.shouldHandleCookies = true});
//   HTTPCookieStorage::shared().cookiePropertiesForURL(url);  // what the helper gets
//
// Transfers of default sessions that handle cookies load the store's
// cookies into their handle (libcurl then decides which to send: domain,
// path, "Secure", expiry) and hand the handle's cookies back when they end;
// a cookie the server removed or let expire leaves the store. Ephemeral
// sessions keep cookies for one transfer only. Cookies are kept as
// libcurl's Netscape lines; without a file they live in memory only. The
// file is private (mode 0600) and replaced whole on every change, so a
// reader never sees a part.
#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QList>
#include <QString>
#include <map>
#include <mutex>
#include <tuple>

namespace orvix::web {

class HTTPCookieStorage {
 public:
  static HTTPCookieStorage& shared();
  HTTPCookieStorage() = default;

  // Keeps the cookies in this file from now on: the cookies it holds are
  // read (a damaged line is skipped) and every change is written back.
  // NO when the file exists but cannot be read; the store then stays as it
  // was. The file and its folder are made only when a cookie is stored. An
  // empty path keeps the cookies in memory only from now on.
  bool setCookieFile(const QString& path);
  QString cookieFile() const;

  // The cookies as Netscape lines ("#HttpOnly_" before the domain of an
  // HTTP-only cookie), expired ones left out.
  QList<QByteArray> cookieLines() const;
  // Takes a transfer's cookies: `before` are the lines loaded into it,
  // `after` the lines it holds at its end.
  void updateFromTransfer(const QList<QByteArray>& before, const QList<QByteArray>& after);
  // Adds or replaces a cookie given as a Netscape line; NO when the line
  // is not a cookie.
  bool setCookieLine(const QByteArray& line);
  // Adds a cookie given as property map ("Name", "Value", "Domain" or
  // "OriginURL", "Path", "Secure", "HttpOnly", "Expires" as seconds since
  // 1970 or ISO 8601 text, "Max-Age"); NO when it is none.
  bool setCookieWithProperties(const QCborMap& properties);
  // The cookies that a request to the URL would send, as property maps
  // ("Name", "Value", "Domain", "Path", "Secure", "HttpOnly", "Expires" as
  // ISO 8601 text for a cookie that is not a session cookie).
  QCborArray cookiePropertiesForURL(const QString& url) const;
  void removeAllCookies();
  int count() const;

 private:
  using Key = std::tuple<QByteArray, QByteArray, QByteArray>;  // domain, path, name
  bool insertLine(const QByteArray& line);
  void save();
  mutable std::mutex lock_;
  std::map<Key, QByteArray> cookies_;
  QString file_;
};

}  // namespace orvix::web
