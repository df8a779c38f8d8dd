// EPUB books: a ZIP file (".epub", ".ibooks") or a book kept as a folder
// package. A parser reads the book's metadata (under Spotlight attribute
// names), its manifest and reading order when it is made; the cover, the
// copy-protection vendor, the table of contents and the texts on demand.
//
//   EPUBParser book(path);
//   const QVariantMap md = book.metaData();     // kMDItemTitle, kMDItemAuthors ...
//   if (!book.hasDRM()) index(book.textContents());
//
// Everything a book names stays inside the book: members and manifest,
// spine and table-of-contents targets (after percent-decoding) that would
// lead out of it are not read, and unpacking writes only below a new
// folder of its own. Operations that need files on disk (sections, the
// HTML page, the first page, any file of a folder book) unpack the book on
// first use; the folder is deleted with the parser. Protected books give
// metadata and cover but no text.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "text/attributed/attributed_string.h"

namespace orvix::services {
class ZipArchive;
}

namespace orvix::formats {

class EPUBParser {
 public:
  static bool isEPUBFile(const QString& path);
  static bool isEPUBExtension(const QString& extension, const QString& type = QString());
  // The cover of the book at the path; a null image for none.
  static QImage coverForFile(const QString& path);

  // Reads metadata, manifest and reading order. temporaryDirectory is where
  // the book is unpacked (null: the program's temporary folder).
  explicit EPUBParser(const QString& path, const QString& temporaryDirectory = QString());
  ~EPUBParser();
  EPUBParser(const EPUBParser&) = delete;
  EPUBParser& operator=(const EPUBParser&) = delete;

  const QVariantMap& metaData() const { return metaData_; }
  // Manifest id to href (percent-decoded), XHTML items only.
  const QMap<QString, QString>& items() const { return items_; }
  // Manifest ids of the reading order (linear items only).
  const QStringList& spines() const { return spines_; }
  const QStringList& auxiliaryFiles() const { return auxiliaryFiles_; }
  const QString& opfFile() const { return opfFile_; }
  const QString& ncxFile() const { return ncxFile_; }
  const QString& tocFile() const { return tocFile_; }
  const QString& coverPath() const { return coverPath_; }

  QImage cover();
  // The protection's vendor ("Apple", "Kobo", "Adobe" ...), or empty.
  QString DRM();
  bool hasDRM();

  // Files by their path inside the book.
  bool testForNamedFile(const QString& name);
  QByteArray dataForNamedFile(const QString& name);

  // A new, not yet existing folder path for unpacking.
  QString epubFolder() const;
  // The unpacked book (unpacked on first use); null when that fails.
  QString unzippedEPUB();
  bool unzipEPUBToPath(const QString& folder);

  // The table of contents: entries with "content", "label" and optionally
  // "anchor" and "children".
  const QVariantList& rootChildren();
  QString firstPage();
  QUrl URLForItem(const QVariantMap& entry);
  QUrl URLForContent(const QString& href);
  QString contentForURL(const QUrl& url);

  // Null with protection.
  QString textContents();
  std::optional<QVariantList> textSections();
  QString htmlContents();
  QString markdownContents();
  // The HTML page as attributed text; nothing with protection or for an
  // empty page. Needs a QGuiApplication (fonts).
  std::optional<text::AttributedString> richTextContents();

 private:
  void open();
  void parseXML(const QByteArray& data);
  QString opfFolder() const;
  QString bookPath(const QString& href) const;  // inside the book, or null
  QString fileInUnpackedBook(const QString& name);  // confined, or null

  QVariantList children_;
  bool childrenBuilt_ = false;
  QMap<QString, QString> items_;
  QVariantMap metaData_;
  QStringList spines_;
  QStringList auxiliaryFiles_;
  std::unique_ptr<services::ZipArchive> archive_;
  QString epubPath_;
  QString epubFolder_;
  QString opfFile_;
  QString ncxFile_;
  QString tocFile_;
  QString coverPath_;
  QString coverID_;
  QString mimetype_;
  std::optional<QString> drm_;
  std::optional<QString> firstPage_;
  QString tmpDir_;
  bool isPackage_ = false;

  // The metadata value being filled with text: a single value (index -1)
  // or an element of a list; or a refinement's text.
  struct OpenValue {
    QString key;
    int index = -1;
    QString text;
    bool refinement = false;
  };
  std::optional<OpenValue> metaString_;
  QString refineKey_;
  bool fileAs_ = false;
};

}  // namespace orvix::formats
