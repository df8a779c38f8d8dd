/*
 * Decides in two stages. A scan passes leading white space, one sign and zeros, and answers true
 * at the first non-zero digit; failing that, the whole text is compared with three words. The
 * second stage starts again from the untrimmed text, so " 1" is true but " yes" is false.
 */
#include "services/bool_value.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace orvix::services {
namespace {

// The platform's white space and newline characters.
bool isWhiteOrNewline(char16_t c) {
  if ((c >= 0x0009 && c <= 0x000D) || c == 0x0085) return true;
  const int8_t type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The whole text equals the word under full Unicode case folding.
bool equalsWordIgnoringCase(const QString& s, const char16_t* word) {
  const QString w = QString::fromUtf16(word);
  if (s.size() != w.size()) return false;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t order = u_strCaseCompare(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()),
                                         reinterpret_cast<const UChar*>(w.utf16()), int32_t(w.size()),
                                         U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

}  // namespace

bool boolValue(const QString& s) {
  const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n && isWhiteOrNewline(u[i])) ++i;
  if (i < n && (u[i] == u'+' || u[i] == u'-')) ++i;
  // No number is built, so a long digit run cannot overflow: "007" answers true at the 7, while
  // "0x1" stops at the x.
  for (; i < n && u[i] >= u'0' && u[i] <= u'9'; ++i)
    if (u[i] != u'0') return true;
  return equalsWordIgnoringCase(s, u"on") || equalsWordIgnoringCase(s, u"yes") ||
         equalsWordIgnoringCase(s, u"true");
}

}  // namespace orvix::services
