/*
 * Turns a file, a folder or downloaded bytes into an ExtractedContent: title, text, dates, people,
 * tags and notes on what could not be read. For a file, openFile first sets what the extended
 * attributes and the name give, then lets the first accepting row of readerTable overwrite it, and
 * falls back to reading by type identifier when no row accepts, a row asks for it or a row throws.
 * The copy methods map the dictionaries of the various readers onto content keys. Readers of other
 * libraries come from the services table, whose entries may be empty and are tested before use.
 * finish must run last, because it cuts long strings and collects the notes.
 */
#include "extraction/mime_type_helper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <exception>
#include <sys/stat.h>
#include <vector>

#include "extraction/directory_walker.h"
#include "extraction/ds_store.h"
#include "extraction/extraction_services.h"
#include "extraction/metadata_importer.h"
#include "extraction/metadata_store.h"
#include "extraction/reading_notes.h"
#include "extraction/text_file_types.h"
#include "extraction/type_identifiers.h"
#include "extraction/web_archive.h"
#include "platform/log.h"
#include "services/plist_value.h"
#include "storage/property_list.h"
#include "text/normalization.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// Goes to the plain-text and text-bundle readers as their encoding argument; the markup services
// are given kUTF8Encoding instead.
constexpr uint64_t kDetectEncoding = 0xFFFFFFFFULL;
constexpr uint64_t kUTF8Encoding = 4;

// Trailing slashes are dropped first, so "/a/b//" gives "b". The size test keeps a lone "/" from
// being chopped away; its last component is the empty string.
QString lastPathComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

bool hasSuffixNoCase(const QString& s, const char* suffix) {
  return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// A string value of a metadata dictionary, or null.
QString stringValue(const QVariantMap& map, const char* key) {
  // An absent key gives an invalid variant, so absent and wrongly typed values both come back
  // null. The type test also keeps QVariant from converting: a number 5 gives null, not "5".
  const QVariant v = map.value(QLatin1String(key));
  return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

// An array of strings joined, or null when the value is no array.
QString joinedArray(const QVariant& value, const QString& separator) {
  // A plain string is no array and gives null, so callers that skip null leave the key as it was.
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(separator);
  if (value.typeId() != QMetaType::QVariantList) return {};
  QStringList parts;
  // Elements that are not strings are passed over without leaving a gap: "a", 5, "b" joined with a
  // space give "a b".
  for (const QVariant& v : value.toList()) {
    if (v.typeId() == QMetaType::QString) parts << v.toString();
  }
  return parts.join(separator);
}

// A string, or an array joined: document attributes are taken as they are,
// apart from keyword arrays.
QString attributeString(const QVariant& value) {
  // An array gives null here; keyword arrays are put through joinedArray by the callers
  // themselves.
  if (value.typeId() == QMetaType::QString) return value.toString();
  return {};
}

// A date held as text or as a number is not converted but gives an invalid QDateTime, which the
// callers test before they set a key.
QDateTime dateValue(const QVariant& value) {
  return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

// The exception boundary of the readers: a failing reader is logged in the
// service's format and the file goes on with the fallback.
template <typename F>
bool guarded(const char* selector, F&& reader) {
  // False means that the reader threw, not that it found nothing. Whatever it had put into the
  // content before the exception stays there, so a fallback that follows starts from a partly
  // filled content.
  try {
    reader();
    return true;
  } catch (const std::exception& e) {
    logError("%s (MIMETypeHelper): %s:\n%s\n%s", selector, "std::exception", e.what(), "");
  } catch (...) {
    logError("%s (MIMETypeHelper): %s:\n%s\n%s", selector, "unknown", "", "");
  }
  return false;
}

// Plain-text route.
void readPlainText(const QString& path, uint64_t size, ExtractedContent& content) {
  // A file of exactly the limit is still read; a larger one gets no text at all, just the note.
  // The shift rounds down: 10,485,759 bytes are reported as 9 MB.
  if (size > kMaximumPlainTextFileSize) {
    noteReading(ReadingNoteKind::Skipped, QStringLiteral("%1 MB").arg(size >> 20));
    return;
  }
  content.setString(ContentKey::Text, text::stringWithContentsOfFile(path, kDetectEncoding));
}

// Why a file read as a property list gave nothing, when the property-list
// reader refused it for its nesting: a "Failed:" note. Read only when its
// reader got nothing.
void noteRefusedPropertyList(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // The file is opened a second time, with the read bounded like plain text. An empty refusal
  // means the list was not refused for its nesting, and then no note is added.
  const QString refusal = services::propertyListRefusal(file.read(qint64(kMaximumPlainTextFileSize)));
  if (!refusal.isEmpty()) noteReading(ReadingNoteKind::Failed, QStringLiteral("its property list ") + refusal);
}

// Spotlight route, over the extractor registry.
void readThroughRegistry(const QString& path, ExtractedContent& content) {
  // No dictionary leaves the content untouched, including the title that openFile set from the
  // file name.
  const std::optional<QVariantMap> metaData = MetaDataImporter::sharedImporter().metaDataOfFileAtPath(path);
  if (!metaData) return;
  // copyMetaData does not handle TextContent, so the text is set separately below, and just when
  // there is some: a null text must not replace what an earlier reader stored.
  MIMETypeHelper::copyMetaData(*metaData, content);
  const QString textContent = stringValue(*metaData, md::TextContent);
  if (!textContent.isNull()) content.setString(ContentKey::Text, text::fixedAndNormalizedString(textContent, true));
}

// The markup of a file, decoded; of a large file only its first
// kMaximumMarkupReadSize bytes (noted), so that the reader's memory stays
// bounded whatever the file's size.
QString markupOfFile(const QString& path, uint64_t size) {
  const auto services = currentExtractionServicesPointer();
  // Without markupDataToString there is nothing here to decode a partial read with, so even a
  // large file then goes to the reader of whole files.
  if (size <= uint64_t(kMaximumMarkupReadSize) || !services->markupDataToString) {
    return services->markupContentsOfFile ? services->markupContentsOfFile(path, kUTF8Encoding) : QString();
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray head = file.read(kMaximumMarkupReadSize);
  // A null result tells readHTML to stop, so the content keeps its title and gets no text.
  if (head.isEmpty()) return {};
  // Not inside a UTF-8 sequence: back up to the start of the last character.
  qsizetype end = head.size();
  // A UTF-8 sequence has at most three continuation bytes, hence the bound. With a head ending in
  // E2 82, the loop drops 82 and the next line drops the lead byte E2. A complete last character
  // of several bytes is dropped as well, since its length is not examined; a final ASCII byte
  // stays.
  for (int i = 0; i < 3 && end > 0 && (uchar(head[end - 1]) & 0xC0) == 0x80; ++i) --end;
  if (end > 0 && uchar(head[end - 1]) >= 0xC0) --end;
  head.truncate(end);
  // The first number is in whole megabytes, the second has one decimal: a size of 1,572,864 bytes
  // would show as 1.5.
  noteReading(ReadingNoteKind::Truncated, QStringLiteral("only the first %1 MB of its %2 MB of markup were read")
                                              .arg(kMaximumMarkupReadSize >> 20)
                                              .arg(QString::number(double(size) / double(1 << 20), 'f', 1)));
  return services->markupDataToString(head, QString(), kUTF8Encoding, QString());
}

// HTML route.
void readHTML(const QString& path, uint64_t size, ExtractedContent& content) {
  // Each service is optional and tested by itself, so a missing one costs just its own part: the
  // meta attributes, the title or the text.
  const auto services = currentExtractionServicesPointer();
  const QString markup = markupOfFile(path, size);
  if (markup.isNull()) return;
  if (services->htmlMetaAttributes) {
    MIMETypeHelper::copyHTMLMetaAttributes(services->htmlMetaAttributes(markup), content);
  }
  // Runs after the meta attributes on purpose of precedence: a title found in the markup replaces
  // a meta title, while an empty one leaves it, or the file name, in place.
  if (services->normalizedHtmlTitle) {
    const QString title = services->normalizedHtmlTitle(markup);
    if (!title.isEmpty()) content.setString(ContentKey::Title, title);
  }
  if (services->htmlToPlainText) {
    content.setString(ContentKey::Text, services->htmlToPlainText(markup, {.onlyBody = true, .googleTags = true}));
  }
}

// Rich-text reading; false when no attributed text was read.
bool readAttributed(const std::optional<AttributedText>& attributed, ExtractedContent& content) {
  // The test is for null, not for empty: a document that was read but holds no text counts as
  // read, and its attributes are still copied.
  if (!attributed || attributed->string.isNull()) return false;
  MIMETypeHelper::copyAttributedStringAttributes(attributed->documentAttributes, content);
  content.setString(ContentKey::Text, attributed->string);
  return true;
}

// The fallback by type identifier.
void readByTypeIdentifier(const QString& path, const QString& type, uint64_t size, ExtractedContent& content) {
  // The order decides. An unknown type goes to the registry, HTML to its own reader, and what is
  // not plain text to the registry again. The last branch is left with plain-text types that no
  // registry extractor reads.
  if (type.isNull()) {
    readThroughRegistry(path, content);
  } else if (typeConformsTo(type, QStringLiteral("public.html"))) {
    readHTML(path, size, content);
  } else if (!typeConformsTo(type, QStringLiteral("public.plain-text")) ||
             MetaDataImporter::sharedImporter().readsType(type)) {
    // Text that a kind of the registry reads (manual pages typeset, SVG's
    // text elements, AbiWord's paragraphs) is not read as it stands.
    readThroughRegistry(path, content);
  } else {
    readPlainText(path, size, content);
  }
}

// Word data (a compound file, not RTF or XML in a ZIP container) through the file readers:
// written to a temporary file only this user may read, named ".doc" so that
// the Word reader takes it, and removed when done.
void readWordData(const QByteArray& data, ExtractedContent& content) {
  // Binary Word documents are compound files; nothing else goes to the tools.
  if (!data.startsWith(QByteArray::fromRawData("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return;
  // QTemporaryFile replaces the X's and keeps the ending after them. It removes the file when it
  // goes out of scope, so the registry has to be done with it before this function returns.
  QTemporaryFile file(QDir::tempPath() + QStringLiteral("/orvix-word-XXXXXX.doc"));
  if (!file.open()) return;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // The registry opens the file by its name, so bytes still in the buffer have to be written out
  // first. A short write, as on a full disk, gives up rather than hand over half a document.
  if (file.write(data) != data.size() || !file.flush()) return;
  readThroughRegistry(file.fileName(), content);
}

// Downloaded PostScript, read through the registry like a .ps file on disk
// from a temporary copy only this user may read, removed when done.
void readPostScriptData(const QByteArray& data, ExtractedContent& content) {
  // Unlike readWordData, the bytes are not checked here; openData has already turned away data
  // that begins with "%PDF".
  QTemporaryFile file(QDir::tempPath() + QStringLiteral("/orvix-postscript-XXXXXX.ps"));
  if (!file.open()) return;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // As with Word data, the whole copy must have reached the file before it is read by name.
  if (file.write(data) != data.size() || !file.flush()) return;
  readThroughRegistry(file.fileName(), content);
}

// The endings are compared ignoring case, before the service is asked; without that service they
// alone decide. The plain-text row uses this to refuse packages whose extension looks like text.
bool isTextPackage(const QString& path) {
  for (const char* suffix : {".vxBase2", ".vxCloud", ".scptd", ".vxTemplate", ".templatescriptd", ".textbundle"}) {
    if (hasSuffixNoCase(path, suffix)) return true;
  }
  const auto services = currentExtractionServicesPointer();
  return services->isPackageAtPath && services->isPackageAtPath(path);
}

// Null tells the callers to leave the Tags key unset; that is the result when getFinderTags gives
// nothing. Red and Work become "Red", a line break and "Work".
QString joinedTags(const QVariantMap& attributes) {
  const std::optional<QStringList> tags = getFinderTags(attributes);
  return tags ? tags->join(u'\n') : QString();
}

// `s` cut to `limit` UTF-16 units, never between the halves of a pair.
QString cut(const QString& s, qsizetype limit) {
  // Requires that s has at least limit units, or at() would read past its end; finish calls it for
  // longer strings only. If limit is 4 and the fourth unit is the first half of a pair, three
  // units are kept.
  qsizetype end = limit;
  if (end > 0 && s.at(end - 1).isHighSurrogate()) --end;
  return s.left(end);
}

// Every string of the content within its bound, each cut noted; then the
// notes of the readers.
void finish(ExtractedContent& content, ReadingNoteScope& scope) {
  // Walks the keys by number, so the values of ContentKey have to run from 0 to kContentKeyCount -
  // 1 without a gap. Keys that hold no string, such as dates, are passed over.
  for (size_t i = 0; i < kContentKeyCount; ++i) {
    const auto key = static_cast<ContentKey>(i);
    if (!isStringKey(key)) continue;
    const QString value = content.string(key);
    // The text has its own bound; the other strings share one. Both count UTF-16 units, like the
    // lengths given in the note.
    const qsizetype limit = key == ContentKey::Text ? kMaximumTextLength : kMaximumAttributeLength;
    if (value.size() <= limit) continue;
    const QString kept = cut(value, limit);
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("%1 of %2 characters cut to %3")
                    .arg(key == ContentKey::Text ? QStringLiteral("text") : QLatin1String(contentKeyName(key)))
                    .arg(value.size())
                    .arg(kept.size()));
    content.setString(key, kept);
  }
  // The notes are taken after the loop, so that those about cuts made above are among them.
  content.addNotes(scope.take());
}

// ---------------------------------------------------------------------------
// The reader table of openFile

// One file as the rows see it.
struct FileToRead {
  // These members are references to locals of openFile, so a FileToRead must not outlive that
  // call.
  const QString& path;
  const QString& extension;
  const QString& hfsType;  // Linux files have no HFS type
  uint64_t size;
};

// What a row's reader leaves to the fallback by type identifier.
enum class ReaderResult { Done, FallBack };

// A reader of another library that a row's reader calls: an entry of the
// services table or an extractor of the registry, filled at installation.
// When it is missing the row reads what it can without it (for most rows no
// "Text"), as the row's code says.
struct OutsideReader {
  // The name is what rowsWithoutReader reports. The test below it is a plain function pointer, so
  // a lambda given for it cannot capture anything and works on the table passed in.
  const char* name;
  bool (*installed)(const ExtractionServices& s);
};

// The member's own name becomes the reported name, so the two cannot drift apart when an entry is
// renamed.
#define ORVIX_SERVICE(entry) \
  OutsideReader { #entry, [](const ExtractionServices& s) { return bool(s.entry); } }

// The name is compared exactly, case included, so it has to be spelled as the registry spells it.
bool hasRegisteredExtractor(const char* name) {
  return MetaDataImporter::sharedImporter().extractorNames().contains(QLatin1String(name));
}

// The argument has to be a string literal, because it is joined to its neighbours by the compiler:
// "Mail" gives the reported name extractor "Mail".
#define ORVIX_EXTRACTOR(extractorName)                                                  \
  OutsideReader {                                                                       \
    "extractor \"" extractorName "\"",                                                  \
        [](const ExtractionServices&) { return hasRegisteredExtractor(extractorName); } \
  }

// Describes one kind of file: a test, a reader and the outside readers it depends on. The address
// given to read starts as the where-from address, and a reader that finds a better one replaces
// it. A reader that throws out of its row is treated like one that returns FallBack.
struct ReaderRow {
  const char* name;
  // Whether this row reads the file (the first row that says so does).
  bool (*test)(const ExtractionServices& s, const FileToRead& file);
  // Reads the file into `content`; may set the address the file points to.
  ReaderResult (*read)(const ExtractionServices& s, const FileToRead& file, ExtractedContent& content, QString& url);
  // Serves the report of rowsWithoutReader alone; reading does not consult it. A row whose code
  // calls a further service needs that service listed here too, or its absence goes unreported.
  std::vector<OutsideReader> uses;
};

// The order is the rule: a file that two rows' tests accept is read by the
// earlier row. A file no row accepts goes to the fallback by type identifier.
const std::vector<ReaderRow>& readerTable() {
  // Built once, at the first call, so the returned reference stays valid while the program runs.
  // Before a row is added or moved, check which later rows accept the same extensions, since they
  // will no longer see those files.
  static const std::vector<ReaderRow> rows = {
      {"Internet location",
       [](const ExtractionServices& s, const FileToRead& f) {
         return s.isInternetLocationExtension(f.extension, f.hfsType);
       },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString& url) {
         // The result is Done even if the resolver throws: the file keeps the title and address it
         // came with and is not read by type.
         guarded("openFile:", [&] {
           if (!s.resolveInternetLocation) return;
           QString name;
           const QString target = s.resolveInternetLocation(f.path, &name);
           // The address and the name are taken independently of each other. When both are
           // missing, the file is looked at once more to see whether its property list was
           // refused.
           if (!target.isNull()) url = target;
           if (!name.isEmpty()) content.setString(ContentKey::Title, name);
           if (target.isNull() && name.isEmpty()) noteRefusedPropertyList(f.path);
         });
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(resolveInternetLocation)}},
      {"Mail message",
       [](const ExtractionServices& s, const FileToRead& f) {
         // A Maildir message may have any ending, so its place in the folders is tested as well.
         // typeOfFile may have to read the file and is therefore asked last.
         return s.isEmailExtension(f.extension) ||
                (isMaildirMessageFile(f.path) && typeOfFile(f.path) == QLatin1String("message/rfc822"));
       },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         // There is no guard in this row: an exception reaches the one in openFile, which then
         // reads the file by its type identifier.
         readThroughRegistry(f.path, content);
         return ReaderResult::Done;
       },
       {ORVIX_EXTRACTOR("Mail")}},
      {"PDF",
       [](const ExtractionServices& s, const FileToRead& f) {
         return s.isPDFBundleExtension(f.extension) || s.isPDFExtension(f.extension, f.hfsType);
       },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         // Empty data makes addPDFData go by the path, so a PDF on disk is read through the
         // registry.
         MIMETypeHelper::addPDFData({}, f.path, content);
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(pdfContent)}},
      {"Image",
       [](const ExtractionServices& s, const FileToRead& f) { return s.isImageExtension(f.extension, f.hfsType); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         readThroughRegistry(f.path, content);
         return ReaderResult::Done;
       },
       {ORVIX_EXTRACTOR("Image metadata")}},
      {"Web archive",
       [](const ExtractionServices&, const FileToRead& f) {
         return isWebArchiveExtension(f.extension) || isMimeHTMLExtension(f.extension);
       },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString& url) {
         guarded("openFile:", [&] {
           QString baseURL;
           QString source;
           const QString text = searchableTextOfFile(f.path, &baseURL, &source);
           content.setString(ContentKey::Text, text);
           // The source serves just for title and meta attributes; the text has been set already.
           // The meta attributes come second here, so a meta title wins over the markup's title,
           // the other way round from readHTML.
           if (!source.isNull()) {
             if (s.normalizedHtmlTitle) {
               const QString htmlTitle = s.normalizedHtmlTitle(source);
               if (!htmlTitle.isEmpty()) content.setString(ContentKey::Title, htmlTitle);
             }
             if (s.htmlMetaAttributes) MIMETypeHelper::copyHTMLMetaAttributes(s.htmlMetaAttributes(source), content);
           }
           // The address recorded in the archive takes the place of the where-from attribute; an
           // empty one leaves that attribute's address.
           if (!baseURL.isEmpty()) url = baseURL;
         });
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(markupDataToString), ORVIX_SERVICE(htmlToPlainText), ORVIX_SERVICE(normalizedHtmlTitle),
        ORVIX_SERVICE(htmlMetaAttributes)}},
      {"Text bundle",
       [](const ExtractionServices&, const FileToRead& f) { return isTextBundleExtension(f.extension, f.hfsType); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         // A bundle reader that throws sends the file to the fallback by type, while an empty
         // bundle counts as read.
         if (!guarded("openFile:", [&] {
               content.setString(ContentKey::Text, stringWithContentsOfTextBundleFile(f.path, kDetectEncoding));
             })) {
           return ReaderResult::FallBack;
         }
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(zipContents), ORVIX_SERVICE(zipMemberData)}},
      {"HTML", [](const ExtractionServices& s, const FileToRead& f) { return s.isHTMLExtension(f.extension); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         readHTML(f.path, f.size, content);
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(markupContentsOfFile), ORVIX_SERVICE(markupDataToString), ORVIX_SERVICE(htmlMetaAttributes),
        ORVIX_SERVICE(normalizedHtmlTitle), ORVIX_SERVICE(htmlToPlainText)}},
      {"Property list",
       [](const ExtractionServices& s, const FileToRead& f) { return s.isPropertyListExtension(f.extension); },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         const QString markup = s.markupContentsOfFile ? s.markupContentsOfFile(f.path, kUTF8Encoding) : QString();
         // Both services are needed: text with its tags removed but its entities unconverted is
         // not stored.
         if (!markup.isNull() && s.stripTags && s.convertStandardEntities) {
           const QString text = s.convertStandardEntities(s.stripTags(markup));
           content.setString(ContentKey::Text, text);
           // The search in the text spares most property lists a second read and a parse. The
           // title is then taken from the parsed list, since the stripped text no longer shows
           // which value belongs to the key.
           if (text.contains(QLatin1String("CFBundleName"))) {
             QFile file(f.path);
             if (file.open(QIODevice::ReadOnly)) {
               // At most 16 << 20 = 16,777,216 bytes are read, which bounds the memory used for a
               // title.
               const std::optional<QVariant> plist = storage::propertyListFromData(file.read(16 << 20));
               if (plist && plist->typeId() == QMetaType::QVariantMap) {
                 // CFBundleName is looked up at the top level of the list alone, and a value that
                 // is not a string leaves the title as it was.
                 const QVariant name = plist->toMap().value(QStringLiteral("CFBundleName"));
                 if (name.typeId() == QMetaType::QString) content.setString(ContentKey::Title, name.toString());
               }
             }
           }
         }
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(markupContentsOfFile), ORVIX_SERVICE(stripTags), ORVIX_SERVICE(convertStandardEntities)}},
      {"XML", [](const ExtractionServices& s, const FileToRead& f) { return s.isXMLExtension(f.extension); },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         QString markup = s.markupContentsOfFile ? s.markupContentsOfFile(f.path, kUTF8Encoding) : QString();
         if (!markup.isNull()) {
           // The extension is compared ignoring case. Other XML files, and this kind when the
           // service is missing, go to convertEntities with their markup unchanged.
           if (f.extension.compare(QLatin1String("tbx"), Qt::CaseInsensitive) == 0 && s.stripTinderBoxDocument) {
             bool brokenOff = false;
             // The flag is needed because a broken-off document still returns markup. If what is
             // left is blank the note says Failed, otherwise Truncated, and in both cases the
             // remaining markup is passed on.
             markup = s.stripTinderBoxDocument(markup, &brokenOff);
             // A cut document keeps the notes it holds up to the cut.
             if (brokenOff && markup.trimmed().isEmpty())
               noteReading(ReadingNoteKind::Failed, QStringLiteral("the document breaks off before its first note"));
             else if (brokenOff)
               noteReading(ReadingNoteKind::Truncated,
                           QStringLiteral("the document breaks off before its end; its notes up to there were read"));
           }
           if (s.convertEntities) content.setString(ContentKey::Text, s.convertEntities(markup));
         }
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(markupContentsOfFile), ORVIX_SERVICE(stripTinderBoxDocument), ORVIX_SERVICE(convertEntities)}},
      {"Sheet", [](const ExtractionServices&, const FileToRead& f) { return isSheetExtension(f.extension); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         // The size limit of plain text holds for sheets too: a larger one gets a note and no
         // text.
         readPlainText(f.path, f.size, content);
         return ReaderResult::Done;
       },
       {}},
      {"Contact card", [](const ExtractionServices&, const FileToRead& f) { return isContactExtension(f.extension); },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         // The card comes straight from its service and not through the registry, so its text has
         // to be set here, after the other fields.
         if (s.contactMetaData) {
           const std::optional<QVariantMap> card = s.contactMetaData(f.path);
           if (card) {
             MIMETypeHelper::copyMetaData(*card, content);
             content.setString(ContentKey::Text, stringValue(*card, md::TextContent));
           }
         }
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(contactMetaData)}},
      {"WordPerfect",
       [](const ExtractionServices&, const FileToRead& f) { return isWordPerfectExtension(f.extension, f.hfsType); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         // As for text bundles, an exception leads to the fallback by type; without one the row is
         // final.
         if (!guarded("openFile:", [&] {
               content.setString(ContentKey::Text, stringWithContentsOfWordPerfectFile(f.path));
             })) {
           return ReaderResult::FallBack;
         }
         return ReaderResult::Done;
       },
       {}},
      {"Compressed RTF",
       [](const ExtractionServices& s, const FileToRead& f) { return s.isNisusWriterRTFExtension(f.extension); },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         // Stays false when a service is missing, the folder cannot be made, the decompression
         // fails or something throws, so all of these end in the fallback.
         bool read = false;
         guarded("openFile:", [&] {
           if (!s.decompressNisusWriterRTFFile || !s.readAttributedFile) return;
           // The folder is deleted when the lambda ends, which is why the decompressed file is
           // read inside it.
           QTemporaryDir folder;
           if (!folder.isValid()) return;
           // The copy keeps the file's name with the extension changed, so "/a/Letter.x" is
           // written as "Letter.rtf" in the temporary folder.
           const QString rtf = folder.filePath(
               text::stringByReplacingPathExtensionWith(lastPathComponent(f.path), QStringLiteral("rtf")));
           if (s.decompressNisusWriterRTFFile(f.path, rtf)) read = readAttributed(s.readAttributedFile(rtf), content);
         });
         return read ? ReaderResult::Done : ReaderResult::FallBack;
       },
       {ORVIX_SERVICE(decompressNisusWriterRTFFile), ORVIX_SERVICE(readAttributedFile)}},
      {"Rich text",
       [](const ExtractionServices& s, const FileToRead& f) {
         return s.isRTFExtension(f.extension, f.hfsType) || s.isAttributedExtension(f.extension, f.hfsType);
       },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         // Declared outside the guard so that the choice below can be made after an exception too;
         // it is then still empty and the file falls back.
         std::optional<AttributedText> attributed;
         guarded("openFile:", [&] {
           if (s.readAttributedFile) attributed = s.readAttributedFile(f.path);
         });
         if (!attributed || attributed->string.isNull()) return ReaderResult::FallBack;
         // The plain-text result is dropped in this case and the registry reads the file from the
         // start. A plain-text result for a file without a Word extension is kept.
         if (attributed->documentAttributes.value(QLatin1String(NSDocumentTypeDocumentAttribute)) ==
                 QVariant(QString::fromLatin1(NSPlainTextDocumentType)) &&
             s.isWordExtension(f.extension, f.hfsType)) {
           // A Word document that could only be read as plain text.
           readThroughRegistry(f.path, content);
         } else {
           readAttributed(attributed, content);
         }
         return ReaderResult::Done;
       },
       {ORVIX_SERVICE(readAttributedFile)}},
      {"Text clipping",
       [](const ExtractionServices& s, const FileToRead& f) {
         return s.isTextClippingExtension(f.extension, f.hfsType);
       },
       [](const ExtractionServices& s, const FileToRead& f, ExtractedContent& content, QString&) {
         std::optional<AttributedText> attributed;
         guarded("openFile:", [&] {
           if (s.readTextClipping) attributed = s.readTextClipping(f.path);
         });
         if (readAttributed(attributed, content)) return ReaderResult::Done;
         // Reached when no attributed text came back. The note gives the reason, if the nesting
         // was one, and the fallback is still tried.
         noteRefusedPropertyList(f.path);
         return ReaderResult::FallBack;
       },
       {ORVIX_SERVICE(readTextClipping)}},
      {"Plain text",
       [](const ExtractionServices& s, const FileToRead& f) {
         // A package with a text extension is refused here and goes on to the rows below, then to
         // the fallback.
         return s.isTextExtension(f.extension, f.hfsType) && !isTextPackage(f.path);
       },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         readPlainText(f.path, f.size, content);
         return ReaderResult::Done;
       },
       {}},
      {"Chat log",
       [](const ExtractionServices&, const FileToRead& f) { return isChatExtension(f.extension, f.hfsType); },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         readThroughRegistry(f.path, content);
         return ReaderResult::Done;
       },
       {}},
      {"AppleScript",
       [](const ExtractionServices& s, const FileToRead& f) {
         return s.isAppleScriptExtension(f.extension, f.hfsType);
       },
       [](const ExtractionServices&, const FileToRead& f, ExtractedContent& content, QString&) {
         readThroughRegistry(f.path, content);
         return ReaderResult::Done;
       },
       {}},
  };
  return rows;
}

#undef ORVIX_SERVICE
#undef ORVIX_EXTRACTOR

}  // namespace

// ---------------------------------------------------------------------------

QStringList MIMETypeHelper::readerRowNames() {
  // The names come in table order, which is also the order in which the rows are tried.
  QStringList names;
  for (const ReaderRow& row : readerTable()) names << QLatin1String(row.name);
  return names;
}

// An empty rowNames asks about the whole table. A result reads like "Rich text
// (readAttributedFile)", with several absent readers separated by commas. A row that lists no
// outside readers is not reported.
QStringList MIMETypeHelper::rowsWithoutReader(const QStringList& rowNames) {
  const auto services = currentExtractionServicesPointer();
  QStringList missing;
  for (const ReaderRow& row : readerTable()) {
    if (!rowNames.isEmpty() && !rowNames.contains(QLatin1String(row.name))) continue;
    QStringList absent;
    for (const OutsideReader& reader : row.uses) {
      if (!reader.installed(*services)) absent << QLatin1String(reader.name);
    }
    if (!absent.isEmpty()) missing << QStringLiteral("%1 (%2)").arg(QLatin1String(row.name), absent.join(u", "));
  }
  const QStringList names = readerRowNames();
  // Names that match no row are reported as well, so that a misspelled name does not pass for a
  // row with nothing missing.
  for (const QString& name : rowNames) {
    if (!names.contains(name)) missing << QStringLiteral("%1 (no such row)").arg(name);
  }
  return missing;
}

// Values are set in order of rising precedence: attributes and file name first, then the reader's
// findings over them, and last the address, tags and comment by rules of their own.
ExtractedContent MIMETypeHelper::openFile(const QString& path) const {
  // Has to exist before the first reader runs, since it gathers their notes until finish takes
  // them.
  ReadingNoteScope notes;
  ExtractedContent content;
  const auto services = currentExtractionServicesPointer();
  const QString extension = text::pathExtension(path);
  const QString hfsType;  // Linux files have no HFS type
  // The type identifier is only needed by the fallback; it is looked up
  // there (a content sniff costs a read).
  const uint64_t size = fileSizeAtPath(path);
  const QVariantMap attributes = VXMetaDataStore::metaDataDictionaryAtPath(path, false);
  // The title is null when the attribute merely repeats the file name or path; the last path
  // component then serves, so there is a title before a reader runs.
  QString title = getItemTitleForFile(attributes, path);
  if (title.isNull()) title = lastPathComponent(path);
  QString url = getWhereFrom(attributes);
  content.setString(ContentKey::Title, text::stringByTrimmingWhiteSpaces(title));

  // Only regular files and folders are read: a link to a FIFO or a device
  // would block or never end.
  struct stat target {};
  // stat follows links, so the target is what gets judged. A dangling link fails the call and is
  // not read, but its attributes and name are still reported.
  const bool readable = ::stat(QFile::encodeName(path).constData(), &target) == 0 &&
                        (S_ISREG(target.st_mode) || S_ISDIR(target.st_mode));
  if (size > 0 && readable) {
    bool fallback = false;
    // The guard covers both the tests and the reading. When either throws, testsRan is false and
    // the file is read by type, even though the fallback flag was not set.
    const bool testsRan = guarded("openFile:", [&] {
      const ExtractionServices& s = *services;
      const FileToRead file{path, extension, hfsType, size};
      for (const ReaderRow& row : readerTable()) {
        if (!row.test(s, file)) continue;
        // The first accepting row ends the search through the return below, whatever its reader
        // finds; rows further down are not tried even when it asks for the fallback.
        fallback = row.read(s, file, content, url) == ReaderResult::FallBack;
        return;
      }
      fallback = true;
    });
    // typeOfFile is called here and not earlier, so files settled by a row are spared its cost.
    if (!testsRan || fallback) readByTypeIdentifier(path, typeOfFile(path), size, content);
  } else if (readable && !S_ISDIR(target.st_mode) && MetaDataImporter::sharedImporter().readsEmptyFileAtPath(path)) {
    // A file of no bytes whose kind says why it holds no text (a compressed
    // manual page holds no compressed data).
    guarded("openFile:", [&] { readThroughRegistry(path, content); });
  }

  // Set after reading, so a where-from address, or the one a row put in its place, wins over a URL
  // that copyMetaData took from the file's metadata. Without an address that URL stays.
  if (!url.isEmpty()) content.setString(ContentKey::URL, url);
  const QString tags = joinedTags(attributes);
  if (!tags.isNull()) content.setString(ContentKey::Tags, tags);
  content.setFileSize(size);
  // A comment that the reader found in the metadata is kept; the lookup by path and attributes is
  // made just when there is none.
  if (!content.contains(ContentKey::SpotlightComment)) {
    content.setString(ContentKey::SpotlightComment, getFinderCommentAtPath(path, attributes));
  }
  // Comes last so that the bounds also apply to the address, tags and comment set above.
  finish(content, notes);
  return content;
}

// Works from attributes and the name alone: nothing in the folder is opened, no row is tried and
// no size is set.
ExtractedContent MIMETypeHelper::openDirectory(const QString& path) const {
  ExtractedContent content;
  const QVariantMap attributes = VXMetaDataStore::metaDataDictionaryAtPath(path, false);
  QString title = getItemTitleForFile(attributes, path);
  if (title.isEmpty()) title = lastPathComponent(path);
  content.setString(ContentKey::Title, text::stringByTrimmingWhiteSpaces(title));
  content.setString(ContentKey::SpotlightComment, getFinderCommentAtPath(path, attributes));
  const QString url = getWhereFrom(attributes);
  if (!url.isNull()) content.setString(ContentKey::URL, url);
  const QString tags = joinedTags(attributes);
  if (!tags.isNull()) content.setString(ContentKey::Tags, tags);
  return content;
}

// Takes the result of openDirectory, which does not test that the path is a folder, and drops the
// title, since that may be no more than the file name.
ExtractedContent MIMETypeHelper::openAttributes(const QString& path) const {
  ExtractedContent content = openDirectory(path);
  content.remove(ContentKey::Title);
  return content;
}

ExtractedContent MIMETypeHelper::openData(const QByteArray& data, const QString& url,
                                          const QString& mimeType) const {
  ReadingNoteScope notes;
  ExtractedContent content;
  const auto services = currentExtractionServicesPointer();
  const ExtractionServices& s = *services;
  QString urlPath = url;
  const qsizetype cut = urlPath.indexOf(QRegularExpression(QStringLiteral("[?#]")));
  if (cut >= 0) urlPath.truncate(cut);
  const QString extension = text::pathExtension(urlPath);
  // Without a MIME type the address has to supply an extension, as there is nothing else to choose
  // a reader by. Nothing has been read yet, so there are no notes to collect.
  if (data.isEmpty() || (mimeType.isEmpty() && extension.isEmpty())) return content;
  static const QStringList postScriptExtensions{"ps", "eps", "epsf", "epsi"};
  // The bytes outrank the labels: data beginning with "%PDF" is not PostScript, whatever its MIME
  // type says. After that a PostScript MIME type decides, and the extension counts only if the
  // MIME type is not PDF.
  const bool postScript =
      !data.startsWith("%PDF") &&
      (s.isPostScriptMIMEType(mimeType) ||
       (!s.isPDFMIMEType(mimeType) && postScriptExtensions.contains(extension, Qt::CaseInsensitive)));
  if (postScript) {
    // The PDF reader cannot read PostScript: Ghostscript reads it as it
    // reads a .ps file on disk.
    guarded("openData:", [&] { readPostScriptData(data, content); });
  } else if (s.isPDFMIMEType(mimeType) || s.isPostScriptMIMEType(mimeType) || s.isPDFExtension(extension, {})) {
    // Data labelled PostScript that begins with "%PDF" arrives here too, because the condition
    // above accepts both MIME types.
    addPDFData(data, {}, content);
  } else if (s.isRTFMIMEType(mimeType) || s.isMSWordMIMEType(mimeType) || s.isOpenOfficeMIMEType(mimeType) ||
             s.isStarOfficeMIMEType(mimeType) || s.isRTFExtension(extension, {}) ||
             s.isWordExtension(extension, {}) || s.isOpenOfficeExtension(extension)) {
    // Remains false when the service is missing, returns no text or throws; just the Word kinds
    // then get a second attempt, while RTF and office documents end without text.
    bool read = false;
    guarded("openData:", [&] {
      if (s.readAttributedData) read = readAttributed(s.readAttributedData(data), content);
    });
    // Binary Word data: read like a .doc file on disk, from a private
    // temporary copy removed afterwards.
    if (!read && (s.isMSWordMIMEType(mimeType) || s.isWordExtension(extension, {}))) {
      guarded("openData:", [&] { readWordData(data, content); });
    }
  }
  // Data of a kind that no branch above takes also ends here, with an empty content.
  finish(content, notes);
  return content;
}

// Asks in order of cost: the registry, then the extension, and the type identifier last, as
// finding it may mean reading from the file.
bool MIMETypeHelper::supportsFile(const QString& path) const {
  if (MetaDataImporter::sharedImporter().supportsFileAtPath(path)) return true;
  // What openFile reads itself: saved pages, and files whose content is text
  // whatever their name (README, LICENSE, copyright, Makefile).
  const QString extension = text::pathExtension(path);
  if (isWebArchiveExtension(extension) || isMimeHTMLExtension(extension)) return true;
  const QString type = typeOfFile(path);
  return typeConformsTo(type, QStringLiteral("public.plain-text")) || typeConformsTo(type, QStringLiteral("public.html"));
}

bool MIMETypeHelper::isPlainFile(const QString& path) const {
  const auto services = currentExtractionServicesPointer();
  const ExtractionServices& s = *services;
  const QString extension = text::pathExtension(path);
  const QString hfsType;
  // MHTML pages are MIME messages, read with the web archives; a Maildir
  // message's name ends in anything ("….example.org") and is read as mail.
  if (isMimeHTMLExtension(extension) || isMaildirMessageFile(path)) return false;
  // These formats count as plain at once; the image test at the end does not apply to them.
  if (s.isHTMLExtension(extension) || s.isXMLExtension(extension) || isSheetExtension(extension) ||
      s.isPropertyListExtension(extension) || isContactExtension(extension) ||
      isWordPerfectExtension(extension, hfsType) || s.isInternetLocationExtension(extension, hfsType)) {
    return true;
  }
  // An extension that is also an image extension is not plain, even if one of the text tests
  // accepts it. The parentheses matter: without them the image test would bind to the last
  // alternative alone.
  return (s.isTextExtension(extension, hfsType) || isTextBundleExtension(extension, hfsType) ||
          s.isTextClippingExtension(extension, hfsType)) &&
         !s.isImageExtension(extension, hfsType);
}

// ---------------------------------------------------------------------------
// Copiers

void MIMETypeHelper::copyMetaData(const QVariantMap& metaData, ExtractedContent& content) {
  // Values that are absent or of the wrong type are skipped throughout, so what an earlier step
  // stored under a key survives.
  if (metaData.isEmpty()) return;
  auto str = [&](const char* key) { return stringValue(metaData, key); };
  const QString title = str(md::Title);
  // An empty title and the literal placeholder "<title>" do not count. Whether a title was taken
  // also decides below where the subject goes.
  const bool tookTitle = !title.isEmpty() && title != QLatin1String("<title>");
  if (tookTitle) content.setString(ContentKey::Title, title);
  QString subject = str(md::Subject);
  if (subject.isNull()) subject = str(md::Headline);
  if (!subject.isNull()) {
    // With the title "Report" and the subject "Budget", the subject becomes the description.
    // Without a title, "Budget" becomes the title and no description is set, not even from
    // md::Description, which is read only when subject and headline are both missing.
    content.setString(tookTitle ? ContentKey::Description : ContentKey::Title, subject);
  } else {
    const QString description = str(md::Description);
    if (!description.isNull()) content.setString(ContentKey::Description, description);
  }
  const QVariant authors = metaData.value(QLatin1String(md::Authors));
  // Authors are separated by line breaks, as names may contain spaces, and keywords below by
  // spaces.
  const QString author = joinedArray(authors, QStringLiteral("\n"));
  if (!author.isNull()) content.setString(ContentKey::Author, author);
  const QString keywords = joinedArray(metaData.value(QLatin1String(md::Keywords)), QStringLiteral(" "));
  if (!keywords.isNull()) content.setString(ContentKey::Keywords, keywords);
  const QDateTime creation = dateValue(metaData.value(QLatin1String(md::ContentCreationDate)));
  if (creation.isValid()) content.setDate(ContentKey::Creation, creation);
  const QDateTime modification = dateValue(metaData.value(QLatin1String(md::ContentModificationDate)));
  if (modification.isValid()) content.setDate(ContentKey::Modification, modification);
  const QString comment = str(md::Comment);
  // Like the title, the comment has a literal placeholder that must not be stored.
  if (!comment.isNull() && comment != QLatin1String("<comments>")) content.setString(ContentKey::Comment, comment);
  const std::pair<const char*, ContentKey> strings[] = {
      {md::FinderComment, ContentKey::SpotlightComment}, {md::Copyright, ContentKey::Copyright},
      {md::Album, ContentKey::Album},                    {md::Composer, ContentKey::Composer},
      {md::URL, ContentKey::URL},
  };
  // An empty string is not null and does replace an earlier value.
  for (const auto& [key, target] : strings) {
    const QString value = str(key);
    if (!value.isNull()) content.setString(target, value);
  }
  const std::pair<const char*, ContentKey> arrays[] = {
      {md::AuthorEmailAddresses, ContentKey::AuthorAddresses}, {md::Recipients, ContentKey::Recipient},
      {md::RecipientEmailAddresses, ContentKey::RecipientAddresses}, {md::EmailAddresses, ContentKey::Email},
      {md::InstantMessageAddresses, ContentKey::IM},             {md::PhoneNumbers, ContentKey::Phone},
  };
  // These values have to be arrays: joinedArray gives null for a single string, which is then not
  // copied.
  for (const auto& [key, target] : arrays) {
    const QString value = joinedArray(metaData.value(QLatin1String(key)), QStringLiteral("\n"));
    if (!value.isNull()) content.setString(target, value);
  }
}

void MIMETypeHelper::copyAttributedStringAttributes(const QVariantMap& attributes, ExtractedContent& content) {
  if (attributes.isEmpty()) return;
  auto value = [&](const char* key) { return attributeString(attributes.value(QLatin1String(key))); };
  const QString title = value(NSTitleDocumentAttribute);
  if (!title.isNull()) content.setString(ContentKey::Title, title);
  // The document's comment stands in for the description only when there is no subject; if both
  // exist the comment is dropped.
  QString subject = value(NSSubjectDocumentAttribute);
  if (subject.isNull()) subject = value(NSCommentDocumentAttribute);
  if (!subject.isNull()) content.setString(ContentKey::Description, subject);
  const QString author = value(NSAuthorDocumentAttribute);
  if (!author.isNull()) content.setString(ContentKey::Author, author);
  // Keywords are the one value here expected as an array; a single string is not taken.
  const QString keywords = joinedArray(attributes.value(QLatin1String(NSKeywordsDocumentAttribute)), QStringLiteral(" "));
  if (!keywords.isNull()) content.setString(ContentKey::Keywords, keywords);
  const QString copyright = value(NSCopyrightDocumentAttribute);
  if (!copyright.isNull()) content.setString(ContentKey::Copyright, copyright);
  const QDateTime creation = dateValue(attributes.value(QLatin1String(NSCreationTimeDocumentAttribute)));
  if (creation.isValid()) content.setDate(ContentKey::Creation, creation);
  const QDateTime modification = dateValue(attributes.value(QLatin1String(NSModificationTimeDocumentAttribute)));
  if (modification.isValid()) content.setDate(ContentKey::Modification, modification);
}

void MIMETypeHelper::copyPDFDocumentAttributes(const QVariantMap& attributes, ExtractedContent& content) {
  if (attributes.isEmpty()) return;
  // The subject of a PDF goes to the description, as for rich text; unlike in copyMetaData, it
  // does not step in for a missing title.
  const std::pair<const char*, ContentKey> strings[] = {
      {"Title", ContentKey::Title}, {"Subject", ContentKey::Description}, {"Author", ContentKey::Author}};
  for (const auto& [key, target] : strings) {
    const QString value = attributeString(attributes.value(QLatin1String(key)));
    if (!value.isNull()) content.setString(target, value);
  }
  const QString keywords = joinedArray(attributes.value(QStringLiteral("Keywords")), QStringLiteral(" "));
  if (!keywords.isNull()) content.setString(ContentKey::Keywords, keywords);
  // An entry that is not already a QDateTime is skipped, so the PDF reader has to convert dates
  // before it hands over the attributes.
  const QDateTime creation = dateValue(attributes.value(QStringLiteral("CreationDate")));
  if (creation.isValid()) content.setDate(ContentKey::Creation, creation);
  const QDateTime modification = dateValue(attributes.value(QStringLiteral("ModDate")));
  if (modification.isValid()) content.setDate(ContentKey::Modification, modification);
}

void MIMETypeHelper::copyHTMLMetaAttributes(const QMap<QString, QString>& meta, ExtractedContent& content) {
  if (meta.isEmpty()) return;
  // Returns the first non-null value in the order given, so "title" beats "og:title" when both
  // exist. An empty value counts as found and ends the search. Keys are compared with case, so the
  // map has to hold them in lower case.
  auto first = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      const auto it = meta.constFind(QLatin1String(key));
      if (it != meta.constEnd() && !it->isNull()) return *it;
    }
    return QString();
  };
  const QString title = first({"dc.title", "title", "og:title"});
  if (!title.isNull()) content.setString(ContentKey::Title, title);
  // dc.subject feeds the description and stands before the ordinary description tag.
  const QString description = first({"dc.description", "dc.subject", "description", "og:description"});
  if (!description.isNull()) content.setString(ContentKey::Description, description);
  const QString author = first({"dc.author", "author"});
  if (!author.isNull()) content.setString(ContentKey::Author, author);
  const QString keywords = first({"dc.keywords", "keywords"});
  if (!keywords.isNull()) content.setString(ContentKey::Keywords, keywords);
}

void MIMETypeHelper::addPDFData(const QByteArray& data, const QString& path, ExtractedContent& content) {
  // Data wins when both data and path are given; with neither, nothing happens.
  if (!data.isEmpty()) {
    const auto services = currentExtractionServicesPointer();
    // A missing service passes without a note, whereas bytes that the service cannot read are
    // noted as failed below.
    if (!services->pdfContent) return;
    const std::optional<PDFContent> pdf = services->pdfContent(data);
    if (!pdf) {
      noteReading(ReadingNoteKind::Failed, QStringLiteral("not a readable PDF document"));
      return;
    }
    copyPDFDocumentAttributes(pdf->attributes, content);
    content.setString(ContentKey::Text, pdf->text);
  } else if (!path.isEmpty()) {
    readThroughRegistry(path, content);
  }
}

// The comment looked up by path comes first; if it is empty, the one in the given attributes is
// used, provided it is a string. Null when there is neither.
QString MIMETypeHelper::getFinderCommentAtPath(const QString& path, const QVariantMap& xattributes) {
  const QString comment = finderCommentAtPath(path);
  if (!comment.isEmpty()) return comment;
  const QVariant finderComment = getFinderComment(xattributes);
  return finderComment.typeId() == QMetaType::QString ? finderComment.toString() : QString();
}

}  // namespace orvix::extraction
