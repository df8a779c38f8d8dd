/*
 * Classifies URL strings by their text, without building a URL. Most tests compare the start with
 * a list of prefixes, ignoring case; the mail test instead scans a bare address from its local
 * part to its last label.
 */
#include "web/url_strings/url_string_tests.h"

#include "text/paths.h"

namespace orvix::web {
namespace {

bool isASCIIAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// The first position at or after from holding one of the units of set.
qsizetype findOneOf(const QString& s, qsizetype from, QStringView set) {
  for (qsizetype i = from; i < s.size(); ++i)
    if (set.contains(s.at(i))) return i;
  return -1;
}

bool hasAnyPrefix(const QString& s, std::initializer_list<const char*> prefixes) {
  for (const char* p : prefixes)
    if (s.startsWith(QLatin1String(p), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

bool isHTTPStringURL(const QString& s) { return s.size() > 6 && hasAnyPrefix(s, {"http://", "https://"}); }
bool isFTPStringURL(const QString& s) { return s.size() > 5 && hasAnyPrefix(s, {"ftp://", "ftps://"}); }
bool isNewsStringURL(const QString& s) { return s.size() > 6 && hasAnyPrefix(s, {"news://", "nntp://"}); }
bool isFileStringURL(const QString& s) { return text::isPath(s) || hasAnyPrefix(s, {"file://"}); }
bool isBookendsStringURL(const QString& s) { return s.startsWith(QLatin1String("bookends://com.sonnysoftware")); }

bool isSafariReaderStringURL(const QString& s) {
  return s.size() >= 13 && hasAnyPrefix(s, {"safari-resource:", "safari-reader:", "reading-list:"});
}

bool isWebKitStringURL(const QString& s) {
  return s.size() >= 5 &&
         hasAnyPrefix(s, {"http://", "https://", "feed://", "ftp://", "ftps://", "www.", "ftp.", "file://"});
}

bool isLoadableStringURL(const QString& s) { return isWebKitStringURL(s); }

bool isRemoteWebKitStringURL(const QString& s) {
  return s.size() >= 5 && hasAnyPrefix(s, {"http://", "https://", "feed://", "ftp://", "ftps://", "www.", "ftp."});
}

bool isDownloadableStringURL(const QString& s) {
  return s.size() >= 5 && hasAnyPrefix(s, {"http://", "https://", "ftp://", "ftps://", "www.", "ftp."});
}

bool isMailStringURL(const QString& s) {
  const qsizetype n = s.size();
  if (n <= 4) return false;
  if (s.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) return n > 11;
  if (!isASCIIAlnum(s.front())) return false;
  const qsizetype at = findOneOf(s, 0, u":@/?");
  if (at <= 0 || s.at(at) != u'@') return false;
  for (qsizetype i = 0; i < at; ++i) {
    const QChar c = s.at(i);
    if (!isASCIIAlnum(c) && c != u'-' && c != u'.' && c != u'_') return false;
  }
  if (!isASCIIAlnum(s.at(at - 1))) return false;
  // Letters and digits of any script may start the domain, unlike the ASCII local part.
  if (at + 1 >= n || !s.at(at + 1).isLetterOrNumber()) return false;
  qsizetype lastDot = findOneOf(s, at + 1, u":@/?.");
  // Only this first dot must be followed by a letter; the loop does not check that for later dots.
  if (lastDot < 0 || s.at(lastDot) != u'.' || lastDot + 1 >= n || !s.at(lastDot + 1).isLetter()) return false;
  for (;;) {
    const qsizetype hit = findOneOf(s, lastDot + 1, u":@/?., ");
    if (hit < 0) return n - lastDot < 14;
    // A "?" ends the address and what follows it is not examined; any other separator, such as a
    // space or comma, rejects the text.
    if (s.at(hit) != u'.') return s.at(hit) == u'?' && hit - lastDot < 14;
    lastDot = hit;
  }
}

}  // namespace orvix::web
