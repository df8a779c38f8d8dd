/*
 * Keeps the process-wide table of functions that extraction calls to classify files and read
 * markup, and builds its default entries. makeDefaults assigns part of the table;
 * emptyExtractionServices names the entries that hold no function. The current table is an
 * immutable object behind a shared pointer, and a mutex guards the pointer alone. Installing a
 * table swaps the pointer, so code holding the earlier one goes on using a consistent set.
 */
#include "extraction/extraction_services.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QRegularExpression>
#include <atomic>
#include <memory>
#include <mutex>

#include "services/workspace_file_types.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// Compares whole strings without regard to case, so lists may be written in either case. An empty
// value matches nothing.
bool inList(const QString& value, std::initializer_list<const char*> list) {
  if (value.isEmpty()) return false;
  for (const char* entry : list) {
    if (value.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The part of an extension before any "?" (extensions taken from URLs).
QString beforeQuery(const QString& extension) {
  // "php?id=3" gives "php"; "?id=3" gives an empty string, which inList refuses.
  const qsizetype q = extension.indexOf(u'?');
  return q < 0 ? extension : extension.left(q);
}

// --- Stand-ins for the file-type lists of other subsystems -------------------

const char* const kTextExtensions[] = {
    "tex", "bibtex", "f", "for", "f77", "f90", "fpp", "x", "v", "c", "cpp", "hpp", "cp", "m", "mm",
    "swift", "h", "nim", "java", "applescript", "pl", "py", "pm", "js", "lisp", "tcl", "text", "txt",
    "org", "csv", "tsv", "tdf", "tab", "vcf", "vcard", "css", "seq", "log", "strings", "scriptsuite",
    "scriptterminology", "strivaneSet", "sdef", "sh", "rc", "hlp", "bib", "cls", "ml", "mli", "mly",
    "sty", "mll", "sql", "sqc", "cmd", "lst", "con", "tab", "bat", "err", "pp", "p", "pas", "inc",
    "command", "pir", "sw", "swiss", "gb", "genbank", "em", "embl", "fasta", "gff", "aln", "msf",
    "xchatlog", "conf", "cfg", "config", "template", "lpd", "wrl", "hs", "lhs", "ss", "scm", "mis",
    "ans", "rb", "ads", "adb", "erl", "hrl", "crash", "diag", "hang", "ips", "textile", "markdown",
    "mdtext", "mdown", "mark", "mkdown", "mmd", "mdwn", "md", "rmd", "json", "dot", "nb", "haml",
    "sass", "taskpaper", "ft", "xqy", "xq", "pgn", "entitlements", "lua", "srt", "mediawiki",
    "asciidoc", "rst", "fountain", "sml", "raku",
};

// The single quotes are part of the type string, and the comparison is case-sensitive: TEXT
// without quotes doesn't match.
bool isTextTypeCode(const QString& type) {
  return type == QLatin1String("'TEXT'") || type == QLatin1String("'ttro'") ||
         type == QLatin1String("'sEXT'") || type == QLatin1String("'TERO'");
}

// A listed extension is enough, whatever the type. Otherwise a text type code decides, except for
// extensions known to hold something else: 'TEXT' with no extension is text, 'TEXT' with "zip" is
// not.
bool standInIsTextExtension(const QString& extension, const QString& type) {
  if (!extension.isEmpty()) {
    for (const char* entry : kTextExtensions) {
      if (extension.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0) return true;
    }
  }
  if (!isTextTypeCode(type)) return false;
  return !inList(extension, {"svg", "eps", "hqx", "bin", "sit", "zip", "skp", "exe", "ps", "ai"});
}

// The order of the tests matters. Plain-text extensions need a styled type code, so "txt" with
// 'ttro' passes and "txt" with no type fails. Then 'TEXT' rules out the rest, even "rtf", before
// the extension list is consulted.
bool standInIsAttributedExtension(const QString& extension, const QString& type) {
  if (inList(extension, {"txt", "text"})) {
    return type == QLatin1String("'ttro'") || type == QLatin1String("'sEXT'");
  }
  if (type == QLatin1String("'TEXT'")) return false;
  if (inList(extension, {"xml", "odt", "ott", "dot", "docm", "txt", "doc", "html", "htm", "sxw", "docx",
                         "webarchive", "dotm", "stw", "rtf", "rtfd", "dotx", "zrtf"})) {
    return true;
  }
  return type == QLatin1String("'W8BN'") || type == QLatin1String("'sEXT'") ||
         type == QLatin1String("'W8TN'") || type == QLatin1String("'ttro'") || type == QLatin1String("'TEXT'");
}

bool standInIsImageExtension(const QString& extension, const QString&) {
  // SVG is turned away by name because the MIME database would report it as an image type.
  if (extension.isEmpty() || extension.compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) return false;
  static const QMimeDatabase database;
  // The lookup goes by name alone, so the made-up file "x.png" need not exist. A pattern can
  // belong to several types, and one image type among them is enough.
  const QList<QMimeType> types = database.mimeTypesForFileName(QStringLiteral("x.") + extension);
  for (const QMimeType& type : types) {
    if (type.name().startsWith(QLatin1String("image/"))) return true;
  }
  return false;
}

// Minimal markup helpers used until the document-formats readers are wired:
// tags removed, the five XML entities and numeric references converted.
QString standInStripTags(const QString& markup) {
  QString out;
  out.reserve(markup.size());
  bool inTag = false;
  for (QChar c : markup) {
    // Nothing is put in place of a tag, so "<p>a</p><p>b</p>" becomes "ab". A ">" outside a tag is
    // kept, while a "<" that is never closed drops the remaining text. Quotes are not tracked: a
    // ">" inside an attribute value ends the tag.
    if (c == u'<') {
      inTag = true;
    } else if (c == u'>' && inTag) {
      inTag = false;
    } else if (!inTag) {
      out.append(c);
    }
  }
  return out;
}

QString standInConvertEntities(const QString& text) {
  if (!text.contains(u'&')) return text;
  // The digit limits keep each number within 32 bits, so toUInt can't overflow. Values that fit
  // but are no characters are sorted out below.
  static const QRegularExpression entity(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|lt|gt|amp|quot|apos);"));
  QString out;
  qsizetype last = 0;
  auto it = entity.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const QString name = m.captured(1);
    char32_t c = 0;
    // The captured name excludes "&" and ";". Numeric references lose their prefix before parsing:
    // "#x41" is read as hexadecimal 41 and "#65" as decimal 65, both "A".
    if (name == QLatin1String("lt")) c = '<';
    else if (name == QLatin1String("gt")) c = '>';
    else if (name == QLatin1String("amp")) c = '&';
    else if (name == QLatin1String("quot")) c = '"';
    else if (name == QLatin1String("apos")) c = '\'';
    else if (name.size() > 1 && (name[1] == u'x' || name[1] == u'X')) c = name.mid(2).toUInt(nullptr, 16);
    else c = name.mid(1).toUInt();
    // Zero, surrogates and values past the Unicode range are skipped. Since last isn't moved, the
    // reference is copied along with the text up to the next conversion or the end.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;  // left as written
    // In "a&lt;b" the match spans 1 to 5: "a" is copied, "<" added, and last becomes 5, leaving
    // "b" for the tail. Output is not scanned again, so "&amp;lt;" becomes "&lt;" and no further.
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += QString::fromUcs4(&c, 1);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// Entries not assigned here, such as htmlToPlainText, stay as ExtractionServices constructs them.
// Calling an empty std::function throws std::bad_function_call, so test an entry before use.
ExtractionServices makeDefaults() {
  ExtractionServices s;
  // The caller's number is ignored; a fixed value is passed on instead.
  s.markupContentsOfFile = [](const QString& path, uint64_t) {
    return text::stringWithContentsOfFile(path, 0xFFFFFFFFULL);
  };
  s.markupDataToString = [](const QByteArray& data, const QString& encodingName, uint64_t, const QString&) {
    // Until the markup decoder is wired: a named encoding Qt knows, else UTF-8.
    if (!encodingName.isEmpty()) {
      QStringDecoder decoder(encodingName.toLatin1().constData());
      // decode() returns a proxy object. Converting it to QString here gives both return
      // statements the same type, which the lambda's deduced return type requires.
      if (decoder.isValid()) return QString(decoder.decode(data));
    }
    // Reached for an empty or unknown encoding name. Invalid UTF-8 becomes replacement characters
    // rather than an error.
    return QString::fromUtf8(data);
  };
  s.isPackageAtPath = &services::isPackageAtPath;
  s.stripTags = &standInStripTags;
  s.convertEntities = &standInConvertEntities;
  s.convertStandardEntities = &standInConvertEntities;

  s.isEmailExtension = [](const QString& e) { return inList(e, {"eml", "emlx"}); };
  // Extension and type are alternatives: 'PDF ' is enough under any extension, and its trailing
  // space is part of the code. PostScript extensions count as PDF here.
  s.isPDFExtension = [](const QString& e, const QString& t) {
    return inList(e, {"pdf", "ps", "eps", "epsf", "epsi"}) || t == QLatin1String("'PDF '");
  };
  s.isPDFBundleExtension = [](const QString& e) { return inList(e, {"pdfd", "lpdf"}); };
  s.isImageExtension = &standInIsImageExtension;
  // Drops a query first, so "php?id=3" counts as HTML. The other extension tests compare the
  // extension as given.
  s.isHTMLExtension = [](const QString& e) {
    return inList(beforeQuery(e), {"HTML", "HTM", "SHTML", "XHTML", "PHTML", "MHTML", "JHTML", "SHTM", "XHTM",
                                   "CFM", "PHP", "PHP3", "PHP4", "PHP5", "JSP", "ASP", "ASPX", "CGI"});
  };
  s.isXMLExtension = [](const QString& e) {
    return inList(e, {"XML", "XSL", "XSLT", "ENT", "WML", "DTD", "SGM", "SGML", "XBL", "RSS", "RDF", "RSD",
                      "TBX", "XSD", "OPF", "IDATA", "OPML", "SDEF", "WSDL", "DITA", "DITAMAP", "DITAVAL",
                      "XMLOUTLINE"});
  };
  s.isPropertyListExtension = [](const QString& e) {
    return inList(e, {"PLIST", "strivaneSet", "scriptTerminology", "strings", "qfilter", "scriptSuite",
                      "entitlements"});
  };
  s.isRTFExtension = [](const QString& e, const QString& t) {
    return inList(e, {"rtf", "rtfd"}) || t == QLatin1String("'RTF '") || t == QLatin1String("'ttro'") ||
           t == QLatin1String("'sEXT'");
  };
  // The tests are not exclusive: "doc" satisfies this one and isWordExtension, and "strings" is
  // both a property list and text. The order in which a caller asks therefore decides how such a
  // file is read.
  s.isAttributedExtension = &standInIsAttributedExtension;
  s.isTextExtension = &standInIsTextExtension;
  s.isTextClippingExtension = [](const QString& e, const QString& t) {
    return inList(e, {"textClipping", "clipping"}) || t == QLatin1String("'clpt'");
  };
  s.isWordExtension = [](const QString& e, const QString& t) {
    return inList(e, {"doc", "dot", "docx", "dotx", "docm", "dotm"}) || t == QLatin1String("'W8TN'") ||
           t == QLatin1String("'W8BN'");
  };
  s.isOpenOfficeExtension = [](const QString& e) { return inList(e, {"odt", "ott", "stw", "sxw"}); };
  s.isNisusWriterRTFExtension = [](const QString& e) { return inList(e, {"zrtf"}); };
  // A matching type code wins before the extension is looked at, so a location file with no
  // extension is still recognised.
  s.isInternetLocationExtension = [](const QString& e, const QString& t) {
    static const char* const types[] = {"'LINK'", "'ilaf'", "'ilat'", "'ilfi'", "'ilft'",
                                        "'ilge'", "'ilht'", "'ilma'", "'ilns'", "'ilnw'"};
    for (const char* type : types) {
      if (t == QLatin1String(type)) return true;
    }
    return inList(e, {"webloc", "mailloc", "ftploc", "inetloc", "newsloc", "fileloc", "vncloc", "url",
                      "webhistory", "webbookmark", "gdoc", "gsheet", "gslides"});
  };
  s.isAppleScriptExtension = [](const QString& e, const QString& t) {
    return inList(e, {"scpt", "scptd", "applescript", "templatescript", "templatescriptd"}) ||
           t == QLatin1String("'scpt'") || t == QLatin1String("'osas'") || t == QLatin1String("'APPL'");
  };
  // The slash makes the suffix cover the whole subtype: "application/pdf" matches,
  // "application/pdf; charset=x" does not. These MIME tests are case-sensitive, unlike the
  // extension lists.
  s.isPDFMIMEType = [](const QString& m) {
    return m.endsWith(QLatin1String("/pdf")) || m.endsWith(QLatin1String("/x-pdf"));
  };
  s.isPostScriptMIMEType = [](const QString& m) {
    return m.endsWith(QLatin1String("/postscript")) || m.endsWith(QLatin1String("/x-postscript"));
  };
  s.isRTFMIMEType = [](const QString& m) {
    return m.endsWith(QLatin1String("/rtf")) || m.endsWith(QLatin1String("/x-rtf")) ||
           m.contains(QLatin1String("richtext"));
  };
  s.isMSWordMIMEType = [](const QString& m) {
    if (m.contains(QLatin1String("msword"))) return true;
    for (const char* end : {"/doc", "/docx", "/x-doc", "/x-docx", "/dot", "/x-dot"}) {
      if (m.endsWith(QLatin1String(end))) return true;
    }
    return false;
  };
  // Searches inside the string rather than at its end, so subtypes that continue, such as
  // "opendocument.text-template", match too.
  s.isOpenOfficeMIMEType = [](const QString& m) {
    return m.contains(QLatin1String("/vnd.oasis.opendocument.text"));
  };
  s.isStarOfficeMIMEType = [](const QString& m) { return m.contains(QLatin1String("/vnd.sun.xml.writer")); };
  return s;
}

// A function-local static is created on first use, and that creation is thread-safe, so the mutex
// exists even for calls made while other statics are being initialised.
std::mutex& servicesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared pointer itself, so callers must hold servicesMutex() for as
// long as they use it. The first call builds the defaults, also under that lock.
std::shared_ptr<const ExtractionServices>& servicesSlot() {
  static std::shared_ptr<const ExtractionServices> slot =
      std::make_shared<const ExtractionServices>(makeDefaults());
  return slot;
}

}  // namespace

// Builds a fresh table on each call, unaffected by anything installed through
// setExtractionServices.
ExtractionServices defaultExtractionServices() { return makeDefaults(); }

// Copies the whole table, each std::function included. The temporary pointer keeps the source
// alive during the copy even if another thread installs a new table.
ExtractionServices extractionServices() { return *currentExtractionServicesPointer(); }

// Replaces the table as a whole. Entries empty in the argument are empty afterwards; they are not
// filled from the defaults or the previous table.
void setExtractionServices(const ExtractionServices& services) {
  // The copy is made before locking, so readers don't wait while the functions are copied.
  auto next = std::make_shared<const ExtractionServices>(services);
  std::lock_guard lock(servicesMutex());
  servicesSlot() = std::move(next);
}

// The lock covers just the copy of the pointer. The table behind it is const and lives as long as
// someone holds it, so take the pointer once for a series of calls that must agree with each
// other.
std::shared_ptr<const ExtractionServices> currentExtractionServicesPointer() {
  std::lock_guard lock(servicesMutex());
  return servicesSlot();
}

// Every entry of the table, in its order.
#define ORVIX_EXTRACTION_SERVICE_ENTRIES(X) \
  X(markupContentsOfFile) \
  X(htmlToPlainText) \
  X(normalizedHtmlTitle) \
  X(htmlMetaAttributes) \
  X(stripTags) \
  X(stripTagBodies) \
  X(convertEntities) \
  X(convertStandardEntities) \
  X(stripTinderBoxDocument) \
  X(headerEncoding) \
  X(markupDataToString) \
  X(embedImages) \
  X(isEPUBFile) \
  X(epubMetaData) \
  X(readAttributedFile) \
  X(readAttributedData) \
  X(readTextClipping) \
  X(decompressNisusWriterRTFFile) \
  X(pdfContent) \
  X(zipContents) \
  X(zipMemberData) \
  X(resolveInternetLocation) \
  X(contactMetaData) \
  X(isPackageAtPath) \
  X(isEmailExtension) \
  X(isPDFExtension) \
  X(isPDFBundleExtension) \
  X(isImageExtension) \
  X(isHTMLExtension) \
  X(isXMLExtension) \
  X(isPropertyListExtension) \
  X(isRTFExtension) \
  X(isAttributedExtension) \
  X(isTextExtension) \
  X(isTextClippingExtension) \
  X(isWordExtension) \
  X(isOpenOfficeExtension) \
  X(isNisusWriterRTFExtension) \
  X(isInternetLocationExtension) \
  X(isAppleScriptExtension) \
  X(isPDFMIMEType) \
  X(isPostScriptMIMEType) \
  X(isRTFMIMEType) \
  X(isMSWordMIMEType) \
  X(isOpenOfficeMIMEType) \
  X(isStarOfficeMIMEType)

// The list expands to 0 +1 +1 and so on, giving the entry count as a constant. The assertion
// compares the total size alone; a misspelled name fails to compile in emptyExtractionServices,
// where it is used as a member.
#define ORVIX_COUNT_ENTRY(name) +1
// Every entry is one std::function, all of one size: an entry added to the
// table and not to the list above stops the build here rather than leave a
// program quietly without it.
static_assert(sizeof(ExtractionServices) ==
                  (0 ORVIX_EXTRACTION_SERVICE_ENTRIES(ORVIX_COUNT_ENTRY)) * sizeof(std::function<void()>),
              "ORVIX_EXTRACTION_SERVICE_ENTRIES must list every entry of ExtractionServices");
#undef ORVIX_COUNT_ENTRY

// Returns names in list order, spelled as the members are because the macro turns each one into a
// string. An empty result means that each entry holds a function.
QStringList emptyExtractionServices(const ExtractionServices& s) {
  QStringList empty;
#define ORVIX_CHECK_ENTRY(name) \
  if (!s.name) empty << QStringLiteral(#name);
  ORVIX_EXTRACTION_SERVICE_ENTRIES(ORVIX_CHECK_ENTRY)
#undef ORVIX_CHECK_ENTRY
  return empty;
}

#undef ORVIX_EXTRACTION_SERVICE_ENTRIES

}  // namespace orvix::extraction
