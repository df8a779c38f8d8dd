/*
 * Turns documents of many formats into a map that holds their text and properties under the md
 * keys. The importer keeps a list of file kinds, each with its names, types and reader; it looks a
 * path up by name first and by detected type second, then runs the reader of the kind it found.
 * The readers draw on the extraction services, on external programs run through toolText, or on
 * built-in parsers. metaDataOfFileAtPath drives the whole path: it reads, repairs the map for
 * certain formats, falls back to special readers when nothing was found, and cleans the values
 * last. The kind list is guarded by a mutex, and its order decides between kinds that claim the
 * same name.
 */
#include "extraction/metadata_importer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include "extraction/extraction_services.h"
#include "extraction/kind_readers.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "extraction/rtf_information.h"
#include "extraction/text_file_types.h"
#include "extraction/tool_runner.h"
#include "extraction/type_identifiers.h"
#include "platform/log.h"
#include "storage/data_compression.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// The suffix is compared as given and no dot is added, so callers write ".mht" with its dot, while
// "strivaneSearch" without one matches whatever name ends in it.
bool hasSuffixNoCase(const QString& s, const char* suffix) {
  return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

}  // namespace

namespace kinds {

// A file over the limit is refused whole, not shortened. An empty file gives an empty array and
// not nullopt, so a reader that needs content has to test for both, as readPDF does.
std::optional<QByteArray> readFile(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > limit) return std::nullopt;
  return file.readAll();
}

// A null string means that nothing could be read and gives nullopt. An empty string that is not
// null means a document without text and still gives a map. Callers depend on this difference.
std::optional<QVariantMap> withText(const QString& text) {
  if (text.isNull()) return std::nullopt;
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  return map;
}

// unrtf's rule between the document's information and its body.
constexpr QLatin1String kUnrtfRule("-----------------");

// A tool's output without what the tool writes about itself. unrtf starts
// with "###" comments (its name and version, the fonts it found), ended by
// a dashed rule that it writes where the body begins: without the rule
// nothing it wrote is text. The other converters write their complaints to
// standard error (Ghostscript is told to), so their output is the
// document's.
static QString withoutToolTalk(const QString& name, const QString& output) {
  // `name` is the bare file name of the program, without its directory.
  if (name != QLatin1String("unrtf")) return output;
  QStringList lines = output.split(u'\n');
  const qsizetype rule = lines.indexOf(kUnrtfRule);
  // The rule has to be a whole line, equal character for character, and the first one counts. The
  // null string returned without it looks blank to toolText, which then reports that there was
  // just a banner.
  if (rule < 0) return {};
  lines.remove(0, rule + 1);
  lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("### ")); });
  return lines.join(u'\n');
}

// Text of a tool's standard output; nothing when it did not finish cleanly,
// and then why in `reasons` (noted by the caller when no reader gave text).
// Output cut at its bound is noted at once.
std::optional<QString> toolText(const QString& program, const QStringList& arguments, const QString& path,
                                bool doubleDash, QStringList& reasons) {
  ToolOptions options;
  options.passDoubleDash = doubleDash;
  const ToolResult r = runTool(program, arguments, path, options);
  // A non-zero exit code rejects the output even if there is some. The reason is only collected,
  // so that a caller with a second tool can still succeed without a failure being noted.
  if (r.status != ToolStatus::Finished || r.exitCode != 0) {
    reasons << toolFailureReason(program, r, options);
    return std::nullopt;
  }
  // This is noted now because the shortened text is still returned, and the reasons are dropped
  // when a reader succeeds. The shift by 20 turns bytes into MiB: 67108864 becomes 64.
  if (r.outputCut) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("%1 wrote more than %2 MiB of text").arg(program).arg(options.maximumOutput >> 20));
  }
  // Tools write UTF-8 when asked to; unrtf writes the document's 8-bit
  // characters as they are: read those as Latin-1.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(r.output);
  // One invalid sequence makes the whole output be read again as Latin-1. In "caf\xE9 noir" the
  // byte E9 is followed by a space, which UTF-8 does not allow, so the text becomes "café noir".
  if (utf8.hasError()) text = QString::fromLatin1(r.output);
  // What the tool says about itself is no text of the document; a tool that
  // said nothing else, or wrote nothing and complained, did not read it.
  const QString name = QFileInfo(program).fileName();
  const QString document = withoutToolTalk(name, text);
  // Trimming is for the test alone; the text is returned with its own leading and trailing white
  // space.
  if (!document.trimmed().isEmpty()) return document;
  if (!text.trimmed().isEmpty()) {
    reasons << QStringLiteral("%1 gave only its own banner").arg(name);
    return std::nullopt;
  }
  // The first line of the complaint is enough for a note, and it is cut to 200 bytes so that a
  // talkative tool cannot flood it.
  const QByteArray complaint = r.errors.trimmed().split('\n').value(0).trimmed();
  if (!complaint.isEmpty()) {
    reasons << QStringLiteral("%1: no text: %2").arg(name, QString::fromUtf8(complaint.left(200)));
    return std::nullopt;
  }
  // The tool ended well, wrote nothing visible and complained of nothing, so it is believed: the
  // document has no text. The result holds a value, and the caller tries no further tool.
  return document;
}

// A file no tool could read: one note with every tool's reason.
std::nullopt_t failedWith(const QStringList& reasons) {
  // The return type is nullopt_t so that a reader can note the failure and leave in one statement,
  // whatever its optional holds.
  noteReading(ReadingNoteKind::Failed, reasons.join(QStringLiteral("; ")));
  return std::nullopt;
}

// The text of Word XML or OpenDocument content: paragraphs become lines,
// tabs and line breaks kept, everything else dropped.
QString xmlDocumentText(const QByteArray& xml, bool wordML) {
  QXmlStreamReader reader(xml);
  QString text;
  // Used for Word alone, where text counts only inside w:t. Other character data, such as the
  // field instructions in w:instrText, is left out.
  bool inText = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      // The name is compared with its prefix as written in the file; the namespace behind the
      // prefix is not looked up.
      const QStringView name = reader.qualifiedName();
      if (wordML) {
        if (name == u"w:t") inText = true;
        else if (name == u"w:tab") text += u'\t';
        else if (name == u"w:br" || name == u"w:cr") text += u'\n';
      } else {
        if (name == u"text:tab") text += u'\t';
        else if (name == u"text:line-break") text += u'\n';
        else if (name == u"text:s") text += u' ';
      }
    } else if (reader.isEndElement()) {
      const QStringView name = reader.qualifiedName();
      if (wordML) {
        if (name == u"w:t") inText = false;
        else if (name == u"w:p") text += u'\n';
      } else if (name == u"text:p" || name == u"text:h") {
        text += u'\n';
      }
    } else if (reader.isCharacters() && (inText || (!wordML && reader.text().size() > 0))) {
      // Word keeps white space inside w:t, since a run may be nothing but the space between two
      // words: "a", " " and "b" give "a b". For OpenDocument a piece made only of white space is
      // dropped, so that indentation between elements does not end up in the text.
      if (wordML || !reader.isWhitespace()) text += reader.text();
    }
  }
  // Broken XML gives a null string even when some text was gathered before the error, and
  // readZippedXML then treats the member as unreadable.
  if (reader.hasError()) return {};
  return text;
}

// Dublin Core properties of docProps/core.xml or meta.xml.
void addCoreProperties(const QByteArray& xml, QVariantMap& map) {
  // The loop also ends at an XML error, and properties found before it stay in the map. Here,
  // unlike in xmlDocumentText, a damaged file still gives what it can.
  QXmlStreamReader reader(xml);
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    const QString name = reader.qualifiedName().toString();
    // Only the properties' own elements are read as text: reading the text
    // of the root (or the OpenDocument "office:meta" around them) would
    // pass over every property inside it.
    static const QStringList kProperties{"dc:title",        "dc:subject",         "dc:description",
                                         "dc:creator",      "meta:initial-creator", "cp:keywords",
                                         "meta:keyword",    "dcterms:created",    "meta:creation-date",
                                         "dcterms:modified", "dc:date"};
    if (!kProperties.contains(name)) continue;
    const QString value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
    // An empty element is skipped, so it neither creates an entry nor replaces a value found
    // earlier.
    if (value.isEmpty()) continue;
    if (name == QLatin1String("dc:title")) map.insert(QLatin1String(md::Title), value);
    else if (name == QLatin1String("dc:subject")) map.insert(QLatin1String(md::Subject), value);
    else if (name == QLatin1String("dc:description")) map.insert(QLatin1String(md::Description), value);
    else if (name == QLatin1String("dc:creator") || name == QLatin1String("meta:initial-creator")) {
      // The first creator in the file wins and later ones are ignored, so the last editor does not
      // replace an initial creator that stands before it.
      if (!map.contains(QLatin1String(md::Authors))) map.insert(QLatin1String(md::Authors), QStringList{value});
    } else if (name == QLatin1String("cp:keywords") || name == QLatin1String("meta:keyword")) {
      // Keywords are added to those already there, because OpenDocument repeats the element for
      // each keyword while Word puts them all in one. "tide; gull,mast" becomes tide, gull and
      // mast.
      QStringList keywords = map.value(QLatin1String(md::Keywords)).toStringList();
      keywords << value.split(QRegularExpression(QStringLiteral("[,;]\\s*")), Qt::SkipEmptyParts);
      map.insert(QLatin1String(md::Keywords), keywords);
    } else if (name == QLatin1String("dcterms:created") || name == QLatin1String("meta:creation-date")) {
      const QDateTime date = QDateTime::fromString(value, Qt::ISODate);
      if (date.isValid()) map.insert(QLatin1String(md::ContentCreationDate), date);
    } else if (name == QLatin1String("dcterms:modified") || name == QLatin1String("dc:date")) {
      // OpenDocument keeps the date of the last change in dc:date, hence the shared branch. A
      // value that is no ISO date is left out and not stored as an invalid date.
      const QDateTime date = QDateTime::fromString(value, Qt::ISODate);
      if (date.isValid()) map.insert(QLatin1String(md::ContentModificationDate), date);
    }
  }
}

std::optional<QByteArray> zipMember(const QString& archive, const QString& member) {
  const auto services = currentExtractionServicesPointer();
  // The services are optional callbacks. Without both of these an archive counts as unreadable,
  // and so does each format built on one.
  if (!services->zipContents || !services->zipMemberData) return std::nullopt;
  const std::optional<std::vector<ZipMember>> members = services->zipContents(archive);
  if (!members) return std::nullopt;
  for (const ZipMember& m : *members) {
    // The name has to match exactly, and the first match decides. A symbolic link is refused: what
    // the archive stores for it is the path of a target, not the content looked for.
    if (m.name == member) return m.isSymbolicLink ? std::nullopt : services->zipMemberData(archive, member);
  }
  return std::nullopt;
}

// An archive that cannot be listed gives nullopt, one without members an empty list. The names
// keep the archive's order, and links are included.
std::optional<QStringList> zipMemberNames(const QString& archive) {
  const auto services = currentExtractionServicesPointer();
  if (!services->zipContents) return std::nullopt;
  const std::optional<std::vector<ZipMember>> members = services->zipContents(archive);
  if (!members) return std::nullopt;
  QStringList names;
  for (const ZipMember& m : *members) names << m.name;
  return names;
}

}  // namespace kinds

namespace {

using namespace kinds;

std::optional<QVariantMap> readZippedXML(const QString& path, const char* content, const char* properties,
                                         bool wordML) {
  // The content member decides whether the document is readable; the properties are an extra whose
  // absence changes nothing. Failures are not noted here, since the OpenDocument reader still has
  // another tool to try.
  const std::optional<QByteArray> xml = zipMember(path, QLatin1String(content));
  if (!xml) return std::nullopt;
  const QString text = xmlDocumentText(*xml, wordML);
  if (text.isNull()) return std::nullopt;
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  if (const std::optional<QByteArray> meta = zipMember(path, QLatin1String(properties))) addCoreProperties(*meta, map);
  return map;
}

std::optional<QVariantMap> readPDF(const QString& path) {
  const auto services = currentExtractionServicesPointer();
  if (!services->pdfContent) return std::nullopt;
  const std::optional<QByteArray> data = readFile(path);
  // A file that cannot be read or is empty ends without a note, whereas data that the PDF service
  // rejects is noted as failed below.
  if (!data || data->isEmpty()) return std::nullopt;
  const std::optional<PDFContent> pdf = services->pdfContent(*data);
  if (!pdf) return failedWith({QStringLiteral("not a readable PDF or PostScript document")});
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), pdf->text);
  const QVariantMap& a = pdf->attributes;
  // Title, subject, author and the dates are taken only when they have the expected type, so an
  // odd entry in the document's information is passed over.
  if (a.value(QStringLiteral("Title")).typeId() == QMetaType::QString) map.insert(QLatin1String(md::Title), a.value(QStringLiteral("Title")));
  if (a.value(QStringLiteral("Subject")).typeId() == QMetaType::QString) map.insert(QLatin1String(md::Subject), a.value(QStringLiteral("Subject")));
  if (a.value(QStringLiteral("Author")).typeId() == QMetaType::QString) {
    map.insert(QLatin1String(md::Authors), QStringList{a.value(QStringLiteral("Author")).toString()});
  }
  // Keywords may come as one string or as a list and are taken as they are. A type that cannot be
  // stored is removed later by cleanMetaData.
  if (a.contains(QStringLiteral("Keywords"))) map.insert(QLatin1String(md::Keywords), a.value(QStringLiteral("Keywords")));
  if (a.value(QStringLiteral("CreationDate")).typeId() == QMetaType::QDateTime) {
    map.insert(QLatin1String(md::ContentCreationDate), a.value(QStringLiteral("CreationDate")));
  }
  if (a.value(QStringLiteral("ModDate")).typeId() == QMetaType::QDateTime) {
    map.insert(QLatin1String(md::ContentModificationDate), a.value(QStringLiteral("ModDate")));
  }
  return map;
}

// Binary Word: antiword's text, else catdoc's; with the title, author and
// keywords of the document's summary properties.
std::optional<QVariantMap> readWordDocument(const QString& path) {
  QStringList reasons;
  std::optional<QString> text = toolText(QStringLiteral("antiword"), {}, path, true, reasons);
  // catdoc runs only if antiword gave nothing. Its reason joins antiword's in the same list, so a
  // failure note names both tools, while a success of the second drops the first one's reason.
  if (!text) text = toolText(QStringLiteral("catdoc"), {QStringLiteral("-d"), QStringLiteral("utf-8")}, path, true, reasons);
  if (!text) return failedWith(reasons);
  std::optional<QVariantMap> map = withText(*text);
  if (const std::optional<QByteArray> data = readFile(path)) addSummaryProperties(*data, *map);
  return map;
}

// An OpenDocument package begins with its "mimetype" member, stored.
bool isOpenDocumentPackage(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = file.read(128);
  // The fixed part of a ZIP member's header is 30 bytes long. The name "mimetype" then fills bytes
  // 30 to 37, and the stored content follows at 38 when the header has no extra field. The whole
  // match ends at byte 73, well inside the 128 read. An ordinary font does not begin with PK and
  // is turned away.
  return head.startsWith("PK\x03\x04") && head.indexOf("mimetypeapplication/vnd.oasis.opendocument.") == 30;
}

std::optional<QVariantMap> readOpenDocument(const QString& path) {
  // The package is read directly first, because that also yields the properties from meta.xml;
  // odt2txt supplies text alone.
  if (std::optional<QVariantMap> map = readZippedXML(path, "content.xml", "meta.xml", false)) return map;
  QStringList reasons{QStringLiteral("no readable content.xml")};
  // A width of -1 keeps odt2txt from wrapping lines, which would put breaks into paragraphs that
  // have none.
  if (std::optional<QString> text = toolText(QStringLiteral("odt2txt"), {QStringLiteral("--width=-1"),
                                                                         QStringLiteral("--encoding=UTF-8")},
                                             path, false, reasons)) {
    return withText(*text);
  }
  return failedWith(reasons);
}

// A private copy of the RTF file at `path` without its information group
// (`header` is the file's start, `info` the group found in it), so that
// unrtf, which writes the information where it stands (after its rule when
// a stylesheet comes first, as AbiWord writes it) with its labels ("TITLE:",
// "AUTHOR:") and the keywords run into the first line, writes the body
// alone. A group that does not end within the header ends the copy. False
// when the copy cannot be written.
bool writeRTFWithoutInformation(const QString& path, const QByteArray& header, const RTFInformation& info,
                                QTemporaryFile& copy) {
  if (!copy.open()) return false;
  // The copy holds the text of a user's document in the shared temporary directory, so other users
  // get no access to it.
  copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // `end` is the offset just behind the group. With a start of 40, an end of 140 and a header of
  // 1000 bytes, 900 bytes are kept.
  const QByteArray kept = header.left(info.start) + header.mid(info.end);
  if (copy.write(kept) != kept.size()) return false;
  // There is nothing to append in two cases: the group runs past the header, so what follows would
  // still belong to it, or the header is shorter than its bound and already holds the whole file.
  if (!info.closed || header.size() < kRTFInformationBytes) return copy.flush();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(header.size())) return false;
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(1 << 20);
    // An empty chunk before the end of the file is a read error. Without this test the loop would
    // never finish.
    if (chunk.isEmpty() || copy.write(chunk) != chunk.size()) return false;
  }
  // unrtf opens the copy by its name while this object still holds it open, so buffered bytes have
  // to reach the file first.
  return copy.flush();
}

// RTF: the attributed-text reader, else (damaged RTF, such as a file cut
// short or one that breaks off inside a group) unrtf's text of the body and
// the title, author and keywords of the document's own information group,
// each kept only when the data holds its whole field. A file of which only
// that information could be read keeps it, and its body's failure is
// noted.
std::optional<QVariantMap> readRTF(const QString& path) {
  const auto services = currentExtractionServicesPointer();
  if (services->readAttributedFile) {
    // When this service can read the file, only its text is returned; the information group is
    // looked at solely on the way through unrtf.
    if (std::optional<AttributedText> attributed = services->readAttributedFile(path)) {
      return withText(attributed->string);
    }
  }
  QStringList reasons{QStringLiteral("not readable as RTF")};
  QByteArray header;
  {
    QFile file(path);
    // Only the start of the file is read, up to the fixed bound. If it cannot be opened the header
    // stays empty, and the tool's failure is what gets noted.
    if (file.open(QIODevice::ReadOnly)) header = file.read(kRTFInformationBytes);
  }
  const RTFInformation info = rtfInformation(header);
  QVariantMap map;
  const QVariantMap& a = info.attributes;
  if (a.contains(QLatin1String(NSTitleDocumentAttribute)))
    map.insert(QLatin1String(md::Title), a.value(QLatin1String(NSTitleDocumentAttribute)));
  if (a.contains(QLatin1String(NSAuthorDocumentAttribute)))
    map.insert(QLatin1String(md::Authors), QStringList{a.value(QLatin1String(NSAuthorDocumentAttribute)).toString()});
  if (a.contains(QLatin1String(NSKeywordsDocumentAttribute)))
    map.insert(QLatin1String(md::Keywords), a.value(QLatin1String(NSKeywordsDocumentAttribute)));
  std::optional<QString> text;
  // A negative start means that no information group was found, so unrtf can read the file itself
  // and no copy is needed.
  if (info.start < 0) {
    text = toolText(QStringLiteral("unrtf"), {QStringLiteral("--text")}, path, false, reasons);
  } else {
    // The temporary file is removed when `copy` goes out of scope, so unrtf has to run inside this
    // block.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/orvix-rtf-XXXXXX.rtf"));
    if (writeRTFWithoutInformation(path, header, info, copy))
      text = toolText(QStringLiteral("unrtf"), {QStringLiteral("--text")}, copy.fileName(), false, reasons);
    else
      reasons << QStringLiteral("no private copy for unrtf could be written");
  }
  if (text) {
    map.insert(QLatin1String(md::TextContent), *text);
    return map;
  }
  // The result is ignored on purpose: the failure of the body is noted even when the title, author
  // or keywords are still returned.
  failedWith(reasons);
  if (map.isEmpty()) return std::nullopt;
  return map;
}

std::optional<QVariantMap> readWordPerfect(const QString& path) {
  // The built-in reader stands in for the tool: its failure is no failure.
  QStringList reasons;
  if (std::optional<QString> text = toolText(QStringLiteral("wpd2text"), {}, path, false, reasons)) return withText(*text);
  return withText(stringWithContentsOfWordPerfectFile(path));
}

// OmniOutliner documents: "contents.xml" in a package, gzip-compressed or
// not, or inside a zipped flat file.
std::optional<QVariantMap> readOutline(const QString& path) {
  std::optional<QByteArray> data;
  if (QFileInfo(path).isDir()) {
    data = readFile(path + QStringLiteral("/contents.xml"));
    // Data that does not begin with an XML declaration is taken to be compressed. A file of four
    // bytes or fewer is too short for that and is left as it is.
    if (data && data->size() > 4 && !data->startsWith("<?xml")) data = storage::dataByInflatingData(*data);
  } else {
    data = zipMember(path, QStringLiteral("contents.xml"));
  }
  if (!data) return std::nullopt;
  QString text = QString::fromUtf8(*data);
  if (text.isEmpty()) return withText(text);
  const auto services = currentExtractionServicesPointer();
  if (services->stripTagBodies) {
    // These bodies hold settings and styles, not the outline's words. They have to go while the
    // tags are still there, since stripTags would leave their content behind as text.
    text = services->stripTagBodies(text, {QStringLiteral("<style-attribute"), QStringLiteral("<editor"),
                                           QStringLiteral("<print-info>"),
                                           QStringLiteral("<auto-generate-level-styles>")});
  }
  if (!services->stripTags || !services->convertEntities) return std::nullopt;
  // Tags are removed before entities are converted. In the other order an author's "&lt;b&gt;"
  // would first become "<b>" and then be removed as if it were markup.
  return withText(text::stringByRemovingMultipleWhiteSpaces(services->convertEntities(services->stripTags(text))));
}

std::optional<QVariantMap> readChatLog(const QString& path) {
  const QStringList xml = QDir(path).entryList({QStringLiteral("*.xml"), QStringLiteral("*.XML")}, QDir::Files);
  // The folder has to hold exactly one XML file. With several there is no telling which one is the
  // conversation, so nothing is read.
  if (xml.size() != 1) return std::nullopt;
  const auto services = currentExtractionServicesPointer();
  if (!services->markupContentsOfFile || !services->stripTags || !services->convertEntities) return std::nullopt;
  const QString markup = services->markupContentsOfFile(path + u'/' + xml.first(), 4);
  if (markup.isNull()) return std::nullopt;
  return withText(services->convertEntities(services->stripTags(markup)));
}

bool isPlaceholder(const QVariant& value) {
  QVariant v = value;
  // A list with one entry is judged by that entry, first as a general list and then as a string
  // list. Longer lists are never placeholders.
  if (v.typeId() == QMetaType::QVariantList && v.toList().size() == 1) v = v.toList().first();
  if (v.typeId() == QMetaType::QStringList && v.toStringList().size() == 1) v = v.toStringList().first();
  if (v.typeId() != QMetaType::QString) return false;
  const QString s = v.toString();
  if (!s.startsWith(u'<') || !s.endsWith(u'>')) return false;
  for (QChar c : s) {
    // "<Title>" is a placeholder, while "<see page 4>" is not, because white space marks it as
    // something a person wrote.
    if (c.isSpace()) return false;
  }
  return true;
}

void repair(const QString& path, QVariantMap& map) {
  const auto services = currentExtractionServicesPointer();
  const QString text = QLatin1String(md::TextContent);
  // A null result means that the conversion failed or that no converter is set; an empty one means
  // a page without text. The callers below test for null only.
  auto toPlain = [&](const QString& html) {
    return services->htmlToPlainText ? services->htmlToPlainText(html, {.onlyBody = true, .googleTags = true}) : QString();
  };
  if (hasSuffixNoCase(path, ".mellel")) {
    // erase returns the next position, so the iterator is never advanced from a removed entry.
    for (auto it = map.begin(); it != map.end();) it = isPlaceholder(it.value()) ? map.erase(it) : std::next(it);
  } else if (hasSuffixNoCase(path, ".mht")) {
    if (map.value(text).typeId() == QMetaType::QString) {
      const QString plain = toPlain(map.value(text).toString());
      // The stored text of these files is markup. If it cannot be converted it is removed, so that
      // raw tags are not indexed as words.
      if (plain.isNull()) map.remove(text); else map.insert(text, plain);
    }
  } else if (hasSuffixNoCase(path, ".scap")) {
    if (!map.contains(text)) {
      // The notes come as a list of strings, one per note, and are joined line by line. Text that
      // is already there is left alone.
      const QStringList notes = map.value(QStringLiteral("com_literatureandlatte_scapple_noteText")).toStringList();
      if (!notes.isEmpty()) map.insert(text, notes.join(u'\n'));
    }
  } else if (!map.contains(text)) {
    // This applies to the remaining formats, and only when no text was found. The HTML may be a
    // string or raw bytes; bytes are read as UTF-8 and also stored as the string entry.
    QVariant html = map.value(QStringLiteral("kMDItemHTMLContent"));
    if (html.typeId() != QMetaType::QString) {
      const QVariant data = map.value(QStringLiteral("kMDItemHTMLContentData"));
      if (data.typeId() == QMetaType::QByteArray) {
        html = QString::fromUtf8(data.toByteArray());
        map.insert(QStringLiteral("kMDItemHTMLContent"), html);
      }
    }
    if (html.typeId() == QMetaType::QString) {
      const QString plain = toPlain(html.toString());
      if (!plain.isNull()) map.insert(text, plain);
    }
  }
}

bool isPropertyListValue(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QStringList:
    case QMetaType::QVariantMap:
    case QMetaType::Nullptr:
      return true;
    case QMetaType::QVariantList:
      // A list is storable only if all its entries are, and nested lists are checked in the same
      // way. An empty list passes.
      for (const QVariant& e : v.toList()) {
        if (!isPropertyListValue(e)) return false;
      }
      return true;
    default:
      return false;
  }
}

// Whether `program` is found in PATH; asked once per program and process.
bool toolIsInstalled(const QString& program) {
  static std::mutex mutex;
  static QHash<QString, bool> known;
  std::lock_guard lock(mutex);
  const auto it = known.constFind(program);
  if (it != known.constEnd()) return *it;
  // The search through PATH runs under the lock, so a program is looked up once even when several
  // threads ask together. The answer is kept, so a tool installed later is noticed only after a
  // restart.
  const bool found = !QStandardPaths::findExecutable(program).isEmpty();
  known.insert(program, found);
  return found;
}

// A warning logged once per process, however many files lead to it.
void warnOnce(const QString& message) {
  static std::mutex mutex;
  static QSet<QString> said;
  {
    std::lock_guard lock(mutex);
    // The text itself is the key: the same message with another tool's name is logged separately.
    // The lock is released before logging, so writing the log does not hold up other threads.
    if (said.contains(message)) return;
    said.insert(message);
  }
  logWarning(message);
}

}  // namespace

MetaDataImporter& MetaDataImporter::sharedImporter() {
  // The importer is built at the first call, and C++ makes threads that arrive meanwhile wait for
  // it.
  static MetaDataImporter importer;
  return importer;
}

// Order matters here, because the first kind that matches a name is used. Kinds registered later,
// such as the media readers, come after these.
MetaDataImporter::MetaDataImporter() {
  registerExtractor(QStringLiteral("PDF"), {"pdf"}, {"application/pdf"}, &readPDF);
  registerExtractor(QStringLiteral("Word"), {"doc", "dot"}, {"application/msword"}, &readWordDocument);
  registerExtractor(QStringLiteral("Word XML"), {"docx", "docm", "dotx", "dotm"},
                    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                    [](const QString& path) -> std::optional<QVariantMap> {
                      if (auto map = readZippedXML(path, "word/document.xml", "docProps/core.xml", true)) return map;
                      return failedWith({QStringLiteral("no readable word/document.xml")});
                    });
  // Every OpenDocument kind (text, spreadsheet, presentation, drawing,
  // formula) is read through its content.xml and meta.xml. ".otf" is also
  // the fonts' extension: only a file that is an OpenDocument package is a
  // formula template.
  registerKind({.name = QStringLiteral("OpenDocument"),
                .extensions = {"odt", "ott", "sxw", "stw", "ods", "ots", "sxc", "odp", "otp", "sxi", "odg", "otg",
                               "sxd", "odf", "otf"},
                .mimeTypes = {"application/vnd.oasis.opendocument.text", "application/vnd.sun.xml.writer",
                              "application/vnd.oasis.opendocument.spreadsheet",
                              "application/vnd.oasis.opendocument.presentation",
                              "application/vnd.oasis.opendocument.graphics",
                              "application/vnd.oasis.opendocument.formula",
                              "application/vnd.oasis.opendocument.formula-template"},
                .read = &readOpenDocument,
                .accepts = [](const QString& path) {
                  // A font named ".otf" is turned down here, and the search goes on to later kinds
                  // that claim the extension.
                  return !path.endsWith(QLatin1String(".otf"), Qt::CaseInsensitive) || isOpenDocumentPackage(path);
                }});
  registerExtractor(QStringLiteral("RTF"), {"rtf"}, {"application/rtf", "text/rtf"}, &readRTF);
  registerExtractor(QStringLiteral("WordPerfect"), {"wpd"}, {"application/vnd.wordperfect"}, &readWordPerfect);
  // The object is passed along because calling sharedImporter() from here would re-enter the
  // initialization of the static that is still being built.
  registerDocumentKinds(*this);
}

void MetaDataImporter::registerKind(FileKind kind) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(kind));
}

void MetaDataImporter::registerExtractor(const QString& name, const QStringList& extensions,
                                         const QStringList& mimeTypes, Extractor extractor) {
  registerKind({.name = name, .extensions = extensions, .mimeTypes = mimeTypes, .read = std::move(extractor)});
}

bool MetaDataImporter::readsType(const QString& mimeType) const {
  if (mimeType.isEmpty()) return false;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    for (const QString& mime : e.mimeTypes) {
      // This compares types alone: neither a kind's `accepts` test nor its required tool is
      // consulted, so a true answer does not promise that a given file can be read.
      if (typeConformsTo(mimeType, mime)) return true;
    }
  }
  return false;
}

QStringList MetaDataImporter::extractorNames() const {
  std::lock_guard lock(mutex_);
  QStringList names;
  // Names are listed in the order of registration and repeated if a name was registered twice,
  // which lets a caller detect duplicates.
  for (const Entry& e : entries_) names << e.name;
  return names;
}

const MetaDataImporter::Entry* MetaDataImporter::entryForName(const QString& path) const {
  // The caller has to hold mutex_, as the three callers here do, because the kind list is walked
  // without locking.
  const QString extension = text::pathExtension(path);
  const qsizetype slash = path.lastIndexOf(u'/');
  // Without a slash lastIndexOf gives -1, and slicing from 0 keeps the whole path as the name.
  const QStringView name = QStringView(path).sliced(slash + 1);
  for (const Entry& e : entries_) {
    bool named = false;
    for (const QString& x : e.extensions) {
      // An extension with a dot inside is compared with the end of the name and needs a dot before
      // it and at least one character before that. For "tar.gz" the name "a.tar.gz" matches, while
      // "notar.gz" has an "o" in that place and ".tar.gz" is too short. Simple extensions are
      // compared with the path's own.
      if (x.contains(u'.') ? name.size() > x.size() + 1 && name.endsWith(x, Qt::CaseInsensitive) &&
                                 name.at(name.size() - x.size() - 1) == u'.'
                           : !extension.isEmpty() && x.compare(extension, Qt::CaseInsensitive) == 0) {
        named = true;
        break;
      }
    }
    if (!named && !e.namePattern.pattern().isEmpty()) named = e.namePattern.match(name.toString()).hasMatch();
    // A kind that matches by name but refuses the file does not end the search. `accepts` comes
    // last because it may have to open the file.
    if (named && (!e.accepts || e.accepts(path))) return &e;
  }
  return nullptr;
}

RecordKind MetaDataImporter::recordKindOfPath(const QString& path) const {
  std::lock_guard lock(mutex_);
  const Entry* e = entryForName(path);
  // The decision rests on the name; the file's detected type is not looked up. A name that no kind
  // claims is left to its type.
  return e ? e->recordKind : RecordKind::ByType;
}

bool MetaDataImporter::readsEmptyFileAtPath(const QString& path) const {
  std::lock_guard lock(mutex_);
  const Entry* e = entryForName(path);
  return e && e->readsEmptyFiles;
}

const MetaDataImporter::Entry* MetaDataImporter::extractorForPath(const QString& path) const {
  const Entry* found = nullptr;
  {
    std::lock_guard lock(mutex_);
    found = entryForName(path);
  }
  if (!found) {
    // Finding the type may mean reading the file, so it happens between the two locked sections
    // and not inside one.
    const QString type = typeOfFile(path);
    if (type.isEmpty()) return nullptr;
    // A kind that names the type itself before one that names a type it
    // descends from: a Type 1 font typed by its content is a font, though
    // its type descends from PostScript.
    std::lock_guard lock(mutex_);
    // The first pass goes through all kinds for an equal type, and only then does the second
    // accept a type that descends from a kind's own. A single pass would let an earlier, more
    // general kind win.
    for (const bool exact : {true, false}) {
      for (const Entry& e : entries_) {
        for (const QString& mime : e.mimeTypes) {
          if (exact ? type == mime : typeConformsTo(type, mime)) {
            found = &e;
            break;
          }
        }
        if (found) break;
      }
      if (found) break;
    }
  }
  // The tool is checked after the kind is chosen. If it is missing the file has no reader at all;
  // no other kind is tried in its place.
  if (found && !found->requiredTool.isEmpty() && !toolIsInstalled(found->requiredTool)) {
    warnOnce(QStringLiteral("%1 is not installed (package %2): %3 files are indexed by their names only")
                 .arg(found->requiredTool, found->toolPackage, found->name));
    return nullptr;
  }
  return found;
}

std::optional<QVariantMap> MetaDataImporter::getMetaData(const QString& path) const {
  const Entry* entry = extractorForPath(path);
  if (!entry) return std::nullopt;
  try {
    return entry->read(path);
  } catch (const std::exception& e) {
    // A reader that throws costs just its own file: the error is logged and noted with the kind's
    // name, and the caller sees the same nullopt as for an unreadable file.
    logError("EXCEPTION: %s", e.what());
    noteReading(ReadingNoteKind::Failed, QStringLiteral("%1 reader: %2").arg(entry->name, QString::fromUtf8(e.what())));
  }
  return std::nullopt;
}

bool MetaDataImporter::supportsFileAtPath(const QString& path) const {
  if (path.isEmpty()) return false;
  const auto services = currentExtractionServicesPointer();
  if (services->isEPUBFile && services->isEPUBFile(path)) return true;
  if (isTextBundleFile(path)) return true;
  // These are the suffixes that metaDataOfFileAtPath handles apart from the registered kinds. They
  // are accepted by name without a look inside, so reading one may still give nothing.
  for (const char* suffix : {"strivaneSearch", ".oo3", ".ooutline", ".chatlog"}) {
    if (hasSuffixNoCase(path, suffix)) return true;
  }
  return extractorForPath(path) != nullptr;
}

std::optional<QVariantMap> MetaDataImporter::metaDataOfFileAtPath(const QString& path) const {
  if (path.isEmpty()) return std::nullopt;
  const auto services = currentExtractionServicesPointer();
  std::optional<QVariantMap> result;
  if (services->isEPUBFile && services->epubMetaData && services->isEPUBFile(path)) {
    result = services->epubMetaData(path);
  } else if (hasSuffixNoCase(path, "strivaneSearch")) {
    // The text of such a package comes from the PDF preview inside it. Only the text is copied
    // over, since the title or dates of the preview would describe the preview and not the
    // package.
    const std::optional<QVariantMap> preview = getMetaData(path + QStringLiteral("/QuickLook/Preview.pdf"));
    // The map exists even when there is no preview, so the file counts as read, though without
    // content.
    result = QVariantMap();
    if (preview && preview->contains(QLatin1String(md::TextContent))) {
      result->insert(QLatin1String(md::TextContent), preview->value(QLatin1String(md::TextContent)));
    }
  } else {
    result = getMetaData(path);
  }
  // The repair has to come before the fallbacks, because it may remove the last entry of a map and
  // so make it count as empty.
  if (result && !result->isEmpty()) repair(path, *result);
  // An empty map is treated like none here. If no suffix below fits, `result` stays as it was, so
  // an empty map is returned as such.
  if (!result || result->isEmpty()) {
    if (hasSuffixNoCase(path, ".oo3") || hasSuffixNoCase(path, ".ooutline")) {
      result = readOutline(path);
    } else if (hasSuffixNoCase(path, ".chatlog")) {
      result = readChatLog(path);
    } else if (isTextBundleFile(path)) {
      result = withText(stringWithContentsOfTextBundleFile(path, 0xFFFFFFFFULL));
    }
  }
  if (result) cleanMetaData(*result);
  return result;
}

QString MetaDataImporter::textContentOfFileAtPath(const QString& path) const {
  const std::optional<QVariantMap> map = metaDataOfFileAtPath(path);
  if (!map) return {};
  const QVariant text = map->value(QLatin1String(md::TextContent));
  // A null string covers three cases: nothing could be read, there is no text entry, or the entry
  // is not a string.
  return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

void MetaDataImporter::cleanMetaData(QVariantMap& metaData) {
  for (auto it = metaData.begin(); it != metaData.end();) {
    if (it.value().typeId() == QMetaType::QUrl) {
      // Addresses become plain strings, since a QUrl is not among the types that
      // isPropertyListValue accepts and would be removed.
      it.value() = it.value().toUrl().toString();
      ++it;
    } else if (it.value().isNull() && it.value().typeId() != QMetaType::QString && it.value().typeId() != QMetaType::QByteArray) {
      // Null values are dropped, except null strings and byte arrays, which stay as empty values.
      // erase gives the next position, so the loop does not advance by itself.
      it = metaData.erase(it);
    } else if (!isPropertyListValue(it.value())) {
      it = metaData.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orvix::extraction
