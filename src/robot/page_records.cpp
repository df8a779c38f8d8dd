/*
 * Prepares strings for page records and counts the words of finished ones. Text is normalized
 * before it is added; once a record has all its strings, prepareDataForStorage walks through them,
 * sums their words and writes the two totals back into the same record.
 */
#include "robot/page_records.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/mutable_string.h"
#include "text/normalization.h"
#include "text/word_separation.h"

namespace orvix::robot {
namespace {

using storage::KeyedTag::VXst;

// Full- and half-width forms to their ordinary forms: code points whose
// decomposition type is <wide> or <narrow> take their compatibility
// decomposition.
void foldWidth(QString& s) {
  bool any = false;
  for (QChar c : s) {
    const char16_t u = c.unicode();
    // A cheap range test lets text without such characters leave before ICU is needed.
    if ((u >= 0xFF00 && u <= 0xFFEF) || (u >= 0x3000 && u <= 0x30FF) || u == 0x20A9) {
      any = true;
      break;
    }
  }
  if (!any) return;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return;
  QString out;
  out.reserve(s.size());
  const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
  const qsizetype n = s.size();
  for (qsizetype i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(p, i, n, cp);
    const int type = u_getIntPropertyValue(cp, UCHAR_DECOMPOSITION_TYPE);
    icu::UnicodeString d;
    if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(cp, d)) {
      out.append(QStringView(reinterpret_cast<const char16_t*>(d.getBuffer()), d.length()));
    } else if (U_IS_BMP(cp)) {
      out.append(QChar(char16_t(cp)));
    } else {
      out.append(QChar(U16_LEAD(cp)));
      out.append(QChar(U16_TRAIL(cp)));
    }
  }
  s = out;
  // Folding can leave a base character and its mark side by side: U+FF76 U+FF9E becomes U+30AB
  // U+3099, which composes to U+30AC.
  text::normalizeString(s);
}

struct Counts {
  uint64_t text = 0, meta = 0;
};

// The context must point to a Counts, and the value is read as a QString, which is why
// countRecordWords asks for string entries only.
bool countString(uint32_t, uint32_t key, const void* value, void* context) {
  auto* c = static_cast<Counts*>(context);
  const uint64_t n = text::numberOfWordsUsingDefaultSeparation(*static_cast<const QString*>(value));
  (key == PageKey::TEXT ? c->text : c->meta) += n;
  return true;
}

}  // namespace

QString normalizedRecordString(const QString& string) {
  if (string.isEmpty()) return QString();
  QString s = string;
  text::fixAndNormalizeString(s, true);
  foldWidth(s);
  text::convertLigaturesToCharacters(s);
  // Trimming comes after the folding, which can turn an ideographic space at either end into a
  // blank.
  text::trimWhiteSpaces(s);
  if (s.isEmpty()) return QString();
  return s;
}

std::pair<uint64_t, uint64_t> countRecordWords(const QByteArray& record) {
  Counts c;
  storage::handleKeyedDataUsingHandler(record, countString, VXst, true, true, &c);
  return {c.text, c.meta};
}

void prepareDataForStorage(QByteArray& record) {
  const auto [textWords, metaWords] = countRecordWords(record);
  // Totals beyond 32 bits are capped rather than wrapped.
  storage::setUnsigned(record, uint32_t(std::min<uint64_t>(textWords, UINT32_MAX)), PageKey::TXTC);
  storage::setUnsigned(record, uint32_t(std::min<uint64_t>(metaWords, UINT32_MAX)), PageKey::WDCN);
}

uint64_t recordSize(const QByteArray& record) {
  const uint64_t size = storage::unsignedLongLongForKey(record, PageKey::SZ64);
  return size != 0 ? size : storage::unsignedForKey(record, PageKey::SIZE);
}

}  // namespace orvix::robot
