// The canonical-key rules written plainly, one QString step after another:
// the reference that the optimised forms in url_utilities.cpp must match
// exactly (url_utilities_test.cpp compares them over real links).
#include "web/urls/testing/url_utilities_reference.h"

#include <vector>

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::web::reference {

namespace {

// Host texts of the services whose addresses get extra treatment.
const QString kGroupsHost = QStringLiteral("//groups.google.com/");
const QString kPatentsHost = QStringLiteral("google.com/patents/");

// "?" counts too, because it stands before the first parameter of a query.
bool isSeparator(QChar c) { return c == u'&' || c == u';' || c == u'?'; }

bool containsCI(const QString& s, const QString& what) { return s.contains(what, Qt::CaseInsensitive); }

// Returns -1 for anything but a hex digit, which makes the decoder copy a malformed escape
// unchanged.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Characters outside this list stay escaped. "%23" is one of them: decoded to "#", it would make
// the later anchor removal cut the address there.
bool decodedInStandardMode(int v, bool literalQuestionMark) {
  switch (v) {
    case '\t': case '\n': case '\r': case ' ': case '$': case '%': case '&': case '\'':
    case '+': case '/': case ':': case ';': case '=': case '@': case '~':
      return true;
    case '?':
      return !literalQuestionMark;
    default:
      return false;
  }
}

// Index of the separator before the first occurrence of `name`, when that
// occurrence counts as a parameter; NotFound otherwise.
uint64_t positionOfQuery(const QString& s, const QString& name, Qt::CaseSensitivity cs) {
  // Later occurrences are not tried: in "?xsid=1&sid=2" the first "sid=" follows an "x", so the
  // result is NotFound. A match at index 0 has no separator before it and does not count either.
  const qsizetype at = s.indexOf(name, 0, cs);
  if (at <= 0 || !isSeparator(s[at - 1])) return NotFound;
  return static_cast<uint64_t>(at - 1);
}

// The separator that ends the parameter whose separator is at `sep`.
uint64_t positionOfNextQuery(const QString& s, uint64_t sep) {
  // A ";" ends only a parameter that was itself opened by ";". In "?a=1;b=2&c=3" the parameter
  // opened by "?" therefore runs up to the "&".
  const bool semicolon = s[qsizetype(sep)] == u';';
  for (qsizetype i = qsizetype(sep) + 1; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'&' || c == u'?' || (semicolon && c == u';')) return static_cast<uint64_t>(i);
  }
  return NotFound;
}

// Removes the parameter whose separator is at `sep`: the separator stays when
// another parameter follows, else the tail from the separator goes.
QString removeParameter(const QString& s, uint64_t sep) {
  // "x?a=1&b=2" becomes "x?b=2", and "x?a=1&" becomes "x", since nothing follows the last
  // separator. The result is always shorter than the input, which is what lets the removal loops
  // end.
  const uint64_t end = positionOfNextQuery(s, sep);
  if (end != NotFound && end + 1 < static_cast<uint64_t>(s.size())) {
    return s.left(qsizetype(sep) + 1) + s.mid(qsizetype(end) + 1);
  }
  return s.left(qsizetype(sep));
}

// A parameter name, ending in "=", with the way its letter case is compared.
struct Name {
  const char16_t* text;
  Qt::CaseSensitivity cs;
};

// The separator of the first counting parameter of the list, or NotFound.
uint64_t firstParameter(const QString& s, std::initializer_list<Name> names) {
  // The order of the list decides, not the position in the string: for "?sessid=1&jsessionid=2"
  // the session rule picks "jsessionid=" first.
  for (const Name& n : names) {
    const uint64_t sep = positionOfQuery(s, QString::fromUtf16(n.text), n.cs);
    if (sep != NotFound) return sep;
  }
  return NotFound;
}

// Looks at the range from `from` up to but not including `to`, and stops at the end of the string
// if that comes earlier.
bool hasLetterBetween(const QString& s, qsizetype from, qsizetype to) {
  const uint8_t* letters = text::alphaCharacterSetRep();
  for (qsizetype i = from; i < to && i < s.size(); ++i) {
    if (text::characterIsMember(letters, s[i].unicode())) return true;
  }
  return false;
}

}  // namespace

uint64_t convertPercentEscapesOfURL(char16_t* buffer, uint64_t count, bool standard) {
  if (!buffer || count < 3) return count;
  bool literalQuestionMark = false;
  // This scan has to finish before decoding starts, because the buffer is overwritten in place and
  // a decoded "?" must not pass for a literal one. "a%3Fb" becomes "a?b", while "a?b%3Fc" keeps
  // its escape.
  for (uint64_t i = 0; i < count; ++i) {
    if (buffer[i] == u'?') {
      literalQuestionMark = true;
      break;
    }
  }
  // The write index never passes the read index, so no unread unit is overwritten.
  uint64_t w = 0;
  for (uint64_t i = 0; i < count;) {
    if (buffer[i] == u'%' && i + 2 < count) {
      const int hi = hexValue(buffer[i + 1]);
      const int lo = hexValue(buffer[i + 2]);
      // A first digit below 8 limits decoding to values under 0x80, so escaped UTF-8 bytes stay as
      // they are.
      if (hi >= 0 && lo >= 0 && hi < 8) {
        const int v = hi * 16 + lo;
        if (!standard || decodedInStandardMode(v, literalQuestionMark)) {
          buffer[w++] = static_cast<char16_t>(v);
          // Reading goes on behind the escape and the decoded unit is not looked at again: "%2525"
          // gives "%25", not "%".
          i += 3;
          continue;
        }
      }
    }
    buffer[w++] = buffer[i++];
  }
  return w;
}

QString stringByReplacingStandardPercentEscapesOfURL(const QString& string) {
  if (string.size() < 3) return string;
  QString copy = string;
  // The conversion writes through a raw pointer, so the copy needs a buffer of its own; the
  // caller's string must stay unchanged.
  copy.detach();
  const uint64_t n = convertPercentEscapesOfURL(reinterpret_cast<char16_t*>(copy.data()),
                                                static_cast<uint64_t>(copy.size()), true);
  copy.truncate(qsizetype(n));
  return copy;
}

QString stringURLWithoutAnchor(const QString& string) {
  const qsizetype hash = string.indexOf(u'#');
  if (hash < 0) return string;
  // At least one character must follow "#!" for the fragment to stay: "a#!x" is kept whole, "a#!"
  // becomes "a".
  if (hash + 2 < string.size() + 0 && string[hash + 1] == u'!') return string;
  return string.left(hash);
}

QString standardizedStringURL(const QString& string) {
  if (string.isEmpty() || string.startsWith(QStringLiteral("file:///"))) return string;
  QString out;
  out.reserve(string.size());
  bool parameters = false;
  for (const QChar c : string) {
    if (c == u'/' && !parameters && !out.isEmpty() && out.back() == u'/' &&
        !(out.size() >= 2 && out[out.size() - 2] == u':')) {
      continue;
    }
    out.append(c);
    // From the first ";" or "?" on, slashes belong to parameter values and are copied as they are.
    if (c == u';' || c == u'?') parameters = true;
  }
  if (!parameters) {
    // Repeats because one cut can expose another: "a/./.." becomes "a/." and then "a". Only the
    // dots and their slash go; the segment before "/.." stays.
    for (;;) {
      if (out == QStringLiteral(".") || out == QStringLiteral("..")) {
        out.clear();
        break;
      }
      if (out.endsWith(QStringLiteral("/."))) {
        out.chop(2);
      } else if (out.endsWith(QStringLiteral("/.."))) {
        out.chop(3);
      } else {
        break;
      }
    }
  }
  // clear() leaves a null string. Returning an empty one instead keeps a shortened address
  // distinct from a nil string.
  return out.isNull() ? QStringLiteral("") : out;
}

QString stringURLByRemovingSessionIDs(const QString& string) {
  if (string.isNull()) return string;
  constexpr auto CI = Qt::CaseInsensitive;
  constexpr auto CS = Qt::CaseSensitive;
  // The page type is taken from the input before the loop, since removing the last parameter also
  // removes the "?" these tests look for. The types exclude each other, with html before php
  // before asp.
  const bool html = containsCI(string, QStringLiteral(".html?")) || containsCI(string, QStringLiteral(".htm?"));
  const bool php = !html && containsCI(string, QStringLiteral(".php?"));
  const bool topic = php && stringURLIsTopicOrThread(string);
  const bool asp = !html && !php &&
                   (containsCI(string, QStringLiteral(".asp?")) || containsCI(string, QStringLiteral(".aspx?")));
  const bool groups = containsCI(string, kGroupsHost);
  bool sessionSeen = false;

  QString s = string;
  // Each pass removes at most one parameter and then starts again from the first rule, because a
  // removal can bring another parameter into view. The loop ends with the first pass that finds
  // nothing.
  for (;;) {
    uint64_t sep = NotFound;
    const bool hasId = containsCI(s, QStringLiteral("id="));
    if (hasId) {
      // Rule 1: well-known session parameters.
      sep = firstParameter(s, {{u"phpsessionid=", CI}, {u"phpsessid=", CI}, {u"jsessionid=", CI},
                               {u"jsessid=", CI}, {u"sessionid=", CI}, {u"wgsessid=", CI},
                               {u"sessid=", CI}, {u"CFID=", CS}, {u"CFTOKEN=", CS},
                               {u"affid=", CS}, {u"REFFID=", CS}});
      if (sep != NotFound) {
        sessionSeen = true;
      } else {
        // Rule 2: short identifiers, removed only when their value holds a letter.
        const uint64_t candidate = firstParameter(s, {{u"cid=", CS}, {u"p_sid=", CS}, {u"sid=", CS}});
        if (candidate == NotFound) {
          sessionSeen = true;
        } else {
          const uint64_t next = positionOfNextQuery(s, candidate);
          const qsizetype end = next == NotFound ? s.size() : qsizetype(next);
          // For "sid=" the offset 4 lands on the "=", which is no letter, so the value decides:
          // "?sid=12a" is removed, "?sid=123" stays as a likely plain number.
          if (hasLetterBetween(s, qsizetype(candidate) + 4, end)) sep = candidate;
        }
      }
    } else if (topic && s.contains(QStringLiteral("&p="))) {
      sep = firstParameter(s, {{u"s=", CS}});  // rule 3
    }
    // From here on a rule runs only if the ones before it found nothing, so rule order is
    // priority. This first group applies to all page types.
    if (sep == NotFound) sep = firstParameter(s, {{u"ccbill=", CS}, {u"nats=", CS}, {u"_fb_noscript=", CS}});
    if (sep == NotFound && (html || php)) sep = firstParameter(s, {{u"pi=", CS}, {u"cache=", CI}});
    if (sep == NotFound && html) sep = firstParameter(s, {{u"CMP=", CS}, {u"ATT=", CS}});
    if (sep == NotFound && (php || asp)) sep = firstParameter(s, {{u"lsrc=", CI}});
    if (sep == NotFound && topic) sep = firstParameter(s, {{u"highlight=", CI}, {u"hilit=", CS}});
    if (sep == NotFound && groups) sep = firstParameter(s, {{u"ei=", CS}});
    // sessionSeen is kept across passes, so "random=" can still be removed after the parameter
    // that set the flag has gone.
    if (sep == NotFound && sessionSeen) sep = firstParameter(s, {{u"random=", CI}});
    if (sep == NotFound) break;
    s = removeParameter(s, sep);
  }

  for (;;) {
    // Each cut keeps the path word and drops the "?" with all that follows: 6, 9 and 5 are the
    // lengths of "/login", "/register" and ".html". As the matched "?" disappears, the loop ends.
    qsizetype at = s.indexOf(QStringLiteral("/login?"));
    if (at >= 0) {
      s.truncate(at + 6);
      continue;
    }
    at = s.indexOf(QStringLiteral("/register?"));
    if (at >= 0) {
      s.truncate(at + 9);
      continue;
    }
    at = s.indexOf(QStringLiteral(".html?widgetType="));
    if (at >= 0) {
      s.truncate(at + 5);
      continue;
    }
    break;
  }
  return s;
}

QString stringURLByRemovingAnalytics(const QString& string) {
  if (!containsCI(string, QStringLiteral("utm_"))) return string;
  constexpr auto CI = Qt::CaseInsensitive;
  QString s = string;
  for (;;) {
    const uint64_t sep = firstParameter(s, {{u"utm_source=", CI}, {u"utm_medium=", CI}, {u"utm_campaign=", CI},
                                            {u"utm_term=", CI}, {u"utm_content=", CI}, {u"utm_nooverride=", CI}});
    // Needed besides the check at the end of the loop: a "utm_" in the path, or one that no listed
    // name covers, stays in the string and would otherwise keep the loop running.
    if (sep == NotFound) break;
    s = removeParameter(s, sep);
    if (!containsCI(s, QStringLiteral("utm_"))) break;
  }
  return s;
}

QString stringURLByRemovingQueryParam(const QString& string, const QString& name) {
  // An empty name would match at once everywhere, and a null string is handed back as null.
  if (string.isNull() || name.isEmpty() || !containsCI(string, name)) return string;
  QString s = string;
  for (;;) {
    const uint64_t sep = positionOfQuery(s, name, Qt::CaseInsensitive);
    if (sep == NotFound) break;
    s = removeParameter(s, sep);
    if (!containsCI(s, name)) break;
  }
  return s;
}

QString stringURLByRemovingEmptyParams(const QString& string) {
  if (string.isNull()) return string;
  QString s = string;
  qsizetype p = 0;
  while (p < s.size()) {
    const qsizetype i = s.indexOf(u'=', p);
    if (i < 0) break;
    p = i + 1;
    // A value is empty when the "=" ends the string or is followed by a separator or a NUL unit.
    const bool empty = i >= 1 && (i + 1 == s.size() || isSeparator(s[i + 1]) || s[i + 1] == QChar(0));
    if (!empty) continue;
    if (i == 1) {
      p = 2;
      continue;
    }
    for (qsizetype j = i - 2; j >= 0; --j) {
      // Meeting another "=" first means this one is part of a value: "x?a=b=" stays as it is.
      if (s[j] == u'=') break;
      if (isSeparator(s[j])) {
        // Drops the name, its "=" and the separator after it: "x?a=&b=1" becomes "x?b=1". At the
        // end of the string the separator before the name goes instead, so "x?a=" becomes "x".
        s = (i + 2 < s.size()) ? s.left(j + 1) + s.mid(i + 2) : s.left(j);
        p = i + 2;
        break;
      }
    }
  }
  s.replace(QStringLiteral("?&"), QStringLiteral("?"));
  return s;
}

QString stringURLByRemovingIndexPages(const QString& string) {
  // 10 is the length of "/index.htm", one of the shortest suffixes in the table.
  if (string.size() < 10 || !containsCI(string, QStringLiteral("/index."))) return string;
  struct Suffix {
    const char16_t* text;
    qsizetype minimum;
  };
  static const Suffix suffixes[] = {
      {u"/index.shtml", 12}, {u"/index.phtml", 12}, {u"/index.jhtml", 12}, {u"/index.html", 11},
      {u"/index.htm", 10},   {u"/index.php", 10},   {u"/index.chm", 10},   {u"/index.asp", 10},
      {u"/index.cgi", 10}};
  for (const Suffix& suffix : suffixes) {
    const QString text = QString::fromUtf16(suffix.text);
    if (string.size() >= suffix.minimum && string.endsWith(text, Qt::CaseInsensitive)) {
      return string.left(string.size() - text.size());
    }
  }
  return string;
}

QString simplifiedStringURLByRemovingSessionIDs(const QString& string, const URLSimplification& remove) {
  const bool sessionIDs = remove.sessionIDs, analytics = remove.analytics, indexPages = remove.indexPages;
  const bool emptyParams = remove.emptyParams, anchors = remove.anchors;
  if (string.isNull()) return string;
  // Decoding comes first so that escaped separators and "=" signs are visible to the parameter
  // rules.
  QString s = stringByReplacingStandardPercentEscapesOfURL(string);
  if (anchors) s = stringURLWithoutAnchor(s);
  s = standardizedStringURL(s);
  if (sessionIDs) s = stringURLByRemovingSessionIDs(s);
  if (analytics) s = stringURLByRemovingAnalytics(s);
  if (emptyParams) s = stringURLByRemovingEmptyParams(s);
  if (containsCI(string, kPatentsHost)) s = stringURLByRemovingQueryParam(s, QStringLiteral("ved="));
  // Has to follow the anchor and parameter steps, because a page name is recognised only at the
  // very end of the string.
  if (indexPages) {
    if (sessionIDs && s.size() >= 15 && s.endsWith(QStringLiteral("/?page=main.php"))) {
      // Cuts 14 of the 15 matched characters and leaves the "/", which the trailing-slash loop
      // below removes.
      s.chop(14);
    } else {
      s = stringURLByRemovingIndexPages(s);
    }
  }
  if (s.startsWith(QStringLiteral("http://www."), Qt::CaseInsensitive)) {
    s = QStringLiteral("http://") + s.mid(11);
  } else if (s.startsWith(QStringLiteral("https://www."), Qt::CaseInsensitive)) {
    s = QStringLiteral("http://") + s.mid(12);
  } else if (s.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive)) {
    s = QStringLiteral("http:") + s.mid(6);
  }
  while (s.endsWith(u'/')) s.chop(1);
  return s.toLower();
}

QString simplifiedStringURL(const QString& string) {
  return simplifiedStringURLByRemovingSessionIDs(
      string, {.sessionIDs = true, .analytics = true, .indexPages = true, .emptyParams = true, .anchors = true});
}

bool stringURLIsTopicOrThread(const QString& string) {
  static const char16_t* const topics[] = {u"viewtopic.php", u"viewthread.php", u"showtopic.php",
                                           u"showpost.php", u"showthread.php"};
  if (string.size() > 12) {
    QString lower = string;
    for (QChar& c : lower) c = QChar(text::toLower(c.unicode()));
    for (const char16_t* t : topics) {
      if (lower.contains(QString::fromUtf16(t))) return true;
    }
  }
  // Digits are taken out of the whole string before the ending is compared: "name-t-123.html"
  // leaves "name-t-.html" and a count of 3, and at least 2 are required.
  qsizetype digits = 0;
  QString rest;
  rest.reserve(string.size());
  for (const QChar c : string) {
    if (c >= u'0' && c <= u'9') {
      ++digits;
    } else {
      rest.append(c);
    }
  }
  return digits >= 2 && rest.endsWith(QStringLiteral("-t-.html"), Qt::CaseInsensitive);
}

QString WebKitStringURL(const QString& string) {
  if (!string.startsWith(QStringLiteral("feed:"), Qt::CaseInsensitive)) return string;
  const QStringView rest = QStringView(string).mid(5);
  if (rest.startsWith(u"http:", Qt::CaseInsensitive) || rest.startsWith(u"https:", Qt::CaseInsensitive)) {
    return rest.toString();
  }
  return QStringLiteral("http:") + rest.toString();
}

QString validFeedStringURL(const QString& string) {
  if (!string.startsWith(QStringLiteral("feed:"), Qt::CaseInsensitive)) return string;
  const QStringView rest = QStringView(string).mid(5);
  if (rest.startsWith(u"http:", Qt::CaseInsensitive) || rest.startsWith(u"https:", Qt::CaseInsensitive)) {
    return rest.toString();
  }
  if (string.size() >= 6 && string[5] != u'/') return QStringLiteral("http://") + rest.toString();
  return string;
}

namespace {

QString comparableStringURL(const QString& s) {
  QString t = standardizedStringURL(stringURLWithoutAnchor(s));
  while (t.endsWith(u'/')) t.chop(1);
  return t;
}

}  // namespace

bool isEqualToStringURL(const QString& string, const QString& other) {
  // Tests for null, not for empty: two empty strings are equal, two nil ones are not.
  if (string.isNull() || other.isNull()) return false;
  const QString a = comparableStringURL(string);
  const QString b = comparableStringURL(other);
  return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace orvix::web::reference
