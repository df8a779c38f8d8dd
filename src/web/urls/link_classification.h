// Quick answers about a link before anything is downloaded: advertisements,
// share buttons, captchas, translation frames, cached copies, forum threads;
// the real target of a search service's redirect link; whether a link is
// worth following; MIME-type classes; and the image type of data by its
// first bytes.
//
//   stringURLIsAdvertisement(u"http://h/ads/x.gif") == true
//   resolveStringURL(u"/l/?uddg=https%3A%2F%2Fh.org%2F&x=1", ddgPage) → https://h.org/
//   acceptStringURL(u"/relative", page) → nil (only absolute links are followed)
//   imageMIMEType(pngBytes) == u"image/png"
//
// List tests lower-case the string through the shared lower-case table and
// look for any of a list's fragments; the lists are compiled in
// (host_lists.h). Pure functions; nil or bad input answers NO or nil.
#pragma once

#include <QByteArray>
#include <QString>

#include "web/urls/url.h"

namespace orvix::web {

// The first occurrence of word (case-sensitive) is at index 0 or follows a
// character other than "E", "O", "P", "e", "o", "p".
bool containsAdword(const QString& s, const QString& word);

bool stringURLIsImageAd(const QString& s);
bool stringURLIsAdSense(const QString& s);
bool stringURLIsAdvertisement(const QString& s);
bool stringURLIsAdvertisementIncludingCommonHosts(const QString& s, bool commonHosts);
bool stringURLIsCrashy(const QString& s);
bool stringURLIsBookmarklet(const QString& s);
bool stringURLIsRecaptcha(const QString& s);
bool stringURLIsTranslation(const QString& s);
bool stringURLIsCached(const QString& s);
bool stringURLIsForum(const QString& s);
// stringURLIsTopicOrThread is in url_utilities.h.

// Links of Microsoft's portals, forwarders, help and support sites.
bool stringURLIsVendorLink(const QString& s);

// The link made absolute against base after unwrapping search-service
// redirects; nil when nothing resolves.
URL resolveStringURL(const QString& link, const URL& base);
// The link's target when it is worth following (absolute, remote, no search
// engine, cached copy, translation or captcha, Wikipedia only for articles),
// else nil.
URL acceptStringURL(const QString& link, const URL& base);
URL resolveStringURL(const QString& link, const URL& base, bool accept);

// MIME-type classes (ignoring case unless noted; nil answers NO).
bool isMarkupMIMEType(const QString& type);
bool isHTMLMIMEType(const QString& type);
bool isXMLMIMEType(const QString& type);
bool isSVGMIMEType(const QString& type);
bool isFontMIMEType(const QString& type);
bool isJSONMIMEType(const QString& type);
bool isJavaScriptMIMEType(const QString& type);
bool isWebArchiveMIMEType(const QString& type);
bool isImageMIMEType(const QString& type);
bool isTextMIMEType(const QString& type);
bool isPlainTextMIMEType(const QString& type);
bool isStylesheetMIMEType(const QString& type);
bool isStylesheetOrScriptMIMEType(const QString& type);
bool isRTFMIMEType(const QString& type);
bool isPDFMIMEType(const QString& type);
bool isPostScriptMIMEType(const QString& type);
bool isMSWordMIMEType(const QString& type);
bool isMSPowerPointMIMEType(const QString& type);
bool isMSExcelMIMEType(const QString& type);
bool isMSOfficeMIMEType(const QString& type);
bool isOpenOfficeMIMEType(const QString& type);
bool isStarOfficeMIMEType(const QString& type);
bool isMultimediaMIMEType(const QString& type);

// The image type of data by its first bytes (at most 1024 are looked at);
// nil for fewer than 4 bytes or no match.
QString imageMIMEType(const QByteArray& data);
QString imageExtension(const QByteArray& data);

// "eml" or "emlx", ignoring case.
bool isEmailExtension(const QString& extension);

}  // namespace orvix::web
