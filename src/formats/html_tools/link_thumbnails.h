// A picture and a readable title for each link of a page, and on search
// result pages the text shown under each result, in one scan.
//
//   LinkThumbnailMap thumbs; LinkTextMap titles;
//   getLinkThumbnails(page, pageURL, {.thumbnails = &thumbs, .titles = &titles});
//   // thumbs["https://h/a"] = the JPEG inside the link; titles["https://h/a"] = its text
//
// Thumbnails come from the image inside a link (a JPEG or WebP wins over
// an earlier PNG or GIF), a VIDEO poster, or the background image of the
// block the link sits in; buttons, spacers, icons and tracking pixels are
// recognised by their file names and left out. Titles come from the link
// text, TITLE and ALT. Keys are absolute URL strings (images are keys too,
// mapping to themselves and to their ALT text). References are resolved
// against the base URL with the page's URL encoding; without a base only
// absolute links that are worth following are kept.
//
// Malformed markup never fails; references that cannot be resolved
// contribute nothing. Pure function of its arguments.
#pragma once

#include "formats/markup_scanner.h"
#include "web/urls/url.h"

#include <QHash>
#include <QString>
#include <cstdint>

namespace orvix::formats {

using LinkThumbnailMap = QHash<QString, web::URL>;
using LinkTextMap = QHash<QString, QString>;

// The maps getLinkThumbnails fills and how it reads the page. Each given map
// is cleared and filled; nothing is scanned when all four are null.
struct LinkThumbnailOptions {
  LinkThumbnailMap* thumbnails = nullptr;  // link -> the image inside it
  LinkTextMap* titles = nullptr;           // link -> its title
  LinkTextMap* texts = nullptr;            // link -> the result text that follows it
  LinkTextMap* tags = nullptr;             // link -> the TAGS attribute
  bool resolve =
      false;  // unwrap redirect links on result pages of the search services named in this folder's README.md
  bool googleTags = false;  // honour googleon/googleoff comments for anchors
};
void getLinkThumbnails(const QString& s, const web::URL& baseURL, const LinkThumbnailOptions& options);

// The address inside "javascript:imageViewall('...')" or
// "javascript:open('...')" links; nil otherwise.
QString stringByExtractingJavaScriptURL(const QString& s);
// Contains ".jpg", ".jpe", ".jp2" or ".webp" (ignoring case).
bool containsLinkedWebImageExtension(const QString& s);
// Stores a trimmed, white-space-collapsed string under key unless it has no
// words, equals the key or is an address; an existing value is replaced
// only with replace and by a string with at least half as many words.
void addStringToDictionary(LinkTextMap& dictionary, const QString& string, const QString& key, bool replace,
                           bool whiteSpace);

}  // namespace orvix::formats
