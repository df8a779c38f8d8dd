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
// Lookup: first an extractor that lists the file's extension, then one whose
// MIME type the file's type conforms to. The results are repaired for known
// quirks and cleaned so that they hold only property-list values.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <mutex>
#include <optional>
#include <deque>

namespace orvix::extraction {

using Extractor = std::function<std::optional<QVariantMap>(const QString& path)>;

class MetaDataImporter {
 public:
  static MetaDataImporter& sharedImporter();

  // Adds an extractor (tried after those registered before it). Extensions
  // and MIME types are compared ignoring case.
  void registerExtractor(const QString& name, const QStringList& extensions, const QStringList& mimeTypes,
                         Extractor extractor);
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
  struct Entry {
    QString name;
    QStringList extensions;
    QStringList mimeTypes;
    Extractor extractor;
  };
  const Entry* extractorForPath(const QString& path) const;
  std::optional<QVariantMap> getMetaData(const QString& path) const;

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // stable addresses as entries are added
};

}  // namespace orvix::extraction
