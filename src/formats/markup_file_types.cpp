/*
 * Decides from a file-name extension whether a file is HTML, MIME HTML, XML or a property list,
 * and supplies the matching extension lists. The path tests take the extension and pass it to the
 * extension tests, which compare it with literals of their own rather than with the lists, so a
 * new extension has to be entered in both places. User-added XML extensions are the one shared
 * source: both the XML list and the XML test read them from a single cached list.
 */
#include "formats/markup_file_types.h"

#include "service_strings/defaults_extensions.h"
#include "services/defaults.h"
#include "text/paths.h"

#include <initializer_list>

namespace orvix::formats {
namespace {

QStringList listOf(std::initializer_list<const char*> names) {
  QStringList list;
  list.reserve(qsizetype(names.size()));
  for (const char* name : names) list.append(QString::fromLatin1(name));
  return list;
}

// A null view is refused before the loop; an empty but non-null one runs through it and matches
// nothing, as no candidate passed here is empty.
bool equalsAny(QStringView extension, std::initializer_list<const char*> candidates) {
  if (extension.isNull()) return false;
  for (const char* candidate : candidates)
    if (extension.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Returns a view into the caller's units, without a copy: php?id=3 has its ? at 3, so the first 3
// units remain; ?x=1 leaves an empty view, which matches no extension.
QStringView cutQuery(QStringView extension) {
  const qsizetype query = extension.indexOf(u'?');
  return query < 0 ? extension : extension.left(query);
}

}  // namespace

QStringList HTMLFileTypes() {
  static const QStringList list = listOf({"xhtml", "XHTML", "xhtm", "XHTM", "shtm", "SHTM", "shtml", "SHTML",
                                          "cfm", "CFM", "html", "HTML", "mhtml", "MHTML", "phtml", "PHTML",
                                          "jhtml", "JHTML", "htm", "HTM", "JSP", "jsp", "php", "PHP",
                                          "php3", "PHP3", "php4", "PHP4", "php5", "PHP5", "asp", "ASP",
                                          "aspx", "ASPX", "cgi", "CGI"});
  return list;
}

QStringList MimeHTMLFileTypes() { return listOf({"mhtml", "MHTML", "mht", "MHT"}); }

QStringList CustomXMLFileTypes() {
  // The static is filled on the first call and kept for the process, so the defaults have to be in
  // place before anything asks about XML.
  static const QStringList list =
      services::pathExtensionsForKey(services::Defaults::standard(), QStringLiteral("AdditionalXMLExtensions"));
  return list;
}

QStringList XMLFileTypes() {
  QStringList list = listOf({"xml", "XML", "xsl", "XSL", "xslt", "XSLT", "xbl", "XBL", "ent", "ENT",
                             "wml", "WML", "sgml", "SGML", "sgm", "SGM", "dtd", "DTD", "opml", "OPML",
                             "xmloutline", "idata", "rss", "rsd", "rdf", "tbx", "TBX", "sdef", "SDEF",
                             "xsd", "XSD", "wsdl", "WSDL", "dita", "DITA", "ditamap", "DITAMAP",
                             "ditaval", "DITAVAL", "opf", "OPF"});
  // The pair is added without a duplicate check: foo gives foo and FOO, while an entry already in
  // upper case goes in twice.
  for (const QString& extension : CustomXMLFileTypes()) list << extension << extension.toUpper();
  return list;
}

QStringList PropertyListFileTypes() {
  return listOf({"plist", "PLIST", "scriptsuite", "scriptSuite", "scriptterminology", "scriptTerminology",
                 "strings", "entitlements", "qfilter", "strivaneSet"});
}

QStringList MarkupFileTypes() { return XMLFileTypes() + HTMLFileTypes() + PropertyListFileTypes(); }

bool isHTMLExtension(QStringView extension) {
  if (extension.isNull()) return false;
  return equalsAny(cutQuery(extension), {"HTM", "CFM", "PHP", "JSP", "ASP", "CGI", "HTML", "ASPX", "PHP3", "PHP4",
                                         "PHP5", "SHTM", "XHTM", "SHTML", "XHTML", "PHTML", "MHTML", "JHTML"});
}

bool isMimeHTMLExtension(QStringView extension) {
  if (extension.isNull()) return false;
  return equalsAny(cutQuery(extension), {"mhtml", "mht"});
}

bool isXMLExtension(QStringView extension) {
  if (extension.isNull()) return false;
  for (const QString& custom : CustomXMLFileTypes())
    if (extension.compare(custom, Qt::CaseInsensitive) == 0) return true;
  return equalsAny(extension, {"XML", "XSL", "ENT", "WML", "DTD", "SGM", "XBL", "RSS", "RDF", "RSD", "TBX", "XSD",
                               "OPF", "SGML", "OPML", "SHTM", "XSLT", "SDEF", "WSDL", "DITA", "IDATA", "DITAMAP",
                               "DITAVAL", "XMLOUTLINE"});
}

bool isPropertyListExtension(QStringView extension) {
  return equalsAny(extension, {"PLIST", "strings", "qfilter", "strivaneSet", "scriptSuite", "entitlements",
                               "scriptTerminology"});
}

bool isMarkupExtension(QStringView extension) {
  // The ? cut happens inside the HTML test alone, so php?x=1 counts as markup and plist?x=1 does
  // not. MIME HTML is not asked: mhtml is markup through the HTML test, mht is not unless the user
  // added it.
  return isXMLExtension(extension) || isHTMLExtension(extension) || isPropertyListExtension(extension);
}

bool isHTMLFile(const QString& path) { return !path.isNull() && isHTMLExtension(text::pathExtension(path)); }
bool isMimeHTMLFile(const QString& path) { return !path.isNull() && isMimeHTMLExtension(text::pathExtension(path)); }
bool isXMLFile(const QString& path) { return !path.isNull() && isXMLExtension(text::pathExtension(path)); }
bool isPropertyListFile(const QString& path) {
  return !path.isNull() && isPropertyListExtension(text::pathExtension(path));
}
bool isMarkupFile(const QString& path) { return !path.isNull() && isMarkupExtension(text::pathExtension(path)); }

}  // namespace orvix::formats
