/*
 * Splits the text of a URI reference into offsets and cuts each part out of that text on demand,
 * so a URL carries one string and a row of indexes. parse() checks the characters, then finds the
 * parts from left to right; fromString() calls it and drops the object when it fails. Where
 * resolving, dot-segment removal or file paths produce a new text, that text goes through
 * fromString() again, so offsets are not patched by hand. The decoding accessors build on the raw
 * ones.
 */
#include "web/urls/url.h"

#include <QDir>
#include <array>
#include <string_view>

#include "web/urls/url_escapes.h"

namespace orvix::web {

namespace {

// Characters a URI may hold outside escapes (RFC 3986: unreserved,
// gen-delims and sub-delims); "%" is checked apart, brackets by position.
constexpr std::array<bool, 128> makeURIChars() {
  std::array<bool, 128> table{};
  for (char16_t c = u'a'; c <= u'z'; ++c) table[c] = true;
  for (char16_t c = u'A'; c <= u'Z'; ++c) table[c] = true;
  for (char16_t c = u'0'; c <= u'9'; ++c) table[c] = true;
  for (char c : std::string_view("-._~:/?#[]@!$&'()*+,;=")) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 128> kURIChars = makeURIChars();

// The range test must come first: the table has 128 entries and a larger unit would index past its
// end.
constexpr bool isURIChar(char16_t c) { return c < 128 && kURIChars[c]; }

constexpr bool isHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

constexpr bool isAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Offsets are int32_t. The limit lies 15 below the largest int32_t, so sums such as i + 2 in
// parse() cannot overflow.
constexpr int32_t kMaxLength = 0x7FFFFFF0;

}  // namespace

bool URL::parse() {
  const qsizetype size = text_.size();
  if (size == 0 || size > kMaxLength) return false;
  const int32_t n = static_cast<int32_t>(size);
  const char16_t* u = reinterpret_cast<const char16_t*>(text_.constData());

  // The host is not known in this pass, so brackets are only counted and their first positions
  // kept for the test at the end.
  int32_t firstOpen = -1, firstClose = -1, brackets = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    if (c == u'[' || c == u']') {
      ++brackets;
      if (c == u'[' && firstOpen < 0) firstOpen = i;
      if (c == u']' && firstClose < 0) firstClose = i;
    }
    if (c == u'%') {
      // In "a%2" i is 1 and i + 2 equals n, so the text is refused before u[3] would be read.
      if (i + 2 >= n || !isHex(u[i + 1]) || !isHex(u[i + 2])) return false;
      i += 2;
    } else if (!isURIChar(c)) {
      return false;
    }
  }

  int32_t i = 0;
  // A scheme needs a leading letter and a ":" right after its run of scheme characters. "a/b:c"
  // stops at "/" and stays a relative path.
  if (isAlpha(u[0])) {
    int32_t k = 1;
    while (k < n && (isAlpha(u[k]) || isDigit(u[k]) || u[k] == u'+' || u[k] == u'-' || u[k] == u'.')) ++k;
    if (k < n && u[k] == u':') {
      schemeEnd_ = k;
      i = k + 1;
    }
  }

  // Brackets may only enclose an IP-literal host.
  int32_t bracketOpen = -1;
  int32_t bracketClose = -1;
  if (i + 1 < n && u[i] == u'/' && u[i + 1] == u'/') {
    authorityStart_ = i + 2;
    int32_t end = authorityStart_;
    while (end < n && u[end] != u'/' && u[end] != u'?' && u[end] != u'#') ++end;
    int32_t at = -1;
    for (int32_t k = authorityStart_; k < end; ++k) {
      if (u[k] == u'@') {
        if (at >= 0) return false;
        at = k;
      }
    }
    int32_t hostStart = authorityStart_;
    if (at >= 0) {
      int32_t colon = -1;
      for (int32_t k = authorityStart_; k < at; ++k) {
        if (u[k] == u'[' || u[k] == u']') return false;
        if (u[k] == u':' && colon < 0) colon = k;
      }
      // Only the first colon splits the user information: in "u:a:b@h" the password is "a:b".
      userEnd_ = colon >= 0 ? colon : at;
      if (colon >= 0) passwordStart_ = colon + 1;
      hostStart = at + 1;
    }
    hostStart_ = hostStart;
    int32_t hostEnd = hostStart;
    if (hostStart < end && u[hostStart] == u'[') {
      bracketOpen = hostStart;
      int32_t k = hostStart + 1;
      while (k < end && u[k] != u']') ++k;
      if (k == end) return false;
      bracketClose = k;
      hostEnd = k + 1;
    } else {
      while (hostEnd < end && u[hostEnd] != u':') ++hostEnd;
    }
    hostEnd_ = hostEnd;
    if (hostEnd < end) {
      // After a closing "]" only a port may follow, so "[::1]x" fails here.
      if (u[hostEnd] != u':') return false;
      int64_t port = -1;
      for (int32_t k = hostEnd + 1; k < end; ++k) {
        if (!isDigit(u[k])) return false;
        port = (port < 0 ? 0 : port) * 10 + (u[k] - u'0');
        // Testing after each digit refuses a long number before the sum could overflow. "h:"
        // without digits leaves the port at -1, the same as no port.
        if (port > 65535) return false;
      }
      port_ = static_cast<int32_t>(port);
    }
    i = end;
  }

  pathStart_ = i;
  int32_t k = i;
  int32_t lastSlash = -1;
  while (k < n && u[k] != u'?' && u[k] != u'#') {
    if (u[k] == u'/') lastSlash = k;
    ++k;
  }
  pathEnd_ = k;
  // Only the last segment is searched, and its first ";" counts: "/a;x/b;p;q" gives the path
  // "/a;x/b" and the parameters "p;q".
  for (int32_t p = (lastSlash >= 0 ? lastSlash + 1 : pathStart_); p < k; ++p) {
    if (u[p] == u';') {
      parameterStart_ = p + 1;
      pathEnd_ = p;
      break;
    }
  }
  // k stands at the first "?" or "#", so a "?" behind the "#" stays part of the fragment.
  if (k < n && u[k] == u'?') {
    queryStart_ = k + 1;
    while (k < n && u[k] != u'#') ++k;
  }
  if (k < n && u[k] == u'#') fragmentStart_ = k + 1;

  // Brackets may only enclose an IP-literal host: then there are exactly
  // two, at the host's ends.
  if (brackets == 0) return true;
  // The count alone would let "[[" or a pair in the path through; the positions tie both brackets
  // to the host.
  return brackets == 2 && firstOpen == bracketOpen && firstClose == bracketClose;
}

URL URL::fromString(const QString& text) {
  URL url;
  if (text.isEmpty()) return url;
  url.text_ = text;
  if (!url.parse()) return URL();
  return url;
}

URL URL::fromString(QStringView text) { return fromString(text.toString()); }

// A negative start means the part is absent and gives null, while equal offsets give an empty
// string that is not null. The accessors rely on this difference.
QString URL::part(int32_t from, int32_t to) const {
  if (from < 0 || to < from) return QString();
  return text_.mid(from, to - from);
}

QString URL::scheme() const { return schemeEnd_ < 0 ? QString() : text_.left(schemeEnd_); }

QString URL::rawUser() const { return userEnd_ < 0 ? QString() : part(authorityStart_, userEnd_); }

// hostStart_ - 1 is the index of the "@", which ends the password.
QString URL::rawPassword() const {
  return passwordStart_ < 0 ? QString() : part(passwordStart_, hostStart_ - 1);
}

QString URL::rawHost() const { return authorityStart_ < 0 ? QString() : part(hostStart_, hostEnd_); }

QString URL::rawPath() const {
  if (isNull()) return QString();
  return part(pathStart_, pathEnd_);
}

QString URL::parameterString() const {
  if (parameterStart_ < 0) return QString();
  const int32_t end = queryStart_ >= 0 ? queryStart_ - 1 : fragmentStart_ >= 0 ? fragmentStart_ - 1
                                                                                : int32_t(text_.size());
  return part(parameterStart_, end);
}

QString URL::query() const {
  if (queryStart_ < 0) return QString();
  const int32_t end = fragmentStart_ >= 0 ? fragmentStart_ - 1 : int32_t(text_.size());
  return part(queryStart_, end);
}

QString URL::fragment() const { return fragmentStart_ < 0 ? QString() : text_.mid(fragmentStart_); }

QString URL::resourceSpecifier() const {
  if (isNull()) return QString();
  return schemeEnd_ < 0 ? text_ : text_.mid(schemeEnd_ + 1);
}

QStringView URL::rawPathView() const {
  if (isNull()) return {};
  return QStringView(text_).mid(pathStart_, pathEnd_ - pathStart_);
}

QString URL::tail() const { return isNull() ? QString() : text_.mid(pathStart_); }

QString URL::stringWithoutUserInfo() const {
  if (userEnd_ < 0) return text_;
  return text_.left(authorityStart_) + text_.mid(hostStart_);
}

QString URL::user() const { return stringByRemovingPercentEncoding(rawUser()); }
QString URL::password() const { return stringByRemovingPercentEncoding(rawPassword()); }

// An IP literal only loses its brackets, "[::1]" to "::1", and is not percent-decoded.
QString URL::host() const {
  QString h = rawHost();
  if (h.size() >= 2 && h.front() == u'[') return h.mid(1, h.size() - 2);
  return stringByRemovingPercentEncoding(h);
}

// Slashes are trimmed after decoding, so an escaped slash at the end goes too. The size test keeps
// "/" itself.
QString URL::path() const {
  if (isNull()) return QString();
  QString p = stringByRemovingPercentEncoding(rawPath());
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p;
}

QStringList URL::pathComponents() const {
  QStringList out;
  const QString p = path();
  if (p.isEmpty()) return out;
  if (p.startsWith(u'/')) out.append(QStringLiteral("/"));
  for (const QString& segment : p.split(u'/', Qt::SkipEmptyParts)) out.append(segment);
  return out;
}

QString URL::lastPathComponent() const {
  const QString p = path();
  if (p.isNull()) return p;
  if (p == QStringLiteral("/")) return p;
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

// A dot at index 0 or at the very end starts no extension: ".profile" and "a." give the empty
// string, "a.tar.gz" gives "gz". Null is passed on only when there is no path.
QString URL::pathExtension() const {
  const QString last = lastPathComponent();
  const qsizetype dot = last.lastIndexOf(u'.');
  if (dot <= 0 || dot + 1 >= last.size()) return last.isNull() ? last : QStringLiteral("");
  return last.mid(dot + 1);
}

bool URL::hasScheme(QStringView scheme) const {
  return schemeEnd_ >= 0 && QStringView(text_).left(schemeEnd_).compare(scheme, Qt::CaseInsensitive) == 0;
}

bool URL::isFileURL() const { return hasScheme(u"file"); }

// Moves segments from in to out, each with its leading slash. For "/a/b/../c" out grows to "/a/b",
// "/.." cuts it back to "/a", and "/c" makes "/a/c".
QString removeDotSegments(QStringView path) {
  if (!path.contains(u'.')) return path.toString();
  QString out;
  out.reserve(path.size());
  QStringView in = path;
  while (!in.isEmpty()) {
    if (in.startsWith(u"../")) {
      in = in.mid(3);
    } else if (in.startsWith(u"./")) {
      in = in.mid(2);
    } else if (in.startsWith(u"/./")) {
      in = in.mid(2);
    } else if (in == u"/.") {
      in = u"/";
    } else if (in.startsWith(u"/../") || in == u"/..") {
      in = in.size() == 3 ? QStringView(u"/") : in.mid(3);
      // With nothing left to drop, out just becomes empty, so "/../a" gives "/a" and cannot climb
      // above the root.
      const qsizetype slash = out.lastIndexOf(u'/');
      out.truncate(slash < 0 ? 0 : slash);
    } else if (in == u"." || in == u"..") {
      in = {};
    } else {
      // The search starts at 1 to step over the segment's own leading slash; each pass therefore
      // takes at least one character and the loop ends.
      qsizetype next = in.indexOf(u'/', 1);
      if (next < 0) next = in.size();
      out.append(in.left(next));
      in = in.mid(next);
    }
  }
  return out;
}

namespace {

// RFC 3986 5.2.4 in place on the units of out from `from` on (the path).
void removeDotSegmentsInPlace(QString& out, qsizetype from) {
  // A copy is needed because out is truncated before the cleaned path is added.
  const QString path = out.mid(from);
  if (!path.contains(u'.')) return;
  out.truncate(from);
  out += removeDotSegments(path);
}

}  // namespace

URL URL::fromString(const QString& text, const URL& base) {
  if (base.isNull()) return fromString(text);
  if (text.isNull()) return URL();
  if (text.isEmpty()) {
    // The base without its fragment.
    const int32_t end = base.fragmentStart_ >= 0 ? base.fragmentStart_ - 1 : int32_t(base.text_.size());
    return fromString(base.text_.left(end));
  }
  URL ref = fromString(text);
  if (ref.isNull()) return ref;
  if (ref.schemeEnd_ >= 0) return ref;

  const QStringView baseText(base.text_);
  QString out;
  out.reserve(base.text_.size() + text.size() + 4);
  if (base.schemeEnd_ >= 0) out += baseText.left(base.schemeEnd_ + 1);
  if (ref.authorityStart_ >= 0) {
    out += text;
    return fromString(out);
  }

  const QStringView refText(ref.text_);
  // Measured to the "?" or "#" and not taken from pathEnd_, which would lose the ";" parameters.
  const int32_t refPathEnd = ref.queryStart_ >= 0      ? ref.queryStart_ - 1
                             : ref.fragmentStart_ >= 0 ? ref.fragmentStart_ - 1
                                                       : int32_t(refText.size());
  const QStringView refPath = refText.left(refPathEnd);
  const int32_t basePathEnd = base.queryStart_ >= 0      ? base.queryStart_ - 1
                              : base.fragmentStart_ >= 0 ? base.fragmentStart_ - 1
                                                         : int32_t(baseText.size());
  const QStringView basePath = baseText.mid(base.pathStart_, basePathEnd - base.pathStart_);

  if (base.authorityStart_ >= 0) {
    out += u"//";
    out += baseText.mid(base.authorityStart_, base.pathStart_ - base.authorityStart_);
  }
  // The query: "?" and its text, taken from the reference or the base.
  auto queryOf = [](const URL& u) -> QStringView {
    if (u.queryStart_ < 0) return {};
    const int32_t end = u.fragmentStart_ >= 0 ? u.fragmentStart_ - 1 : int32_t(u.text_.size());
    return QStringView(u.text_).mid(u.queryStart_ - 1, end - u.queryStart_ + 1);
  };
  QStringView query;
  // A reference such as "#f" keeps the base's path and query; "?x", or even a bare "?", replaces
  // the query.
  if (refPath.isEmpty()) {
    out += basePath;
    query = ref.queryStart_ >= 0 ? queryOf(ref) : queryOf(base);
  } else {
    // Marks where the path begins, so that dot removal leaves scheme and host alone.
    const qsizetype pathFrom = out.size();
    if (refPath.startsWith(u'/')) {
      out += refPath;
    } else {
      if (base.authorityStart_ >= 0 && basePath.isEmpty()) {
        out += u'/';
      } else {
        // Keeps the base path up to its last slash: "/a/b/c" with "../d" gives "/a/b/../d", later
        // cleaned to "/a/d". Without a slash, -1 + 1 keeps nothing.
        out += basePath.left(basePath.lastIndexOf(u'/') + 1);
      }
      out += refPath;
    }
    removeDotSegmentsInPlace(out, pathFrom);
    query = queryOf(ref);
  }
  out += query;
  if (ref.fragmentStart_ >= 0) out += refText.mid(ref.fragmentStart_ - 1);
  return fromString(out);
}

URL URL::fileURLWithPath(const QString& path, bool isDirectory) {
  if (path.isNull()) return URL();
  QString p = path;
  if (!p.startsWith(u'/')) p = QDir::currentPath() + u'/' + p;
  if (isDirectory && !p.endsWith(u'/')) p += u'/';
  return fromString(QStringLiteral("file://") + addPercentEscapes(p, URLPathAllowedCharacterSet()));
}

URL URL::standardized() const {
  if (isNull()) return *this;
  const QStringView p = QStringView(text_).mid(pathStart_, pathEnd_ - pathStart_);
  const QString cleaned = removeDotSegments(p);
  // Removing dot segments can only shorten a path, so equal length means nothing changed.
  if (cleaned.size() == p.size()) return *this;
  QString t = text_.left(pathStart_) + cleaned + text_.mid(pathEnd_);
  if (hasAuthority() && !cleaned.isEmpty() && !cleaned.startsWith(u'/')) return *this;
  return fromString(t);
}

QUrl URL::toQUrl() const {
  if (isNull()) return QUrl();
  return QUrl(text_, QUrl::StrictMode);
}

URL URL::fromQUrl(const QUrl& url) {
  if (url.isEmpty() || !url.isValid()) return URL();
  // Fully encoded, because parse() refuses non-ASCII characters.
  return fromString(url.toString(QUrl::FullyEncoded));
}

}  // namespace orvix::web
