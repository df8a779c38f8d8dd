// Comparison of version strings such as "2.9.2", "4.0beta3" or
// "1.0.1build1".
//
// A version is a list of integer components; the pre-release words become
// negative components (alpha -5, build -4, beta -3, rc -2, pb -1, any case),
// so that a pre-release sorts below the release of the same number. Missing
// components count as 0: "1.0" equals "1.0.0" and "1".
//
//   compareToVersionNumber(u"4.0", u"4.0beta3") == 1
#pragma once

#include <QString>
#include <QStringList>

namespace orvix::services {

// The trimmed version with the pre-release words replaced, split at ".".
QStringList comparableComponentsOfVersionNumber(const QString& version);
// -1 when version is older than other, 0 when equal, 1 when newer.
int compareToVersionNumber(const QString& version, const QString& other);
// True when version is neither older than lower nor newer than upper; a
// nil or empty bound is no bound.
bool versionNumberIsBetweenVersion(const QString& version, const QString& lower, const QString& upper);

// Developer self-test: checks the known comparisons and stops with a failed
// assertion at the first that does not hold. The system never calls it.
void testVersionNumberComparison();

}  // namespace orvix::services
