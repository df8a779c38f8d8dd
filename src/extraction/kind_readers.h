// Building blocks of the registry's readers (metadata_importer.h), shared by
// the readers of the extraction library and of its subfolder libraries.
// Every reader answers a metadata dictionary under Spotlight attribute names
// (md:: in mime_type_helper.h), the text under kMDItemTextContent, and notes
// what it gave up on (reading_notes.h).
//
//   QStringList reasons;
//   if (auto text = kinds::toolText("xls2csv", {"-d", "utf-8"}, path, false, reasons)) return kinds::withText(*text);
//   return kinds::failedWith(reasons);   // one "Failed:" note naming every tool tried
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace orvix::extraction {

class MetaDataImporter;

namespace kinds {

// Files the registry reads whole are not read above this size.
constexpr qint64 kMaximumDocumentSize = 256LL << 20;

// The whole file, or nothing when it cannot be opened or is over `limit`.
std::optional<QByteArray> readFile(const QString& path, qint64 limit = kMaximumDocumentSize);
// A dictionary with only the text (nothing for a null text).
std::optional<QVariantMap> withText(const QString& text);
// The tool's standard output as text (UTF-8, else Latin-1); nothing when it
// did not finish cleanly, and then why in `reasons`. Output cut at its
// bound is noted.
std::optional<QString> toolText(const QString& program, const QStringList& arguments, const QString& path,
                                bool doubleDash, QStringList& reasons);
// One "Failed:" note with every reason; answers nothing.
std::nullopt_t failedWith(const QStringList& reasons);
// The text of Word XML (`wordML`) or OpenDocument content: paragraphs become
// lines; null for XML that is not well-formed.
QString xmlDocumentText(const QByteArray& xml, bool wordML);
// Dublin Core properties of docProps/core.xml or meta.xml added to `map`.
void addCoreProperties(const QByteArray& xml, QVariantMap& map);
// One member of a ZIP file by its exact name (nothing for a link).
std::optional<QByteArray> zipMember(const QString& archive, const QString& member);
// The member names of a ZIP file, in archive order.
std::optional<QStringList> zipMemberNames(const QString& archive);

// The summary properties (title, subject, author, keywords) of a compound
// file (binary Word, Excel, PowerPoint) added to `map`.
void addSummaryProperties(const QByteArray& data, QVariantMap& map);

// The kinds read by the extraction library itself (office documents,
// PostScript, DjVu, iWork, compressed manual pages), registered by the
// registry's constructor.
void registerDocumentKinds(MetaDataImporter& importer);

}  // namespace kinds
}  // namespace orvix::extraction
