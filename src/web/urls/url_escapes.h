// Percent escaping and unescaping of URL text.
//
// A character set here is the set of ASCII characters a URL part may hold as
// they are; every other character is written as "%" and two upper-case
// hexadecimal digits of each byte of its encoded form (UTF-8 unless an
// encoding number is given). The sets are constants built at compile time.
//
//   stringByAddingPercentEscapesToURLParameter(u"a b&c") == u"a%20b%26c"
//   stringByAddingStandardPercentEscapesToURL(u"http://h/?a=1") == u"http%3a%2f%2fh%2f%3fa%3d1"
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace orvix::web {

using URLCharacterSet = std::array<bool, 128>;

// The allowed sets of the URL parts (RFC 3986): user and password
// (unreserved and sub-delimiters), host (those, ":" and brackets), path
// (unreserved, sub-delimiters except ";", ":", "@", "/"), query and fragment
// (unreserved, sub-delimiters, ":", "@", "/", "?").
const URLCharacterSet& URLUserAllowedCharacterSet();
const URLCharacterSet& URLPasswordAllowedCharacterSet();
const URLCharacterSet& URLHostAllowedCharacterSet();
const URLCharacterSet& URLPathAllowedCharacterSet();
const URLCharacterSet& URLQueryAllowedCharacterSet();
const URLCharacterSet& URLFragmentAllowedCharacterSet();
// What a query-parameter value may hold as it is: "!$'()*+,-.", digits,
// letters, "_" and "~"; the Markdown set lacks "(" and ")".
const URLCharacterSet& URLParameterAllowedCharacterSet();
const URLCharacterSet& MarkdownURLParameterAllowedCharacterSet();
// The characters legal in a URL under RFC 2396: letters, digits and
// "!$&'()*+,-./:;=?@_~" ("#" and "%" are escaped).
const URLCharacterSet& LegacyURLAllowedCharacterSet();

// The text with every character outside set escaped; encoding is a string
// encoding number (4 = UTF-8). Null for null text or when the encoding
// cannot hold the text; the text itself when nothing needs escaping.
QString addPercentEscapes(const QString& text, const URLCharacterSet& set, uint64_t encoding = 4);

// The string forms of the category (null in, null out).
// Blank, "#$%&+/:;=?@" as "%xx" (lower-case digits): a whole URL as one
// parameter value. The receiver for an empty string.
QString stringByAddingStandardPercentEscapesToURL(const QString& s);
// RFC 2396 escaping in UTF-8; a single "#" that comes before any ";" or "?"
// stays.
QString stringByAddingPercentEscapesToURL(const QString& s);
QString stringByAddingPercentEscapesToURLParameter(const QString& s);
QString stringByAddingPercentEscapesToMarkdownURLParameter(const QString& s);
QString stringByAddingPercentEscapesToURLUser(const QString& s);
QString stringByAddingPercentEscapesToURLPassword(const QString& s);
QString stringByAddingPercentEscapesToURLHost(const QString& s);
QString stringByAddingPercentEscapesToURLPath(const QString& s);
QString stringByAddingPercentEscapesToURLQuery(const QString& s);
QString stringByAddingPercentEscapesToURLFragment(const QString& s);

// The escape retry of link resolution: "%22" turned back into a double quote
// when the string holds one, then RFC 2396 escaping in the encoding, where a
// single "#" that comes before any ";" and "?" stays.
QString addPercentEscapesToStringURLIfNecessary(const QString& s, uint64_t encoding = 4);

// Every "%xx" escape decoded as UTF-8 bytes; null when an escape is
// malformed or the bytes are not UTF-8 (the platform's
// removing-percent-encoding).
QString stringByRemovingPercentEncoding(const QString& s);

}  // namespace orvix::web
