// Resources an HTML page refers to (favicon, feed links, images, style
// sheets and scripts, embedded media, inline style sheets), its BASE URL,
// small insertions (a BASE tag, a style element), the body cuts and the
// test whether a text is HTML at all.
//
// URL lists hold normalised, unresolved URL strings, each once, in no
// defined order. Empty pages give empty lists and nil values; insertions
// answer the page unchanged when there is nothing to do.
#pragma once

#include "web/urls/url.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace orvix::formats {

// The first icon LINK's reference; nil without one (callers that need a
// default use "/favicon.ico" themselves).
QString htmlFavIcon(const QString& s);
// {"url", "title" (when not empty), "type"} per feed LINK, in page order.
QVariantList htmlFeedLinks(const QString& s);
QStringList htmlImages(const QString& s);
QStringList htmlStylesheetsAndScripts(const QString& s);
QStringList htmlEmbeddedObjects(const QString& s);
// Inline style-sheet texts (STYLE bodies, data-URL style LINKs) in page
// order without repeats; nil (an empty list) when there is none.
QStringList htmlCSSTexts(const QString& s);

// The first usable BASE before the first BODY tag.
web::URL htmlBaseURL(const QString& s, bool remoteOnly = true);
QString stringBySettingBaseURL(const QString& s, const QString& url);
QString stringByAddingBaseURL(const QString& s, const QString& url);
// A style element after the first HEAD start tag. A "</style" inside the
// text is escaped as "<\/style" so that the text cannot end its element.
QString stringByAddingStyleSheet(const QString& s, const QString& css);

QString htmlInnerBody(const QString& s);
QString htmlOuterBody(const QString& s);
bool isHTML(const QString& s);

}  // namespace orvix::formats
