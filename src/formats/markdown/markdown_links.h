// Link and image elements of a Markdown text, its reference definitions,
// image URLs by kind (local files, remote resources, data URLs), embedding
// remote images as data URLs or stripping their URLs, and the link detector
// of plain text with its cheap pre-test.
//
//   enumerateMarkdownElements(text, 3, {0, len}, [](const MarkdownElement& e) {
//     // e.kind: 1 image, 2 link; e.target, e.targetRange ...
//     return false;  // true stops
//   });
//
// Recognised: [text](url), ![alt](src), [text][label], [![alt](src)](href);
// a link text may hold one line break, an image text none; nested brackets
// in a text are not links. The metadata block is never scanned.
//
// Every operation keeps its state on the stack and may run on any thread;
// stringByEmbeddingRemoteMarkdownImages blocks for its downloads and is
// refused on the main thread.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "formats/function_ref.h"
#include "platform/types.h"
#include "web/urls/url.h"

namespace orvix::formats {

enum MarkdownElementKind : uint8_t {
  MarkdownElementNone = 0,
  MarkdownElementImage = 1,
  MarkdownElementLink = 2,
};

struct MarkdownElement {
  uint8_t kind = 0;             // masked by the requested kinds
  bool containsImage = false;   // a link whose text held an image
  QString text;
  Range textRange;
  QString target;               // the URL (or the label of a reference)
  Range targetRange;
  bool isReference = false;     // [text][label]
  uint64_t line = 0;            // line ends before the closing character
  const char16_t* characters = nullptr;
  Range range;                  // from '!' or '[' through the closing character
};

using MarkdownElementHandler = FunctionRef<bool(const MarkdownElement& element)>;

// kinds: 1 images, 2 links (low 8 bits; 0 does nothing).
void enumerateMarkdownElements(const QString& s, uint32_t kinds, Range range, MarkdownElementHandler handler);

struct MarkdownReferenceDefinition {
  QString label;
  Range labelRange;
  QString url;
  Range urlRange;
  const char16_t* characters = nullptr;
  Range range;  // from '[' to the end of its line, the line break excluded
};
using MarkdownReferenceHandler = FunctionRef<bool(const MarkdownReferenceDefinition& definition)>;

void enumerateMarkdownReferenceLinksInRange(const QString& s, Range range, MarkdownReferenceHandler handler);
// Lower-cased label -> URL text; nullopt for the empty text.
std::optional<QMap<QString, QString>> markdownReferenceLinks(const QString& s);
// The same plus lower-cased URL -> the rest of the definition's line.
std::optional<QMap<QString, QString>> markdownReferenceLinksWithAttributes(const QString& s);

// Image URLs: inline images whose target is a file, downloadable or data
// URL and reference images whose definition (label matched exactly) is one;
// the URL unescaped and percent-decoded, with the range of its text. The
// handler returns true to stop.
using MarkdownImageURLHandler = FunctionRef<bool(const QString& url, Range range)>;
void enumerateMarkdownImageURLsUsingHandler(const QString& s, MarkdownImageURLHandler handler);

// Images keyed by the range (location, length) of their URL text.
using MarkdownImageMap = std::map<std::pair<uint64_t, uint64_t>, web::URL>;
// Every decoded image URL of any kind; nullopt for the empty text.
std::optional<QSet<QString>> markdownImages(const QString& s);
MarkdownImageMap localMarkdownImages(const QString& s);
MarkdownImageMap remoteMarkdownImages(const QString& s);
MarkdownImageMap embeddedMarkdownImages(const QString& s);

// Fetches one remote image: the bytes, or null when it could not be had.
// The fetcher enforces the scheme, size and time limits.
using MarkdownImageFetcher = std::function<QByteArray(const web::URL& url)>;
// Every remote image whose URL is http or https and that the fetcher
// delivers becomes a data URL; the others keep their URL. The receiver when
// it is empty or has no remote image; null for null. Refused (the receiver
// comes back) on the main thread.
QString stringByEmbeddingRemoteMarkdownImages(const QString& s, const MarkdownImageFetcher& fetcher);
// The URL text of every remote image removed.
QString stringByStrippingRemoteMarkdownImages(const QString& s);

// A link found in plain text: its range relative to the searched range and
// its URL text.
struct LinkMatch {
  Range range;
  QString url;
};
// The detector's links of range; nullopt when the pre-test finds no URL-like
// token (two of ".", "/", ":", "@" and three letters or digits within one
// white-separated token), the range is shorter than 5 or lies outside.
std::optional<std::vector<LinkMatch>> linkMatchesInString(const QString& s, Range range);
// The detector without the pre-test: scheme URLs ("x://..." and "mailto:"),
// "www." hosts and e-mail addresses in text order.
std::vector<LinkMatch> detectLinks(const QString& s);

}  // namespace orvix::formats
