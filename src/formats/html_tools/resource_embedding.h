// Turning an HTML file that refers to local resources into a
// self-contained page: local style sheets copied in as STYLE elements,
// local images as "data:" URLs, links to other local files as links to
// anchors inside one joined page (the book reader joins its chapters so).
//
//   embedResourcesUsingBaseURL(chapter, file:///book/ch1.xhtml, true)
//   // <body> gets <a name="ch1.xhtml"/>, href="ch2.xhtml#p3" becomes href="#ch2.xhtml",
//   // <img src="i.png"> becomes <img src="data:image/png;base64,...">
//
// sourceByEmbeddingImages does the same for the images of a saved page
// (a web archive): it reads no file, it asks the caller's lookup for each
// image address.
//
// Only regular files inside the base URL's folder (or a root folder the
// caller names) are read, judged after
// symbolic links are resolved: "../../etc/passwd", absolute paths and links
// that lead out of the folder are never read or embedded (such an IMG is
// copied as it is, such a style sheet LINK dropped). Style sheets are
// decoded with the markup file decoder. Reads the files synchronously on
// the calling thread.
#pragma once

#include "web/urls/url.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace orvix::formats {

// An image kept with a saved page: its MIME type (possibly empty) and bytes.
struct StoredImage {
  QString mimeType;
  QByteArray data;
};
// The image stored under an absolute address, or nothing.
using StoredImageLookup = std::function<std::optional<StoredImage>(const QString& url)>;

// The page with its IMG tags pointing at stored images: for an IMG with a
// non-empty SRC, the candidates are the SRC and then each SRCSET entry (its
// address before the first blank), "data:" URLs skipped, each normalised
// and resolved against base (an absolute address when base is nil). The
// first candidate the lookup answers decides: when its image has a MIME type
// (a plain "type/subtype"), the SRCSET value is removed from the tag's
// attribute values and the SRC value replaced in them by a data URL of the
// image; else the tag stays. Every other item is copied unit for unit. nil
// for nil; an empty page or a null lookup gives the page itself.
//
//   sourceByEmbeddingImages(u"<img src=\"i.png\" srcset=\"i2.png 2x\">", http://h/p, lookup)
//   == u"<img src=\"data:image/png;base64,iVBO...\" srcset=\"\">"
QString sourceByEmbeddingImages(const QString& s, const web::URL& base, const StoredImageLookup& lookup);

// nil for nil; the receiver for an empty page or a base that is not a file
// URL. anchor: local links point at in-page anchors named after the files
// (else they become "<a>"), and the page gets its own anchor after BODY.
QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor);
// The same with the folder that resources must lie in given by the caller
// (a book reader passes the unpacked book's root, so that chapters in
// subfolders reach "../Images/"); an empty folder reads nothing.
QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor, const QString& rootFolder);

}  // namespace orvix::formats
