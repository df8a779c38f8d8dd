/*
 * Collects, in one pass over a page's tags, up to four maps keyed by absolute address: pictures,
 * titles, the texts that follow links, and tags. getLinkThumbnails clears the requested maps,
 * fills an IconsContext and passes each parsed tag to IconsHandler, which sorts by name. The
 * context carries what later tags need: the open link takes the titles and pictures met inside it,
 * the text after a link waits until a later A tag ends it, and the backgrounds of DIV and TD wait
 * to stand in for a GIF. Entries pass through addStringToDictionary or addThumbnailToIconsContext,
 * which decide whether an earlier one gives way.
 */
#include "formats/html_tools/link_thumbnails.h"

#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/markup_output.h"
#include "formats/link_normalization.h"
#include "formats/link_predicates.h"
#include "formats/tag_attributes.h"
#include "text/character_tables.h"
#include "text/string_cleaning.h"
#include "text/word_separation.h"
#include "web/urls/link_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_string_parts.h"

namespace orvix::formats {

using detail::nameEquals;

namespace {

// Result pages whose redirect links are unwrapped: a search portal's search
// host, the national sites of a search engine, a legal search engine.
const char* const kResolvingHosts[] = {"search.yahoo.", "google.", "justia.com"};
// The path of a video site's tracking-pixel GIFs.
const QLatin1String kTrackingPixelFragment("ytimg.com/yts/img/pixel");

// Compared with the end of an address whose digits were removed: "_logo2.gif" is tested as
// "_logo.gif", so an entry containing a digit could not match. A leading slash ties an entry to
// the whole file name: "/d.gif" fits "/d12.gif" but not "/bird.gif". The null ends the list, as
// fastHasSuffixes gets no count.
const char* const kGIFExclusions[] = {
    "download.gif", "prev.gif", "next.gif", "previous.gif", "spacer.gif", "space.gif", "blank.gif", "filler.gif",
    "arrow.gif", "_logo.gif", "/rep.gif", "/freevid_.gif", "click.gif", "triangle.gif", "video_blank.gif", "dload.gif",
    "/dl.gif", "/down.gif", "/d.gif", "/image.gif", "addtomyyahoo.gif", "play.gif", "watch.gif", "but.gif",
    "qtime.gif", "listen_off.gif", "vcast_full.gif", "video.gif", "header_.gif", "_button.gif", "_butt.gif",
    "icon_MOV_small.gif", "wallpaper.gif", "bfreecam.gif", "freepreview.gif", "videopreview.gif", "freevid.gif",
    "/preview.gif", "typebig-.gif", "typesm-.gif", "body_iioii_.gif", "ipod_n.gif", "hdv_n.gif", "wmv_n.gif",
    "mov_n.gif", "wmv.gif", "avi.gif", "sampledivx.gif", "samplempeg.gif", "clickhere.gif", "/ani.gif", "/movie.gif",
    "/movie_.gif", "_movie.gif", "/mov_.gif", "-sample.gif", "_sample.gif", "/sample.gif", "_videotour.gif",
    "trailer.gif", "trailerb.gif", "trailers.gif", "trailersmall.gif", "trailerlink.gif", "watchtrail.gif",
    "_r_c.gif", "_but_viewt.gif", "index_.gif", "template_.gif", "/free.gif", "/mp.gif", "box.gif", "/part.gif",
    "/view.gif", "/email.gif", "/check.gif", "/scene.gif", "/divx.gif", "/wmv.gif", "/qt.gif", "/ipod.gif",
    "_close.gif", "/bar.gif", nullptr};
const char* const kJPEGExclusions[] = {
    "button.jpg", "button_.jpg", "IKONA.jpg", "clickmovie.jpg", "_download.jpg", "vidbar.jpg", "/sitessm_.jpg",
    "/play-sample.jpg", "playtrailer.jpg", "-trailer.jpg", "_trailer.jpg", "/trailer.jpg", "trailer_.jpg", "MGP_.jpg",
    "../preview.jpg", "player_.jpg", "/watch.jpg", "free_clip.jpg", "tour_updates_.jpg", "/pl_t.jpg", "/box.jpg",
    "/newwindow.jpg", "/gl.jpg", "_common/typec-.jpg", "/trailer_icon.jpg", nullptr};
// Names that may belong to a button or to a real picture; handleImage decides by the size given in
// the tag.
const char* const kSizeTestedJPEGs[] = {"/mpeg.jpg", "/wmv.jpg", "/mov.jpg", "/videos_.jpg", "_r_c.jpg", "player.jpg",
                                        nullptr};
// Unlike the other lists, this one is compared with the address as it stands, digits included.
const char* const kPNGExclusions[] = {"_button.png", "thumbnail_movie.png", "footer_download.png", "flow/pink.png",
                                      nullptr};

// The counts include the closing null, so adding or removing an entry means changing its number
// here.
static_assert(std::size(kGIFExclusions) == 84 && std::size(kJPEGExclusions) == 26 &&
              std::size(kSizeTestedJPEGs) == 7 && std::size(kPNGExclusions) == 5);

bool hasSuffixes(const QString& s, const char* const* suffixes) {
  return fastHasSuffixes(reinterpret_cast<const char16_t*>(s.utf16()), uint64_t(s.size()), suffixes);
}

bool endsWithNoCase(const QString& s, const char* suffix) {
  return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// State that lives for one parse. The four map pointers and the page belong to the caller, and a
// null map means that result is not wanted. currentLink describes the link now open; textLink,
// textLinkHost and resultTextStart describe a link already ended whose following text is still
// being gathered, so both groups can be set at once.
struct IconsContext {
  LinkThumbnailMap* thumbnails = nullptr;
  LinkTextMap* titles = nullptr;
  LinkTextMap* texts = nullptr;
  LinkTextMap* tags = nullptr;
  web::URL baseURL;
  web::URL currentLinkURL;
  QString currentLink;
  QString textLink;
  QString textLinkHost;
  QString divBackground;
  QString cellBackground;
  // First unit after the open link's start tag, or NotFound when no link is open.
  uint64_t linkTextStart = NotFound;
  uint64_t resultTextStart = NotFound;
  // The three low bits start set, so links count until a comment clears the bit tested by
  // anchorsOff.
  unsigned googleFlags = 7;
  bool googleTags = false;
  bool skipText = false;
  bool resolveLinks = false;
  uint64_t encoding = 4;
  const QString* page = nullptr;

  // addTitleToIconsContext fills both maps, so its callers must run when either is wanted.
  bool titlesOrTags() const { return titles || tags; }
  bool anchorsOff() const { return googleTags && !(googleFlags & 4); }

  // Answers a null URL for failure, which callers must test. An empty reference is refused first,
  // because by the URL rules it would resolve to the base itself. Without a base nothing resolves,
  // so images are then not recorded.
  web::URL resolve(const QString& reference) const {
    if (reference.isEmpty() || baseURL.isNull()) return web::URL();
    const QString normalized = normalizedStringURL(reference);
    if (normalized.isNull()) return web::URL();
    return web::URLRelativeTo(baseURL, normalized, true, encoding);
  }
  QString units(uint64_t start, uint64_t end) const { return page->mid(qsizetype(start), qsizetype(end - start)); }
};

// Stores a title and, independently of it, the tag's TAGS attribute: a null or rejected title does
// not stop the tags. The title is taken by value because its prefix is cut here.
void addTitleToIconsContext(IconsContext& ctx, const char16_t* u, Range tag, QString title, const QString& link,
                            bool replace) {
  if (ctx.titles && !title.isNull()) {
    for (const char* prefix : {"Click to show ", "Title:", "Permalink to "}) {
      if (title.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
        title = title.mid(qsizetype(std::strlen(prefix)));
        // Only one prefix is cut: "Title:Permalink to X" becomes "Permalink to X".
        break;
      }
    }
    // Tested after the prefix is gone, so "Title:Full Text" is dropped as well.
    const bool dropped = title.compare(QLatin1String("Go to fullsize image"), Qt::CaseInsensitive) == 0 ||
                         title.compare(QLatin1String("Full Text"), Qt::CaseInsensitive) == 0 ||
                         title.startsWith(QLatin1String("More info and direct link for"), Qt::CaseInsensitive);
    if (!dropped) addStringToDictionary(*ctx.titles, title, link, replace, true);
  }
  if (ctx.tags) {
    const QString tags = attributeOfTagCharacters(u, tag, "TAGS");
    if (!tags.isNull()) addStringToDictionary(*ctx.tags, stringByConvertingEntitiesToCharacters(tags), link, replace, true);
  }
}

// Records a picture under the open link, if there is one, and under its own key. For the link the
// first picture stays unless it lacks a photo extension and the new key has one: after a.png,
// b.jpg takes over, and a later c.jpg changes nothing.
void addThumbnailToIconsContext(IconsContext& ctx, const web::URL& image, const QString& key) {
  if (!ctx.thumbnails) return;
  if (!ctx.currentLink.isNull()) {
    const auto present = ctx.thumbnails->constFind(ctx.currentLink);
    if (present == ctx.thumbnails->constEnd()) {
      ctx.thumbnails->insert(ctx.currentLink, image);
    } else if (containsLinkedWebImageExtension(key) &&
               !containsLinkedWebImageExtension(present.value().absoluteString())) {
      ctx.thumbnails->insert(ctx.currentLink, image);
      // The title went with the replaced picture. handleImage adds its own title next without
      // replacing, so the old one would otherwise stay.
      if (ctx.titles) ctx.titles->remove(ctx.currentLink);
    }
  }
  if (!ctx.thumbnails->contains(key)) ctx.thumbnails->insert(key, image);
}

// Stores the text between an ended link and this tag under that link, then forgets the link
// whether or not anything was stored.
void flushResultText(IconsContext& ctx, uint64_t tagStart) {
  if (ctx.texts && ctx.resultTextStart != NotFound && ctx.resultTextStart < tagStart && !ctx.textLink.isNull()) {
    QString text = stringByConvertingHTMLtoPlainTextNonUmlauted(ctx.units(ctx.resultTextStart, tagStart));
    bool keep = !text.isNull();
    if (keep && !ctx.textLinkHost.isEmpty()) {
      const qsizetype at = text.indexOf(ctx.textLinkHost, 0, Qt::CaseInsensitive);
      if (at > 0) {
        text.truncate(at);
        for (const char* tail : {"https://", "http://"})
          if (text.endsWith(QLatin1String(tail), Qt::CaseInsensitive)) text.chop(qsizetype(std::strlen(tail)));
      } else if (at == 0) {
        // Text opening with the host is kept only if it opens with the whole address, and then
        // without it. Otherwise nothing is stored.
        const QString bare = web::stringURLWithoutScheme(ctx.textLink);
        if (text.startsWith(ctx.textLink, Qt::CaseInsensitive)) text = text.mid(ctx.textLink.size());
        else if (!bare.isEmpty() && text.startsWith(bare, Qt::CaseInsensitive)) text = text.mid(bare.size());
        else keep = false;
      }
    }
    // Passing false for whiteSpace folds only runs of spaces, so line breaks inside the text
    // survive.
    if (keep && !text.trimmed().isEmpty()) addStringToDictionary(*ctx.texts, text, ctx.textLink, true, false);
  }
  ctx.textLink = QString();
  ctx.textLinkHost = QString();
  ctx.resultTextStart = NotFound;
}

// Leaves textLink and resultTextStart alone, since they belong to the link before and outlive this
// one.
void resetAnchor(IconsContext& ctx) {
  ctx.linkTextStart = NotFound;
  ctx.skipText = false;
  ctx.currentLinkURL = web::URL();
  ctx.currentLink = QString();
}

// Serves start and end tags of A. A start tag first finishes a link left open, and then either
// opens a new one or, without a usable address, only clears the state.
void handleAnchor(IconsContext& ctx, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  // The text of a link ends at the next A tag of either kind, so an unclosed link still gets its
  // title.
  if (!ctx.anchorsOff() && ctx.linkTextStart != NotFound && ctx.titlesOrTags()) {
    const QString text = stringByConvertingHTMLtoPlainTextNonUmlauted(ctx.units(ctx.linkTextStart, tagStart));
    addTitleToIconsContext(ctx, u, Range{tagStart, tagLength}, text, ctx.currentLink, true);
  }
  const uint64_t after = tagStart + tagLength;
  // The length is tested first, so the unit after "<" is read only in a tag long enough to have
  // it.
  if (tagLength < 3 || u[tagStart + 1] == u'/') {
    if (ctx.currentLink.isNull()) return;
    if (ctx.texts && !ctx.skipText) {
      ctx.textLink = ctx.currentLink;
      ctx.textLinkHost = ctx.currentLinkURL.host();
    }
    // Set for a skipped link too. textLink then still names the earlier link, so the text after a
    // translation link is credited to the result before it.
    if (ctx.texts) ctx.resultTextStart = after;
    // Must run before resetAnchor, because addThumbnailToIconsContext files the background under
    // currentLink.
    if (ctx.thumbnails && containsLinkedWebImageExtension(ctx.divBackground)) {
      const web::URL background = ctx.resolve(ctx.divBackground);
      if (!background.isNull()) addThumbnailToIconsContext(ctx, background, background.absoluteString());
      ctx.divBackground = QString();
    }
    resetAnchor(ctx);
    return;
  }
  // For an A that opens no link, such as a named anchor. resetAnchor keeps textLink, so the
  // waiting text can still be flushed up to this tag.
  auto reset = [&]() {
    resetAnchor(ctx);
    if (!ctx.textLink.isNull()) flushResultText(ctx, tagStart);
  };
  if (ctx.anchorsOff()) return reset();
  const Range tag{tagStart, tagLength};
  QString href = attributeOfTagCharacters(u, tag, "HREF");
  if (href.isNull()) return reset();
  if (href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive)) {
    // Only script addresses that quote a page address in a known form go on; others count as no
    // link.
    href = stringByExtractingJavaScriptURL(href);
    if (href.isNull()) return reset();
  }
  const QString normalized = normalizedStringURL(href);
  if (normalized.isNull()) return reset();
  web::URL target;
  // Redirects are unwrapped only on the listed result pages. Without a base, an address has to be
  // acceptable by itself.
  if (!ctx.baseURL.isNull() && ctx.resolveLinks) target = web::resolveStringURL(normalized, ctx.baseURL);
  else if (!ctx.baseURL.isNull()) target = ctx.resolve(normalized);
  else target = web::acceptStringURL(normalized, web::URL());
  if (target.isNull()) return reset();
  ctx.linkTextStart = after;
  ctx.currentLinkURL = target;
  ctx.currentLink = target.absoluteString();
  if (ctx.titlesOrTags()) {
    // Stored before the link's text, which may replace it at the next A tag if it has enough
    // words.
    const QString title = attributeOfTagCharacters(u, tag, "TITLE");
    if (!title.isNull())
      addTitleToIconsContext(ctx, u, Range{tagStart, tagLength}, stringByConvertingEntitiesToCharacters(title),
                             ctx.currentLink, true);
  }
  if (ctx.texts) {
    ctx.skipText = web::stringURLIsTranslation(ctx.currentLink) ||
                   (ctx.resolveLinks && (web::stringURLIsCached(ctx.currentLink) ||
                                         ctx.currentLink.contains(QLatin1String("&q=related:"))));
    if (!ctx.textLink.isNull()) {
      // A skipped link does not end the earlier link's text; gathering starts again behind this
      // tag. An ordinary link ends it and has it stored.
      if (ctx.skipText) ctx.resultTextStart = after;
      else flushResultText(ctx, tagStart);
    }
  } else {
    ctx.skipText = false;
    if (!ctx.textLink.isNull()) flushResultText(ctx, tagStart);
  }
}

// Filters out buttons, icons and tracking pixels by address, then records the image and its title.
// The tests run from cheap to costly, with resolving last.
void handleImage(IconsContext& ctx, const char16_t* u, uint64_t tagStart, uint64_t tagLength, QString src) {
  if (src.isNull()) return;
  // A GIF is often a transparent filler over a background, so a waiting photo background takes its
  // place, that of a DIV before that of a cell. Each is cleared once used, so the next GIF keeps
  // its own address.
  if (src.contains(QLatin1String(".gif"), Qt::CaseInsensitive)) {
    if (containsLinkedWebImageExtension(ctx.divBackground)) {
      src = ctx.divBackground;
      ctx.divBackground = QString();
    } else if (containsLinkedWebImageExtension(ctx.cellBackground)) {
      src = ctx.cellBackground;
      ctx.cellBackground = QString();
    }
  }
  const QString s = normalizedStringURL(src);
  if (s.isNull() || endsWithNoCase(s, "/favicon.ico")) return;
  if (s.size() >= 7) {
    auto digitFree = [&]() {
      QString d = text::stringByRemovingDigits(s);
      // Lets a bare relative name match entries with a leading slash: "d12.gif" becomes "/d.gif".
      if (!d.contains(u'/')) d.prepend(u'/');
      return d;
    };
    if (endsWithNoCase(s, ".gif")) {
      const QString d = digitFree();
      if (hasSuffixes(d, kGIFExclusions) || d.contains(kTrackingPixelFragment)) return;
    } else if (endsWithNoCase(s, ".jpg")) {
      const QString d = digitFree();
      if (hasSuffixes(d, kJPEGExclusions)) return;
      if (hasSuffixes(d, kSizeTestedJPEGs)) {
        int width = 0, height = 0;
        getTagWidth(&width, &height, u, Range{tagStart, tagLength});
        // Sizes left at 0 fail here, which also keeps the division below from a zero height.
        if (width < 150 || height < 120) return;
        const double ratio = double(width) / double(height);
        // 320 by 160 gives exactly 2.0 and passes; 330 by 160 gives about 2.06 and is taken for a
        // banner.
        if (ratio < 0.5 || ratio > 2.0) return;
      }
    } else if (endsWithNoCase(s, ".png")) {
      if (hasSuffixes(s, kPNGExclusions)) return;
    } else if (endsWithNoCase(s, ".ico")) {
      return;
    }
  }
  const web::URL url = ctx.resolve(s);
  if (url.isNull()) return;
  const QString a = url.absoluteString();
  if (ctx.thumbnails) addThumbnailToIconsContext(ctx, url, a);
  if (ctx.titlesOrTags()) {
    const Range tag{tagStart, tagLength};
    // ALT goes before TITLE. The text is filed under the open link and under the image, without
    // replacing, so a title the link already has stays.
    QString t = attributeOfTagCharacters(u, tag, "ALT");
    if (t.isNull()) t = attributeOfTagCharacters(u, tag, "TITLE");
    if (t.isNull()) return;
    t = stringByConvertingEntitiesToCharacters(t);
    if (!ctx.currentLink.isNull())
      addTitleToIconsContext(ctx, u, Range{tagStart, tagLength}, t, ctx.currentLink, false);
    addTitleToIconsContext(ctx, u, Range{tagStart, tagLength}, t, a, false);
  }
}

// Answers false on every path. Comments come with an empty name and matter only for the flags that
// switch links on and off.
bool IconsHandler(IconsContext& ctx, const MarkupTag& item) {
  const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
  if (nameLength == 0) {
    if (kind == TagKindComment && ctx.googleTags)
      ctx.googleFlags = googleBits(u, tagStart, tagLength, ctx.googleFlags);
    return false;
  }
  if (kind != TagKindTag) return false;
  const Range tag{tagStart, tagLength};
  const bool start = detail::isStartOrEmptyTag(u, tagStart, tagLength);
  // The length has to be settled first: isLINKTag and its like get only a pointer, so they may be
  // asked only under the length of their own names.
  switch (nameLength) {
    case 1:
      if (nameEquals(u, nameStart, nameLength, "A")) handleAnchor(ctx, u, tagStart, tagLength);
      break;
    case 2:
      // Assigned at every TD tag, so a cell without a background clears that of the cell before;
      // DIV below works the same way.
      if (nameEquals(u, nameStart, nameLength, "TD")) ctx.cellBackground = attributeOfTagCharacters(u, tag, "BACKGROUND");
      break;
    case 3:
      if (nameEquals(u, nameStart, nameLength, "DIV")) ctx.divBackground = backgroundStyleURLOfTagCharacters(u, tag);
      else if (nameEquals(u, nameStart, nameLength, "IMG"))
        handleImage(ctx, u, tagStart, tagLength, imageSourceAttributeOfTagCharacters(u, tag));
      break;
    case 4:
      // LINK and AREA have no content to wait for, so their titles are stored at once, without
      // replacing one already there.
      if (start && ctx.titlesOrTags() && !ctx.anchorsOff()) {
        const char* attribute = nullptr;
        if (isLINKTag(u + nameStart)) attribute = "TITLE";
        else if (isAREATag(u + nameStart)) attribute = "ALT";
        if (!attribute) break;
        const QString title = attributeOfTagCharacters(u, tag, attribute);
        if (title.isNull()) break;
        const web::URL url = ctx.resolve(attributeOfTagCharacters(u, tag, "HREF"));
        if (!url.isNull())
          addTitleToIconsContext(ctx, u, Range{tagStart, tagLength}, title, url.absoluteString(), false);
      }
      break;
    case 5:
      if (ctx.thumbnails && start && (isVIDEOTag(u + nameStart) || isAUDIOTag(u + nameStart))) {
        const QString poster = attributeOfTagCharacters(u, tag, "POSTER");
        const QString src = attributeOfTagCharacters(u, tag, "SRC");
        // The poster is the picture and the media address its key, so one without the other is no
        // use.
        if (poster.isNull() || src.isNull()) break;
        const web::URL posterURL = ctx.resolve(poster);
        const web::URL srcURL = ctx.resolve(src);
        if (!posterURL.isNull() && !srcURL.isNull())
          addThumbnailToIconsContext(ctx, posterURL, srcURL.absoluteString());
      } else if (nameEquals(u, nameStart, nameLength, "IMAGE")) {
        handleImage(ctx, u, tagStart, tagLength, attributeOfTagCharacters(u, tag, "SRC"));
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace

// Clears the requested maps before filling them, so results of an earlier page never mix in. With
// no map requested it returns without parsing.
void getLinkThumbnails(const QString& s, const web::URL& baseURL, const LinkThumbnailOptions& options) {
  LinkThumbnailMap* thumbnails = options.thumbnails;
  LinkTextMap *titles = options.titles, *texts = options.texts, *tags = options.tags;
  const bool resolve = options.resolve, googleTags = options.googleTags;
  if (!thumbnails && !titles && !texts && !tags) return;
  for (LinkTextMap* map : {titles, texts, tags})
    if (map) map->clear();
  if (thumbnails) thumbnails->clear();
  IconsContext ctx;
  ctx.thumbnails = thumbnails;
  ctx.titles = titles;
  ctx.texts = texts;
  ctx.tags = tags;
  ctx.baseURL = baseURL;
  ctx.googleTags = googleTags;
  ctx.page = &s;
  ctx.encoding = defaultURLEncoding(s);
  // Unwrapping needs both the caller's option and a base on one of the listed hosts; "google."
  // fits any host name containing it.
  if (resolve && !baseURL.isNull()) {
    const QString host = baseURL.host();
    for (const char* fragment : kResolvingHosts)
      ctx.resolveLinks = ctx.resolveLinks || host.contains(QLatin1String(fragment), Qt::CaseInsensitive);
  }
  parseXmlWithHandler(s, [&](const MarkupTag& tag) { return IconsHandler(ctx, tag); });
}

// "javascript:open('a.html')" gives "a.html". A missing closing quote or any other script gives
// null, which the caller treats as no link.
QString stringByExtractingJavaScriptURL(const QString& s) {
  for (const char* prefix : {"javascript:imageViewall('", "javascript:open('"}) {
    const qsizetype n = qsizetype(std::strlen(prefix));
    if (!s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) continue;
    const qsizetype close = s.indexOf(u'\'', n);
    if (close < 0) return QString();
    return s.mid(n, close - n);
  }
  return QString();
}

// Looks anywhere in the string, so "a.jpg?w=2" counts, and ".jpe" covers ".jpeg" too. PNG and GIF
// are left out, which is what lets a photo displace them.
bool containsLinkedWebImageExtension(const QString& s) {
  if (s.isNull()) return false;
  for (const char* ext : {".jpg", ".jpe", ".jp2", ".webp"})
    if (containsSubstringNoCase(s, QLatin1String(ext))) return true;
  return false;
}

// Stores a text with its white space folded, unless it has no words or merely repeats an address.
// With replace false, an existing entry stays.
void addStringToDictionary(LinkTextMap& dictionary, const QString& string, const QString& key, bool replace,
                           bool whiteSpace) {
  if (key.isNull() || string.isNull()) return;
  const uint64_t words = text::numberOfWordsUsingDefaultSeparation(string);
  if (words == 0) return;
  const auto present = dictionary.constFind(key);
  if (present != dictionary.constEnd()) {
    if (!replace) return;
    // A much shorter text does not displace a longer one: against 6 words, 2 are refused and 3
    // accepted. The integer division makes the limit 2 for an entry of 5.
    if (words < text::numberOfWordsUsingDefaultSeparation(present.value()) / 2) return;
  }
  const uint8_t* white = text::whiteCharacterSetRep();
  const QString trimmed = string.trimmed();
  QString value;
  value.reserve(trimmed.size());
  for (QChar c : trimmed) {
    // With whiteSpace, members of the white set such as line feeds become spaces; without it only
    // repeated spaces are folded.
    const bool run = whiteSpace ? text::characterIsMember(white, c.unicode()) : c == u' ';
    if (run) {
      if (!value.isEmpty() && value.back() == u' ') continue;
      value.append(u' ');
    } else {
      value.append(c);
    }
  }
  // An address says nothing about its link; returning here leaves an earlier entry in place.
  if (value.compare(key, Qt::CaseInsensitive) == 0 || value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
      value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    return;
  dictionary.insert(key, value);
}

}  // namespace orvix::formats
