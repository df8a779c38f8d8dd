// HTML pages as Markdown in the MultiMarkdown dialect, with CriticMarkup for
// deleted ({-- --}), inserted ({++ ++}) and marked ({== ==}) text.
//
// One pass of the markup scanner writes the Markdown; there is no document
// tree. Marks that depend on what an element held (list prefixes, heading
// marks, link brackets, quote marks) are inserted at positions remembered
// when the element opened, so an element that never closes leaves its marks
// unwritten.
//
//   const QString page = stringByPreprocessingHTMLForConversion(html);
//   const QString md = stringByConvertingHTMLtoMarkdownUsingBaseURL(page, base, HTMLMarkdownMetadata);
//
// Links: only web (http, https), FTP, mail, file and relative addresses
// become Markdown links, judged after their entities are decoded and their
// white space trimmed. A script, bookmarklet or "about:" link is dropped with
// everything written inside it; a link of another scheme keeps its text as
// plain text.
#pragma once

#include <QString>
#include <cstdint>

#include "web/urls/url.h"

namespace orvix::formats {

enum HTMLMarkdownOptions : uint32_t {
  HTMLMarkdownDataImages = 2,    // images with a "data:" source are written
  HTMLMarkdownWebLinksOnly = 4,  // with a base URL, only http and https links are links
  HTMLMarkdownMetadata = 8,      // a metadata block from the page head comes first
};

// The page without what a reader never sees: scripts and styles, SVG, NAV,
// FORM, ASIDE, FOOTER, BUTTON, A-LOGIN and NOSCRIPT elements, and hidden
// elements, each with its content.
QString stringByPreprocessingHTMLForConversion(const QString& html);

// The Markdown of the page. A nil base means the page's own base; a base
// that can be downloaded makes the page's links absolute first.
QString stringByConvertingHTMLtoMarkdownUsingBaseURL(const QString& html, const web::URL& baseURL, uint32_t options);

}  // namespace orvix::formats
