// URL strings taken apart without building a URL: host labels in reverse
// order (folders of per-site stores), query and fragment, the text-fragment
// directive, scheme, credentials, display form and path extension; and the
// cleaning of text the user typed or pasted before it counts as a URL or a
// search term.
//
//   invertedHost(u"WWW.H.Lan") == u"lan.h.www"
//   invertedHostComponents(u"a.b.c.d", 2) == {u"d", u"c.b.a"}
//   displayStringURL(u"https://u:p@www.h.org/a/") == u"h.org/a"
//   stringByFormattingURL(u"<http://h/>\n") == u"http://h/"
//
// Pure functions; bad input gives nil (a null QString), NO, 0 or the
// receiver unchanged.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <optional>

#include "web/urls/query_scanners.h"
#include "web/urls/url.h"

namespace orvix::web {

// Host labels.
QString invertedHost(const QString& host);             // nil for an empty receiver
QStringList hostComponents(const QString& host);       // split at "."; empty for nil or empty
// The non-empty lower-cased labels, last first. With a maximum m above 0 and
// below the label count, the labels from position m-1 on are joined with "."
// into one element, shortened to 242 characters and the 8-digit crc32 when
// longer than 250.
QStringList invertedHostComponents(const QString& host,
                                   int64_t maximum = std::numeric_limits<int64_t>::max());
QString stringByAppendingInvertedHostComponentsToPath(const QString& host, const QString& path);
QString stringByAppendingInvertedHostComponents(const QString& host, int64_t maximum, const QString& path);

// Query ("?" kept) and fragment ("#" dropped); nil without them.
QString query(const QString& s);
QString fragment(const QString& s);

// Parameter access: over the whole string, or from its first "?".
bool containsParamNamed(const QString& s, const QString& name);
QString paramNamed(const QString& s, const QString& name);
bool containsQueryParamNamed(const QString& s, const QString& name);
QString queryParamNamed(const QString& s, const QString& name);
std::optional<QueryParameters> queryParams(const QString& s);
uint64_t numberOfQueryParams(const QString& s);
// The receiver with the value replaced (a null replacement means empty);
// never adds a parameter.
QString stringByReplacingQueryParamNamed(const QString& s, const QString& name, const QString& replacement);

// ":~:text=[prefix-,]start[,...]": YES when a start piece exists; end and
// suffix always come back nil.
bool getTextFragmentPrefix(const QString& s, QString* prefix, QString* start, QString* end, QString* suffix);

// Typed input.
QString possibleInternetLocation(const QString& s, bool removeLineEnds = false);
QString stringByFormattingURL(const QString& s);
// White space collapsed, escaped in the encoding (4 = UTF-8) together with
// ":?&;@"; with defaultPercentEscapes "+" becomes "%2B" and "%20" "+".
QString stringByFormattingQueryTerm(const QString& s, uint64_t encoding, bool defaultPercentEscapes = true);

// Components.
QString stringURLPathExtension(const QString& s);
bool stringURLMatchingExtensions(const QString& s, const QStringList* extensions);
QString stringURLScheme(const QString& s);
QString stringURLWithoutScheme(const QString& s);
QString stringURLWithAlternateHTTPScheme(const QString& s);
QString stringURLWithoutCredentials(const QString& s);
QString displayStringURL(const QString& s);
QString stringByAbbreviatingFileURL(const QString& s);

// The absolute strings of the links that resolve against the base, in order.
QStringList absoluteStringsUsingBaseURL(const QStringList& links, const URL& base, uint64_t encoding = 4);
// Appends "?name=value" or "&name=value" (value escaped as a parameter);
// nothing when the name or the value is empty.
void appendParameter(QString& s, const QString& name, const QString& value);

}  // namespace orvix::web
