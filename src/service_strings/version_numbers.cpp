/*
 * Turns version strings into lists of components and compares them as integers from left to right;
 * the first difference decides. The range check is built on that comparison, and the self-test
 * runs it over known pairs.
 */
#include "service_strings/version_numbers.h"

#include "platform/assertions.h"
#include "text/document_scanning.h"
#include "text/mutable_string.h"

#include <algorithm>

namespace orvix::services {

QStringList comparableComponentsOfVersionNumber(const QString& version) {
  QString s = version;
  text::trimWhiteSpaces(s);
  static const struct {
    const char* word;
    const char* replacement;
  } kWords[] = {{"alpha", ".-5."}, {"build", ".-4."}, {"beta", ".-3."}, {"rc", ".-2."}, {"pb", ".-1."}};
  // The dots around each replacement make it a component of its own: "1.0build1" becomes
  // "1.0.-4.1". No word contains another, so the order of the table does not matter.
  for (const auto& w : kWords)
    text::replaceString(s, QString::fromLatin1(w.word), QString::fromLatin1(w.replacement), false);
  return s.split(u'.');
}

int compareToVersionNumber(const QString& version, const QString& other) {
  const QStringList mine = comparableComponentsOfVersionNumber(version);
  const QStringList theirs = comparableComponentsOfVersionNumber(other);
  const qsizetype n = std::max(mine.size(), theirs.size());
  for (qsizetype i = 0; i < n; ++i) {
    // The 0 for a missing component is what puts a release above its pre-release: for "4.0"
    // against "4.0beta3" the third step compares 0 with -3 and returns 1.
    const int64_t a = i < mine.size() ? text::scanning::integerValue(mine[i]) : 0;
    const int64_t b = i < theirs.size() ? text::scanning::integerValue(theirs[i]) : 0;
    if (a < b) return -1;
    if (a > b) return 1;
  }
  return 0;
}

bool versionNumberIsBetweenVersion(const QString& version, const QString& lower, const QString& upper) {
  // Both bounds are inclusive, since a comparison result of 0 passes either test.
  if (!lower.isEmpty() && compareToVersionNumber(version, lower) < 0) return false;
  if (!upper.isEmpty() && compareToVersionNumber(version, upper) > 0) return false;
  return true;
}

void testVersionNumberComparison() {
  static const struct {
    const char* newer;
    const char* older;
  } kNewer[] = {
      {"1.1", "1.0.4"},           {"1.0.4", "1.0.3"},         {"1.0", "1.0build1"},
      {"1.0.1build1", "1.0build1"}, {"1.0beta1", "1.0build1"}, {"1.0.4", "1.0build1"},
      {"2.9.2", "2.9.2build1"},   {"2.9.2build1", "2.9.1"},   {"2.9.2", "2.9.1"},
      {"4.0beta1", "4.0build27"}, {"4.0", "4.0beta3"},
  };
  // Checking each pair in both directions also catches a comparison that is not symmetric.
  for (const auto& c : kNewer) {
    ORVIX_ASSERT(compareToVersionNumber(QString::fromLatin1(c.newer), QString::fromLatin1(c.older)) == 1);
    ORVIX_ASSERT(compareToVersionNumber(QString::fromLatin1(c.older), QString::fromLatin1(c.newer)) == -1);
  }
  ORVIX_ASSERT(compareToVersionNumber(QStringLiteral("1.0.4"), QStringLiteral("1.0.4")) == 0);
  ORVIX_ASSERT(compareToVersionNumber(QStringLiteral("1.0build1"), QStringLiteral("1.0build1")) == 0);
}

}  // namespace orvix::services
