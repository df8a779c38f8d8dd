// The robot's extraction readers, installed as robotMain installs them at
// start-up. The robot reads plain files in process and, without a helper
// beside it, every other file too: each row of the service's reader table
// must have its reader, or the files of that row would give no text.
#include <gtest/gtest.h>

#include "extraction/installation/reader_installation.h"
#include "extraction/mime_type_helper.h"

namespace orvix::robot {
namespace {

TEST(RobotReaderInstallation, EveryReaderRowHasItsReader) {
  extraction::installExtractionReaders();
  const QStringList missing = extraction::MIMETypeHelper::rowsWithoutReader();
  EXPECT_TRUE(missing.isEmpty()) << "rows without their reader: "
                                 << missing.join(QStringLiteral("; ")).toStdString();
}

}  // namespace
}  // namespace orvix::robot
