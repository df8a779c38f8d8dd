// JSON text tests and escapes, and the strings of the system's wiki links.
#pragma once

#include <QString>
#include <QUrl>

namespace orvix::text {

// At least 2 units, "{" first and "}" last before trailing white characters.
bool isJSON(const QString& s);
// isJSON, at least 7 units, and "\"items\"" or "\"feed\"" inside.
bool isJSONFeed(const QString& s);
// Resolves backslash escapes (\b \f \n \r \t \uXXXX; any other character
// stands for itself). The receiver when it has no backslash.
QString stringByConvertingJSONToCharacters(const QString& s);
// The same with the JavaScript escapes \0, \v and \xXX.
QString stringByConvertingJavaScriptToCharacters(const QString& s);
// Escapes for a JSON string: \b \t \n \f \r, a backslash before '"', '/' and
// '\', and \u00XX for every other control character below U+0020. The
// receiver when nothing needs escaping.
QString stringByConvertingCharactersToJSON(const QString& s);
// Drops trailing ";" and "," while more than one character is left.
QString stringByTrimmingJSONSeparators(const QString& s);

// The wiki-link scheme ("x-orvix-wiki" unless set; a null string restores it).
QString orvixWikiScheme();
void setOrvixWikiScheme(const QString& scheme);
// The link text (without a leading "http://") when s is a wiki link of the
// current or the old ("ORVIXwiki") form, else nil.
QString isOrvixWikiStringURL(const QString& s);
QString isOldOrvixWikiStringURL(const QString& s);
// The document identifier of a wiki link, or nil. The identifier is taken
// as written: callers that turn it into a file name or a query check it.
QString orvixWikiID(const QString& s);
bool isOrvixWikiURL(const QUrl& url);

}  // namespace orvix::text
