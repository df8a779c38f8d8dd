/*
 * Sorts link addresses into kinds and turns the text of a link into a URL that can be opened. The
 * kind tests look for fragments from the host lists. resolveStringURL() picks a rule by the host
 * of the page that holds the link; the rule may rewrite the link to the target inside a redirect,
 * refuse it, or give a finished URL. What is left is unescaped and parsed, and in accept mode it
 * must also pass the tests for remote, search, cached and encyclopedia addresses. The last part
 * answers questions about MIME types and recognises image data by its bytes.
 */
#include "web/urls/link_classification.h"

#include <algorithm>
#include <cstring>

#include "service_strings/base64.h"
#include "text/character_tables.h"
#include "text/substring_search.h"
#include "web/urls/folded_search.h"
#include "web/urls/host_lists.h"
#include "web/urls/search_engines.h"
#include "web/urls/substring_set.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_escapes.h"
#include "web/urls/url_utilities.h"

namespace orvix::web {

namespace {

constexpr auto CI = Qt::CaseInsensitive;

// A view of the string's own UTF-16 units without a copy; it holds only while s lives unchanged.
const char16_t* units(const QString& s) { return reinterpret_cast<const char16_t*>(s.constData()); }

// The string lower-cased through the shared table contains a fragment of list.
bool listMatches(const QString& s, const SubstringSet& list) {
  // The table lower-cases the text, not the list, so the list entries must already be in lower
  // case.
  return list.containedIn(units(s), uint64_t(s.size()), text::initLowerCharsTable());
}

// Passes no table, so the units are compared as they stand: "uploads" matches its entry, "Uploads"
// does not.
bool listMatchesExactCase(const QString& s, const SubstringSet& list) {
  return list.containedIn(units(s), uint64_t(s.size()), nullptr);
}

// The lists, each indexed once.
#define ORVIX_LIST(name)                              \
  const SubstringSet& name() {                         \
    static const SubstringSet set(hosts::k##name);    \
    return set;                                       \
  }
// Each accessor builds its set on the first call, and the language makes concurrent first callers
// wait for that one construction. The macro joins the names, so ImageAds() reads hosts::kImageAds.
ORVIX_LIST(ImageAds)
ORVIX_LIST(AdSense)
ORVIX_LIST(CommonAds)
ORVIX_LIST(AdPaths)
ORVIX_LIST(AdPathExceptions)
ORVIX_LIST(CommonAdHosts)
ORVIX_LIST(BookmarkletsWithQuery)
ORVIX_LIST(BookmarkletsWithoutQuery)
ORVIX_LIST(Recaptcha)
ORVIX_LIST(Translation)
ORVIX_LIST(Forums)
ORVIX_LIST(Cached)
ORVIX_LIST(Crashy)
#undef ORVIX_LIST

bool has(const QString& s, const char* what, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  return s.contains(QLatin1String(what), cs);
}

// Takes the index of a found ad word, or -1 for none. A letter e, o or p just before it means the
// word is the tail of another: "ads." in "downloads." follows an "o" and answers NO, while in
// "/ads." it answers YES.
bool adwordAt(const QString& s, qsizetype at) {
  if (at < 0) return false;
  if (at == 0) return true;
  switch (s[at - 1].unicode()) {
    case u'E': case u'O': case u'P': case u'e': case u'o': case u'p':
      return false;
    default:
      return true;
  }
}

QStringView lastPathComponentOf(const QString& s) {
  qsizetype end = s.size();
  while (end > 1 && s[end - 1] == u'/') --end;
  const qsizetype slash = end > 0 ? s.lastIndexOf(u'/', end - 1) : -1;
  return QStringView(s).mid(slash + 1, end - slash - 1);
}

// The text from `from` to the next occurrence of `end` after it (or to the
// end of s).
QString upTo(const QString& s, qsizetype from, const char* end) {
  // The search starts at `from` itself, so an empty parameter value gives an empty string.
  const qsizetype e = s.indexOf(QLatin1String(end), from);
  return e < 0 ? s.mid(from) : s.mid(from, e - from);
}

// The text from the "http" that ends marker (marker ends with "http").
qsizetype httpOf(const QString& s, const char* marker, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
  // Gives an index, not text. "&url=http" has 9 characters, so a match at 20 gives 25, where
  // "http" starts; "https" targets are found the same way. Test for -1 before cutting.
  const qsizetype at = s.indexOf(QLatin1String(marker), 0, cs);
  if (at < 0) return -1;
  return at + qsizetype(std::strlen(marker)) - 4;
}

// Base64 text in either alphabet ("+/" or the URL form "-_"), padded or not.
QString decodedBase64Text(const QString& text) {
  // Both alphabets and both padding forms are brought to one shape before the check. Text that is
  // not Base64 gives a null string, which callers see as empty.
  QString standard = text;
  standard.replace(u'-', u'+').replace(u'_', u'/');
  while (standard.endsWith(u'=')) standard.chop(1);
  if (!services::isBase64String(standard)) return QString();
  return QString::fromUtf8(services::decodedBase64Data(standard));
}

URL remoteURL(const QString& s) {
  const URL u = URL::fromString(s);
  return isRemoteWebKitURL(u) ? u : URL();
}

// The outcome of a search service's rule.
struct Unwrapped {
  // Continue lets resolveStringURL() go on with L, which the rule may have rewritten. Nil refuses
  // the link. Return hands back url as it is, without the later unescaping and accept tests.
  // Continue is the default, so a rule's plain `return {}` means "go on".
  enum Kind { Continue, Nil, Return } kind = Continue;
  URL url;
};

Unwrapped nilResult() { return {Unwrapped::Nil, URL()}; }
// A null URL becomes Nil, so a rule can pass on a failed remoteURL() without a check of its own.
Unwrapped returned(const URL& u) { return u ? Unwrapped{Unwrapped::Return, u} : nilResult(); }

// Both the link and the target found inside it are tested as vendor links.
Unwrapped bingRule(QString& L) {
  if (stringURLIsVendorLink(L)) return nilResult();
  qsizetype at = L.indexOf(QLatin1String("&furl=http"));
  if (at >= 0) {
    const QString target = upTo(L, at + 6, "&");
    if (target.isEmpty()) return nilResult();
    if (stringURLIsVendorLink(target)) return nilResult();
    return returned(remoteURL(target));
  }
  // Skips the 5 characters of "&u=a1" to reach the Base64 text. A value that does not decode to a
  // usable remote URL leaves the link as it is, while a bad "&furl=" target above refuses it.
  at = L.indexOf(QLatin1String("&u=a1"));
  if (at >= 0) {
    const QString decoded = decodedBase64Text(upTo(L, at + 5, "&"));
    if (!decoded.isEmpty() && !stringURLIsVendorLink(decoded)) {
      const URL u = remoteURL(decoded);
      if (u) return {Unwrapped::Return, u};
    }
  }
  return {};
}

Unwrapped askRule(QString& L) {
  if (L.startsWith(QLatin1String("http://www.ask.com/redir?"))) {
    const qsizetype from = httpOf(L, "bu=http");
    if (from < 0) return nilResult();
    QString target = L.mid(from);
    const qsizetype cut = target.indexOf(QLatin1String("&qte="));
    if (cut >= 0) target.truncate(cut);
    L = target;
    return {};
  }
  if (L.startsWith(QLatin1String("http://tm.ask.com/")) || L.startsWith(QLatin1String("http://tr.ask.com/"))) {
    const qsizetype from = httpOf(L, "u=http");
    if (from < 0) return nilResult();
    L = L.mid(from);
    return {};
  }
  // Must come after the redirect forms, whose links also contain "ask.com" and would be refused
  // here.
  if (has(L, "ask.com", CI) || has(L, "pricegrabber.com", CI) || has(L, "dmoz.org", CI)) return nilResult();
  return {};
}

Unwrapped infoRule(QString& L) {
  if (has(L, "redirpaid.htm?", CI) || has(L, "shopping.info.com", CI) || has(L, "directory.info.com", CI) ||
      has(L, "yellowpages.info.com", CI)) {
    return nilResult();
  }
  if (has(L, "redirfree.htm?", CI)) {
    const qsizetype from = L.lastIndexOf(QLatin1String("http://"));
    if (from < 0) return nilResult();
    qsizetype end = L.indexOf(QLatin1String("&time="), from);
    if (end < 0) end = L.indexOf(QLatin1String("&pg="), from);
    if (end < 0) return nilResult();
    L = L.mid(from, end - from);
    return {};
  }
  qsizetype from = httpOf(L, "&rawto=http");
  if (from >= 0) {
    L = L.mid(from);
    return {};
  }
  for (const char* marker : {"ClickHandler.ashx?ru=", "ClickHandler.ashx?du="}) {
    const qsizetype at = L.indexOf(QLatin1String(marker));
    if (at >= 0) {
      // The marker does not include "http", so the decoded text may be anything; the later steps
      // of resolveStringURL() judge it.
      const QString decoded = stringByRemovingPercentEncoding(upTo(L, at + qsizetype(std::strlen(marker)), "&"));
      if (decoded.isNull()) return nilResult();
      L = decoded;
      return {};
    }
  }
  return {};
}

Unwrapped duckDuckGoRule(QString& L) {
  const qsizetype from = httpOf(L, "uddg=http");
  if (from >= 0) {
    const QString decoded = stringByRemovingPercentEncoding(upTo(L, from, "&"));
    if (decoded.isNull()) return nilResult();
    L = decoded;
  }
  return {};
}

// Tries the known redirect forms in turn, and the first that fits wins. Unlike most rules here, it
// refuses a link that fits none of them.
Unwrapped yahooRule(QString& L) {
  if (has(L, "g.msn.com", CI)) return nilResult();
  QString target;
  qsizetype from;
  if (has(L, "rd.alltheweb.com") && (from = L.indexOf(QLatin1String("/http/"))) >= 0) {
    target = QStringLiteral("http://") + L.mid(from + 6);
  } else if ((from = httpOf(L, "&rurl=http")) >= 0) {
    target = upTo(L, from, "&");
  } else if ((from = httpOf(L, "%26rurl=http")) >= 0) {
    // Here the whole inner query is encoded, so its separator is "%26" and has to be found before
    // decoding.
    target = stringByRemovingPercentEncoding(upTo(L, from, "%26"));
    if (target.isNull()) return nilResult();
  } else if ((from = httpOf(L, "?u=http")) >= 0) {
    target = upTo(L, from, "&");
  } else if ((from = httpOf(L, "&r=http")) >= 0 || (from = httpOf(L, "/*-http")) >= 0 ||
             (from = httpOf(L, "/**http")) >= 0) {
    target = L.mid(from);
    if (target.size() > 8 && target.startsWith(QLatin1String("http%3a/")) && target[8] != u'/') {
      target = QStringLiteral("http://") + target.mid(8);
    }
  } else if ((from = httpOf(L, "/RU=http")) >= 0) {
    // A plain "/" can end the target because the target's own slashes are encoded as "%2f".
    target = stringByRemovingPercentEncoding(upTo(L, from, "/"));
    if (target.isNull()) return nilResult();
  } else {
    return nilResult();
  }
  target.replace(QLatin1String("%3a"), QLatin1String(":"));
  target.replace(QLatin1String("%23"), QLatin1String("#"));
  L = target;
  return {};
}

Unwrapped qwantRule(QString& L) {
  if (!has(L, "/redirect/")) return nilResult();
  qsizetype at = L.indexOf(QLatin1String("/http%3A%2F"));
  if (at < 0) at = L.indexOf(QLatin1String("/https%3A%2F"));
  // Drops the slash before "http". The target stays encoded and is unescaped later in
  // resolveStringURL().
  if (at >= 0) L = L.mid(at + 1);
  return {};
}

bool isGoogleNewsRead(const QString& s) { return has(s, "news.google.com/read/"); }

// Looks for a target in several redirect forms, from the most direct to the loosest. With accept
// set it also refuses some links to the service's own sites.
Unwrapped googleRule(QString& L, bool accept) {
  if (accept && has(L, "www.blogger.com/?tab=")) return nilResult();
  QString target;
  bool extracted = false;
  for (const char* marker : {"/url?url=", "/url?q="}) {
    const qsizetype at = L.indexOf(QLatin1String(marker));
    if (at >= 0) {
      target = upTo(L, at + qsizetype(std::strlen(marker)), "&");
      extracted = true;
      break;
    }
  }
  if (!extracted && has(L, "/url?")) {
    const qsizetype at = L.indexOf(QLatin1String("&url="));
    if (at >= 0) {
      target = upTo(L, at + 5, "&");
      extracted = true;
    }
  }
  if (!extracted) {
    if (has(L, "/imgres?imgurl=") && has(L, "imgrefurl=")) {
      // Takes the page that shows the image, not the image address in "imgurl=".
      const QString t = upTo(L, L.indexOf(QLatin1String("imgrefurl=")) + 10, "&");
      if (t.isEmpty()) return nilResult();
      return returned(remoteURL(t));
    }
    if (has(L, "url?sa=") && has(L, "q=http")) {
      target = upTo(L, httpOf(L, "q=http"), "&");
      if (target.isEmpty()) return nilResult();
      extracted = true;
    } else if (has(L, "/codesearch")) {
      if (!(has(L, "ct=rc") && has(L, "cs_p="))) return nilResult();
      return returned(remoteURL(L));
    } else if (accept && (has(L, "//www.youtube.com") || has(L, "//consent.youtube.com"))) {
      return nilResult();
    }
  }
  // From here on the tests look at the target if one was found, otherwise at the link itself.
  const QString& candidate = extracted ? target : L;
  // Returning here skips the search-engine test that accept mode applies at the end of
  // resolveStringURL().
  if (isGoogleNewsRead(candidate)) return returned(remoteURL(candidate));
  if (accept && candidate.endsWith(QLatin1String("//www.blogger.com/"))) return nilResult();
  if (extracted) L = target;
  return {};
}

Unwrapped nlmRule(QString& L) {
  if (!has(L, "/cgi-bin/query-meta?")) return {};
  const qsizetype from = httpOf(L, "&url=http");
  if (from < 0) return nilResult();
  QString target = L.mid(from);
  const qsizetype cut = target.indexOf(QLatin1String("&rid="));
  if (cut >= 0) target.truncate(cut);
  L = target;
  return {};
}

Unwrapped lexisRule(QString& L) {
  if (!has(L, "Refer.aspx?Type=WebResult")) return {};
  const qsizetype from = httpOf(L, "&url=http");
  if (from < 0) return nilResult();
  L = L.mid(from);
  return {};
}

Unwrapped unwrapRedirect(const QString& H, QString& L, bool accept) {
  auto in = [&](std::initializer_list<const char*> fragments) {
    for (const char* f : fragments)
      if (H.contains(QLatin1String(f))) return true;
    return false;
  };
  if (in({"bing.com"})) return bingRule(L);
  if (in({"ask.com", "teoma.com", "lycos.com", "hotbot.com"})) return askRule(L);
  if (in({"info.com"})) return infoRule(L);
  if (in({"duckduckgo.com"})) return duckDuckGoRule(L);
  if (in({"yahoo.com", "altavista.com", "alltheweb.com"})) return yahooRule(L);
  if (in({"lite.qwant.com"})) return qwantRule(L);
  if (in({"google.", "googleusercontent.com", "googlegroups.com"})) return googleRule(L, accept);
  if (H.endsWith(QLatin1String("nlm.nih.gov"))) return nlmRule(L);
  if (H.endsWith(QLatin1String("lexisweb.com"))) return lexisRule(L);
  return {};
}

// The length is passed in because some patterns contain a zero byte, where strlen() would stop.
// The caller keeps limit within the size of data.
bool memContains(const QByteArray& data, qsizetype limit, const char* pattern, qsizetype length) {
  if (length > limit) return false;
  const char* begin = data.constData();
  return std::search(begin, begin + limit, pattern, pattern + length) != begin + limit;
}

// The index of the first matching image test, or -1.
int imageKind(const QByteArray& d) {
  // The number is an index into the tables of imageMIMEType() and imageExtension(), so a new kind
  // needs a slot in both. The searches cover at most the first 1024 bytes.
  const qsizetype n = d.size();
  if (n < 4) return -1;
  const qsizetype m = n < 1024 ? n : 1024;
  auto within = [&](const char* p, qsizetype len) { return memContains(d, m, p, len); };
  const unsigned char* b = reinterpret_cast<const unsigned char*>(d.constData());
  if (n >= 7 && within("ftypjp", 6)) return 1;
  if (n >= 12) {
    // Compares bytes 4 to 11, behind the four-byte box size, hence the 12 bytes asked for above.
    for (const char* f : {"ftypheic", "ftypheix", "ftyphevc", "ftypmif1"})
      if (std::memcmp(b + 4, f, 8) == 0) return 2;
  }
  if (within("\x89PN", 3)) return 3;
  if (n > 4 && within("GIF8", 4)) return 4;
  if (within("GIF89", 5)) return 5;
  if ((b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) || within("JFIF", 4) || within("JPEG", 4)) return 6;
  if (within("RIFF", 4) || within("WEBP", 4)) return 7;
  if (within("II*\0", 4) || within("MM\0*", 4)) return 8;
  if (within("%PDF", 4) && within("%%EOF", 5)) return 9;
  // Has to stay behind the "ftyp" tests: those files open with a box size whose first byte is
  // normally zero and would be taken for this kind.
  if (b[0] == 0) return 10;
  if (b[0] == 'B' && b[1] == 'M') return 11;
  if (within("Photoshop", 9)) return 12;
  return -1;
}

}  // namespace

// Judges the first occurrence of the word only, in exact case.
bool containsAdword(const QString& s, const QString& word) { return adwordAt(s, s.indexOf(word)); }

bool stringURLIsImageAd(const QString& s) { return s.size() >= 12 && listMatches(s, ImageAds()); }

bool stringURLIsAdSense(const QString& s) {
  return s.size() >= 12 && (listMatches(s, AdSense()) || listMatches(s, ImageAds()));
}

bool stringURLIsAdvertisement(const QString& s) { return stringURLIsAdvertisementIncludingCommonHosts(s, true); }

bool stringURLIsAdvertisementIncludingCommonHosts(const QString& s, bool commonHosts) {
  if (s.size() < 4) return false;
  if (stringURLIsAdSense(s) || stringURLIsImageAd(s)) return true;
  // The size is at least 4 here, so this asks for 5, the length of the shortest entry, "/adx.".
  if (s.size() != 4 && listMatches(s, CommonAds())) return true;
  // An exception silences only the path list; the tests below still run.
  if (!listMatchesExactCase(s, AdPathExceptions()) && listMatches(s, AdPaths())) return true;
  if (adwordAt(s, s.indexOf(QLatin1String("adserver")))) return true;
  if (containsAdword(s, QStringLiteral("ads."))) return true;
  if (commonHosts && s.size() > 8 && listMatches(s, CommonAdHosts())) return true;
  const QStringView last = lastPathComponentOf(s);
  // "banner." has 7 characters, so 8 asks for something after the dot. Likewise 11 is the length
  // of "counter.htm".
  if (last.size() >= 8) {
    if (last.startsWith(QLatin1String("banner."), CI)) return true;
    if (last.size() >= 11 && last.contains(QLatin1String("counter")) && containsFolded(last, u"htm")) {
      return true;
    }
  }
  return false;
}

bool stringURLIsCrashy(const QString& s) { return listMatchesExactCase(s, Crashy()); }

// The first list counts only when the address has a "?" somewhere; the second needs none.
bool stringURLIsBookmarklet(const QString& s) {
  if (s.size() <= 15) return false;
  if (s.contains(u'?') && listMatches(s, BookmarkletsWithQuery())) return true;
  return s.size() > 17 && listMatches(s, BookmarkletsWithoutQuery());
}

bool stringURLIsRecaptcha(const QString& s) { return s.size() >= 27 && listMatches(s, Recaptcha()); }
bool stringURLIsTranslation(const QString& s) { return s.size() >= 22 && listMatches(s, Translation()); }
bool stringURLIsCached(const QString& s) { return s.size() >= 12 && listMatches(s, Cached()); }
bool stringURLIsForum(const QString& s) { return s.size() >= 4 && listMatches(s, Forums()); }

bool stringURLIsVendorLink(const QString& s) {
  if (s.isEmpty()) return false;
  const char* const* list = hosts::kVendorLinks;
  qsizetype count = 0;
  while (list[count]) ++count;
  for (qsizetype i = 0; i + 1 < count; ++i)
    if (s.contains(QLatin1String(list[i]), CI)) return true;
  if (count > 0 && s.contains(QLatin1String(list[count - 1]), CI)) {
    return s.contains(QLatin1String("/servicesagreement"), CI) || s.contains(QLatin1String("/privacystatement"), CI);
  }
  return false;
}

URL resolveStringURL(const QString& link, const URL& base, bool accept) {
  if (link.isEmpty()) return URL();
  // Tests the link before unwrapping; the cached test runs again at the end on the final text.
  if (accept && (stringURLIsCached(link) || stringURLIsTranslation(link) || stringURLIsRecaptcha(link))) return URL();
  QString L = link;
  const QString H = base.host();
  if (!H.isEmpty()) {
    const Unwrapped u = unwrapRedirect(H, L, accept);
    if (u.kind == Unwrapped::Nil) return URL();
    if (u.kind == Unwrapped::Return) return u.url;
  }
  // T is the unescaped form and is tried first; L is kept for the case that T does not parse.
  QString T = stringByReplacingStandardPercentEscapesOfURL(L);
  if (T.isEmpty()) return URL();
  if (!accept) {
    URL u = URLRelativeTo(base, T);
    if (u.isNull()) u = URLRelativeTo(base, L);
    return u;
  }
  // Accept mode takes absolute addresses only and does not resolve against base.
  if (T.startsWith(u'.') || T.startsWith(u'/') || !T.contains(QLatin1String("://"))) return URL();
  URL u = URL::fromString(T);
  if (u.isNull()) {
    u = URL::fromString(L);
    if (u.isNull()) return URL();
    // Keeps T equal to the text that was parsed, since the cached test below reads T.
    T = L;
  }
  if (!isRemoteWebKitURL(u) || isSearchEngine(u) || stringURLIsCached(T)) return URL();
  if (isWikipedia(u) && !isWikipediaArticle(u)) return URL();
  return u;
}

URL resolveStringURL(const QString& link, const URL& base) { return resolveStringURL(link, base, false); }
URL acceptStringURL(const QString& link, const URL& base) { return resolveStringURL(link, base, true); }

namespace {

bool startsCI(const QString& t, const char* p) { return t.startsWith(QLatin1String(p), CI); }
bool endsCI(const QString& t, const char* p) { return t.endsWith(QLatin1String(p), CI); }
bool hasCI(const QString& t, const char* p) { return t.contains(QLatin1String(p), CI); }
bool equalsCI(const QString& t, const char* p) { return t.compare(QLatin1String(p), CI) == 0; }

}  // namespace

// Under "text/" everything counts, "text/plain" included; under "application/" a fragment such as
// "xml" must appear.
bool isMarkupMIMEType(const QString& t) {
  if (startsCI(t, "text/")) return true;
  if (!startsCI(t, "application/")) return false;
  return hasCI(t, "htm") || hasCI(t, "sgml") || hasCI(t, "xml") || hasCI(t, "rsd") || hasCI(t, "atom") ||
         t.contains(QLatin1String("rdf")) || t.contains(QLatin1String("rss"));
}

// The "htm" test stands outside the "text/" condition, so "application/xhtml+xml" answers YES too.
bool isHTMLMIMEType(const QString& t) {
  return (startsCI(t, "text/") && !startsCI(t, "text/css") && !startsCI(t, "text/javascript")) || hasCI(t, "htm");
}

// Compares the end of the string, so a type with parameters, such as "text/xml; charset=utf-8",
// answers NO. "image/svg+xml" counts both as XML and as SVG.
bool isXMLMIMEType(const QString& t) { return endsCI(t, "/xml") || endsCI(t, "+xml"); }
bool isSVGMIMEType(const QString& t) { return endsCI(t, "/svg") || endsCI(t, "/svg+xml"); }
bool isFontMIMEType(const QString& t) { return startsCI(t, "font/"); }
bool isJSONMIMEType(const QString& t) { return endsCI(t, "/json") || endsCI(t, "/x-json"); }
bool isJavaScriptMIMEType(const QString& t) { return endsCI(t, "/javascript") || endsCI(t, "/x-javascript"); }
bool isWebArchiveMIMEType(const QString& t) { return equalsCI(t, "application/x-webarchive"); }
bool isImageMIMEType(const QString& t) { return startsCI(t, "image/"); }
bool isTextMIMEType(const QString& t) { return startsCI(t, "text/"); }
bool isPlainTextMIMEType(const QString& t) { return equalsCI(t, "text/plain"); }
// Searches the whole string, so parameters after the type do no harm here.
bool isStylesheetMIMEType(const QString& t) { return hasCI(t, "/css") || hasCI(t, "/x-css"); }

bool isStylesheetOrScriptMIMEType(const QString& t) {
  return hasCI(t, "css") || hasCI(t, "javascript") || hasCI(t, "pointplus");
}

bool isRTFMIMEType(const QString& t) {
  return endsCI(t, "/rtf") || endsCI(t, "/x-rtf") || t.contains(QLatin1String("richtext"));
}

bool isPDFMIMEType(const QString& t) { return endsCI(t, "/pdf") || endsCI(t, "/x-pdf"); }
bool isPostScriptMIMEType(const QString& t) { return endsCI(t, "/postscript") || endsCI(t, "/x-postscript"); }

bool isMSWordMIMEType(const QString& t) {
  if (hasCI(t, "msword")) return true;
  for (const char* e : {"/doc", "/docx", "/x-doc", "/x-docx", "/dot", "/x-dot"})
    if (endsCI(t, e)) return true;
  return false;
}

bool isMSPowerPointMIMEType(const QString& t) { return hasCI(t, "powerpoint") || hasCI(t, "/ppt") || hasCI(t, "/x-ppt"); }
bool isMSExcelMIMEType(const QString& t) { return hasCI(t, "excel") || hasCI(t, "/xls") || hasCI(t, "/x-xls"); }
bool isMSOfficeMIMEType(const QString& t) {
  return isMSWordMIMEType(t) || isMSPowerPointMIMEType(t) || isMSExcelMIMEType(t);
}
bool isOpenOfficeMIMEType(const QString& t) { return hasCI(t, "/vnd.oasis.opendocument.text"); }
bool isStarOfficeMIMEType(const QString& t) { return hasCI(t, "/vnd.sun.xml.writer"); }

bool isMultimediaMIMEType(const QString& t) {
  // Other types count by a fragment: "application/x-msmetafile" answers YES through "msmetafile".
  if (startsCI(t, "audio/") || startsCI(t, "video/")) return true;
  for (const char* p : {"/wmf", "/x-wmf", "/asf", "/x-asf", "/asx", "/x-asx", "msmetafile"})
    if (hasCI(t, p)) return true;
  return false;
}

QString imageMIMEType(const QByteArray& data) {
  static const char* const kTypes[] = {nullptr,      "image/jp2",  "image/heic", "image/png", "image/gif",
                                       "image/gif",  "image/jpeg", "image/webp", "image/tiff", "application/pdf",
                                       nullptr,      "image/bmp",  nullptr};
  const int kind = imageKind(data);
  // Kinds 10 and 12 have no type in the table and give a null string, though imageExtension()
  // names "ico" and "psd" for them.
  if (kind < 0 || !kTypes[kind]) return QString();
  return QString::fromLatin1(kTypes[kind]);
}

QString imageExtension(const QByteArray& data) {
  static const char* const kExtensions[] = {nullptr, "jp2",  "heic", "png", "gif", "gif", "jpg",
                                            "webp",  "tiff", "pdf",  "ico", "bmp", "psd"};
  const int kind = imageKind(data);
  if (kind < 0) return QString();
  return QString::fromLatin1(kExtensions[kind]);
}

// Expects the extension without its dot: "EML" answers YES, ".eml" NO.
bool isEmailExtension(const QString& extension) { return equalsCI(extension, "eml") || equalsCI(extension, "emlx"); }

}  // namespace orvix::web
