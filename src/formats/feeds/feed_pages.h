// Feed items as HTML pages: a plain searchable page (for indexing) and
// display pages with a style sheet, dates, authors and enclosures.
//
//   const QString page = stringByConvertingItemsToDisplayHTML(getItemsOfFeed(feedText));
//
// What comes from the feed is written safely: text (headings, authors,
// tags, dates, enclosure names) and addresses are entity-encoded, item
// bodies lose their scripts and event handlers, and script addresses never
// become links or images.
//
// The style sheet is a path, or a file name looked up in the program's
// resources. The user's feed style sheet is the file the defaults key
// "LinkableFeedStyleSheet" names (null when unset or unreadable); a linked
// sheet of the user whose name ends in ".feeds.stylesheet.css" can later be
// replaced by its contents (`stringByReplacingLinkedStyleSheet`).
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace orvix::formats {

// An item whose link lies in this download area links to its first
// enclosure instead.
inline constexpr const char* kFeedDownloadArea = "orvixvesmor.com/downloads/";
inline constexpr const char* kLinkableFeedStyleSheetKey = "LinkableFeedStyleSheet";

// The user's feed style sheet, or null.
QString linkableFeedStyleSheet();

QString stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(const QString& feed, const QString& baseURL,
                                                                 bool linked);
QString stringByConvertingFeedToDisplayHTMLUsingLinkedStyleSheet(const QString& feed, bool linked);

QString stringByConvertingItemToSearchableHTML(const QVariantMap& item);
QString stringByConvertingItemToDisplayHTML(const QVariantMap& item);
QString stringByConvertingItemToDisplayHTMLUsingStyleSheet(const QVariantMap& item, const QString& styleSheet,
                                                           bool linked);
QString stringByConvertingItemToDisplayHTMLUsingLinkedStyleSheet(const QVariantMap& item, bool linked);

QString stringByConvertingItemsToSearchableHTML(const QVariantList& items);
QString stringByConvertingItemsToDisplayHTML(const QVariantList& items);
QString stringByConvertingItemsToDisplayHTMLUsingStyleSheet(const QVariantList& items, const QString& styleSheet);

// The page with the link to the user's feed style sheet replaced by the
// sheet's contents; the page itself when there is no such link.
QString stringByReplacingLinkedStyleSheet(const QString& page);

}  // namespace orvix::formats
