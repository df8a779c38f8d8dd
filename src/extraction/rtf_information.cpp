#include "extraction/rtf_information.h"

#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "extraction/extraction_services.h"

namespace orvix::extraction {
namespace {

// The code page of an RTF text's \ansicpg (Windows-1252 when none or an
// unknown one).
QStringDecoder rtfDecoder(const QByteArray& rtf) {
  static const QRegularExpression codePage(QStringLiteral("\\\\ansicpg(\\d{3,5})"));
  const QRegularExpressionMatch m = codePage.match(QString::fromLatin1(rtf.left(4096)));
  if (m.hasMatch()) {
    QStringDecoder decoder(("windows-" + m.captured(1).toLatin1()).constData());
    if (decoder.isValid()) return decoder;
    QStringDecoder cp(("CP" + m.captured(1).toLatin1()).constData());
    if (cp.isValid()) return cp;
  }
  return QStringDecoder("windows-1252");
}

// The text of one RTF group starting after its opening brace at `i`: plain
// characters, \'hh in the code page, \uN (skipping the N fallback
// characters \uc sets), escaped braces and backslashes; nested groups and
// other control words are skipped. `i` ends after the closing brace, or at
// the end of the data, which `closed` tells.
QString rtfGroupText(const QByteArray& rtf, qsizetype& i, QStringDecoder& decoder, bool& closed) {
  QString out;
  QByteArray bytes;  // 8-bit characters not yet decoded
  auto flush = [&] {
    if (!bytes.isEmpty()) out += decoder.decode(bytes);
    bytes.clear();
  };
  closed = false;
  int depth = 0;
  int fallback = 1;
  int skip = 0;
  const qsizetype n = rtf.size();
  while (i < n) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      ++i;
    } else if (c == '}') {
      ++i;
      if (depth-- == 0) {
        closed = true;
        break;
      }
    } else if (c == '\\' && i + 1 < n) {
      const char next = rtf[i + 1];
      if (next == '\'' && i + 3 < n) {
        bool ok = false;
        const int value = rtf.mid(i + 2, 2).toInt(&ok, 16);
        i += 4;
        if (!ok || depth > 0) continue;
        if (skip > 0) { --skip; continue; }
        bytes += static_cast<char>(value);
      } else if (next == '\\' || next == '{' || next == '}') {
        i += 2;
        if (depth > 0) continue;
        if (skip > 0) { --skip; continue; }
        bytes += next;
      } else {
        qsizetype j = i + 1;
        while (j < n && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
        const QByteArray word = rtf.mid(i + 1, j - i - 1);
        qsizetype k = j;
        if (k < n && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) {
          ++k;
          while (k < n && std::isdigit(static_cast<unsigned char>(rtf[k]))) ++k;
        }
        const int parameter = rtf.mid(j, k - j).toInt();
        if (k < n && rtf[k] == ' ') ++k;
        if (word.isEmpty()) k = i + 2;  // a control symbol (\~, \-, ...)
        i = k;
        if (depth > 0) continue;
        if (word == "uc") {
          fallback = std::clamp(parameter, 0, 8);
        } else if (word == "u") {
          flush();
          const char16_t unit = static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter);
          out += QChar(unit);
          skip = fallback;
        } else if (word.isEmpty() && next == '~') {
          bytes += ' ';
        }
      }
    } else {
      ++i;
      if (depth > 0 || c == '\r' || c == '\n') continue;
      if (skip > 0) { --skip; continue; }
      bytes += c;
    }
  }
  flush();
  return out.simplified();
}

}  // namespace

RTFInformation rtfInformation(const QByteArray& rtf) {
  RTFInformation info;
  const qsizetype start = rtf.indexOf("{\\info");
  if (start < 0) return info;
  info.start = start;
  const qsizetype n = rtf.size();
  info.end = n;
  QStringDecoder decoder = rtfDecoder(rtf);
  qsizetype i = start + 6;
  // Groups entered inside the information group: a field the code page
  // cannot hold is written twice, "{\upr{\title ?}{\*\ud{\title \u…}}}",
  // first in the code page, then in Unicode; both are read, and the
  // Unicode one, coming last, stands.
  int entered = 0;
  while (i < n) {
    if (rtf[i] == '}') {
      ++i;
      if (entered-- > 0) continue;
      info.end = i;
      info.closed = true;
      break;
    }
    if (rtf[i] == '\\') {  // a control word, or an escaped brace that ends nothing
      i += 2;
      continue;
    }
    if (rtf[i] != '{') {
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    if (j + 1 < n && rtf[j] == '\\' && rtf[j + 1] == '*') j += 2;  // an optional destination
    while (j < n && (rtf[j] == ' ' || rtf[j] == '\r' || rtf[j] == '\n')) ++j;
    if (j < n && rtf[j] == '\\') ++j;
    const qsizetype nameStart = j;
    while (j < n && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
    const QByteArray name = rtf.mid(nameStart, j - nameStart);
    if (j < n && rtf[j] == ' ') ++j;
    if (name == "upr" || name == "ud") {
      ++entered;
      i = j;
      continue;
    }
    bool closed = false;
    const QString value = rtfGroupText(rtf, j, decoder, closed);
    i = j;
    if (!closed || value.isEmpty()) continue;
    QVariantMap& a = info.attributes;
    if (name == "title") a.insert(QLatin1String(NSTitleDocumentAttribute), value);
    else if (name == "subject") a.insert(QLatin1String(NSSubjectDocumentAttribute), value);
    else if (name == "author") a.insert(QLatin1String(NSAuthorDocumentAttribute), value);
    else if (name == "doccomm") a.insert(QLatin1String(NSCommentDocumentAttribute), value);
    else if (name == "keywords") a.insert(QLatin1String(NSKeywordsDocumentAttribute), value.split(u' ', Qt::SkipEmptyParts));
  }
  return info;
}

}  // namespace orvix::extraction
