// Helpers for the string tests.
#pragma once

#include <QByteArray>
#include <QString>
#include <ostream>
#include <string>

namespace orvix::text::testing {

// Keeps every unit, a leading U+FEFF included (fromUtf16 would drop it).
inline QString S(const char16_t* s) {
  return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(std::char_traits<char16_t>::length(s)));
}
// A result that "is the receiver" shares the receiver's data.
inline bool isSameString(const QString& a, const QString& b) { return a.constData() == b.constData(); }
// The text's UTF-16 units as bytes in one byte order, without a mark.
inline QByteArray utf16Bytes(const QString& s, bool bigEndian) {
  QByteArray out;
  for (const QChar c : s) {
    const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

}  // namespace orvix::text::testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << (s.isNull() ? std::string("(nil)") : "\"" + s.toStdString() + "\"");
}
QT_END_NAMESPACE
