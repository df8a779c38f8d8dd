// The extractor registry: metadata and text of files that the extraction
// service does not read itself.
//
// Linux has no importer plug-ins to host. In their place the registry holds
// extractors by file-name extension and by MIME type: built-in readers (PDF
// through the PDF text code, Word documents through antiword or catdoc,
// OpenDocument and Word XML files through the ZIP reader, RTF through the
// attributed-text reader or unrtf, WordPerfect through wpd2text, outlines,
// chat logs, text bundles, books). An extractor answers a metadata
// dictionary under Spotlight attribute names (md:: in mime_type_helper.h),
// the text under kMDItemTextContent. A file no extractor takes is "not
// supported".
//
//   MetaDataImporter& importer = MetaDataImporter::sharedImporter();
//   if (importer.supportsFileAtPath(path)) text = importer.textContentOfFileAtPath(path);
//
// Lookup: first a kind that lists the file's extension (or name ending, or
// name pattern), then one whose MIME type the file's type conforms to. The
// results are repaired for known quirks and cleaned so that they hold only
// property-list values.
//
// A kind of file is one `FileKind` entry: its names, its reader, the tool
// the reader needs and the record kind the robot files it under. Adding a
// kind is one `registerKind` call (see src/extraction/README.md).
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <optional>
#include <deque>

namespace orvix::extraction {

using Extractor = std::function<std::optional<QVariantMap>(const QString& path)>;

// The robot's record kind for files of a kind. `ByType` leaves it to the
// robot's type table (most kinds: their MIME type already says document,
// image, movie …); the others override the table for files of the kind.
enum class RecordKind { ByType, Document, Archive, Image, Audio, Movie };

// One kind of file the registry reads.
struct FileKind {
  QString name;  // shown in notes and by extractorNames(), e.g. "Spreadsheet XML"
  // Extensions without the dot, any case; one with a dot ("tar.gz") is a
  // file-name ending.
  QStringList extensions;
  // MIME types (and their descendants) for files no extension matched.
  QStringList mimeTypes;
  Extractor read;
  RecordKind recordKind = RecordKind::ByType;
  // A file name the kind takes besides its extensions (compressed manual
  // pages: "ls.1.gz"); matched against the last path component.
  QRegularExpression namePattern = {};
  // When set, a file the extensions or the pattern name is the kind's only
  // when this test of its content holds; otherwise a later kind may take it
  // (".otf": an OpenDocument formula template or a font).
  std::function<bool(const QString& path)> accepts = {};
  // A program the reader cannot do without (looked up in PATH once). When it
  // is missing the kind reads nothing: its files are "not supported", and
  // the first such file logs one warning naming the package.
  QString requiredTool = {};
  QString toolPackage = {};
  // Whether the kind reads a file of no bytes that its name gives it
  // (a compressed manual page: no data, which its reader says); such files
  // of other kinds get a record with their name alone.
  bool readsEmptyFiles = false;
};

class MetaDataImporter {
 public:
  static MetaDataImporter& sharedImporter();

  // Adds a kind (tried after those registered before it). Extensions and
  // MIME types are compared ignoring case.
  void registerKind(FileKind kind);
  // registerKind with only names and a reader.
  void registerExtractor(const QString& name, const QStringList& extensions, const QStringList& mimeTypes,
                         Extractor extractor);
  // The record kind of the kind that takes the path by its name (extension,
  // ending or pattern; its content is not looked at): ByType when none does.
  RecordKind recordKindOfPath(const QString& path) const;
  // Whether the kind that takes the path by its name reads it when it holds
  // no bytes (FileKind::readsEmptyFiles).
  bool readsEmptyFileAtPath(const QString& path) const;
  // Whether a kind takes files of this MIME type (or a descendant of one
  // of its types): text types such a kind reads (manual pages, SVG,
  // AbiWord) are read by it, not as plain text.
  bool readsType(const QString& mimeType) const;
  // The names of the registered extractors, in order.
  QStringList extractorNames() const;

  // Whether an extractor or built-in reader takes the file.
  bool supportsFileAtPath(const QString& path) const;
  // The metadata of the file, or nothing when no extractor takes it or it
  // found nothing.
  std::optional<QVariantMap> metaDataOfFileAtPath(const QString& path) const;
  // kMDItemTextContent of metaDataOfFileAtPath, or null.
  QString textContentOfFileAtPath(const QString& path) const;

  // Removes values that are no property-list values; URLs become strings.
  static void cleanMetaData(QVariantMap& metaData);

  MetaDataImporter();

 private:
  using Entry = FileKind;
  const Entry* entryForName(const QString& path) const;  // under mutex_
  const Entry* extractorForPath(const QString& path) const;
  std::optional<QVariantMap> getMetaData(const QString& path) const;

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // stable addresses as entries are added
};

}  // namespace orvix::extraction
