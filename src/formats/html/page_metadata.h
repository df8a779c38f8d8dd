// Descriptive facts of an HTML page from its markup: the title, META
// name/content pairs, document properties, keywords, description, index
// title, date, refresh and canonical URL; META tags removed; angle
// brackets counted.
//
// The head-only readers stop at the first BODY tag, so their cost does not
// grow with the page's body. META keys are NAME, else PROPERTY; values are
// CONTENT as the lenient attribute reader gives it; a key met again has its
// value appended after a blank.
//
//   htmlMetaTitle(u"<meta property='og:title' content='T'>") == u"T"
//
// nil (or an empty map) for an empty page. Pure functions.
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>

namespace orvix::formats {

QString htmlTitle(const QString& s);
QString normalizedHtmlTitle(const QString& s);
QString normalizedHtmlString(const QString& s);
QString normalizedHtmlCDATA(const QString& s);

// Lower-cased key to value, up to the first BODY tag.
QVariantMap htmlMetaAttributes(const QString& s);
QVariantMap htmlMetaAttributesByConvertingEntitiesToCharacters(const QString& s);
// Document properties: "dc." and "og:" prefixes dropped, "twitter:" and
// "product:" keys skipped, "keywords" as a list of strings, "title" from
// the TITLE element when no META gives one.
QVariantMap htmlDocumentProperties(const QString& s);

QString htmlMetaTitle(const QString& s);
QString htmlMetaDescription(const QString& s);
QString htmlMetaKeywords(const QString& s);
QString htmlMetaDate(const QString& s);
QString htmlMetaAuthor(const QString& s);
QString htmlMetaCopyright(const QString& s);
QString htmlMetaIndexTitle(const QString& s);
QString htmlMetaAttributeWithName(const QString& s, const QString& name);
QString htmlMetaHTTPEquiv(const QString& s, const QString& value);
QString htmlMetaRefresh(const QString& s);

QString stringByStrippingMetaAttributeWithName(const QString& s, const QString& name);
QString stripHtmlMetaRefresh(const QString& s);

// Fills each given location (nil where nothing was found), whole page.
void htmlMetaKeywords(const QString& s, QString* keywords, QString* description, QString* title, QString* indexTitle,
                      QString* date);
QString htmlDate(const QString& s);
QString htmlCanonicalURL(const QString& s);

// True when the text holds at least one "<" and as many "<" as ">".
bool countLT(const QString& s, uint64_t* lt, uint64_t* gt);

// A META key (NAME, else PROPERTY) that names a date, or a tag with
// HTTP-EQUIV "last-modified".
bool isDateAttribute(const QString& key, const char16_t* buffer, uint64_t tagStart, uint64_t tagLength);

}  // namespace orvix::formats
