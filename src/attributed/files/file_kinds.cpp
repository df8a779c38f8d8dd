/*
 * Sorts files into kinds by extension, with a quoted four-character type code as a second key. The
 * functions that take a path split off the suffix and ask hfsTypeOfFile for the type, then pass
 * both to the matching extension function. Since hfsTypeOfFile returns a null string, paths are
 * judged by extension alone; type codes count only when a caller supplies them. The user's extra
 * text extensions are the one piece of shared mutable state: read on first need, then cached under
 * a mutex until reset.
 */
#include "attributed/files/file_kinds.h"

#include <QFileInfo>
#include <array>
#include <mutex>
#include <optional>

namespace orvix::text {

namespace {

// The size is fixed, so adding or removing an entry means changing 128 here and in
// isTextExtension. Too few entries would leave null pointers at the end, which the loops would
// then read as strings. "tab" occurs twice, so lists built from this one repeat it.
constexpr std::array<const char*, 128> BuiltInTextExtensions{
    "tex", "bibtex", "f", "for", "f77", "f90", "fpp", "x", "v", "c", "cpp", "hpp", "cp", "m", "mm", "swift",
    "h", "nim", "java", "applescript", "pl", "py", "pm", "js", "lisp", "tcl", "text", "txt", "org", "csv",
    "tsv", "tdf", "tab", "vcf", "vcard", "css", "seq", "log", "strings", "scriptsuite", "scriptterminology",
    "strivaneSet", "sdef", "sh", "rc", "hlp", "bib", "cls", "ml", "mli", "mly", "sty", "mll", "sql", "sqc",
    "cmd", "lst", "con", "tab", "bat", "err", "pp", "p", "pas", "inc", "command", "pir", "sw", "swiss", "gb",
    "genbank", "em", "embl", "fasta", "gff", "aln", "msf", "xchatlog", "conf", "cfg", "config", "template",
    "lpd", "wrl", "hs", "lhs", "ss", "scm", "mis", "ans", "rb", "ads", "adb", "erl", "hrl", "crash", "diag",
    "hang", "ips", "textile", "markdown", "mdtext", "mdown", "mark", "mkdown", "mmd", "mdwn", "md", "rmd",
    "json", "dot", "nb", "haml", "sass", "taskpaper", "ft", "xqy", "xq", "pgn", "entitlements", "lua", "srt",
    "mediawiki", "asciidoc", "rst", "fountain", "sml", "raku"};

// extensions without a value means the reader has not been asked yet; an empty list is a valid
// cached answer. The mutex guards both reader and extensions.
struct Custom {
  std::mutex mutex;
  PathExtensionsReader reader;
  std::optional<QStringList> extensions;
};

// Built on first use, so it also works when called during the start-up of other static objects.
Custom& custom() {
  static Custom c;
  return c;
}

bool equalNoCase(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool anyNoCase(const QString& extension, std::initializer_list<const char*> list) {
  if (extension.isEmpty()) return false;
  for (const char* e : list)
    if (equalNoCase(extension, e)) return true;
  return false;
}

// Type codes are compared exactly, quotes and case included, unlike extensions.
bool anyType(const QString& type, std::initializer_list<const char*> list) {
  if (type.isNull()) return false;
  for (const char* t : list)
    if (type == QLatin1String(t)) return true;
  return false;
}

// Takes what follows the last dot, so "a.tar.gz" gives "gz" and a name without a dot gives an
// empty string.
QString extensionOf(const QString& path) { return QFileInfo(path).suffix(); }

}  // namespace

// The cached list is left in place, so once it has been read a new reader takes effect only after
// resetCustomTextFileTypes.
void setPathExtensionsReader(PathExtensionsReader reader) {
  std::lock_guard lock(custom().mutex);
  custom().reader = std::move(reader);
}

void resetCustomTextFileTypes() {
  std::lock_guard lock(custom().mutex);
  custom().extensions.reset();
}

QString hfsTypeOfFile(const QString&) { return QString(); }

QStringList AttributedFileTypes() {
  static const QStringList list{
      "'W8BN'", "XML",  "'sEXT'", "odt",        "OTT",  "DOT",  "docm", "TXT",  "DOC",  "html", "HTM",
      "xml",    "SXW",  "DOCM",   "docx",       "ott",  "dot",  "'W8TN'", "'ttro'", "WEBARCHIVE", "HTML",
      "dotm",   "txt",  "doc",    "STW",        "DOCX", "htm",  "RTF",  "sxw",  "'TEXT'", "rtfd", "DOTM",
      "dotx",   "stw",  "webarchive", "ODT",    "rtf",  "RTFD", "DOTX", "zrtf", "ZRTF"};
  return list;
}

QStringList TextFileExtensions() {
  QStringList list;
  list.reserve(static_cast<qsizetype>(BuiltInTextExtensions.size()));
  for (const char* e : BuiltInTextExtensions) list.append(QLatin1String(e));
  return list;
}

// The lock is held while the reader runs, so the reader must not call back into the custom-type
// functions: the mutex is not recursive. Without a reader an empty list is cached, and it stays
// until the next reset.
QStringList CustomTextFileTypes() {
  Custom& c = custom();
  std::lock_guard lock(c.mutex);
  if (!c.extensions) c.extensions = c.reader ? c.reader(QStringLiteral("AdditionalPlainTextExtensions")) : QStringList();
  return *c.extensions;
}

// Each extension is listed as written and in capitals, so "strivaneSet" also gives "STRIVANESET"
// but no all-lowercase form.
QStringList TextFileTypes() {
  QStringList list{"'TERO'", "'TEXT'", "'ttro'", "'sEXT'"};
  for (const char* e : BuiltInTextExtensions) {
    list.append(QLatin1String(e));
    list.append(QString::fromLatin1(e).toUpper());
  }
  for (const QString& e : CustomTextFileTypes()) {
    list.append(e);
    list.append(e.toUpper());
  }
  return list;
}

QStringList WordFileTypes() {
  return {"doc", "DOC", "docm", "DOCM", "docx", "DOCX", "dot", "DOT", "dotm", "DOTM", "dotx", "DOTX", "'W8TN'", "'W8BN'"};
}
QStringList OpenOfficeFileTypes() { return {"odt", "ODT", "ott", "OTT", "stw", "STW", "sxw", "SXW"}; }
QStringList RTFFileTypes() { return {"'ttro'", "'sEXT'", "rtf", "rtfd", "RTF", "RTFD", "'RTF '"}; }
QStringList TextClippingTypes() { return {"textClipping", "clipping", "'clpt'"}; }

bool isAttributedExtension(const QString& extension, const QString& type) {
  // Plain-text extensions count as attributed only with one of two type codes. "txt" with no type
  // gives false, although "txt" and "TXT" stand in AttributedFileTypes.
  if (anyNoCase(extension, {"txt", "text"})) return anyType(type, {"'ttro'", "'sEXT'"});
  // This type overrules the extension, so "rtf" with 'TEXT' gives false. It also means that the
  // 'TEXT' entry in the list never matches below.
  if (type == QLatin1String("'TEXT'")) return false;
  for (const QString& entry : AttributedFileTypes()) {
    // A leading quote marks an entry as a type code, to be compared exactly; the others are
    // extensions, compared without regard to case.
    if (entry.startsWith(u'\'')) {
      if (!type.isNull() && entry == type) return true;
    } else if (!extension.isEmpty() && entry.compare(extension, Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

bool isAttributedFile(const QString& path) { return isAttributedExtension(extensionOf(path), hfsTypeOfFile(path)); }

bool isTextExtension(const QString& extension, const QString& type) {
  if (!extension.isEmpty()) {
    // Built-in extensions are compared only against entries of equal length.
    static const std::array<qsizetype, 128> lengths = [] {
      std::array<qsizetype, 128> l{};
      for (size_t i = 0; i < BuiltInTextExtensions.size(); ++i)
        l[i] = static_cast<qsizetype>(std::char_traits<char>::length(BuiltInTextExtensions[i]));
      return l;
    }();
    for (size_t i = 0; i < BuiltInTextExtensions.size(); ++i)
      if (lengths[i] == extension.size() && equalNoCase(extension, BuiltInTextExtensions[i])) return true;
    for (const QString& e : CustomTextFileTypes())
      if (e.compare(extension, Qt::CaseInsensitive) == 0) return true;
  }
  // Reached when no extension matched. A text type can still decide, so "foo" with 'TEXT' gives
  // true.
  if (!anyType(type, {"'TEXT'", "'ttro'", "'sEXT'", "'TERO'"})) return false;
  // These extensions outweigh the type, so "svg" with 'TEXT' gives false. An empty extension is
  // not on the list and leaves the type's answer standing.
  return !anyNoCase(extension, {"svg", "eps", "hqx", "bin", "sit", "zip", "skp", "exe", "ps", "ai"});
}

bool isTextFile(const QString& path) { return isTextExtension(extensionOf(path), hfsTypeOfFile(path)); }

bool isWordExtension(const QString& extension, const QString& type) {
  return anyNoCase(extension, {"doc", "dot", "docx", "dotx", "docm", "dotm"}) || anyType(type, {"'W8TN'", "'W8BN'"});
}

// Either key is enough, and the type is looked up only when the extension has not settled it.
bool isWordFile(const QString& path) {
  if (isWordExtension(extensionOf(path))) return true;
  return isWordExtension(QString(), hfsTypeOfFile(path));
}

bool isRTFExtension(const QString& extension, const QString& type) {
  return anyNoCase(extension, {"rtf", "rtfd"}) || anyType(type, {"'RTF '", "'ttro'", "'sEXT'"});
}

bool isRTFFile(const QString& path) { return isRTFExtension(extensionOf(path), hfsTypeOfFile(path)); }
bool isOpenOfficeExtension(const QString& extension) { return anyNoCase(extension, {"odt", "ott", "stw", "sxw"}); }
bool isOpenOfficeFile(const QString& path) { return isOpenOfficeExtension(extensionOf(path)); }
bool isNisusWriterRTFExtension(const QString& extension) { return anyNoCase(extension, {"zrtf"}); }
bool isNisusWriterRTFFile(const QString& path) { return isNisusWriterRTFExtension(extensionOf(path)); }

bool isTextClippingExtension(const QString& extension, const QString& type) {
  return anyNoCase(extension, {"textClipping", "clipping"}) || anyType(type, {"'clpt'"});
}

bool isTextClippingFile(const QString& path) {
  return isTextClippingExtension(extensionOf(path), hfsTypeOfFile(path));
}

bool isIWorksFile(const QString& path) {
  // Compares the end of the whole path, dot included, so "notes.key" matches and "monkey" does
  // not.
  for (const char* suffix : {".pages", ".key", ".keynote", ".numbers"})
    if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace orvix::text
