// Pages whose images load only when a script sees them: the test whether a
// page depends on such loading, and the rewrite that makes every IMG and
// PICTURE SOURCE name its real source and load at once.
//
//   stringByLoadingImagesEagerly(u"<img src=\"data:image/gif;base64,R0\" data-src=\"a.jpg\">")
//   == u"<IMG loading=\"eager\" decoding=\"sync\" src=\"a.jpg\">"
//
// Sources come from DATA-SRC and its kin (they win over a plain SRC), from
// DATA-SRCSET, from the fallback IMG of a NOSCRIPT element with the same
// source, or from the widest SOURCE of the enclosing PICTURE. Written values
// are double-quoted with their quotation marks as "&quot;". Malformed
// markup never fails. Pure functions.
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::formats {

// "src", "data-src", "data-image", "data-lazy-src", "data-retina-src" and,
// with thumb, "data-thumb" (ignoring case).
bool isImageSourceAttributeName(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength, bool thumb);
// Empty, "about:blank", or (up to 1023 units) a GIF, SVG or PNG data URL;
// nil is no placeholder.
bool isPlaceholderSRC(const QString& src);
// The path extension of an address is a web image type (jpg, jpe, jp2, png,
// gif, jpeg, webp).
bool hasWebImageExtension(const QString& address);

// True when the page has a script (or a script LINK) and a lazily loaded
// image (an IMG without source, a placeholder SRC beside SRCSET, a
// DATA-SRCSET only, a PICTURE SOURCE with DATA-SRCSET only, a DIV with an
// image in an image-source attribute).
bool containsLazilyLoadedImages(const QString& s);
// Every IMG (and PICTURE SOURCE) rewritten to load at once; the lazy-load
// NOSCRIPT wrappers removed (their content stays). The receiver when empty.
QString stringByLoadingImagesEagerly(const QString& s);
// Every IMG start tag without LOADING and DECODING. The receiver when empty.
QString stringByStrippingImageLoadingAndDecodingAttributes(const QString& s);

}  // namespace orvix::formats
