// The format table: one file per common format, each with a made-up word
// planted in its body (and a made-up title where the format has one), and
// what the index must hold of it once the real robot has read it. The rows
// are kept by kind of file, one source file each
// (format_table_<kind>_rows.cpp); makers that several kinds use are in
// format_table_makers.cpp. The tests that run the table are in
// src/robot/format_table_test.cpp.
//
// To add a format: write a maker for its file (or copy a small file from
// testdata/) and add a row to the list of its kind.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "robot/page_records.h"
#include "robot/testing/robot_test_support.h"

namespace orvix::robot::format_table {

inline const QString Testdata = QStringLiteral(ORVIX_TESTDATA_DIR);
inline const QString TestingScripts = QStringLiteral(ORVIX_SOURCE_DIR "/src/robot/testing/");

enum class Reader { Robot, Helper };
enum class Outcome {
  Text,          // the body word finds the file
  NotSupported,  // "Not supported" on standard error, titled by its name, no text
  Failed,        // "Failed: <path> (<reason>)" on standard error, titled by its name
  Truncated,     // "Truncated: <path> (<reason>)" on standard error, and the body word finds the file
};

using Maker = std::function<void(const QString& path)>;

struct FormatRow {
  const char* kind;
  QString file;                  // relative to the fixture folder
  Maker make;                    // writes the file (and any folders above it)
  QString bodyWord;              // planted in the body, or for media in the metadata (empty: none)
  std::optional<QString> title;  // the record's title; nothing: not checked yet
  Reader reader;
  Outcome outcome = Outcome::Text;
  std::vector<std::pair<uint32_t, QString>> attributes = {};  // record key and value, as the index keeps them
  std::optional<QDateTime> creation = {};                     // the record's 'CREA'
  QStringList moreWords = {};  // further words that find the file (an attachment's, a forwarded message's)
  QStringList absentWords = {};  // words that must not find it (a message's header read as text)
};

// --- Makers that rows of several kinds use ----------------------------------------

void writeBytes(const QString& path, const QByteArray& bytes);
Maker bytes(const QByteArray& data);
// A copy of a file of testdata/.
Maker fixture(const QString& name);
// The first `keep` bytes of a file of testdata/ (as `head -c` cuts it);
// a negative `keep`: all but that many of its last bytes.
Maker fixtureHead(const QString& name, qsizetype keep);
// `text` in `encoding` (a name QStringEncoder knows) after `prefix`.
Maker encoded(const QString& text, const char* encoding, const QByteArray& prefix = {});
// A ZIP archive of (name, content) members, the first one stored (EPUB and
// OpenDocument want "mimetype" first and uncompressed).
Maker zipped(const QList<std::pair<QString, QByteArray>>& members);
// A run of a fixture tool; a failure fails the test with the tool's output.
void runTool(const QString& program, const QStringList& args);
// A run of a fixture tool in `folder` with its standard output into `output`
// (when given).
void runToolIn(const QString& folder, const QString& program, const QStringList& args, const QString& output = {});
// A file of this machine's Debian packages, copied as it is, or decompressed,
// converted to `encoding` and compressed again; `cut`: its first half.
Maker debianFile(const QString& source, const QString& encoding = {}, bool cut = false);
Maker gzipped(const QByteArray& data);
// A manual page in troff holding `word` in bold.
QByteArray manualPage(const QString& word);

// --- The rows, by kind of file ------------------------------------------------------

std::vector<FormatRow> textRows();
std::vector<FormatRow> mailRows();
std::vector<FormatRow> officeRows();
std::vector<FormatRow> documentRows();
std::vector<FormatRow> mediaRows();
std::vector<FormatRow> manualPageRows();

// Every row of the table.
inline std::vector<FormatRow> formatRows() {
  std::vector<FormatRow> rows;
  for (auto kind : {textRows, mailRows, officeRows, documentRows, mediaRows, manualPageRows}) {
    std::vector<FormatRow> more = kind();
    rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rows;
}

}  // namespace orvix::robot::format_table
