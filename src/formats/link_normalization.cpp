/*
 * Cleans link text in one working buffer. Units are filtered as they are copied in, then each pass
 * rewrites units or narrows the window between begin and end, and only that window becomes the
 * result. The passes depend on their order, since several look for characters that a later one
 * changes or strips. The root-relative form starts from the cleaned link, while the filter judges
 * the text exactly as it is given, by its scheme alone.
 */
#include "formats/link_normalization.h"

#include "formats/entity_conversion.h"
#include "text/character_tables.h"
#include "web/url_strings/url_scheme_predicates.h"

#include <QVarLengthArray>

namespace orvix::formats {
namespace {

// Applies anywhere in the link, so an address broken across lines is joined again. A plain space
// is not in the list and survives inside the link.
bool isDroppedUnit(char16_t c) {
  switch (c) {
    case 0x0003: case 0x0009: case 0x000A: case 0x000C: case 0x000D:
    case 0x2028: case 0x2029: case 0xFEFF: case 0xFFFC:
      return true;
    default:
      return false;
  }
}

// The -1 for other units lets callers test both digits before combining them.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Escapes that stray onto the end of links copied out of text or code.
bool isStrayTrailingEscape(int value) {
  switch (value) {
    case 0x09: case 0x0A: case 0x0D: case 0x20: case 0x22: case 0x27: case 0x3E: case 0x5C: case 0x5D:
      return true;
    default:
      return false;
  }
}

// Decodes every "%" followed by two hexadecimal digits whose value is below
// 0x80; other escapes stay. Returns the new count.
size_t decodeASCIIEscapes(char16_t* u, size_t n) {
  // Works in place: out never passes i, because an escape reads three units and writes one.
  // Decoded text is not scanned again, so "%2541" gives "%41".
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (u[i] == u'%' && i + 2 < n) {
      const int hi = hexValue(u[i + 1]), lo = hexValue(u[i + 2]);
      // A first digit of 8 or more marks a byte from 0x80 up, part of a longer UTF-8 sequence that
      // has no meaning as a single unit.
      if (hi >= 0 && lo >= 0 && hi < 8) {
        u[out++] = static_cast<char16_t>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    u[out++] = u[i];
  }
  return out;
}

}  // namespace

QString normalizedStringURL(const QString& link, bool decode) {
  if (link.isEmpty()) return QString();
  const auto* source = reinterpret_cast<const char16_t*>(link.constData());
  QVarLengthArray<char16_t, 2048> work;
  work.reserve(link.size());

  const uint8_t* white = text::whiteCharacterSetRep();
  bool query = false, backslash = false, visible = false;
  for (qsizetype i = 0; i < link.size(); ++i) {
    const char16_t c = source[i];
    if (isDroppedUnit(c)) continue;
    if (c == u'?') query = true;
    else if (c == u'\\') backslash = true;
    if (!text::characterIsMember(white, c)) visible = true;
    work.append(c);
  }
  if (!visible) return QString();

  char16_t* u = work.data();
  size_t begin = 0, end = size_t(work.size());
  if (backslash) {
    // Must run before backslashes become slashes, or the pairs would no longer match. Four units
    // are the least that hold two separate pairs.
    while (end - begin >= 4 && u[begin] == u'\\' && u[begin + 1] == u'"' && u[end - 2] == u'\\' && u[end - 1] == u'"') {
      begin += 2;
      end -= 2;
    }
    // A "?" anywhere keeps all remaining backslashes, even those in front of it.
    if (!query)
      for (size_t i = begin; i < end; ++i)
        if (u[i] == u'\\') u[i] = u'/';
  }
  // Four units is the shortest numeric reference, such as "&#9;".
  if (end - begin >= 4) end = begin + convertEntities2Characters(u, u, begin, end - begin, {.onlyNumeric = true});

  // Peels one escape per turn: "a%5d%3E%0A" loses "%0A", then "%3E", then "%5d". It precedes
  // decoding, which would turn these escapes into plain characters.
  while (end - begin >= 3 && u[end - 3] == u'%') {
    const int hi = hexValue(u[end - 2]), lo = hexValue(u[end - 1]);
    if (hi < 0 || lo < 0 || !isStrayTrailingEscape(hi * 16 + lo)) break;
    end -= 3;
  }
  if (end == begin) return QString();

  // Decoding comes before the trim, so "%20a" ends as "a".
  if (decode) end = begin + decodeASCIIEscapes(u + begin, end - begin);

  while (begin < end && text::characterIsMember(white, u[begin])) ++begin;
  while (end > begin && text::characterIsMember(white, u[end - 1])) --end;
  if (begin == end) return QString();

  // Quotes go only in pairs; a lone quote stays.
  while (end - begin > 1 && u[begin] == u'"' && u[end - 1] == u'"') {
    ++begin;
    --end;
  }
  if (begin == end) return QString();
  return QString(reinterpret_cast<const QChar*>(u + begin), qsizetype(end - begin));
}

QString normalizedRelLink(const QString& link) {
  QString normalized = normalizedStringURL(link, false);
  // Null is returned as it is, so an unusable link does not turn into "/".
  if (normalized.isNull() || normalized.startsWith(u'.') || normalized.startsWith(u'/') ||
      normalized.contains(QLatin1String("://")))
    return normalized;
  return QLatin1Char('/') + normalized;
}

bool fastHasPrefixNoCase(const char16_t* string, uint64_t length, QStringView prefix) {
  if (prefix.isEmpty() || !string || length < uint64_t(prefix.size())) return false;
  return QStringView(string, qsizetype(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0;
}

bool filterLink(QStringView link) {
  const qsizetype n = link.size();
  if (n == 0) return false;
  if (n == 1) {
    const char16_t c = link[0].unicode();
    return c == u'#' || c == u'&' || c == u'-' || c == u':';
  }
  qsizetype scheme = 0;
  // Only letters and hyphens count, so "svn+ssh:" stops at the "+" and is not filtered.
  for (; scheme < n; ++scheme) {
    const char16_t c = link[scheme].unicode();
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-')) break;
  }
  if (scheme == 0 || scheme == n || link[scheme] != u':') return false;
  // Without a slash after the colon, everything but a feed is filtered, for example "news:".
  if (scheme + 1 == n || link[scheme + 1] != u'/') return !web::isFeedStringURL(link);

  const auto* units = reinterpret_cast<const char16_t*>(link.data());
  auto has = [&](QStringView prefix) { return fastHasPrefixNoCase(units, uint64_t(n), prefix); };
  // Choosing by scheme length leaves few prefixes to compare. "x-orvix" has no colon, so it also
  // matches longer schemes such as "x-orvix-wiki".
  switch (scheme) {
    case 1: return false;
    case 2: return has(u"tg:");
    case 3: return has(u"irc:") || has(u"icq:") || has(u"aim:") || has(u"tel:") || has(u"sms:");
    case 4: return web::isDataStringURL(link) || has(u"rdar:");
    case 5: return web::isAboutStringURL(link) || has(u"ymsgr:") || has(u"sword:") || has(u"skype:");
    case 6: return has(u"webcal:") || has(u"callto:");
    case 8: return has(u"sherlock:") || has(u"x-orvix");
    case 10: return web::isJavaScriptStringURL(link) || has(u"x-man-page:") || has(u"x-orvix");
    case 11: return web::isAppleScriptStringURL(link) || has(u"x-orvix");
    case 12: return has(u"orvixaddress:") || has(u"x-orvix");
    default: return has(u"x-orvix");
  }
}

}  // namespace orvix::formats
