/*
 * Recognises, reads and writes small files that hold an internet address, and packs and unpacks
 * ZIP archives. Reading picks a parser by the file's extension: text lines for shortcuts, JSON for
 * Google Docs stubs, a property list for the rest. Both packing functions walk folders with
 * addItem and write to a temporary file next to the archive, which is renamed over the target only
 * after the ZIP has been closed without error. On failure the temporary file is removed.
 */
#include "services/internet_locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include "platform/atomic_file.h"
#include <QStringDecoder>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/read_access.h"
#include "services/file_manager_extensions.h"
#include "services/plist_value.h"
#include "services/workspace_file_types.h"
#include "services/zip_archive.h"

namespace orvix::services {
namespace {

bool inList(const QString& value, std::initializer_list<const char*> list) {
  // An empty value never matches; isOpenableInternetLocation relies on this for addresses without
  // a scheme.
  if (value.isEmpty()) return false;
  for (const char* entry : list) {
    if (value.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool startsWithNoCase(const QString& s, const char* prefix) {
  return s.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

// Location files are a few hundred bytes; anything beyond 1 MiB is no
// location file and is not read.
constexpr qint64 kMaximumLocationFileSize = 1024 * 1024;

// Only a regular file is read, opened without blocking: a FIFO named like a
// location file would otherwise hold the caller until a writer appears.
std::optional<QByteArray> readSmallFile(const QString& path) {
  return readRegularFile(path, kMaximumLocationFileSize);
}

// Splits at LF, CR, CR LF and the Unicode line and paragraph separators. A break at the very end
// adds no empty last line, so "a\n" is one line; resolveInternetLocation depends on that count.
QStringList textLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  // Runs one step past the last character so that a final line without a break is added too. The
  // size test comes first in the condition below, which keeps text[i] within range.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r' || text[i] == QChar(0x2028) ||
        text[i] == QChar(0x2029)) {
      if (i < text.size() || start < text.size()) lines.append(text.mid(start, i - start));
      // Steps over the LF of a CR LF pair, which would otherwise count as an extra empty line:
      // "a\r\nb" gives "a" and "b".
      if (i < text.size() && text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

bool writePropertyList(const QString& address, const QString& path) {
  PlistValue dict = PlistValue::dictionary();
  dict.insert(PlistKey(QStringLiteral("URL")), PlistValue(address));
  const QByteArray bytes = xmlPlistData(dict);
  // Serialising comes before writing, so a failure here leaves a file already at the path as it
  // was.
  if (bytes.isEmpty()) return false;
  return writeData(bytes, path, false);
}

bool writeShortcut(const QString& address, const QString& path) {
  return writeFileAtomically(path, QStringLiteral("[InternetShortCut]\nURL=%1\n").arg(address).toUtf8(), nullptr,
                             kUserFileMode);
}

// --- Packing -----------------------------------------------------------------

bool isSafeMemberName(const QString& name) {
  // QDir::filePath returns an absolute name unchanged, so a leading slash would bypass the folder
  // being packed.
  if (name.isEmpty() || name.startsWith(u'/')) return false;
  // Whole components are compared: "a/../b" is refused, while "..a" and "a..b" pass.
  for (const QString& part : name.split(u'/')) {
    if (part == QLatin1String("..")) return false;
  }
  return true;
}

// Adds a file or, recursively, a folder; symbolic links are skipped, never
// followed. `member` is the name inside the archive.
bool addItem(ZipArchive& zip, const QString& path, const QString& member) {
  struct stat st {};
  // lstat looks at the link itself; stat would report its target, and the link test below could
  // never be true.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  // A skipped link counts as success, so it does not make the whole pack fail.
  if (S_ISLNK(st.st_mode)) return true;
  if (S_ISREG(st.st_mode)) return zip.addFileToZip(path, member);
  if (!S_ISDIR(st.st_mode)) return true;  // sockets, devices: nothing to pack
  QDir dir(path);
  // Hidden and System bring in dot files and special entries, which the type tests above then sort
  // out. Sorting by name gives the members a steady order.
  const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name);
  for (const QString& entry : entries) {
    // An empty member name stands for the archive's root: the entry "b.txt" is stored as "b.txt"
    // there, but as "sub/b.txt" under "sub". Folders get no member of their own, so an empty one
    // leaves no trace.
    const QString child = member.isEmpty() ? entry : member + u'/' + entry;
    if (!addItem(zip, dir.filePath(entry), child)) return false;
  }
  return true;
}

// Lies in the archive's own folder, because rename cannot move a file across file systems. The
// process id keeps two processes that write the same archive apart.
QString temporarySibling(const QString& archive) {
  return archive + QStringLiteral(".part-%1").arg(::getpid());
}

// rename replaces an existing archive in one step, so a reader finds either the old file or the
// complete new one. If it fails, the temporary file is removed.
bool replaceWith(const QString& temporary, const QString& archive) {
  if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(archive).constData()) == 0) return true;
  QFile::remove(temporary);
  return false;
}

}  // namespace

QStringList InternetLocationTypes() {
  return {"'ilht'", "'ilft'", "'ilfi'", "'ilma'", "'ilnw'", "'ilaf'", "'ilat'", "'ilns'", "'ilge'",
          "'ilvn'", "webloc", "mailloc", "newsloc", "fileloc", "ftploc", "inetloc", "vncloc", "url",
          "URL",    "'LINK'", "webhistory", "webbookmark", "gdoc", "gsheet", "gslides"};
}

bool isGoogleDocsExtension(const QString& extension) { return inList(extension, {"gdoc", "gsheet", "gslides"}); }

bool isGoogleDocsFile(const QString& path) { return isGoogleDocsExtension(pathExtension(path)); }

// Either argument is enough: a type code matched exactly, or an extension matched ignoring case.
// The words are kept apart from InternetLocationTypes(), so a change to one list does not reach
// the other.
bool isInternetLocationExtension(const QString& extension, const QString& type) {
  static const char* const types[] = {"'LINK'", "'ilaf'", "'ilat'", "'ilfi'", "'ilft'",
                                      "'ilge'", "'ilht'", "'ilma'", "'ilns'", "'ilnw'"};
  for (const char* t : types) {
    if (type == QLatin1String(t)) return true;
  }
  return inList(extension, {"webloc", "mailloc", "ftploc", "inetloc", "newsloc", "fileloc", "vncloc", "url",
                            "webhistory", "webbookmark"}) ||
         isGoogleDocsExtension(extension);
}

bool isInternetLocationFile(const QString& path) {
  return !path.isEmpty() && isInternetLocationExtension(pathExtension(path));
}

QString resolveInternetLocation(const QString& path, QString* name) {
  // Cleared before the first return, so a failed call cannot leave the caller with an earlier
  // title.
  if (name) *name = QString();
  const QString extension = pathExtension(path);
  if (path.isEmpty() || !isInternetLocationExtension(extension)) return QString();

  if (extension.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
    const std::optional<QByteArray> bytes = readSmallFile(path);
    if (!bytes) return QString();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(*bytes);
    // One invalid UTF-8 sequence rejects the whole file rather than yielding an address with
    // replacement characters in it.
    if (utf8.hasError()) return QString();
    // A byte order mark left in front would keep a first line "URL=..." from being recognised.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    const QStringList lines = textLines(text);
    for (const QString& line : lines) {
      if (startsWithNoCase(line, "URL=")) return line.mid(4).trimmed();
    }
    // Without a "URL=" line, a file of exactly one line is taken as the bare address. Several
    // lines leave no way to tell which is meant and give null, as does a blank line.
    if (lines.size() == 1) {
      const QString only = lines.first().trimmed();
      return only.isEmpty() ? QString() : only;
    }
    return QString();
  }

  if (isGoogleDocsExtension(extension)) {
    const std::optional<QByteArray> bytes = readSmallFile(path);
    if (!bytes || bytes->isEmpty()) return QString();
    // Needs no error check: broken JSON gives an empty object, whose "url" is undefined and so not
    // a string.
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    const QJsonValue url = doc.object().value(QStringLiteral("url"));
    return url.isString() ? url.toString() : QString();
  }

  const std::optional<QByteArray> bytes = readSmallFile(path);
  if (!bytes) return QString();
  const std::optional<PlistValue> plist = plistValueFromData(*bytes);
  if (!plist || !plist->isDictionary()) return QString();
  const PlistValue url = plist->value(PlistKey(QStringLiteral("URL")));
  // Linux files have no resource fork to fall back on.
  if (!url.isString()) return QString();
  // Reached only once an address is known, so a list with a title but no address leaves `name`
  // cleared.
  if (name) {
    const PlistValue title = plist->value(PlistKey(QStringLiteral("Name")));
    if (title.isString()) *name = title.toString();
  }
  return url.toString();
}

bool isOpenableInternetLocation(const QString& address) {
  // Strict parsing rejects malformed addresses instead of repairing them, so what is judged here
  // is the text as stored, less outer blanks.
  const QUrl url(address.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  // An address without a scheme, such as "/etc/passwd", fails too, since inList rejects an empty
  // value.
  return inList(url.scheme(), {"http", "https", "ftp", "mailto", "file"});
}

QString pathExtensionForInternetLocation(const QUrl& url) {
  if (url.isLocalFile()) return QStringLiteral("fileloc");
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return QStringLiteral("webloc");
  // "sftp" counts as FTP here, whereas the string overload below gives "inetloc" for it.
  if (scheme == QLatin1String("ftp") || scheme == QLatin1String("ftps") || scheme == QLatin1String("sftp"))
    return QStringLiteral("ftploc");
  if (scheme == QLatin1String("mailto")) return QStringLiteral("mailloc");
  if (scheme == QLatin1String("news") || scheme == QLatin1String("nntp")) return QStringLiteral("newsloc");
  if (scheme == QLatin1String("vnc")) return QStringLiteral("vncloc");
  return QStringLiteral("inetloc");
}

QString pathExtensionForInternetLocation(const QString& s) {
  if (s.isEmpty()) return QString();
  if (s.startsWith(u'/') || s.startsWith(u'~') || startsWithNoCase(s, "file://")) return QStringLiteral("fileloc");
  if (s.size() > 6 && (startsWithNoCase(s, "http://") || startsWithNoCase(s, "https://")))
    return QStringLiteral("webloc");
  if (s.size() > 5 && (startsWithNoCase(s, "ftp://") || startsWithNoCase(s, "ftps://")))
    return QStringLiteral("ftploc");
  if (s.size() > 6 && (startsWithNoCase(s, "news://") || startsWithNoCase(s, "nntp://")))
    return QStringLiteral("newsloc");
  // "mailto:" is seven characters, so at least five must follow. "mailto:a@b" has ten in all and
  // is passed over; the loop below then stops at its ":" and the result is "inetloc".
  if (s.size() > 11 && startsWithNoCase(s, "mailto:")) return QStringLiteral("mailloc");
  // A bare mail address: a letter or digit first, the "@" before any ":",
  // "/" or "?".
  if (s[0].isLetterOrNumber()) {
    for (QChar c : s) {
      if (c == u'@') return QStringLiteral("mailloc");
      if (c == u':' || c == u'/' || c == u'?') break;
    }
  }
  if (startsWithNoCase(s, "vnc://")) return QStringLiteral("vncloc");
  return QStringLiteral("inetloc");
}

bool createInternetLocation(const QUrl& url, const QString& path) {
  if (url.isEmpty() || path.isEmpty()) return false;
  // Fully encoded, so a space is stored as "%20"; the string overload stores the address exactly
  // as given.
  const QString address = url.toString(QUrl::FullyEncoded);
  if (address.isEmpty()) return false;
  return writePropertyList(address, path);
}

bool createInternetLocation(const QString& address, const QString& path) {
  if (address.isEmpty() || path.isEmpty()) return false;
  return writePropertyList(address, path);
}

bool createURL(const QUrl& url, const QString& path) {
  if (url.isEmpty() || path.isEmpty()) return false;
  return writeShortcut(url.toString(QUrl::FullyEncoded), path);
}

bool createURL(const QString& address, const QString& path) {
  // Only a null address is refused; an empty one is written as "URL=" with nothing after it.
  if (address.isNull() || path.isEmpty()) return false;
  return writeShortcut(address, path);
}

bool compressFileAtPath(const QString& item, const QString& archive, bool keepParent) {
  if (item.isEmpty() || archive.isEmpty()) return false;
  struct stat st {};
  // Checked before anything is created, so a missing item leaves an existing archive untouched.
  if (::lstat(QFile::encodeName(item).constData(), &st) != 0) return false;
  QString clean = item;
  while (clean.size() > 1 && clean.endsWith(u'/')) clean.chop(1);
  // Works on the path without trailing slashes: "/src/sub/" would otherwise give an empty name
  // instead of "sub".
  const QString name = clean.mid(clean.lastIndexOf(u'/') + 1);

  const QString temporary = temporarySibling(archive);
  ZipArchive zip;
  if (!zip.createZipFileAtPath(temporary)) return false;
  bool ok = true;
  if (S_ISDIR(st.st_mode))
    ok = addItem(zip, clean, keepParent ? name : QString());
  else
    ok = addItem(zip, clean, name);
  // closeFile stands first so that it runs even after a failed addItem; && would skip it the other
  // way round.
  ok = zip.closeFile() && ok;
  if (!ok) {
    QFile::remove(temporary);
    return false;
  }
  return replaceWith(temporary, archive);
}

bool compressFiles(const QStringList& names, const QString& folder, const QString& archive, bool append) {
  if (names.isEmpty() || archive.isEmpty() || folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  // All names are checked before the archive is touched, so one refused name among several changes
  // nothing.
  for (const QString& name : names) {
    if (!isSafeMemberName(name)) {
      logError(QStringLiteral("Refused to pack \"%1\": not a name inside %2").arg(name, folder));
      return false;
    }
  }
  // The old archive goes before packing starts, so a later failure leaves no archive at all. With
  // `append` it stays in place until the final rename.
  if (!append) {
    if (!removePath(archive)) return false;
  }

  // Existing members are carried over with their stored dates when
  // appending; a packed item of the same name replaces its old member.
  QStringList keepNames;
  std::unique_ptr<ZipArchive> old;
  if (append && QFileInfo::exists(archive)) {
    old = ZipArchive::initWithZipFileAtPathForReading(archive);
    if (!old) return false;
    keepNames = old->contents();
  }
  QStringList packed;
  for (const QString& name : names) {
    // Without its trailing slashes "sub/" can be compared with stored names and used as a member
    // prefix.
    QString n = name;
    while (n.endsWith(u'/')) n.chop(1);
    packed.append(n);
  }
  // The slash in the prefix test matters: packing "sub" drops "sub" and "sub/b.txt" but keeps
  // "subway.txt".
  auto replaced = [&](const QString& member) {
    for (const QString& p : packed) {
      if (member == p || member.startsWith(p + u'/')) return true;
    }
    return false;
  };

  const QString temporary = temporarySibling(archive);
  ZipArchive zip;
  if (!zip.createZipFileAtPath(temporary)) return false;
  bool ok = true;
  for (const QString& member : keepNames) {
    // Names ending in a slash are folder entries; they are not copied, in line with addItem, which
    // stores none.
    if (replaced(member) || member.endsWith(u'/')) continue;
    const QByteArray data = old->dataForFileWithName(member);
    // An unreadable old member fails the whole call, because skipping it would silently lose it
    // from the new archive.
    if (data.isNull() || !zip.addDataToZip(data, member, old->modificationDateOfFileWithName(member))) {
      ok = false;
      break;
    }
  }
  const QDir base(folder);
  for (qsizetype i = 0; ok && i < packed.size(); ++i) {
    const QString path = base.filePath(packed[i]);
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
      ok = false;  // a name that is not there fails, as the packer did
      break;
    }
    ok = addItem(zip, path, packed[i]);
  }
  // The archive must be closed before the rename below, and a failed close counts as a failed
  // pack.
  ok = zip.closeFile() && ok;
  if (old) old->closeFile();
  if (!ok) {
    QFile::remove(temporary);
    return false;
  }
  return replaceWith(temporary, archive);
}

bool decompressFileAtPath(const QString& archive, const QString& destination, const QString& compression) {
  if (archive.isEmpty() || destination.isEmpty() || !QFileInfo::exists(archive)) return false;
  if (!compression.isEmpty() && compression != QLatin1String("-k")) return false;
  std::unique_ptr<ZipArchive> zip = ZipArchive::initWithZipFileAtPathForReading(archive);
  if (!zip) return false;
  // Comes after the archive has been opened, so an unreadable archive does not leave a new folder
  // behind.
  if (!QDir().mkpath(destination)) return false;
  const bool ok = zip->unzipToPath(destination, true);
  zip->closeFile();
  return ok;
}

}  // namespace orvix::services
