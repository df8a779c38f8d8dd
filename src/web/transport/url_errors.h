// URL-loading errors of the transport: the error domain and codes that the
// classification predicates (isTemporaryNSURLError, HTTPStatusCodeForNSURLError)
// and the web crawl read, and the table that turns a libcurl result into one.
//
//   Error e = URLErrorForCURLCode(6 /* could not resolve host */, url);
//   e.code == kURLErrorCannotFindHost   // -1009 only when the machine has no network
//
// "Not connected to the Internet" (-1009) makes the crawl stop, so it is
// given only when the machine has no route to any network at all; a host
// name that does not resolve or a host that refuses the connection is an
// error of that host.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/error.h"
#include "web/urls/url.h"

namespace orvix::web {

inline const QString kURLErrorDomain = QStringLiteral("NSURLErrorDomain");

enum URLErrorCode : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorRedirectToNonExistentLocation = -1010,
  kURLErrorBadServerResponse = -1011,
  kURLErrorUserAuthenticationRequired = -1013,
  kURLErrorCannotDecodeContentData = -1016,
  kURLErrorFileDoesNotExist = -1100,
  kURLErrorNoPermissionsToReadFile = -1102,
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
  kURLErrorClientCertificateRequired = -1206,
};

// An error of the domain with the code and text.
Error URLError(int64_t code, const QString& text);
// The error for a libcurl result code (CURLE_*); the URL is named in the text
// without its user and password. No error for 0 (CURLE_OK).
Error URLErrorForCURLCode(int curlCode, const URL& url);

// YES when the machine has a default route on an interface other than the
// loopback (IPv4 or IPv6), read from /proc/net. A probe installed by a test
// replaces the check; an empty function restores it.
bool machineHasNetwork();
void setNetworkProbe(std::function<bool()> probe);

// The URL text with "user:password@" taken out, for log lines.
QString redactedStringURL(const QString& s);
QString redactedStringURL(const URL& url);

}  // namespace orvix::web
