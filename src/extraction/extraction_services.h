// What the extraction service needs of other subsystems, as one replaceable
// table of functions.
//
// Several readers call code of document formats (markup decoding, HTML to
// text, meta tags), attributed text (RTF, text clippings), PDF text, ZIP
// archives and desktop integration (location files, contacts, packages).
// Each such call goes through this table. An empty function means "not
// available": the reader that needs it finds nothing, so the file keeps its
// title and attributes but gets no "Text". A program fills the table once at
// start-up, before any extraction runs (the extracting programs fill every
// entry: emptyExtractionServices() names those left empty); tests replace
// single entries.
//
//   ExtractionServices services = extractionServices();
//   services.htmlToPlainText = &myConverter;
//   setExtractionServices(services);
//
// The file-type predicates start with stand-ins built from the lists the
// callers rely on (and shared-mime-info where a list is the platform's);
// installExtractionReaders() (reader_installation.h) puts the owners' lists
// in their place in the programs that extract.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvix::extraction {

// Attributed text as the attributed-text readers give it: the plain string
// and the document attributes under the keys below (the values as the reader
// found them: strings, string lists for keywords, dates).
struct AttributedText {
  QString string;
  QVariantMap documentAttributes;
};
inline constexpr const char* NSTitleDocumentAttribute = "NSTitleDocumentAttribute";
inline constexpr const char* NSSubjectDocumentAttribute = "NSSubjectDocumentAttribute";
inline constexpr const char* NSCommentDocumentAttribute = "NSCommentDocumentAttribute";
inline constexpr const char* NSAuthorDocumentAttribute = "NSAuthorDocumentAttribute";
inline constexpr const char* NSKeywordsDocumentAttribute = "NSKeywordsDocumentAttribute";
inline constexpr const char* NSCopyrightDocumentAttribute = "NSCopyrightDocumentAttribute";
inline constexpr const char* NSCreationTimeDocumentAttribute = "NSCreationTimeDocumentAttribute";
inline constexpr const char* NSModificationTimeDocumentAttribute = "NSModificationTimeDocumentAttribute";
inline constexpr const char* NSDocumentTypeDocumentAttribute = "DocumentType";
inline constexpr const char* NSPlainTextDocumentType = "NSPlainText";

// A PDF document's text (page text followed by the annotation block) and its
// document attributes ("Title", "Subject", "Author", "Keywords",
// "CreationDate", "ModDate").
struct PDFContent {
  QString text;
  QVariantMap attributes;
};

// One member of a ZIP archive as its reader lists it.
struct ZipMember {
  QString name;
  bool isSymbolicLink = false;
};

// File-type tests: an extension (without the dot) and an HFS file type,
// which is always empty on Linux.
using ExtensionTest = std::function<bool(const QString& extension)>;
using ExtensionTypeTest = std::function<bool(const QString& extension, const QString& type)>;
using MIMETypeTest = std::function<bool(const QString& mimeType)>;

// How htmlToPlainText converts markup to text.
struct HTMLTextOptions {
  bool nonUmlauted = false;
  bool reformat = false;
  bool onlyBody = false;
  bool googleTags = false;
};

struct ExtractionServices {
  // --- Document formats -----------------------------------------------------
  // The text of a markup or property-list file, decoded by its byte-order
  // mark or declared character set, the encoding number as default; null
  // when unreadable.
  std::function<QString(const QString& path, uint64_t defaultEncoding)> markupContentsOfFile;
  std::function<QString(const QString& markup, const HTMLTextOptions& options)> htmlToPlainText;
  std::function<QString(const QString& markup)> normalizedHtmlTitle;
  std::function<QMap<QString, QString>(const QString& markup)> htmlMetaAttributes;
  std::function<QString(const QString& markup)> stripTags;
  std::function<QString(const QString& markup, const QStringList& tags)> stripTagBodies;
  std::function<QString(const QString& text)> convertEntities;          // all entities
  std::function<QString(const QString& text)> convertStandardEntities;  // the five XML ones
  // The notes of a Tinderbox document (markup, entities not decoded);
  // `brokenOff` is set when the data ends before the document does.
  std::function<QString(const QString& markup, bool* brokenOff)> stripTinderBoxDocument;
  // The encoding number a markup text's CHARSET declaration names
  // (0xFFFFFFFF: none or unknown).
  std::function<uint64_t(const QString& markup)> headerEncoding;
  // Markup data decoded by byte-order mark, encoding name or declared
  // character set, the encoding number as default.
  std::function<QString(const QByteArray& data, const QString& encodingName, uint64_t defaultEncoding,
                        const QString& url)>
      markupDataToString;
  // The source with IMG elements pointed at the images `resolve` answers,
  // as data URLs (web archives): `resolve` gives the MIME type (possibly
  // empty) and bytes of the resource stored under an absolute address, or
  // nothing; the first address of an IMG that it answers decides, and an
  // empty MIME type leaves the tag as it is. A null base URL resolves the
  // addresses as absolute ones.
  std::function<QString(const QString& source, const QString& baseURL,
                        const std::function<std::optional<std::pair<QString, QByteArray>>(const QString& url)>& resolve)>
      embedImages;
  std::function<bool(const QString& path)> isEPUBFile;
  // Spotlight-named metadata of a book with its text under kMDItemTextContent.
  std::function<std::optional<QVariantMap>(const QString& path)> epubMetaData;

  // --- Attributed text --------------------------------------------------------
  std::function<std::optional<AttributedText>(const QString& path)> readAttributedFile;
  std::function<std::optional<AttributedText>(const QByteArray& data)> readAttributedData;
  std::function<std::optional<AttributedText>(const QString& path)> readTextClipping;
  std::function<bool(const QString& source, const QString& destination)> decompressNisusWriterRTFFile;

  // --- PDF ----------------------------------------------------------------------
  std::function<std::optional<PDFContent>(const QByteArray& data)> pdfContent;

  // --- ZIP archives ---------------------------------------------------------------
  std::function<std::optional<std::vector<ZipMember>>(const QString& archive)> zipContents;
  std::function<std::optional<QByteArray>(const QString& archive, const QString& member)> zipMemberData;

  // --- Desktop integration --------------------------------------------------------
  // The target of a location file, its name through `name`; null when none.
  std::function<QString(const QString& path, QString* name)> resolveInternetLocation;
  // Spotlight-named metadata of a contact card with its text under
  // kMDItemTextContent; nothing when the file holds no card.
  std::function<std::optional<QVariantMap>(const QString& path)> contactMetaData;
  // Whether the folder at the path is a package (shown as one document).
  std::function<bool(const QString& path)> isPackageAtPath;

  // --- File-type tests ------------------------------------------------------------
  ExtensionTest isEmailExtension;
  ExtensionTypeTest isPDFExtension;
  ExtensionTest isPDFBundleExtension;
  ExtensionTypeTest isImageExtension;
  ExtensionTest isHTMLExtension;
  ExtensionTest isXMLExtension;
  ExtensionTest isPropertyListExtension;
  ExtensionTypeTest isRTFExtension;
  ExtensionTypeTest isAttributedExtension;
  ExtensionTypeTest isTextExtension;
  ExtensionTypeTest isTextClippingExtension;
  ExtensionTypeTest isWordExtension;
  ExtensionTest isOpenOfficeExtension;
  ExtensionTest isNisusWriterRTFExtension;
  ExtensionTypeTest isInternetLocationExtension;
  ExtensionTypeTest isAppleScriptExtension;
  MIMETypeTest isPDFMIMEType;
  MIMETypeTest isPostScriptMIMEType;
  MIMETypeTest isRTFMIMEType;
  MIMETypeTest isMSWordMIMEType;
  MIMETypeTest isOpenOfficeMIMEType;
  MIMETypeTest isStarOfficeMIMEType;
};

// The table in use (a copy); filled with the stand-ins on first use.
ExtractionServices extractionServices();
void setExtractionServices(const ExtractionServices& services);
// The stand-ins alone, for programs and tests that start from them.
ExtractionServices defaultExtractionServices();

// The names of the table's empty entries ("embedImages"), in the order of
// the table.
QStringList emptyExtractionServices(const ExtractionServices& services);

// The table in use without copying it; a replacement made meanwhile does not
// affect a caller holding the pointer.
std::shared_ptr<const ExtractionServices> currentExtractionServicesPointer();

}  // namespace orvix::extraction
