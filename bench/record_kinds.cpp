// Prints, for each kind of file in the robot's page storage, how many
// records got text and how many did not, so that a reader that stops
// working shows in the main job's output:
//
//   record_kinds <base folder>
//   pdf: 31 with text, 2 without
//   (no extension): 1180 with text, 0 without
//
// The kind is the lower-case file-name extension ("(no extension)" for
// none); folders, and records of web pages, are not counted. The storage
// is only read. Exits 1 when there is no page storage; --help prints the
// usage, and any other option is refused with it (status 2).
#include <QFileInfo>
#include <cstdio>

#include "command_line.h"
#include "record_kinds_count.h"

using namespace orvix;

namespace {
constexpr char kUsage[] = "Usage: record_kinds <base folder>\n";
}

int main(int argc, char** argv) {
  if (const int status = bench::helpOrUnknownOption(argc, argv, kUsage); status >= 0) return status;
  if (argc != 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  const QString base = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
  const auto kinds = bench::countRecordKinds(base);
  if (!kinds) {
    fprintf(stderr, "record_kinds: no page storage in %s\n", argv[1]);
    return 1;
  }
  for (auto it = kinds->cbegin(); it != kinds->cend(); ++it)
    printf("%s: %d with text, %d without\n", it.key().toUtf8().constData(), it->withText, it->without);
  return 0;
}
