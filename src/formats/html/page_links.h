// Links and frames of an HTML page, read in one scan of the markup scanner.
//
// Links are the HREFs of A and AREA start tags, frames the SRCs of FRAME and
// IFRAME; every value passes through normalizedStringURL() and duplicates
// are dropped (links keep the order of first occurrence). Nothing is
// resolved: the page's BASE URL is handed back beside the list for the
// caller to resolve with. The same scan of the frame readers gives the
// favicon, title, refresh, robots instructions, revisit interval and
// whether the text is a feed.
//
//   QStringList links = htmlLinksContaining(page, QString(), true, &base);
//
// Malformed markup never fails; an invalid BASE value is logged and gives
// no base URL. Pure functions over the caller's string.
#pragma once

#include "web/urls/url.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace orvix::formats {

// Called with the href, the anchor text and the context; true collects the
// link.
using AnchorFilter = bool (*)(const QString& href, const QString& anchorText, const void* context);

QStringList htmlLinksBaseURL(const QString& s, web::URL* base);
// The filter is used only when the context is not null.
QStringList htmlLinksBaseURL(const QString& s, web::URL* base, AnchorFilter handler, const void* context);
// Anchors whose text contains needle (when it is not empty); REL nofollow
// skipped when useRelNoFollow.
QStringList htmlLinksContaining(const QString& s, const QString& needle, bool useRelNoFollow, web::URL* base);
// The "filtered" twins answer what the plain forms answer.
inline QStringList filteredHtmlLinksBaseURL(const QString& s, web::URL* base) { return htmlLinksBaseURL(s, base); }
inline QStringList filteredHtmlLinksBaseURL(const QString& s, web::URL* base, AnchorFilter handler,
                                            const void* context) {
  return htmlLinksBaseURL(s, base, handler, context);
}
inline QStringList filteredHtmlLinksContaining(const QString& s, const QString& needle, bool useRelNoFollow,
                                               web::URL* base) {
  return htmlLinksContaining(s, needle, useRelNoFollow, base);
}

// Page facts gathered by the frame readers; each out-pointer may be null.
struct PageFacts {
  bool* frameSet = nullptr;   // always false
  web::URL* base = nullptr;
  QString* favIcon = nullptr;
  QString* title = nullptr;   // raw text of the first TITLE element
  QString* refresh = nullptr;
  QString* robots = nullptr;  // META robots contents joined by ","; "" when none
  QString* revisit = nullptr;
  bool* isFeed = nullptr;
};

// Frame sources (no defined order).
QStringList htmlFramesBaseURL(const QString& s, web::URL* base);
QStringList htmlFramesSet(const QString& s, bool* frameSet, web::URL* base);
QStringList htmlFramesSet(const QString& s, const PageFacts& facts);
// Frame sources together with A and AREA targets.
QStringList htmlLinksAndFramesBaseURL(const QString& s, web::URL* base);
QStringList htmlLinksAndFramesSet(const QString& s, bool* frameSet, web::URL* base);
QStringList htmlLinksAndFramesSet(const QString& s, const PageFacts& facts);

// Seconds of a "revisit-after" value ("7 days" gives 604800).
double revisitAfter(const QString& s);
// NAME values of the A start tags / ID values of all start tags, in order;
// nothing for an empty string.
std::optional<QStringList> htmlAnchors(const QString& s);
std::optional<QStringList> htmlIDs(const QString& s);
// Without LINK tags and A elements (an anchor goes with its text).
QString stripLinks(const QString& s);
// Without the A elements that point to local files or have no scheme.
QString stripFileLinks(const QString& s);

// The favicon reference of a LINK start tag (REL "icon" or containing
// "shortcut icon"), through normalizedRelLink; nil otherwise.
QString getFavIcon(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                   uint64_t tagLength);
// A BASE value as a URL: nil for fragments, "/" and URLs that are not web
// URLs (remote ones only, with remoteOnly). Unusable values are logged.
web::URL baseURL(const QString& value, bool remoteOnly);

// LINK tags that load a style sheet / a script.
bool isLINKSTYLETag(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                    uint64_t tagLength);
bool isLINKSCRIPTTag(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                     uint64_t tagLength);

}  // namespace orvix::formats
