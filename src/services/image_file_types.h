// Which file extensions and type codes are images, PDF documents,
// PostScript files or PDF bundles, and the file extension for a MIME type or
// a four-character type code. Pure lists and predicates with no image
// library behind them, so that the robot, the helpers and the URL code can
// ask them without the imaging layer.
//
// Linux files carry no four-character type codes: the predicates that take a
// path look at its extension only. Extensions compare ignoring case, type
// codes exactly.
#pragma once

#include <QString>
#include <QStringList>

namespace orvix::services {

// The image file types: a fixed list of the extensions the image readers of
// this system decode (our stand-in for the platform's list), plus "jpe",
// "ps", "eps" and "ai" in both cases, without "svg".
const QStringList& ImageFileTypes();

// "jpg", "jpe", "jp2", "png", "gif", "jpeg", "webp" (any case).
bool isWebImageExtension(const QString& extension);
// "tiff", "tif" (any case).
bool isTIFFImageExtension(const QString& extension);

// YES when an entry of ImageFileTypes() equals the extension (ignoring case)
// or the type code (exactly). A null or empty type is not compared; with a
// null extension only the type is; both missing give NO.
bool isImageExtension(const QString& extension, const QString& type = QString());
bool isImageFile(const QString& path);

// "'PDF '", "pdf", "PDF", "ps", "PS", "eps", "EPS", "ai", "AI".
const QStringList& PDFFileTypes();
// "pdfd", "PDFD", "lpdf", "LPDF".
const QStringList& PDFBundleTypes();

// "ps", "eps", "ai" (any case).
bool isPostScriptExtension(const QString& extension);
bool isPostScriptFile(const QString& path);
// The type code exactly "'PDF '", the extension "pdf", or a PostScript
// extension.
bool isPDFExtension(const QString& extension, const QString& type = QString());
bool isPDFFile(const QString& path);
// The extension "pdf" or the type code exactly "'PDF '"; no PostScript.
bool isRealPDFExtension(const QString& extension, const QString& type = QString());
bool isRealPDFFile(const QString& path);

// "pdfd" or "lpdf" (any case).
bool isPDFBundleExtension(const QString& extension);
// The path ends in ".pdfd" / ".lpdf" (ignoring case); isPDFBundle: either.
bool isSkimPDFBundle(const QString& path);
bool isLocalizedPDFBundle(const QString& path);
bool isPDFBundle(const QString& path);

// A file extension for a MIME type ("image/jpeg" → "jpg", "image/x-icon" →
// "icon") or a quoted four-character type code ("'TPIC'" → "tga"). Null for a
// null or empty string, an unknown type code, or a subtype shorter than two
// characters; a string without exactly one "/" comes back unchanged.
QString imageExtensionForType(const QString& type);

}  // namespace orvix::services
