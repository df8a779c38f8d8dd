// Test and benchmark support for the application: an index of the
// copyright files under /usr/share/doc, filed the way the robot files
// records (a folder row per path component below "Root").
#pragma once

#include <QString>
#include <cstdint>

namespace orvix::app::testing {

struct CopyrightIndex {
  uint64_t packages = 0;  // folders /usr/share/doc/<package>, one record each
  QString firstPackage;   // in name order
  bool ok = false;
};

// Writes the index into `indexFolder` (created), at most `maxPackages`
// packages; every record's type mask is 0x2 (a document), except every
// fifth, which is 0x20 (a PDF).
CopyrightIndex buildCopyrightIndex(const QString& indexFolder, uint64_t maxPackages);

}  // namespace orvix::app::testing
