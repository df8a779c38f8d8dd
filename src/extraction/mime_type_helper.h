// The extraction service: one file, folder or block of downloaded data in,
// the extracted-content dictionary out.
//
// The robot keeps one MIMETypeHelper in process for folders and for the files
// that isPlainFile accepts; the extraction helper program serves one to the
// robot for every other file and for downloaded data. The class holds no
// state, so calls may come from any thread at once.
//
//   MIMETypeHelper helper;
//   if (helper.isPlainFile(path)) {
//     ExtractedContent content = helper.openFile(path);
//     store(content.title(), content.text(), content.fileSize());
//   }
//
// The helper's contract (the eight requests ping, terminate, openData,
// openDirectory, openFile, openAttributes, supportsFile, isPlainFile) maps
// one to one on the methods below; "terminate" ends the serving process and
// is the helper program's own. The dictionary travels as CBOR
// (ExtractedContent::toCbor).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>

#include "extraction/extracted_content.h"

namespace orvix::extraction {

// Plain-text files of this size or less are read; larger ones are skipped
// (the note "Skipped: <path> (<size >> 20> MB)").
inline constexpr uint64_t kMaximumPlainTextFileSize = 0x3FFFFF;  // 4,194,303 bytes

// The longest text the service answers, in UTF-16 units, and the longest
// other string (title, description, addresses …). Longer ones are cut (never
// inside a surrogate pair) with a "Truncated:" note, so that an answer always
// fits one frame of the extraction helper (the texts of a content are at
// most about 16 MiB of UTF-8) and a record holds what the robot stores.
inline constexpr qsizetype kMaximumTextLength = qsizetype(4) << 20;
inline constexpr qsizetype kMaximumAttributeLength = qsizetype(64) << 10;

// Markup files are converted from at most this many bytes of their start:
// far more markup than a text of kMaximumTextLength needs, and the bound
// of the reader's memory (the decoded markup, its text and their copies).
inline constexpr qint64 kMaximumMarkupReadSize = qint64(32) << 20;

// Spotlight attribute names of the metadata dictionaries that the extractor
// registry (MetaDataImporter) and the contact reader give.
namespace md {
inline constexpr const char* TextContent = "kMDItemTextContent";
inline constexpr const char* Title = "kMDItemTitle";
inline constexpr const char* Subject = "kMDItemSubject";
inline constexpr const char* Headline = "kMDItemHeadline";
inline constexpr const char* Description = "kMDItemDescription";
inline constexpr const char* Authors = "kMDItemAuthors";
inline constexpr const char* Keywords = "kMDItemKeywords";
inline constexpr const char* ContentCreationDate = "kMDItemContentCreationDate";
inline constexpr const char* ContentModificationDate = "kMDItemContentModificationDate";
inline constexpr const char* Comment = "kMDItemComment";
inline constexpr const char* FinderComment = "kMDItemFinderComment";
inline constexpr const char* Copyright = "kMDItemCopyright";
inline constexpr const char* Album = "kMDItemAlbum";
inline constexpr const char* Composer = "kMDItemComposer";
inline constexpr const char* URL = "kMDItemURL";
inline constexpr const char* AuthorEmailAddresses = "kMDItemAuthorEmailAddresses";
inline constexpr const char* Recipients = "kMDItemRecipients";
inline constexpr const char* RecipientEmailAddresses = "kMDItemRecipientEmailAddresses";
inline constexpr const char* EmailAddresses = "kMDItemEmailAddresses";
inline constexpr const char* InstantMessageAddresses = "kMDItemInstantMessageAddresses";
inline constexpr const char* PhoneNumbers = "kMDItemPhoneNumbers";
inline constexpr const char* Organizations = "kMDItemOrganizations";
}  // namespace md

class MIMETypeHelper {
 public:
  // Does nothing: a returning call proves the connection alive.
  void ping() const {}

  // Full extraction of one file. A missing or unreadable file gives its name
  // as "Title", "FileSize" 0 and whatever attributes it has. What a reader
  // gave up on or cut comes back as the content's notes; its strings are cut
  // to kMaximumTextLength and kMaximumAttributeLength.
  ExtractedContent openFile(const QString& path) const;
  // Title, comment, URL and tags of a folder (no text, no size).
  ExtractedContent openDirectory(const QString& path) const;
  // Comment, URL and tags only (attribute-only updates).
  ExtractedContent openAttributes(const QString& path) const;
  // Text and metadata of downloaded PDF, PostScript and rich-text data (binary
  // Word data through a private temporary file and the Word reader); empty
  // for anything else and without data or without both MIME type and
  // extension. `url` is the address the data came from (null when none).
  // Notes and bounds as for openFile.
  ExtractedContent openData(const QByteArray& data, const QString& url, const QString& mimeType) const;

  // Whether the extractor registry or a built-in reader handles the file:
  // also web archives, MHTML pages and any file whose content is plain text
  // or HTML, extension or not.
  bool supportsFile(const QString& path) const;
  // Whether the file is read without the extractor registry, so that the
  // robot handles it in process.
  bool isPlainFile(const QString& path) const;

  // --- The reader table of openFile. Its rows are tried in order and the
  // first whose type test holds reads the file; a file no row takes, or
  // whose row's reader gives up, is read by its type identifier (HTML,
  // plain text, else the extractor registry). A row's reader calls readers
  // of other libraries (entries of the services table, extractors of the
  // registry) that the programs install at start-up
  // (installExtractionReaders()); a row whose reader lacks one of them
  // still reads what it can without it, mostly no "Text".
  //
  // The rows' names in order ("Internet location", "Mail message", "PDF" …).
  static QStringList readerRowNames();
  // The rows (all, or those named) whose reader lacks a reader of another
  // library in the services table in use, each "<row> (<missing>, …)";
  // a name that is no row is reported as "<name> (no such row)". Empty
  // when every row has its reader.
  static QStringList rowsWithoutReader(const QStringList& rowNames = {});

  // --- Copiers: each returns at once for an empty source and otherwise only
  // adds keys to the target.
  // Spotlight-named metadata (registry results, contact cards).
  static void copyMetaData(const QVariantMap& metaData, ExtractedContent& content);
  // Document attributes of attributed text (keys NS…DocumentAttribute).
  static void copyAttributedStringAttributes(const QVariantMap& attributes, ExtractedContent& content);
  // PDF document attributes ("Title", "Subject", "Author", "Keywords",
  // "CreationDate", "ModDate").
  static void copyPDFDocumentAttributes(const QVariantMap& attributes, ExtractedContent& content);
  // HTML meta tags by name or property ("dc.title", "og:description" …).
  static void copyHTMLMetaAttributes(const QMap<QString, QString>& meta, ExtractedContent& content);

  // PDF text and attributes of `data`, else (no data) the registry's answer
  // for the file at `path`.
  static void addPDFData(const QByteArray& data, const QString& path, ExtractedContent& content);
  // The .DS_Store comment of the file when non-empty, else the Finder comment
  // of its extended attributes (`xattributes`, as metaDataDictionaryAtPath
  // reads them), else null.
  static QString getFinderCommentAtPath(const QString& path, const QVariantMap& xattributes);
};

}  // namespace orvix::extraction
