// The analysis of a downloaded page: what it is, its text and fields, its
// robots instructions, whether it changed since the last visit (and so when
// to visit it again), the record that stores it, and the links to follow.
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/feeds/feed_pages.h"
#include "formats/feeds/feeds.h"
#include "formats/html/error_pages.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"
#include "formats/html/page_resources.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_tools/link_thumbnails.h"
#include "formats/link_normalization.h"
#include "extraction/reading_notes.h"
#include "platform/log.h"
#include "robot/page_records.h"
#include "robot/web_crawl.h"
#include "services/file_manager_extensions.h"
#include "storage/keyed_data.h"
#include "text/buffer_compare.h"
#include "text/character_tables.h"
#include "text/date_reading.h"
#include "text/string_cleaning.h"
#include "text/word_separation.h"
#include "web/transport/url_errors.h"
#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_string_parts.h"
#include "web/urls/url_utilities.h"

namespace orvix::robot {

using namespace storage;
using web::URL;

namespace {

// Both values are in seconds and bound every result of revisitInterval. OneDay also serves there
// as the smallest base when the stored interval is shorter or absent.
constexpr double OneDay = 86400.0;
constexpr double NinetyDays = 7776000.0;

QString entitiesConverted(const QString& s) {
  return s.isEmpty() ? s : formats::stringByConvertingEntitiesToCharacters(s);
}

// A robots word is present when the text equals it or contains it.
bool hasRobotsWord(const QString& text, QLatin1StringView word) { return text.contains(word, Qt::CaseInsensitive); }

// Two values are the same text: both empty, or equal letters ignoring case
// (HTML pages), or equal characters (other kinds).
bool sameText(const QString& a, const QString& b, uint32_t kind) {
  if (a.isEmpty() && b.isEmpty()) return true;
  if (kind & 0x1) return text::equalStringsNoCaseUsingCharacterSetRep(a, b, text::alphaCharacterSetRep());
  return a == b;
}

// The record's address, its referrer and its links all pass through here, so addresses that differ
// only in analytics or session parts end up as one string.
QString cleanedStringURL(const QString& s) {
  return web::stringURLByRemovingSessionIDs(web::stringURLByRemovingAnalytics(s));
}

// An invalid date becomes nullopt rather than a number, which lets the callers fall through to
// their next source: the creation date in getHTML, the Last-Modified header in analyzePage.
std::optional<double> secondsOf(const QDateTime& d) {
  if (!d.isValid()) return std::nullopt;
  return timeIntervalSinceReferenceDate(d);
}

// Anchor texts and the image shown inside each link, until the document
// formats' reader is wired: every A element with an HREF, its text without
// tags, and the SRC of the first IMG inside it.
}  // namespace

// Anchor texts and link thumbnails through the document formats' one-scan
// reader, keyed by the links' absolute strings.
void readLinkThumbnails(const QString& source, const URL& base, bool googleTags, QHash<QString, QString>* thumbnails,
                        QHash<QString, QString>* texts) {
  // Both maps are local and requested only when the caller passed the matching output, so a null
  // thumbnails or texts pointer switches that part of the scan off.
  formats::LinkThumbnailMap images;
  formats::LinkTextMap titles;
  formats::getLinkThumbnails(
      source, base,
      {.thumbnails = thumbnails ? &images : nullptr, .titles = texts ? &titles : nullptr, .googleTags = googleTags});
  if (thumbnails) {
    for (auto it = images.cbegin(); it != images.cend(); ++it) {
      // Entries the caller already holds win over those found here, and an invalid image address
      // adds nothing.
      if (it.value().isValid() && !thumbnails->contains(it.key())) thumbnails->insert(it.key(), it.value().absoluteString());
    }
  }
  if (texts) {
    for (auto it = titles.cbegin(); it != titles.cend(); ++it) {
      // The text is normalized because addPageLinks appends it to a stored link. A text that is
      // only white space is dropped, so looking it up later gives an empty string.
      const QString text = normalizedRecordString(text::stringByRemovingMultipleWhiteSpaces(it.value()));
      if (!text.isEmpty() && !texts->contains(it.key())) texts->insert(it.key(), text);
    }
  }
}

// The items of an RSS, RDF, Atom or JSON feed through the document formats'
// feed reader (link, title, description and the rest of each item).
QVariantList readFeedItems(const QString& source, const URL& url) {
  return formats::getItemsOfFeed(source, url ? url.absoluteString() : QString());
}

// ---- extraction ----

QString WebCrawl::htmlFields(const QString& source, QString* title, QString* keywords, QString* description,
                             QString* author, std::optional<double>* date) const {
  // The outputs are cleared before the null test, so a caller that reuses its variables never sees
  // values from an earlier page.
  if (title) title->clear();
  if (keywords) keywords->clear();
  if (description) description->clear();
  if (author) author->clear();
  if (date) date->reset();
  if (source.isNull()) return QString();
  QString metaKeywords, metaDescription, metaTitle, indexTitle, metaDate;
  formats::htmlMetaKeywords(source, &metaKeywords, &metaDescription, &metaTitle,
                            ctx_.helpIndexerSupport_ ? &indexTitle : nullptr, &metaDate);
  if (title) {
    // The title comes from the first source that has one: the index title (asked for only with
    // helpIndexerSupport_), the range set by titleRange_, then the title from the meta data.
    // Entities are converted after the choice, before normalization.
    QString t = indexTitle;
    if (t.isEmpty()) t = substringWithStringRange(source, &ctx_.titleRange_, 0);
    if (t.isEmpty()) t = metaTitle;
    *title = normalizedRecordString(entitiesConverted(t));
  }
  if (keywords) *keywords = normalizedRecordString(entitiesConverted(metaKeywords));
  if (description) {
    // A description with an angle bracket is taken for markup and goes through the HTML converter;
    // any other has only its entities converted and its white space reduced.
    QString d = metaDescription;
    if (d.contains(u'<') || d.contains(u'>'))
      d = text::stringByRemovingMultipleFeeds(formats::stringByConvertingHTMLtoPlainText(d));
    else
      d = text::stringByRemovingMultipleWhiteSpaces(entitiesConverted(d));
    *description = normalizedRecordString(d);
  }
  if (author) *author = normalizedRecordString(entitiesConverted(formats::htmlMetaAuthor(source)));
  if (date) {
    // The meta date goes first and the configured range is tried only when that is empty. A date
    // that can't be read leaves the output without a value.
    QString d = metaDate;
    if (d.isEmpty()) d = substringWithStringRange(source, &ctx_.dateRange_, 4);
    if (!d.isEmpty()) *date = secondsOf(text::date(d.trimmed()));
  }
  // Unwanted tag bodies are cut first, then the part to keep is picked, by tags if textTags_ is
  // set and else by textRange_.
  QString s = source;
  if (!ctx_.stripTags_.isEmpty()) s = formats::stripTagBodies(s, ctx_.stripTags_);
  const QString part = !ctx_.textTags_.isEmpty() ? formats::stripTagBodiesExcept(s, ctx_.textTags_)
                                                 : substringWithStringRange(s, &ctx_.textRange_, 0);
  QString text;
  // An empty part, or one equal to the source, means nothing was singled out, so the whole page is
  // converted with onlyBody. A real part is a fragment that need not have a body element, so it is
  // converted without that option.
  if (part.isEmpty() || part == source)
    text = formats::stringByConvertingHTMLtoPlainTextNonUmlauted(
        source, {.onlyBody = true, .googleTags = ctx_.googleTagSupport_});
  else
    text = formats::stringByConvertingHTMLtoPlainTextNonUmlauted(part, {.googleTags = ctx_.googleTagSupport_});
  text = normalizedRecordString(text);
  return text.isEmpty() ? QString() : text;
}

// Picks one kind bit from the MIME type, masks it with the kinds that are switched on, and only
// then reads the content. A result of 0 means the page is not wanted or had no readable source,
// and analyzePage then removes its record. Whatever the last call left in the output is discarded
// first.
uint32_t WebCrawl::getHTML(Extraction& out, const QByteArray& data, const QString& encodingName, const URL& url,
                           const QString& MIMEType) {
  out = Extraction();
  uint32_t kind = 0;
  if (web::isPDFMIMEType(MIMEType))
    kind = 0x10;
  else if (web::isPostScriptMIMEType(MIMEType))
    kind = 0x20;
  else if (web::isRTFMIMEType(MIMEType))
    kind = 0x4;
  else if (web::isMSWordMIMEType(MIMEType))
    kind = 0x8;
  else if (web::isOpenOfficeMIMEType(MIMEType))
    kind = 0x80;
  else if (web::isStarOfficeMIMEType(MIMEType))
    kind = 0x100;
  else if (MIMEType.isEmpty() || web::isMarkupMIMEType(MIMEType)) {
    out.source = formats::stringWithMarkupData(data, encodingName, web::kUTF8Encoding, url.absoluteString());
    // The declared type is not taken at its word for plain text: if the content looks like HTML,
    // it is handled as HTML. A missing type counts as HTML without that test.
    if (out.source.isEmpty())
      kind = 0;
    else if (MIMEType.isEmpty())
      kind = 0x1;
    else if (web::isPlainTextMIMEType(MIMEType))
      kind = formats::isHTML(out.source) ? 0x1 : 0x2;
    else
      kind = 0x1;
  }
  // At most one bit is set here, so the mask leaves the kind whole or makes it 0. For example,
  // 0x10 with types_ 0x13 stays 0x10, but with types_ 0x3 it becomes 0 and the helper is never
  // asked.
  kind &= uint32_t(ctx_.types_);
  if (kind == 0x1) {
    std::optional<double> date;
    // Snippets are stripped only from the copy the fields are read from. The source in the
    // extraction stays whole, since analyzePage still needs it for the robots words, the links and
    // the archive.
    out.text = htmlFields(stripSnippets(out.source, url), &out.title, &out.keywords, &out.description, &out.author,
                          &date);
    out.modification = date;
  } else if (kind == 0x2) {
    out.text = entitiesConverted(normalizedRecordString(out.source));
  } else if (kind != 0) {
    ExtractionHelper::Reply reply;
    {
      // One lock covers both the request and the interrupt, so no other thread holding this lock
      // can start a request on the shared helper between the failure and the interrupt. The reply
      // is evaluated after the lock is released.
      std::lock_guard<std::mutex> lock(ctx_.helperLock_);
      reply = ctx_.helper_->openData(data, url.absoluteString(), MIMEType);
      if (reply.status == ExtractionHelper::Status::Unavailable) ctx_.helper_->interrupt();
    }
    // Only an unavailable helper sets this flag, which analyzePage stores as RTRY. Any other
    // status that isn't Ok leaves the fields empty without asking for a retry.
    if (reply.status == ExtractionHelper::Status::Unavailable) out.helperFailed = true;
    if (reply.status == ExtractionHelper::Status::Ok) {
      const ExtractedContent& c = reply.content;
      // What the reader could not do with the page, one line naming it.
      for (const extraction::ReadingNote& note : c.notes())
        logWarning(extraction::readingNoteLine(note, web::redactedStringURL(url)));
      out.text = normalizedRecordString(c.string(ContentKey::Text));
      out.title = normalizedRecordString(c.string(ContentKey::Title));
      out.keywords = normalizedRecordString(c.string(ContentKey::Keywords));
      out.description = normalizedRecordString(c.string(ContentKey::Description));
      out.author = normalizedRecordString(c.string(ContentKey::Author));
      out.comment = normalizedRecordString(c.string(ContentKey::Comment));
      out.modification = secondsOf(c.date(ContentKey::Modification));
      // The creation date stands in only when the document gives no valid modification date.
      if (!out.modification) out.modification = secondsOf(c.date(ContentKey::Creation));
    }
  }
  return kind;
}

// The text of a feed is that of its searchable page: each item's heading
// and its body (the full content where the item has one, else its summary),
// so an entry whose only body is its content is found by its words too.
QString WebCrawl::feedText(const QVariantList& items) {
  if (items.isEmpty()) return QString();
  const QString text = normalizedRecordString(formats::stringByConvertingHTMLtoReformattedPlainText(
      formats::stringByConvertingItemsToSearchableHTML(items)));
  return text.isEmpty() ? QString() : text;
}

// ---- change test and revisit interval ----

double WebCrawl::lineSimilarity(const QString& newText, const QString& oldText) {
  // The result is the share of characters that sit in lines common to both texts, from 0 to 1.
  // Texts or line lists with fewer than two elements give 0, since one line says too little about
  // how much of a page changed.
  if (newText.size() < 2 || oldText.size() < 2) return 0;
  const double shorter = double(std::min(newText.size(), oldText.size()));
  const double longer = double(std::max(newText.size(), oldText.size()));
  // Texts of very different length are given up before the costly splitting: 100 against 600
  // characters is about 0.17 and returns 0. Exactly 0.2 fails as well.
  if (!(shorter / longer > 0.2)) return 0;
  const QStringList newLines = text::componentsUsingLineSeparation(newText, 0).value_or(QStringList());
  const QStringList oldLines = text::componentsUsingLineSeparation(oldText, 0).value_or(QStringList());
  if (newLines.size() < 2 || oldLines.size() < 2) return 0;
  // Old lines are counted, not just collected, so each copy can be matched once: a line found
  // twice in the new text but once in the old is common the first time and different the second.
  QHash<QString, int> counted;
  counted.reserve(oldLines.size());
  for (const QString& l : oldLines) ++counted[l];
  double common = 0, different = 0;
  for (const QString& l : newLines) {
    auto it = counted.find(l);
    if (it != counted.end() && it.value() > 0) {
      common += double(l.size());
      --it.value();
    } else {
      different += double(l.size());
    }
  }
  // Old lines that found no partner count as different too. With old lines of 4, 2 and 2
  // characters and new lines of 4 and 2, of which only the first is shared, common is 4 and
  // different is 2 + 2 + 2, giving 0.4.
  for (auto it = counted.cbegin(); it != counted.cend(); ++it)
    if (it.value() > 0) different += double(it.key().size());
  return common + different == 0 ? 0 : common / (common + different);
}

// Stretches the interval when little changed and shortens it when much did, with a ratio of 0.5 as
// the turning point. For an old interval and an elapsed time of 10 days each, ratio 1 gives 10 + 2
// * 0.5 * 10 = 20 days and ratio 0.25 gives 10 - 5 = 5 days. A ratio of 0 or below (new, not
// comparable or wholly changed) starts again at one day, unless the page's own revisit wish is
// longer.
double WebCrawl::revisitInterval(double revisit, double oldInterval, double elapsed, double ratio) {
  double computed = 0;
  if (ratio > 0) {
    const double base = std::max(OneDay, oldInterval);
    // A negative elapsed time means the last check is unknown or lies in the future; the base then
    // stands in for it.
    if (elapsed < 0) elapsed = base;
    computed = base + 2 * (ratio - 0.5) * elapsed;
  }
  // The page's wish can only lengthen the interval, and neither it nor the computed value gets
  // past ninety days.
  return std::clamp(std::max(revisit, computed), OneDay, NinetyDays);
}

// ---- links and favicon ----

bool WebCrawl::writeData(const QByteArray& data, const QString& path) {
  return services::writeData(data, path, false);
}

// Stores the page's links in a compact form: the cleaned address without its scheme, followed by
// '#' and the anchor text, as in "host/a#Read more". The descriptions must be keyed by the
// absolute string of the resolved link, or no text is found.
void WebCrawl::addPageLinks(const QStringList& links, const QHash<QString, QString>& descriptions, const URL& url,
                            const URL& base, QByteArray& record) const {
  QStringList stored;
  QSet<QString> seen;
  const URL against = base ? base : url;
  for (const QString& raw : links) {
    const QString link = raw.trimmed();
    if (link.isEmpty() || formats::filterLink(link)) continue;
    const URL resolved = web::URLForString(against, link);
    // Links that lead back to the base address itself and those that aren't remote pages are left
    // out.
    if (!resolved || resolved == against || !web::isRemoteWebKitURL(resolved)) continue;
    const URL web = web::WebKitURL(resolved);
    const QString s = web.absoluteString();
    // This second filter sees the absolute address and its host, whereas the one above saw the
    // link as written in the page.
    if (s.isEmpty() || filterLink(s, web.host())) continue;
    if (web::stringURLIsBookmarklet(s) || web::isSearchEngine(web) ||
        web::stringURLIsAdvertisementIncludingCommonHosts(s, false) || web::stringURLIsCached(s) ||
        web::stringURLIsTranslation(s) || web::stringURLIsRecaptcha(s))
      continue;
    QString form = web::stringURLWithoutScheme(cleanedStringURL(s));
    if (form.startsWith(QStringLiteral("//"))) form = form.mid(2);
    if (form.isEmpty()) continue;
    const QString anchor = descriptions.value(s);
    // The anchor is appended only if it tells more than the address: not when it has fewer than
    // two characters, equals the form apart from case, or is longer and contains it. For the form
    // "host/a", the text "HOST/A" adds nothing.
    if (anchor.size() >= 2 && !(anchor.size() == form.size() && anchor.compare(form, Qt::CaseInsensitive) == 0) &&
        !(anchor.size() > form.size() && anchor.contains(form, Qt::CaseInsensitive)))
      form += u'#' + anchor;
    // The duplicate test covers the anchor as well, so two addresses that shorten to the same form
    // are both kept if their texts differ.
    if (!seen.contains(form)) {
      seen.insert(form);
      stored.append(form);
    }
  }
  // Without any link left the record gets no LINK key at all, rather than an empty list.
  if (!stored.isEmpty()) addStrings(record, stored, PageKey::LINK);
}

// The icon is resolved against the page's base if it has one, queued as a thumbnail and noted in
// the record being built. A missing or unusable address returns false and leaves the record alone.
bool WebCrawl::addFavIcon(const QString& favIcon, const URL& url, const QString& referrer, const URL& base,
                          QByteArray& record) {
  if (favIcon.isEmpty()) return false;
  const URL icon = web::URLRelativeTo(base ? base : url, favIcon);
  if (!icon) return false;
  queueThumbnail(icon, referrer, 0);
  addURL(record, QUrl(icon.absoluteString()), PageKey::ICON);
  return true;
}

// ---- the analysis ----

int64_t WebCrawl::analyzePage(const DownloadedPage& page) {
  // The stages build on each other: extraction, canonical address, feed items, robots words,
  // storing, then the follow-up links. Each early return ends the visit with q, the sum of what
  // the queueing calls reported so far.
  const auto& [pageURL, link, referrer, command, ignore, pageFollow, pageLevels, data, MIMEType, encodingName,
               lastModified] = page;
  // The follow mode and levels change for what the page itself asks.
  uint32_t follow = pageFollow;
  int64_t levels = pageLevels;
  int64_t q = 0;
  const URL& url = pageURL;
  Extraction x;
  uint32_t kind = getHTML(x, data, encodingName, url, MIMEType);
  // A page that is no longer readable or whose kind is switched off also loses the record of an
  // earlier visit.
  if (kind == 0) {
    removePage(url);
    return q;
  }
  bool isHTML = kind == 0x1, isFeed = false;
  URL base;
  QString favIcon, refresh, robotsText, revisitText, canonical;
  QStringList feedLinks;
  if (isHTML) {
    // The facts hold pointers to the locals above, so the one scan by htmlFramesSet fills them
    // all.
    formats::PageFacts facts;
    facts.base = &base;
    facts.favIcon = &favIcon;
    facts.refresh = &refresh;
    facts.robots = &robotsText;
    facts.revisit = &revisitText;
    facts.isFeed = &isFeed;
    formats::htmlFramesSet(x.source, facts);
    const QString c = formats::htmlCanonicalURL(x.source);
    if (!c.isEmpty()) {
      const URL cu = web::URLForString(url, c);
      if (cu && web::isRemoteWebKitURL(cu)) {
        // If the canonical address is to be skipped, this page is not analyzed further. Its record
        // is removed only if the storage does not take both addresses for the same one; otherwise
        // the canonical page's own record would be deleted.
        if (skipPage(cu, link, command, QStringLiteral("Canonical"))) {
          if (!ctx_.urlStorage_->isURL(url.absoluteString(), cu.absoluteString())) removePage(url);
          return q;
        }
        canonical = cu.absoluteString();
      } else {
        // An unusable canonical address is only logged; the page is then handled as if it had
        // named none.
        logError(QStringLiteral("Invalid canonical: %1").arg(web::redactedStringURL(c)));
      }
    }
  }
  if (isFeed) {
    const QVariantList items = feedItemsReader_ ? feedItemsReader_(x.source, url) : readFeedItems(x.source, url);
    // The items are queued before the kind is checked, so the entries of a feed are followed even
    // where feeds themselves are not stored.
    feedLinks = queueItems(items, url, follow, levels, &q);
    if (ctx_.types_ & 0x40) {
      x.text = feedText(items);
      // From here the feed is no HTML page any more: the error title tests, the caseless
      // comparison and the scan for HTML links below no longer apply to it.
      kind = 0x40;
      isHTML = false;
    } else {
      removePage(url);
      return q;
    }
  }
  const bool noIndex = hasRobotsWord(robotsText, QLatin1StringView("noindex"));
  const bool noFollow = hasRobotsWord(robotsText, QLatin1StringView("nofollow"));
  const bool noArchive = hasRobotsWord(robotsText, QLatin1StringView("noarchive"));
  const bool noSnippet = hasRobotsWord(robotsText, QLatin1StringView("nosnippet"));
  // The page is dropped for the single word "none", or for noindex, nofollow and noarchive
  // together unless ignoreNoIndex_ is set. A noindex alone does not drop it; the page is stored
  // with NIDX set.
  const bool none = robotsText.compare(u"none", Qt::CaseInsensitive) == 0 ||
                    (!ctx_.ignoreNoIndex_ && noIndex && noFollow && noArchive);
  QString refreshURL;
  int64_t refreshSeconds = 0;
  if (!refresh.isEmpty()) {
    refreshSeconds = formats::refreshInterval(refresh);
    refreshURL = formats::headerRefresh(refresh);
  }

  bool followUp = false;
  QStringList pageLinks;
  bool haveLinks = false;
  // A refresh within five seconds is treated as a redirect: after 3 seconds the page is dropped
  // and only its links are followed, after 30 seconds it is stored as usual. With "none", followUp
  // is set here too, but the test before the follow-up links stops it.
  if (ignore || none || (!refreshURL.isEmpty() && refreshSeconds <= 5)) {
    removePage(url);
    followUp = !isFeed;
  } else {
    if ((kind & 0x3) && (formats::isErrorPageTitle(x.title, x.text, link))) {
      if (ctx_.verbose()) ctx_.logString(QStringLiteral("Error page: %1\n").arg(web::redactedStringURL(url)));
      removePage(url);
      return q;
    }
    // A notice about too many requests says nothing about the page itself, so the visit ends and
    // the existing record stays as it is.
    if ((kind & 0x3) && formats::exceededPageLoadFrequencyTitle(x.title, x.text)) return q;

    // ---- storing the page ----
    const double now = clockNow();
    std::optional<QByteArray> old = ctx_.urlStorage_->mutableCopyOfDataForURL(url.absoluteString());
    // An empty record counts as no record, which sends the page down the path for new ones.
    if (old && old->isEmpty()) old.reset();
    const double revisit = revisitText.isEmpty() ? 0 : formats::revisitAfter(revisitText);
    // Mode 2 never keeps a copy, mode 0 obeys the page's noarchive, and any other mode keeps a
    // copy regardless of it.
    const bool notArchived = ctx_.archiveMode_ == 2 || (ctx_.archiveMode_ == 0 && noArchive);
    const QString urlString = cleanedStringURL(url.absoluteString());
    // Kinds read by the helper have no source text, so their bytes are kept as downloaded. Text
    // kinds are stored as UTF-8, HTML with its base address added.
    auto archivedBytes = [&]() -> QByteArray {
      if (x.source.isEmpty()) return data;
      return (isHTML ? formats::stringByAddingBaseURL(x.source, urlString) : x.source).toUtf8();
    };

    bool unchanged = false;
    // The value -1 means not compared. It also stays when the title, keywords or description
    // differ, and revisitInterval then falls back to its minimum even if the text is the same.
    double ratio = -1;
    // A page left without text by a helper failure is always extracted anew.
    if (old && !boolForKey(*old, PageKey::RTRY)) {
      // HTML is compared by its extracted fields, because its archived copy has a base address
      // added and so can't be matched with the download. Other kinds are compared byte for byte if
      // the old record kept its data, and by their fields if not.
      if (isHTML || !containsDataForKey(*old, PageKey::DATA)) {
        if (sameText(stringForKey(*old, PageKey::TITL), x.title, kind) &&
            sameText(stringForKey(*old, PageKey::KEYS), x.keywords, kind) &&
            sameText(stringForKey(*old, PageKey::DESC), x.description, kind)) {
          const QString oldText = stringForKey(*old, PageKey::TEXT);
          if (sameText(oldText, x.text, kind)) {
            unchanged = true;
            ratio = 1.0;
          } else {
            ratio = lineSimilarity(x.text, oldText);
          }
        }
      } else if (data == dataForKey(*old, PageKey::DATA)) {
        unchanged = true;
        ratio = 1.0;
      }
    }
    double elapsed = -1;
    if (old && containsDateForKey(*old, PageKey::LSCH))
      elapsed = now - timeIntervalSinceReferenceDateForKey(*old, PageKey::LSCH);
    const double interval =
        revisitInterval(revisit, old ? doubleForKey(*old, PageKey::INTL) : 0, elapsed, old ? ratio : -1);

    if (unchanged) {
      // The old record is changed in place: its address, dates of origin, texts and links stand,
      // and only what belongs to this visit is written anew.
      QByteArray& r = *old;
      setTimeIntervalSinceReferenceDate(r, now, PageKey::LSCH);
      setDouble(r, interval, PageKey::INTL);
      setUnsignedLongLong(r, uint64_t(data.size()), PageKey::SZ64);
      // The copy is set or removed even for an unchanged page, since the archive mode or the
      // page's noarchive may differ from the last visit.
      if (notArchived)
        removeDataForKey(r, PageKey::DATA);
      else
        setData(r, archivedBytes(), PageKey::DATA);
      setBool(r, noSnippet, PageKey::NOSN);
      setBool(r, noIndex, PageKey::NIDX);
      // The links of an unchanged page are followed again only for a command, another follow mode
      // or a greater depth. With a stored LEVL of 1, a visit with 2 levels queues them and one
      // with 1 does not. Runs with update_ or complete_ set leave them alone.
      followUp = !update_ && !complete_ && !isFeed &&
                 (!command.isEmpty() || unsignedForKey(r, PageKey::FOLL) != follow ||
                  levels > signedForKey(r, PageKey::LEVL));
      if (followUp) {
        setUnsigned(r, follow, PageKey::FOLL);
        setSigned(r, int32_t(levels), PageKey::LEVL);
      }
      prepareDataForStorage(r);
      ctx_.urlStorage_->updateData(r, stringForKey(r, PageKey::URL));
      queueThumbnails(r);
    } else {
      // In these runs the stored follow mode and depth replace those of the visit, both in the new
      // record and for the follow-up links below.
      if (old && (update_ || complete_)) {
        follow = unsignedForKey(*old, PageKey::FOLL);
        levels = signedForKey(*old, PageKey::LEVL);
      }
      QByteArray r;
      r.reserve(131072);
      addString(r, urlString, PageKey::URL);
      if (!referrer.isEmpty()) addString(r, cleanedStringURL(referrer), PageKey::REF);
      if (!canonical.isEmpty()) addString(r, canonical, PageKey::CANO);
      // The date of first addition is carried over from the old record, so a changed page does not
      // look newly added.
      addTimeIntervalSinceReferenceDate(
          r, old && containsDateForKey(*old, PageKey::ADDE) ? timeIntervalSinceReferenceDateForKey(*old, PageKey::ADDE)
                                                            : now,
          PageKey::ADDE);
      // The document's own date is preferred, then the Last-Modified header, then the present
      // time. A date in the future is replaced by the present time as well.
      std::optional<double> date = x.modification;
      if (!date && !lastModified.trimmed().isEmpty()) date = secondsOf(text::date(lastModified.trimmed()));
      if (!date || *date > now) date = now;
      addTimeIntervalSinceReferenceDate(r, *date, PageKey::DATE);
      addUnsignedLongLong(r, uint64_t(data.size()), PageKey::SZ64);
      addUnsigned(r, kind, PageKey::TYPE);
      for (const auto& [value, key] :
           {std::pair{&x.title, PageKey::TITL}, std::pair{&x.keywords, PageKey::KEYS},
            std::pair{&x.description, PageKey::DESC}, std::pair{&x.text, PageKey::TEXT},
            std::pair{&x.author, PageKey::AUTH}, std::pair{&x.comment, PageKey::COMM}})
        if (!value->isEmpty()) addString(r, *value, key);
      if (ctx_.languageFilter_) addUnsigned(r, ctx_.languageFilter_->ISOLanguageCodeOfText(x.text), PageKey::LANG);
      if (isHTML) {
        const URL against = base ? base : url;
        URL ignored;
        // The list is kept for the follow-up step, which scans the source again only if haveLinks
        // is still false.
        pageLinks = formats::filteredHtmlLinksContaining(x.source, QString(), !ctx_.ignoreNoFollow_, &ignored);
        haveLinks = true;
        QHash<QString, QString> thumbnails, texts;
        if (linkThumbnailsReader_)
          linkThumbnailsReader_(x.source, against, ctx_.googleTagSupport_, &thumbnails, &texts);
        else
          readLinkThumbnails(x.source, against, ctx_.googleTagSupport_, &thumbnails, &texts);
        addPageLinks(pageLinks, texts, url, base, r);
        addFavIcon(favIcon, url, link, base, r);
        addScanners(x.source, url, {.referrer = link, .base = base, .thumbnails = &thumbnails, .record = &r});
      } else if (kind == 0x40) {
        // Feed links come without anchor texts or a base, so they are stored as plain addresses.
        addPageLinks(feedLinks, {}, url, URL(), r);
      }
      addTimeIntervalSinceReferenceDate(r, now, PageKey::LSCH);
      addDouble(r, interval, PageKey::INTL);
      addUnsigned(r, follow, PageKey::FOLL);
      addSigned(r, int32_t(levels), PageKey::LEVL);
      addBool(r, noSnippet, PageKey::NOSN);
      addBool(r, noIndex, PageKey::NIDX);
      if (!notArchived) addData(r, archivedBytes(), PageKey::DATA);
      // The marker makes the next visit pass over the change test, so the page is stored anew even
      // if its bytes are the same.
      if (x.helperFailed) addBool(r, true, PageKey::RTRY);
      // This must follow the last string added, as it counts the words of what the record holds at
      // that moment.
      prepareDataForStorage(r);
      ctx_.urlStorage_->addData(r, urlString);
      followUp = !isFeed;
    }
  }

  // ---- follow-up links ----
  if (followUp && !none && (!command.isEmpty() || levels > 0)) {
    const URL against = base ? base : url;
    if (!refreshURL.isEmpty())
      q += queueLinks({refreshURL}, {.check = true,
                                     .filter = true,
                                     .base = against,
                                     .follow = follow,
                                     .levels = command.isEmpty() ? levels - 1 : levels});
    if (isHTML && levels > 0 && (ctx_.ignoreNoFollow_ || !noFollow)) {
      // Unchanged and dropped pages get here without having had their links read.
      if (!haveLinks) {
        URL ignored;
        pageLinks = formats::filteredHtmlLinksContaining(x.source, QString(), !ctx_.ignoreNoFollow_, &ignored);
      }
      q += queueLinks(pageLinks,
                      {.check = true, .filter = true, .base = against, .follow = follow, .levels = levels - 1});
    }
  }
  return q;
}

}  // namespace orvix::robot
