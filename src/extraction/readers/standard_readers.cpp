/*
 * Turns rich text files, clippings, contact cards and books into attributed text or metadata maps,
 * and registers these readers as callbacks in the extraction services table. Rich text is told
 * apart by file extension first and by its leading bytes otherwise. Zipped documents share one
 * path: find the main XML part, stream its text out, then add the properties from a second part.
 * Failure travels up as an empty optional, which lets a caller try the next format, while a
 * readable document without text gives an empty, non-null string.
 */
#include "extraction/readers/standard_readers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <cctype>

#include "attributed/files/document_loading.h"
#include "extraction/rtf_information.h"
#include "formats/epub/epub.h"
#include "services/contacts.h"
#include "services/internet_locations.h"
#include "services/zip_archive.h"
#include "text/attributed/rtf_reader.h"

namespace orvix::extraction {

namespace {

// Compares the whole extension without regard to case, so "DOCX" matches "docx" but "docx2" does
// not.
bool isOneOf(const QString& extension, std::initializer_list<const char*> list) {
  for (const char* item : list) {
    if (extension.compare(QLatin1String(item), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Returns fewer bytes for a shorter file and none for one that cannot be opened; the signature
// tests then fail without a separate error path.
QByteArray fileStart(const QString& path, qint64 bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(bytes);
}

bool looksLikeRTF(const QByteArray& start) { return start.startsWith("{\\rtf"); }
// This is the signature of a local file header, so an archive without members, which begins with
// its end record, does not match.
bool looksLikeZip(const QByteArray& start) { return start.startsWith("PK\x03\x04"); }

// Only the info group is taken from `rtf`, which may be just the start of the file; the text comes
// from `attributed`. The info attributes must be assigned before the document type is inserted,
// because the assignment replaces the whole map.
AttributedText fromRTF(const text::AttributedString& attributed, bool rtfd, const QByteArray& rtf = {}) {
  AttributedText out;
  out.string = attributed.string();
  if (out.string.isNull()) out.string = QLatin1String("");
  if (!rtf.isEmpty()) out.documentAttributes = rtfInformation(rtf).attributes;
  out.documentAttributes.insert(QLatin1String(NSDocumentTypeDocumentAttribute),
                                rtfd ? text::RTFDTextDocumentType : text::RTFTextDocumentType);
  return out;
}

// --- XML text in ZIP containers -----------------------------------------------

// The text of a word-processing body: the text runs of each paragraph, one
// paragraph a line; tabs and breaks as characters. Deleted revisions
// (separate elements) and field instructions are not text.
QString wordprocessingText(const QByteArray& xml, bool* ok) {
  // Names are compared without their namespace prefix. For example, a paragraph with the run text
  // "a", a br element and the run text "b" gives "a\nb\n".
  QXmlStreamReader reader(xml);
  QString out;
  // Characters count only inside a t element. This drops the white space between elements as well
  // as deleted text and field instructions, whose elements have other names.
  int inText = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QStringView name = reader.name();
      if (name == u"t") ++inText;
      else if (name == u"tab") out += u'\t';
      else if (name == u"br" || name == u"cr") out += u'\n';
    } else if (reader.isEndElement()) {
      const QStringView name = reader.name();
      if (name == u"t") --inText;
      else if (name == u"p") out += u'\n';
    } else if (reader.isCharacters() && inText > 0) {
      out += reader.text();
    }
  }
  *ok = !reader.hasError();
  // A parse error also ends the loop, so the text may be partial; the caller must look at `ok`
  // before using it.
  return out;
}

// The text of an OpenDocument body: paragraphs and headings one a line,
// runs of spaces, tabs and line breaks as written; the tracked-changes
// region (deleted text) is left out.
QString openDocumentText(const QByteArray& xml, bool* ok) {
  QXmlStreamReader reader(xml);
  QString out;
  int inBody = 0;
  // Depth inside tracked changes or annotations. While it is above zero nothing is added, not even
  // the line ends of paragraphs, so comments in the margin are left out like deleted text.
  int skipped = 0;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QStringView name = reader.name();
      if (name == u"body") ++inBody;
      else if (name == u"tracked-changes" || name == u"annotation") ++skipped;
      else if (skipped == 0 && inBody > 0) {
        if (name == u"s") {
          bool valid = false;
          // A count of 3 gives three spaces; a missing, malformed, zero or negative count gives
          // one. The cap of 1024 keeps a huge count in a damaged file from filling memory.
          const int count = reader.attributes().value(QLatin1String("text:c")).toInt(&valid);
          out += QString(valid && count > 0 ? std::min(count, 1024) : 1, u' ');
        } else if (name == u"tab") {
          out += u'\t';
        } else if (name == u"line-break") {
          out += u'\n';
        }
      }
    } else if (reader.isEndElement()) {
      const QStringView name = reader.name();
      if (name == u"body") --inBody;
      else if (name == u"tracked-changes" || name == u"annotation") --skipped;
      else if (skipped == 0 && inBody > 0 && (name == u"p" || name == u"h")) out += u'\n';
    } else if (reader.isCharacters() && inBody > 0 && skipped == 0) {
      out += reader.text();
    }
  }
  *ok = !reader.hasError();
  return out;
}

// Returns an invalid date when neither form parses, so callers must check isValid() before storing
// it.
QDateTime isoDate(const QString& text) {
  QDateTime date = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!date.isValid()) date = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  return date;
}

// Document attributes from a core-properties (docx) or meta (OpenDocument)
// part: title, subject, author, keywords, description, creation and
// modification dates.
void readProperties(const QByteArray& xml, QVariantMap& attributes) {
  QXmlStreamReader reader(xml);
  QStringList keywords;
  QString initialCreator;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    const QString name = reader.name().toString();
    static const QStringList known = {"title",    "subject",  "description",   "creator", "initial-creator",
                                      "keywords", "keyword",  "created",       "creation-date", "modified",
                                      "date"};
    // This test must come before readElementText(), which consumes everything up to the end tag:
    // called on the enclosing root element, it would swallow all the properties at once. Unknown
    // elements are passed over, but their children are still visited.
    if (!known.contains(name)) continue;
    // Child elements are skipped because the default behaviour would raise a parse error on them
    // and end the loop.
    const QString value = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
    if (value.isEmpty()) continue;
    if (name == u"title") {
      attributes.insert(QLatin1String(NSTitleDocumentAttribute), value);
    } else if (name == u"subject") {
      attributes.insert(QLatin1String(NSSubjectDocumentAttribute), value);
    } else if (name == u"description") {
      attributes.insert(QLatin1String(NSCommentDocumentAttribute), value);
    } else if (name == u"creator") {
      attributes.insert(QLatin1String(NSAuthorDocumentAttribute), value);
    } else if (name == u"initial-creator") {
      // Held back until the loop ends, since the elements may come in either order and a creator
      // element takes precedence.
      initialCreator = value;
    } else if (name == u"keywords" || name == u"keyword") {
      // Splits at commas and semicolons: "a, b; c" gives three keywords. Repeated keyword elements
      // add to the same list.
      for (const QString& word : value.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts)) {
        if (!word.trimmed().isEmpty()) keywords.append(word.trimmed());
      }
    } else if (name == u"created" || name == u"creation-date") {
      const QDateTime date = isoDate(value);
      if (date.isValid()) attributes.insert(QLatin1String(NSCreationTimeDocumentAttribute), date);
    } else if (name == u"modified" || name == u"date") {
      const QDateTime date = isoDate(value);
      if (date.isValid()) attributes.insert(QLatin1String(NSModificationTimeDocumentAttribute), date);
    }
  }
  // A parse error is not reported; the loop just ends, and the properties read before it are kept.
  if (!attributes.contains(QLatin1String(NSAuthorDocumentAttribute)) && !initialCreator.isEmpty()) {
    attributes.insert(QLatin1String(NSAuthorDocumentAttribute), initialCreator);
  }
  if (!keywords.isEmpty()) attributes.insert(QLatin1String(NSKeywordsDocumentAttribute), keywords);
}

// The main part of a word-processing package: "word/document.xml", or the
// target the package relationships name.
QString wordprocessingMainPart(services::ZipArchive& zip) {
  if (zip.containsFileWithName(QStringLiteral("word/document.xml"))) return QStringLiteral("word/document.xml");
  if (!zip.containsFileWithName(QStringLiteral("_rels/.rels"))) return {};
  const QByteArray rels = zip.dataForFileWithName(QStringLiteral("_rels/.rels"));
  QXmlStreamReader reader(rels);
  while (!reader.atEnd()) {
    reader.readNext();
    // Only the end of the type is compared, because the transitional and strict variants of the
    // format use different prefixes before it.
    if (reader.isStartElement() && reader.name() == u"Relationship" &&
        reader.attributes().value(QLatin1String("Type")).endsWith(u"/officeDocument")) {
      // A target may be written from the package root, while member names have no leading slash:
      // "/word/main.xml" becomes "word/main.xml".
      QString target = reader.attributes().value(QLatin1String("Target")).toString();
      while (target.startsWith(u'/')) target.remove(0, 1);
      return target;
    }
  }
  return {};
}

// `openDocument` selects both the part names and the text reader. An archive of the other kind
// lacks the main part and gives an empty optional, which is what lets callers try one format after
// the other.
std::optional<AttributedText> readZippedDocument(const QString& path, bool openDocument) {
  std::unique_ptr<services::ZipArchive> zip = services::ZipArchive::initWithZipFileAtPathForReading(path);
  if (!zip) return std::nullopt;
  const QString mainPart = openDocument ? QStringLiteral("content.xml") : wordprocessingMainPart(*zip);
  if (mainPart.isEmpty()) return std::nullopt;
  if (!zip->containsFileWithName(mainPart)) return std::nullopt;
  const QByteArray body = zip->dataForFileWithName(mainPart);
  if (body.isNull()) return std::nullopt;
  bool ok = false;
  AttributedText out;
  out.string = openDocument ? openDocumentText(body, &ok) : wordprocessingText(body, &ok);
  // A malformed main part rejects the whole document instead of passing on text that stops midway.
  if (!ok) return std::nullopt;
  if (out.string.isNull()) out.string = QLatin1String("");
  const QString propertiesPart = openDocument ? QStringLiteral("meta.xml") : QStringLiteral("docProps/core.xml");
  const QByteArray properties =
      zip->containsFileWithName(propertiesPart) ? zip->dataForFileWithName(propertiesPart) : QByteArray();
  // Properties are optional: without them the text is still returned, with no attributes.
  if (!properties.isEmpty()) readProperties(properties, out.documentAttributes);
  return out;
}

// The archive class is given a path here, so the bytes go through a temporary file, which is
// removed when `file` goes out of scope. The flush is needed because the archive opens the file by
// name and would miss data still in the buffer.
std::optional<AttributedText> readZippedData(const QByteArray& data) {
  QTemporaryFile file;
  if (!file.open() || file.write(data) != data.size() || !file.flush()) return std::nullopt;
  if (auto text = readZippedDocument(file.fileName(), false)) return text;
  return readZippedDocument(file.fileName(), true);
}

}  // namespace

std::optional<AttributedText> readWordprocessingXMLFile(const QString& path) {
  return readZippedDocument(path, false);
}

std::optional<AttributedText> readOpenDocumentTextFile(const QString& path) {
  return readZippedDocument(path, true);
}

std::optional<AttributedText> readRichTextFile(const QString& path) {
  const QString extension = QFileInfo(path).suffix();
  // Any directory is treated as an RTFD package, whatever its name; its RTF is the member TXT.rtf,
  // from which the info group is read.
  if (isOneOf(extension, {"rtfd"}) || QFileInfo(path).isDir()) {
    const auto rtf = text::readRTFFile(path);
    if (!rtf) return std::nullopt;
    return fromRTF(*rtf, true, fileStart(path + QStringLiteral("/TXT.rtf"), kRTFInformationBytes));
  }
  // For these extensions the result is final: a failure is returned as it is, without a look at
  // the leading bytes.
  if (isOneOf(extension, {"docx", "docm", "dotx", "dotm"})) return readWordprocessingXMLFile(path);
  if (isOneOf(extension, {"odt", "ott", "sxw", "stw"})) return readOpenDocumentTextFile(path);
  // RTF, and any other name by its first bytes (Word can save RTF as "doc").
  const QByteArray start = fileStart(path, 8);
  // Eight bytes are enough for both signatures, of five and four bytes.
  if (looksLikeRTF(start)) {
    const auto rtf = text::readRTFFile(path);
    if (!rtf) return std::nullopt;
    return fromRTF(*rtf, false, fileStart(path, kRTFInformationBytes));
  }
  if (looksLikeZip(start)) {
    if (auto text = readWordprocessingXMLFile(path)) return text;
    return readOpenDocumentTextFile(path);
  }
  return std::nullopt;
}

// There is no name to go by here, so the leading bytes alone decide, and RTF data is never marked
// as RTFD.
std::optional<AttributedText> readRichTextData(const QByteArray& data) {
  if (looksLikeRTF(data)) {
    const auto rtf = text::readRTF(data);
    if (!rtf) return std::nullopt;
    return fromRTF(*rtf, false, data.left(kRTFInformationBytes));
  }
  if (looksLikeZip(data)) return readZippedData(data);
  return std::nullopt;
}

void installStandardReaders() {
  // Starts from a copy of the current table, so entries not set below keep their values. The
  // changes take effect only when the table is stored at the end.
  ExtractionServices s = extractionServices();
  s.zipContents = [](const QString& archive) -> std::optional<std::vector<ZipMember>> {
    // The archive is opened anew on each call, so no handle or state is kept between listing the
    // members and reading one.
    std::unique_ptr<services::ZipArchive> zip = services::ZipArchive::initWithZipFileAtPathForReading(archive);
    if (!zip) return std::nullopt;
    std::vector<ZipMember> members;
    for (const QString& name : zip->contents()) members.push_back(ZipMember{name, false});
    return members;
  };
  s.zipMemberData = [](const QString& archive, const QString& member) -> std::optional<QByteArray> {
    std::unique_ptr<services::ZipArchive> zip = services::ZipArchive::initWithZipFileAtPathForReading(archive);
    if (!zip) return std::nullopt;
    QByteArray data = zip->dataForFileWithName(member);
    // Null means failure; an empty but non-null member is passed on as a valid result.
    if (data.isNull()) return std::nullopt;
    return data;
  };
  s.readAttributedFile = &readRichTextFile;
  s.readAttributedData = &readRichTextData;
  s.readTextClipping = [](const QString& path) -> std::optional<AttributedText> {
    text::DocumentAttributes attributes;
    const auto clipping = text::initWithContentsOfTextClipping(path, 0xFFFFFFFF, &attributes);
    if (!clipping) return std::nullopt;
    AttributedText out;
    out.string = clipping->string();
    if (out.string.isNull()) out.string = QLatin1String("");
    // The type is entered only when the clipping reader supplied one, so a missing key means it is
    // unknown.
    if (!attributes.documentType.isEmpty()) {
      out.documentAttributes.insert(QLatin1String(NSDocumentTypeDocumentAttribute), attributes.documentType);
    }
    return out;
  };
  s.decompressNisusWriterRTFFile = [](const QString& source, const QString& destination) {
    return text::decompressNisusWriterRTFFile(source, destination);
  };
  s.resolveInternetLocation = [](const QString& path, QString* name) {
    return services::resolveInternetLocation(path, name);
  };
  s.contactMetaData = [](const QString& path) -> std::optional<QVariantMap> {
    const std::optional<services::ABPerson> person = services::ABPerson::initWithContentsOfFile(path);
    if (!person) return std::nullopt;
    return person->metaData();
  };
  s.isEPUBFile = &formats::EPUBParser::isEPUBFile;
  s.epubMetaData = [](const QString& path) -> std::optional<QVariantMap> {
    formats::EPUBParser book(path);
    QVariantMap metaData = book.metaData();
    const QString text = book.textContents();  // null for a protected book
    if (!text.isEmpty()) metaData.insert(QStringLiteral("kMDItemTextContent"), text);
    // A book fails only when it yields neither metadata nor text; a protected book with metadata
    // still gives a result.
    if (metaData.isEmpty()) return std::nullopt;
    return metaData;
  };
  setExtractionServices(s);
}

}  // namespace orvix::extraction
