// What a URL or a file extension is, decided from its text alone: file-type
// lists (office, image, multimedia, markup, archive, executable, binary),
// HTTP status and URL-loading error classes, scheme and host predicates, and
// the mapping between MIME types and extensions.
//
//   isMultimediaType(u"MP3") && isMultimediaType(u"mp3", {.audio = true})
//   isLocalHost(u"printer.local.") == true; isLocalHost(u"172.16.0.1") == false
//   MIMETypeForExtension(u"svg") == u"image/svg+xml"
//
// Extensions come without the dot and compare ignoring case. Lists are
// immutable constants (built on first use, thread-safe). All functions are
// thread-safe and never throw. MIMETypeForExtension asks the desktop's
// shared MIME database before the lists.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <cstdint>

#include "platform/error.h"
#include "web/urls/url.h"

namespace orvix::web {

// The document types a list of office or binary file types takes in (the
// spreadsheets and presentations are always in).
struct DocumentTypes {
  bool richText = false;     // RTF and its kin (binaryFileTypes only)
  bool msWord = false;       // Word documents and templates
  bool openOffice = false;   // OpenDocument text
  bool starOffice = false;   // StarOffice text
  bool wordPerfect = false;  // WordPerfect documents
  bool pdf = false;          // PDF
  bool postScript = false;   // PostScript, EPS and Illustrator
};

// File-type lists.
QStringList officeTypes(const DocumentTypes& types);
const QStringList& officeTypes();
const QStringList& imageTypes();
QStringList multimediaTypes();
const QStringList& markupTypes();
const QStringList& richTextTypes();
QStringList archiveTypes();
const QStringList& executableTypes();
QStringList binaryFileTypes(const DocumentTypes& types);
const QStringList& binaryFileTypes();

// Membership (a null extension is never a member).
bool isBinaryFileType(const QString& extension);
bool isImageType(const QString& extension);
bool isMarkupType(const QString& extension);
bool isRichTextType(const QString& extension);
bool isOfficeType(const QString& extension);
bool isExecutableType(const QString& extension);
bool isMultimediaType(const QString& extension);
bool isArchiveType(const QString& extension);
// The columns of the narrower multimedia lists; a switch that is off
// excludes its column.
struct MultimediaColumns {
  bool audio = false;     // audio types
  bool video = false;     // video types
  bool embedded = false;  // types of embedded players
};
bool isMultimediaType(const QString& extension, const MultimediaColumns& columns);

// HTTP results. Error codes are the URL-loading error numbers of the
// download layer (-1001 timed out, -1009 not connected …); a null error
// pointer or one holding no error stands for nil.
bool isHTTPStatusCodeOkay(int64_t code);
bool isHTTPStatusCodeTemporaryError(int64_t code);
int64_t HTTPStatusCodeForNSURLError(const Error* error);
bool isTemporaryNSURLError(const Error* error);

// Scheme bits: 1 "http"/"https", 2 "ftp"/"ftps", any value of 4 or more
// also "feed". Case-insensitive; a null scheme is never admitted.
bool isScheme(const QString& scheme, unsigned bits);
// nil or empty, ".local"/".local.", "localhost", ".localhost", "::1",
// "127.0.0.1", "192.168.*", "10.0.*": local; everything else remote.
bool isLocalHost(const QString& host);
// http, https, ftp, ftps or feed with a host that holds a letter or digit
// and no "...".
bool isRemoteWebKitURL(const URL& url);

// URL predicates (scheme compared whole, ignoring case).
bool isHTTPURL(const URL& url);
bool isFTPURL(const URL& url);
bool isDownloadableURL(const URL& url);
bool isFeedURL(const URL& url);
bool isNewsURL(const URL& url);
bool isMailURL(const URL& url);
bool isJavaScriptURL(const URL& url);
bool isAppleScriptURL(const URL& url);
bool isDataURL(const URL& url);
bool isBlobURL(const URL& url);
bool isAboutURL(const URL& url);
bool isAboutAnchorURL(const URL& url);
bool isSafariReaderURL(const URL& url);
bool isBookendsURL(const URL& url);
bool isWebKitURL(const URL& url);
bool isLoadableURL(const URL& url);
bool isUsableURL(const URL& url);
bool isInternalWebKitURL(const URL& url);
bool isValidFileURL(const URL& url);
bool isExistingFileURL(const URL& url);
bool isLocalURL(const URL& url);
bool isLocalHTTPURL(const URL& url);
bool isRemoteHTTPURL(const URL& url);
bool isMastodonURL(const URL& url);
bool isWikipedia(const URL& url);
bool isWikipediaArticle(const URL& url);
bool isTwitter(const URL& url);
bool isYouTube(const URL& url);
bool isDisinformation(const URL& url);

// Registered domains of sites that publish disinformation (whole hosts,
// exact case).
const QStringList& disinformationHosts();

// Resource values of a file URL, by the platform's key names
// ("NSURLIsDirectoryKey", "NSURLIsRegularFileKey", "NSURLIsSymbolicLinkKey",
// "NSURLIsHiddenKey", "NSURLIsReadableKey", "NSURLIsWritableKey",
// "NSURLFileSizeKey", "NSURLContentModificationDateKey",
// "NSURLCreationDateKey", "NSURLNameKey", "NSURLPathKey"). An invalid
// QVariant and *error set when the URL is no file URL, the file is missing or
// the key unknown.
QVariant getResourceValueForKey(const URL& url, const QString& key, Error* error);
bool getBoolValueForKey(const URL& url, const QString& key, Error* error);

// The extension for a MIME type ("image/pjpeg" → "jpg", else the subtype);
// nil for nil or empty.
QString extensionForMIMEType(const QString& mimeType);
// The MIME type for an extension: the shared MIME database's type for a
// file name with that extension, else from the PDF, image and multimedia
// lists; nil when none fits.
QString MIMETypeForExtension(const QString& extension);

}  // namespace orvix::web
