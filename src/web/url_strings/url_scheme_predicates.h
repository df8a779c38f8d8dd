// Scheme tests of URL strings by their first characters alone.
//
// They take the text as it stands (no trimming, no decoding) and build no
// URL, so that the link filter of the markup readers can use them without
// linking the URL construction.
#pragma once

#include <QString>
#include <QStringView>

namespace orvix::web {

bool isFeedStringURL(QStringView s);        // "feed:", any case
bool isDataStringURL(QStringView s);        // "data:", exact case
bool isAboutStringURL(QStringView s);       // "about:", exact case
bool isJavaScriptStringURL(QStringView s);  // "javascript:", any case
bool isAppleScriptStringURL(QStringView s); // "applescript:", any case

}  // namespace orvix::web
