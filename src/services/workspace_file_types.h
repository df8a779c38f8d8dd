// File-type strings of paths, URLs and URL schemes, and which folders count
// as documents (packages). Part of orvix_services, so the robot and the
// extraction helper can ask without linking a GUI library.
//
// A file-type string is "'fldr'" for a folder that is not a package, else
// the path extension (possibly empty). Linux files carry no four-character
// type codes, so a quoted HFS type never comes back.
#pragma once

#include <QString>
#include <QUrl>

namespace orvix::services {

// The document-package extensions, in the order they are tested.
inline constexpr const char* kDocumentPackageExtensions[] = {".vxBase2", ".vxCloud", ".scptd", ".vxTemplate",
                                                             ".templatescriptd", ".textbundle"};

// YES when the path ends (ignoring case) with a document-package extension;
// otherwise YES for a folder whose extension names a bundle type (the
// platform's package test). A null or empty path skips the extension test
// and is no package.
bool isPackageAtPath(const QString& path);

QString fileTypeForPath(const QString& path);
// "'fldr'" when the URL names a base directory, else its path extension.
QString fileTypeForURL(const QUrl& url);
// A file URL gives `fileTypeForPath` of its path; any other URL the
// location type of its scheme.
QString fileTypeForURLScheme(const QUrl& url);
// "webloc", "ftploc", "mailloc", "newsloc", "vcf" or "inetloc" for a scheme
// (ignoring case).
QString locationTypeForScheme(const QString& scheme);

// NO for file URLs; YES for no or an empty path; otherwise YES when the
// path ends with "/" or has no extension, and the URL has no query.
bool isBaseDirectory(const QUrl& url);

// The extension of a path's last component (after its last "."), trailing
// slashes ignored; empty when there is none.
QString pathExtension(const QString& path);

}  // namespace orvix::services
