// Internet-location files (".webloc" and friends, ".url" shortcuts, Google
// Docs stubs) and ZIP archives of files and folders.
//
// Location files are recognised by extension only: Linux files carry no
// four-character type codes and no resource forks, so the type arguments
// matter only for codes a caller took from a stored record.
//
//   QString name;
//   const QString target = resolveInternetLocation(path, &name);
//   if (isOpenableInternetLocation(target)) open(target);
//
// The archive operations pack and unpack in process (ZipArchive), so no
// name is ever read as a tool's option. They block: call them off the main
// thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace orvix::services {

// The recognised types in their fixed order (type codes in single quotes).
QStringList InternetLocationTypes();

bool isInternetLocationExtension(const QString& extension, const QString& type = QString());
bool isInternetLocationFile(const QString& path);
bool isGoogleDocsExtension(const QString& extension);
bool isGoogleDocsFile(const QString& path);

// The address stored in a location file (a property list's title through
// `name`, cleared first); null when the file is none or holds none. The
// address may have any scheme: see `isOpenableInternetLocation`.
QString resolveInternetLocation(const QString& path, QString* name = nullptr);

// Whether an address read from a location file may be handed to the desktop
// to open: only http, https, ftp, mailto and file addresses. A location file
// can come from anywhere, so other schemes are never opened on its say-so.
bool isOpenableInternetLocation(const QString& address);

// The extension for a new location file; null for an empty string.
QString pathExtensionForInternetLocation(const QUrl& url);
QString pathExtensionForInternetLocation(const QString& address);

// Writes a property list with the address under "URL" (not atomically).
bool createInternetLocation(const QUrl& url, const QString& path);
bool createInternetLocation(const QString& address, const QString& path);
// Writes "[InternetShortCut]\nURL=<address>\n" as UTF-8, atomically.
bool createURL(const QUrl& url, const QString& path);
bool createURL(const QString& address, const QString& path);

// Packs one file or folder into a new ZIP archive. A folder's members are
// named relative to the folder, or, with `keepParent`, start with its name;
// a file is stored under its name. Symbolic links are not followed.
bool compressFileAtPath(const QString& item, const QString& archive, bool keepParent = false);
// Packs the named items of a folder (folders recursively), named relative
// to it. Without `append` an existing archive is replaced; with it, its
// members are kept and items of the same name replaced. Names that are
// absolute or hold a ".." component are refused (NO, nothing written).
bool compressFiles(const QStringList& names, const QString& folder, const QString& archive, bool append = false);
// Unpacks a ZIP archive into a folder (created when missing). The option
// names the format as the command-line packer did: none or "-k" (ZIP);
// anything else is not supported here and answers NO.
bool decompressFileAtPath(const QString& archive, const QString& destination,
                          const QString& compression = QString());

}  // namespace orvix::services
