// Markup file types by file-name extension: HTML, MIME HTML (web archives in
// MIME form), XML and property lists.
//
// The lists are those the crawler and the markup decoder use to decide how
// to read a file. The XML list can be extended by the user through the
// setting "AdditionalXMLExtensions" (a list of extensions, or one string of
// extensions joined by "."), read from the defaults store once per process
// on first use: changes take effect at the next start.
//
//   isHTMLExtension(u"php?id=3") == true   isXMLExtension(u"xml?x=1") == false
//
// Every test ignores case; a nil extension answers false. Thread-safe.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace orvix::formats {

QStringList HTMLFileTypes();          // 36 extensions, lower and upper case
QStringList MimeHTMLFileTypes();      // mhtml, MHTML, mht, MHT
QStringList XMLFileTypes();           // the fixed list, then each user-added one and its upper case
QStringList PropertyListFileTypes();
QStringList MarkupFileTypes();        // XML, then HTML, then property lists
QStringList CustomXMLFileTypes();     // the user-added extensions

bool isHTMLExtension(QStringView extension);      // cut at the first "?"
bool isMimeHTMLExtension(QStringView extension);  // mhtml or mht, cut at the first "?"
bool isXMLExtension(QStringView extension);       // user-added ones too; no "?" cut
bool isPropertyListExtension(QStringView extension);
bool isMarkupExtension(QStringView extension);

// The same tests on the extension of a path's last component.
bool isHTMLFile(const QString& path);
bool isMimeHTMLFile(const QString& path);
bool isXMLFile(const QString& path);
bool isPropertyListFile(const QString& path);
bool isMarkupFile(const QString& path);

}  // namespace orvix::formats
