// libFuzzer target over every string operation of the URL text core: the
// input is split at the first newline into a link and a base, and every
// rule runs on them. Nothing may crash or trip a sanitizer; inputs are
// capped so that single runs stay short. Seed it with real links:
//   grep -rhoE 'href="[^"]*"' /usr/share/doc/python3.11/html | sed 's/^href="//; s/"$//' |
//     split -l 1 - corpus/
#include <cstddef>
#include <cstdint>

#include "web/urls/link_classification.h"
#include "web/urls/query_scanners.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_string_parts.h"
#include "web/url_strings/url_string_tests.h"
#include "web/urls/url_utilities.h"

using namespace orvix::web;

// Runs the text rules on one string. s is const and no result is passed on, so the order of the
// calls carries no meaning. The casts to void drop the results, because the target looks for
// crashes and sanitizer reports and not for right answers. The same text also serves as a host, a
// MIME type and a file extension, so these functions must cope with input of the wrong kind, and
// with an empty string when the input starts with a newline.
static void strings(const QString& s) {
  (void)simplifiedStringURL(s);
  (void)simplifiedStringURLByRemovingSessionIDs(s, {.sessionIDs = true, .indexPages = true, .anchors = true});
  (void)standardizedStringURL(s);
  (void)stringURLByRemovingSessionIDs(s);
  (void)stringURLByRemovingAnalytics(s);
  (void)stringURLByRemovingEmptyParams(s);
  (void)stringURLByRemovingIndexPages(s);
  (void)stringURLByRemovingQueryParam(s, QStringLiteral("a="));
  (void)stringURLWithoutAnchor(s);
  (void)stringByReplacingStandardPercentEscapesOfURL(s);
  (void)WebKitStringURL(s);
  (void)validFeedStringURL(s);
  (void)isEqualToStringURL(s, QStringLiteral("http://h/"));
  (void)stringURLIsTopicOrThread(s);
  (void)isMailStringURL(s);
  (void)isHTTPStringURL(s);
  (void)isWebKitStringURL(s);
  (void)stringByAddingStandardPercentEscapesToURL(s);
  (void)stringByAddingPercentEscapesToURL(s);
  (void)stringByAddingPercentEscapesToURLParameter(s);
  (void)addPercentEscapesToStringURLIfNecessary(s, 5);
  (void)stringByRemovingPercentEncoding(s);
  (void)invertedHost(s);
  (void)invertedHostComponents(s, 2);
  (void)stringByAppendingInvertedHostComponents(s, 3, QStringLiteral("/s"));
  (void)query(s);
  (void)fragment(s);
  (void)queryParamNamed(s, QStringLiteral("a"));
  (void)queryParams(s);
  (void)numberOfQueryParams(s);
  (void)stringByReplacingQueryParamNamed(s, QStringLiteral("a"), QStringLiteral("b"));
  // Outputs of getTextFragmentPrefix, which needs somewhere to write; their contents are not read
  // afterwards.
  QString prefix, start, end, suffix;
  (void)getTextFragmentPrefix(s, &prefix, &start, &end, &suffix);
  (void)possibleInternetLocation(s, true);
  (void)stringByFormattingURL(s);
  (void)stringByFormattingQueryTerm(s, 4);
  (void)stringURLPathExtension(s);
  (void)stringURLScheme(s);
  (void)stringURLWithoutScheme(s);
  (void)stringURLWithoutCredentials(s);
  (void)displayStringURL(s);
  (void)stringByAbbreviatingFileURL(s);
  (void)stringURLIsAdvertisement(s);
  (void)stringURLIsBookmarklet(s);
  (void)stringURLIsCached(s);
  (void)stringURLIsTranslation(s);
  (void)stringURLIsRecaptcha(s);
  (void)stringURLIsCrashy(s);
  (void)isMarkupMIMEType(s);
  (void)isMSOfficeMIMEType(s);
  (void)isMultimediaMIMEType(s);
  (void)imageMIMEType(s.toUtf8());
  (void)imageExtension(s.toUtf8());
  (void)MIMETypeForExtension(s);
  (void)extensionForMIMEType(s);
  (void)isMultimediaType(s, {.audio = true, .video = true, .embedded = true});
  (void)isArchiveType(s);
}

// Runs the rules that take parsed URLs. u comes in as parsed, even when null, so the functions
// that take it must accept a null URL, while the caller has already replaced a base that failed to
// parse. link is the unparsed text of u, for the functions that resolve or parse text themselves.
// Setting several path options at once (extension, limits, lower case) leads through the longer
// branches of path building.
static void urls(const URL& u, const URL& base, const QString& link) {
  (void)URLRelativeTo(base, link);
  (void)URLRelativeTo(base, link, false, 5, false);
  (void)resolveStringURL(link, base);
  (void)acceptStringURL(link, base);
  (void)URLWithStringOrPath(link, true);
  (void)URLWithNormalizedStringURL(link);
  (void)displayString(u);
  (void)proposedFilename(u);
  (void)WebKitURL(u);
  (void)URLWithoutCredentials(u);
  (void)URLWithUser(u, QStringLiteral("u"), QStringLiteral("p"));
  (void)URLWithAnchor(u, QStringLiteral("a"));
  (void)URLWithoutAnchor(u);
  (void)URLWithTextFragment(u, link);
  (void)absoluteStringWithoutUserAndPassword(u);
  (void)absoluteStringWithHostAndPath(u);
  (void)standardizedURL(u);
  (void)baseDirectory(u, true);
  (void)isBaseDirectory(u);
  (void)invertedPathRelativeToDirectory(u, QStringLiteral("/s"),
                                        {.removeSessionIDs = true,
                                         .pathExtension = QStringLiteral("html"),
                                         .maxHostComponents = 3,
                                         .maxPathComponents = 4,
                                         .caseInsensitive = true});
  (void)pathRelativeToDirectory(u, QStringLiteral("/s"), false);
  (void)pathRelativeToDirectory(u, QStringLiteral("/s"), true);
  (void)queryParams(u);
  (void)shouldFollowLink(u, 3, 1, base);
  (void)isSearchEngine(u);
  (void)searchEngineProvider(u);
  (void)isRemoteWebKitURL(u);
  (void)isMastodonURL(u);
  (void)isWikipediaArticle(u);
  (void)simplifiedStringURL(u);
}

// libFuzzer calls this repeatedly in one process. The bytes have no terminating NUL, so size has
// to go with data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Counted in bytes before decoding: 4096 bytes still run, 4097 return at once.
  if (size > 4096) return 0;
  // Invalid UTF-8 turns into replacement characters instead of an error, so random bytes still
  // give a string to test; NUL characters may be inside it.
  const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // Later newlines stay in the base text: "a\nb\nc" gives the link "a" and the base text "b\nc".
  const qsizetype newline = input.indexOf(u'\n');
  const QString link = newline < 0 ? input : input.left(newline);
  // The default base has credentials, a file name, a query and a fragment, so a lone link still
  // meets a base with all these parts. An input whose only newline comes last does not get it: its
  // base text is empty.
  const QString baseText = newline < 0 ? QStringLiteral("https://u:p@www.h.org/dir/page.html?x=1#f")
                                       : input.mid(newline + 1);
  strings(link);
  URL base = URL::fromString(baseText);
  // Without this replacement, an input with a bad second part would test the link against a null
  // base only.
  if (base.isNull()) base = URL::fromString(QStringLiteral("http://h/"));
  urls(URL::fromString(link), base, link);
  return 0;
}
