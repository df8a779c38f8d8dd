// Paths, query parameters and link scope of a URL: the raw path with its
// parameters and query, the directory a page lives in, file-system paths
// under which a downloaded page is kept, and whether a link stays inside
// the part of a site the crawl was asked to follow.
//
//   baseDirectory(http://h/a/b.html)   == u"/a"
//   invertedPathRelativeToDirectory(https://www.h.org/, u"/s")
//                                      == u"/s/org/h/www/index.html"
//   shouldFollowLink(6, 2) == true; shouldFollowLink(6, 3) == false
//
// Paths made from a URL never leave their directory: every component taken
// from the URL loses "/" and is never "." or "..", long components are
// shortened with a crc32, and a result outside the directory is refused.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <limits>
#include <optional>

#include "web/urls/query_scanners.h"
#include "web/urls/url.h"

namespace orvix::web {

// Paths.
QString fullPath(const URL& url);
QString normalizedPath(const URL& url);
QString pathWithParamsAndQuery(const URL& url);
QString pathWithParamsAndQueryAndFragment(const URL& url);
bool isBaseDirectory(const URL& url);
QString baseDirectory(const URL& url, bool standardize);
QString baseDirectory(const URL& url);
QString standardizedBaseDirectory(const URL& url);

// Host labels of the URL's host.
QStringList hostComponents(const URL& url);
QString invertedHost(const URL& url);
QStringList invertedHostComponents(const URL& url, int64_t limit = std::numeric_limits<int64_t>::max());

// A path for the URL below directory (nil: a relative path): directory,
// inverted host labels, path segments and a suffix of parameters and query;
// "index.html" for a directory page; a last component longer than 250
// characters with its extension shortened to 242 - |.extension| characters
// and the crc32.
// How invertedPathRelativeToDirectory builds the path.
struct InvertedPathOptions {
  bool removeSessionIDs = false;   // no session IDs in the parameters and query suffix
  QString pathExtension;           // appended to the last component ("html": "b.txt.html"); empty: none
  int64_t maxHostComponents = 0;   // host labels as separate components (see invertedHostComponents); 0: all
  uint64_t maxPathComponents = 0;  // components kept, the last of them joining the rest with dashes; 0: all
  bool caseInsensitive = false;    // the path lower-cased
};
QString invertedPathRelativeToDirectory(const URL& url, const QString& directory, const InvertedPathOptions& options);
QString invertedPathRelativeToDirectory(const URL& url, const QString& directory,
                                        const QString& pathExtension = QString());
// directory/host/path (or directory/host/file name when simplified); nil when
// the result would not lie inside directory.
QString pathRelativeToDirectory(const URL& url, const QString& directory, bool simplified,
                                bool defaultPathComponent = true);

// The query scanners over the URL's query.
QString queryParamNamed(const URL& url, const QString& name);
QString stringByReplacingQueryParamNamed(const URL& url, const QString& name, const QString& value);
bool containsQueryParamNamed(const URL& url, const QString& name);
std::optional<QueryParameters> queryParams(const URL& url);
uint64_t numberOfQueryParams(const URL& url);

// Link scope. Modes: 0 none, 1 same host, 2 same directory, 3 same directory
// and below, 4 all, 5 and above all up to level mode - 4.
bool isHostEqualTo(const URL& url, const URL& other);
bool shouldFollowLink(uint64_t mode, uint64_t level);
bool shouldFollowLink(const URL& url, uint64_t mode, uint64_t level, const URL& base);

}  // namespace orvix::web
