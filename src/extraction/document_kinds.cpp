// The kinds of file the extraction library reads itself: spreadsheets and
// presentations in Office Open XML (ZIP members), binary Excel and
// PowerPoint (catdoc's xls2csv and catppt), PostScript (Ghostscript's text
// device), DjVu (djvulibre's djvutxt and djvused), iWork (libetonyek's
// tools) and compressed manual pages. Each is one entry of the registry.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>
#include <unicode/ucnv.h>

#include "extraction/compound_file.h"
#include "extraction/kind_readers.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "extraction/tool_runner.h"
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

// Whether a PostScript file is a resource rather than a document: a font
// (Type 1 in its binary segments, "%!PS-AdobeFont", "%!FontType1"), a CMap,
// an encoding, a procset or any other resource its first line names
// ("%!PS-Adobe-3.0 Resource-CMap"). Ghostscript prints no page of these.
bool isPostScriptResource(const QByteArray& head) {
  if (head.startsWith("\x80\x01")) return true;
  const QByteArray first = head.left(head.indexOf('\n')).trimmed();
  static const QRegularExpression resource(QStringLiteral("^%!(PS-AdobeFont|FontType1|PS-Adobe-\\d\\.\\d+\\s+Resource-)"));
  return resource.match(QString::fromLatin1(first)).hasMatch();
}

// Whether a PostScript program is a document that prints pages by its
// structuring comments: an EPS header on its first line, or a page comment
// ("%%Pages:", "%%Page:") at the start of a line. A library of procedures
// or a start-up file has none (it may well define or call "showpage", or
// write such comments from strings, so those tell nothing).
bool printsPages(const QString& path, const QByteArray& head) {
  if (head.left(head.indexOf('\n')).contains("EPSF")) return true;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return true;
  QByteArray carry = "\n";
  while (!file.atEnd()) {
    QByteArray block = carry + file.read(1 << 20);
    block.replace('\r', '\n');
    if (block.contains("\n%%Page")) return true;
    carry = block.right(8);
  }
  return false;
}

// PostScript through Ghostscript's text device (in its safe mode: a
// document may not open, delete or rename files); the title from the
// document's structuring comments. What the interpreter prints (its error
// reports, a document's own messages) goes to standard error, so that only
// the device's text is on standard output. A resource or a program that
// prints no page is what it is, no document that failed: it keeps its name
// (and a title its comments give) and has no text.
std::optional<QVariantMap> readPostScript(const QString& path) {
  QByteArray head;
  if (QFile file(path); file.open(QIODevice::ReadOnly)) head = file.read(16384);
  const QString title = dscValue("\n" + QByteArray(head).replace('\r', '\n'), "%%Title:");
  std::optional<QVariantMap> map;
  if (isPostScriptResource(head)) {
    map = QVariantMap();
  } else {
    QStringList reasons;
    const std::optional<QString> text =
        toolText(QStringLiteral("gs"),
                 {QStringLiteral("-q"), QStringLiteral("-dSAFER"), QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                  QStringLiteral("-sstdout=%stderr"), QStringLiteral("-sDEVICE=txtwrite"), QStringLiteral("-sOutputFile=-")},
                 path, false, reasons);
    if (text) map = withText(*text);
    else if (!printsPages(path, head)) map = QVariantMap();
    else return failedWith(reasons);
  }
  if (!title.isEmpty()) map->insert(QLatin1String(md::Title), title);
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

// --- Manual pages ---------------------------------------------------------

// Whether decoded source is a manual page in troff: a title request of the
// man (".TH") or mdoc (".Dd", ".Dt") macros near its start.
bool isManualPageSource(const QString& source) {
  static const QRegularExpression title(QStringLiteral("^[.'][ \\t]*(TH|Dd|Dt)(\\s|$)"),
                                        QRegularExpression::MultilineOption);
  return title.match(source.left(65536)).hasMatch();
}

// Whether a page only includes others (".so man2/ioctl_console.2"), with
// nothing else but comments and empty requests: an alias page, which has
// no text of its own, however many such lines it holds. The scan ends at
// the first line of anything else.
bool onlyIncludesAnother(const QString& source) {
  static const QRegularExpression include(QStringLiteral("^[.'][ \\t]*so[ \\t]+\\S+$"));
  static const QRegularExpression nothing(QStringLiteral("^([.'][ \\t]*)?(\\\\[\"#].*)?$"));
  bool included = false;
  for (const QStringView line : QStringView(source).tokenize(u'\n')) {
    const QString trimmed = line.trimmed().toString();
    if (include.match(trimmed).hasMatch()) included = true;
    else if (!nothing.match(trimmed).hasMatch()) return false;
  }
  return included;
}

// The Cyrillic code page of older Russian pages, which a detector easily
// takes for Latin-1 among so many ASCII requests: in Western 8-bit text the
// accented letters stand between ASCII ones, in Cyrillic text whole words
// are of letters from 0xC0 up. Lower-case letters, the most common, lie at
// 0xC0..0xDF in KOI8-R and at 0xE0..0xFF in Windows-1251. Null for any
// other text.
const char* cyrillicCodePage(const QByteArray& data) {
  qsizetype high = 0, inWords = 0, lowerKOI8 = 0, lowerWindows = 0, run = 0;
  for (qsizetype i = 0; i <= data.size(); ++i) {
    const uchar c = i < data.size() ? uchar(data[i]) : 0;
    if (c >= 0x80) ++high;
    if (c >= 0xC0) {
      ++run;
      ++(c < 0xE0 ? lowerKOI8 : lowerWindows);
      continue;
    }
    if (run >= 3) inWords += run;
    run = 0;
  }
  if (high < 16 || inWords * 10 < high * 6) return nullptr;
  return lowerKOI8 > lowerWindows ? "KOI8-R" : "windows-1251";
}

// Data in an ICU code page (one UTF-16 unit a byte at most for the 8-bit
// ones); null when ICU cannot convert it, or, `strict`, when a byte or
// sequence is not of that code page.
QString decodedWithCodePage(const QByteArray& data, const char* codePage, bool strict = false) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(codePage, &status);
  if (U_FAILURE(status)) return {};
  if (strict) ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<char16_t> out(size_t(data.size()) + 1);
  const int32_t n = U_SUCCESS(status) ? ucnv_toUChars(converter, out.data(), int32_t(out.size()), data.constData(),
                                                      int32_t(data.size()), &status)
                                      : 0;
  ucnv_close(converter);
  if (U_FAILURE(status)) return {};
  return QString(reinterpret_cast<const QChar*>(out.data()), n);
}

// The coding tag of a page's first two lines ("-*- coding: koi8-r -*-",
// "-*- mode: nroff; coding: latin-1 -*-"), as Emacs, groff's preconv and
// man-db read it.
const QRegularExpression& codingTag() {
  static const QRegularExpression tag(QStringLiteral("(-\\*-.*coding:\\s*)([A-Za-z0-9_.:-]+)"),
                                      QRegularExpression::CaseInsensitiveOption);
  return tag;
}

// The ICU converter for the encoding a coding tag names: a MIME or ICU name
// ("ISO-8859-1", "latin1", "KOI8-R", "utf-8", "cp1251", "EUC-JP"), or one
// of Emacs's own ("latin-1", "iso-latin-9", "cyrillic-koi8",
// "japanese-iso-8bit"), with or without its line-end suffix ("utf-8-unix").
// Empty for a name no converter knows.
QByteArray codePageOfCodingTag(const QString& tag) {
  QString name = tag.trimmed().toLower();
  for (const QLatin1String end : {QLatin1String("-unix"), QLatin1String("-dos"), QLatin1String("-mac")}) {
    if (name.endsWith(end)) {
      name.chop(end.size());
      break;
    }
  }
  if (name.startsWith(QLatin1String("iso-latin-"))) name.remove(0, 4);
  static const std::pair<const char*, const char*> kEmacsNames[] = {
      {"latin-0", "ISO-8859-15"},        {"latin-1", "ISO-8859-1"},         {"latin-2", "ISO-8859-2"},
      {"latin-3", "ISO-8859-3"},         {"latin-4", "ISO-8859-4"},         {"latin-5", "ISO-8859-9"},
      {"latin-6", "ISO-8859-10"},        {"latin-7", "ISO-8859-13"},        {"latin-8", "ISO-8859-14"},
      {"latin-9", "ISO-8859-15"},        {"latin-10", "ISO-8859-16"},       {"cyrillic-koi8", "KOI8-R"},
      {"cyrillic-iso-8bit", "ISO-8859-5"}, {"cyrillic-alternativnyj", "IBM866"}, {"greek-iso-8bit", "ISO-8859-7"},
      {"hebrew-iso-8bit", "ISO-8859-8"}, {"thai-tis620", "TIS-620"},        {"japanese-iso-8bit", "EUC-JP"},
      {"euc-japan", "EUC-JP"},           {"japanese-shift-jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
      {"chinese-iso-8bit", "GB2312"},    {"euc-china", "GB2312"},           {"cn-gb", "GB2312"},
      {"chinese-gbk", "GBK"},            {"chinese-big5", "Big5"},          {"cn-big5", "Big5"},
      {"korean-iso-8bit", "EUC-KR"},     {"euc-korea", "EUC-KR"},           {"mule-utf-8", "UTF-8"},
      {"utf-8-emacs", "UTF-8"},          {"prefer-utf-8", "UTF-8"},         {"utf-8-with-signature", "UTF-8"},
  };
  QByteArray codePage = name.toLatin1();
  for (const auto& [emacs, icu] : kEmacsNames) {
    if (codePage == emacs) codePage = icu;
  }
  UErrorCode status = U_ZERO_ERROR;
  const char* known = ucnv_getAlias(codePage.constData(), 0, &status);
  return U_SUCCESS(status) && known ? codePage : QByteArray();
}

// A page's text in its own encoding: UTF-8 when it is (a page converted
// to UTF-8 may keep the tag of its old encoding), else the encoding its
// coding tag names, when the data keeps to it, else KOI8-R or Windows-1251
// for Cyrillic text, else the 8-bit rule of plain text (ICU's detector;
// Latin-1 for older Western pages).
QString decodedManualPage(const QByteArray& data) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QString text = utf8.decode(data);
  if (!utf8.hasError()) return text;
  qsizetype second = data.indexOf('\n');
  if (second >= 0) second = data.indexOf('\n', second + 1);
  const QRegularExpressionMatch m = codingTag().match(QString::fromLatin1(data.left(second < 0 ? 1024 : second)));
  if (m.hasMatch()) {
    const QByteArray codePage = codePageOfCodingTag(m.captured(2));
    if (!codePage.isEmpty()) {
      const QString decoded = decodedWithCodePage(data, codePage.constData(), true);
      if (!decoded.isNull()) return decoded;
    }
  }
  if (const char* cyrillic = cyrillicCodePage(data)) {
    const QString decoded = decodedWithCodePage(data, cyrillic);
    if (!decoded.isNull()) return decoded;
  }
  return text::stringWithEightBitFallback(data, 0, nullptr);
}

// Past the blanks at `i`.
qsizetype pastBlanks(QStringView line, qsizetype i) {
  while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
  return i;
}

// Past the escape whose backslash is at `i`, as far as a condition needs
// it: a register or string with its name ("\n(.g", "\n[.g]", "\*x"), a
// width or other delimited argument ("\w'abc'"), else the one character.
qsizetype pastEscape(QStringView line, qsizetype i) {
  if (++i >= line.size()) return i;
  const QChar kind = line[i++];
  if (kind == u'n' || kind == u'*' || kind == u'g' || kind == u'f' || kind == u'F' || kind == u'm' ||
      kind == u'M' || kind == u'$' || kind == u'Y' || kind == u'k') {
    if (kind == u'n' && i < line.size() && (line[i] == u'+' || line[i] == u'-')) ++i;
    if (i >= line.size()) return i;
    if (line[i] == u'(') return std::min(line.size(), i + 3);
    if (line[i] == u'[') {
      const qsizetype close = line.indexOf(u']', i);
      return close < 0 ? line.size() : close + 1;
    }
    return i + 1;
  }
  if (QStringView(u"wABbohvlLxXDZNRCS").contains(kind) && i < line.size()) {
    const qsizetype close = line.indexOf(line[i], i + 1);
    return close < 0 ? line.size() : close + 1;
  }
  return i;
}

// Past the condition of ".if", ".ie" or ".while" that begins at `i`: a
// letter ("n", "t"), a letter and a name ("d XX", "r .g"), a comparison of
// strings between three delimiters ("'\*(.T'utf8'"), or a numeric
// expression ("\n(.g", "(\n(.x>1)").
qsizetype pastCondition(QStringView line, qsizetype i) {
  i = pastBlanks(line, i);
  while (i < line.size() && line[i] == u'!') ++i;
  if (i >= line.size()) return i;
  const QChar c = line[i];
  if (QStringView(u"ntoev").contains(c)) return i + 1;
  if (QStringView(u"cdrmFS").contains(c)) {
    i = pastBlanks(line, i + 1);
    while (i < line.size() && line[i] != u' ' && line[i] != u'\t') i = line[i] == u'\\' ? pastEscape(line, i) : i + 1;
    return i;
  }
  if (!c.isDigit() && !c.isLetter() && !QStringView(u"(+-.|\\").contains(c)) {
    for (int delimiters = 0; ++i < line.size();) {
      if (line[i] == u'\\') i = pastEscape(line, i) - 1;
      else if (line[i] == c && ++delimiters == 2) return i + 1;
    }
    return i;
  }
  for (int depth = 0; i < line.size(); ) {
    const QChar d = line[i];
    if (depth == 0 && (d == u' ' || d == u'\t')) break;
    if (d == u'\\') {
      i = pastEscape(line, i);
      continue;
    }
    if (d == u'(') ++depth;
    else if (d == u')' && depth > 0) --depth;
    ++i;
  }
  return i;
}

// The request a control line makes: at its start, as the body of
// conditions (".if n .so path", ".ie t .so a", ".el .so b",
// ".if \n(.g \{ .so path") or behind ".nop", which runs the rest of its
// line. `at` is where its control character stands (-1: no request),
// `arguments` where its arguments begin.
struct LineRequest {
  qsizetype at = -1;
  QStringView name;
  qsizetype arguments = 0;
};

LineRequest requestOfLine(QStringView line) {
  qsizetype i = 0;
  for (int nested = 0; nested < 32; ++nested) {
    if (i >= line.size() || (line[i] != u'.' && line[i] != u'\'')) return {};
    const qsizetype control = i;
    i = pastBlanks(line, i + 1);
    qsizetype end = i;
    while (end < line.size() && line[end] != u' ' && line[end] != u'\t' && line[end] != u'\\') ++end;
    const QStringView name = line.sliced(i, end - i);
    if (name == u"if" || name == u"ie" || name == u"while") {
      i = pastCondition(line, end);
    } else if (name == u"el" || name == u"nop") {
      i = end;
    } else {
      return {control, name, pastBlanks(line, end)};
    }
    // The body, past an opening "\{".
    for (i = pastBlanks(line, i); line.sliced(i).startsWith(u"\\{"); i = pastBlanks(line, i + 2)) {
    }
  }
  return {};
}

// The first two arguments of a request, blank-separated.
std::pair<QStringView, QStringView> firstTwoArguments(QStringView line, qsizetype at) {
  QStringView words[2];
  for (QStringView& word : words) {
    at = pastBlanks(line, at);
    qsizetype end = at;
    while (end < line.size() && line[end] != u' ' && line[end] != u'\t') ++end;
    word = line.sliced(at, end - at);
    at = end;
  }
  return {words[0], words[1]};
}

// The names that include a file: "so", and every name the page makes for
// it (".als inc so", in chains). (mandoc, which would put the path's words
// in the text, follows neither ".rn so inc" nor ".do so"; groff, which
// follows them, is confined to its own files.)
QStringList includeRequestNames(const QList<QStringView>& lines) {
  QStringList names{QStringLiteral("so")};
  for (bool grew = true; grew;) {
    grew = false;
    for (const QStringView line : lines) {
      if (!line.contains(u"als")) continue;
      const LineRequest r = requestOfLine(line);
      if (r.name != u"als") continue;
      const auto [made, of] = firstTwoArguments(line, r.arguments);  // ".als new old"
      if (!made.isEmpty() && names.contains(of) && !names.contains(made)) {
        names << made.toString();
        grew = true;
      }
    }
  }
  return names;
}

// Where the include request of a control line begins (one of `names`, or
// an ".als" that makes a name for one); -1 when it makes no such request.
qsizetype includeRequestAt(QStringView line, const QStringList& names) {
  const LineRequest r = requestOfLine(line);
  if (r.at < 0) return -1;
  if (names.contains(r.name)) return r.at;
  if (r.name == u"als" && names.contains(firstTwoArguments(line, r.arguments).second)) return r.at;
  return -1;
}

// Where a line goes on into the next one: at an escaped newline (a last
// "\" that no other backslash escapes) or at a "\#" comment, which takes
// its newline with it; -1 for a line that ends (a "\"" comment ends it).
qsizetype continuationAt(QStringView line) {
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] != u'\\') continue;
    if (i + 1 == line.size()) return i;
    if (line[i + 1] == u'"') return -1;
    if (line[i + 1] == u'#') return i;
    ++i;
  }
  return -1;
}

// The decoded page as a typesetter gets it, in UTF-8: a coding tag in its
// first two lines names UTF-8 instead of the encoding it was read in (a
// typesetter would read the UTF-8 bytes as that encoding: mandoc sets each
// byte of a letter outside ASCII as "?"), and each ".so" request is an
// empty request (".\&"; as the body of a condition that does not hold, a
// comment would make mandoc drop the line after it): at a line's start or
// behind conditions or ".nop", with the other control character ("'so"),
// blanks after it, or continued onto the next lines by a last "\" (the
// lines of the request become one); so is the request by another name
// (".als inc so" then ".inc path") and the request that names it. Of a
// request inside a block, the "\}" that close blocks stay, on a line of
// their own.
// A typesetter is confined to its own files, so it could read no included
// file anyway, and mandoc puts "See the file <path>." in its place: words
// that are not the page's.
QString sourceForTypesetting(const QString& source) {
  QString out = source;
  qsizetype second = out.indexOf(u'\n');
  if (second >= 0) second = out.indexOf(u'\n', second + 1);
  const QString head = out.left(second < 0 ? out.size() : second);
  const QRegularExpressionMatch m = codingTag().match(head);
  if (m.hasMatch()) out.replace(m.capturedStart(2), m.capturedLength(2), QStringLiteral("UTF-8"));
  if (!out.contains(QLatin1String("so"))) return out;  // no name for an include without it
  const QList<QStringView> lines = QStringView(out).split(u'\n');
  const QStringList names = includeRequestNames(lines);
  QString page;
  page.reserve(out.size());
  for (qsizetype first = 0; first < lines.size();) {
    // The lines [first, last] are one: each but the last goes on.
    qsizetype last = first;
    QString joined;
    while (last + 1 < lines.size()) {
      const qsizetype at = continuationAt(lines[last]);
      if (at < 0) break;
      joined += lines[last++].left(at);
    }
    const bool continued = last > first;
    if (continued) joined += lines[last];
    const QStringView line = continued ? QStringView(joined) : lines[first];
    const qsizetype include = includeRequestAt(line, names);
    if (first > 0) page += u'\n';
    if (include < 0) {
      for (qsizetype k = first; k <= last; ++k) {
        if (k > first) page += u'\n';
        page += lines[k];
      }
    } else {
      page += line.left(include);
      page += QLatin1String(".\\&");
      if (const qsizetype closes = line.sliced(include).count(u"\\}"))
        page += QStringLiteral("\n.") + QStringLiteral("\\}").repeated(closes);
    }
    first = last + 1;
  }
  return page;
}

// What a typesetter may read: its own programs and libraries, groff's
// macro and font files, the locale files, and `more` (groff: the one
// private copy of the page). A request that names any other file (".so",
// ".mso", ".nx", ".cf", ".trf", ".hpf", a macro file in the home folder)
// finds nothing there.
QStringList typesetterReadablePaths(const QString& more) {
  return {QStringLiteral("/usr/bin"),          QStringLiteral("/bin"),
          QStringLiteral("/usr/lib"),          QStringLiteral("/lib"),
          QStringLiteral("/usr/lib64"),        QStringLiteral("/lib64"),
          QStringLiteral("/usr/share/groff"),  QStringLiteral("/etc/groff"),
          QStringLiteral("/usr/share/locale"), QStringLiteral("/etc/ld.so.cache"),
          QStringLiteral("/etc/localtime"),    more};
}

// mandocd, the batch typesetter of the mandoc tools, kept running for the
// pages this process reads: one process for many pages, each handed over
// as a descriptor of its bytes (it opens no file of its own). It is ended
// after a page that may leave settings in it (below).
ToolServer& manualPageServer() {
  static const QString program = QStringLiteral("/usr/sbin/mandocd");
  static ToolServer server(program, {QStringLiteral("-T"), QStringLiteral("utf8")},
                           ToolOptions{.readablePaths = typesetterReadablePaths(program)});
  return server;
}

// The page as mandoc reads it whole, or nothing when it has a macro inside
// a table (".TS" … ".TE") that mandoc would leave out with its words. The
// font macros that set a table cell's words (".BR xdr_array (),", as the
// attribute tables of Linux's pages do) become those words, and requests
// that only space or break lines go; any other macro there leaves the page
// to groff.
std::optional<QString> sourceForMandoc(const QString& source) {
  static const QRegularExpression tableStart(QStringLiteral("^[.'][ \\t]*TS(\\s|$)"));
  static const QRegularExpression tableEnd(QStringLiteral("^[.'][ \\t]*TE(\\s|$)"));
  static const QRegularExpression request(QStringLiteral("^[.'][ \\t]*(\\S*)[ \\t]*(.*)$"));
  static const QRegularExpression argument(QStringLiteral("\"((?:[^\"]|\"\")*)\"?|(\\S+)"));
  if (!source.contains(QLatin1String("TS"))) return source;
  QStringList lines = source.split(u'\n');
  bool inTable = false;
  for (QString& line : lines) {
    if (line.isEmpty() || (line.front() != u'.' && line.front() != u'\'')) continue;
    const QString trimmed = line.trimmed();
    if (tableStart.match(trimmed).hasMatch()) inTable = true;
    else if (tableEnd.match(trimmed).hasMatch()) inTable = false;
    if (!inTable) continue;
    const QRegularExpressionMatch m = request.match(trimmed);
    const QString name = m.captured(1);
    if (name.isEmpty() || name == u"TS" || name == u"T&" || name.startsWith(QLatin1String("\\\""))) continue;
    static const QStringList spacing = {"sp", "br", "na", "nh", "ad", "hy", "ft", "PD", "in"};
    static const QStringList alternating = {"BR", "BI", "IB", "IR", "RB", "RI"};
    static const QStringList fonts = {"B", "I", "SB", "SM"};
    if (spacing.contains(name)) {
      line.clear();
      continue;
    }
    if (!alternating.contains(name) && !fonts.contains(name)) return std::nullopt;
    QStringList words;
    auto it = argument.globalMatch(m.captured(2));
    while (it.hasNext()) {
      const QRegularExpressionMatch a = it.next();
      words << (a.hasCaptured(2) ? a.captured(2) : a.captured(1).replace(QLatin1String("\"\""), QLatin1String("\"")));
    }
    line = QStringLiteral("\\&") + words.join(alternating.contains(name) ? QString() : QStringLiteral(" "));
  }
  return lines.join(u'\n');
}

// Whether a page may change settings that mandocd keeps for the pages
// after it: the line length (".ll"), the margin character (".mc", which
// Tcl's pages set for a change bar with ".VS" and clear with ".VE": a page
// that leaves one open put its bar, or whatever now lies where the page's
// freed text was, at the end of every line of the next pages) and the page
// offset (".po", which goes back to the previous one). A control line that
// holds one of those names as a word outside its comment says so: the
// request itself, behind a condition, in a macro's body, in a string that
// is to be read as a request (".ds"), or given another name (".als",
// ".rn"). Few pages have one (Tcl's, and those that set their width).
bool mayLeaveTypesetterSettings(const QString& source) {
  static const QRegularExpression setting(QStringLiteral("(?<![A-Za-z0-9])(ll|mc|po)(?![A-Za-z0-9])"));
  for (const QStringView line : QStringView(source).tokenize(u'\n')) {
    if (line.isEmpty() || (line.front() != u'.' && line.front() != u'\'')) continue;
    // The line up to its comment ("\"" or "\#"); a quote behind an
    // escaped backslash (a comment in a macro's body) is kept.
    qsizetype end = line.size();
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
      if (line[i] != u'\\') continue;
      if (line[i + 1] == u'"' || line[i + 1] == u'#') {
        end = i;
        break;
      }
      ++i;
    }
    if (setting.match(line.left(end)).hasMatch()) return true;
  }
  return false;
}

// Terminal output without its overstriking ("N\bN" bold, "_\bx" underline).
QString withoutOverstrikes(const QString& text) {
  if (!text.contains(u'\b')) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == u'\b' || (i + 1 < text.size() && text.at(i + 1) == u'\b')) continue;  // struck over
    out += text.at(i);
  }
  return out;
}

QString toolOutputText(const QByteArray& output) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(output);
  return utf8.hasError() ? QString::fromLatin1(output) : text;
}

// The page typeset for a terminal (man and mdoc macros, tables), without
// the bold and underline of its fonts: the text a reader sees, with no
// request, macro or escape left. mandocd typesets it, but a page with a
// macro inside a table that mandoc would leave out (above), or one mandocd
// gives no text, is typeset by groff. Both run confined to their own files (groff:
// and the page's private copy), so that no request of the page (".so",
// ".mso", ".nx", ".cf" …) brings in another file. A page's text is the one
// it gives alone, whichever pages this process's mandocd typeset before.
std::optional<QString> typesetManualPage(const QString& source, QStringList& reasons) {
  if (const std::optional<QString> whole = sourceForMandoc(source)) {
    const ToolResult quick = manualPageServer().serve(whole->toUtf8(), mayLeaveTypesetterSettings(*whole));
    if (quick.status == ToolStatus::Finished && !quick.outputCut) {
      const QString text = withoutOverstrikes(toolOutputText(quick.output));
      if (!text.trimmed().isEmpty()) return text;
    } else if (quick.status != ToolStatus::NotInstalled) {
      // Stopped at its limit, not confined, or crashed: groff would fare
      // no better.
      reasons << toolFailureReason(QStringLiteral("mandocd"), quick);
      return std::nullopt;
    }
  }
  const QByteArray page = source.toUtf8();
  QTemporaryFile file(QDir::tempPath() + QStringLiteral("/orvix-manual-XXXXXX"));
  if (!file.open()) {
    reasons << QStringLiteral("no temporary file for groff");
    return std::nullopt;
  }
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(page) != page.size() || !file.flush()) {
    reasons << QStringLiteral("no temporary file for groff");
    return std::nullopt;
  }
  ToolOptions options;
  options.readablePaths = typesetterReadablePaths(file.fileName());
  // -k -Kutf-8: preconv turns the UTF-8 into troff's character escapes;
  // -t: tables; -P-cbou: plain characters (no SGR sequences, no
  // overstriking); -rHY=0: no word broken across lines; -Ww: no warnings.
  const QStringList arguments{QStringLiteral("-mandoc"), QStringLiteral("-Tutf8"), QStringLiteral("-k"),
                              QStringLiteral("-Kutf-8"), QStringLiteral("-t"),     QStringLiteral("-P-cbou"),
                              QStringLiteral("-rHY=0"),  QStringLiteral("-Ww")};
  const ToolResult r = runTool(QStringLiteral("groff"), arguments, file.fileName(), options);
  if (r.status != ToolStatus::Finished || r.exitCode != 0) {
    reasons << toolFailureReason(QStringLiteral("groff"), r, options);
    return std::nullopt;
  }
  if (r.outputCut) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("groff wrote more than %1 MiB of text").arg(options.maximumOutput >> 20));
  }
  return toolOutputText(r.output);
}

// The title a reader sees: the first paragraph of the page's first section
// (its NAME: "passwd - the password file"), else the title and section of
// its header line ("PASSWD(5)").
QString manualPageTitle(const QString& typeset) {
  const QStringList lines = typeset.split(u'\n');
  qsizetype i = 0;
  while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
  if (i == lines.size()) return {};
  static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
  const QString header = lines[i].trimmed().section(gap, 0, 0);
  const auto indentedOrEmpty = [&](qsizetype k) { return lines[k].isEmpty() || lines[k].at(0).isSpace(); };
  // The first heading starts in the first column; its text is indented.
  for (++i; i < lines.size() && indentedOrEmpty(i); ++i) {
  }
  QString name;
  // Its first paragraph: the NAME line ("ebook-meta - ebook-meta"), not the
  // synopsis that some pages set in the same section after an empty line.
  for (++i; i < lines.size() && indentedOrEmpty(i) && name.size() < 1000; ++i) {
    if (lines[i].trimmed().isEmpty() && !name.trimmed().isEmpty()) break;
    name += lines[i] + u' ';
  }
  name = name.simplified();
  return !name.isEmpty() && name.size() <= 300 ? name : header;
}

// What a decompressor makes of a compressed page: the first bytes it
// decompresses to, up to a limit.
struct Unpacked {
  // Nothing when not one byte came out.
  std::optional<QByteArray> data;
  // The compressed data breaks off or is damaged before its end.
  bool cut = false;
  // Why the decompressor stopped early when damage is not the cause (the
  // memory its data asks for); empty otherwise.
  QString reason;
};

// The most address space the xz and lzma decoders may take, their
// dictionary above all: the extraction helper's own bound on its data
// (1 GiB), beyond which no allocation can succeed anyway. A dictionary is
// only filled as far as the output goes, and the output is bounded, so a
// stream made with a large dictionary (xz's "--lzma2=dict=512MiB", which
// man reads) costs no more memory than its text; one that asks for more is
// reported with what it asks for.
constexpr uint64_t kLZMAMemoryLimit = uint64_t(1) << 30;

QString mebibytes(uint64_t bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

// The first `limit` bytes of a stream read by a liblzma decoder that
// `start` sets up (.xz streams one after another, or one .lzma stream), as
// far as its data goes when it is cut or damaged.
template <typename Start>
Unpacked lzmaReadableHead(const QByteArray& packed, qsizetype limit, const char* format, Start start) {
  Unpacked result;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (start(&stream) != LZMA_OK) return result;
  stream.next_in = reinterpret_cast<const uint8_t*>(packed.constData());
  stream.avail_in = size_t(packed.size());
  QByteArray out;
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK && out.size() < limit) {
    const qsizetype had = out.size();
    out.resize(std::min(limit, had + (qsizetype(1) << 20)));
    stream.next_out = reinterpret_cast<uint8_t*>(out.data() + had);
    stream.avail_out = size_t(out.size() - had);
    status = lzma_code(&stream, LZMA_FINISH);
    out.resize(out.size() - qsizetype(stream.avail_out));
  }
  if (status == LZMA_MEMLIMIT_ERROR) {
    result.reason = QStringLiteral("its %1 data needs %2 MiB of memory to decompress, more than the %3 MiB allowed")
                        .arg(QLatin1String(format), mebibytes(lzma_memusage(&stream)), mebibytes(kLZMAMemoryLimit));
  } else if (status == LZMA_MEM_ERROR) {
    result.reason = QStringLiteral("not enough memory to decompress its %1 data").arg(QLatin1String(format));
  }
  lzma_end(&stream);
  result.cut = status != LZMA_OK && status != LZMA_STREAM_END;
  if (!out.isEmpty() || !result.cut) result.data = std::move(out);
  return result;
}

Unpacked xzReadableHead(const QByteArray& packed, qsizetype limit) {
  return lzmaReadableHead(packed, limit, "xz", [](lzma_stream* stream) {
    return lzma_stream_decoder(stream, kLZMAMemoryLimit, LZMA_CONCATENATED);
  });
}

// The older .lzma format (lzma_alone): one stream, with or without an end
// marker.
Unpacked lzmaAloneReadableHead(const QByteArray& packed, qsizetype limit) {
  return lzmaReadableHead(packed, limit, "lzma",
                          [](lzma_stream* stream) { return lzma_alone_decoder(stream, kLZMAMemoryLimit); });
}

// The same for a bzip2 file (its streams one after another, as parallel
// compressors write them).
Unpacked bzip2ReadableHead(const QByteArray& packed, qsizetype limit) {
  Unpacked result;
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return result;
  stream.next_in = const_cast<char*>(packed.constData());
  stream.avail_in = unsigned(std::min<qsizetype>(packed.size(), std::numeric_limits<unsigned>::max()));
  QByteArray out;
  bool ended = false;
  while (out.size() < limit) {
    const qsizetype had = out.size();
    out.resize(std::min(limit, had + (qsizetype(1) << 20)));
    stream.next_out = out.data() + had;
    stream.avail_out = unsigned(out.size() - had);
    const int status = BZ2_bzDecompress(&stream);
    out.resize(out.size() - qsizetype(stream.avail_out));
    if (status == BZ_STREAM_END) {
      // Another stream may follow.
      if (stream.avail_in < 3 || std::memcmp(stream.next_in, "BZh", 3) != 0) {
        ended = true;
        break;
      }
      char* const next = stream.next_in;
      const unsigned left = stream.avail_in;
      BZ2_bzDecompressEnd(&stream);
      stream = bz_stream{};
      if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return result;
      stream.next_in = next;
      stream.avail_in = left;
    } else if (status != BZ_OK || (stream.avail_in == 0 && stream.avail_out > 0)) {
      result.cut = true;  // damaged, or the data ends inside a stream
      break;
    }
  }
  BZ2_bzDecompressEnd(&stream);
  if (!out.isEmpty() || ended) result.data = std::move(out);
  return result;
}

// The largest window a zstd frame may ask for: zstd's own default bound
// (128 MiB), which the zstd tool, and so man, keeps to as well.
constexpr int kZstdWindowLogMax = 27;

// The same for zstd (its frames one after another).
Unpacked zstdReadableHead(const QByteArray& packed, qsizetype limit) {
  Unpacked result;
  const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
    return result;
  ZSTD_inBuffer in{packed.constData(), size_t(packed.size()), 0};
  QByteArray out;
  size_t status = 0;  // 0: the last frame ended
  bool failed = false;
  while (out.size() < limit) {
    const qsizetype had = out.size();
    out.resize(std::min(limit, had + (qsizetype(1) << 20)));
    ZSTD_outBuffer o{out.data() + had, size_t(out.size() - had), 0};
    status = ZSTD_decompressStream(context.get(), &o, &in);
    out.resize(had + qsizetype(o.pos));
    if (ZSTD_isError(status)) {
      failed = true;
      break;
    }
    // All input taken and the output not full: nothing more comes out.
    if (in.pos == in.size && o.pos < o.size) break;
  }
  if (failed && ZSTD_getErrorCode(status) == ZSTD_error_frameParameter_windowTooLarge) {
    result.reason = QStringLiteral("its zstd data needs a window of more than the %1 MiB allowed to decompress")
                        .arg(1 << (kZstdWindowLogMax - 20));
  }
  // Damaged, or the input ended inside a frame.
  result.cut = failed || (out.size() < limit && status != 0);
  if (!out.isEmpty() || !result.cut) result.data = std::move(out);
  return result;
}

Unpacked gzipReadableHead(const QByteArray& packed, qsizetype limit) {
  Unpacked result;
  result.data = storage::dataByInflatingReadableHead(packed, limit, &result.cut);
  return result;
}

// The same for data of compress(1) (".Z", LZW), through libarchive's
// "compress" filter over its "raw" format ("empty" for data that
// uncompresses to nothing). Only data the filter takes counts: the raw
// format takes any other bytes as they stand. The decoder's tables are of
// a fixed size (16-bit codes at most), so only its output needs a bound.
// The data has no end mark: a file cut short gives what its codes hold.
Unpacked compressReadableHead(const QByteArray& packed, qsizetype limit) {
  Unpacked result;
  if (!packed.startsWith("\x1F\x9D")) return result;
  const std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), &archive_read_free);
  if (!reader || archive_read_support_filter_compress(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_raw(reader.get()) != ARCHIVE_OK ||
      archive_read_support_format_empty(reader.get()) != ARCHIVE_OK ||
      archive_read_open_memory(reader.get(), packed.constData(), size_t(packed.size())) != ARCHIVE_OK)
    return result;
  archive_entry* entry = nullptr;
  const int header = archive_read_next_header(reader.get(), &entry);
  // Bytes the filter did not take (a header cut short) are no compress data.
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_COMPRESS) return result;
  if (header == ARCHIVE_EOF) {
    result.data = QByteArray();
    return result;
  }
  if (header != ARCHIVE_OK) return result;
  QByteArray out;
  bool failed = false;
  while (out.size() < limit) {
    const qsizetype had = out.size();
    out.resize(std::min(limit, had + (qsizetype(1) << 20)));
    const la_ssize_t n = archive_read_data(reader.get(), out.data() + had, size_t(out.size() - had));
    out.resize(had + std::max<qsizetype>(n, 0));
    if (n <= 0) {
      failed = n < 0;  // damaged, or the data ends inside a code
      break;
    }
  }
  result.cut = failed;
  if (!out.isEmpty() || !failed) result.data = std::move(out);
  return result;
}

// The compression whose data `data` begins with, by its magic bytes, or
// null. (.lzma data has no magic of its own.)
const char* compressionOfData(const QByteArray& data) {
  if (data.startsWith("\x1F\x8B")) return "gzip";
  if (data.startsWith(QByteArrayView("\xFD" "7zXZ\0", 6))) return "xz";
  if (data.size() >= 4 && data.startsWith("BZh") && data[3] >= '1' && data[3] <= '9') return "bzip2";
  if (data.startsWith("\x28\xB5\x2F\xFD")) return "zstd";
  if (data.startsWith("\x1F\x9D")) return "compress";
  return nullptr;
}

// What a decompressor gave: its data, with a note when the compressed
// data broke off; nothing, with a "Failed:" note, when not one byte came
// out.
std::optional<QByteArray> takeUnpacked(Unpacked unpacked, const QString& unreadable) {
  if (!unpacked.data) return failedWith({unpacked.reason.isEmpty() ? unreadable : unpacked.reason});
  if (unpacked.cut) {
    noteReading(ReadingNoteKind::Truncated,
                !unpacked.reason.isEmpty()
                    ? unpacked.reason
                    : QStringLiteral("its compressed data breaks off after %1 bytes of text").arg(unpacked.data->size()));
  }
  return std::move(unpacked.data);
}

// A manual page ("name.1" … "name.3pm", "name.man", and their copies
// compressed by gzip, xz, bzip2, zstd, lzma or compress: ".gz", ".xz",
// ".bz2", ".zst", ".lzma", ".Z"): the typeset text and title above. A
// compressed page is read up to 4 MiB uncompressed, as far as its data goes
// when it is cut; a page whose data is gzip data once more (gzip of gzip,
// bzip2 of gzip: man reads them) is uncompressed once more. A file of such a name that is no troff
// source is read as plain text. A compressed page that gives no text says
// why: an empty file, empty when uncompressed, compressed once more
// otherwise, or binary.
std::optional<QVariantMap> readManualPage(const QString& path) {
  using Decompressor = Unpacked (*)(const QByteArray&, qsizetype);
  static const std::tuple<QLatin1String, Decompressor, QLatin1String> kCompressions[] = {
      {QLatin1String(".gz"), &gzipReadableHead, QLatin1String("gzip")},
      {QLatin1String(".xz"), &xzReadableHead, QLatin1String("xz")},
      {QLatin1String(".bz2"), &bzip2ReadableHead, QLatin1String("bzip2")},
      {QLatin1String(".zst"), &zstdReadableHead, QLatin1String("zstd")},
      {QLatin1String(".lzma"), &lzmaAloneReadableHead, QLatin1String("lzma")},
      {QLatin1String(".Z"), &compressReadableHead, QLatin1String("compress")},
  };
  const qsizetype limit = qsizetype(kMaximumPlainTextFileSize) + 1;
  QByteArray data;
  bool compressed = false;
  for (const auto& [suffix, decompress, format] : kCompressions) {
    // ".z" (lower case) is pack's, not compress's.
    if (!path.endsWith(suffix, suffix == QLatin1String(".Z") ? Qt::CaseSensitive : Qt::CaseInsensitive)) continue;
    compressed = true;
    const std::optional<QByteArray> packed = readFile(path);
    if (!packed) return failedWith({QStringLiteral("not readable")});
    if (packed->isEmpty()) return failedWith({QStringLiteral("empty file, no %1 data").arg(format)});
    std::optional<QByteArray> outer =
        takeUnpacked(decompress(*packed, limit), QStringLiteral("not a readable %1 stream").arg(format));
    if (!outer) return std::nullopt;
    data = std::move(*outer);
    QStringList formats{format};
    if (data.size() < limit && data.startsWith("\x1F\x8B")) {
      std::optional<QByteArray> inner = takeUnpacked(
          gzipReadableHead(data, limit), QStringLiteral("not a readable gzip stream inside its %1 data").arg(format));
      if (!inner) return std::nullopt;
      data = std::move(*inner);
      formats.prepend(QStringLiteral("gzip"));
    }
    if (const char* again = data.size() < limit ? compressionOfData(data) : nullptr) {
      formats.prepend(QLatin1String(again));
      return failedWith({QStringLiteral("compressed %1 (%2): only one gzip stream is read inside another compression")
                             .arg(formats.size() == 2 ? QStringLiteral("twice")
                                                      : QStringLiteral("%1 times").arg(formats.size()),
                                  formats.join(QStringLiteral(" inside ")))});
    }
    break;
  }
  if (!compressed) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return failedWith({QStringLiteral("not readable")});
    data = file.read(limit);
  }
  // Over the bound the page is not read, whatever it holds (a stream of
  // zeros behind a title request as much as a long page).
  if (data.size() > qsizetype(kMaximumPlainTextFileSize)) {
    noteReading(ReadingNoteKind::Skipped,
                compressed ? QStringLiteral("over %1 MB when uncompressed").arg((kMaximumPlainTextFileSize + 1) >> 20)
                           : QStringLiteral("%1 MB").arg(QFileInfo(path).size() >> 20));
    return QVariantMap();
  }
  if (compressed && data.trimmed().isEmpty()) return failedWith({QStringLiteral("empty when uncompressed")});
  // Binary data under a manual page's name is no text.
  if (compressed && data.left(8192).count('\0') > 0)
    return failedWith({QStringLiteral("binary data when uncompressed, no manual page")});
  const QString source = decodedManualPage(data);
  if (onlyIncludesAnother(source)) return QVariantMap();
  if (!isManualPageSource(source)) return withText(source);
  QStringList reasons;
  const std::optional<QString> typeset = typesetManualPage(sourceForTypesetting(source), reasons);
  if (!typeset) return failedWith(reasons);
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), *typeset);
  const QString title = manualPageTitle(*typeset);
  if (!title.isEmpty()) map.insert(QLatin1String(md::Title), title);
  return map;
}

// --- XML kinds: SVG, XPS, AbiWord -------------------------------------------

// Compressed kinds (".svgz", ".zabw") are read up to this much XML.
constexpr qsizetype kMaximumInflatedXML = 64 << 20;

// The XML of a file that may be gzip-compressed, as far as it can be read;
// nothing when the file cannot be read at all.
std::optional<QByteArray> xmlOfFile(const QString& path) {
  std::optional<QByteArray> data = readFile(path);
  if (!data || !data->startsWith("\x1F\x8B")) return data;
  bool cut = false;
  data = storage::dataByInflatingReadableHead(*data, kMaximumInflatedXML, &cut);
  if (data && cut) noteReading(ReadingNoteKind::Truncated, QStringLiteral("its compressed data breaks off"));
  return data;
}

// SVG: the <title> and <desc> of the picture itself (children of the root)
// as its title and description, every <text> element (with its <tspan> and
// <textPath> parts) a line of text. A part placed by a position of its own
// (x, y, dy, or an editor's line role: the lines Inkscape writes) is a run
// of its own: it begins a new line, never glued to the run before it. A
// part that only changes the style ("<tspan font-weight=\"bold\">") goes
// on in the same word.
bool startsTextRun(const QXmlStreamAttributes& attributes) {
  for (const QXmlStreamAttribute& a : attributes) {
    const QStringView name = a.name();
    if (a.namespaceUri().isEmpty() && (name == u"x" || name == u"y" || name == u"dy") && !a.value().trimmed().isEmpty())
      return true;
    if (name == u"role" && a.value() == u"line") return true;  // sodipodi:role="line"
  }
  return false;
}

std::optional<QVariantMap> readSVG(const QString& path) {
  const std::optional<QByteArray> xml = xmlOfFile(path);
  if (!xml) return failedWith({QStringLiteral("not readable")});
  QXmlStreamReader reader(*xml);
  QString text, title, description;
  int depth = 0, inText = 0;
  QString* rootChild = nullptr;  // the root's <title> or <desc> being read
  while (!reader.atEnd() && text.size() < kCollectedTextLimit) {
    reader.readNext();
    if (reader.isStartElement()) {
      ++depth;
      if (depth == 2 && reader.name() == u"title" && title.isEmpty()) rootChild = &title;
      else if (depth == 2 && reader.name() == u"desc" && description.isEmpty()) rootChild = &description;
      else if (reader.name() == u"text") ++inText;
      else if (inText > 0 && (reader.name() == u"tspan" || reader.name() == u"textPath") &&
               startsTextRun(reader.attributes()) && !text.isEmpty() && !text.back().isSpace())
        text += u'\n';
    } else if (reader.isEndElement()) {
      if (depth == 2) rootChild = nullptr;
      if (reader.name() == u"text" && inText > 0 && --inText == 0) text += u'\n';
      --depth;
    } else if (reader.isCharacters()) {
      if (rootChild) *rootChild += reader.text();
      else if (inText > 0) text += reader.text();
    }
  }
  if (reader.hasError() && depth == 0 && text.isEmpty()) {
    return failedWith({QStringLiteral("not well-formed XML: %1").arg(reader.errorString())});
  }
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  if (!title.simplified().isEmpty()) map.insert(QLatin1String(md::Title), title.simplified());
  if (!description.simplified().isEmpty()) map.insert(QLatin1String(md::Description), description.simplified());
  return map;
}

// XPS and OpenXPS: the text of every page's <Glyphs> runs (their
// UnicodeString), the pages in the order of their documents and numbers;
// the package's core properties.
std::optional<QVariantMap> readXPS(const QString& path) {
  const std::optional<QStringList> names = zipMemberNames(path);
  if (!names) return failedWith({QStringLiteral("not a readable ZIP package")});
  static const QRegularExpression page(QStringLiteral("^/?Documents/(\\d+)/Pages/(\\d+)\\.fpage$"),
                                       QRegularExpression::CaseInsensitiveOption);
  QList<std::tuple<int, int, QString>> pages;
  for (const QString& name : *names) {
    const QRegularExpressionMatch m = page.match(name);
    if (m.hasMatch()) pages.append({m.captured(1).toInt(), m.captured(2).toInt(), name});
  }
  if (pages.isEmpty()) return failedWith({QStringLiteral("no page in Documents/")});
  std::sort(pages.begin(), pages.end());
  QString text;
  for (const auto& [document, number, name] : pages) {
    if (text.size() >= kCollectedTextLimit) break;
    const std::optional<QByteArray> xml = zipMember(path, name);
    if (!xml) continue;
    QXmlStreamReader reader(*xml);
    while (!reader.atEnd() && text.size() < kCollectedTextLimit) {
      if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != u"Glyphs") continue;
      QString run = reader.attributes().value(QLatin1String("UnicodeString")).toString();
      if (run.startsWith(QLatin1String("{}"))) run.remove(0, 2);  // "{}" escapes a leading brace
      if (!run.isEmpty()) text += run + u'\n';
    }
  }
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  for (const QString& name : *names) {
    if (name.endsWith(QLatin1String("core.xml"), Qt::CaseInsensitive) ||
        name.endsWith(QLatin1String(".psmdcp"), Qt::CaseInsensitive)) {
      if (const std::optional<QByteArray> core = zipMember(path, name)) addCoreProperties(*core, map);
      break;
    }
  }
  return map;
}

// AbiWord (".abw", gzip-compressed ".zabw"): the text of its paragraphs,
// one a line, and the title, subject, author and keywords of its metadata.
std::optional<QVariantMap> readAbiWord(const QString& path) {
  const std::optional<QByteArray> xml = xmlOfFile(path);
  if (!xml) return failedWith({QStringLiteral("not readable")});
  QXmlStreamReader reader(*xml);
  QString text;
  QVariantMap map;
  int inParagraph = 0;
  bool sawRoot = false;
  while (!reader.atEnd() && text.size() < kCollectedTextLimit) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QStringView name = reader.name();
      if (!sawRoot) {
        sawRoot = true;
        if (name != u"abiword") return failedWith({QStringLiteral("no AbiWord document")});
      }
      if (name == u"p") {
        ++inParagraph;
      } else if (name == u"br" || name == u"cbr" || name == u"pbr") {
        text += u'\n';
      } else if (name == u"m") {
        const QString key = reader.attributes().value(QLatin1String("key")).toString();
        const QString value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        if (value.isEmpty()) continue;
        if (key == QLatin1String("dc.title")) map.insert(QLatin1String(md::Title), value);
        else if (key == QLatin1String("dc.subject")) map.insert(QLatin1String(md::Subject), value);
        else if (key == QLatin1String("dc.description")) map.insert(QLatin1String(md::Description), value);
        else if (key == QLatin1String("dc.creator")) map.insert(QLatin1String(md::Authors), QStringList{value});
        else if (key == QLatin1String("abiword.keywords") || key == QLatin1String("dc.keywords"))
          map.insert(QLatin1String(md::Keywords),
                     value.split(QRegularExpression(QStringLiteral("[,;]\\s*|\\s+")), Qt::SkipEmptyParts));
      }
    } else if (reader.isEndElement()) {
      if (reader.name() == u"p" && inParagraph > 0) {
        --inParagraph;
        text += u'\n';
      }
    } else if (reader.isCharacters() && inParagraph > 0) {
      text += reader.text();
    }
  }
  if (!sawRoot) return failedWith({QStringLiteral("not well-formed XML: %1").arg(reader.errorString())});
  map.insert(QLatin1String(md::TextContent), text);
  return map;
}

}  // namespace

void addSummaryProperties(const QByteArray& data, QVariantMap& map) {
  const std::optional<CompoundFile> file = CompoundFile::open(data);
  if (!file) return;
  if (const std::optional<QByteArray> summary = file->stream(u"\u0005SummaryInformation")) {
    const QVariantMap properties = summaryProperties(*summary);
    for (auto it = properties.begin(); it != properties.end(); ++it) map.insert(it.key(), it.value());
  }
}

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
  importer.registerKind({.name = QStringLiteral("SVG"),
                         .extensions = {"svg", "svgz"},
                         .mimeTypes = {"image/svg+xml", "image/svg+xml-compressed"},
                         .read = &readSVG});
  importer.registerKind({.name = QStringLiteral("XPS"),
                         .extensions = {"xps", "oxps"},
                         .mimeTypes = {"application/vnd.ms-xpsdocument", "application/oxps"},
                         .read = &readXPS,
                         .recordKind = RecordKind::Document});
  importer.registerKind({.name = QStringLiteral("AbiWord"),
                         .extensions = {"abw", "zabw", "abw.gz"},
                         .mimeTypes = {"application/x-abiword"},
                         .read = &readAbiWord,
                         .recordKind = RecordKind::Document});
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
  // A page is typed by its name ("*.[1-9]", "*.man") or its leading
  // comment (text/troff); a compressed one by its name alone ("*.1.gz",
  // "*.3pm.xz", "*.5.bz2", "*.8.zst", "*.1.lzma", "*.1.Z"), in any letter
  // case as the robot names manual pages ("NAME.1.GZ"), except compress's
  // ".Z" (".z" is pack's, which nothing reads), also when it holds no bytes
  // (its reader says why it has no text).
  importer.registerKind(
      {.name = QStringLiteral("Manual page"),
       .mimeTypes = {"application/x-troff-man", "text/troff"},
       .read = &readManualPage,
       .recordKind = RecordKind::Document,
       .namePattern = QRegularExpression(QStringLiteral("\\.[1-9][a-z]{0,8}\\.(gz|xz|bz2|zst|lzma|(?-i:Z))$"),
                                         QRegularExpression::CaseInsensitiveOption),
       .readsEmptyFiles = true});
}

}  // namespace orvix::extraction::kinds
