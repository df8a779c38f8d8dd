#include "web/urls/url_escapes.h"

#include <QByteArray>
#include <QStringDecoder>
#include <string_view>

#include "text/string_construction.h"

namespace orvix::web {

namespace {

constexpr std::string_view kAlphaNum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr URLCharacterSet makeSet(std::string_view extra, bool alphaNum = true) {
  URLCharacterSet set{};
  if (alphaNum) {
    for (char c : kAlphaNum) set[static_cast<unsigned char>(c)] = true;
  }
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr URLCharacterSet kUser = makeSet("-._~!$&'()*+,;=");
constexpr URLCharacterSet kHost = makeSet("-._~!$&'()*+,;=:[]");
constexpr URLCharacterSet kPath = makeSet("-._~!$&'()*+,=:@/");
constexpr URLCharacterSet kQuery = makeSet("-._~!$&'()*+,;=:@/?");
constexpr URLCharacterSet kParameter = makeSet("!$'()*+,-._~");
constexpr URLCharacterSet kMarkdownParameter = makeSet("!$'*+,-._~");
constexpr URLCharacterSet kLegacy = makeSet("!$&'()*+,-./:;=?@_~");

constexpr char kUpperHex[] = "0123456789ABCDEF";

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Escapes with one unit of the text exempt (or none: exempt < 0).
QString escape(const QString& text, const URLCharacterSet& set, uint64_t encoding, qsizetype exempt) {
  if (text.isNull()) return text;
  const char16_t* u = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && (i == exempt || (u[i] < 128 && set[u[i]]))) ++i;
  if (i == n) return text;

  QByteArray bytes;
  if (encoding == text::UTF8StringEncoding) {
    bytes = text.toUtf8();
  } else {
    bytes = text::dataUsingEncoding(text, encoding);
    if (bytes.isNull()) return QString();
  }
  // Positions of the exempt unit in the bytes: only ASCII units are exempt,
  // and the encodings used here keep ASCII one byte each up to that point
  // when every unit before it is ASCII; otherwise the exemption is dropped.
  qsizetype exemptByte = -1;
  if (exempt >= 0) {
    bool ascii = true;
    for (qsizetype k = 0; k < exempt; ++k) ascii = ascii && u[k] < 128;
    if (ascii) exemptByte = exempt;
  }
  QString out;
  out.reserve(bytes.size() * 3);
  for (qsizetype k = 0; k < bytes.size(); ++k) {
    const unsigned char b = static_cast<unsigned char>(bytes[k]);
    if (k == exemptByte || (b < 128 && set[b])) {
      out.append(QChar(b));
    } else {
      out.append(QChar(u'%'));
      out.append(QChar(kUpperHex[b >> 4]));
      out.append(QChar(kUpperHex[b & 15]));
    }
  }
  return out;
}

// The index of the single "#" that comes before any ";" and "?", else -1.
qsizetype exemptHash(const QString& s) {
  qsizetype hash = -1;
  qsizetype count = 0;
  bool before = false;
  bool other = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'#') {
      if (++count == 1) {
        hash = i;
        before = !other;
      }
    } else if (c == u';' || c == u'?') {
      other = true;
    }
  }
  return (count == 1 && before) ? hash : -1;
}

}  // namespace

const URLCharacterSet& URLUserAllowedCharacterSet() { return kUser; }
const URLCharacterSet& URLPasswordAllowedCharacterSet() { return kUser; }
const URLCharacterSet& URLHostAllowedCharacterSet() { return kHost; }
const URLCharacterSet& URLPathAllowedCharacterSet() { return kPath; }
const URLCharacterSet& URLQueryAllowedCharacterSet() { return kQuery; }
const URLCharacterSet& URLFragmentAllowedCharacterSet() { return kQuery; }
const URLCharacterSet& URLParameterAllowedCharacterSet() { return kParameter; }
const URLCharacterSet& MarkdownURLParameterAllowedCharacterSet() { return kMarkdownParameter; }
const URLCharacterSet& LegacyURLAllowedCharacterSet() { return kLegacy; }

QString addPercentEscapes(const QString& text, const URLCharacterSet& set, uint64_t encoding) {
  return escape(text, set, encoding, -1);
}

QString stringByAddingStandardPercentEscapesToURL(const QString& s) {
  if (s.isEmpty()) return s;
  static constexpr char kLowerHex[] = "0123456789abcdef";
  QString out;
  out.reserve(s.size() + 16);
  for (const QChar c : s) {
    switch (c.unicode()) {
      case ' ': case '#': case '$': case '%': case '&': case '+': case '/': case ':': case ';': case '=':
      case '?': case '@':
        out.append(QChar(u'%'));
        out.append(QChar(kLowerHex[c.unicode() >> 4]));
        out.append(QChar(kLowerHex[c.unicode() & 15]));
        break;
      default:
        out.append(c);
    }
  }
  return out;
}

QString stringByAddingPercentEscapesToURL(const QString& s) {
  return escape(s, kLegacy, text::UTF8StringEncoding, exemptHash(s));
}
QString stringByAddingPercentEscapesToURLParameter(const QString& s) { return addPercentEscapes(s, kParameter); }
QString stringByAddingPercentEscapesToMarkdownURLParameter(const QString& s) {
  return addPercentEscapes(s, kMarkdownParameter);
}
QString stringByAddingPercentEscapesToURLUser(const QString& s) { return addPercentEscapes(s, kUser); }
QString stringByAddingPercentEscapesToURLPassword(const QString& s) { return addPercentEscapes(s, kUser); }
QString stringByAddingPercentEscapesToURLHost(const QString& s) { return addPercentEscapes(s, kHost); }
QString stringByAddingPercentEscapesToURLPath(const QString& s) { return addPercentEscapes(s, kPath); }
QString stringByAddingPercentEscapesToURLQuery(const QString& s) { return addPercentEscapes(s, kQuery); }
QString stringByAddingPercentEscapesToURLFragment(const QString& s) { return addPercentEscapes(s, kQuery); }

QString addPercentEscapesToStringURLIfNecessary(const QString& s, uint64_t encoding) {
  if (s.isNull()) return s;
  QString t = s;
  if (t.contains(u'"')) t.replace(QStringLiteral("%22"), QStringLiteral("\""));
  return escape(t, kLegacy, encoding, exemptHash(t));
}

QString stringByRemovingPercentEncoding(const QString& s) {
  if (s.isNull()) return s;
  if (!s.contains(u'%')) return s;
  QByteArray bytes;
  bytes.reserve(s.size());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = s[i].unicode();
    if (c == u'%') {
      if (i + 2 >= n) return QString();
      const int hi = hexValue(s[i + 1].unicode());
      const int lo = hexValue(s[i + 2].unicode());
      if (hi < 0 || lo < 0) return QString();
      bytes.append(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c < 128) {
      bytes.append(static_cast<char>(c));
    } else {
      qsizetype j = i + 1;
      while (j < n && s[j] != u'%') ++j;
      bytes.append(QStringView(s).mid(i, j - i).toUtf8());
      i = j - 1;
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return out;
}

}  // namespace orvix::web
