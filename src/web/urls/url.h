// The URL value type of the web layer: an RFC 3986 URI reference kept as its
// text plus the offsets of its parts.
//
// Parsing is strict: a character outside RFC 3986 (a blank, a control
// character, a non-ASCII letter, "<", ">", a double quote, "{", "}", "|",
// "\", "^", "`"), a "%" not followed by two hexadecimal digits, brackets
// outside an IP-literal host, or a port that is not a number up to
// 65535 makes fromString() answer the nil URL. The callers' retry with
// percent escapes (url_escapes.h) therefore really runs.
//
//   URL u = URL::fromString(u"http://user:pw@h:8080/a/b;p?q=1#f");
//   u.scheme() == "http", u.host() == "h", u.port() == 8080,
//   u.rawPath() == "/a/b", u.parameterString() == "p", u.query() == "q=1"
//
// A URL without a scheme is a relative reference; resolve(base, text) makes
// one absolute by the rules of RFC 3986 section 5.2, except that a reference
// with a scheme or an authority is taken as it stands (no dot-segment
// removal), as long-standing URL libraries do.
//
// A "#" after the first one belongs to the fragment (a hash-bang route
// followed by an anchor, "#!/route#top").
//
// The parameter string is read as RFC 1808 did: the text after the first ";"
// of the last path segment. rawPath() stops before that ";", so rawPath, ";"
// and the parameter string give the path as written.
//
// Values are immutable and cheap to copy (one implicitly shared QString).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>

namespace orvix::web {

class URL {
 public:
  URL() = default;  // the nil URL

  // The URL of the text, or nil when the text is not a valid URI reference.
  // The empty string gives nil.
  static URL fromString(const QString& text);
  static URL fromString(QStringView text);
  // The reference resolved against base (a nil base: fromString(text)).
  // nil when the text or the result is no valid URI reference.
  static URL fromString(const QString& text, const URL& base);
  // "file://" URL for an absolute path ("/" is put in front of a relative
  // one), every character outside the path set escaped; a directory URL
  // ends with "/".
  static URL fileURLWithPath(const QString& path, bool isDirectory);

  bool isNull() const { return text_.isNull(); }
  bool isValid() const { return !text_.isNull(); }
  explicit operator bool() const { return !text_.isNull(); }

  // The whole text (null for nil).
  const QString& absoluteString() const { return text_; }

  // Parts as written (null when absent, empty when present but empty).
  QString scheme() const;
  QString rawUser() const;
  QString rawPassword() const;
  QString rawHost() const;  // IP-literal hosts keep their brackets
  QString rawPath() const;  // without the parameter string
  QStringView rawPathView() const;  // the same without a copy (valid while the URL lives)
  QString parameterString() const;
  QString query() const;
  QString fragment() const;
  // Everything after "scheme:" (the whole text when there is no scheme).
  QString resourceSpecifier() const;
  // The text from the path on: path, parameters, query and fragment.
  QString tail() const;
  // The text with "user:password@" taken out of the authority.
  QString stringWithoutUserInfo() const;

  // Decoded parts: user, password and host percent-decoded (the host of an
  // IP literal without brackets), path decoded with trailing "/" removed
  // (except for "/" itself). Null when absent or not decodable.
  QString user() const;
  QString password() const;
  QString host() const;
  QString path() const;
  bool hasPort() const { return port_ >= 0; }
  int port() const { return port_ < 0 ? 0 : port_; }  // 0 when there is none
  bool hasAuthority() const { return authorityStart_ >= 0; }

  // "/" and then the path's non-empty segments; empty without path.
  QStringList pathComponents() const;
  QString lastPathComponent() const;
  QString pathExtension() const;

  bool isFileURL() const;  // scheme "file", any case
  // Scheme compared ignoring case.
  bool hasScheme(QStringView scheme) const;

  // Dot segments of the path removed (RFC 3986 5.2.4); the receiver itself
  // when nothing changes, nil for nil.
  URL standardized() const;

  // Adapter for code that must hand a URL to Qt: QUrl in strict mode.
  QUrl toQUrl() const;
  static URL fromQUrl(const QUrl& url);

  friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }
  friend bool operator!=(const URL& a, const URL& b) { return !(a == b); }

 private:
  bool parse();
  QString part(int32_t from, int32_t to) const;

  QString text_;
  int32_t schemeEnd_ = -1;       // index of the scheme's ":"
  int32_t authorityStart_ = -1;  // after "//"
  int32_t userEnd_ = -1;         // end of the user (start is authorityStart_) when there is userinfo
  int32_t passwordStart_ = -1;
  int32_t hostStart_ = 0;
  int32_t hostEnd_ = 0;
  int32_t pathStart_ = 0;
  int32_t pathEnd_ = 0;           // before ";params", "?" and "#"
  int32_t parameterStart_ = -1;   // after ";"
  int32_t queryStart_ = -1;       // after "?"
  int32_t fragmentStart_ = -1;    // after "#"
  int32_t port_ = -1;
};

// RFC 3986 5.2.4 over a path string.
QString removeDotSegments(QStringView path);

}  // namespace orvix::web
