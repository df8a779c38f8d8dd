// The fields of an extraction result as page records keep them: shared by
// the folder crawl (file records) and the convert command (stored PDF and
// PostScript pages).
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "robot/extraction.h"
#include "robot/page_records.h"
#include "storage/keyed_data.h"

namespace orvix::robot {

// A string of the extraction result after the record-string normalisation.
inline QString contentString(const ExtractedContent& c, ContentKey key) {
  return normalizedRecordString(c.string(key));
}

inline std::optional<double> contentDate(const ExtractedContent& c, ContentKey key) {
  const QDateTime d = c.date(key);
  if (!d.isValid()) return std::nullopt;
  return storage::timeIntervalSinceReferenceDate(d);
}

}  // namespace orvix::robot
