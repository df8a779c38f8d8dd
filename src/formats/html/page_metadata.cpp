/*
 * Collects descriptive facts from HTML by running one callback per tag through
 * parseXmlWithHandler, where returning true ends the scan and false moves on. Most readers end at
 * the first BODY tag; the multi-output htmlMetaKeywords and the stripping functions go through the
 * whole page. Single-value readers share retrieveMetaAttribute, which joins the content of
 * matching META tags, while the map readers share retrieveMetaData and feed
 * htmlDocumentProperties. A null string means that nothing was found, so the null tests carry
 * meaning and must not be swapped for empty tests. No state is kept between calls.
 */
#include "formats/html/page_metadata.h"

#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/link_normalization.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "text/junk_text.h"
#include "text/string_cleaning.h"

#include <QStringList>
#include <vector>

namespace orvix::formats {

namespace {

// The name predicate receives a pointer but no length, so the length is tested first; this also
// keeps longer names that begin with the same letters from matching.
bool isBodyTag(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  return nameLength == 4 && isBODYTag(u + nameStart);
}
bool isMeta(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  return nameLength == 4 && isMETATag(u + nameStart);
}
QString attr(const char16_t* u, uint64_t tagStart, uint64_t tagLength, const char* name) {
  return attributeOfTagCharacters(u, Range{tagStart, tagLength}, name);
}
QString content(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return contentAttributeOfTagCharacters(u, Range{tagStart, tagLength});
}
// PROPERTY is read only when NAME is absent, so a tag carrying both is known by its NAME.
QString metaKey(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  QString key = attr(u, tagStart, tagLength, "NAME");
  if (key.isNull()) key = attr(u, tagStart, tagLength, "PROPERTY");
  return key;
}
// Qt compares a null string equal to an empty one, so the null tests keep a missing attribute from
// matching an empty value.
bool equalNoCase(const QString& a, const QString& b) {
  return !a.isNull() && !b.isNull() && a.compare(b, Qt::CaseInsensitive) == 0;
}
// Copies the characters, so the result does not depend on the scanned buffer. The end must not lie
// before the start: the unsigned difference would wrap, and QString reads a negative size as
// zero-terminated text.
QString textRun(const char16_t* u, uint64_t start, uint64_t end) {
  return QString(reinterpret_cast<const QChar*>(u + start), static_cast<qsizetype>(end - start));
}

// Joins values with a blank: "One" then "Two" gives "One Two". Empty values are skipped, so a
// location that starts null stays null until real text arrives, and no stray blanks are added.
void addStringToMetaContent(QString& location, const QString& s) {
  if (s.isEmpty()) return;
  if (!location.isNull()) location.append(u' ').append(s);
  else location = s;
}

// Builds the key map up to BODY. Keys are lower-cased before the lookup, so "description" and
// "Description" share one entry. Unlike addStringToMetaContent, an empty CONTENT is still stored;
// only an absent one is skipped.
QVariantMap retrieveMetaData(const QString& s, bool convert) {
  QVariantMap dictionary;
  if (s.isEmpty()) return dictionary;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (isBodyTag(u, nameStart, nameLength)) return true;
    if (!isMeta(u, nameStart, nameLength)) return false;
    const QString key = metaKey(u, tagStart, tagLength);
    if (key.isNull()) return false;
    QString value = content(u, tagStart, tagLength);
    if (value.isNull()) return false;
    if (convert) {
      // Entities are converted before the bracket count, so escaped markup such as &lt;b&gt; is
      // seen as tags and reduced to plain text as well. Values without balanced brackets only have
      // their white space tidied.
      value = stringByConvertingEntitiesToCharacters(value);
      if (countLT(value, nullptr, nullptr)) {
        value = stringByConvertingHTMLtoPlainText(value);
        if (!value.isNull()) value = text::stringByRemovingMultipleFeeds(value);
      } else {
        value = text::stringByRemovingMultipleWhiteSpaces(value);
      }
      if (value.isNull()) return false;
    }
    const QString lower = key.toLower();
    auto it = dictionary.find(lower);
    if (it != dictionary.end()) it.value() = it.value().toString() + u' ' + value;
    else dictionary.insert(lower, value);
    return false;
  });
  return dictionary;
}

// Describes which META tags to accept: the attribute to read and up to three alternative values,
// where a null one is unused. value3 has an extra role, as it is also looked up in PROPERTY.
struct MetaAttributeMatch {
  const char* attributeName;
  QString value1, value2, value3;
};

// PROPERTY is checked only against value3, and also when the main attribute exists with another
// value. For <meta property='og:title'> there is no NAME, so the match comes from the last test.
bool matchesMetaAttribute(const MetaAttributeMatch& m, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  const QString v = attr(u, tagStart, tagLength, m.attributeName);
  if (!v.isNull()) {
    for (const QString* value : {&m.value1, &m.value2, &m.value3})
      if (!value->isNull() && v.compare(*value, Qt::CaseInsensitive) == 0) return true;
  }
  if (!m.value3.isNull()) return equalNoCase(attr(u, tagStart, tagLength, "PROPERTY"), m.value3);
  return false;
}

// Content of all matching tags is joined in document order, whichever alternative matched: a
// "title" of A followed by an "og:title" of B gives "A B". There is no preference among the values
// here, unlike in the multi-output htmlMetaKeywords.
QString retrieveMetaAttribute(const QString& s, const MetaAttributeMatch& m) {
  QString result;
  if (s.isEmpty()) return result;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    if (isBodyTag(tag.buffer, tag.nameStart, tag.nameLength)) return true;
    if (isMeta(tag.buffer, tag.nameStart, tag.nameLength) &&
        matchesMetaAttribute(m, tag.buffer, tag.tagStart, tag.tagLength))
      addStringToMetaContent(result, content(tag.buffer, tag.tagStart, tag.tagLength));
    return false;
  });
  return result;
}

// Rebuilds the page tag by tag: the text in front of a tag is copied first, then the tag itself
// unless it is a META that the predicate picks. It does not stop at BODY, so tags further down are
// removed too.
template <class Matches>
QString stripMeta(const QString& s, Matches matches) {
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    out.append(reinterpret_cast<const QChar*>(tag.buffer + tag.textStart),
               static_cast<qsizetype>(tag.tagStart - tag.textStart));
    if (!(isMeta(tag.buffer, tag.nameStart, tag.nameLength) && matches(tag.buffer, tag.tagStart, tag.tagLength)))
      out.append(reinterpret_cast<const QChar*>(tag.buffer + tag.tagStart), static_cast<qsizetype>(tag.tagLength));
    return false;
  });
  return out;
}

}  // namespace

// Remembers where the first opening TITLE ends and returns everything up to the closing tag, inner
// markup included and entities unconverted. A title still open at BODY or at the end of the page
// gives null.
QString htmlTitle(const QString& s) {
  QString result;
  if (s.isEmpty()) return result;
  uint64_t start = NotFound;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (isBodyTag(u, nameStart, nameLength)) return true;
    if (nameLength != 5 || !isNameOf(u + nameStart, "TITLE")) return false;
    // Until an opening tag is seen, closing and self-closing TITLE tags are ignored. Afterwards a
    // second opening tag does not move the start.
    if (start == NotFound) {
      if (isStartTag(u, tagStart, tagLength) && !isSelfClosingTag(u, tagStart, tagLength)) start = tagStart + tagLength;
      return false;
    }
    if (tagLength > 3 && (isEndTag(u, tagStart, tagLength) || isSelfClosingTag(u, tagStart, tagLength))) {
      result = textRun(u, start, tagStart);
      return true;
    }
    return false;
  });
  return result;
}

// Entities come first, so blanks written as entities at either end are trimmed as well.
QString normalizedHtmlString(const QString& s) {
  if (s.isNull()) return s;
  return text::stringByTrimmingWhiteSpaces(stringByConvertingEntitiesToCharacters(s));
}

// Removes a CDATA wrapper. The opening mark has 9 characters and the closing one 3, so
// "<![CDATA[Text]]>" with 16 characters yields 4 from position 9. With the 15 characters of the
// doctype the prefix is 24, hence 27 in all. The longer form must be tested first, since the
// shorter prefix matches it too.
QString normalizedHtmlCDATA(const QString& s) {
  if (!s.endsWith(QLatin1String("]]>"))) return s;
  if (s.size() >= 27 && s.startsWith(QLatin1String("<![CDATA[<!doctype html>"), Qt::CaseInsensitive))
    return s.mid(24, s.size() - 27);
  if (s.size() >= 12 && s.startsWith(QLatin1String("<![CDATA["), Qt::CaseInsensitive)) return s.mid(9, s.size() - 12);
  return s;
}

// The wrapper is taken off the raw title. Converting entities first could turn an escaped "]]&gt;"
// into a closing mark.
QString normalizedHtmlTitle(const QString& s) {
  const QString title = htmlTitle(s);
  if (title.isNull()) return title;
  return normalizedHtmlString(normalizedHtmlCDATA(title));
}

QVariantMap htmlMetaAttributes(const QString& s) { return retrieveMetaData(s, false); }
QVariantMap htmlMetaAttributesByConvertingEntitiesToCharacters(const QString& s) { return retrieveMetaData(s, true); }

// Several source keys can end up as one property once the prefix is cut. QVariantMap iterates in
// key order and insert replaces, so the last key wins: for the title that is "title" over
// "og:title" over "dc.title", but "og:description" wins over "description".
QVariantMap htmlDocumentProperties(const QString& s) {
  const QVariantMap props = htmlMetaAttributesByConvertingEntitiesToCharacters(s);
  QVariantMap result;
  for (auto it = props.begin(); it != props.end(); ++it) {
    QString key = it.key();
    if (key.startsWith(QLatin1String("twitter:"), Qt::CaseInsensitive) ||
        key.startsWith(QLatin1String("product:"), Qt::CaseInsensitive))
      continue;
    if (key.startsWith(QLatin1String("dc."), Qt::CaseInsensitive) ||
        key.startsWith(QLatin1String("og:"), Qt::CaseInsensitive))
      key = key.mid(3);
    // Blank parts are dropped, so "alpha, beta,, gamma" becomes three words. This entry holds a
    // string list where the others hold a string.
    if (key.compare(QLatin1String("keywords"), Qt::CaseInsensitive) == 0) {
      QStringList words;
      for (const QString& part : text::keywordComponents(it.value().toString())) {
        const QString trimmed = text::stringByTrimmingWhiteSpaces(part);
        if (!trimmed.isEmpty()) words.append(trimmed);
      }
      result.insert(key, words);
    } else {
      result.insert(key, it.value());
    }
  }
  // The TITLE element is only a fallback and costs a second scan of the head. It is not consulted
  // when a META gave a title, even an empty one.
  if (!result.contains(QStringLiteral("title"))) {
    const QString title = normalizedHtmlTitle(s);
    if (!title.isNull()) result.insert(QStringLiteral("title"), title);
  }
  return result;
}

QString htmlMetaTitle(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("title"), QStringLiteral("dc.title"), QStringLiteral("og:title")});
}
QString htmlMetaDescription(const QString& s) {
  return retrieveMetaAttribute(
      s, {"NAME", QStringLiteral("description"), QStringLiteral("dc.description"), QStringLiteral("og:description")});
}
QString htmlMetaKeywords(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("keywords"), QStringLiteral("dc.keywords"), QString()});
}
QString htmlMetaDate(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("date"), QStringLiteral("dc.date"), QString()});
}
QString htmlMetaAuthor(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("author"), QStringLiteral("dc.author"), QString()});
}
QString htmlMetaCopyright(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("copyright"), QStringLiteral("dc.rights"), QString()});
}
QString htmlMetaIndexTitle(const QString& s) {
  return retrieveMetaAttribute(s, {"NAME", QStringLiteral("IndexTitle"), QString(), QString()});
}
// The name is compared with NAME alone; a tag that carries the same key in PROPERTY is not found
// this way.
QString htmlMetaAttributeWithName(const QString& s, const QString& name) {
  if (name.isNull()) return QString();
  return retrieveMetaAttribute(s, {"NAME", name, QString(), QString()});
}
QString htmlMetaHTTPEquiv(const QString& s, const QString& value) {
  if (value.isNull()) return QString();
  return retrieveMetaAttribute(s, {"HTTP-EQUIV", value, QString(), QString()});
}
QString htmlMetaRefresh(const QString& s) { return htmlMetaHTTPEquiv(s, QStringLiteral("refresh")); }

// A null name gives a null string, not the unchanged page.
QString stringByStrippingMetaAttributeWithName(const QString& s, const QString& name) {
  if (name.isNull()) return QString();
  const MetaAttributeMatch m{"NAME", name, QString(), QString()};
  return stripMeta(s, [&](const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
    return matchesMetaAttribute(m, u, tagStart, tagLength);
  });
}

QString stripHtmlMetaRefresh(const QString& s) {
  if (s.isEmpty()) return s;
  return stripMeta(s, [](const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
    return equalNoCase(attr(u, tagStart, tagLength, "HTTP-EQUIV"), QStringLiteral("refresh"));
  });
}

// Accepts a key by whole value, by prefix or by suffix, without case: "DC.Date.Created" passes by
// prefix and "created_DATE" by suffix, while "dateline" and "update" fail all three. The buffer
// may be null when only the key is to be judged; otherwise the tag's HTTP-EQUIV decides last.
bool isDateAttribute(const QString& key, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  if (!key.isNull()) {
    for (const char* exact : {"date", "pdate", "updated", "dategen", "displaydate"})
      if (key.compare(QLatin1String(exact), Qt::CaseInsensitive) == 0) return true;
    for (const char* prefix : {"date.", "dc.date"})
      if (key.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) return true;
    for (const char* suffix : {"_date", "pubDate", "publicationDate", "publishDate"})
      if (key.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  }
  return u && equalNoCase(attr(u, tagStart, tagLength, "HTTP-EQUIV"), QStringLiteral("last-modified"));
}

// Gathers five facts in one pass over the whole page, so META tags after BODY count too. Keywords
// and descriptions are joined, while title, index title and date keep the first value found.
// Prefixed and plain variants are collected apart and chosen between at the end.
void htmlMetaKeywords(const QString& s, QString* keywords, QString* description, QString* title, QString* indexTitle,
                      QString* date) {
  if (!keywords && !description && !title && !indexTitle && !date) return;
  QString kw, dcKw, desc, dcDesc, t, dcT, index, d;
  if (!s.isEmpty()) {
    parseXmlWithHandler(s, [&](const MarkupTag& tag) {
      const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
      if (nameLength == 5 && isNameOf(u + nameStart, "TITLE")) {
        // The TITLE element and a plain "title" META share one slot, so whichever comes first in
        // the page wins. The text taken is the run directly before the closing tag.
        if (t.isNull() && tagLength > 3 && (isEndTag(u, tagStart, tagLength) || isSelfClosingTag(u, tagStart, tagLength)))
          t = textRun(u, textStart, tagStart);
        return false;
      }
      if (!isMeta(u, nameStart, nameLength)) return false;
      const QString key = metaKey(u, tagStart, tagLength);
      // The date test must precede the null-key exit, because a last-modified tag may have neither
      // NAME nor PROPERTY.
      if (d.isNull() && isDateAttribute(key, u, tagStart, tagLength)) d = content(u, tagStart, tagLength);
      if (key.isNull()) return false;
      auto is = [&](const char* name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
      // The key length selects the few names worth comparing. A new name must go under the case of
      // its exact length, or it is never reached: "dc.title" has 8 characters and "dc.description"
      // 14.
      switch (key.size()) {
        case 5:
          if (is("title") && t.isNull()) t = content(u, tagStart, tagLength);
          break;
        case 8:
          if (is("keywords")) addStringToMetaContent(kw, content(u, tagStart, tagLength));
          else if ((is("dc.title") || is("og:title")) && dcT.isNull()) dcT = content(u, tagStart, tagLength);
          break;
        case 10:
          if (is("IndexTitle") && index.isNull()) index = content(u, tagStart, tagLength);
          break;
        case 11:
          if (is("description")) addStringToMetaContent(desc, content(u, tagStart, tagLength));
          else if (is("dc.keywords")) addStringToMetaContent(dcKw, content(u, tagStart, tagLength));
          break;
        case 14:
          if (is("dc.description") || is("og:description")) addStringToMetaContent(dcDesc, content(u, tagStart, tagLength));
          break;
        default:
          break;
      }
      return false;
    });
  }
  // A prefixed value replaces the plain one rather than being joined to it. Given locations are
  // written even when nothing was found or the page is empty, so old contents do not survive.
  if (keywords) *keywords = !dcKw.isNull() ? dcKw : kw;
  if (description) *description = !dcDesc.isNull() ? dcDesc : desc;
  if (title) *title = !dcT.isNull() ? dcT : t;
  if (indexTitle) *indexTitle = index;
  if (date) *date = d;
}

// Returns the first date in the head that has text; a date tag with empty content is passed over
// and the search goes on.
QString htmlDate(const QString& s) {
  QString result;
  if (s.isEmpty()) return result;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    if (isBodyTag(tag.buffer, tag.nameStart, tag.nameLength)) return true;
    if (!isMeta(tag.buffer, tag.nameStart, tag.nameLength)) return false;
    if (!isDateAttribute(metaKey(tag.buffer, tag.tagStart, tag.tagLength), tag.buffer, tag.tagStart, tag.tagLength))
      return false;
    const QString value = content(tag.buffer, tag.tagStart, tag.tagLength);
    if (value.isEmpty()) return false;
    result = value;
    return true;
  });
  return result;
}

// Takes the first canonical LINK whose address can be used. One without HREF, or whose normalized
// form is only a fragment such as "#top", does not end the search, so a later tag can still supply
// the result.
QString htmlCanonicalURL(const QString& s) {
  QString result;
  if (s.isEmpty()) return result;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (isBodyTag(u, nameStart, nameLength)) return true;
    if (nameLength != 4 || !isLINKTag(u + nameStart) || !isStartTag(u, tagStart, tagLength)) return false;
    if (!equalNoCase(attr(u, tagStart, tagLength, "REL"), QStringLiteral("canonical"))) return false;
    const QString href = attr(u, tagStart, tagLength, "HREF");
    const QString normalized = href.isNull() ? QString() : normalizedStringURL(href);
    if (normalized.isNull() || normalized.startsWith(u'#')) return false;
    result = normalized;
    return true;
  });
  return result;
}

// Only totals are compared, not order or nesting, so "1 < 2 > 1" passes as well. Both counts are
// written whatever the result, and either pointer may be null.
bool countLT(const QString& s, uint64_t* lt, uint64_t* gt) {
  uint64_t l = 0, g = 0;
  for (QChar c : s) {
    if (c == u'<') ++l;
    else if (c == u'>') ++g;
  }
  if (lt) *lt = l;
  if (gt) *gt = g;
  return l > 0 && l == g;
}

}  // namespace orvix::formats
