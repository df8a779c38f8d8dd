// Clipboard and drag data of the find panel: writing URLs, lists of URLs
// with titles, file paths, strings, images and row indexes in the MIME
// types other Linux programs read, reading URLs, names, paths and text back,
// the file extension of a type, and the find string.
//
// The flavours are mapped to MIME types once, here (kMime…):
//   plain string                    text/plain
//   tabular text                    text/tab-separated-values (+ text/plain)
//   URL, file URL, file names       text/uri-list (file: URLs for paths)
//   URL with its name               text/x-moz-url (UTF-16: URL, line feed, name)
//   URL as a property list (read)   application/x-orvixvesmor-url
//   URLs with titles                application/x-orvixvesmor-urls-with-titles
//                                   (XML property list [[URLs], [titles]])
//   Markdown                        text/markdown
//   HTML, RTF, TIFF, PNG, PDF       text/html, text/rtf, image/tiff,
//                                   image/png, application/pdf
// RTFD has no counterpart: styled text is written as RTF and as HTML, each
// carrying the text's PNG and JPEG pictures (RTF \pict groups, HTML "data:"
// images), other attachments left out, and its plain text beside it, which
// the desktop's clipboard does not derive by itself; Linux has no find pasteboard, so the find string
// lives only in the setting "NSPasteboardFindString".
//
//   QMimeData* data = new QMimeData;
//   copyURLsToPasteboard({url1, url2}, {"One", "Two"}, data);
//   setClipboardMimeData(data);          // the system clipboard takes it
//
// Thread-safety: main thread (QMimeData and the clipboard are GUI objects).
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

#include "text/attributed/attributed_string.h"

class QMimeData;

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

inline constexpr const char* kMimePlainText = "text/plain";
inline constexpr const char* kMimeTabularText = "text/tab-separated-values";
inline constexpr const char* kMimeHTML = "text/html";
inline constexpr const char* kMimeRTF = "text/rtf";
inline constexpr const char* kMimeURIList = "text/uri-list";
inline constexpr const char* kMimeMozURL = "text/x-moz-url";
inline constexpr const char* kMimeURLPlist = "application/x-orvixvesmor-url";
inline constexpr const char* kMimeURLsWithTitles = "application/x-orvixvesmor-urls-with-titles";
inline constexpr const char* kMimeMarkdown = "text/markdown";
inline constexpr const char* kMimeTIFF = "image/tiff";
inline constexpr const char* kMimePNG = "image/png";
inline constexpr const char* kMimePDF = "application/pdf";
inline constexpr const char* kMimeVCard = "text/vcard";

// The types the result list offers for drags.
QStringList resultMimeTypes();

// ---- the find string ----
// Whether a system find pasteboard is used: never here (Linux has none),
// and not when "DontSetFindPboard" is YES.
bool useFindPboard(services::Defaults& defaults);
// The setting "NSPasteboardFindString".
QString findPboardString(services::Defaults& defaults);
void copyToFindPboard(const QString& string, services::Defaults& defaults);
void clearFindPboard(services::Defaults& defaults);

// ---- readers (a null QMimeData answers nothing) ----
bool availableType(const QMimeData* data, const QString& type);
bool containsURLName(const QMimeData* data);
// The URL's name, unless it is a data URL; null otherwise.
QString URLName(const QMimeData* data);
bool containsURL(const QMimeData* data);
// The URL string, or with `filePath` the path of a file URL; null when
// there is none. A URL property list [URL, base] with a base is refused and
// logged ("Unsupported URL data (%@): %@").
QString getURL(const QMimeData* data, bool filePath);
QString URL(const QMimeData* data);
bool containsURLs(const QMimeData* data);
bool containsFileURL(const QMimeData* data);
QString fileURLPath(const QMimeData* data);
// The first of plain text, tabular text, HTML; null when none.
QString stringFromPasteboard(const QMimeData* data);
// Rich text from text/rtf (RTFD has no counterpart); nullopt when there is
// none or it cannot be read (logged).
std::optional<text::AttributedString> attributedStringFromPasteboard(const QMimeData* data);
// URLs of one type: text/uri-list (one URL), text/plain (the internet
// location in the text) or file names (internet-location files resolved);
// nullopt for other types or nothing usable.
std::optional<QList<QUrl>> URLsFromPasteboard(const QMimeData* data, const QString& type);

// ---- writers (each replaces what `data` held) ----
// One URL: every URL flavour with the title (its display string when
// empty). Several: the URLs-with-titles list, one plain line per URL (paths
// for file URLs) and one Markdown link line per URL. Nothing for none.
bool copyURLsToPasteboard(const QList<QUrl>& urls, const QStringList& titles, QMimeData* data);
bool copyURLToPasteboard(const QUrl& url, const QString& title, QMimeData* data);
// The URL alone: text/uri-list and its string (a path for a file URL).
bool copyURLToPasteboard(const QUrl& url, QMimeData* data);
// File paths as file: URLs.
bool writeFilePaths(const QStringList& paths, QMimeData* data);
// A string under a type (tabular text also as plain text); nothing for a
// null string or type.
bool copyStringToPasteboard(const QString& string, const QString& type, QMimeData* data);
// Styled text as RTF under text/rtf and as HTML under text/html, both with
// the text's PNG and JPEG pictures in them (other attachments have no
// clipboard form and are left out), with the plain text beside it for
// programs that read neither; false, and nothing written, for an empty text.
bool copyAttributedStringToPasteboard(const text::AttributedString& string, QMimeData* data);
// A TIFF (LZW) picture; false when it cannot be encoded.
bool copyImageToPasteboard(const QImage& image, QMimeData* data);
// Ascending indexes as an XML property list of integers; false for none.
bool writeIndexesToPasteboard(const std::vector<uint64_t>& indexes, const QString& type, QMimeData* data);
std::optional<std::vector<uint64_t>> readIndexesFromPasteboard(const QMimeData* data, const QString& type);

// The file extension for a type ("tiff", "png", …); null for others.
QString fileTypeForPboardType(const QString& type);
// The text of a Markdown link: line ends as blanks, then the system's
// Markdown escape (formats::stringByConvertingCharactersToMarkdown).
QString markdownLinkText(const QString& s);

// Hands the data to the system clipboard (which owns it from then on).
void setClipboardMimeData(QMimeData* data);

}  // namespace orvix::app
