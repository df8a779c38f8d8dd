/*
 * Sorts files into record types and reads their dates, size and identity from the file system.
 * typeForUTI takes an identifier, such as typeIdentifierOfFile gives, together with the path, and
 * walks a chain of tests in which the first match returns, so moving a test can change results.
 * Dates from statx and stat both go through toReference, so they share one zero point and can be
 * compared.
 */
#include "robot/file_types.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QFile>

#include "extraction/extraction_services.h"
#include "extraction/metadata_importer.h"
#include "extraction/text_file_types.h"
#include "extraction/type_identifiers.h"
#include "extraction/web_archive.h"
#include "text/paths.h"

namespace orvix::robot {
namespace {

// 31 years with 8 leap days: 11323 days of 86400 seconds.
constexpr double SecondsFrom1970To2001 = 978307200.0;

// Dates before 2001 come out negative: 978307199 s and 500000000 ns give -0.5.
double toReference(int64_t sec, int64_t nsec) { return double(sec) - SecondsFrom1970To2001 + double(nsec) * 1e-9; }

bool endsWithNoCase(const QString& path, const char* suffix) {
  return path.endsWith(QLatin1StringView(suffix), Qt::CaseInsensitive);
}

bool conforms(const QString& uti, const char* group) {
  return extraction::typeConformsTo(uti, QString::fromLatin1(group));
}

}  // namespace

// "/a/b/" gives "b", a name without a slash comes back whole, and "/" gives an empty string.
QString lastPathComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  return slash < 0 ? p : p.mid(slash + 1);
}

uint32_t typeForUTI(const QString& uti, const QString& path) {
  using namespace DocumentType;
  const auto services = extraction::currentExtractionServicesPointer();
  const extraction::ExtractionServices& x = *services;
  const QString ext = text::pathExtension(path);
  const QString hfs;  // no HFS file types here
  // A test that is not set counts as no match, so the chain goes on.
  auto test = [&](const extraction::ExtensionTypeTest& f) { return f && f(ext, hfs); };
  auto testExt = [&](const extraction::ExtensionTest& f) { return f && f(ext); };
  // Comes before the suffix tests, so even an ".eml" path without an identifier is None.
  if (uti.isEmpty() || conforms(uti, "public.symlink")) return None;
  if (endsWithNoCase(path, ".emlx") || endsWithNoCase(path, ".eml") || endsWithNoCase(path, ".chatlog")) return Message;
  for (const char* e : {".indd", ".indt", ".idml", ".afphoto", ".afdesign"})
    if (endsWithNoCase(path, e)) return Document;
  // A kind of the extraction registry that names its record kind (a
  // compressed manual page is no archive, a DjVu book no image).
  switch (extraction::MetaDataImporter::sharedImporter().recordKindOfPath(path)) {
    // Leaves the choice to the tests below; the other kinds return before any of them runs.
    case extraction::RecordKind::ByType: break;
    case extraction::RecordKind::Document: return Document;
    case extraction::RecordKind::Archive: return Archive;
    case extraction::RecordKind::Image: return Image;
    case extraction::RecordKind::Audio: return Audio;
    case extraction::RecordKind::Movie: return Movie;
  }
  // The two ".pch" endings return None here, as falling through could still make them a Document.
  if (conforms(uti, "public.source-code") || test(x.isAppleScriptExtension))
    return (endsWithNoCase(path, ".h.pch") || endsWithNoCase(path, ".pch.pch")) ? None : SourceCode;
  // Has to stay above the folder test: a text bundle can be a directory, which would otherwise
  // become a Folder.
  if (extraction::isMarkdownExtension(ext, hfs) || extraction::isTextBundleExtension(ext, hfs) ||
      conforms(uti, "net.daringfireball.markdown") || conforms(uti, "net.mutlimarkdown.text"))
    return Document;
  if (conforms(uti, "public.message")) return Message;
  if (conforms(uti, "public.contact")) return Contact;
  if (conforms(uti, "com.adobe.pdf")) return PDF;
  if (conforms(uti, "public.html") || conforms(uti, "com.apple.webarchive") || extraction::isMimeHTMLExtension(ext))
    return WebPage;
  if (conforms(uti, "public.url") || test(x.isInternetLocationExtension)) return Bookmark;
  if (conforms(uti, "public.movie")) return Movie;
  if (conforms(uti, "public.audio")) return Audio;
  if (conforms(uti, "public.image")) return Image;
  if (conforms(uti, "public.font")) return Document;  // found by their names (the helper's font reader)
  if (test(x.isTextClippingExtension) || conforms(uti, "com.apple.finder.textclipping")) return Clipping;
  // Stands ahead of the content test, so a ".conf" file whose type also counts as content becomes
  // Preferences and not Document.
  if (testExt(x.isPropertyListExtension) || ext.compare(u"cfg", Qt::CaseInsensitive) == 0 ||
      ext.compare(u"conf", Qt::CaseInsensitive) == 0 || ext.compare(u"config", Qt::CaseInsensitive) == 0)
    return Preferences;
  // The slash in the iTunes name makes it match a whole file name: "/m/Old iTunes Music
  // Library.xml" is not excluded. A type that is both content and archive ends here as Document.
  if (conforms(uti, "public.content") || testExt(x.isOpenOfficeExtension) || test(x.isWordExtension) ||
      test(x.isRTFExtension) || conforms(uti, "com.microsoft.excel.xls") || conforms(uti, "com.microsoft.word.doc") ||
      conforms(uti, "com.microsoft.powerpoint.ppt"))
    return endsWithNoCase(path, "/iTunes Music Library.xml") ? None : Document;
  if (conforms(uti, "public.archive")) return Archive;
  if (uti.startsWith(u"com.halvenor.metadata.pellagon")) return SiblingMetadata;
  // Matters for names whose type is a folder or starts with "inode/": they become Document here,
  // where the lines below would answer Folder or None.
  if (ext.compare(u"taskpaper", Qt::CaseInsensitive) == 0 || ext.compare(u"ft", Qt::CaseInsensitive) == 0 ||
      conforms(uti, "com.apple.interfacebuilder.document") || test(x.isTextExtension) || test(x.isAttributedExtension))
    return Document;
  // Must precede the last test, since a directory's MIME type is "inode/directory" and would end
  // as None.
  if (conforms(uti, "public.folder")) return Folder;
  // Any other file (a kind without a reader) still gets a record with its
  // name, so that it can be found; devices, pipes and sockets do not.
  return uti.startsWith(u"inode/") ? None : Document;
}

QString typeIdentifierOfFile(const QString& path) { return extraction::typeOfFile(path); }

std::optional<FileAttributes> attributesOfItemAtPath(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct statx sx;
  // A symbolic link is described itself, not its target. Any error gives nullopt, so callers
  // cannot tell a missing file from one they may not reach.
  if (statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return std::nullopt;
  FileAttributes a;
  a.isDirectory = S_ISDIR(sx.stx_mode);
  a.isSymbolicLink = S_ISLNK(sx.stx_mode);
  // statx gives the device in two halves; makedev joins them into the form of st_dev.
  a.fileSystemNumber = int64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  a.inode = sx.stx_ino;
  a.size = sx.stx_size;
  a.modification = toReference(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  a.attributeModification = toReference(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  // The mask tells whether the file system supplied a birth time; without this test, a field left
  // at zero would pass for a creation date in 1970 (-978307200).
  if (sx.stx_mask & STATX_BTIME) a.creation = toReference(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return a;
}

// "/d/a.txt" looks at "/d/.DS_Store", so files of one folder share the date, whichever of them
// changed. A path without a slash names no folder and gives nullopt.
std::optional<double> finderCommentModificationDateAtPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return std::nullopt;
  const QByteArray store = QFile::encodeName(path.left(slash) + QStringLiteral("/.DS_Store"));
  struct stat st;
  if (stat(store.constData(), &st) != 0) return std::nullopt;
  return toReference(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

}  // namespace orvix::robot
