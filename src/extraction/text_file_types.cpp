/*
 * Sorts files into text-like formats by extension and pulls the text out of bundles and
 * WordPerfect documents. The path predicates take the extension and hand it to the matching
 * extension predicate without a file type. The bundle reader and the unpacker both branch on the
 * path's suffix: a .textbundle is handled as a folder, while .textpack and .highland are ZIP
 * archives reached through the zipContents and zipMemberData services. For archives, both check
 * every member name before they read any member's data. The WordPerfect reader and the mail
 * encoder stand apart and share only the encoding numbers and the text conversion functions.
 */
#include "extraction/text_file_types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"

#include "extraction/extraction_services.h"
#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "text/paths.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// These are the numbers the text conversion functions take and `usedEncoding` reports.
constexpr uint64_t kUTF8 = 4;
constexpr uint64_t kMacOSRoman = 30;
constexpr uint64_t kISOLatin1 = 5;

bool inList(const QString& value, std::initializer_list<const char*> list, Qt::CaseSensitivity cs) {
  // A path without an extension arrives here as an empty string and matches no list.
  if (value.isEmpty()) return false;
  for (const char* entry : list) {
    if (value.compare(QLatin1String(entry), cs) == 0) return true;
  }
  return false;
}

// Each entry is followed by its upper-case form, so "md" gives "md", "MD". Mixed forms such as
// "Md" are not listed, though the predicates that ignore case accept them.
QStringList withUpper(std::initializer_list<const char*> list) {
  QStringList out;
  for (const char* e : list) out << QString::fromLatin1(e) << QString::fromLatin1(e).toUpper();
  return out;
}

bool hasSuffixNoCase(const QString& s, const char* suffix) {
  return s.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Whether an archive member's name stays inside the folder it is unpacked
// to: relative, no "." or ".." component, no backslash tricks, no NUL.
bool isSafeMemberName(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0))) return false;
  // Components are compared whole, so "a/../b" is refused while "a..b" passes. Empty parts are
  // skipped, which lets folder entries with a trailing slash through.
  for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..") || part == QLatin1String(".")) return false;
  }
  return true;
}

}  // namespace

QStringList MarkdownFileTypes() {
  return withUpper({"markdown", "mdtext", "mkdown", "mdown", "mark", "mdwn", "mmd", "md", "rmd", "textile"});
}
QStringList TextBundleFileTypes() { return withUpper({"textbundle", "textpack", "highland"}); }
// The single quotes are part of the file type string, here and in the chat list, so a comparison
// has to include them.
QStringList WordPerfectFileTypes() { return {"wpd", "WPD", "'WPD4'"}; }
QStringList SheetFileTypes() {
  return {"CSV", "csv", "TSV", "tsv", "TDF", "tdf", "TAB", "tab", "bib", "BIB", "id2xf", "ID2XF"};
}
QStringList TabSeparatedSheetFileTypes() { return {"TSV", "tsv", "TDF", "tdf", "TAB", "tab"}; }
QStringList CommaSeparatedSheetFileTypes() { return {"CSV", "csv"}; }
QStringList ContactFileTypes() { return {"vcf", "VCF", "vcard", "VCARD"}; }
QStringList ChatFileTypes() { return {"chat", "ichat", "ychat", "'YMSG'"}; }
QStringList AttributedChatFileTypes() { return {"chat", "ichat"}; }

bool isMarkdownExtension(const QString& extension, const QString&) {
  return inList(extension, {"md", "mmd", "rmd", "mdwn", "mark", "mdown", "mdtext", "mkdown", "textile", "markdown"},
                Qt::CaseInsensitive);
}
bool isMarkdownFile(const QString& path) { return isMarkdownExtension(text::pathExtension(path)); }

bool isTextBundleExtension(const QString& extension, const QString&) {
  return inList(extension, {"textbundle", "textpack", "highland"}, Qt::CaseInsensitive);
}
bool isTextBundleFile(const QString& path) { return isTextBundleExtension(text::pathExtension(path)); }

bool isWordPerfectExtension(const QString& extension, const QString& type) {
  // Either the extension or the type is enough. isWordPerfectFile passes no type, so for a path
  // only the extension decides.
  return inList(extension, {"wpd"}, Qt::CaseInsensitive) || type.compare(QLatin1String("'WPD4'"), Qt::CaseInsensitive) == 0;
}
bool isWordPerfectFile(const QString& path) { return isWordPerfectExtension(text::pathExtension(path)); }

bool isSheetExtension(const QString& extension) {
  return inList(extension, {"csv", "tab", "tsv", "bib", "tdf", "id2xf"}, Qt::CaseInsensitive);
}
bool isSheetFile(const QString& path) { return isSheetExtension(text::pathExtension(path)); }
bool isTabSeparatedSheetExtension(const QString& extension) {
  return inList(extension, {"tab", "tsv", "tdf"}, Qt::CaseInsensitive);
}
bool isTabSeparatedSheetFile(const QString& path) { return isTabSeparatedSheetExtension(text::pathExtension(path)); }
bool isCommaSeparatedSheetExtension(const QString& extension) { return inList(extension, {"csv"}, Qt::CaseInsensitive); }
bool isCommaSeparatedSheetFile(const QString& path) {
  return isCommaSeparatedSheetExtension(text::pathExtension(path));
}
bool isContactExtension(const QString& extension) {
  return inList(extension, {"vcf", "vcard"}, Qt::CaseInsensitive);
}
bool isContactFile(const QString& path) { return isContactExtension(text::pathExtension(path)); }

bool isChatExtension(const QString& extension, const QString& type) {
  // Case matters here, unlike in the other formats' tests: "chat" matches and "CHAT" does not.
  return inList(extension, {"chat", "ichat", "ychat"}, Qt::CaseSensitive) || type == QLatin1String("'YMSG'");
}
bool isChatFile(const QString& path) { return isChatExtension(text::pathExtension(path)); }
bool isAttributedChatExtension(const QString& extension, const QString&) {
  return inList(extension, {"chat", "ichat"}, Qt::CaseSensitive);
}
bool isAttributedChatFile(const QString& path) { return isAttributedChatExtension(text::pathExtension(path)); }

// ---------------------------------------------------------------------------

QString stringWithContentsOfTextBundleFile(const QString& path, uint64_t encoding, uint64_t* usedEncoding) {
  if (hasSuffixNoCase(path, ".textbundle")) {
    const std::optional<QStringList> entries = services::pathsAtPath(path);
    if (!entries) return {};
    QStringList names;
    // Keeps what follows the last slash. For an entry without a slash, lastIndexOf gives -1 and
    // the whole name is kept.
    for (const QString& entry : *entries) names << entry.mid(entry.lastIndexOf(u'/') + 1);
    names.sort();  // listing order is the file system's; make "first" stable
    for (const QString& name : names) {
      // The sort is case-sensitive, so upper case comes first: of "text.md" and "Text.txt", the
      // latter is read.
      if (name.startsWith(QLatin1String("text."), Qt::CaseInsensitive)) {
        return text::stringWithContentsOfFile(path + u'/' + name, encoding, usedEncoding);
      }
    }
    return {};
  }
  if (hasSuffixNoCase(path, ".textpack") || hasSuffixNoCase(path, ".highland")) {
    const auto services = currentExtractionServicesPointer();
    // Both services are optional; without either of them an archive gives a null string, as if it
    // held no text.
    if (!services->zipContents || !services->zipMemberData) return {};
    const std::optional<std::vector<ZipMember>> members = services->zipContents(path);
    if (!members) return {};
    // An archive with a member that could leave its folder is refused as a
    // whole, whether or not that member is the one read.
    for (const ZipMember& member : *members) {
      if (member.isSymbolicLink || !isSafeMemberName(member.name)) {
        logWarning("Refused archive member '%s' of %s", qPrintable(member.name), qPrintable(path));
        return {};
      }
    }
    const QString marker = QStringLiteral(".textbundle/text.");
    for (const ZipMember& member : *members) {
      // "Note.textbundle/text.md" matches, but "Note.textbundle/assets/text.png" does not, because
      // "text." must directly follow the bundle folder. The first match in the archive's own order
      // is used, without sorting.
      const bool matches = member.name.size() == marker.size()
                               ? member.name.compare(marker, Qt::CaseInsensitive) == 0
                               : member.name.contains(marker, Qt::CaseInsensitive);
      if (!matches) continue;
      const std::optional<QByteArray> data = services->zipMemberData(path, member.name);
      // An unreadable match ends the search with null; later members are not tried. The `encoding`
      // argument has no effect on archives, and `usedEncoding` is written only once the data has
      // been read.
      if (!data) return {};
      if (usedEncoding) *usedEncoding = kUTF8;
      return QString::fromUtf8(*data);
    }
  }
  return {};
}

bool decompressTextBundleFile(const QString& source, const QString& destination) {
  if (source.isEmpty() || destination.isEmpty()) return false;
  if (hasSuffixNoCase(source, ".textbundle")) return services::copyPath(source, destination);
  if (!hasSuffixNoCase(source, ".textpack") && !hasSuffixNoCase(source, ".highland")) return false;
  const auto services = currentExtractionServicesPointer();
  if (!services->zipContents || !services->zipMemberData) return false;
  const std::optional<std::vector<ZipMember>> members = services->zipContents(source);
  if (!members) return false;
  // Check every member before writing anything: one hostile name refuses the
  // whole archive.
  QString bundle;
  for (const ZipMember& member : *members) {
    if (member.isSymbolicLink || !isSafeMemberName(member.name)) {
      logWarning("Refused archive member '%s' of %s", qPrintable(member.name), qPrintable(source));
      return false;
    }
    const QString top = member.name.section(u'/', 0, 0, QString::SectionSkipEmpty);
    // The first top-level folder ending in ".textbundle" becomes the bundle. The loop still runs
    // on to the end, because the remaining names have to be checked too.
    if (bundle.isNull() && top.endsWith(QLatin1String(".textbundle"), Qt::CaseInsensitive)) bundle = top;
  }
  // An existing destination is refused, so unpacking never merges into or replaces what is there.
  // This comes before mkpath, which would make the test true.
  if (bundle.isNull() || QFileInfo::exists(destination)) return false;
  QDir().mkpath(destination);
  for (const ZipMember& member : *members) {
    const QString top = member.name.section(u'/', 0, 0, QString::SectionSkipEmpty);
    if (top != bundle) continue;
    // Strips the bundle folder, so "Note.textbundle/assets/a.png" is written to "assets/a.png"
    // under the destination. The entry for the bundle folder itself leaves nothing and is skipped.
    const QString relative = member.name.section(u'/', 1, -1, QString::SectionSkipEmpty);
    if (relative.isEmpty()) continue;
    const QString target = destination + u'/' + relative;
    if (member.name.endsWith(u'/')) {
      QDir().mkpath(target);
      continue;
    }
    const std::optional<QByteArray> data = services->zipMemberData(source, member.name);
    if (!data) return false;
    // The parent folder is made for each file, since an archive need not list its folders, or may
    // list them after their contents.
    QDir().mkpath(QFileInfo(target).path());
    AtomicFile file(target);
    // A short write counts as a failure, like a failed open or commit. Members written earlier in
    // the loop stay in the destination when this returns false.
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) return false;
  }
  return true;
}

QString stringWithContentsOfWordPerfectFile(const QString& path) {
  if (!isWordPerfectFile(path)) return {};
  const QString source = text::stringWithContentsOfFile(path, kMacOSRoman);
  if (source.isNull()) return {};
  const QString marker = QStringLiteral("{WP}");
  qsizetype hit = -1;
  // Each search resumes just after the previous marker, so `hit` ends up at the last one.
  for (qsizetype from = 0; from + 4 <= source.size();) {
    const qsizetype next = source.indexOf(marker, from);
    if (next < 0) break;
    hit = next;
    from = next + 4;
  }
  if (hit < 0) return {};
  // Skips the four units of the marker and the two that follow it: with the marker at 10, the text
  // starts at 16. A document that ends before that point gives null.
  qsizetype start = hit + 6;
  if (start >= source.size()) return {};
  QString out;
  out.reserve(source.size() - start);
  // While this is on, the special characters below stand for themselves; while off, they become
  // line breaks, tabs and hyphens. Each 0x00BF switches it and is not output, so 0x00F1 alone
  // gives "-", but between two 0x00BF it gives 0x00F1.
  bool flag = false;
  char16_t previous = 0;
  for (qsizetype i = start; i < source.size(); ++i) {
    const char16_t c = source.at(i).unicode();
    if (c <= 0x1F || c == 0x00B4 || c == 0x2013 || c == 0x2014 || c == 0x20AC || c == 0x2122) {
      // dropped
    } else if (c == 0x00BF) {
      flag = !flag;
    } else if (c == 0x00C4) {
      // Nothing is output at the very start, where `previous` is still 0, or directly after a unit
      // 0 or 1.
      if (previous != 0 && previous != 1) out.append(flag ? QChar(0x00C4) : QChar(u'\n'));
    } else if (c == 0x00C7) {
      out.append(flag ? QChar(0x00C7) : QChar(u'\t'));
    } else if (c == 0x00F1) {
      out.append(flag ? QChar(0x00F1) : QChar(u'-'));
    } else if (c == 0x221A) {
      // A pair gives a line feed, and a single one is output only while `flag` is on. Since
      // `previous` is not reset after a pair, three in a row with `flag` off give two line feeds.
      if (previous == 0x221A) {
        out.append(u'\n');
      } else if (flag) {
        out.append(QChar(0x221A));
      }
    } else {
      out.append(QChar(c));
    }
    // Set for dropped units as well; the test for 0 and 1 above depends on that, because those
    // units are never output.
    previous = c;
  }
  return out.isEmpty() ? QString() : out;
}

QByteArray dataUsingEmailEncoding(const QString& string, uint64_t* usedEncoding) {
  // Set before the early return, so an empty string reports 0xFFFFFFFF and not a stale value from
  // the caller.
  if (usedEncoding) *usedEncoding = 0xFFFFFFFFULL;
  if (string.isEmpty()) return {};
  const auto services = currentExtractionServicesPointer();
  uint64_t encoding = services->headerEncoding ? services->headerEncoding(string) : 0xFFFFFFFFULL;
  if (encoding == 0 || encoding == 1 || encoding == kUTF8 || encoding == 9 || encoding == 0xFFFFFFFFULL) {
    encoding = kISOLatin1;
  }
  // Reports the encoding after the substitution above, which is the one the bytes are really in.
  if (usedEncoding) *usedEncoding = encoding;
  QByteArray data = text::dataUsingEncoding(string, encoding);
  // The string is not empty here, so empty data means that the conversion failed.
  if (data.isEmpty()) {
    // The lossy conversion: characters the encoding lacks become "?".
    QString lossy = string;
    for (QChar& c : lossy) {
      // Each unit is tried alone and replaced only if it cannot be converted: in ISO Latin 1,
      // which has no euro sign, "5 €" becomes "5 ?".
      if (text::dataUsingEncoding(QString(c), encoding).isEmpty()) c = u'?';
    }
    data = text::dataUsingEncoding(lossy, encoding);
  }
  return data;
}

}  // namespace orvix::extraction
