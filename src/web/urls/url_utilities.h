// URL string normalisation: the canonical key under which two spellings of
// one web address are the same page.
//
// URL-keyed stores and the robot's crawl queue file a page under its
// `simplifiedStringURL`: standard-mode percent decoding, no anchor, no doubled
// slashes or trailing dot segments, no session identifiers, analytics or
// empty parameters, no index page, "http:" for "https:", no "www.", no
// trailing "/", lower case.
//
//   simplifiedStringURL(u"https://www.Example.org/a/index.html?utm_source=x")
//       == u"http://example.org/a"
//
// All functions are pure and thread-safe. Positions are UTF-16 units. A null
// QString stands for nil and gives nil; scans use plain substring searches.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::web {

// Decodes percent escapes in place and returns the new count. Full mode
// decodes every escape below 0x80; standard mode only tab, line feed,
// carriage return, blank, "$%&'+/:;=@~", and "?" when the buffer holds no
// literal "?". Buffers shorter than 3 units are left alone.
uint64_t convertPercentEscapesOfURL(char16_t* buffer, uint64_t count, bool standard);
QString stringByReplacingStandardPercentEscapesOfURL(const QString& string);

// The text before the first "#", except for hash-bang addresses ("#!x").
QString stringURLWithoutAnchor(const QString& string);
// Doubled slashes removed before the parameters (not after the scheme's
// colon) and trailing "/." and "/.." dropped; "file:///" strings unchanged.
QString standardizedStringURL(const QString& string);
// Session-identifier parameters removed, rule by rule, until none is left.
QString stringURLByRemovingSessionIDs(const QString& string);
// The "utm_" parameters removed.
QString stringURLByRemovingAnalytics(const QString& string);
// Every counting occurrence of the parameter `name` (ending in "=") removed.
QString stringURLByRemovingQueryParam(const QString& string, const QString& name);
// Parameters without a value removed ("?a=&b=1" → "?b=1").
QString stringURLByRemovingEmptyParams(const QString& string);
// A trailing "/index.html" (and its kin) cut off.
QString stringURLByRemovingIndexPages(const QString& string);

// What simplifiedStringURLByRemovingSessionIDs removes besides standardizing.
struct URLSimplification {
  bool sessionIDs = false;   // session-ID parameters and path parts
  bool analytics = false;    // analytics parameters
  bool indexPages = false;   // a trailing "/index.html" and its kin
  bool emptyParams = false;  // parameters without a value
  bool anchors = false;      // the anchor
};

QString simplifiedStringURL(const QString& string);
QString simplifiedStringURLByRemovingSessionIDs(const QString& string, const URLSimplification& remove);

// Forum topic and thread pages ("viewtopic.php" …, or "name-t-123.html").
bool stringURLIsTopicOrThread(const QString& string);

// Feed links repaired for the web engine: "feed:http:…" and
// "feed:https:…" lose "feed:", any other "feed:" becomes "http:".
QString WebKitStringURL(const QString& string);
// Like WebKitStringURL for wrapped web addresses; a host written right after
// "feed:" gets "http://" in place of "feed:"; "feed:/…" stays.
QString validFeedStringURL(const QString& string);

// Equal after anchor removal, standard form and trailing "/" removal,
// ignoring case; a nil side is unequal.
bool isEqualToStringURL(const QString& string, const QString& other);

// The URL forms of these rules (file URLs give their standardised path) are
// in url_construction.h.

}  // namespace orvix::web
