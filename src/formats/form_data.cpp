/*
 * Turns submitted form bodies into maps from field name to raw bytes. The multipart reader walks
 * from delimiter to delimiter and takes the bytes between two of them as one part; the URL-encoded
 * reader splits at "&" and then decodes each value. The last two functions hand byte buffers to
 * the shared text decoder.
 */
#include "formats/form_data.h"

#include "formats/charsets.h"
#include "services/data_utilities.h"
#include "text/string_construction.h"

#include <cstring>

namespace orvix::formats {

namespace {
constexpr char kDisposition[] = "Content-Disposition: form-data;";
constexpr qsizetype kDispositionLength = sizeof kDisposition - 1;  // 31
}  // namespace

std::optional<QVariantMap> formDataUsingBoundary(const QByteArray& body, const QString& boundary) {
  if (body.isEmpty() || boundary.isNull()) return std::nullopt;
  // The delimiter is searched for without its leading line break, so each part still ends with the
  // CRLF that belongs to the delimiter.
  const QByteArray delimiter = QByteArray("--") + boundary.toUtf8();
  if (delimiter.isEmpty() || body.size() <= delimiter.size() + 4 || !body.endsWith("--\r\n")) return std::nullopt;
  // Leaves out the closing "--\r\n". After the final delimiter the position equals this value,
  // which ends the loop.
  const qsizetype scanEnd = body.size() - 4;
  QVariantMap fields;
  qsizetype position = 0;
  while (position < scanEnd) {
    const qsizetype next = body.indexOf(delimiter, position);
    if (next < 0) break;
    const char* part = body.constData() + position;
    // Zero for a body that starts with its delimiter, so the first round stores nothing and just
    // steps past it.
    const qsizetype partLength = next - position;
    if (partLength >= 34 && std::memcmp(part, kDisposition, kDispositionLength) == 0 &&
        part[partLength - 2] == '\r' && part[partLength - 1] == '\n') {
      qsizetype p = kDispositionLength;
      while (p < partLength && part[p] == ' ') ++p;
      const char* blank = services::memstr(part + p, "\r\n\r\n", static_cast<uint64_t>(partLength - p));
      if (blank) {
        const qsizetype bodyStart = (blank - part) + 4;
        // Drops the CRLF before the next delimiter; line breaks inside the value stay.
        const qsizetype bodyEnd = partLength - 2;
        // A field with nothing after its blank line is left out, not stored as empty.
        if (bodyStart < bodyEnd) {
          const QString header = QString::fromUtf8(part + p, bodyStart - p);
          const QString name = headerFieldNamed(header, QStringLiteral("NAME"), u'"');
          const QString fileName = headerFieldNamed(header, QStringLiteral("FILENAME"), u'"');
          if (!name.isNull()) {
            fields.insert(name, QByteArray(part + bodyStart, bodyEnd - bodyStart));
            if (!fileName.isNull()) fields.insert(name + QStringLiteral("_filename"), fileName);
          }
        }
      }
    }
    position = next + delimiter.size();
    if (body.mid(position, 2) == "\r\n") position += 2;
  }
  return fields;
}

QVariantMap URLEncodedFormData(const QByteArray& body) {
  QVariantMap fields;
  const QString text = QString::fromUtf8(body);
  auto hex = [](QChar c) -> int {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return 0;
  };
  for (const QString& piece : text.split(u'&')) {
    const qsizetype equals = piece.indexOf(u'=');
    // A piece without "=" is skipped. The first "=" ends the name, so later ones belong to the
    // value.
    if (equals < 0) continue;
    QByteArray value;
    const qsizetype n = piece.size();
    for (qsizetype i = equals + 1; i < n;) {
      // An escape needs two characters after the "%"; otherwise the "%" is kept as text. "%C3"
      // gives 12 * 16 + 3 = 195.
      if (piece[i] == u'%' && i + 2 < n) {
        value.append(static_cast<char>(hex(piece[i + 1]) * 16 + hex(piece[i + 2])));
        i += 3;
        continue;
      }
      // Characters other than escapes: their UTF-8 bytes (a surrogate pair
      // as one character).
      qsizetype width = piece[i].isHighSurrogate() && i + 1 < n && piece[i + 1].isLowSurrogate() ? 2 : 1;
      value.append(piece.mid(i, width).toUtf8());
      i += width;
    }
    fields.insert(piece.left(equals), value);
  }
  return fields;
}

QString stringUsingUTF8Encoding(const QByteArray& data) { return text::stringWithData(data, 4); }

QString stringUsingEncoding(const QByteArray& data, uint64_t encoding) { return text::stringWithData(data, encoding); }

}  // namespace orvix::formats
