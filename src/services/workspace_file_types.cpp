/*
 * Classifies paths, URLs and URL schemes as file-type strings and decides which folders count as
 * documents. Path queries go through the file system: a folder that is no package gives "'fldr'",
 * and everything else falls back to the text after the last dot. URL queries work on the URL's
 * text alone, except that fileTypeForURLScheme sends file URLs back to the path rules. There is no
 * shared state, so calls may come in any order.
 */
#include "services/workspace_file_types.h"

#include <QFile>
#include <sys/stat.h>

namespace orvix::services {
namespace {

// Folder extensions the desktop treats as one document (the platform's
// bundle types that reach Linux folders through synced or copied files).
const char* const kBundleExtensions[] = {
    "app",      "bundle",   "framework", "plugin", "kext",    "rtfd",         "pages",     "numbers",
    "key",      "oo3",      "ooutline",  "chatlog", "pdfd",   "lpdf",         "mdimporter", "prefPane",
    "xcodeproj", "sparsebundle", "photoslibrary", "qlgenerator", "wdgt", "component", "saver",
};

QString lastComponent(const QString& path) {
  // Stops at one character, so "/" stays itself. "a/b//" becomes "a/b" and gives "b"; without a
  // slash, lastIndexOf returns -1 and mid(0) keeps the whole name.
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p.mid(p.lastIndexOf(u'/') + 1);
}

bool isFolder(const QString& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString pathExtension(const QString& path) {
  const QString name = lastComponent(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  // A leading or final dot starts no extension: ".bashrc" and "name." both give an empty result,
  // while "x.tar.gz" gives "gz".
  if (dot <= 0 || dot == name.size() - 1) return QStringLiteral("");
  return name.mid(dot + 1);
}

bool isPackageAtPath(const QString& path) {
  if (path.isEmpty()) return false;
  for (const char* extension : kDocumentPackageExtensions) {
    if (path.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) return true;
  }
  if (!isFolder(path)) return false;
  const QString extension = pathExtension(path);
  if (extension.isEmpty()) return false;
  for (const char* bundle : kBundleExtensions) {
    if (extension.compare(QLatin1String(bundle), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QString fileTypeForPath(const QString& path) {
  if (isFolder(path) && !isPackageAtPath(path)) return QStringLiteral("'fldr'");
  return pathExtension(path);
}

bool isBaseDirectory(const QUrl& url) {
  if (url.isLocalFile()) return false;
  const QString path = url.path();
  if (path.isEmpty()) return true;
  if (path.endsWith(u'/')) return !url.hasQuery();
  // Text after ";" keeps a path from counting as a folder, so "/docs;v=1" is none although it has
  // no extension.
  return pathExtension(path).isEmpty() && !url.hasQuery() && !path.contains(u';');
}

QString fileTypeForURL(const QUrl& url) {
  // File URLs are never base directories, so even a folder on disk gives its extension here.
  if (isBaseDirectory(url)) return QStringLiteral("'fldr'");
  return pathExtension(url.path());
}

QString locationTypeForScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  if (s == QLatin1String("http") || s == QLatin1String("https")) return QStringLiteral("webloc");
  if (s == QLatin1String("ftp") || s == QLatin1String("ftps") || s == QLatin1String("sftp"))
    return QStringLiteral("ftploc");
  if (s == QLatin1String("mailto")) return QStringLiteral("mailloc");
  if (s == QLatin1String("news") || s == QLatin1String("nntp")) return QStringLiteral("newsloc");
  if (s == QLatin1String("addressbook")) return QStringLiteral("vcf");
  // Unlisted schemes end here, and so does the empty scheme of a relative URL.
  return QStringLiteral("inetloc");
}

QString fileTypeForURLScheme(const QUrl& url) {
  if (url.isLocalFile()) return fileTypeForPath(url.toLocalFile());
  return locationTypeForScheme(url.scheme());
}

}  // namespace orvix::services
