// Counts the records of the robot's page storage by kind of file, with and
// without text, and the size of their text: shared by record_kinds (which
// prints the table) and robot_bench (which measures extracted text and fails
// on records a reader should have filled).
//
//   const auto kinds = bench::countRecordKinds(base);   // nothing: no page storage
//   for (auto it = kinds->cbegin(); it != kinds->cend(); ++it)
//     printf("%s: %d with text, %d without\n", ...);
//
// The kind is the lower-case file-name extension ("(no extension)" for
// none); folders, and records of web pages, are not counted. The storage is
// only read.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orvix::bench {

struct KindCount {
  int withText = 0;
  int without = 0;
  uint64_t textBytes = 0;    // the records' text fields, UTF-8
  QStringList withoutPaths;  // the files whose records have no text
};

QString recordKindOfPath(const QString& path);

std::optional<QMap<QString, KindCount>> countRecordKinds(const QString& baseFolder);

}  // namespace orvix::bench
