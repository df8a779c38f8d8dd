// The kinds of file the extraction library reads itself: spreadsheets and
// presentations in Office Open XML (ZIP members), binary Excel and
// PowerPoint (catdoc's xls2csv and catppt), PostScript (Ghostscript's text
// device), DjVu (djvulibre's djvutxt and djvused), iWork (libetonyek's
// tools) and compressed manual pages. Each is one entry of the registry.
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>

#include "extraction/compound_file.h"
#include "extraction/kind_readers.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "storage/data_compression.h"
#include "text/string_construction.h"

namespace orvix::extraction::kinds {
namespace {

// Text kept while a reader collects it; the service cuts "Text" to
// kMaximumTextLength anyway, so more is never worth holding.
constexpr qsizetype kCollectedTextLimit = kMaximumTextLength + 1;

// Members named `prefix` + number + ".xml", in the order of their numbers
// ("slide2.xml" before "slide10.xml").
QStringList numberedMembers(const QStringList& names, const QString& prefix) {
  static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.xml$"));
  QList<std::pair<int, QString>> found;
  for (const QString& name : names) {
    if (!name.startsWith(prefix)) continue;
    const QRegularExpressionMatch m = numbered.match(name.mid(prefix.size()));
    if (m.hasMatch()) found.append({m.captured(1).toInt(), name});
  }
  std::sort(found.begin(), found.end());
  QStringList out;
  for (const auto& [number, name] : found) out << name;
  return out;
}

// The text of DrawingML or SpreadsheetML runs: the characters of every
// `textElement`, a line after every `paragraphElement`. Phonetic runs
// ("rPh") are no text.
void appendRunsText(const QByteArray& xml, QStringView textElement, QStringView paragraphElement, QString& text) {
  QXmlStreamReader reader(xml);
  int inText = 0;
  int phonetic = 0;
  while (!reader.atEnd() && text.size() < kCollectedTextLimit) {
    reader.readNext();
    if (reader.isStartElement()) {
      if (reader.qualifiedName() == textElement) ++inText;
      else if (reader.name() == u"rPh") ++phonetic;
      else if (reader.qualifiedName() == u"a:br") text += u'\n';
    } else if (reader.isEndElement()) {
      if (reader.qualifiedName() == textElement) --inText;
      else if (reader.name() == u"rPh") --phonetic;
      else if (reader.qualifiedName() == paragraphElement) text += u'\n';
    } else if (reader.isCharacters() && inText > 0 && phonetic == 0) {
      text += reader.text();
    }
  }
}

// The strings of xl/sharedStrings.xml in their order ("si" items).
QStringList sharedStrings(const QByteArray& xml) {
  QStringList strings;
  QXmlStreamReader reader(xml);
  QString current;
  int inText = 0, phonetic = 0;
  qsizetype total = 0;
  while (!reader.atEnd() && total < kCollectedTextLimit) {
    reader.readNext();
    if (reader.isStartElement()) {
      if (reader.name() == u"si") current.clear();
      else if (reader.name() == u"t") ++inText;
      else if (reader.name() == u"rPh") ++phonetic;
    } else if (reader.isEndElement()) {
      if (reader.name() == u"si") {
        total += current.size();
        strings << current;
      } else if (reader.name() == u"t") --inText;
      else if (reader.name() == u"rPh") --phonetic;
    } else if (reader.isCharacters() && inText > 0 && phonetic == 0) {
      current += reader.text();
    }
  }
  return strings;
}

// One worksheet: a line per row, its cells' values separated by tabs
// (shared strings looked up, inline strings and formula results as written).
void appendSheetText(const QByteArray& xml, const QStringList& shared, QString& text) {
  QXmlStreamReader reader(xml);
  QString cellType, value;
  bool inValue = false, firstCell = true;
  int inInlineText = 0, phonetic = 0;
  while (!reader.atEnd() && text.size() < kCollectedTextLimit) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QStringView name = reader.name();
      if (name == u"row") {
        firstCell = true;
      } else if (name == u"c") {
        cellType = reader.attributes().value(QLatin1String("t")).toString();
        value.clear();
      } else if (name == u"v") {
        inValue = true;
      } else if (name == u"t") {
        ++inInlineText;
      } else if (name == u"rPh") {
        ++phonetic;
      }
    } else if (reader.isEndElement()) {
      const QStringView name = reader.name();
      if (name == u"v") {
        inValue = false;
      } else if (name == u"t") {
        --inInlineText;
      } else if (name == u"rPh") {
        --phonetic;
      } else if (name == u"c") {
        QString cell = value;
        if (cellType == QLatin1String("s")) {
          bool ok = false;
          const int index = value.trimmed().toInt(&ok);
          cell = ok && index >= 0 && index < shared.size() ? shared.at(index) : QString();
        }
        if (!cell.isEmpty()) {
          if (!firstCell) text += u'\t';
          text += cell;
          firstCell = false;
        }
      } else if (name == u"row") {
        if (!firstCell) text += u'\n';
      }
    } else if (reader.isCharacters() && (inValue || inInlineText > 0) && phonetic == 0) {
      value += reader.text();
    }
  }
}

// The sheet names of xl/workbook.xml, one line.
QString sheetNames(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  QStringList names;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement() && reader.name() == u"sheet")
      names << reader.attributes().value(QLatin1String("name")).toString();
  }
  return names.join(u'\t');
}

std::optional<QVariantMap> readSpreadsheetXML(const QString& path) {
  const std::optional<QStringList> names = zipMemberNames(path);
  const QStringList sheets = names ? numberedMembers(*names, QStringLiteral("xl/worksheets/sheet")) : QStringList();
  if (sheets.isEmpty()) return failedWith({QStringLiteral("no worksheet in xl/worksheets")});
  QStringList shared;
  if (const std::optional<QByteArray> xml = zipMember(path, QStringLiteral("xl/sharedStrings.xml")))
    shared = sharedStrings(*xml);
  QString text;
  if (const std::optional<QByteArray> xml = zipMember(path, QStringLiteral("xl/workbook.xml")))
    text = sheetNames(*xml) + u'\n';
  for (const QString& sheet : sheets) {
    if (text.size() >= kCollectedTextLimit) break;
    if (const std::optional<QByteArray> xml = zipMember(path, sheet)) appendSheetText(*xml, shared, text);
  }
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  if (const std::optional<QByteArray> core = zipMember(path, QStringLiteral("docProps/core.xml")))
    addCoreProperties(*core, map);
  return map;
}

// Every slide, each followed by its speaker notes.
std::optional<QVariantMap> readPresentationXML(const QString& path) {
  const std::optional<QStringList> names = zipMemberNames(path);
  const QStringList slides = names ? numberedMembers(*names, QStringLiteral("ppt/slides/slide")) : QStringList();
  if (slides.isEmpty()) return failedWith({QStringLiteral("no slide in ppt/slides")});
  const QStringList notes = numberedMembers(*names, QStringLiteral("ppt/notesSlides/notesSlide"));
  QString text;
  for (qsizetype i = 0; i < slides.size() && text.size() < kCollectedTextLimit; ++i) {
    if (const std::optional<QByteArray> xml = zipMember(path, slides[i]))
      appendRunsText(*xml, u"a:t", u"a:p", text);
    if (i < notes.size()) {
      if (const std::optional<QByteArray> xml = zipMember(path, notes[i])) appendRunsText(*xml, u"a:t", u"a:p", text);
    }
  }
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  if (const std::optional<QByteArray> core = zipMember(path, QStringLiteral("docProps/core.xml")))
    addCoreProperties(*core, map);
  return map;
}

std::optional<QVariantMap> readWithTool(const QString& program, const QStringList& arguments, const QString& path,
                                        bool doubleDash) {
  QStringList reasons;
  if (std::optional<QString> text = toolText(program, arguments, path, doubleDash, reasons)) return withText(*text);
  return failedWith(reasons);
}

// The summary properties (title, author, keywords …) of a compound file.
void addSummaryProperties(const QByteArray& data, QVariantMap& map) {
  const std::optional<CompoundFile> file = CompoundFile::open(data);
  if (!file) return;
  if (const std::optional<QByteArray> summary = file->stream(u"\u0005SummaryInformation")) {
    const QVariantMap properties = summaryProperties(*summary);
    for (auto it = properties.begin(); it != properties.end(); ++it) map.insert(it.key(), it.value());
  }
}

// Binary Excel: xls2csv's cells, tab-separated, with the summary properties.
std::optional<QVariantMap> readExcel(const QString& path) {
  std::optional<QVariantMap> map =
      readWithTool(QStringLiteral("xls2csv"),
                   {QStringLiteral("-d"), QStringLiteral("utf-8"), QStringLiteral("-q"), QStringLiteral("0"),
                    QStringLiteral("-c"), QStringLiteral("\t")},
                   path, false);
  if (!map) return map;
  if (const std::optional<QByteArray> data = readFile(path)) addSummaryProperties(*data, *map);
  return map;
}

// Binary PowerPoint: catppt's text, else (catppt finds nothing in some
// files, such as those LibreOffice writes) the text atoms of the document
// stream; with the summary properties.
std::optional<QVariantMap> readPowerPoint(const QString& path) {
  QStringList reasons;
  std::optional<QString> text =
      toolText(QStringLiteral("catppt"), {QStringLiteral("-d"), QStringLiteral("utf-8")}, path, false, reasons);
  const std::optional<QByteArray> data = readFile(path);
  QVariantMap map;
  if (data) addSummaryProperties(*data, map);
  if (!text || text->trimmed().isEmpty()) {
    const std::optional<CompoundFile> file = data ? CompoundFile::open(*data) : std::nullopt;
    const std::optional<QByteArray> stream = file ? file->stream(u"PowerPoint Document") : std::nullopt;
    if (stream) text = powerPointText(*stream);
    else if (!text) return failedWith(reasons << QStringLiteral("no PowerPoint Document stream"));
  }
  map.insert(QLatin1String(md::TextContent), *text);
  return map;
}

// A DSC comment's value ("%%Title: (Report)" or "%%Title: Report").
QString dscValue(const QByteArray& head, const QByteArray& key) {
  const qsizetype at = head.indexOf("\n" + key);
  if (at < 0) return {};
  const qsizetype start = at + 1 + key.size();
  qsizetype end = head.indexOf('\n', start);
  if (end < 0) end = head.size();
  QString value = QString::fromLatin1(head.mid(start, end - start)).trimmed();
  if (value.startsWith(u'(') && value.endsWith(u')')) value = value.mid(1, value.size() - 2);
  return value;
}

// PostScript through Ghostscript's text device (in its safe mode: a
// document may not open, delete or rename files); the title from the
// document's structuring comments.
std::optional<QVariantMap> readPostScript(const QString& path) {
  std::optional<QVariantMap> map =
      readWithTool(QStringLiteral("gs"),
                   {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"),
                    QStringLiteral("-dNOPAUSE"), QStringLiteral("-sDEVICE=txtwrite"), QStringLiteral("-sOutputFile=-")},
                   path, false);
  if (!map) return map;
  if (QFile file(path); file.open(QIODevice::ReadOnly)) {
    const QByteArray start = "\n" + file.read(16384).replace('\r', '\n');
    const QString title = dscValue(start, "%%Title:");
    if (!title.isEmpty()) map->insert(QLatin1String(md::Title), title);
  }
  return map;
}

// "key\t\"value\"" lines of djvused's print-meta.
void addDjVuMetadata(const QString& meta, QVariantMap& map) {
  for (const QString& line : meta.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype tab = line.indexOf(u'\t');
    if (tab < 0) continue;
    const QString key = line.left(tab).trimmed().toLower();
    QString value = line.mid(tab + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
    value.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
    if (value.isEmpty()) continue;
    if (key == QLatin1String("title")) map.insert(QLatin1String(md::Title), value);
    else if (key == QLatin1String("author")) map.insert(QLatin1String(md::Authors), QStringList{value});
    else if (key == QLatin1String("subject")) map.insert(QLatin1String(md::Subject), value);
    else if (key == QLatin1String("keywords"))
      map.insert(QLatin1String(md::Keywords), value.split(QRegularExpression(QStringLiteral("[,;]\\s*")), Qt::SkipEmptyParts));
  }
}

std::optional<QVariantMap> readDjVu(const QString& path) {
  std::optional<QVariantMap> map = readWithTool(QStringLiteral("djvutxt"), {}, path, false);
  if (!map) return map;
  QStringList ignored;  // a book without metadata is no failure
  if (std::optional<QString> meta =
          toolText(QStringLiteral("djvused"), {QStringLiteral("-u"), QStringLiteral("-e"), QStringLiteral("print-meta")},
                   path, false, ignored)) {
    addDjVuMetadata(*meta, *map);
  }
  return map;
}

// iWork documents are ZIP files (a "server.key" of another program is not
// one: nothing to read, and no failure).
std::optional<QVariantMap> readIWork(const QString& program, const QString& path) {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly) && !file.read(4).startsWith("PK\x03\x04")) return QVariantMap();
  return readWithTool(program, {}, path, false);
}

// A compressed manual page, read as its uncompressed file would be: its
// source as plain text, at most as much as the plain-text route reads.
std::optional<QVariantMap> readCompressedManualPage(const QString& path) {
  const std::optional<QByteArray> packed = readFile(path);
  if (!packed) return failedWith({QStringLiteral("not readable")});
  const std::optional<QByteArray> data = storage::dataByInflatingHead(*packed, qsizetype(kMaximumPlainTextFileSize) + 1);
  if (!data) return failedWith({QStringLiteral("not a readable gzip stream")});
  if (data->size() > qsizetype(kMaximumPlainTextFileSize)) {
    noteReading(ReadingNoteKind::Skipped,
                QStringLiteral("over %1 MB when uncompressed").arg((kMaximumPlainTextFileSize + 1) >> 20));
    return QVariantMap();
  }
  // Binary data under a manual page's name is no text.
  if (data->left(8192).count('\0') > 0) return QVariantMap();
  // UTF-8 when it is, else the plain-text route's 8-bit rule.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = utf8.decode(*data);
  return withText(utf8.hasError() ? text::stringWithEightBitFallback(*data, 0, nullptr) : text);
}

}  // namespace

void registerDocumentKinds(MetaDataImporter& importer) {
  importer.registerKind({.name = QStringLiteral("Spreadsheet XML"),
                         .extensions = {"xlsx", "xlsm", "xltx", "xltm"},
                         .mimeTypes = {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                                       "application/vnd.ms-excel.sheet.macroEnabled.12"},
                         .read = &readSpreadsheetXML});
  importer.registerKind({.name = QStringLiteral("Presentation XML"),
                         .extensions = {"pptx", "pptm", "ppsx", "ppsm", "potx", "potm"},
                         .mimeTypes = {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
                                       "application/vnd.ms-powerpoint.presentation.macroEnabled.12"},
                         .read = &readPresentationXML});
  importer.registerKind({.name = QStringLiteral("Excel"),
                         .extensions = {"xls", "xlt"},
                         .mimeTypes = {"application/vnd.ms-excel"},
                         .read = &readExcel,
                         .requiredTool = QStringLiteral("xls2csv"),
                         .toolPackage = QStringLiteral("catdoc")});
  importer.registerKind({.name = QStringLiteral("PowerPoint"),
                         .extensions = {"ppt", "pps", "pot"},
                         .mimeTypes = {"application/vnd.ms-powerpoint"},
                         .read = &readPowerPoint});
  importer.registerKind({.name = QStringLiteral("PostScript"),
                         .extensions = {"ps", "eps", "epsf", "epsi"},
                         .mimeTypes = {"application/postscript"},
                         .read = &readPostScript,
                         .requiredTool = QStringLiteral("gs"),
                         .toolPackage = QStringLiteral("ghostscript")});
  importer.registerKind({.name = QStringLiteral("DjVu"),
                         .extensions = {"djvu", "djv"},
                         .mimeTypes = {"image/vnd.djvu", "image/vnd.djvu+multipage"},
                         .read = &readDjVu,
                         .recordKind = RecordKind::Document,
                         .requiredTool = QStringLiteral("djvutxt"),
                         .toolPackage = QStringLiteral("djvulibre-bin")});
  for (const auto& [name, extension, mime, tool] :
       {std::tuple{"Pages", "pages", "application/vnd.apple.pages", "pages2text"},
        std::tuple{"Numbers", "numbers", "application/vnd.apple.numbers", "numbers2text"},
        std::tuple{"Keynote", "key", "application/vnd.apple.keynote", "key2text"}}) {
    const QString program = QString::fromLatin1(tool);
    importer.registerKind({.name = QString::fromLatin1(name),
                           .extensions = {QString::fromLatin1(extension)},
                           .mimeTypes = {QString::fromLatin1(mime)},
                           .read = [program](const QString& path) { return readIWork(program, path); },
                           .recordKind = RecordKind::Document,
                           .requiredTool = program,
                           .toolPackage = QStringLiteral("libetonyek-tools")});
  }
  importer.registerKind({.name = QStringLiteral("Compressed manual page"),
                         .read = &readCompressedManualPage,
                         .recordKind = RecordKind::Document,
                         .namePattern = QRegularExpression(QStringLiteral("\\.[1-9][a-z]{0,8}\\.gz$"))});
}

}  // namespace orvix::extraction::kinds
