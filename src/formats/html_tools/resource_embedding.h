// Turning an HTML file that refers to local resources into a
// self-contained page: local style sheets copied in as STYLE elements,
// local images as "data:" URLs, links to other local files as links to
// anchors inside one joined page (the book reader joins its chapters so).
//
//   embedResourcesUsingBaseURL(chapter, file:///book/ch1.xhtml, true)
//   // <body> gets <a name="ch1.xhtml"/>, href="ch2.xhtml#p3" becomes href="#ch2.xhtml",
//   // <img src="i.png"> becomes <img src="data:image/png;base64,...">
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

#include <QString>

namespace orvix::formats {

// nil for nil; the receiver for an empty page or a base that is not a file
// URL. anchor: local links point at in-page anchors named after the files
// (else they become "<a>"), and the page gets its own anchor after BODY.
QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor);
// The same with the folder that resources must lie in given by the caller
// (a book reader passes the unpacked book's root, so that chapters in
// subfolders reach "../Images/"); an empty folder reads nothing.
QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor, const QString& rootFolder);

}  // namespace orvix::formats
