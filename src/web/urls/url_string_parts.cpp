/*
 * Cuts host names and URL text apart by scanning for delimiters, and tidies typed input into a
 * link or a search term. Folder paths for a host run through invertedHostComponents, which takes
 * its labels from reversedLabels. The query functions find the first "?" and hand its offset to
 * the overloads that do the scanning. A URL object is built just for removing credentials and for
 * resolving links against a base; the rest works on characters. The code here keeps no mutable
 * state between calls.
 */
#include "web/urls/url_string_parts.h"

#include "text/character_classes.h"
#include "text/character_tables.h"
#include "text/crc32.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"

namespace orvix::web {

namespace {

constexpr qsizetype kMaxJoinedLabels = 250;
// 242 kept characters plus eight hex digits make 250, so a shortened element never exceeds
// kMaxJoinedLabels; change both numbers together.
constexpr qsizetype kShortenedLabels = 242;

QString lowerMapped(const QString& s) {
  QString out = s;
  const text::ConversionTable lower = text::initLowerCharsTable();
  for (QChar& c : out) c = QChar(lower[c.unicode()]);
  return out;
}

QStringList reversedLabels(const QString& host) {
  QStringList labels;
  const QStringList parts = lowerMapped(host).split(u'.', Qt::SkipEmptyParts);
  labels.reserve(parts.size());
  for (auto it = parts.crbegin(); it != parts.crend(); ++it) labels.append(*it);
  return labels;
}

bool isLineEnd(char16_t c) {
  switch (c) {
    case 0x0003: case u'\n': case 0x000C: case u'\r': case 0x2028: case 0x2029: case 0xFEFF: case 0xFFFC:
      return true;
    default:
      return false;
  }
}

// The first index of one of set at or after from, or -1.
qsizetype indexOfAny(const QString& s, QStringView set, qsizetype from = 0) {
  for (qsizetype i = from; i < s.size(); ++i)
    if (set.contains(s[i])) return i;
  return -1;
}

QString trimmedTrailing(QString s, QChar c) {
  while (s.endsWith(c)) s.chop(1);
  return s;
}

}  // namespace

QString invertedHost(const QString& host) {
  if (host.isEmpty()) return QString();
  return reversedLabels(host).join(u'.');
}

QStringList hostComponents(const QString& host) {
  if (host.isEmpty()) return {};
  return host.split(u'.');
}

QStringList invertedHostComponents(const QString& host, int64_t maximum) {
  if (host.isEmpty()) return {};
  QStringList labels = reversedLabels(host);
  const int64_t n = labels.size();
  // Zero or a negative maximum means no limit. A maximum that passes is below the label count, so
  // it fits qsizetype.
  if (maximum > 0 && maximum < n) {
    // For "a.b.c.d" and 2, the labels are d, c, b, a and from is 1: c, b and a become one element
    // and the list ends with exactly maximum entries.
    const qsizetype from = qsizetype(maximum - 1);
    QString joined = labels.mid(from).join(u'.');
    if (joined.size() > kMaxJoinedLabels) {
      // The checksum covers the whole tail, as the right side is computed before joined changes;
      // long tails with the same first 242 characters thus still differ as a rule. Zero padding
      // keeps the width fixed.
      joined = joined.left(kShortenedLabels) + QStringLiteral("%1").arg(text::crc32(joined), 8, 16, QChar(u'0'));
    }
    labels.erase(labels.begin() + from, labels.end());
    labels.append(joined);
  }
  return labels;
}

QString stringByAppendingInvertedHostComponentsToPath(const QString& host, const QString& path) {
  return stringByAppendingInvertedHostComponents(host, std::numeric_limits<int64_t>::max(), path);
}

QString stringByAppendingInvertedHostComponents(const QString& host, int64_t maximum, const QString& path) {
  if (path.isNull()) return QString();
  if (host.isEmpty()) return path;
  QString out = path;
  for (const QString& label : invertedHostComponents(host, maximum)) {
    // An empty path gets no leading slash, so the result stays relative, and "/s/" gets no second
    // one.
    if (!out.isEmpty() && !out.endsWith(u'/')) out += u'/';
    out += label;
  }
  return out;
}

QString query(const QString& s) {
  const qsizetype q = s.indexOf(u'?');
  return q < 0 ? QString() : s.mid(q);
}

QString fragment(const QString& s) {
  const qsizetype h = s.indexOf(u'#');
  return h < 0 ? QString() : s.mid(h + 1);
}

bool containsParamNamed(const QString& s, const QString& name) { return containsQueryParamNamed(s, name, 0); }
QString paramNamed(const QString& s, const QString& name) { return queryParamNamed(s, name, 0); }

bool containsQueryParamNamed(const QString& s, const QString& name) {
  const qsizetype q = s.indexOf(u'?');
  // The sign is checked before the cast, since -1 would turn into a huge offset.
  return q >= 0 && containsQueryParamNamed(s, name, uint64_t(q));
}

QString queryParamNamed(const QString& s, const QString& name) {
  const qsizetype q = s.indexOf(u'?');
  return q < 0 ? QString() : queryParamNamed(s, name, uint64_t(q));
}

std::optional<QueryParameters> queryParams(const QString& s) {
  const qsizetype q = s.indexOf(u'?');
  if (q < 0) return std::nullopt;
  return queryParams(s, uint64_t(q));
}

uint64_t numberOfQueryParams(const QString& s) {
  const qsizetype q = s.indexOf(u'?');
  return q < 0 ? 0 : numberOfQueryParams(s, uint64_t(q));
}

QString stringByReplacingQueryParamNamed(const QString& s, const QString& name, const QString& replacement) {
  const qsizetype q = s.indexOf(u'?');
  if (q < 0) return s;
  // A null replacement is swapped for a non-null empty string, so the scanner receives real text
  // to put in place of the value.
  return queryParamNamed(s, name, uint64_t(q), replacement.isNull() ? QStringLiteral("") : replacement);
}

bool getTextFragmentPrefix(const QString& s, QString* prefix, QString* start, QString* end, QString* suffix) {
  for (QString* out : {prefix, start, end, suffix})
    if (out) *out = QString();
  static const QString kDirective = QStringLiteral(":~:text=");
  if (!s.startsWith(kDirective)) return false;
  const QStringList pieces = s.mid(kDirective.size()).split(u',');
  qsizetype next = 0;
  if (pieces[0].endsWith(u'-')) {
    if (prefix) *prefix = stringByRemovingPercentEncoding(trimmedTrailing(pieces[0], u'-'));
    next = 1;
  }
  // ":~:text=pre-" has one piece, used up as the prefix, so next is 1 and there is no start;
  // *prefix stays set although the result is false.
  if (next >= pieces.size()) return false;
  if (start) *start = stringByRemovingPercentEncoding(trimmedTrailing(pieces[next], u'-'));
  return true;
}

QString possibleInternetLocation(const QString& s, bool removeLineEnds) {
  if (s.isNull()) return s;
  QString t = text::stringByTrimmingWhiteSpaces(s);
  if (removeLineEnds) {
    // This has to come before the white space test, which would otherwise refuse a link broken
    // over two lines.
    t.removeIf([](QChar c) { return isLineEnd(c.unicode()) || c == u'\t'; });
  }
  if (t.size() < 4 || t.size() > 1023 || text::containsWhiteCharacter(t)) return QString();
  if (t.contains(QLatin1String("://"))) return t;
  if (t.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) return t;
  if (t.contains(u'.') &&
      (t.startsWith(QLatin1String("www"), Qt::CaseInsensitive) ||
       t.startsWith(QLatin1String("ftp"), Qt::CaseInsensitive) || t.count(u'@') == 1)) {
    return t;
  }
  return QString();
}

QString stringByFormattingURL(const QString& s) {
  if (s.isNull()) return s;
  QString t = text::stringByTrimmingWhiteSpaces(s);
  // Returned before the bracket steps, because the brackets in "message:<id@h>" belong to the
  // link.
  if (t.startsWith(QLatin1String("message:"), Qt::CaseInsensitive)) return t;
  if (t.size() >= 2) {
    const qsizetype b = t.indexOf(u'<');
    if (b >= 0) {
      const qsizetype c = t.lastIndexOf(u'>');
      if (c > b) {
        const qsizetype at = t.indexOf(u'@');
        const bool atBetween = at > b && at < c;
        const bool whole = at < 0 && b == 0 && c == t.size() - 1;
        if (atBetween || whole) t = t.mid(b + 1, c - b - 1);
      }
    }
  }
  t.removeIf([](QChar c) { return isLineEnd(c.unicode()) || c == u'<' || c == u'>'; });
  return t;
}

QString stringByFormattingQueryTerm(const QString& s, uint64_t encoding, bool defaultPercentEscapes) {
  if (s.isNull()) return s;
  static const URLCharacterSet kTermSet = [] {
    URLCharacterSet set = LegacyURLAllowedCharacterSet();
    for (char c : {':', '?', '&', ';', '@'}) set[static_cast<unsigned char>(c)] = false;
    return set;
  }();
  QString t = addPercentEscapes(text::stringByRemovingMultipleWhiteSpaces(s), kTermSet, encoding);
  if (t.isNull() || !defaultPercentEscapes) return t;
  // Real plus signs go first; once "%20" has become "+" the two could not be told apart. "a b+c"
  // runs through "a%20b+c" and "a%20b%2Bc" to "a+b%2Bc".
  t.replace(u'+', QLatin1String("%2B"));
  t.replace(QLatin1String("%20"), QLatin1String("+"));
  return t;
}

QString stringURLPathExtension(const QString& s) {
  if (s.size() <= 1) return QString();
  QString part = s;
  if (!s.startsWith(u'.') && !s.startsWith(u'/')) {
    const qsizetype scheme = s.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
      const qsizetype from = indexOfAny(s, u"/?", scheme + 3);
      if (from < 0) return QString();
      part = s.mid(from);
    }
  }
  QString extension = text::pathExtension(part);
  const qsizetype cut = indexOfAny(extension, u"?&;=#");
  if (cut == 0) return QString();
  if (cut > 0) extension.truncate(cut);
  if (extension.isEmpty()) return QString();
  return extension;
}

bool stringURLMatchingExtensions(const QString& s, const QStringList* extensions) {
  if (!extensions) return false;
  const QString extension = stringURLPathExtension(s);
  if (extension.isEmpty()) return false;
  for (const QString& e : *extensions)
    if (e.compare(extension, Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString stringURLScheme(const QString& s) {
  // The first delimiter must be the colon: "a/b:c" meets "/" first and has no scheme.
  const qsizetype i = indexOfAny(s, u":/;?");
  return (i >= 0 && s[i] == u':') ? s.left(i) : QString();
}

QString stringURLWithoutScheme(const QString& s) {
  const qsizetype i = indexOfAny(s, u":/;?");
  if (i < 0 || s[i] != u':') return s;
  qsizetype k = i + 1;
  while (k < s.size() && s[k] == u'/') ++k;
  return s.mid(k);
}

QString stringURLWithAlternateHTTPScheme(const QString& s) {
  if (s.startsWith(QLatin1String("http://"))) return QStringLiteral("https") + s.mid(4);
  if (s.startsWith(QLatin1String("https://"))) return QStringLiteral("http") + s.mid(5);
  return QString();
}

QString stringURLWithoutCredentials(const QString& s) {
  if (s.isEmpty() || text::isPath(s)) return s;
  const URL url = URL::fromString(s);
  if (url.isNull() || (url.rawUser().isNull() && url.rawPassword().isNull())) return s;
  return url.stringWithoutUserInfo();
}

QString displayStringURL(const QString& s) {
  if (s.isNull()) return s;
  // Credentials go first, while the scheme is still there for the parser to find the authority.
  QString t = trimmedTrailing(stringURLWithoutScheme(stringURLWithoutCredentials(s)), u'/');
  if (t.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) t.remove(0, 4);
  return t;
}

QString stringByAbbreviatingFileURL(const QString& s) {
  if (s.startsWith(QLatin1String("file://localhost/"))) return s.mid(16);
  if (s.startsWith(QLatin1String("file:///"))) return s.mid(7);
  return s;
}

QStringList absoluteStringsUsingBaseURL(const QStringList& links, const URL& base, uint64_t encoding) {
  QStringList out;
  for (const QString& link : links) {
    const URL url = URLRelativeTo(base, link, true, encoding, true);
    // Links that do not resolve are left out, so positions in out need not match those in links.
    if (url) out.append(url.absoluteString());
  }
  return out;
}

void appendParameter(QString& s, const QString& name, const QString& value) {
  if (name.isEmpty() || value.isEmpty()) return;
  s += s.contains(u'?') ? u'&' : u'?';
  s += name;
  s += u'=';
  s += stringByAddingPercentEscapesToURLParameter(value);
}

}  // namespace orvix::web
