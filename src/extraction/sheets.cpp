/*
 * Turns table-like text into rows of cells, and writes single quoted fields.
 * sheetWithContentsOfFile picks the format from the extension, decodes the file and sends CSV, TSV
 * and ID2XF to the Tokenizer and BibTeX to BibTeXEntriesNamed, whose field names become the first
 * row. The Tokenizer settles one separator for the whole text before it cuts cells. The BibTeX
 * parser goes through the text once, so a macro works only for values after its definition. Column
 * count, header flag and separator come back through optional pointers.
 */
#include "extraction/sheets.h"

#include <QVariant>

#include "extraction/metadata_store.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// In "\r\n" each unit counts as a line end; the empty row between them is dropped by endRow, so no
// blank row appears. A byte order mark (0xFEFF) at the start is passed over the same way.
bool isLineEnd(char16_t c) {
  return c == 0x0003 || c == u'\n' || c == 0x000C || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0xFFFC ||
         c == 0xFEFF;
}

bool isWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0C || c == 0xA0; }

bool containsLetter(const QString& s) {
  for (QChar c : s) {
    if (c.isLetter()) return true;
  }
  return false;
}

// The separated-value tokenizer over one text.
class Tokenizer {
 public:
  // Keeps a pointer into the text's buffer without copying, so the text must outlive the object.
  // The separator is chosen in the body, once the members chooseSeparator reads are set.
  Tokenizer(const QString& text, bool preferTabs, bool quoted, uint64_t maxRows)
      : u_(reinterpret_cast<const char16_t*>(text.constData())),
        n_(text.size()),
        quoted_(quoted),
        maxRows_(maxRows) {
    separator_ = chooseSeparator(preferTabs);
  }

  char16_t separator() const { return separator_; }
  uint64_t columns() const { return columns_; }
  bool anyFirstField() const { return anyFirstField_; }

  // Cells are cut as ranges from fieldStart_ to the current index. With quotes on, in a;"b;c" the
  // quote at index 2 stands at fieldStart_, so the separator at index 4 is passed over and the
  // cells are a and b;c. rows_ is not reset, so one object runs once.
  QList<QStringList> run() {
    fieldStart_ = 0;
    for (qsizetype i = 0; i < n_ && !done_;) {
      const char16_t c = u_[i];
      const bool last = i == n_ - 1;
      if (quoted_ && inQuoted_) {
        if (c == u'"') {
          // The tests below read up to u_[i + 2], so a quote among the last two units is taken as
          // the closing one here.
          if (i >= n_ - 2) {
            inQuoted_ = false;
            if (last) {
              endField(n_);
              endRow();
            }
            ++i;
            continue;
          }
          if (u_[i + 1] == u'"') {
            // A doubled quote before a separator can be read two ways. In "a"";b" a closing quote
            // follows, so the pair is an escape and the cell is a";b. In "a"";b with a line end
            // after b none follows, so the first quote closes and the cells are a" and b.
            if (u_[i + 2] == separator_ && !closingQuoteAhead(i + 2)) {
              inQuoted_ = false;  // the first quote of the pair ends the quoted part
              ++i;
              continue;
            }
            escapes_ = true;
            i += 2;
            continue;
          }
          inQuoted_ = false;
          ++i;
          continue;
        }
        if (last) {
          endField(n_);
          endRow();
        }
        ++i;
        continue;
      }
      if (last) {
        // The last unit ends the row; unless it is a line end it belongs to
        // the last field (a separator included).
        if (isLineEnd(c)) {
          lineEnd(i);
        } else {
          endField(n_);
          endRow();
        }
        ++i;
        continue;
      }
      if (quoted_ && c == u'"' && i == fieldStart_) {
        inQuoted_ = true;
        ++i;
        continue;
      }
      if (c == separator_) {
        endField(i);
        fieldStart_ = i + 1;
        afterSeparator_ = true;
        ++i;
        continue;
      }
      if (isLineEnd(c)) {
        lineEnd(i);
        ++i;
        continue;
      }
      afterSeparator_ = false;
      ++i;
    }
    return rows_;
  }

 private:
  // Quoted parts are left out of the count when quotes are on. Without preferTabs, tabs must
  // outnumber both others: 4 tabs against 4 commas gives the comma. With preferTabs one tab is
  // enough. The comma beats the semicolon only when strictly more frequent, so a text with no
  // separator at all gets the semicolon.
  char16_t chooseSeparator(bool preferTabs) const {
    if (n_ == 0) return u';';
    uint64_t semicolons = 0, commas = 0, tabs = 0;
    bool inQuote = false;
    for (qsizetype i = 0; i < n_; ++i) {
      const char16_t c = u_[i];
      if (quoted_ && c == u'"') {
        if (inQuote && i + 1 < n_ && u_[i + 1] == u'"') {
          ++i;  // a doubled quote inside quotes
          continue;
        }
        inQuote = !inQuote;
        continue;
      }
      if (inQuote) continue;
      if (c == u';') ++semicolons;
      else if (c == u',') ++commas;
      else if (c == u'\t') ++tabs;
    }
    if ((tabs <= commas || tabs <= semicolons) && (!preferTabs || tabs == 0)) {
      return commas > semicolons ? u',' : u';';
    }
    return u'\t';
  }

  // Whether a closing quote (a quote followed by the separator, a line end
  // or the end of the text) lies ahead of `from` before a line end, the end
  // or a quote followed by anything else; doubled quotes are passed over.
  // A search that starts inside the stretch the previous one walked ends
  // where that one ended, so its answer is reused: no text is walked twice.
  bool closingQuoteAhead(qsizetype from) {
    if (from > lastSearchStart_ && from <= lastSearchEnd_) return lastSearchFound_;
    lastSearchStart_ = from;
    qsizetype i = from;
    bool found = false;
    while (i < n_) {
      const char16_t c = u_[i];
      if (isLineEnd(c)) break;
      if (c == u'"') {
        if (i + 1 >= n_) {
          found = true;
          break;
        }
        const char16_t next = u_[i + 1];
        if (next == u'"') {
          i += 2;
          continue;
        }
        found = next == separator_ || isLineEnd(next);
        break;
      }
      ++i;
    }
    lastSearchEnd_ = i;
    lastSearchFound_ = found;
    return found;
  }

  // A separator right before the line end adds no empty cell: a;b; with a line end after it gives
  // a and b. A blank line adds none either, so its row is empty and endRow drops it.
  void lineEnd(qsizetype at) {
    if (!(afterSeparator_ && at == fieldStart_)) {
      if (at > fieldStart_ || !row_.isEmpty()) endField(at);
    }
    endRow();
    fieldStart_ = at + 1;
  }

  void endField(qsizetype end) {
    // Only a view into the text; both branches below give the cell storage of its own, as the rows
    // may outlive the text.
    QString field = QString::fromRawData(reinterpret_cast<const QChar*>(u_ + fieldStart_), end - fieldStart_);
    if (quoted_ && field.size() >= 2 && field.startsWith(u'"') && field.endsWith(u'"')) {
      field = field.mid(1, field.size() - 2);
      if (escapes_) field.replace(QLatin1String("\"\""), QLatin1String("\""));
    } else {
      field = QString(field.constData(), field.size());  // own copy
    }
    row_ << (field.isEmpty() ? QString(QLatin1String("")) : field);
    escapes_ = false;
    inQuoted_ = false;
    afterSeparator_ = false;
  }

  // Rows whose cells are all empty are dropped but still count for the width: a line of ;; gives 2
  // columns and no row. maxRows_ counts kept rows, and 0 means no limit.
  void endRow() {
    columns_ = std::max<uint64_t>(columns_, static_cast<uint64_t>(row_.size()));
    bool keep = false;
    for (const QString& f : row_) keep = keep || !f.isEmpty();
    if (!row_.isEmpty() && !row_.first().isEmpty()) anyFirstField_ = true;
    if (keep) {
      rows_ << row_;
      if (maxRows_ && static_cast<uint64_t>(rows_.size()) >= maxRows_) done_ = true;
    }
    row_ = QStringList();
    row_.reserve(static_cast<qsizetype>(std::min<uint64_t>(columns_, 256)));  // rows tend to be alike
    afterSeparator_ = false;
    escapes_ = false;
    inQuoted_ = false;
  }

  const char16_t* u_;
  qsizetype n_;
  bool quoted_;
  uint64_t maxRows_;
  char16_t separator_ = u';';
  QList<QStringList> rows_;
  QStringList row_;
  qsizetype fieldStart_ = 0;
  bool inQuoted_ = false;
  bool escapes_ = false;
  bool afterSeparator_ = false;
  bool done_ = false;
  uint64_t columns_ = 0;
  bool anyFirstField_ = false;
  qsizetype lastSearchStart_ = -1;
  qsizetype lastSearchEnd_ = -1;
  bool lastSearchFound_ = false;
};

// --- BibTeX --------------------------------------------------------------------

// The end of a group that starts at `open` ("{" or "\""): the index of its
// closing unit, or the end of the text.
qsizetype groupEnd(const QString& t, qsizetype open) {
  const qsizetype n = t.size();
  if (t[open] == u'{') {
    int depth = 0;
    for (qsizetype i = open; i < n; ++i) {
      if (t[i] == u'{') ++depth;
      else if (t[i] == u'}' && --depth == 0) return i;
    }
    return n;
  }
  // A quote inside braces does not close the value: "a {"} b" holds a {"} b. A stray closing brace
  // leaves the depth at 0, so the final quote is still found.
  int depth = 0;
  for (qsizetype i = open + 1; i < n; ++i) {
    if (t[i] == u'{') ++depth;
    else if (t[i] == u'}') depth = std::max(0, depth - 1);
    else if (t[i] == u'"' && depth == 0) return i;
  }
  return n;
}

// Reduces a raw value to plain text. A backslash goes with the letters after it and one more unit,
// braces go while their content stays, and text between dollar signs goes unless it stands in
// braces. {\bf Big} gives Big, and M\"{u}ller gives Muller.
QString cleanValue(const QString& raw, const QList<std::pair<QString, QString>>& macros) {
  QString out;
  out.reserve(raw.size());
  bool math = false;
  int depth = 0;
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const QChar c = raw[i];
    if (c == u'\\') {
      ++i;
      while (i < raw.size() && raw[i].isLetter()) ++i;
      continue;  // the loop's ++i drops the delimiter after the command
    }
    if (c == u'$') {
      math = !math;
      continue;
    }
    if (c == u'{') {
      ++depth;
      continue;
    }
    if (c == u'}') {
      depth = std::max(0, depth - 1);
      continue;
    }
    if (math && depth == 0) continue;
    out += c;
  }
  for (const auto& [name, text] : macros) {
    if (!name.isEmpty()) out.replace(name, text);
  }
  out.replace(QLatin1String("''"), QLatin1String("\""));
  out.replace(QLatin1String("``"), QLatin1String("\""));
  return text::stringByRemovingMultipleWhiteSpaces(text::stringByTrimmingWhiteSpaces(out));
}

}  // namespace

int sheetFormatOfFile(const QString& path) {
  const QString e = text::pathExtension(path).toUpper();
  if (e == QLatin1String("CSV")) return kSheetCSV;
  if (e == QLatin1String("TSV") || e == QLatin1String("TDF") || e == QLatin1String("TAB")) return kSheetTSV;
  if (e == QLatin1String("ID2XF")) return kSheetID2XF;
  if (e == QLatin1String("BIB")) return kSheetBibTeX;
  return kSheetNone;
}

// definition is only ever set to true, when no row has text in its first cell (an empty text
// included), so the caller has to set it to false beforehand.
QList<QStringList> valuesSeparatedByTab(const QString& text, const SheetSplitOptions& options) {
  Tokenizer tokenizer(text, options.preferTabs, options.quoted, options.maxRows);
  QList<QStringList> rows = tokenizer.run();
  if (options.numberOfColumns) *options.numberOfColumns = tokenizer.columns();
  if (options.definition && !tokenizer.anyFirstField()) *options.definition = true;
  if (options.separator) *options.separator = QString(QChar(tokenizer.separator()));
  return rows;
}

std::optional<QList<QStringList>> sheetWithContentsOfFile(const QString& path, uint64_t encoding,
                                                          uint64_t* usedEncoding, uint64_t maxRows,
                                                          bool* definition, uint64_t* columns) {
  if (definition) *definition = false;
  if (columns) *columns = 0;
  if (usedEncoding) *usedEncoding = 0;
  const int format = sheetFormatOfFile(path);
  if (format == kSheetNone) return std::nullopt;
  const QString text = text::stringWithContentsOfFile(path, encoding, usedEncoding);
  if (text.isNull()) return std::nullopt;
  if (format == kSheetCSV || format == kSheetTSV) {
    bool tokenizerHeader = false;
    QList<QStringList> rows = valuesSeparatedByTab(
        text, {.quoted = true, .maxRows = maxRows, .numberOfColumns = columns, .definition = &tokenizerHeader});
    if (definition) {
      // Tried in order: no first cell with text, an attribute stored for the file, then a guess
      // from the top two rows. Name, Year over Ada, 1815 is a header, since each top cell has a
      // letter and 1815 has none; two rows of words are not. With maxRows 1 there is no second row
      // to guess from.
      if (tokenizerHeader) {
        *definition = true;
      } else if (VXMetaDataStore::objectForKey(QString::fromLatin1(kSheetHeaderAttribute), path, true).isValid()) {
        *definition = true;
      } else if (rows.size() > 1) {
        bool firstAllLetters = true;
        for (const QString& cell : rows[0]) firstAllLetters = firstAllLetters && containsLetter(cell);
        bool secondHasNone = false;
        for (const QString& cell : rows[1]) secondHasNone = secondHasNone || !containsLetter(cell);
        *definition = firstAllLetters && secondHasNone;
      }
    }
    return rows;
  }
  if (format == kSheetID2XF) {
    QList<QStringList> rows =
        valuesSeparatedByTab(text, {.preferTabs = true, .maxRows = maxRows, .numberOfColumns = columns});
    if (definition) *definition = true;
    return rows;
  }
  QStringList keys;
  const QList<QMap<QString, QString>> entries = BibTeXEntriesNamed(text, QString(), &keys);
  QList<QStringList> rows;
  rows << keys;
  for (const QMap<QString, QString>& entry : entries) {
    QStringList row;
    for (const QString& key : keys) row << entry.value(key, QString(QLatin1String("")));
    rows << row;
  }
  if (columns) *columns = static_cast<uint64_t>(keys.size());
  if (definition) *definition = true;
  return rows;
}

// Collects one map per entry, with the citation key under "@". @book{k1, title = {A {B} C}, year =
// 1999} gives k1 under "@", A B C as title and 1999 as year. An empty type accepts entries of
// whatever type, and types are compared without regard to case.
QList<QMap<QString, QString>> BibTeXEntriesNamed(const QString& t, const QString& type, QStringList* keys) {
  enum class Current { None, Entry, Macros };
  QList<QMap<QString, QString>> result;
  QStringList names;
  QList<std::pair<QString, QString>> macros;
  QMap<QString, QString> entry;
  Current current = Current::None;
  bool collecting = false;  // field names of this entry go to the key list
  const qsizetype n = t.size();
  qsizetype fieldStart = -1;

  // Runs at a new @, at a closing brace or parenthesis and at the end of the text, so an entry
  // left unclosed is still returned. Going back to None keeps it from being added twice.
  auto finishEntry = [&] {
    if (current == Current::Entry) result << entry;
    entry.clear();
    current = Current::None;
    collecting = false;
  };
  auto skipWhite = [&](qsizetype i) {
    while (i < n && isWhite(t[i].unicode())) ++i;
    return i;
  };

  for (qsizetype i = 0; i < n;) {
    const QChar c = t[i];
    if (c == u'@') {
      finishEntry();
      qsizetype open = i + 1;
      while (open < n && t[open] != u'(' && t[open] != u'{') ++open;
      if (open >= n) break;
      const QString entryType = t.mid(i + 1, open - i - 1);
      fieldStart = open + 1;
      if (entryType.isEmpty()) {
        current = Current::None;
      } else if (entryType.compare(QLatin1String("string"), Qt::CaseInsensitive) == 0) {
        current = Current::Macros;
      } else {
        // Names are gathered for entries of other types too, so keys may list fields that no
        // returned entry has.
        collecting = true;
        current = (!type.isEmpty() && entryType.compare(type, Qt::CaseInsensitive) != 0) ? Current::None
                                                                                           : Current::Entry;
        // The citation key runs to the next ",".
        qsizetype k = open + 1;
        while (k < n && t[k] != u',' && t[k] != u'(' && t[k] != u')' && t[k] != u':' && t[k] != u'=' &&
               t[k] != u'{' && t[k] != u'}') {
          ++k;
        }
        // Without a comma here there is no citation key, as in @misc{title = {X}}; fieldStart then
        // stays just after the brace and title is read as a field.
        if (k < n && t[k] == u',') {
          if (!names.contains(QStringLiteral("@"))) names << QStringLiteral("@");
          if (current == Current::Entry) entry.insert(QStringLiteral("@"), t.mid(open + 1, k - open - 1));
          fieldStart = k + 1;
        }
      }
      i = fieldStart;
      continue;
    }
    if (c == u'=' && fieldStart >= 0) {
      const QString name = text::stringByTrimmingWhiteSpaces(t.mid(fieldStart, i - fieldStart));
      qsizetype v = skipWhite(i + 1);
      QString raw;
      qsizetype after = v;
      if (v < n && (t[v] == u'"' || t[v] == u'{')) {
        const qsizetype end = groupEnd(t, v);
        raw = t.mid(v + 1, end - v - 1);
        after = std::min(end + 1, n);
      } else {
        qsizetype end = v;
        while (end < n && t[end] != u',' && t[end] != u')' && t[end] != u'}') ++end;
        raw = t.mid(v, end - v);
        after = end;
      }
      if (!name.isEmpty()) {
        // Macros are stored already cleaned, with earlier ones applied. After @string{acm = "ACM
        // Press"}, publisher = acm gives ACM Press.
        const QString value = cleanValue(raw, macros);
        if (current == Current::Macros) {
          macros << std::make_pair(name, value);
        } else {
          if (collecting && !names.contains(name)) names << name;
          if (current == Current::Entry) entry.insert(name, value);
        }
      }
      after = skipWhite(after);
      if (after < n && t[after] == u',') ++after;
      fieldStart = skipWhite(after);
      i = after;
      continue;
    }
    if (c == u',') {
      fieldStart = skipWhite(i + 1);
      i = fieldStart;
      continue;
    }
    if (c == u')' || c == u'}') {
      finishEntry();
      fieldStart = skipWhite(i + 1);
      i = fieldStart;
      continue;
    }
    if (c == u'{' || c == u'"') {
      i = std::min(groupEnd(t, i) + 1, n);
      continue;
    }
    ++i;
  }
  finishEntry();
  if (keys) *keys = names;
  return result;
}

// Writes a"b as "a""b", the doubling the Tokenizer undoes when quotes are on, then a semicolon or,
// for the last field of a row, a line end.
void appendDoubleQuotedField(QString& line, const QString& field, bool separator) {
  line += u'"';
  if (!field.isEmpty()) {
    QString inner = field;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    line += inner;
  }
  line += u'"';
  line += separator ? u';' : u'\n';
}

}  // namespace orvix::extraction
