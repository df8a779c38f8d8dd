/*
 * Reads a book from a zip archive or a folder and gives out its metadata, cover, table of
 * contents, plain text, HTML, Markdown and rich text. Construction reads the container file, which
 * names the package file, and one XML pass over each fills the members that the rest works from.
 * Single files come straight from the archive; a folder book, and whatever needs real paths, goes
 * through a temporary copy made on first demand and removed by the destructor. URLs and content
 * names can be translated into each other only once that copy exists. The contents tree, the
 * protection name and the first page are cached after they are worked out.
 */
#include "formats/epub/epub.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "platform/atomic_file.h"
#include <QXmlStreamReader>
#include <exception>

#include "attributed/gui/text_document_adapters.h"
#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/epub_navigation.h"
#include "formats/html/html_to_text.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_markdown/html_markdown.h"
#include "formats/html_tools/link_thumbnails.h"
#include "formats/html_tools/resource_embedding.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "platform/log.h"
#include "services/system/bundles.h"
#include "services/file_manager_extensions.h"
#include "services/workspace_file_types.h"
#include "services/zip_archive.h"
#include "text/character_classes.h"
#include "text/paths.h"
#include "text/string_cleaning.h"
#include "text/string_lines.h"
#include "web/urls/url.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

namespace orvix::formats {

namespace {

using web::kUTF8Encoding;

constexpr char kTitle[] = "kMDItemTitle";
constexpr char kDescription[] = "kMDItemDescription";
constexpr char kCopyright[] = "kMDItemCopyright";
constexpr char kKeywords[] = "kMDItemKeywords";
constexpr char kPublishers[] = "kMDItemPublishers";
constexpr char kAuthors[] = "kMDItemAuthors";
constexpr char kEditors[] = "kMDItemEditors";
constexpr char kContributors[] = "kMDItemContributors";

// An empty side adds no slash, so a package file at the root of the book leaves its hrefs
// unchanged instead of making them absolute.
QString joined(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  return a.endsWith(u'/') ? a + b : a + u'/' + b;
}

// The path with "." and ".." resolved; null when it is absolute or would
// leave its root.
QString confinedRelativePath(const QString& path) {
  // "OEBPS/../Images/a.png" gives "Images/a.png", while "a/../../b" gives null because the second
  // ".." finds nothing left to remove.
  if (path.isEmpty() || path.startsWith(u'/') || path.contains(QChar(0))) return {};
  QStringList out;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part == u"..") {
      if (out.isEmpty()) return {};
      out.removeLast();
      continue;
    }
    out.append(part);
  }
  // A path such as "." or "a/.." resolves to the root itself, which is no file, and counts as null
  // too.
  if (out.isEmpty()) return {};
  return out.join(u'/');
}

// Manifest hrefs are URL-escaped but file names in the book are not: "chapter%201.xhtml" has to
// become "chapter 1.xhtml" before it is looked up.
QString percentDecoded(const QString& href) { return QUrl::fromPercentEncoding(href.toUtf8()); }

QString plainTextOfMarkup(const QString& markup) {
  return stringByConvertingHTMLtoPlainTextNonUmlauted(markup, {.onlyBody = true, .googleTags = true});
}

// Counts entries at every depth: one entry with two childless children makes 3. An entry without
// the key yields an empty list, which ends the recursion.
int countEntries(const QVariantList& entries) {
  int n = 0;
  for (const QVariant& e : entries) n += 1 + countEntries(e.toMap().value(QStringLiteral("children")).toList());
  return n;
}

}  // namespace

// --- class -------------------------------------------------------------------

bool EPUBParser::isEPUBFile(const QString& path) {
  return path.endsWith(QLatin1String(".epub"), Qt::CaseInsensitive) ||
         path.endsWith(QLatin1String(".ibooks"), Qt::CaseInsensitive);
}

bool EPUBParser::isEPUBExtension(const QString& extension, const QString&) {
  return extension.compare(QLatin1String("epub"), Qt::CaseInsensitive) == 0 ||
         extension.compare(QLatin1String("ibooks"), Qt::CaseInsensitive) == 0;
}

// The parser lives only for this call, so a copy unpacked for a folder book is gone again on
// return.
QImage EPUBParser::coverForFile(const QString& path) {
  if (path.isNull()) return {};
  EPUBParser parser(path);
  return parser.cover();
}

EPUBParser::EPUBParser(const QString& path, const QString& temporaryDirectory)
    : epubPath_(path), tmpDir_(temporaryDirectory) {
  // An exception does not leave the constructor: the object stays usable with whatever was parsed
  // so far, and its destructor still runs and removes an unpacked copy.
  try {
    open();
  } catch (const std::exception& e) {
    logError(QStringLiteral("Exception while opening the EPUB book %1: %2").arg(epubPath_, QString::fromUtf8(e.what())));
  }
}

// epubFolder_ is set only after a complete unpacking by this object, so the book itself is never
// what gets removed here.
EPUBParser::~EPUBParser() {
  if (!epubFolder_.isEmpty()) QDir(epubFolder_).removeRecursively();
}

void EPUBParser::open() {
  // A folder named like a book file is a book kept as a folder, as is any package.
  isPackage_ = QFileInfo(epubPath_).isDir() && (isEPUBFile(epubPath_) || services::isPackageAtPath(epubPath_));
  if (!isPackage_) {
    archive_ = services::ZipArchive::initWithZipFileAtPathForReading(epubPath_);
    if (!archive_) {
      logWarning(QStringLiteral("Corrupted EPUB file %1").arg(epubPath_));
      return;
    }
  }
  // For a folder book this first read already makes the temporary copy, as dataForNamedFile()
  // reads packages through it.
  mimetype_ = QString::fromLatin1(dataForNamedFile(QStringLiteral("mimetype")));
  const QByteArray container = dataForNamedFile(QStringLiteral("META-INF/container.xml"));
  bool parsed = false;
  if (!container.isEmpty()) {
    // A pass just for well-formedness. parseXML() reports no errors and may have set opfFile_
    // before reaching broken markup, so its outcome alone would not tell that the container is
    // damaged.
    QXmlStreamReader probe(container);
    while (!probe.atEnd()) probe.readNext();
    parsed = !probe.hasError();
    parseXML(container);
  }
  if (parsed && !opfFile_.isEmpty()) {
    const QString opf = confinedRelativePath(opfFile_);
    if (!opf.isNull()) parseXML(dataForNamedFile(opf));
    const QVariant description = metaData_.value(QLatin1String(kDescription));
    // The type test leaves a book without a description alone; inserting unconditionally would
    // create an empty one.
    if (description.typeId() == QMetaType::QString) {
      metaData_.insert(QLatin1String(kDescription), stripTags(description.toString()));
    }
    return;
  }
  logWarning(QStringLiteral("Unsupported EPUB file %1").arg(epubPath_));
}

// "OEBPS/content.opf" gives "OEBPS"; a name without a slash gives null, meaning the root of the
// book.
QString EPUBParser::opfFolder() const {
  const qsizetype slash = opfFile_.lastIndexOf(u'/');
  return slash < 0 ? QString() : opfFile_.left(slash);
}

// Turns an href as the manifest writes it, relative to the package file, into a name from the
// book's root: with the package file in "OEBPS", "../Images/c.png" becomes "Images/c.png". An
// empty href is refused first, since it would otherwise resolve to the folder itself.
QString EPUBParser::bookPath(const QString& href) const {
  if (href.isEmpty()) return {};
  return confinedRelativePath(joined(opfFolder(), href));
}

// --- parsing -----------------------------------------------------------------

void EPUBParser::parseXML(const QByteArray& data) {
  QXmlStreamReader reader(data);
  // Elements are matched by prefix as written, such as "dc:title". With namespace processing off,
  // a book that forgets to declare a prefix can still be read.
  reader.setNamespaceProcessing(false);

  // Stores a value for a metadata key and returns where text goes, or
  // nothing when it was dropped or given whole by "opf:file-as".
  auto storeValue = [&](const char* key, bool list, const QXmlStreamAttributes& a) {
    const QString fileAs = a.value(QLatin1String("opf:file-as")).toString();
    const QString value = fileAs;  // empty: filled by the element's text
    const QString k = QLatin1String(key);
    int index = -1;
    if (!list) {
      // A single value is replaced by a later element of the same kind, so the last title wins.
      metaData_.insert(k, value);
    } else {
      const QVariant stored = metaData_.value(k);
      if (!stored.isValid()) {
        metaData_.insert(k, QStringList{value});
        index = 0;
      } else if (stored.typeId() == QMetaType::QStringList) {
        QStringList values = stored.toStringList();
        values.append(value);
        index = int(values.size() - 1);
        metaData_.insert(k, values);
      } else if (stored.typeId() == QMetaType::QString) {
        // A "file-as" refinement stored a plain string here earlier; a further value turns it into
        // a list, with the new one at index 1.
        metaData_.insert(k, QStringList{stored.toString(), value});
        index = 1;
      } else {
        logWarning(QStringLiteral("Invalid EPUB metadata <%1>: %2").arg(k, QString::fromLatin1(stored.typeName())));
        return;
      }
    }
    // The value stored above is an empty placeholder, and the index tells the text branch which
    // list slot to fill. With "opf:file-as" the value is final, so nothing is opened and the
    // element's text is ignored.
    if (fileAs.isEmpty()) metaString_ = OpenValue{k, index, QString(), false};
  };

  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QString n = reader.qualifiedName().toString();
      const QXmlStreamAttributes a = reader.attributes();
      auto attr = [&](const char* name) { return a.value(QLatin1String(name)).toString(); };
      if (n.startsWith(QLatin1String("dc:"))) {
        if (n == u"dc:title") storeValue(kTitle, false, a);
        else if (n == u"dc:description") storeValue(kDescription, false, a);
        else if (n == u"dc:rights") storeValue(kCopyright, false, a);
        else if (n == u"dc:subject") storeValue(kKeywords, true, a);
        else if (n == u"dc:publisher") storeValue(kPublishers, true, a);
        else if (n == u"dc:creator") storeValue(attr("opf:role") == u"aut" ? kAuthors : kContributors, true, a);
        else if (n == u"dc:contributor") storeValue(attr("opf:role") == u"edt" ? kEditors : kContributors, true, a);
      } else if (n == u"rootfile" || n == u"odfc:rootfile") {
        opfFile_ = attr("full-path");
      } else if (n == u"item") {
        const QString mediaType = attr("media-type");
        const QString id = attr("id");
        const QString href = percentDecoded(attr("href"));
        if (mediaType == u"application/xhtml+xml") {
          if (id.compare(QLatin1String("toc"), Qt::CaseInsensitive) == 0 ||
              attr("properties").compare(QLatin1String("nav"), Qt::CaseInsensitive) == 0) {
            // Unlike ncxFile_, coverPath_ and the hrefs in items_, which stay relative to the
            // package file, this path counts from the book's root. It must not go through
            // bookPath(), or the package folder would be added twice.
            tocFile_ = joined(opfFolder(), href);
          }
          items_.insert(id, href);
        } else if (mediaType == u"application/x-dtbncx+xml") {
          ncxFile_ = href;
        } else {
          // The first match is kept. The comparison by id works only when the meta element naming
          // the cover came before this item, as coverID_ is still empty otherwise.
          if (coverPath_.isEmpty() && (attr("properties") == u"cover-image" ||
                                       (!coverID_.isEmpty() && id.compare(coverID_, Qt::CaseInsensitive) == 0))) {
            coverPath_ = href;
          }
          if (a.hasAttribute(QLatin1String("href"))) auxiliaryFiles_.append(href);
        }
      } else if (n == u"itemref") {
        const QString linear = attr("linear").trimmed().toLower();
        // A missing attribute counts as linear. Items left out here are absent from the texts and
        // from the completion of the contents tree too.
        const bool isLinear = linear.isEmpty() || !(linear == u"no" || linear == u"false" || linear == u"0");
        if (isLinear) spines_.append(attr("idref"));
      } else if (n == u"meta") {
        const QString property = attr("property");
        if (property == u"dcterms:title") {
          storeValue(kTitle, false, a);
        } else if (property == u"dcterms:creator") {
          storeValue(attr("id") == u"auth" ? kAuthors : kContributors, true, a);
        } else if (property == u"dcterms:publisher") {
          storeValue(kPublishers, true, a);
        } else if (property == u"dcterms:contributor") {
          storeValue(kContributors, true, a);
        } else if (property == u"role" || property == u"file-as") {
          const QString refines = attr("refines");
          const bool fileAs = property == u"file-as";
          const char* key = nullptr;
          // Only the start of the id is compared, so "#creator01" matches. For a role the key is
          // where the element's handler puts a creator without "opf:role", the contributors, so
          // that the end tag can move the value from there.
          if (refines.startsWith(QLatin1String("#publisher"))) key = kPublishers;
          else if (refines.startsWith(QLatin1String("#editor"))) key = kEditors;
          else if (refines.startsWith(QLatin1String("#creator")) || refines.startsWith(QLatin1String("#author")))
            key = fileAs ? kAuthors : kContributors;
          else if (refines.startsWith(QLatin1String("#contributor"))) key = kContributors;
          if (key) {
            refineKey_ = QLatin1String(key);
            fileAs_ = fileAs;
            metaString_ = OpenValue{QString(), -1, QString(), true};
          } else if (!refineKey_.isEmpty()) {
            fileAs_ = fileAs;
            metaString_ = OpenValue{QString(), -1, QString(), true};
          }
        } else if (attr("name") == u"cover" && coverPath_.isEmpty()) {
          coverID_ = attr("content");
        }
      }
    } else if (reader.isCharacters()) {
      // Text outside an open value, such as the indentation between elements, is dropped.
      if (!metaString_) continue;
      const QString piece =
          text::stringByTrimmingWhiteSpaces(text::stringByRemovingMultipleWhiteSpaces(reader.text().toString()));
      if (piece.isEmpty()) continue;
      OpenValue& open = *metaString_;
      // The reader may deliver one element's text in several pieces. Each is trimmed on its own,
      // so a single space is put back between them.
      if (!open.text.isEmpty()) open.text += u' ';
      open.text += piece;
      // The text of a refinement is a role code or a sort name, which makes sense only when
      // complete; it waits for the end tag.
      if (open.refinement) continue;
      if (open.index < 0) {
        metaData_.insert(open.key, open.text);
      } else {
        QStringList values = metaData_.value(open.key).toStringList();
        if (open.index < values.size()) values[open.index] = open.text;
        metaData_.insert(open.key, values);
      }
    } else if (reader.isEndElement()) {
      if (!refineKey_.isEmpty()) {
        const QString collected = metaString_ ? metaString_->text : QString();
        if (fileAs_) {
          metaData_.insert(refineKey_, collected);
        } else {
          // A role moves the whole stored value. A creator without "opf:role" sits under
          // contributors; a refinement with the text "aut" makes authors the target, copies the
          // value there and removes the old key. An unknown role maps to contributors.
          const QString target = QLatin1String(collected == u"aut"   ? kAuthors
                                               : collected == u"edt" ? kEditors
                                                                     : kContributors);
          if (target != refineKey_) {
            if (metaData_.contains(refineKey_)) metaData_.insert(target, metaData_.value(refineKey_));
            metaData_.remove(refineKey_);
          }
        }
        refineKey_.clear();
        fileAs_ = false;
      }
      // Any end tag closes the open value, so text that follows a nested element is no longer
      // collected.
      metaString_.reset();
    }
  }
  // Values whose element never received text stay as empty strings, as the
  // book wrote them.
}

// --- files -------------------------------------------------------------------

QString EPUBParser::fileInUnpackedBook(const QString& name) {
  const QString relative = confinedRelativePath(name);
  if (relative.isNull()) return {};
  const QString folder = unzippedEPUB();
  if (folder.isNull()) return {};
  const QString path = joined(folder, relative);
  const QFileInfo info(path);
  if (!info.exists()) return {};
  // A folder book may hold symbolic links; their targets must lie inside.
  const QString root = QFileInfo(folder).canonicalFilePath();
  if (!text::pathIsInDirectory(info.canonicalFilePath(), root)) return {};
  return path;
}

// An archive answers from its own listing without unpacking; a folder book has to be copied first.
bool EPUBParser::testForNamedFile(const QString& name) {
  if (archive_) {
    const QString relative = confinedRelativePath(name);
    return !relative.isNull() && archive_->containsFileWithName(relative);
  }
  if (!isPackage_) return false;
  return !fileInUnpackedBook(name).isNull();
}

// Empty data does not tell a missing file from an empty or unreadable one; callers that care ask
// testForNamedFile() first.
QByteArray EPUBParser::dataForNamedFile(const QString& name) {
  const QString relative = confinedRelativePath(name);
  if (relative.isNull()) return {};
  if (archive_) {
    if (!archive_->containsFileWithName(relative)) return {};
    return archive_->dataForFileWithName(relative);
  }
  if (!isPackage_) return {};
  const QString path = fileInUnpackedBook(relative);
  if (path.isNull()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Only proposes a free name built from the book's file name; nothing is created or remembered
// here. unzippedEPUB() holds the folder really in use.
QString EPUBParser::epubFolder() const {
  const QString base = tmpDir_.isEmpty() ? services::temporaryDirectory() : tmpDir_;
  return services::nonExistingFilenameAtPath(joined(base, QFileInfo(epubPath_).completeBaseName()));
}

// The folder is remembered only when the unpacking went through. After a failure the partial copy
// is deleted and the next call tries again under a newly chosen name.
QString EPUBParser::unzippedEPUB() {
  if (!epubFolder_.isEmpty()) return epubFolder_;
  const QString folder = epubFolder();
  if (!unzipEPUBToPath(folder)) {
    QDir(folder).removeRecursively();
    return {};
  }
  epubFolder_ = folder;
  return epubFolder_;
}

bool EPUBParser::unzipEPUBToPath(const QString& folder) {
  // An existing target is refused, because the check of member names below relies on starting with
  // a folder that holds no links.
  if (folder.isEmpty() || QFileInfo::exists(folder)) return false;
  if (isPackage_) return services::copyPath(epubPath_, folder);
  if (!archive_) return false;
  if (!QDir().mkpath(folder)) return false;
  for (const QString& member : archive_->contents()) {
    // Only names that stay below the folder are written; the folder is new,
    // so nothing in it can redirect a write.
    const QString relative = confinedRelativePath(QString(member).replace(u'\\', u'/'));
    if (relative.isNull()) {
      if (!member.endsWith(u'/')) logWarning(QStringLiteral("EPUB member outside the book skipped: %1").arg(member));
      continue;
    }
    const QString path = joined(folder, relative);
    if (member.endsWith(u'/')) {
      if (!QDir().mkpath(path)) return false;
      continue;
    }
    // The archive is asked with the member's own spelling; the cleaned name, with backslashes
    // turned into slashes, serves only for the path on disk.
    const QByteArray data = archive_->dataForFileWithName(member);
    // A member that yields null data is left out and unpacking goes on, whereas a failed write
    // ends it with false.
    if (data.isNull()) continue;
    // An archive need not list folders before the files in them, so the parent is made for each
    // file.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) return false;
  }
  return true;
}

// --- cover and protection ----------------------------------------------------

QImage EPUBParser::cover() {
  // A book that names no cover has an empty coverPath_, for which bookPath() gives null.
  const QString path = bookPath(coverPath_);
  if (path.isNull()) return {};
  const QByteArray data = dataForNamedFile(path);
  if (data.isEmpty()) return {};
  return QImage::fromData(data);
}

QString EPUBParser::DRM() {
  if (!drm_) {
    // Set before the search, so that a book with none of these files also caches its answer and is
    // not searched again. The first file present decides, even when no name can be read from it.
    drm_ = QString(QLatin1String(""));
    for (const char* name : {"META-INF/rights.xml", "META-INF/sinf.xml", "rights.xml"}) {
      if (!testForNamedFile(QLatin1String(name))) continue;
      const QString vendor = DRMParser(dataForNamedFile(QLatin1String(name))).DRM();
      drm_ = vendor.isNull() ? QString(QLatin1String("")) : vendor;
      break;
    }
  }
  return *drm_;
}

// Both an empty name and "None" mean that the contents can be read; the text and HTML methods give
// up early on any other name.
bool EPUBParser::hasDRM() {
  const QString drm = DRM();
  return !drm.isEmpty() && drm != u"None";
}

// --- table of contents ---------------------------------------------------------

const QVariantList& EPUBParser::rootChildren() {
  if (childrenBuilt_) return children_;
  // Set before the work, so the early returns below cache an empty list as well.
  childrenBuilt_ = true;
  QVariantList tree;
  bool haveTree = false;
  if (!ncxFile_.isEmpty()) {
    const QString ncx = bookPath(ncxFile_);
    if (!ncx.isNull()) {
      tree = NCXParser(dataForNamedFile(ncx), ncxFile_).children();
      haveTree = true;
    }
  }
  if (!haveTree && spines_.isEmpty()) return children_;
  // A table with at least as many entries as the reading order is taken as complete: 12 entries
  // for 10 spine items stay as they are.
  if (countEntries(tree) >= spines_.size()) {
    children_ = tree;
    return children_;
  }
  // A nested table is kept even when it is shorter. The completion below attaches children itself
  // and so has to start from a flat list.
  for (const QVariant& entry : tree) {
    if (entry.toMap().contains(QStringLiteral("children"))) {
      children_ = tree;
      return children_;
    }
  }

  // The reading order completes the flat tree: files the table lacks come
  // before its first entry or as children of the entry before them.
  QMap<QString, int> topLevel;
  for (int i = 0; i < tree.size(); ++i) topLevel.insert(tree[i].toMap().value(QStringLiteral("content")).toString(), i);
  LinkTextMap titles;
  web::URL navigationURL;
  if (!tocFile_.isEmpty()) {
    navigationURL = web::URL::fileURLWithPath(joined(epubFolder(), tocFile_), false);
    const QString toc = confinedRelativePath(tocFile_);
    if (!toc.isNull()) {
      getLinkThumbnails(stringWithMarkupData(dataForNamedFile(toc), kUTF8Encoding), navigationURL, {.titles = &titles});
    }
  }
  int target = -1;  // -1: the top level
  QVariantList children;
  int index = 0;
  // Map values are copies, so the parent is taken out, changed and put back. This has to happen
  // before target moves on, or the collected children are lost; an entry without any gets an empty
  // list.
  auto flush = [&] {
    if (target >= 0) {
      QVariantMap parent = tree[target].toMap();
      parent.insert(QStringLiteral("children"), children);
      tree[target] = parent;
    }
  };
  // Example: the table has ch1 and ch2, the spine cover, ch1, ch1b, ch2. The cover is inserted at
  // 0, which moves ch1 to 1 and ch2 to 2. ch1 then makes 1 the target, ch1b becomes its child, and
  // ch2 flushes that child into entry 1 before becoming the target.
  for (const QString& id : spines_) {
    const QString href = items_.value(id);
    if (bookPath(href).isNull()) continue;  // no XHTML item of that id, or one outside the book
    if (topLevel.contains(href)) {
      flush();
      target = topLevel.value(href);
      children.clear();
      index = 0;
      continue;
    }
    // Three sources in order of preference: the link title in the navigation document, the first
    // line of the chapter's text, and the file name without its extension.
    QString label;
    if (navigationURL.isValid()) {
      const web::URL resolved = web::URLRelativeTo(navigationURL, href);
      if (resolved.isValid()) label = titles.value(resolved.absoluteString());
    }
    if (label.isNull() || text::isWhiteString(label)) {
      const QString path = bookPath(href);
      if (!path.isNull()) {
        label = text::stringByTrimmingWhiteSpaces(text::firstLine(
            stringByConvertingHTMLtoPlainTextNonUmlauted(stringWithMarkupData(dataForNamedFile(path), kUTF8Encoding),
                                                         {.reformat = true, .onlyBody = true, .googleTags = true})));
      }
      if (label.isEmpty()) label = QFileInfo(href).completeBaseName();
    }
    const QVariantMap entry{{QStringLiteral("content"), href}, {QStringLiteral("label"), label}};
    if (target < 0) {
      // Top-level insertions shift the indexes of the table's entries.
      tree.insert(index, entry);
      // topLevel holds positions in tree, so entries at or behind the insertion point move up by
      // one; otherwise a later target would name the wrong parent.
      for (auto it = topLevel.begin(); it != topLevel.end(); ++it) {
        if (it.value() >= index) ++it.value();
      }
    } else {
      children.insert(index, entry);
    }
    ++index;
  }
  // No further table entry follows the last group of children, so it is stored here.
  flush();
  children_ = tree;
  return children_;
}

// Unpacks the book, as the result is a path on disk. Only success is cached; after a failure the
// next call tries again.
QString EPUBParser::firstPage() {
  if (firstPage_) return *firstPage_;
  if ((ncxFile_.isEmpty() && tocFile_.isEmpty()) || hasDRM()) return {};
  const QVariantList& entries = rootChildren();
  if (entries.isEmpty()) return {};
  const QString content = entries.first().toMap().value(QStringLiteral("content")).toString();
  const QString path = bookPath(content);
  const QString folder = unzippedEPUB();
  if (path.isNull() || folder.isNull()) return {};
  firstPage_ = joined(folder, path);
  return *firstPage_;
}

// Does not unpack by itself: the result is empty until another call has made the temporary copy.
// The anchor is cut off because it is no part of a file name.
QUrl EPUBParser::URLForContent(const QString& href) {
  if (href.isEmpty() || epubFolder_.isEmpty()) return {};
  const QString path = bookPath(web::stringURLWithoutAnchor(href));
  if (path.isNull()) return {};
  return QUrl::fromLocalFile(joined(epubFolder_, path));
}

QUrl EPUBParser::URLForItem(const QVariantMap& entry) {
  QUrl url = URLForContent(entry.value(QStringLiteral("content")).toString());
  const QString anchor = entry.value(QStringLiteral("anchor")).toString();
  // The fragment is set on the finished URL, as URLForContent() would drop one given in the href.
  if (!url.isEmpty() && !anchor.isEmpty()) url.setFragment(anchor);
  return url;
}

// The way back from URLForContent(): with the package file in "OEBPS", a file "OEBPS/text/a.xhtml"
// of the copy gives "text/a.xhtml", the form the manifest hrefs have. Files outside the package
// folder give null.
QString EPUBParser::contentForURL(const QUrl& url) {
  if (!url.isLocalFile() || epubFolder_.isEmpty()) return {};
  const QString folder = joined(epubFolder_, opfFolder());
  const QString path = url.toLocalFile();
  if (!text::pathIsInDirectory(path, folder)) return {};
  QString relative = text::pathRelativeToDirectory(path, folder);
  if (relative.startsWith(QLatin1String("./"))) relative.remove(0, 2);
  return relative;
}

// --- texts ---------------------------------------------------------------------

QString EPUBParser::textContents() {
  if (hasDRM()) return {};
  QString out(QLatin1String(""));
  for (const QString& id : spines_) {
    const QString path = bookPath(items_.value(id));
    if (path.isNull()) continue;
    out += plainTextOfMarkup(stringWithMarkupData(dataForNamedFile(path), kUTF8Encoding));
    out += u'\n';
  }
  return out;
}

std::optional<QVariantList> EPUBParser::textSections() {
  if (hasDRM()) return std::nullopt;
  QVariantList sections;
  // Has to come before the walk, since URLForContent() gives empty URLs without the copy. A failed
  // unpacking yields an empty list, and only protection yields nullopt.
  if (unzippedEPUB().isNull()) return sections;
  std::function<void(const QVariantList&)> walk = [&](const QVariantList& entries) {
    for (const QVariant& v : entries) {
      const QVariantMap entry = v.toMap();
      const QString content = entry.value(QStringLiteral("content")).toString();
      const QUrl url = URLForContent(content);
      if (url.isLocalFile()) {
        const QString text = plainTextOfMarkup(stringWithMarkupContentsOfFile(url.toLocalFile(), kUTF8Encoding));
        if (!text.isEmpty() && !text::isWhiteString(text)) {
          sections.append(QVariantMap{{QStringLiteral("content"), content},
                                      {QStringLiteral("text"), text},
                                      {QStringLiteral("label"), entry.value(QStringLiteral("label")).toString()}});
        }
      }
      // Children are visited even when their parent has no file or only blank text, so a bare
      // heading does not hide its chapters. A parent's section comes before those of its children.
      walk(entry.value(QStringLiteral("children")).toList());
    }
  };
  walk(rootChildren());
  return sections;
}

// Joins the chapters into one page: style elements are gathered for the head, each distinct one
// once, and the insides of the bodies are strung together in spine order.
QString EPUBParser::htmlContents() {
  if (hasDRM()) return {};
  const QString folder = unzippedEPUB();
  if (folder.isNull()) return {};
  QStringList styles;
  QString body;
  for (const QString& id : spines_) {
    const QString relative = bookPath(items_.value(id));
    if (relative.isNull()) continue;
    const QString path = fileInUnpackedBook(relative);
    if (path.isNull()) continue;
    QString html = stringWithMarkupContentsOfFile(path, kUTF8Encoding);
    if (html.isNull()) continue;
    // Files anywhere in the unpacked book may be embedded (chapters in a
    // folder refer to "../Images/"), nothing outside it.
    html = embedResourcesUsingBaseURL(html, web::URL::fileURLWithPath(path, false), true, folder);
    uint64_t bodyStart = NotFound, bodyEnd = NotFound, styleStart = NotFound;
    GetTagsOfString(html, [&](const MarkupTag& tag) -> bool {
      const auto& [b, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
      if (kind == TagKindStyle) {
        const QString style = QString::fromUtf16(b + tagStart, qsizetype(tagLength));
        if (!styles.contains(style)) styles.append(style);
      } else if (kind == TagKindStyleOpen) {
        // An opening style tag is remembered until its closing tag, so that the copied piece
        // includes both tags and the rules between them.
        styleStart = tagStart;
      } else if (kind == TagKindStyleClose && styleStart != NotFound) {
        const QString style = QString::fromUtf16(b + styleStart, qsizetype(tagStart + tagLength - styleStart));
        if (!styles.contains(style)) styles.append(style);
        styleStart = NotFound;
      } else if (kind == TagKindTag && tagNameIs(b, nameStart, nameLength, "BODY")) {
        // The text runs from the end of the first BODY tag to the start of the last. With a single
        // tag the end lies before the start, and the test after the scan then skips the body,
        // though the chapter's styles are kept.
        if (bodyStart == NotFound) bodyStart = tagStart + tagLength;
        bodyEnd = tagStart;
      }
      return false;
    });
    if (bodyStart != NotFound && bodyEnd != NotFound && bodyStart < bodyEnd) {
      const QString inner = html.mid(qsizetype(bodyStart), qsizetype(bodyEnd - bodyStart));
      body += stripTagsUsingHandler(
          inner,
          [](const MarkupTag& tag) {
            // The range depends on the order of the TagKind values; a kind added between these two
            // would be matched as well.
            return tag.kind >= TagKindStyle && tag.kind <= TagKindComment;
          },
          true);
    }
  }
  // The title is plain text placed into markup: "Q&A" has to appear as "Q&amp;A".
  const QString title = stringByConvertingCharactersToStandardEntities(metaData_.value(QLatin1String(kTitle)).toString());
  // The three values go in with one arg() call, which does not look for place markers in inserted
  // text. Chained calls would replace a "%2" or "%3" that stands in a title or style.
  return QStringLiteral(
             "<!DOCTYPE html>\n<html dir=\"auto\">\n\t<head>\n\t\t<title>%1</title>\n\t\t<meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=UTF-8\"/>\n%2\n\t</head>\n\t<body>\n%3\n\t</body>\n</html>")
      .arg(title, styles.join(u'\n'), body);
}

// Builds on htmlContents(), so resources are already embedded when the conversion starts; its null
// for a protected or unreadable book is passed on.
QString EPUBParser::markdownContents() {
  const QString html = htmlContents();
  if (html.isNull()) return {};
  return stringByConvertingHTMLtoMarkdownUsingBaseURL(html, web::URL::fileURLWithPath(epubFolder(), true),
                                                      HTMLMarkdownMetadata | HTMLMarkdownDataImages);
}

std::optional<text::AttributedString> EPUBParser::richTextContents() {
  const QString html = htmlContents();
  if (html.isEmpty()) return std::nullopt;
  std::optional<text::AttributedString> rich = text::initWithHTML(html.toUtf8(), QStringLiteral("utf-8"));
  // A conversion that yields no characters is reported like a failed one, so a returned text is
  // never empty.
  if (!rich || rich->length() == 0) return std::nullopt;
  return rich;
}

}  // namespace orvix::formats
