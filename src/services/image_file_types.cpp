/*
 * Classifies extensions and quoted type codes by comparing strings with fixed word lists; no file
 * is opened. Most path predicates cut the extension off with extensionOf and hand it to the
 * matching extension predicate, while the bundle ones compare the end of the path itself. The
 * lists are built once, on the first call, and handed out by reference. imageExtensionForType goes
 * the other way, from a type string to an extension, through two lookup tables.
 */
#include "services/image_file_types.h"

#include <QFileInfo>

namespace orvix::services {
namespace {

bool equalsAnyIgnoringCase(const QString& s, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (s.compare(QLatin1String(w), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Takes what follows the last dot of the file name, so "photo.tar.gz" gives "gz". A name without a
// dot gives an empty string, which equals no list entry.
QString extensionOf(const QString& path) {
  return QFileInfo(path).suffix();
}

}  // namespace

const QStringList& ImageFileTypes() {
  // What the Qt image readers installed by the setup decode (Qt's own plus
  // qt6-image-formats-plugins), with the JPEG and PostScript additions.
  static const QStringList types = [] {
    QStringList list;
    for (const char* e : {"bmp", "cur", "gif", "icns", "ico", "jpeg", "jpg", "pbm", "pgm",
                          "png", "ppm", "tga", "tif", "tiff", "wbmp", "webp", "xbm", "xpm"}) {
      // Both spellings go in because isImageExtension compares a type exactly: "png" and "PNG"
      // match as types, "Png" does not.
      list << QLatin1String(e) << QString::fromLatin1(e).toUpper();
    }
    list << "jpe" << "JPE" << "ps" << "PS" << "eps" << "EPS" << "ai" << "AI";
    list.removeAll(QStringLiteral("svg"));
    list.removeAll(QStringLiteral("SVG"));
    return list;
  }();
  return types;
}

bool isWebImageExtension(const QString& extension) {
  return equalsAnyIgnoringCase(extension, {"jpg", "jpe", "jp2", "png", "gif", "jpeg", "webp"});
}

bool isTIFFImageExtension(const QString& extension) {
  return equalsAnyIgnoringCase(extension, {"tiff", "tif"});
}

bool isImageExtension(const QString& extension, const QString& type) {
  const bool hasType = !type.isEmpty();
  // Null and empty differ here: a null extension is left out of the comparison, an empty one is
  // compared but equals no entry.
  if (extension.isNull() && !hasType) return false;
  for (const QString& entry : ImageFileTypes()) {
    if (!extension.isNull() && entry.compare(extension, Qt::CaseInsensitive) == 0) return true;
    if (hasType && entry == type) return true;
  }
  return false;
}

bool isImageFile(const QString& path) {
  return isImageExtension(extensionOf(path));
}

const QStringList& PDFFileTypes() {
  static const QStringList types{"'PDF '", "pdf", "PDF", "ps", "PS", "eps", "EPS", "ai", "AI"};
  return types;
}

const QStringList& PDFBundleTypes() {
  static const QStringList types{"pdfd", "PDFD", "lpdf", "LPDF"};
  return types;
}

bool isPostScriptExtension(const QString& extension) {
  return equalsAnyIgnoringCase(extension, {"ps", "eps", "ai"});
}

bool isPostScriptFile(const QString& path) {
  return isPostScriptExtension(extensionOf(path));
}

bool isPDFExtension(const QString& extension, const QString& type) {
  // The code is six characters long, with the quotes and the trailing space, so "'pdf '" is no
  // match.
  return type == QLatin1String("'PDF '") ||
         extension.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0 ||
         isPostScriptExtension(extension);
}

bool isPDFFile(const QString& path) {
  return isPDFExtension(extensionOf(path));
}

bool isRealPDFExtension(const QString& extension, const QString& type) {
  return type == QLatin1String("'PDF '") ||
         extension.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0;
}

bool isRealPDFFile(const QString& path) {
  return isRealPDFExtension(extensionOf(path));
}

bool isPDFBundleExtension(const QString& extension) {
  return equalsAnyIgnoringCase(extension, {"pdfd", "lpdf"});
}

bool isSkimPDFBundle(const QString& path) {
  // The dot is part of the comparison, so a path ending in "pdfd" without one, or in ".pdfd/",
  // does not match.
  return path.endsWith(QLatin1String(".pdfd"), Qt::CaseInsensitive);
}

bool isLocalizedPDFBundle(const QString& path) {
  return path.endsWith(QLatin1String(".lpdf"), Qt::CaseInsensitive);
}

bool isPDFBundle(const QString& path) {
  return isSkimPDFBundle(path) || isLocalizedPDFBundle(path);
}

QString imageExtensionForType(const QString& type) {
  if (type.isEmpty()) return QString();

  // Four code characters plus two quotes make six. A quoted string of another length goes on to
  // the MIME branch and, without a slash, comes back unchanged.
  if (type.size() == 6 && type.startsWith(u'\'') && type.endsWith(u'\'')) {
    static const std::pair<const char*, const char*> codes[] = {
        {"'PDF '", "pdf"}, {"'TIFF'", "tiff"}, {"'BMPf'", "bmp"}, {"'BMP '", "bmp"},
        {"'GIFf'", "gif"}, {"'JPEG'", "jpg"},  {"'PICT'", "pict"}, {"'PNGf'", "png"},
        {"'qtif'", "qtif"}, {"'TPIC'", "tga"}, {"'.SGI'", "sgi"}, {"'8BPS'", "psd"},
        {"'PNTG'", "pntg"}, {"'jp2 '", "jp2"}, {"'FPix'", "fpix"}};
    for (const auto& [code, extension] : codes)
      if (type == QLatin1String(code)) return QString::fromLatin1(extension);
    // Stop here for an unknown code; further down it would be returned, quotes and all, as if it
    // were an extension.
    return QString();
  }

  if (type.count(u'/') != 1) return type;
  QString subtype = type.mid(type.indexOf(u'/') + 1);
  if (subtype.size() < 2) return QString();
  // The length is tested again after the prefix is cut: "x-icon" leaves "icon", but "x-a" leaves
  // one character and gives null.
  if (subtype.startsWith(QLatin1String("x-"))) {
    subtype.remove(0, 2);
    if (subtype.size() < 2) return QString();
  }
  // Keeps only the part after the last dot: "vnd.adobe.photoshop" becomes "photoshop", which the
  // table turns into "psd".
  const qsizetype dot = subtype.lastIndexOf(u'.');
  if (dot >= 0) subtype = subtype.mid(dot + 1);

  // A table word matches when it equals the subtype or, being shorter,
  // occurs inside it; the first match in this order wins.
  static const std::pair<const char*, const char*> words[] = {
      {"postscript", "ps"},      {"photoshop", "psd"},       {"portable-anymap", "pnm"},
      {"portable-bitmap", "pbm"}, {"portable-graymap", "pgm"}, {"portable-pixmap", "ppm"},
      {"xbitmap", "xbm"},        {"xpixmap", "xpm"},         {"xwindowdump", "xwd"},
      {"svg-xml", "svg"},        {"cis-cod", "cod"},         {"vasa", "mcf"},
      {"cmu-raster", "ras"},     {"freehand", "fh"},         {"jpeg", "jpg"}};
  for (const auto& [word, extension] : words)
    if (subtype.contains(QLatin1String(word), Qt::CaseInsensitive))
      return QString::fromLatin1(extension);
  // With no table word inside it the subtype itself is the extension: "png" stays "png", and
  // "svg+xml" stays whole because the table has "svg-xml".
  return subtype;
}

}  // namespace orvix::services
