/*
 * Tests and converts JSON text by looking at its units, without parsing it, and recognises wiki
 * links and takes the identifier out of them. Both unescaping functions share one loop that
 * differs only in three JavaScript escapes. The link functions compare against a scheme held in
 * one process-wide string, which is read and replaced under a mutex, so a change affects later
 * calls on every thread.
 */
#include "text/json_wiki.h"

#include <mutex>

#include "platform/types.h"
#include "text/character_tables.h"
#include "text/string_transform.h"

namespace orvix::text {
namespace {

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return 0;  // any other character counts as 0 and is consumed
}

QString resolveEscapes(const QString& s, bool javaScript) {
  if (!s.contains(u'\\')) return s;
  QString out;
  out.reserve(s.size());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = s.at(i);
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (c != u'\\' || i + 1 == n) {
      out.append(c);
      continue;
    }
    const char16_t e = s.at(++i).unicode();
    auto hex = [&](int digits) {
      int value = 0;
      for (int k = 0; k < digits; ++k) {
        value <<= 4;
        if (i + 1 < n) value |= hexValue(s.at(++i));
      }
      return static_cast<char16_t>(value);
    };
    switch (e) {
      case u'b': out.append(QChar(0x0008)); break;
      case u'f': out.append(QChar(0x000C)); break;
      case u'n': out.append(QChar(0x000A)); break;
      case u'r': out.append(QChar(0x000D)); break;
      case u't': out.append(QChar(0x0009)); break;
      case u'u': out.append(QChar(hex(4))); break;
      case u'0': out.append(javaScript ? QChar(0x0000) : QChar(u'0')); break;
      case u'v': out.append(javaScript ? QChar(0x000B) : QChar(u'v')); break;
      case u'x':
        if (javaScript) out.append(QChar(hex(2)));
        else out.append(QChar(u'x'));
        break;
      default: out.append(QChar(e));
    }
  }
  return out;
}

std::mutex gSchemeMutex;
QString& schemeStorage() {
  static QString scheme = QStringLiteral("x-orvix-wiki");
  return scheme;
}

QString wikiLinkText(const QString& s, bool current) {
  QString rest = s.startsWith(QStringLiteral("http://")) ? s.mid(7) : s;
  if (rest.startsWith(QStringLiteral("ORVIXwiki"))) return rest;
  if (current) {
    // Takes a copy, so the comparison runs without the lock. The empty check is needed because
    // every string starts with an empty one.
    const QString scheme = orvixWikiScheme();
    if (!scheme.isEmpty() && rest.startsWith(scheme)) return rest;
  }
  return QString();
}

}  // namespace

bool isJSON(const QString& s) {
  if (s.size() < 2 || s.front() != u'{') return false;
  const uint8_t* white = whiteCharacterSetRep();
  qsizetype end = s.size();
  while (end > 0 && characterIsMember(white, s.at(end - 1).unicode())) --end;
  // end > 1 makes sure the closing brace is a second unit: "{" followed by blanks shrinks to 1 and
  // fails.
  return end > 1 && s.at(end - 1) == u'}';
}

// A plain search for the quoted name, so it counts at any depth, and inside a value too.
bool isJSONFeed(const QString& s) {
  return s.size() >= 7 && isJSON(s) &&
         (s.contains(QStringLiteral("\"items\"")) || s.contains(QStringLiteral("\"feed\"")));
}

QString stringByConvertingJSONToCharacters(const QString& s) { return resolveEscapes(s, false); }
QString stringByConvertingJavaScriptToCharacters(const QString& s) { return resolveEscapes(s, true); }

QString stringByConvertingCharactersToJSON(const QString& s) {
  auto needsEscape = [](char16_t c) { return c < 0x20 || c == u'"' || c == u'/' || c == u'\\'; };
  bool any = false;
  for (QChar c : s) any = any || needsEscape(c.unicode());
  if (!any) return s;
  QString out;
  out.reserve(s.size() + 8);
  for (QChar c : s) {
    switch (c.unicode()) {
      case 0x0008: out += QStringLiteral("\\b"); break;
      case 0x0009: out += QStringLiteral("\\t"); break;
      case 0x000A: out += QStringLiteral("\\n"); break;
      case 0x000C: out += QStringLiteral("\\f"); break;
      case 0x000D: out += QStringLiteral("\\r"); break;
      case u'"': case u'/': case u'\\':
        out += u'\\';
        out += c;
        break;
      default:
        if (c.unicode() < 0x20) out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'));
        else out += c;
    }
  }
  return out;
}

QString stringByTrimmingJSONSeparators(const QString& s) {
  qsizetype end = s.size();
  while (end > 1 && (s.at(end - 1) == u';' || s.at(end - 1) == u',')) --end;
  return end == s.size() ? s : s.left(end);
}

QString orvixWikiScheme() {
  // The returned copy is made before the lock is released.
  std::lock_guard lock(gSchemeMutex);
  return schemeStorage();
}

void setOrvixWikiScheme(const QString& scheme) {
  std::lock_guard lock(gSchemeMutex);
  // Building from pointer and size copies the characters, so the stored scheme shares no data with
  // the caller's string. An empty string that is not null is stored as empty, and no link then
  // matches the current scheme.
  schemeStorage() = scheme.isNull() ? QStringLiteral("x-orvix-wiki") : QString(scheme.constData(), scheme.size());
}

QString isOrvixWikiStringURL(const QString& s) { return wikiLinkText(s, true); }
QString isOldOrvixWikiStringURL(const QString& s) { return wikiLinkText(s, false); }

QString orvixWikiID(const QString& s) {
  if (s.isEmpty()) return QString();
  qsizetype start;
  const qsizetype colon = s.indexOf(u':');
  if (colon >= 0) {
    start = colon + 1;
    while (start < s.size() && s.at(start) == u'/') ++start;
  } else {
    const qsizetype underscore = s.indexOf(u'_');
    if (underscore < 0) return QString();
    start = underscore + 1;
  }
  if (start >= s.size()) return QString();
  const uint64_t stop = findOneOf(s, QStringLiteral("?&#"), static_cast<uint64_t>(start), false);
  qsizetype end = stop == NotFound ? s.size() : static_cast<qsizetype>(stop);
  while (end > start && s.at(end - 1) == u'/') --end;
  if (end <= start) return QString();
  return s.mid(start, end - start);
}

bool isOrvixWikiURL(const QUrl& url) {
  const QString scheme = url.scheme();
  // QUrl lower-cases its scheme while the stored one stays as it was set, so an exact comparison
  // would miss a scheme set with capitals.
  return !scheme.isEmpty() && scheme.compare(orvixWikiScheme(), Qt::CaseInsensitive) == 0;
}

}  // namespace orvix::text
