/*
 * Turns the bytes of one mail message into a map of subject, people, date and text.
 * mailMessageMetaData splits off the header with parseHeaders, looks up single fields in the
 * resulting list, and hands the rest to collect, which calls itself for nested parts and gathers
 * plain and HTML texts in two lists. Body text stays in bytes until its transfer encoding is
 * undone, because a character may span several encoded bytes; decodeCharset then makes the
 * QString.
 */
#include "extraction/mail_message.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QList>
#include <QStringDecoder>
#include <QStringList>
#include <unicode/ucnv.h>

#include "extraction/extraction_services.h"
#include "extraction/mime_type_helper.h"

namespace orvix::extraction {
namespace {

// The message itself is depth 0 and collect refuses only depths above this, so 17 levels are read;
// the bound keeps the recursion from exhausting the stack.
constexpr int kMaximumDepth = 16;

using Headers = QList<std::pair<QByteArray, QByteArray>>;  // lower-case name, unfolded value

// Bytes in a named character set; UTF-8 (or Latin-1 when that is invalid)
// for an unknown one.
QString decodeCharset(const QByteArray& bytes, const QByteArray& charset) {
  if (!charset.isEmpty()) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(charset.constData(), &status);
    if (U_SUCCESS(status) && converter) {
      // Two UTF-16 units per byte plus a terminator: 5 bytes get 11 units. A conversion needing
      // more ends in an error status and falls through to UTF-8.
      QString out(bytes.size() * 2 + 1, Qt::Uninitialized);
      status = U_ZERO_ERROR;
      const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                      bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
      ucnv_close(converter);
      if (U_SUCCESS(status)) {
        out.truncate(n);
        return out;
      }
    } else if (converter) {
      ucnv_close(converter);
    }
  }
  // The decoder works lazily: storing its result in a QString runs it, and only then is hasError()
  // meaningful.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// An '=' that starts neither a line break nor two hex digits is kept as it stands, so damaged
// input loses nothing. "Gr=FC=\r\n=DFe" becomes the five bytes G, r, FC, DF, e. With header set,
// '_' also gives a space.
QByteArray decodeQuotedPrintable(const QByteArray& in, bool header) {
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (header && c == '_') {
      out += ' ';
    } else if (c == '=' && i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) {
      ++i;  // soft line break
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (c == '=' && i + 2 < in.size() && isxdigit(uchar(in[i + 1])) && isxdigit(uchar(in[i + 2]))) {
      out += char(QByteArray::fromHex(in.mid(i + 1, 2)).at(0));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Reads up to the first empty line, with LF or CRLF endings; repeated names stay separate, in
// message order. *bodyStart is the offset after that empty line, 6 for "A: b\n\nhi", or the size
// when there is none.
Headers parseHeaders(const QByteArray& bytes, qsizetype* bodyStart) {
  Headers headers;
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    qsizetype end = bytes.indexOf('\n', pos);
    if (end < 0) end = bytes.size();
    QByteArray line = bytes.mid(pos, end - pos);
    if (line.endsWith('\r')) line.chop(1);
    pos = end + 1;
    if (line.isEmpty()) break;
    // A line starting with a blank continues the previous value, joined by one space. The
    // emptiness test is needed because last() requires an element.
    if ((line[0] == ' ' || line[0] == '\t') && !headers.isEmpty()) {
      headers.last().second += ' ' + line.trimmed();
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) continue;
    headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  *bodyStart = std::min(pos, bytes.size());
  return headers;
}

// The first of several equal names wins. The stored names are lower case, so the name asked for
// must be too; an absent header and an empty one look the same.
QByteArray header(const Headers& headers, const char* name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

// "type/subtype" in lower case and the value of one parameter.
QByteArray mediaType(const QByteArray& contentType) {
  return contentType.left(contentType.indexOf(';')).trimmed().toLower();
}

// Element 0 is the media type, so the search starts at 1. The value keeps its case, which
// boundaries depend on: multipart/mixed; boundary="outer" gives outer, without the quotes.
QByteArray parameter(const QByteArray& value, const char* name) {
  const QList<QByteArray> parts = value.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray part = parts[i].trimmed();
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0 || part.left(eq).trimmed().toLower() != name) continue;
    QByteArray v = part.mid(eq + 1).trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
    return v;
  }
  return {};
}

// Transfer encodings other than these two leave the bytes unchanged. The base64 decoder skips
// characters outside its alphabet, so the line breaks of a wrapped body do no harm.
QString decodedBody(const Headers& headers, const QByteArray& body) {
  const QByteArray encoding = header(headers, "content-transfer-encoding").trimmed().toLower();
  QByteArray bytes = body;
  if (encoding == "base64") {
    bytes = QByteArray::fromBase64(body, QByteArray::Base64Encoding);
  } else if (encoding == "quoted-printable") {
    bytes = decodeQuotedPrintable(body, false);
  }
  return decodeCharset(bytes, parameter(header(headers, "content-type"), "charset"));
}

// Walks the parts depth first, so texts are appended in message order. A part without a
// Content-Type counts as plain text.
void collect(const Headers& headers, const QByteArray& body, int depth, QStringList& plain, QStringList& html) {
  if (depth > kMaximumDepth) return;
  const QByteArray contentType = header(headers, "content-type");
  const QByteArray type = contentType.isEmpty() ? QByteArray("text/plain") : mediaType(contentType);
  // Tested before the type, so an attached multipart is left out with everything inside it.
  if (header(headers, "content-disposition").trimmed().toLower().startsWith("attachment")) return;
  if (type.startsWith("multipart/")) {
    const QByteArray boundary = parameter(contentType, "boundary");
    // An empty boundary would make the delimiter a bare "--", which matches ordinary text.
    if (boundary.isEmpty()) return;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
      qsizetype start = body.indexOf('\n', pos);
      if (start < 0) break;
      ++start;
      if (body.mid(pos + delimiter.size(), 2) == "--") break;  // the closing delimiter
      // The line feed in the search keeps dashes in mid-line from ending the part. With no further
      // delimiter the length -1 takes the rest, so a cut-off message still yields its last part.
      const qsizetype next = body.indexOf("\n" + delimiter, start);
      QByteArray part = body.mid(start, next < 0 ? -1 : next - start);
      if (next >= 0 && part.endsWith('\r')) part.chop(1);  // the line break before a delimiter is the delimiter's
      qsizetype partBody = 0;
      const Headers partHeaders = parseHeaders(part, &partBody);
      collect(partHeaders, part.mid(partBody), depth + 1, plain, html);
      pos = next < 0 ? -1 : next + 1;
    }
  } else if (type == "message/rfc822") {
    qsizetype innerBody = 0;
    const Headers inner = parseHeaders(body, &innerBody);
    collect(inner, body.mid(innerBody), depth + 1, plain, html);
  } else if (type == "text/plain") {
    plain << decodedBody(headers, body);
  } else if (type == "text/html") {
    html << decodedBody(headers, body);
  }
}

// Display names and addresses of an address list.
void addresses(const QByteArray& value, QStringList& names, QStringList& mails) {
  QList<QByteArray> items;
  QByteArray current;
  bool quoted = false;
  int angle = 0;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    // Without the clamp a stray '>' would make the depth negative and stop later commas from
    // splitting.
    if (!quoted && c == '>') angle = std::max(0, angle - 1);
    if (c == ',' && !quoted && angle == 0) {
      items << current;
      current.clear();
    } else {
      current += c;
    }
  }
  items << current;
  for (QByteArray item : items) {
    item = item.trimmed();
    if (item.isEmpty()) continue;
    const qsizetype lt = item.lastIndexOf('<');
    const qsizetype gt = item.lastIndexOf('>');
    QString name;
    QString mail;
    if (lt >= 0 && gt > lt) {
      mail = QString::fromUtf8(item.mid(lt + 1, gt - lt - 1)).trimmed();
      QByteArray display = item.left(lt).trimmed();
      if (display.size() >= 2 && display.startsWith('"') && display.endsWith('"')) display = display.mid(1, display.size() - 2);
      // Decoding after the split keeps a comma hidden in an encoded word from being taken for a
      // separator.
      name = decodedHeaderValue(display);
    } else {
      mail = QString::fromUtf8(item);
    }
    // The lists need not line up: a name without an address adds to names alone. A bare address
    // serves as its own name.
    if (!mail.isEmpty()) mails << mail;
    names << (name.isEmpty() ? mail : name);
  }
}

// The Date header: RFC 5322 dates, also with a trailing comment
// ("(CEST)") or one of the obsolete zone names that mailers still write.
QDateTime messageDate(const QByteArray& value) {
  QString text = QString::fromLatin1(value).simplified();
  static const QRegularExpression comment(QStringLiteral("\\s*\\([^)]*\\)"));
  // Comments go first because the patterns below are anchored at the end of the text.
  text.remove(comment);
  static const QRegularExpression zone(QStringLiteral("\\s([A-Za-z]{1,3})$"));
  const QRegularExpressionMatch m = zone.match(text);
  if (m.hasMatch()) {
    static const QHash<QString, QString> offsets = {
        {"UT", "+0000"},  {"GMT", "+0000"}, {"Z", "+0000"},   {"EST", "-0500"}, {"EDT", "-0400"},
        {"CST", "-0600"}, {"CDT", "-0500"}, {"MST", "-0700"}, {"MDT", "-0600"}, {"PST", "-0800"},
        {"PDT", "-0700"}};
    // Other military zones carry no information (RFC 5322): read as UTC.
    text = text.left(m.capturedStart(1)) + offsets.value(m.captured(1).toUpper(), QStringLiteral("+0000"));
  }
  QDateTime date = QDateTime::fromString(text, Qt::RFC2822Date);
  if (!date.isValid()) {
    // Seconds are optional.
    static const QRegularExpression noSeconds(QStringLiteral("(\\d{1,2}:\\d{2})(\\s+[+-]\\d{4})$"));
    // Relies on the zone being numeric by now: "10:15 EST" has become "10:15 -0500" and turns into
    // "10:15:00 -0500" here.
    text.replace(noSeconds, QStringLiteral("\\1:00\\2"));
    date = QDateTime::fromString(text, Qt::RFC2822Date);
  }
  return date;
}

}  // namespace

QString decodedHeaderValue(const QByteArray& value) {
  QString out;
  qsizetype pos = 0;
  bool lastWasEncoded = false;
  while (pos < value.size()) {
    const qsizetype start = value.indexOf("=?", pos);
    if (start < 0) {
      out += decodeCharset(value.mid(pos), QByteArray());
      break;
    }
    const qsizetype q1 = value.indexOf('?', start + 2);
    const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('?', q1 + 1);
    // The search starts after q2 because in "=?UTF-8?Q?=C3=B6?=" the '?' at q2 and the '=' behind
    // it would otherwise pass for the end mark.
    const qsizetype end = q2 < 0 ? -1 : value.indexOf("?=", q2 + 1);
    // The encoding must be a single character, hence q1 + 2. From a malformed word on, the rest of
    // the value is kept as text.
    if (q1 < 0 || q2 != q1 + 2 || end < 0) {
      out += decodeCharset(value.mid(pos), QByteArray());
      break;
    }
    const QByteArray between = value.mid(pos, start - pos);
    // Blanks between two encoded words only separate them and are dropped; blanks beside ordinary
    // text stay. The flag needs no reset, since a pass that continues has just decoded a word.
    if (!(lastWasEncoded && between.trimmed().isEmpty())) out += decodeCharset(between, QByteArray());
    QByteArray charset = value.mid(start + 2, q1 - start - 2);
    charset = charset.left(charset.indexOf('*'));  // RFC 2231 language suffix
    const char kind = char(QChar::toUpper(value[q1 + 1]));
    const QByteArray text = value.mid(q2 + 1, end - q2 - 1);
    const QByteArray bytes = kind == 'B' ? QByteArray::fromBase64(text) : decodeQuotedPrintable(text, true);
    out += decodeCharset(bytes, charset);
    lastWasEncoded = true;
    pos = end + 2;
  }
  return out;
}

std::optional<QVariantMap> mailMessageMetaData(const QByteArray& message) {
  qsizetype bodyStart = 0;
  const Headers headers = parseHeaders(message, &bodyStart);
  if (headers.isEmpty()) return std::nullopt;
  QVariantMap md;
  const QByteArray subject = header(headers, "subject");
  // The subject alone: with no title beside it, it becomes the record's
  // title (and not its description too).
  if (!subject.isEmpty()) md.insert(QLatin1String(md::Subject), decodedHeaderValue(subject));
  QStringList names, mails;
  addresses(header(headers, "from"), names, mails);
  if (!names.isEmpty()) md.insert(QLatin1String(md::Authors), names);
  if (!mails.isEmpty()) md.insert(QLatin1String(md::AuthorEmailAddresses), mails);
  // Emptied so that the senders do not end up among the recipients; To and Cc then accumulate.
  names.clear();
  mails.clear();
  addresses(header(headers, "to"), names, mails);
  addresses(header(headers, "cc"), names, mails);
  if (!names.isEmpty()) md.insert(QLatin1String(md::Recipients), names);
  if (!mails.isEmpty()) md.insert(QLatin1String(md::RecipientEmailAddresses), mails);
  const QDateTime date = messageDate(header(headers, "date"));
  if (date.isValid()) md.insert(QLatin1String(md::ContentCreationDate), date);
  QStringList plain, html;
  collect(headers, message.mid(bodyStart), 0, plain, html);
  // Asks for parts, not for text: even a blank plain-text part keeps the HTML from being used.
  if (!plain.isEmpty()) {
    md.insert(QLatin1String(md::TextContent), plain.join(u'\n'));
  } else if (!html.isEmpty()) {
    const auto services = currentExtractionServicesPointer();
    if (services->htmlToPlainText) {
      QStringList texts;
      for (const QString& h : html) texts << services->htmlToPlainText(h, false, false, true, true);
      md.insert(QLatin1String(md::TextContent), texts.join(u'\n'));
    }
  }
  return md;
}

}  // namespace orvix::extraction
