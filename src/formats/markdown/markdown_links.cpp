/*
 * Finds links, images and reference definitions by walking Markdown text unit by unit, and links
 * in plain text with a regular expression. Both Markdown enumerators feed a separator state from
 * the first unit of the text and stop when their handler returns true. The image functions run the
 * element pass first and the definition pass only if a reference image was met. Local, remote and
 * embedded images land in a map sorted by position; embedding and stripping rely on that order,
 * since they edit from front to back and correct later positions by the length gained or lost so
 * far.
 */
#include "formats/markdown/markdown_links.h"

#include <QDir>
#include <algorithm>
#include <unicode/uregex.h>

#include "formats/markdown/link_patterns.h"
#include "formats/markdown/markdown_conversions.h"
#include "formats/markdown/markdown_scanning.h"
#include "platform/threads.h"
#include "text/character_tables.h"
#include "text/string_units.h"
#include "web/urls/url_classification.h"
#include "web/url_strings/url_scheme_predicates.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

// Scan state of one element. While targetStart is NotFound the scan is still in the text part;
// after that open and close hold the bracket pair of the target and depth counts how many of them
// are open. A kind of 0 marks a record that is not in use.
struct ElementRecord {
  uint8_t kind = 0;
  bool containsImage = false;
  uint64_t start = NotFound, textStart = NotFound, textEnd = NotFound, targetStart = NotFound;
  uint64_t titleStart = NotFound, sizeStart = NotFound;
  uint64_t depth = 0, lineBreaks = 0;
  bool isReference = false;
  char16_t open = 0, close = 0;
};

// Line ends as the line counter counts them: CR, CR LF once, LF, FF, U+0003,
// U+2028, U+2029, U+FEFF.
uint64_t countLineEnds(const char16_t* s, uint64_t from, uint64_t to) {
  uint64_t count = 0;
  for (uint64_t k = from; k < to; ++k) {
    const char16_t c = s[k];
    if (c == u'\n') {
      // The CR of a CR LF has already been counted. Looking back past from is intended: the text
      // is counted in pieces, and a piece may begin between the two units.
      if (k == 0 || s[k - 1] != u'\r') ++count;
    } else if (c == u'\r' || c == 0x0C || c == 0x03 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      ++count;
    }
  }
  return count;
}

QString substring(const char16_t* s, uint64_t from, uint64_t to) {
  return text::stringOfUnits(s + from, to - from);
}

}  // namespace

void enumerateMarkdownElements(const QString& str, uint32_t kinds, Range range, MarkdownElementHandler handler) {
  kinds &= 0xFF;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  // The length is compared with n - range.location, not added to the location, so a huge length
  // cannot wrap around and pass.
  if (!handler || kinds == 0 || n == 0 || range.location > n || range.length > n - range.location) return;
  range = skipMultiMarkdownHeaders(s, n, range);
  if (!range.found()) return;
  MarkdownSeparatorState st;
  // Whether a unit lies in a tag, a code run or a math run depends on the text before it, so the
  // units ahead of the range are fed too, without looking for elements in them.
  for (uint64_t i = 0; i < range.location; ++i)
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, i ? s[i - 1] : 0, s[i]);
  ElementRecord link, image;
  int current = 0;  // 0 none, 1 image, 2 link
  // counted is the position up to which lineCounter holds the line ends. It starts at 0, not at
  // the range, so the reported line is relative to the whole text.
  uint64_t lineCounter = 0, counted = 0;
  bool skipNext = false;
  const uint64_t end = range.location + range.length;

  auto startLink = [&](uint64_t i) {
    link = ElementRecord();
    link.kind = MarkdownElementLink;
    link.start = i;
    link.textStart = i + 1;
    link.open = u'[';
    link.close = u']';
    current = 2;
  };
  // Leaves the link record alone: an image inside a link text only suspends the link. The "["
  // after the "!" is already accounted for by textStart, hence skipNext.
  auto startImage = [&](uint64_t i) {
    image = ElementRecord();
    image.kind = MarkdownElementImage;
    image.start = i;
    image.textStart = i + 2;
    image.open = u'[';
    image.close = u']';
    current = 1;
    skipNext = true;
  };
  // Resets the current record; the link record takes over again after an
  // image inside its text.
  auto reset = [&](uint64_t i) {
    // A link record with its kind still set is a link waiting for this image to end. Its text now
    // starts behind the image, so "[![i](s)](h)" reports an empty link text.
    if (current == 1 && link.kind == MarkdownElementLink) {
      image = ElementRecord();
      link.containsImage = true;
      link.textStart = i + 1;
      current = 2;
      return;
    }
    if (current == 1) image = ElementRecord();
    else link = ElementRecord();
    current = 0;
    if (s[i] == u'[') startLink(i);
  };

  for (uint64_t i = range.location; i < end; ++i) {
    const char16_t c = s[i];
    const char16_t p = i ? s[i - 1] : 0;
    // Has to run for each unit, before any of the skips below, or the separator state would lose
    // step with the text.
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, p, c);
    if (skipNext) {
      skipNext = false;
      continue;
    }
    // Units after a backslash and units in tags, code or math are passed over without ending the
    // open element: their brackets and line breaks do not count.
    if (p == u'\\' || st.inTag || st.codeRun || st.mathRun) continue;
    if (current == 0) {
      if (c == u'[') startLink(i);
      else if (c == u'!' && i + 1 < end && s[i + 1] == u'[') startImage(i);
      continue;
    }
    ElementRecord& r = current == 1 ? image : link;
    if (r.targetStart == NotFound) {
      if (c == r.close) {
        // "](" or "][" turns the record from text to target. In "[a](b)" the "]" is at 2, so the
        // target starts at 4; depth begins at 1 for the opening bracket, and skipNext keeps that
        // bracket from being counted again.
        if (i + 1 < end && (s[i + 1] == u'(' || s[i + 1] == u'[')) {
          r.textEnd = i;
          r.targetStart = i + 2;
          r.isReference = s[i + 1] == u'[';
          r.open = s[i + 1];
          r.close = r.isReference ? u']' : u')';
          r.depth = 1;
          skipNext = true;
        } else {
          reset(i);
        }
      } else if (isMarkdownLineBreak(c)) {
        // The first line break in a link text is tolerated and noted; the second one, or one in an
        // image text, gives the element up.
        if (current == 2 && r.lineBreaks == 0) r.lineBreaks = 1;
        else reset(i);
      } else if (c == u'!' && current == 2 && i + 1 < end && s[i + 1] == u'[') {
        startImage(i);
      }
      continue;
    }
    // Balanced brackets stay in the target. In "[a](b(c)d)" depth goes 1, 2, 1, 0, and only the
    // last ")" closes the element.
    if (c == r.open) {
      ++r.depth;
    } else if (c == r.close) {
      if (--r.depth == 0) {
        // Counts just the stretch since the last closed element, so no part of the text is counted
        // twice. This runs before the kind test, for elements the caller did not ask for as well.
        lineCounter += countLineEnds(s, counted, i);
        counted = i;
        if ((r.kind & kinds) && r.textStart <= r.textEnd) {
          // A size cuts the target at the last space before the first "=": "y.png =100x50" gives
          // "y.png". Without both a space and a later "=", the target runs to the bracket, so
          // "y.png 'T'" keeps its title and "b?c=d e" stays whole.
          const uint64_t targetEnd = r.titleStart != NotFound && r.sizeStart != NotFound ? r.titleStart : i;
          MarkdownElement e;
          e.kind = uint8_t(r.kind & kinds);
          e.containsImage = r.containsImage;
          e.text = substring(s, r.textStart, r.textEnd);
          e.textRange = makeRange(r.textStart, r.textEnd - r.textStart);
          e.target = substring(s, r.targetStart, std::max(targetEnd, r.targetStart));
          e.targetRange = makeRange(r.targetStart, std::max(targetEnd, r.targetStart) - r.targetStart);
          e.isReference = r.isReference;
          e.line = lineCounter;
          e.characters = s;
          e.range = makeRange(r.start, i + 1 - r.start);
          if (handler(e)) return;
        }
        // After an image inside a link this goes back to the link, which is why the image is
        // reported before the link around it.
        reset(i);
      }
    } else if (c == u' ' && !r.isReference && r.sizeStart == NotFound) {
      r.titleStart = i;
    } else if (c == u'=' && !r.isReference && r.sizeStart == NotFound) {
      r.sizeStart = i;
    } else if (isMarkdownLineBreak(c)) {
      reset(i);
    }
  }
}

void enumerateMarkdownReferenceLinksInRange(const QString& str, Range range, MarkdownReferenceHandler handler) {
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  if (!handler || n == 0 || range.location > n || range.length > n - range.location) return;
  range = skipMultiMarkdownHeaders(s, n, range);
  if (!range.found()) return;
  MarkdownSeparatorState st;
  for (uint64_t i = 0; i < range.location; ++i)
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, i ? s[i - 1] : 0, s[i]);
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* space = text::spaceCharacterSetRep();
  const uint64_t end = range.location + range.length;
  uint64_t i = range.location;
  while (i < end) {
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, i ? s[i - 1] : 0, s[i]);
    // Looks for "]:" first and checks the label afterwards. Both units must lie in the range, and
    // outside tags, code and math.
    if (s[i] != u']' || i < 2 || i + 1 >= end || s[i + 1] != u':' || st.inTag || st.codeRun || st.mathRun) {
      ++i;
      continue;
    }
    // The label, backwards towards its '['.
    uint64_t open = NotFound;
    // Spaces are tested before the white set, so "[a b]:" is a label while other white units end
    // the search. "^" rules out footnotes. The "[" has to start the text or a line, which rules
    // out indented labels. Testing k before the decrement lets the loop reach index 0 without
    // wrapping.
    for (uint64_t k = i; k-- > 0;) {
      const char16_t b = s[k];
      if (b == u' ') continue;
      if (b == u']' || b == u'(' || b == u')' || b == u'^' || characterIsMember(white, b)) break;
      if (b == u'[') {
        if (k == 0 || isMarkdownLineBreak(s[k - 1])) open = k;
        break;
      }
    }
    if (open == NotFound) {
      ++i;
      continue;
    }
    uint64_t j = i + 2;
    while (j < end && characterIsMember(space, s[j])) ++j;
    // A label with nothing but spaces up to the end of its line or of the range defines nothing.
    if (j >= end || isMarkdownLineBreak(s[j])) {
      ++i;
      continue;
    }
    uint64_t urlEnd = j;
    while (urlEnd < end && s[urlEnd] != u' ' && !isMarkdownLineBreak(s[urlEnd])) ++urlEnd;
    if (urlEnd + 1 == end && s[urlEnd] == u' ') return;
    uint64_t lineEnd = urlEnd;
    while (lineEnd < end && !isMarkdownLineBreak(s[lineEnd])) ++lineEnd;
    MarkdownReferenceDefinition d;
    d.label = substring(s, open + 1, i);
    d.labelRange = makeRange(open + 1, i - open - 1);
    d.url = substring(s, j, urlEnd);
    d.urlRange = makeRange(j, urlEnd - j);
    d.characters = s;
    d.range = makeRange(open, lineEnd - open);
    if (handler(d)) return;
    // Goes on behind the line, with CR LF taken as one break, so one line yields at most one
    // definition.
    i = lineEnd;
    if (i < end) {
      if (s[i] == u'\r' && i + 1 < end && s[i + 1] == u'\n') ++i;
      ++i;
    }
  }
}

namespace {

std::optional<QMap<QString, QString>> referenceLinks(const QString& s, bool attributes) {
  if (s.isEmpty()) return std::nullopt;
  QMap<QString, QString> links;
  const char16_t* u = text::units(s);
  enumerateMarkdownReferenceLinksInRange(s, makeRange(0, text::length(s)), [&](const MarkdownReferenceDefinition& d) {
    // An empty label can get here, as in a "[]:" below the first line. Returning false only skips
    // the entry; the enumeration goes on.
    if (d.label.isEmpty() || d.url.isEmpty()) return false;
    // insert replaces an existing entry, so the last definition of a label wins. With attributes,
    // URLs are keys in the same map: "[id]: u 'T'" yields id -> "u" and u -> " 'T'", with the
    // leading space kept.
    links.insert(d.label.toLower(), d.url);
    const uint64_t rest = d.urlRange.end();
    if (attributes && rest < d.range.end())
      links.insert(d.url.toLower(), text::stringOfUnits(u + rest, d.range.end() - rest));
    return false;
  });
  return links;
}

// Percent escapes decoded as UTF-8; null when an escape is malformed or the
// bytes are no UTF-8.
QString percentDecoded(const QString& s) {
  if (!s.contains(u'%')) return s;
  QByteArray bytes;
  const QByteArray utf8 = s.toUtf8();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    if (utf8[i] != '%') {
      bytes.append(utf8[i]);
      continue;
    }
    // Two more bytes must follow the "%": "%4" has size 2, and 0 + 2 >= 2 returns null.
    if (i + 2 >= utf8.size()) return QString();
    bool ok = false;
    const int v = utf8.mid(i + 1, 2).toInt(&ok, 16);
    if (!ok) return QString();
    bytes.append(char(v));
    i += 2;
  }
  QString out = QString::fromUtf8(bytes);
  // fromUtf8 puts U+FFFD in place of invalid bytes, so encoding the result again gives different
  // bytes. "%FF" decodes to the byte FF but comes back as EF BF BD, and null is returned.
  if (out.toUtf8() != bytes) return QString();
  return out;
}

bool isImageURLKind(const QString& url) {
  return web::isFileStringURL(url) || web::isDownloadableStringURL(url) || web::isDataStringURL(url);
}

QString decodedImageURL(const QString& target) {
  // Markdown escapes are resolved first. A backslash that comes out of "%5C" is therefore plain
  // text and escapes nothing.
  return percentDecoded(stringByConvertingMarkdownToCharacters(target));
}

// The image URLs with their ranges; kindTest keeps only file, downloadable
// and data URLs.
template <class F>
void enumerateImageURLs(const QString& s, bool kindTest, F handler) {
  if (s.isEmpty()) return;
  // Labels used by reference images. Their URLs stand in the definitions, so they are reported in
  // a second pass, after the inline images and once per definition, however many images share it.
  QSet<QString> wanted;
  bool stopped = false;
  enumerateMarkdownElements(s, MarkdownElementImage, makeRange(0, text::length(s)), [&](const MarkdownElement& e) {
    if (e.isReference) {
      wanted.insert(e.target);
      return false;
    }
    // The kind is tested on the raw target, but the handler gets the decoded URL, which is null
    // for a malformed escape. The range covers the raw text, so callers can replace it in place.
    if (kindTest && !isImageURLKind(e.target)) return false;
    stopped = handler(decodedImageURL(e.target), e.targetRange);
    return stopped;
  });
  // A stop in the first pass must also prevent the second.
  if (stopped || wanted.isEmpty()) return;
  enumerateMarkdownReferenceLinksInRange(s, makeRange(0, text::length(s)), [&](const MarkdownReferenceDefinition& d) {
    if (!wanted.contains(d.label)) return false;
    if (kindTest && !isImageURLKind(d.url)) return false;
    return handler(decodedImageURL(d.url), d.urlRange);
  });
}

web::URL urlOf(const QString& text) {
  if (text.startsWith(u'/')) return web::URL::fileURLWithPath(text, false);
  // Only the "~" is replaced: "~/a.png" becomes the home path followed by "/a.png".
  if (text.startsWith(u'~')) return web::URL::fileURLWithPath(QDir::homePath() + text.mid(1), false);
  return web::URL::fromString(text);
}

template <class Test>
MarkdownImageMap imagesOfKind(const QString& s, Test test) {
  // Sorted by location, then length, so going through the map follows the text from front to back.
  MarkdownImageMap images;
  enumerateImageURLs(s, true, [&](const QString& url, Range range) {
    if (url.isNull() || range.length == 0 || !test(url)) return false;
    web::URL u = urlOf(url);
    if (u.isValid()) images.emplace(std::make_pair(range.location, range.length), u);
    return false;
  });
  return images;
}

}  // namespace

std::optional<QMap<QString, QString>> markdownReferenceLinks(const QString& s) { return referenceLinks(s, false); }
std::optional<QMap<QString, QString>> markdownReferenceLinksWithAttributes(const QString& s) {
  return referenceLinks(s, true);
}

void enumerateMarkdownImageURLsUsingHandler(const QString& s, MarkdownImageURLHandler handler) {
  if (!handler) return;
  enumerateImageURLs(s, true, [&](const QString& url, Range range) { return handler(url, range); });
}

std::optional<QSet<QString>> markdownImages(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  QSet<QString> images;
  // Without the kind test, relative names such as "rel.png" are included.
  enumerateImageURLs(s, false, [&](const QString& url, Range) {
    if (!url.isNull()) images.insert(url);
    return false;
  });
  return images;
}

MarkdownImageMap localMarkdownImages(const QString& s) {
  return imagesOfKind(s, [](const QString& url) { return web::isFileStringURL(url) && urlOf(url).isFileURL(); });
}

MarkdownImageMap remoteMarkdownImages(const QString& s) {
  return imagesOfKind(s, [](const QString& url) { return web::isDownloadableStringURL(url); });
}

MarkdownImageMap embeddedMarkdownImages(const QString& s) {
  return imagesOfKind(s, [](const QString& url) { return web::isDataStringURL(url); });
}

QString stringByEmbeddingRemoteMarkdownImages(const QString& s, const MarkdownImageFetcher& fetcher) {
  if (s.isNull()) return QString();
  if (s.isEmpty() || !fetcher || isMainThread()) return s;
  const MarkdownImageMap images = remoteMarkdownImages(s);
  if (images.empty()) return s;
  QString out = s;
  // How far the text behind the last replacement has moved. Replacing a 15-unit URL with a 26-unit
  // data URL adds 11 to each later location. It is signed because a replacement can also be
  // shorter.
  int64_t shift = 0;
  for (const auto& [key, url] : images) {
    // Remote images also include targets that are not http or https; these stay as they are, as
    // does an image whose fetch brings no data, and neither changes shift.
    if (!web::isHTTPStringURL(url.absoluteString())) continue;
    const QByteArray data = fetcher(url);
    if (data.isEmpty()) continue;
    const QString replacement = QStringLiteral("data:%1;base64,%2")
                                    .arg(web::MIMETypeForExtension(url.pathExtension()),
                                         QString::fromLatin1(data.toBase64()));
    out.replace(qsizetype(int64_t(key.first) + shift), qsizetype(key.second), replacement);
    shift += int64_t(replacement.size()) - int64_t(key.second);
  }
  return out;
}

QString stringByStrippingRemoteMarkdownImages(const QString& s) {
  if (s.isNull()) return QString();
  if (s.isEmpty()) return s;
  const MarkdownImageMap images = remoteMarkdownImages(s);
  if (images.empty()) return s;
  QString out = s;
  uint64_t removed = 0;
  for (const auto& [key, url] : images) {
    // Locations refer to the original text, so the units removed so far are subtracted. With 11
    // units gone, a URL recorded at 27 is at 16.
    out.remove(qsizetype(key.first - removed), qsizetype(key.second));
    removed += key.second;
  }
  return out;
}

// --- link detection -------------------------------------------------------------

const text::SharedRegex& emailAddressPattern() {
  // Built once, on the first call. A host label has 1 to 63 units (1 + 61 + 1) and neither starts
  // nor ends with a hyphen; the last label is two or more letters.
  static const text::SharedRegex pattern(
      u"(?:\\bmailto:)?\\b[A-Za-z0-9._%+\\-!#$&'*/=?^`{|}~]+@[A-Za-z0-9](?:[A-Za-z0-9\\-]{0,61}[A-Za-z0-9])?"
      u"(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]{0,61}[A-Za-z0-9])?)*\\.[A-Za-z]{2,}\\b",
      UREGEX_CASE_INSENSITIVE);
  return pattern;
}

// The scheme before "://" has 2 to 32 units, so a single letter in front of "://" does not make a
// link.
const text::SharedRegex& plainTextLinkPattern() {
  // A scheme URL runs to the next white space or quote or angle bracket; a
  // "www." host needs a dot after its first label. E-mail addresses come
  // last so that "user@host" inside a URL stays part of the URL.
  static const text::SharedRegex pattern(
      u"\\b[A-Za-z][A-Za-z0-9+.\\-]{1,31}://[^\\s<>\"\\u00A0\\u3000]+"
      u"|\\bmailto:[^\\s<>\"\\u00A0]+"
      u"|\\bwww\\.[A-Za-z0-9\\-]+(?:\\.[A-Za-z0-9\\-]+)+(?:[/?#][^\\s<>\"\\u00A0\\u3000]*)?"
      u"|\\b[A-Za-z0-9._%+\\-]+@[A-Za-z0-9](?:[A-Za-z0-9\\-]{0,61}[A-Za-z0-9])?"
      u"(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]{0,61}[A-Za-z0-9])?)*\\.[A-Za-z]{2,}\\b",
      UREGEX_CASE_INSENSITIVE);
  return pattern;
}

std::vector<LinkMatch> detectLinks(const QString& s) {
  std::vector<LinkMatch> links;
  for (Range r : plainTextLinkPattern().allMatches(s)) {
    // Trailing punctuation ends a sentence, not the link; a closing
    // parenthesis stays only when the link opened one.
    while (r.length > 0) {
      const QChar last = s.at(qsizetype(r.end() - 1));
      if (QStringView(u".,;:!?'*").contains(last)) {
        --r.length;
      } else if (last == u')' || last == u']') {
        const QStringView body(s.constData() + r.location, qsizetype(r.length));
        const QChar open = last == u')' ? u'(' : u'[';
        if (body.count(open) < body.count(last)) --r.length;
        else break;
      } else {
        break;
      }
    }
    if (r.length == 0) continue;
    links.push_back({r, s.mid(qsizetype(r.location), qsizetype(r.length))});
  }
  return links;
}

std::optional<std::vector<LinkMatch>> linkMatchesInString(const QString& s, Range range) {
  const uint64_t n = text::length(s);
  if (s.isNull() || range.length < 5 || range.location > n || range.length > n - range.location) return std::nullopt;
  const char16_t* u = text::units(s) + range.location;
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  // Counts for the current token, cleared at each white unit. "a.b/c" reaches two marks and three
  // letters at its last unit; "words. more/" never has two marks in one token. Other units, such
  // as "-", neither count nor end the token.
  uint64_t punctuation = 0, letters = 0;
  bool candidate = false;
  for (uint64_t i = 0; i < range.length && !candidate; ++i) {
    const char16_t c = u[i];
    if (characterIsMember(white, c)) {
      punctuation = letters = 0;
    } else if (c == u'.' || c == u'/' || c == u':' || c == u'@') {
      ++punctuation;
    } else if (characterIsMember(alnum, c)) {
      ++letters;
    }
    candidate = punctuation >= 2 && letters >= 3;
  }
  if (!candidate) return std::nullopt;
  // One qualifying token sends the whole range to the detector. It gets a copy of just that range,
  // so the match positions count from the start of the range.
  return detectLinks(text::stringOfUnits(u, range.length));
}

}  // namespace orvix::formats
