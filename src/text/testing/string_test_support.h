// Helpers for the string tests.
#pragma once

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

}  // namespace orvix::text::testing

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << (s.isNull() ? std::string("(nil)") : "\"" + s.toStdString() + "\"");
}
QT_END_NAMESPACE
