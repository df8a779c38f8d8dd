#include "robot/file_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>
#include <QMimeDatabase>

namespace orvix::robot {
namespace {

constexpr double SecondsFrom1970To2001 = 978307200.0;

double toReference(int64_t sec, int64_t nsec) { return double(sec) - SecondsFrom1970To2001 + double(nsec) * 1e-9; }

const QMimeDatabase& mimeDatabase() {
  static const QMimeDatabase db;
  return db;
}

bool endsWithNoCase(const QString& path, const char* suffix) {
  return path.endsWith(QLatin1StringView(suffix), Qt::CaseInsensitive);
}

QString extensionOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot <= slash + 1) return QString();
  return path.mid(dot + 1).toLower();
}

bool oneOf(const QString& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == QLatin1StringView(e)) return true;
  return false;
}

bool isSourceCodeType(const QString& mime) {
  static const char* const exact[] = {
      "application/x-shellscript", "application/javascript", "application/x-perl", "application/x-ruby",
      "application/x-php", "application/sql", "application/x-awk", "application/x-m4", "text/x-makefile",
      "text/x-cmake", "application/x-python", "text/x-python3", "application/x-desktop-script"};
  for (const char* e : exact)
    if (mime == QLatin1StringView(e)) return true;
  if (!mime.startsWith(u"text/x-")) return false;
  static const char* const suffixes[] = {"src", "hdr", "python", "java", "perl", "go", "rust", "csharp",
                                         "ruby", "lua", "tcl", "pascal", "fortran", "scala", "kotlin",
                                         "haskell", "ocaml", "lisp", "scheme", "erlang", "matlab", "vala",
                                         "objcsrc", "objc++src", "swift", "dsrc", "sh"};
  for (const char* s : suffixes)
    if (mime.endsWith(QLatin1StringView(s))) return true;
  return false;
}

bool isArchiveType(const QString& mime) {
  static const char* const list[] = {
      "application/zip", "application/x-tar", "application/gzip", "application/x-7z-compressed",
      "application/vnd.rar", "application/x-rar", "application/x-bzip2", "application/x-bzip",
      "application/x-xz", "application/x-iso9660-image", "application/x-compressed-tar",
      "application/x-bzip-compressed-tar", "application/x-xz-compressed-tar", "application/zstd",
      "application/x-lzma", "application/x-cpio", "application/x-deb", "application/x-rpm",
      "application/x-archive", "application/x-compress", "application/x-lzip"};
  for (const char* e : list)
    if (mime == QLatin1StringView(e)) return true;
  return false;
}

bool isContentType(const QMimeType& t) {
  if (t.inherits(QStringLiteral("text/plain"))) return true;
  const QString n = t.name();
  return n.startsWith(u"application/vnd.oasis.opendocument") || n == u"application/msword" ||
         n.startsWith(u"application/vnd.openxmlformats-officedocument") || n == u"application/rtf" ||
         n == u"text/rtf" || n.startsWith(u"application/vnd.ms-") || n == u"application/epub+zip" ||
         n == u"application/xml" || n == u"text/xml" || n.startsWith(u"application/vnd.sun.xml") ||
         n == u"application/x-abiword" || n == u"application/vnd.wordperfect";
}

}  // namespace

QString lastPathComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

bool conformsTo(const QString& uti, const QString& parent) {
  if (uti.isEmpty()) return false;
  if (uti == parent) return true;
  const QMimeType t = mimeDatabase().mimeTypeForName(uti);
  if (parent == u"public.source-code") return isSourceCodeType(uti) || (t.isValid() && [&] {
    for (const QString& a : t.allAncestors())
      if (isSourceCodeType(a)) return true;
    return false;
  }());
  if (parent == u"public.archive") return isArchiveType(uti);
  if (parent == u"public.content") return t.isValid() && isContentType(t);
  return t.isValid() && t.inherits(parent);
}

uint32_t typeForUTI(const QString& uti, const QString& path) {
  using namespace DocumentType;
  if (uti.isEmpty() || uti == u"inode/symlink") return None;
  if (endsWithNoCase(path, ".emlx") || endsWithNoCase(path, ".eml") || endsWithNoCase(path, ".chatlog"))
    return Message;
  const QString ext = extensionOf(path);
  if (oneOf(ext, {"indd", "indt", "idml", "afphoto", "afdesign"})) return Document;
  if (conformsTo(uti, QStringLiteral("public.source-code")) ||
      oneOf(ext, {"scpt", "scptd", "applescript", "templatescript", "templatescriptd"}))
    return (endsWithNoCase(path, ".h.pch") || endsWithNoCase(path, ".pch.pch")) ? None : SourceCode;
  if (oneOf(ext, {"md", "markdown", "mdown", "mmd", "mkd", "textbundle", "textpack"}) ||
      conformsTo(uti, QStringLiteral("text/markdown")))
    return Document;
  if (conformsTo(uti, QStringLiteral("message/rfc822"))) return Message;
  if (conformsTo(uti, QStringLiteral("text/vcard")) || conformsTo(uti, QStringLiteral("text/x-vcard")))
    return Contact;
  if (conformsTo(uti, QStringLiteral("application/pdf"))) return PDF;
  if (conformsTo(uti, QStringLiteral("text/html")) || conformsTo(uti, QStringLiteral("application/xhtml+xml")) ||
      ext == u"webarchive")
    return WebPage;
  if (conformsTo(uti, QStringLiteral("application/x-mswinurl")) ||
      oneOf(ext, {"webloc", "mailloc", "ftploc", "inetloc", "newsloc", "fileloc", "vncloc", "url",
                  "webhistory", "webbookmark", "gdoc", "gsheet", "gslides"}))
    return Bookmark;
  if (uti.startsWith(u"video/")) return Movie;
  if (uti.startsWith(u"audio/")) return Audio;
  if (uti.startsWith(u"image/")) return Image;
  if (oneOf(ext, {"textclipping", "clipping"})) return Clipping;
  if (oneOf(ext, {"plist", "strivaneset", "scriptterminology", "strings", "qfilter", "scriptsuite",
                  "entitlements", "cfg", "conf", "config"}))
    return Preferences;
  if (conformsTo(uti, QStringLiteral("public.content")) ||
      oneOf(ext, {"odt", "ott", "stw", "sxw", "doc", "docx", "rtf", "rtfd"}))
    return path.endsWith(u"/iTunes Music Library.xml", Qt::CaseInsensitive) ? None : Document;
  if (conformsTo(uti, QStringLiteral("public.archive"))) return Archive;
  if (uti.startsWith(u"com.halvenor.metadata.pellagon")) return SiblingMetadata;
  if (oneOf(ext, {"taskpaper", "ft", "txt", "text"})) return Document;
  if (uti == u"inode/directory") return Folder;
  return None;
}

QString typeIdentifierOfFile(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st;
  if (lstat(p.constData(), &st) != 0) return QString();
  if (S_ISLNK(st.st_mode)) return QStringLiteral("inode/symlink");
  if (S_ISDIR(st.st_mode)) return QStringLiteral("inode/directory");
  if (!S_ISREG(st.st_mode)) return QStringLiteral("inode/x-special");
  return mimeDatabase().mimeTypeForFile(path).name();
}

std::optional<FileAttributes> attributesOfItemAtPath(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct statx sx;
  if (statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  FileAttributes a;
  a.isDirectory = S_ISDIR(sx.stx_mode);
  a.isSymbolicLink = S_ISLNK(sx.stx_mode);
  a.fileSystemNumber = int64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  a.size = sx.stx_size;
  a.modification = toReference(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  a.attributeModification = toReference(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  if (sx.stx_mask & STATX_BTIME) a.creation = toReference(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return a;
}

std::optional<double> finderCommentModificationDateAtPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return std::nullopt;
  const QByteArray store = QFile::encodeName(path.left(slash) + QStringLiteral("/.DS_Store"));
  struct stat st;
  if (stat(store.constData(), &st) != 0) return std::nullopt;
  return toReference(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace orvix::robot
