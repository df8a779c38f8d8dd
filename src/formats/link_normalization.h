// Cleaning of link values read from markup, and the test for links that
// lead to nothing fetchable.
//
// Attribute values that hold links (HREF, SRC, the CONTENT of a refresh,
// canonical and icon links) come out of real pages dirty: quoted or
// escaped-quoted, broken across lines, with Windows separators, entity
// references and stray escapes at the end. Every reader passes them through
// normalizedStringURL() before it resolves, stores or compares them.
//
//   normalizedStringURL(u"  \"a\\b\\c.html\"\n") == u"a/b/c.html"
//   filterLink(u"mailto:a@b.c") == true   // not a page to follow
//
// Pure functions, safe on any thread. nil is a null QString.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

namespace orvix::formats {

// The cleaned link, or nil when nothing usable remains. With decode, percent
// escapes of ASCII characters are decoded as well.
QString normalizedStringURL(const QString& link, bool decode = false);
// The normalised link made root-relative: "/" put in front unless it begins
// with "." or "/" or contains "://".
QString normalizedRelLink(const QString& link);
// True when the link is not one to follow: a fragment, a chat, telephone,
// calendar, script, mail or application-internal link. Web, FTP and file
// links, feeds and unknown schemes followed by "/" are never filtered.
bool filterLink(QStringView link);

// True when prefix is not empty and string begins with it ignoring case.
bool fastHasPrefixNoCase(const char16_t* string, uint64_t length, QStringView prefix);

}  // namespace orvix::formats
