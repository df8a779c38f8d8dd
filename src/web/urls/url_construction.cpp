/*
 * Builds URLs from typed text, links, paths and parts, and turns URLs back into text for display,
 * file names and referrers. Typed text goes through URLWithStringOrPath, which guesses a missing
 * scheme; a link with a base goes through URLRelativeTo, which repairs and resolves it and may
 * carry the base's credentials over. Functions that replace a part compose a string and parse it
 * again, so parts must be escaped before they are joined. A null URL or string stands for failure,
 * though several functions return the URL as it was when there is nothing to change.
 */
#include "web/urls/url_construction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "formats/link_normalization.h"
#include "service_strings/base64.h"
#include "services/tilde_paths.h"
#include "text/character_classes.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/string_units.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_paths.h"
#include "web/urls/url_string_parts.h"
#include "web/url_strings/url_string_tests.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

bool startsCI(const QString& s, const char* prefix) { return s.startsWith(QLatin1String(prefix), CI); }

// The text without white space at both ends; the same string (no copy) when
// there is none.
QString trimmedWhiteSpace(const QString& s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && text::isPlatformWhiteOrNewline(s[from].unicode())) ++from;
  while (to > from && text::isPlatformWhiteOrNewline(s[to - 1].unicode())) --to;
  if (from == 0 && to == s.size()) return s;
  // For text of nothing but white space, from reaches the end and the result is empty.
  return s.mid(from, to - from);
}

// "#!" counts only with at least one character after it: "h/#!x" holds a route that must be kept,
// while "h/#!" (hash 2, size 4) is an ordinary anchor.
bool isHashBang(const QString& s, qsizetype hash) { return hash + 2 < s.size() + 0 && s[hash + 1] == u'!'; }


}  // namespace

URL fileURLWithAbsolutePath(const QString& path) { return URL::fileURLWithPath(path, false); }
URL directoryURLWithAbsolutePath(const QString& path) { return URL::fileURLWithPath(path, true); }

URL URLWithFormat(const QString& text) { return URL::fromString(text); }

URL URLWithEmail(const QString& address, const QString& subject) {
  if (address.isNull()) return URL();
  const URL url = URLWithFormat(QStringLiteral("mailto:") + address);
  if (url.isNull() || subject.isEmpty()) return url;
  // These four are legal in a query but would split or end the value, or be read as a space, so
  // they are taken out of the allowed set: "A&B" is sent as "A%26B".
  static const URLCharacterSet kValue = [] {
    URLCharacterSet set = URLQueryAllowedCharacterSet();
    for (char c : {'&', '=', '+', '#'}) set[static_cast<unsigned char>(c)] = false;
    return set;
  }();
  QString text = url.absoluteString();
  const qsizetype q = text.indexOf(u'?');
  if (q >= 0) text.truncate(q);
  return URL::fromString(text + QStringLiteral("?subject=") + addPercentEscapes(subject, kValue));
}

URL URLWithNormalizedStringURL(const QString& s, uint64_t) {
  if (s.isEmpty()) return URL();
  return URLWithStringOrPath(s, true);
}

// Tries the readings from the surest to the loosest: a path, a URL as written, the same with
// escapes, and last a guess of the scheme from the shape of the text. Text that starts with a dot
// is refused at once. Mail and message links get the escaped retry even when escape is false.
URL URLWithStringOrPath(const QString& s, bool escape) {
  if (s.isEmpty() || s.front() == u'.') return URL();
  if (text::isPath(s)) return fileURLWithAbsolutePath(services::expandTildeInPath(s));
  URL url = URL::fromString(s);
  if (url.isNull() && (escape || startsCI(s, "mailto:") || startsCI(s, "message:"))) {
    url = URL::fromString(stringByAddingPercentEscapesToURL(s));
  }
  if (!url.scheme().isEmpty()) return url;
  // The text claims a scheme that did not parse, so putting another in front would not help.
  if (s.contains(QLatin1String("://"))) return URL();
  // With escapes asked for, a text that needs them (a typed host with a
  // non-ASCII path) is escaped here too.
  auto formatted = [&](const QString& prefix) {
    URL u = URLWithFormat(prefix + s);
    if (u.isNull() && escape) u = URLWithFormat(prefix + stringByAddingPercentEscapesToURL(s));
    return u;
  };
  if (isMailStringURL(s)) {
    url = s.startsWith(QLatin1String("mailto:")) ? URL::fromString(s) : formatted(QStringLiteral("mailto:"));
  } else {
    if (s.size() < 3 || s.count(u'.') < 2) return URL();
    if (s.startsWith(QLatin1String("ftp"))) {
      url = formatted(QStringLiteral("ftp://"));
    } else if (s.startsWith(QLatin1String("www"))) {
      url = formatted(QStringLiteral("http://"));
    } else {
      return URL();
    }
  }
  return url.scheme().isEmpty() ? URL() : url;
}

URL URLWithUserTypedString(const QString& s) {
  if (s.isNull()) return URL();
  // No web engine here offers its own user-typed conversion.
  return URLWithNormalizedStringURL(s);
}

URL URLForString(const URL& base, const QString& link, bool trimAnchor, uint64_t encoding, bool standardize) {
  if (link.isEmpty()) return URL();
  // Without a base the link is read like typed text, and trimAnchor and standardize have no
  // effect.
  if (base.isNull()) return URLWithNormalizedStringURL(link, encoding);
  return URLRelativeTo(base, link, trimAnchor, encoding, standardize);
}

// Works in a fixed order: trim, repair, let messaging links out, filter, then resolve as
// scheme-relative, absolute, file or plain relative link. The first two kinds go on to the
// credential step at the end; file and relative links return before it.
URL URLRelativeTo(const URL& base, const QString& linkText, bool trimAnchor, uint64_t encoding, bool standardize) {
  if (linkText.isNull()) return URL();
  const bool fileBase = base.isFileURL();
  QString link = linkText;
  // With a file base the link may become a path, where '#' is an ordinary character, so it is left
  // in.
  if (trimAnchor && !fileBase) link = stringURLWithoutAnchor(link);
  // Must come before the switch, which goes by the first character; the empty check after it keeps
  // front() valid.
  link = trimmedWhiteSpace(link);
  if (link.isEmpty()) return URL();

  // Repairs of common faults, by the first character.
  switch (link.front().unicode()) {
    case u'e': case u'E':
      if (startsCI(link, "emailto:")) link.remove(0, 1);
      break;
    case u'm': case u'M':
      if (startsCI(link, "mailto://")) {
        if (link.size() < 10) return URL();
        link = QStringLiteral("mailto:") + link.mid(9);
      } else if (startsCI(link, "mailto:http://")) {
        link = link.mid(7);
      }
      break;
    case u'f': case u'F':
      link = validFeedStringURL(link);
      break;
    case u't': case u'T':
      if (startsCI(link, "ttp://")) link.prepend(u'h');
      break;
    case u'h': case u'H':
      if (startsCI(link, "hhttp:")) {
        link.remove(0, 1);
      } else if (startsCI(link, "http://http://")) {
        link = link.mid(7);
      } else if (startsCI(link, "http:// http://")) {
        link = link.mid(8);
      }
      break;
    case u':':
      if (startsCI(link, ":http://")) link.remove(0, 1);
      break;
    default:
      break;
  }

  // Messaging links are taken as they are.
  for (const char* scheme : {"aim:", "ymsgr:", "mailto:", "message:", "icq:", "irc:"}) {
    if (startsCI(link, scheme)) return URL::fromString(link);
  }
  if (formats::filterLink(link)) return URL();

  URL result;
  // Whether the base's user and password may go on the result. It is set only where the host is
  // the same, so that they are not sent to another site.
  bool carry = false;
  auto make = [&](QString candidate) {
    if (standardize) candidate = standardizedStringURL(candidate);
    URL url = URL::fromString(candidate);
    // Escapes are a second try; a link that parses as it stands is not rewritten.
    if (url.isNull()) url = URL::fromString(addPercentEscapesToStringURLIfNecessary(candidate, encoding));
    return url;
  };

  if (link.size() >= 2 && link.startsWith(QLatin1String("//"))) {
    // Scheme-relative: the base's scheme.
    result = make(base.scheme() + u':' + link);
    if (result.isNull()) return URL();
    carry = result.host().compare(base.host(), CI) == 0;
  } else {
    const qsizetype colon = link.indexOf(QLatin1String("://"));
    if (colon == 0) return URL();
    bool absolute = colon > 0;
    for (qsizetype i = 0; absolute && i < colon; ++i) {
      const char16_t c = link[i].unicode();
      absolute = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':';
    }
    if (absolute) {
      result = make(link);
      if (result.isNull()) return URL();
      // The scheme must match as well: credentials of an "https" base are not put on an "http"
      // link.
      carry = result.scheme().compare(base.scheme(), CI) == 0 && result.host().compare(base.host(), CI) == 0;
    } else if (fileBase) {
      QString path;
      if (link.startsWith(u'/')) {
        path = link;
      } else if (link.startsWith(u'~')) {
        path = services::expandTildeInPath(link);
      } else {
        // Relative to the folder of the base file: "../b.html" in "/d/a.html" is joined to
        // "/d/../b.html" and standardized to "/b.html".
        path = text::stringByDeletingFileComponent(base.path()) + u'/' + link;
      }
      return fileURLWithAbsolutePath(text::standardizedPath(path));
    } else {
      URL url = URL::fromString(link, base);
      if (url.isNull()) url = URL::fromString(addPercentEscapesToStringURLIfNecessary(link, encoding), base);
      if (standardize && url) {
        const QString standard = standardizedStringURL(url.absoluteString());
        // Parsed again only if standardizing changed the text.
        if (standard != url.absoluteString()) url = URL::fromString(standard);
        url = standardizedURL(url);
      }
      return url;
    }
  }

  if (carry) {
    const QString user = base.user();
    const QString password = base.password();
    if (!user.isNull() && !password.isNull()) result = URLWithUser(result, user, password);
  }
  if (standardize && result) return standardizedURL(result);
  return result;
}

// Joins the parts as given, so user and password must already be escaped: URLWithUser escapes them
// first and WebKitURL passes the raw ones. They are written only when both are non-empty.
URL URLWithSchemeHostUserPassword(const URL& url, const QString& scheme, const QString& host, const QString& user,
                                  const QString& password) {
  const QString tail = pathWithParamsAndQueryAndFragment(url);
  const bool credentials = !user.isEmpty() && !password.isEmpty();
  const int port = url.port();
  QString text = scheme + QStringLiteral("://");
  if (credentials) text += user + u':' + password + u'@';
  text += host;
  // Port 0 stands for no port in the URL.
  if (port != 0) text += u':' + QString::number(port);
  text += tail;
  return URLWithFormat(text);
}

URL URLWithUser(const URL& url, const QString& user, const QString& password) {
  // Empty values do not clear credentials; URLWithoutCredentials does that.
  if (user.isEmpty() || password.isEmpty()) return url;
  return URLWithSchemeHostUserPassword(url, url.scheme(), url.rawHost(), stringByAddingPercentEscapesToURLUser(user),
                                       stringByAddingPercentEscapesToURLPassword(password));
}

URL URLWithoutCredentials(const URL& url) {
  if (url.rawUser().isNull() && url.rawPassword().isNull()) return url;
  const URL stripped = URL::fromString(url.stringWithoutUserInfo());
  return stripped ? stripped : url;
}

URL URLWithScheme(const URL& url, const QString& scheme) {
  if (scheme.isEmpty() || url.isFileURL()) return url;
  return URLWithFormat(scheme + u':' + url.resourceSpecifier());
}

URL alternateResourceURL(const URL& url) {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("http")) return URLWithScheme(url, QStringLiteral("https"));
  if (scheme == QLatin1String("https")) return URLWithScheme(url, QStringLiteral("http"));
  return URL();
}

namespace {

// A "feed" URL as the web engine loads it; the URL itself without a
// resource specifier.
URL feedAsHTTP(const URL& url) {
  const QString rs = url.resourceSpecifier();
  if (rs.isEmpty()) return url;
  if (startsCI(rs, "http:") || startsCI(rs, "https:")) return URL::fromString(rs);
  return URLWithFormat(QStringLiteral("http:") + rs);
}

}  // namespace

URL WebKitURL(const URL& url) {
  if (url.isNull() || url.isFileURL()) return url;
  if (url.host().compare(QLatin1String("localhost"), CI) == 0) {
    return URLWithSchemeHostUserPassword(url, url.scheme(), QStringLiteral("127.0.0.1"), url.rawUser(),
                                         url.rawPassword());
  }
  if (url.hasScheme(u"feed")) return feedAsHTTP(url);
  return url;
}

// Looks at the disk for a file URL: a missing file gives no base. Schemes other than file, feed,
// http and https give none either.
URL baseURLForWebKit(const URL& url) {
  if (url.isFileURL()) {
    const QFileInfo info(url.path());
    if (!info.exists()) return URL();
    // A folder is returned as a directory URL, so that relative links resolve inside it and not
    // beside it.
    if (info.isDir()) return directoryURLWithAbsolutePath(url.path());
    return url;
  }
  if (url.scheme().isEmpty()) return URL();
  if (url.hasScheme(u"feed")) return feedAsHTTP(url);
  if (url.hasScheme(u"http") || url.hasScheme(u"https")) return url;
  return URL();
}

URL baseURLForWebKitUsingAnchor(const URL& url, const QString& anchor) {
  const URL base = baseURLForWebKit(url);
  return base ? URLWithAnchor(base, anchor) : URL();
}

// Replaces an anchor but keeps a "#!" route: "h/#!p" with "a" becomes "h/#!p#a". The anchor is
// joined as given, so it must be escaped beforehand.
URL URLWithAnchor(const URL& url, const QString& anchor) {
  if (anchor.isEmpty() || url.isNull()) return url;
  QString s = url.absoluteString();
  const qsizetype hash = s.indexOf(u'#');
  if (hash >= 0 && !isHashBang(s, hash)) s.truncate(hash);
  return URLWithFormat(s + u'#' + anchor);
}

URL URLWithoutAnchor(const URL& url) {
  const QString& s = url.absoluteString();
  const qsizetype hash = s.indexOf(u'#');
  if (s.isEmpty() || hash < 0 || isHashBang(s, hash)) return url;
  const URL cut = URL::fromString(s.left(hash));
  // If the shortened text does not parse, the URL comes back as it was.
  return cut ? cut : url;
}

URL URLWithTextFragment(const URL& url, const QString& text) {
  if (text.isEmpty() || !isRemoteWebKitURL(url)) return URL();
  QString t = stringByAddingPercentEscapesToURLFragment(text);
  // Comma and hyphen are separators in the text fragment syntax, so literal ones are escaped:
  // "a-b,c" gives "a%2Db%2Cc". This runs after the general escaping, which would otherwise escape
  // the new '%' again.
  t.replace(u',', QLatin1String("%2C"));
  t.replace(u'-', QLatin1String("%2D"));
  return URLWithAnchor(url, QStringLiteral(":~:text=") + t);
}

QByteArray dataWithContentsOfURL(const URL& url) {
  if (isDataURL(url)) return services::decodedBase64DataURL(url.absoluteString());
  if (url.isFileURL()) {
    QFile file(url.path());
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray data = file.readAll();
    // A null array means failure, so an empty file must give an empty array that is not null.
    return data.isNull() ? QByteArray("") : data;
  }
  return QByteArray();
}

// Repeats until a pass changes nothing or yields no URL, as one pass may leave dot segments for
// the next.
URL standardizedURL(const URL& url) {
  URL current = url;
  for (;;) {
    const QStringView p = current.rawPathView();
    // A cheap way out: a dot segment needs "./" or "/." in the path. The view points into current,
    // so it is taken anew in each round.
    if (p.size() < 2 || !(p.contains(QLatin1String("./")) || p.contains(QLatin1String("/.")))) return current;
    const URL next = current.standardized();
    if (next.isNull() || next == current) return current;
    current = next;
  }
}

QString absoluteStringOrPath(const URL& url) { return url.isFileURL() ? url.path() : url.absoluteString(); }

QString absoluteStringWithoutUserAndPassword(const URL& url) {
  if (url.isFileURL()) return url.path();
  if (url.rawUser().isNull() && url.rawPassword().isNull()) return url.absoluteString();
  const QString host = url.rawHost().isNull() ? QStringLiteral("") : url.rawHost();
  const QString scheme = url.scheme();
  if (!scheme.isEmpty()) return scheme + QStringLiteral("://") + host + pathWithParamsAndQueryAndFragment(url);
  return host + pathWithParamsAndQueryAndFragment(url);
}

QString absoluteStringWithHostAndPath(const URL& url) {
  if (url.isFileURL()) return url.path();
  const QString rs = url.resourceSpecifier();
  if (rs.isNull()) return rs;
  qsizetype k = 0;
  while (k < rs.size() && rs[k] == u'/') ++k;
  QString rest = rs.mid(k);
  if (k > 0) {
    const qsizetype at = rest.indexOf(u'@');
    const qsizetype slash = rest.indexOf(u'/');
    if (at >= 0 && (slash < 0 || at < slash)) rest = rest.mid(at + 1);
  }
  return rest;
}

QString absoluteMarkdownStringWithTitle(const URL& url, const QString& title) {
  return u'[' + title + QStringLiteral("](") + url.absoluteString() + u')';
}

namespace {

QString trimmedSlashes(const QString& s) {
  qsizetype from = 0;
  qsizetype to = s.size();
  while (from < to && s[from] == u'/') ++from;
  while (to > from && s[to - 1] == u'/') --to;
  return s.mid(from, to - from);
}

}  // namespace

QString displayString(const URL& url) {
  if (url.isNull()) return QString();
  if (url.isFileURL()) {
    const QString path = url.path();
    const QString home = text::homeDirectory();
    // The slash in the comparison keeps a sibling apart: with home "/home/u", the path
    // "/home/u2/x" must not turn into "~2/x".
    if (!home.isEmpty() && (path == home || path.startsWith(home + u'/'))) return u'~' + path.mid(home.size());
    return path;
  }
  const bool web = isWebKitURL(url);
  if (web || isMailURL(url)) {
    const QString rs = url.resourceSpecifier();
    QString t = trimmedSlashes(rs);
    if (rs.startsWith(u'/')) {
      const qsizetype at = t.indexOf(u'@');
      const qsizetype slash = t.indexOf(u'/');
      if (at >= 0 && (slash < 0 || at < slash)) t = t.mid(at + 1);
    }
    if (t.startsWith(QLatin1String("www."), CI)) t.remove(0, 4);
    if (!t.isEmpty() && t != QLatin1String("/")) return t;
    // Nothing is left to show, so the host stands in for a web URL and the full text for a mail
    // link.
    return web ? url.host() : url.absoluteString();
  }
  if (isDataURL(url)) return QStringLiteral("data");
  return url.absoluteString();
}

QString proposedFilename(const URL& url) {
  if (url.isNull()) return QString();
  if (isDataURL(url)) return QStringLiteral("data");
  const QString rs = url.resourceSpecifier();
  if (!url.isFileURL() && !rs.startsWith(u'/')) return trimmedSlashes(rs);
  const QString last = url.lastPathComponent();
  if (!last.isEmpty() && last != QLatin1String("/")) return last;
  return url.host();
}

namespace {

template <typename F>
QString forwarded(const URL& url, F&& rule) {
  // Lends the string rules to URLs. A file URL gives its standardized path and the rule is not
  // run. The rule runs before this returns, so lambdas may capture by reference.
  if (url.isNull()) return QString();
  if (url.isFileURL()) return text::standardizedPath(url.path());
  return rule(url.absoluteString());
}

}  // namespace

QString standardizedStringURL(const URL& url) {
  return forwarded(url, [](const QString& s) { return standardizedStringURL(s); });
}
// Does not go through forwarded(), so a file URL keeps its URL form here.
QString stringURLWithoutAnchor(const URL& url) { return stringURLWithoutAnchor(url.absoluteString()); }
QString stringURLByRemovingSessionIDs(const URL& url) {
  return forwarded(url, [](const QString& s) { return stringURLByRemovingSessionIDs(s); });
}
QString stringURLByRemovingEmptyParams(const URL& url) {
  return forwarded(url, [](const QString& s) { return stringURLByRemovingEmptyParams(s); });
}
QString stringURLByRemovingAnalytics(const URL& url) {
  return forwarded(url, [](const QString& s) { return stringURLByRemovingAnalytics(s); });
}
QString stringURLByRemovingQueryParam(const URL& url, const QString& name) {
  return forwarded(url, [&](const QString& s) { return stringURLByRemovingQueryParam(s, name); });
}
QString simplifiedStringURL(const URL& url) {
  return forwarded(url, [](const QString& s) { return simplifiedStringURL(s); });
}
QString stringURLByRemovingIndexPages(const URL& url) {
  return forwarded(url, [](const QString& s) { return stringURLByRemovingIndexPages(s); });
}
QString simplifiedStringURLByRemovingSessionIDs(const URL& url, const URLSimplification& remove) {
  return forwarded(url, [&](const QString& s) { return simplifiedStringURLByRemovingSessionIDs(s, remove); });
}

bool getTextFragmentPrefix(const URL& url, QString* prefix, QString* start, QString* end, QString* suffix) {
  return getTextFragmentPrefix(url.fragment(), prefix, start, end, suffix);
}

// ---------------------------------------------------------------------------
// Referrers

bool isSchemelessReferrerHost(const QString& host) {
  return host.compare(QLatin1String("developer.mozilla.org"), Qt::CaseInsensitive) == 0;
}

// Returns null when no referrer is to be sent: for URLs that are not remote web ones, for local
// names and for the listed domains.
QString validatedReferrer(const URL& url) {
  if (url.isNull() || !isRemoteWebKitURL(url)) return QString();
  const QString host = url.host();
  if (!text::containsAlphaCharacter(host)) return QString();
  for (const char* suffix : {".local", ".local.", ".box", ".google.com"}) {
    if (host.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return QString();
  }
  // The suffixes above begin with a dot, so the bare domain needs its own comparison.
  if (host.compare(QLatin1String("google.com"), Qt::CaseInsensitive) == 0) return QString();
  QString referrer;
  if (isSchemelessReferrerHost(host)) {
    // The anchor is kept as if it were a path here: "h/#a" becomes "h/a". The other branch cuts it
    // off.
    referrer = stringURLWithoutScheme(url.absoluteString()).replace(QLatin1String("/#"), QLatin1String("/"));
  } else {
    referrer = stringURLWithoutAnchor(absoluteStringWithHostAndPath(url));
    referrer.replace(QLatin1String("www.halvenor.com"), QLatin1String("halvenor.com"), Qt::CaseInsensitive);
  }
  if (referrer.isEmpty()) return QString();
  return stringURLByRemovingAnalytics(referrer);
}

}  // namespace orvix::web
