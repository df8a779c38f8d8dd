/*
 * Turns a libcurl result into an Error of the URL-loading domain, with a text made of libcurl's
 * message and the URL stripped of its credentials. A failure to resolve or to connect also depends
 * on the state of the machine, so for those machineHasNetwork is asked before the code is chosen.
 * That answer comes from an installed probe if there is one, and otherwise from the route tables
 * under /proc/net. The probe is the state shared between threads here, and a mutex guards it.
 */
#include "web/transport/url_errors.h"

#include <QFile>
#include <mutex>

#include "web/transport/curl_library.h"

namespace orvix::web {

namespace {

// libcurl's text for a code (a code comes from a transfer, so the library is
// loaded); the number alone when it cannot be loaded.
QString curlErrorText(CURLcode code) {
  if (const CurlLibrary* curl = curlLibrary()) return QString::fromUtf8(curl->easy_strerror(code));
  return QStringLiteral("libcurl error %1").arg(int(code));
}

std::mutex gProbeLock;
std::function<bool()> gProbe;

// A default route on an interface other than "lo" that is up and not a
// reject route.
bool hasDefaultRouteIPv4() {
  QFile file(QStringLiteral("/proc/net/route"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  file.readLine();  // column names
  while (!file.atEnd()) {
    const QList<QByteArray> f = file.readLine().simplified().split(' ');
    // The size test also keeps the later reads of f[3] and f[7] in range when a line is short or
    // empty.
    if (f.size() < 8 || f[0] == "lo") continue;
    bool ok = false;
    // The flags column is hexadecimal: 0003 passes the next test, while 0201 is dropped for its
    // 0x200 bit.
    const uint flags = f[3].toUInt(&ok, 16);
    if (!ok || !(flags & 0x1) || (flags & 0x200)) continue;
    if (f[1] == "00000000" && f[7] == "00000000") return true;
  }
  return false;
}

bool hasDefaultRouteIPv6() {
  QFile file(QStringLiteral("/proc/net/ipv6_route"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  while (!file.atEnd()) {
    const QList<QByteArray> f = file.readLine().simplified().split(' ');
    if (f.size() < 10 || f[9] == "lo") continue;
    bool ok = false;
    const uint flags = f[8].toUInt(&ok, 16);
    if (!ok || !(flags & 0x1) || (flags & 0x200)) continue;
    if (f[0] == "00000000000000000000000000000000" && f[1] == "00") return true;
  }
  return false;
}

}  // namespace

Error URLError(int64_t code, const QString& text) { return Error(kURLErrorDomain, code, text); }

bool machineHasNetwork() {
  {
    std::lock_guard<std::mutex> lock(gProbeLock);
    // The probe runs with the lock held, so it must not call machineHasNetwork or setNetworkProbe
    // itself: the mutex is not recursive.
    if (gProbe) return gProbe();
  }
  return hasDefaultRouteIPv4() || hasDefaultRouteIPv6();
}

void setNetworkProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(gProbeLock);
  gProbe = std::move(probe);
}

Error URLErrorForCURLCode(int curlCode, const URL& url) {
  const auto code = static_cast<CURLcode>(curlCode);
  if (code == CURLE_OK) return Error();
  // Kept for a code the switch does not list; the text below still says what libcurl reported.
  int64_t n = kURLErrorUnknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: n = kURLErrorUnsupportedURL; break;
    case CURLE_URL_MALFORMAT: n = kURLErrorBadURL; break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      // The routes are looked at after the transfer has failed, and only for resolve and connect
      // failures; a timeout keeps its own code even on a machine without a network.
      n = machineHasNetwork() ? kURLErrorCannotFindHost : kURLErrorNotConnectedToInternet;
      break;
    case CURLE_COULDNT_CONNECT:
      n = machineHasNetwork() ? kURLErrorCannotConnectToHost : kURLErrorNotConnectedToInternet;
      break;
    case CURLE_OPERATION_TIMEDOUT: n = kURLErrorTimedOut; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      n = kURLErrorNetworkConnectionLost;
      break;
    case CURLE_TOO_MANY_REDIRECTS: n = kURLErrorHTTPTooManyRedirects; break;
    case CURLE_WEIRD_SERVER_REPLY: n = kURLErrorBadServerResponse; break;
    case CURLE_BAD_CONTENT_ENCODING: n = kURLErrorCannotDecodeContentData; break;
    case CURLE_FILESIZE_EXCEEDED: n = kURLErrorDataLengthExceedsMaximum; break;
    case CURLE_FILE_COULDNT_READ_FILE: n = kURLErrorFileDoesNotExist; break;
    case CURLE_REMOTE_ACCESS_DENIED: n = kURLErrorNoPermissionsToReadFile; break;
    case CURLE_LOGIN_DENIED: n = kURLErrorUserAuthenticationRequired; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      n = kURLErrorSecureConnectionFailed;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      n = kURLErrorServerCertificateUntrusted;
      break;
    case CURLE_SSL_CERTPROBLEM: n = kURLErrorClientCertificateRequired; break;
    case CURLE_ABORTED_BY_CALLBACK: n = kURLErrorCancelled; break;
    default: break;
  }
  // Both texts go into a single arg call, so a "%2" inside the first one is not taken for the
  // place of the URL.
  return URLError(n, QStringLiteral("%1: %2")
                         .arg(curlErrorText(code), redactedStringURL(url)));
}

QString redactedStringURL(const QString& s) {
  const qsizetype scheme = s.indexOf(QLatin1String("://"));
  if (scheme < 0) return s;
  const qsizetype start = scheme + 3;
  // The user and password can stand only before the first "/", "?" or "#", so an "@" in a path or
  // query is left alone.
  qsizetype end = s.size();
  for (qsizetype i = start; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c == u'/' || c == u'?' || c == u'#') {
      end = i;
      break;
    }
  }
  const qsizetype at = s.lastIndexOf(u'@', end - 1);
  if (at < start) return s;
  return s.left(start) + s.mid(at + 1);
}

QString redactedStringURL(const URL& url) { return redactedStringURL(url.absoluteString()); }

}  // namespace orvix::web
