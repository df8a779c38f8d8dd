// Text into URLs, the same way in every program: links resolved against
// their page (with repairs of common typing faults), typed or bookmarked
// strings that may be a URL, a path or a bare host, credentials, anchors, the
// forms handed to the web engine, and the display and file-name forms.
//
//   URLRelativeTo(page, u"hhttp://h/a")      → http://h/a   (repaired)
//   URLRelativeTo(page, u"//cdn.h/x.js")     → the page's scheme on cdn.h
//   URLRelativeTo(page, u"mailto://")        → nil
//   URLWithStringOrPath(u"www.h.org")        → http://www.h.org
//   WebKitURL(http://localhost:8080/a?q)     → http://127.0.0.1:8080/a?q
//
// Resolution tries the strict parse first and, when that fails, the text
// with percent escapes added (url_escapes.h), then gives up with nil. All
// functions are pure and may run on any thread; nil is the null URL or a
// null QString.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "web/urls/url.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

inline constexpr uint64_t kUTF8Encoding = 4;

// Construction.
URL fileURLWithAbsolutePath(const QString& path);
URL directoryURLWithAbsolutePath(const QString& path);
// The text (already formatted by the caller) as a URL; nil when empty or
// invalid.
URL URLWithFormat(const QString& text);
URL URLWithEmail(const QString& address, const QString& subject);
// nil for nil or empty, else URLWithStringOrPath with escapes; the encoding
// has no effect. Stands in for the web engine's user-typed conversion.
URL URLWithNormalizedStringURL(const QString& s, uint64_t encoding = kUTF8Encoding);
URL URLWithStringOrPath(const QString& s, bool escape = false);
URL URLWithUserTypedString(const QString& s);

// The link resolved against base (the class form: a nil base makes the link
// a URL by URLWithNormalizedStringURL).
URL URLForString(const URL& base, const QString& link, bool trimAnchor = true, uint64_t encoding = kUTF8Encoding,
                 bool standardize = true);
// The link resolved against base (the base's instance form).
URL URLRelativeTo(const URL& base, const QString& link, bool trimAnchor = true, uint64_t encoding = kUTF8Encoding,
                  bool standardize = true);

// Credentials.
URL URLWithSchemeHostUserPassword(const URL& url, const QString& scheme, const QString& host, const QString& user,
                                  const QString& password);
URL URLWithUser(const URL& url, const QString& user, const QString& password);
URL URLWithoutCredentials(const URL& url);

// Scheme swaps and the web engine's forms.
URL URLWithScheme(const URL& url, const QString& scheme);
URL alternateResourceURL(const URL& url);
URL WebKitURL(const URL& url);
URL baseURLForWebKit(const URL& url);
URL baseURLForWebKitUsingAnchor(const URL& url, const QString& anchor);

// Anchors; a hash-bang fragment ("#!x") is part of the address and stays.
URL URLWithAnchor(const URL& url, const QString& anchor);
URL URLWithoutAnchor(const URL& url);
URL URLWithTextFragment(const URL& url, const QString& text);

// Decoded bytes of a base64 "data" URL or the contents of a file URL; a null
// array otherwise.
QByteArray dataWithContentsOfURL(const URL& url);

// Dot segments removed until nothing changes (nil only for nil).
URL standardizedURL(const URL& url);

// String forms.
QString absoluteStringOrPath(const URL& url);
QString absoluteStringWithoutUserAndPassword(const URL& url);
QString absoluteStringWithHostAndPath(const URL& url);
QString absoluteMarkdownStringWithTitle(const URL& url, const QString& title);
QString displayString(const URL& url);
QString proposedFilename(const URL& url);

// The normalised string forms: a file URL gives the standardised path, any
// other URL the string rule of url_utilities.h on its absolute string.
QString standardizedStringURL(const URL& url);
QString stringURLWithoutAnchor(const URL& url);
QString stringURLByRemovingSessionIDs(const URL& url);
QString stringURLByRemovingEmptyParams(const URL& url);
QString stringURLByRemovingAnalytics(const URL& url);
QString stringURLByRemovingQueryParam(const URL& url, const QString& name);
QString simplifiedStringURL(const URL& url);
QString stringURLByRemovingIndexPages(const URL& url);
QString simplifiedStringURLByRemovingSessionIDs(const URL& url, const URLSimplification& remove);
bool getTextFragmentPrefix(const URL& url, QString* prefix, QString* start, QString* end, QString* suffix);

// The referrer to send with requests made on behalf of a page, or null: only
// remote web pages whose host holds a letter (numeric hosts get none), not
// on hosts ending in ".local", ".local.", ".box" or ".google.com" (and not
// google.com itself). The documentation host of isSchemelessReferrerHost
// gives its address without the scheme and with "/#" made "/"; every other
// host its host and path without anchor, "www.halvenor.com" written
// "halvenor.com"; analytics parameters are removed.
//   validatedReferrer(u"https://example.org/a?utm_source=x#top") == "example.org/a"
QString validatedReferrer(const URL& url);
// YES for the developer documentation host whose referrers keep the whole
// address without the scheme ("developer.mozilla.org", any case).
bool isSchemelessReferrerHost(const QString& host);

}  // namespace orvix::web
