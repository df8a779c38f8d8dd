/*
 * Each test needs the scheme with its colon at the very first character, so a bare "feed" or a
 * leading space fails, and so does an empty text.
 */
#include "web/url_strings/url_scheme_predicates.h"

namespace orvix::web {

bool isFeedStringURL(QStringView s) { return s.startsWith(u"feed:", Qt::CaseInsensitive); }
bool isDataStringURL(QStringView s) { return s.startsWith(u"data:", Qt::CaseSensitive); }
bool isAboutStringURL(QStringView s) { return s.startsWith(u"about:", Qt::CaseSensitive); }
bool isJavaScriptStringURL(QStringView s) { return s.startsWith(u"javascript:", Qt::CaseInsensitive); }
bool isAppleScriptStringURL(QStringView s) { return s.startsWith(u"applescript:", Qt::CaseInsensitive); }

}  // namespace orvix::web
