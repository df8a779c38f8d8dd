// Separated-value sheets, ID2XF exports and BibTeX bibliographies read into
// tables: rows of string fields, with a header flag and a column count.
//
//   uint64_t columns = 0;
//   bool header = false;
//   std::optional<QList<QStringList>> rows =
//       sheetWithContentsOfFile(path, 0xFFFFFFFF, nullptr, 1000, &header, &columns);
//
// The tokenizer works in one pass over the text's UTF-16 units; its
// look-ahead for closing quotes remembers where the last search ended, so a
// text full of doubled quotes costs linear time.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orvix::extraction {

enum SheetFormat : int { kSheetNone = 0, kSheetCSV = 1, kSheetTSV = 2, kSheetID2XF = 3, kSheetBibTeX = 4 };

// The format by the path's extension: CSV; TSV, TDF, TAB; ID2XF; BIB.
int sheetFormatOfFile(const QString& path);

// The rows of a sheet file, or nothing for an unknown format or an
// unreadable file. `maxRows` 0 means no limit (BibTeX files take none).
std::optional<QList<QStringList>> sheetWithContentsOfFile(const QString& path, uint64_t encoding,
                                                          uint64_t* usedEncoding, uint64_t maxRows,
                                                          bool* definition, uint64_t* columns);

// How valuesSeparatedByTab splits a text, and where it reports what it
// found. The out values may be null; `definition` is only ever set to true
// (when no row has a non-empty first field).
struct SheetSplitOptions {
  bool preferTabs = false;  // favour tabs
  bool quoted = false;      // honour double quotes
  uint64_t maxRows = 0;     // stop after this many rows; 0: no limit
  uint64_t* numberOfColumns = nullptr;
  bool* definition = nullptr;
  QString* separator = nullptr;
};

// Splits text into rows and fields. The separator (tab, comma or semicolon)
// is detected.
QList<QStringList> valuesSeparatedByTab(const QString& text, const SheetSplitOptions& options);

// BibTeX entries (field name → cleaned value, the citation key under "@"),
// only those of type `type` (ignoring case) when one is given. `keys`
// receives every field name in first-seen order, also those of skipped
// entries.
QList<QMap<QString, QString>> BibTeXEntriesNamed(const QString& text, const QString& type, QStringList* keys);

// Appends the field in double quotes (inner quotes doubled) and ";" when
// more fields follow, else a line feed.
void appendDoubleQuotedField(QString& line, const QString& field, bool separator);

}  // namespace orvix::extraction
