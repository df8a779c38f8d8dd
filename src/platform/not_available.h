// The answer of operations whose facility this platform does not have.
//
// Some operations of the system stand for facilities of another desktop
// platform that Linux has no counterpart for (its inter-application events,
// compiled scripts, its disk images). They keep their names and signatures
// so that callers compile unchanged, answer NO or nothing at once, start no
// process, create or delete nothing, and fill an error out-parameter with
// this error so that the caller can say why.
//
//   if (!createDiskImage(path, &error)) logWarning(error.description());
//   // "not available (orvix.notAvailable -1)"
#pragma once

#include "platform/error.h"

namespace orvix {

inline constexpr const char* NotAvailableDomain = "orvix.notAvailable";
inline constexpr int64_t NotAvailableCode = -1;

inline Error notAvailableError() {
  return Error(QString::fromLatin1(NotAvailableDomain), NotAvailableCode, QStringLiteral("not available"));
}

// Fills *error (when given) and answers false.
inline bool setNotAvailable(Error* error) { return setError(error, notAvailableError()); }

inline bool isNotAvailable(const Error& error) {
  return error.domain == QLatin1String(NotAvailableDomain) && error.code == NotAvailableCode;
}

}  // namespace orvix
