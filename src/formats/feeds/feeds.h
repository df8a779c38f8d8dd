// News feeds: recognising RSS (0.9x, 1.0 and 2.0), Atom and JSON feeds, their
// titles, and their items as dictionaries.
//
// The markup path is one pass of the markup scanner with a small item state;
// it builds no document tree. Field texts are cut from the scanned text;
// entities are converted and white space trimmed. An item exists only once
// its ITEM or ENTRY end tag is seen, so an item cut off by the end of the
// text is lost; text without a feed root gives no items.
//
//   const QVariantList items = getItemsOfFeed(text, QStringLiteral("https://example.org/"));
//   for (const QVariant& v : items) {
//     const QVariantMap item = v.toMap();   // "title", "link", "guid", "description", "content",
//     ...                                   // "author" (always in markup items), "date", "tags",
//   }                                       // "enclosures"
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace orvix::formats {

// The host and path of the news aggregator whose item links redirect to the
// story (the story's address follows "&url=" up to "&cid="), and the
// link-shortener host whose item guids never become links.
inline constexpr const char* kFeedAggregatorRedirect = "news.google.com/news/url";
inline constexpr const char* kFeedLinkShortenerHost = "://t.co/";

// YES for a JSON feed and for markup whose first feed or page root is a feed
// root (RSS, RDF:RDF, FEED); an HTML, HEAD or BODY tag first gives NO.
bool isFeed(const QString& text);
// isFeed; complete (may be null) receives whether the feed's root element is
// closed. A JSON feed is complete.
bool isFeedComplete(const QString& text, bool* complete);
// The title of a JSON feed ("title", else "feed"'s "title"), else the page
// title of the markup; null when there is none.
QString feedTitle(const QString& text);
// The items in feed order; links that begin with "/" are resolved against
// baseURL when given. Empty when there are none.
QVariantList getItemsOfFeed(const QString& text, const QString& baseURL = QString());
// YES when the item shows nothing beyond its title and has no "icon".
bool isEmptyFeedItem(const QVariantMap& item);

}  // namespace orvix::formats
