/*
 * Recognizes RSS, RDF, Atom and JSON feeds and turns their entries into maps of named values. JSON
 * text is parsed as a document; other text goes through one pass of the tag scanner, whose
 * callback gathers fields in a shared state: start tags set flags and positions, CDATA sections
 * leave a pending text, closing tags store values. An item's closing tag turns the state into a
 * map and resets it. Recognition uses the same scanner with a smaller callback that looks for the
 * root element. Text without items gives an empty list, not an error.
 */
#include "formats/feeds/feeds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_metadata.h"
#include "formats/html/tag_stripping.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "text/buffer_compare.h"
#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/json_wiki.h"
#include "text/string_cleaning.h"
#include "text/string_compare.h"
#include "text/string_lines.h"
#include "text/word_separation.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/url_strings/url_string_tests.h"

namespace orvix::formats {

namespace {

// The root elements of RSS 2.0, RSS 1.0 and Atom, in this order.
bool isFeedRoot(const char16_t* b, uint64_t s, uint64_t n) {
  return tagNameIs(b, s, n, "RSS") || tagNameIs(b, s, n, "RDF:RDF") || tagNameIs(b, s, n, "FEED");
}

bool isEndTag(const char16_t* b, uint64_t tagStart, uint64_t tagLength) {
  // Four units is the length of the shortest end tag, "</a>"; the test also keeps the index inside
  // the tag.
  return tagLength >= 4 && b[tagStart + 1] == u'/';
}
// An end tag or an empty-element tag.
bool closesElement(const char16_t* b, uint64_t tagStart, uint64_t tagLength) {
  // In "<a/>" the slash is the last unit but one. Both forms end an element, so the item scan
  // stores fields at either.
  return tagLength >= 4 && (b[tagStart + 1] == u'/' || b[tagStart + tagLength - 2] == u'/');
}

bool equalNoCase(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

// The four markup characters, named or as decimal references; nothing else.
QString basicEntitiesConverted(const QString& s) {
  if (!s.contains(u'&')) return s;
  static const std::pair<const char*, char16_t> table[] = {
      {"&lt;", u'<'},  {"&gt;", u'>'},  {"&amp;", u'&'},  {"&quot;", u'"'},
      {"&#60;", u'<'}, {"&#62;", u'>'}, {"&#38;", u'&'}, {"&#34;", u'"'}};
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == u'&') {
      for (const auto& [entity, c] : table) {
        const QLatin1String e(entity);
        // The output is not scanned again: "&amp;lt;" becomes "&lt;" and not "<", so text that was
        // escaped twice loses one level only.
        if (QStringView(s).mid(i).startsWith(e)) {
          out += QChar(c);
          i += e.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// How the entities of a field are treated: left alone, the four markup characters only, or the
// complete conversion.
enum class Conversion { None, Basic, Full };

// A field from a range of the text: converted (ranges of 4 units or more)
// and trimmed; null when nothing but white space remains.
QString fieldString(const char16_t* buffer, uint64_t start, uint64_t end, Conversion conversion) {
  // Null also for a reversed range, which a malformed section can produce. Callers rely on null
  // for "no value": assign() fills null fields only.
  if (end <= start) return {};
  QString s = QString::fromUtf16(buffer + start, qsizetype(end - start));
  // The shortest entity, "&lt;", has four units, so a shorter text can't contain one.
  if (s.size() >= 4) {
    if (conversion == Conversion::Full) s = stringByConvertingEntitiesToCharacters(s);
    else if (conversion == Conversion::Basic) s = basicEntitiesConverted(s);
  }
  if (text::isWhiteString(s)) return {};
  return text::stringByTrimmingWhiteSpaces(s);
}

// What the scan remembers between tags. The base URL, the results, rootSeen and inItem last for
// the whole scan; the rest belongs to the current item and is reset by clearItem(). The two start
// positions mark where a body begins, just after its start tag.
struct ItemState {
  QString baseURL;
  uint64_t contentStart = NotFound;
  uint64_t descriptionStart = NotFound;
  QVariantList resultItems;
  QStringList itemTags;
  QVariantList itemEnclosures;
  QStringList itemAuthors;
  QString itemTitle, itemDate, itemLink, itemDescription, itemContent, itemGuid;
  // Text of the latest CDATA section, waiting for the closing tag that says which field it belongs
  // to. Each closing tag handled inside an item discards it, used or not.
  QString pendingText;  // null: none
  bool inItem = false;
  bool rootSeen = false;
  bool inAuthor = false;
  bool htmlBody = false;
  bool encoded = false;
  bool guidIsPermalink = false;

  // A field added for the item must be reset here too, or its value would carry over into the next
  // item.
  void clearItem() {
    itemTags.clear();
    itemEnclosures.clear();
    itemAuthors.clear();
    itemTitle = itemDate = itemLink = itemDescription = itemContent = itemGuid = QString();
    pendingText = QString();
    contentStart = descriptionStart = NotFound;
    inAuthor = htmlBody = encoded = guidIsPermalink = false;
  }
};

// The title of a post on a Mastodon server: the first line of its text
// (cut after 80 characters), else the post's number, with the account.
QString mastodonTitle(const web::URL& link, const QString& content, const QString& description) {
  const QString html = content.isEmpty() ? description : content;
  QString first;
  if (!html.isEmpty()) {
    first = text::stringByEllipsizingAfterNCharacters(
        text::firstLine(stringByConvertingHTMLtoPlainTextNonUmlauted(html, {.onlyBody = true, .googleTags = true})),
        80);
  }
  const QStringList components = link.pathComponents();
  // With the path components "/", "@ann" and "123" and no text, the title is "123 (@ann)". value()
  // gives an empty string for a missing component, so a short path does no harm.
  if (first.isEmpty()) first = components.value(2);
  return QStringLiteral("%1 (%2)").arg(first, components.value(1));
}

// Takes the real address out of two kinds of wrapping: an aggregator's redirect with a "url"
// parameter, and a whole anchor tag written where the address should be. Other links come back
// unchanged.
QString cleanedLink(const QString& link) {
  if (link.isEmpty()) return link;
  if (containsSubstringNoCase(link, QString::fromLatin1(kFeedAggregatorRedirect)) &&
      link.contains(QLatin1String("&url=http"))) {
    // The 5 skips "&url=" itself. The address runs to "&cid=", or to the end of the link when that
    // is missing, as a length of -1 takes the rest.
    const qsizetype start = link.indexOf(QLatin1String("&url=")) + 5;
    const qsizetype end = link.indexOf(QLatin1String("&cid="), start);
    return link.mid(start, end < 0 ? -1 : end - start);
  }
  if (text::hasPrefixNoCase(link, QStringLiteral("<a href=\""))) {
    const qsizetype quote = link.indexOf(u'"', 9);
    if (quote >= 0) return link.mid(9, quote - 9);
  }
  // Must follow the quoted form, which also begins with these 8 units. The address ends at the
  // first space, or at ">" if there is none.
  if (text::hasPrefixNoCase(link, QStringLiteral("<a href="))) {
    qsizetype stop = link.indexOf(u' ', 8);
    if (stop < 0) stop = link.indexOf(u'>', 8);
    if (stop >= 0) return link.mid(8, stop - 8);
  }
  return link;
}

// Turns the gathered state into an item map, appends it and clears the state. Fields that are null
// get no key; the author is the exception and is stored even when empty.
void completeItem(ItemState& st) {
  // An item whose description is exactly this word is dropped whole; the state must still be
  // cleared for the next one.
  if (st.itemDescription == QLatin1String("Array")) {
    st.clearItem();
    return;
  }
  QString link = st.itemLink;
  // A permalink guid is preferred to the link, provided that it is a remote URL and doesn't
  // contain the shortener's host name. A guid marked as no permalink is just an identifier.
  if (!st.itemGuid.isEmpty() && st.guidIsPermalink && web::isRemoteWebKitStringURL(st.itemGuid) &&
      !containsSubstringNoCase(st.itemGuid, QString::fromLatin1(kFeedLinkShortenerHost))) {
    link = st.itemGuid;
  }
  // Only links that begin with a slash are resolved; without a base, or when resolving fails, the
  // link stays relative.
  if (!st.baseURL.isEmpty() && link.startsWith(u'/')) {
    const web::URL resolved = web::URLRelativeTo(web::URL::fromString(st.baseURL), link);
    if (resolved.isValid()) link = resolved.absoluteString();
  }
  link = cleanedLink(link);

  QVariantMap item;
  if (!st.itemTitle.isNull()) item.insert(QStringLiteral("title"), stripTags(st.itemTitle));
  if (!st.itemDescription.isNull()) item.insert(QStringLiteral("description"), st.itemDescription);
  if (!st.itemContent.isNull()) item.insert(QStringLiteral("content"), st.itemContent);
  item.insert(QStringLiteral("author"), st.itemAuthors.join(QLatin1String(", ")));
  if (!st.itemGuid.isNull()) item.insert(QStringLiteral("guid"), st.itemGuid);
  // Runs after the title's normal insertion, so the generated title is put in only where the feed
  // gave none.
  if (st.itemTitle.isEmpty() && !link.isEmpty()) {
    const web::URL url = web::URL::fromString(link);
    if (url.isValid() && web::isMastodonURL(url)) {
      item.insert(QStringLiteral("title"), mastodonTitle(url, st.itemContent, st.itemDescription));
    }
  }
  if (!st.itemTags.isEmpty()) item.insert(QStringLiteral("tags"), st.itemTags);
  if (!st.itemEnclosures.isEmpty()) item.insert(QStringLiteral("enclosures"), st.itemEnclosures);
  if (!st.itemDate.isNull()) item.insert(QStringLiteral("date"), st.itemDate);
  if (!link.isNull()) item.insert(QStringLiteral("link"), link);
  st.resultItems.append(item);
  st.clearItem();
}

// Reads the items in one scan. The callback returns false to go on and true to stop; it handles in
// turn the root, the first item, CDATA sections, start tags and closing tags.
QVariantList itemsOfMarkupFeed(const QString& text, const QString& baseURL) {
  ItemState st;
  st.baseURL = baseURL;
  GetTagsOfString(text, [&](const MarkupTag& item) {
    auto [b, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;  // a copy: "RSS:" is cut off the name
    if (kind == TagKindEnd || tagLength == 0) return false;
    // Until a root element is seen no item is accepted, and a BODY or HTML tag ends the scan: the
    // text is then a web page and the list stays empty.
    if (!st.rootSeen) {
      if (kind != TagKindTag) return false;
      if (isFeedRoot(b, nameStart, nameLength)) st.rootSeen = true;
      return tagNameIs(b, nameStart, nameLength, "BODY") || tagNameIs(b, nameStart, nameLength, "HTML");
    }
    // Makes a prefixed "RSS:TITLE" match the same tests as "TITLE". This must precede them, as
    // is() reads the shortened name.
    if (nameLength > 4 && tagNameIs(b, nameStart, 4, "RSS:")) {
      nameStart += 4;
      nameLength -= 4;
    }
    auto is = [&](const char* upper) { return tagNameIs(b, nameStart, nameLength, upper); };
    // Skips the feed's own title, link and date that stand before the first item, so that they
    // aren't taken for an item's.
    if (!st.inItem) {
      if (kind == TagKindTag && (is("ITEM") || is("ENTRY"))) st.inItem = true;
      return false;
    }
    if (kind == TagKindSection) {
      // "<![CDATA[" ... "]]>": the text after the first run of letters and
      // its "[", up to the closing three units.
      uint64_t s = tagStart + 3;
      // For "<![CDATA[Hi]]>", 14 units long, s moves from 3 over the letters to 8 and past the
      // bracket to 9; e is 11, which leaves "Hi".
      const uint64_t end = tagStart + tagLength;
      while (s < end && QChar::isLetter(char32_t(b[s]))) ++s;
      ++s;
      const uint64_t e = tagLength >= 3 ? end - 3 : tagStart;
      // In an HTML body the entities belong to the markup and must stay. The flags come from the
      // latest CONTENT or DESCRIPTION start tag of the item.
      st.pendingText =
          fieldString(b, s, e, (st.htmlBody || st.encoded) ? Conversion::None : Conversion::Basic);
      return false;
    }
    if (kind != TagKindTag) return false;
    const Range tag{tagStart, tagLength};
    const bool endTag = isEndTag(b, tagStart, tagLength);

    // Links carry their address in HREF on a start or empty-element tag. The relations listed here
    // name something other than the entry's page and are ignored.
    if (!endTag && is("LINK")) {
      const QString rel = attributeOfTagCharacters(b, tag, "REL");
      const bool ignored = text::hasPrefixNoCase(rel, QStringLiteral("service.")) || equalNoCase(rel, "edit") ||
                           equalNoCase(rel, "self") || equalNoCase(rel, "shorturl") || equalNoCase(rel, "replies");
      if (!ignored) {
        const QString href = stringByConvertingEntitiesToCharacters(attributeOfTagCharacters(b, tag, "HREF"));
        // A link without a relation, or a "related" one, replaces an earlier address; others only
        // fill a gap. After "alternate" with A, a second "alternate" changes nothing, but a
        // "related" with B makes the link B.
        if (!href.isEmpty() && (rel.isEmpty() || st.itemLink.isEmpty() || equalNoCase(rel, "related"))) {
          st.itemLink = href;
        }
      }
    }
    // A start tag only prepares: its text has not been scanned yet, so flags and positions are
    // kept for the closing tag. It leaves any pending text in place.
    if (!closesElement(b, tagStart, tagLength)) {
      if (is("GUID")) {
        // A missing attribute counts as true, as RSS defines it.
        st.guidIsPermalink = !equalNoCase(attributeOfTagCharacters(b, tag, "ISPERMALINK"), "false");
      } else if (is("AUTHOR")) {
        st.inAuthor = true;
      } else if (is("CONTENT") || is("CONTENT:ENCODED")) {
        // Bodies may contain unescaped tags. Keeping the position after the start tag lets the
        // closing tag take everything between, not just the text after the last inner tag.
        st.contentStart = tagStart + tagLength;
        st.htmlBody = equalNoCase(attributeOfTagCharacters(b, tag, "TYPE"), "html");
        st.encoded = is("CONTENT:ENCODED");
      } else if (is("DESCRIPTION")) {
        st.descriptionStart = tagStart + tagLength;
        st.htmlBody = true;
        st.encoded = false;
      }
      return false;
    }

    // An end tag or an empty-element tag. A field keeps its first value;
    // else the pending section text; else the text before the tag.
    auto assign = [&](QString& field, uint64_t from, Conversion conversion) {
      if (!field.isNull()) return;
      if (!st.pendingText.isNull()) field = st.pendingText;
      else field = fieldString(b, from, tagStart, conversion);
    };
    if (is("LINK")) {
      // The text form of RSS, used only when no HREF gave an address. The link is first set to
      // null because assign() skips a field that is empty but not null.
      if (endTag && st.itemLink.isEmpty()) {
        st.itemLink = QString();
        assign(st.itemLink, textStart, Conversion::Full);
      }
    } else if (is("GUID")) {
      // Assigned directly, so the last guid of an item counts, unlike the fields that keep their
      // first value.
      st.itemGuid = fieldString(b, textStart, tagStart, Conversion::Basic);
    } else if ((st.inAuthor && (is("NAME") || is("AUTHOR"))) || is("DC:CREATOR")) {
      // An item can have several authors, so names are collected without duplicates instead of
      // going through assign(). A NAME counts only inside an AUTHOR.
      QString name = fieldString(b, textStart, tagStart, Conversion::Full);
      // A name given as a CDATA section (common for DC:CREATOR).
      if (name.isNull()) name = st.pendingText;
      if (!name.isNull()) name = text::stringByTrimmingWhiteSpaces(stripTags(name));
      if (!name.isEmpty() && !st.itemAuthors.contains(name)) st.itemAuthors.append(name);
      // For an Atom author the name is taken at the end of NAME; clearing the flag keeps the end
      // of AUTHOR from reading a second one. A plain RSS author is read at the end of AUTHOR
      // itself.
      st.inAuthor = false;
    } else if (is("TITLE")) {
      assign(st.itemTitle, textStart, Conversion::Full);
    } else if (is("ISSUED") || is("PUBLISHED") || is("PUBDATE") || is("UPDATED") || is("DC:DATE")) {
      // The first of these dates in document order is kept, whichever element it comes from.
      assign(st.itemDate, textStart, Conversion::Basic);
    } else if (is("SUMMARY")) {
      assign(st.itemDescription, textStart, Conversion::Full);
    } else if (is("DESCRIPTION")) {
      // The position check covers an empty-element tag, which has no start recorded and no text to
      // take. SUMMARY fills the same field, so whichever comes first is kept.
      if (st.itemDescription.isNull() &&
          (!st.pendingText.isNull() || (st.descriptionStart != NotFound && st.descriptionStart < tagStart))) {
        assign(st.itemDescription, st.descriptionStart, Conversion::Full);
      }
    } else if (is("CONTENT") || is("CONTENT:ENCODED")) {
      if (st.itemContent.isNull() &&
          (!st.pendingText.isNull() || (st.contentStart != NotFound && st.contentStart < tagStart))) {
        assign(st.itemContent, st.contentStart, Conversion::Full);
      }
    } else if (is("CATEGORY")) {
      // Atom puts the tag's name in TERM, RSS in the element's text. The local string starts null,
      // so assign() applies its usual choice between pending text and plain text.
      const QString term = attributeOfTagCharacters(b, tag, "TERM");
      if (!term.isNull()) {
        st.itemTags.append(stringByConvertingStandardEntitiesToCharacters(term));
      } else {
        QString category;
        assign(category, textStart, Conversion::Full);
        if (!category.isNull()) st.itemTags.append(category);
      }
    } else if (is("ENCLOSURE")) {
      const QString url = attributeOfTagCharacters(b, tag, "URL");
      // An enclosure without an address is left out; the length is optional and stays text, since
      // it may hold a unit.
      if (!url.isNull()) {
        QVariantMap enclosure{{QStringLiteral("url"), stringByConvertingEntitiesToCharacters(url)}};
        const QString length = attributeOfTagCharacters(b, tag, "LENGTH");
        if (!length.isNull()) enclosure.insert(QStringLiteral("length"), length);
        st.itemEnclosures.append(enclosure);
      }
    } else if (is("ITEM") || is("ENTRY")) {
      completeItem(st);
    }
    // Without this, a section's text would be taken for the value of a later, unrelated element.
    st.pendingText = QString();
    return false;
  });
  return st.resultItems;
}

// A missing key and a JSON null both give an invalid value, which lets callers fall back to
// another key with one test.
QVariant jsonValue(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isUndefined() || v.isNull() ? QVariant() : v.toVariant();
}

// Maps JSON names to the keys the markup scan uses, so later code needs no second form. Text that
// is not a JSON object gives an empty list.
QVariantList itemsOfJSONFeed(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return {};
  const QJsonObject top = doc.object();
  QJsonValue list = top.value(QLatin1String("items"));
  // Without "items" the entries are taken from "results" inside "feed". Values of the wrong type
  // convert to an empty object or array here, so no further checks are needed.
  if (list.isUndefined()) list = top.value(QLatin1String("feed")).toObject().value(QLatin1String("results"));
  QVariantList items;
  for (const QJsonValue& element : list.toArray()) {
    if (!element.isObject()) continue;
    const QJsonObject o = element.toObject();
    QVariantMap item;
    auto put = [&](const char* key, const QVariant& value) {
      if (value.isValid()) item.insert(QLatin1String(key), value);
    };
    QVariant title = jsonValue(o, "title");
    if (!title.isValid()) title = jsonValue(o, "name");
    put("title", title);
    put("link", jsonValue(o, "url"));
    put("guid", jsonValue(o, "id"));
    put("description", jsonValue(o, "summary"));
    QVariant content = jsonValue(o, "content_text");
    // Plain text is preferred; the HTML form is used only if the text form is missing or null.
    if (!content.isValid()) content = jsonValue(o, "content_html");
    put("content", content);
    // The author may be an object with a name, a bare string, or a list whose first entry counts.
    // An empty list yields an undefined value that matches neither test below, so no author is
    // stored.
    QJsonValue author = o.value(QLatin1String("author"));
    if (author.isUndefined() || author.isNull()) author = o.value(QLatin1String("authors"));
    if (author.isArray()) author = author.toArray().first();  // JSON Feed 1.1 lists authors
    if (author.isObject()) put("author", jsonValue(author.toObject(), "name"));
    else if (author.isString()) put("author", author.toString());
    // The date of the last change wins over that of publication.
    QVariant date = jsonValue(o, "date_modified");
    if (!date.isValid()) date = jsonValue(o, "date_published");
    if (!date.isValid()) date = jsonValue(o, "releaseDate");
    put("date", date);
    put("tags", jsonValue(o, "tags"));
    QVariantList enclosures;
    for (const QJsonValue& a : o.value(QLatin1String("attachments")).toArray()) {
      if (!a.isObject()) continue;
      const QJsonObject ao = a.toObject();
      QVariantMap enclosure;
      // Pairs of target key and JSON key; only the type's name and, as a fallback, the size differ
      // between them.
      const std::pair<const char*, const char*> keys[] = {
          {"url", "url"}, {"mimetype", "mime_type"}, {"title", "title"}, {"length", "length"}};
      for (const auto& [to, from] : keys) {
        QVariant v = jsonValue(ao, from);
        // JSON Feed names the size "size_in_bytes".
        if (!v.isValid() && std::string_view(to) == "length") v = jsonValue(ao, "size_in_bytes");
        if (v.isValid()) enclosure.insert(QLatin1String(to), v);
      }
      if (!enclosure.isEmpty()) enclosures.append(enclosure);
    }
    if (!enclosures.isEmpty()) item.insert(QStringLiteral("enclosures"), enclosures);
    // An object with none of the known keys adds no item.
    if (!item.isEmpty()) items.append(item);
  }
  return items;
}

// The scan of isFeed and isFeedComplete.
bool scanForFeedRoot(const QString& text, bool* complete) {
  bool feed = false;
  if (complete) *complete = false;
  GetTagsOfString(text, [&](const MarkupTag& tag) -> bool {
    const auto& [b, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind != TagKindTag) return false;
    if (isFeedRoot(b, nameStart, nameLength)) {
      feed = true;
      if (!complete) return true;
      if (closesElement(b, tagStart, tagLength)) {
        *complete = true;
        return true;
      }
      return false;
    }
    // Page elements end the scan, so a feed quoted further down in a web page isn't taken for the
    // document's own root.
    return tagNameIs(b, nameStart, nameLength, "BODY") || tagNameIs(b, nameStart, nameLength, "HEAD") ||
           tagNameIs(b, nameStart, nameLength, "HTML");
  });
  return feed;
}

}  // namespace

bool isFeed(const QString& text) { return text::isJSONFeed(text) || scanForFeedRoot(text, nullptr); }

bool isFeedComplete(const QString& text, bool* complete) {
  if (text::isJSONFeed(text)) {
    if (complete) *complete = true;
    return true;
  }
  // A local flag is passed even when the caller gave no pointer. The result is the same; only the
  // scan runs further.
  bool closed = false;
  const bool feed = scanForFeedRoot(text, &closed);
  if (complete) *complete = closed;
  return feed;
}

// Null when a JSON feed has no string title, neither at the top nor inside "feed". Markup feeds
// use the title search for HTML pages.
QString feedTitle(const QString& text) {
  if (text::isJSONFeed(text)) {
    const QJsonObject top = QJsonDocument::fromJson(text.toUtf8()).object();
    QJsonValue title = top.value(QLatin1String("title"));
    if (!title.isString()) title = top.value(QLatin1String("feed")).toObject().value(QLatin1String("title"));
    return title.isString() ? title.toString() : QString();
  }
  return normalizedHtmlTitle(text);
}

// The base URL serves the markup branch only; relative links in JSON feeds stay as they are.
QVariantList getItemsOfFeed(const QString& text, const QString& baseURL) {
  if (text::isJSONFeed(text)) return itemsOfJSONFeed(text);
  return itemsOfMarkupFeed(text, baseURL);
}

// True for an item that offers nothing beyond its title: no body, or a body that repeats the
// title. An "icon" key, whatever its value, is enough to make such an item count as filled.
bool isEmptyFeedItem(const QVariantMap& item) {
  QString body = item.value(QStringLiteral("content")).toString();
  if (body.isEmpty()) body = item.value(QStringLiteral("description")).toString();
  if (!body.isNull() && !text::isWhiteString(body)) {
    const QString title = item.value(QStringLiteral("title")).toString();
    // The body counts as a repetition if it equals the title without regard to case, by the
    // comparison over the alphabetic character set, or once its IFRAME tags are stripped.
    const bool sameAsTitle = body.compare(title, Qt::CaseInsensitive) == 0 ||
                             text::equalStringsNoCaseUsingCharacterSetRep(body, title, text::alphaCharacterSetRep()) ||
                             stripTag(body, "IFRAME").compare(title, Qt::CaseInsensitive) == 0;
    if (!sameAsTitle) return false;
  }
  return !item.contains(QStringLiteral("icon"));
}

}  // namespace orvix::formats
