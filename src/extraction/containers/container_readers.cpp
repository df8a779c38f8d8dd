/*
 * Turns archives, compiled HTML help and Mobipocket books into property maps, with one reader
 * function per kind that opens the file through the library for that format. A reader gathers text
 * up to the bounds in ContainerLimits and answers a map, or the result of failedWith() when the
 * file cannot be opened. The two markup readers hand what they unpack to the current extraction
 * services, and answer nullopt before touching the file when a service they need is not set.
 * Library handles sit in unique_ptrs with the library's own release function, so early returns
 * free them too.
 */
#include "extraction/containers/container_readers.h"

#include <archive.h>
#include <archive_entry.h>
#include <chm_lib.h>
#include <mobi.h>

#include <QFile>
#include <QStringDecoder>
#include <memory>
#include <mutex>

#include "extraction/extraction_services.h"
#include "extraction/kind_readers.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"
#include "extraction/reading_notes.h"
#include "text/string_construction.h"

namespace orvix::extraction {
namespace {

// Passed to both stringWithData() and the markupDataToString service, so the two must number
// encodings alike.
constexpr uint64_t kWindows1252Encoding = 12;

// Windows-1252 bytes; its five unassigned bytes make the decoder give up,
// and then they are read as Latin-1.
QString windows1252(const QByteArray& bytes) {
  // Null means that the decoding failed, while an empty string is a proper result; hence isNull()
  // and not isEmpty().
  const QString s = text::stringWithData(bytes, kWindows1252Encoding);
  return s.isNull() ? QString::fromLatin1(bytes) : s;
}

// --- Archives: the member names -------------------------------------------------

std::optional<QVariantMap> readArchive(const QString& path, const ContainerLimits& limits) {
  // archive_read_free() also closes the file, so no return path needs a further call.
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  if (!a) return std::nullopt;
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
    // The message belongs to the archive handle, so it is copied into a QString while the handle
    // is alive.
    return kinds::failedWith({QStringLiteral("not a readable archive: %1")
                                  .arg(QString::fromLocal8Bit(archive_error_string(a.get())))});
  }
  QString text;
  qsizetype members = 0;
  bool cutNames = false;
  bool damaged = false;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so its name is kept. Any other code ends the
    // loop, and the names gathered so far stay in the text.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      damaged = true;
      break;
    }
    // Tested after the next header was read, so the note appears just when a further member
    // exists: with a limit of 3, an archive of exactly 3 members ends at ARCHIVE_EOF without a
    // note, while one of 5 is noted at its fourth header.
    if (members == limits.maximumMembers) {
      noteReading(ReadingNoteKind::Truncated,
                  QStringLiteral("only the names of its first %1 members were read").arg(limits.maximumMembers));
      break;
    }
    ++members;
    // The UTF-8 form is null when libarchive cannot convert the stored name; the raw bytes are
    // then read in the local encoding.
    const char* utf8 = archive_entry_pathname_utf8(entry);
    QString name = utf8 ? QString::fromUtf8(utf8) : QString::fromLocal8Bit(archive_entry_pathname(entry));
    if (name.size() > limits.maximumNameLength) {
      // A character outside the basic plane takes two UTF-16 units. If the last unit kept would be
      // the first half of such a pair, the cut moves one back, so 1024 becomes 1023 and no half
      // character enters the text.
      qsizetype cut = limits.maximumNameLength;
      if (name.at(cut - 1).isHighSurrogate()) --cut;
      name.truncate(cut);
      cutNames = true;
    }
    text += name;
    text += u'\n';
    archive_read_data_skip(a.get());
  }
  if (cutNames) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("member names longer than %1 characters were cut").arg(limits.maximumNameLength));
  }
  // Damage counts as failure just when it struck before the first name; later on, the names read
  // up to that point are the result.
  if (damaged && members == 0) {
    return kinds::failedWith(
        {QStringLiteral("not a readable archive: %1").arg(QString::fromLocal8Bit(archive_error_string(a.get())))});
  }
  return kinds::withText(text);
}

// --- Compiled HTML help ---------------------------------------------------------

struct ChmPages {
  const ContainerLimits* limits = nullptr;
  QList<chmUnitInfo> pages;
};

// Callback of chm_enumerate(), which passes `context` through. CHM_ENUMERATOR_CONTINUE asks for
// the next object; CHM_ENUMERATOR_SUCCESS ends the enumeration, here when the list is full and one
// more page turns up.
int collectPage(chmFile*, chmUnitInfo* ui, void* context) {
  auto* pages = static_cast<ChmPages*>(context);
  const QLatin1String name(ui->path);
  if (name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive) ||
      name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)) {
    if (pages->pages.size() == pages->limits->maximumMembers) return CHM_ENUMERATOR_SUCCESS;
    // Copied by value, because the structure is lent for this call alone and chm_retrieve_object()
    // needs it later to find the page.
    pages->pages.append(*ui);
  }
  return CHM_ENUMERATOR_CONTINUE;
}

// The title in the "#SYSTEM" object: after a 4-byte version, records of a
// 16-bit code and length (little-endian) and data; code 3 holds the title.
QString chmTitle(chmFile* chm) {
  chmUnitInfo ui;
  // The length comes from the file, so it is held to 1 MiB before a buffer of that size is
  // allocated.
  if (chm_resolve_object(chm, "/#SYSTEM", &ui) != CHM_RESOLVE_SUCCESS || ui.length > (1u << 20)) return {};
  QByteArray data(qsizetype(ui.length), '\0');
  if (chm_retrieve_object(chm, &ui, reinterpret_cast<unsigned char*>(data.data()), 0, LONGINT64(ui.length)) !=
      LONGINT64(ui.length))
    return {};
  // For the bytes 03 00 05 00 'H' 'e' 'l' 'p' 00 at offset 4, code is 3, length is 5 and the data
  // starts at 8; the part before the NUL, "Help", is the title. A record that reaches past the end
  // stops the search without a title.
  qsizetype at = 4;
  while (at + 4 <= data.size()) {
    const int code = uchar(data[at]) | (uchar(data[at + 1]) << 8);
    const int length = uchar(data[at + 2]) | (uchar(data[at + 3]) << 8);
    at += 4;
    if (at + length > data.size()) break;
    if (code == 3) {
      QByteArray title = data.mid(at, length);
      const qsizetype nul = title.indexOf('\0');
      if (nul >= 0) title.truncate(nul);
      // hasError() tells something only after decode() has run, hence the two steps before
      // choosing between UTF-8 and Windows-1252.
      QStringDecoder utf8(QStringDecoder::Utf8);
      const QString decoded = utf8.decode(title);
      return (utf8.hasError() ? windows1252(title) : decoded).trimmed();
    }
    at += length;
  }
  return {};
}

// Works in two passes: the enumeration lists the HTML pages, then they are fetched, decoded and
// reduced to the text of their bodies in the order listed.
std::optional<QVariantMap> readCompiledHelp(const QString& path, const ContainerLimits& limits) {
  const auto services = currentExtractionServicesPointer();
  if (!services->markupDataToString || !services->htmlToPlainText) return std::nullopt;
  std::unique_ptr<chmFile, decltype(&chm_close)> chm(chm_open(QFile::encodeName(path).constData()), &chm_close);
  if (!chm) return kinds::failedWith({QStringLiteral("not a readable compiled HTML help file")});
  ChmPages pages;
  pages.limits = &limits;
  chm_enumerate(chm.get(), CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, &collectPage, &pages);
  if (pages.pages.size() == limits.maximumMembers) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("only its first %1 pages were read").arg(limits.maximumMembers));
  }
  QString text;
  uint64_t markupRead = 0;
  for (chmUnitInfo& ui : pages.pages) {
    if (markupRead + ui.length > limits.maximumContentBytes) {
      noteReading(ReadingNoteKind::Truncated,
                  QStringLiteral("only the first %1 MB of its pages were read").arg(limits.maximumContentBytes >> 20));
      break;
    }
    markupRead += ui.length;
    QByteArray data(qsizetype(ui.length), '\0');
    const LONGINT64 got =
        chm_retrieve_object(chm.get(), &ui, reinterpret_cast<unsigned char*>(data.data()), 0, LONGINT64(ui.length));
    // A page that cannot be fetched is passed over and the next one tried. A short fetch is cut to
    // the bytes received, so the buffer's zero fill does not reach the markup.
    if (got <= 0) continue;
    data.truncate(qsizetype(got));
    const QString markup = services->markupDataToString(data, QString(), kWindows1252Encoding, QString());
    const QString pageText = services->htmlToPlainText(markup, {.onlyBody = true});
    if (pageText.trimmed().isEmpty()) continue;
    text += pageText;
    text += u'\n';
    if (text.size() > kMaximumTextLength) break;
  }
  QVariantMap map;
  map.insert(QLatin1String(md::TextContent), text);
  const QString title = chmTitle(chm.get());
  if (!title.isEmpty()) map.insert(QLatin1String(md::Title), title);
  return map;
}

// --- Mobipocket e-books ---------------------------------------------------------

QString takeMobiString(char* value) {
  // libmobi's getters allocate their result and leave it to the caller, hence the free() below;
  // null means there is no such value.
  if (!value) return {};
  QString s = QString::fromUtf8(value).trimmed();
  free(value);
  return s;
}

// Metadata goes into the map first, so that the later returns for a book without readable text
// still carry its title and author.
std::optional<QVariantMap> readMobipocket(const QString& path, const ContainerLimits& limits) {
  const auto services = currentExtractionServicesPointer();
  if (!services->htmlToPlainText) return std::nullopt;
  std::unique_ptr<MOBIData, decltype(&mobi_free)> m(mobi_init(), &mobi_free);
  if (!m) return std::nullopt;
  if (mobi_load_filename(m.get(), QFile::encodeName(path).constData()) != MOBI_SUCCESS)
    return kinds::failedWith({QStringLiteral("not a readable Mobipocket book")});
  QVariantMap map;
  if (const QString title = takeMobiString(mobi_meta_get_title(m.get())); !title.isEmpty())
    map.insert(QLatin1String(md::Title), title);
  if (const QString author = takeMobiString(mobi_meta_get_author(m.get())); !author.isEmpty())
    map.insert(QLatin1String(md::Authors), QStringList{author});
  if (const QString subject = takeMobiString(mobi_meta_get_subject(m.get())); !subject.isEmpty())
    map.insert(QLatin1String(md::Keywords), QStringList{subject});
  if (const QString description = takeMobiString(mobi_meta_get_description(m.get())); !description.isEmpty())
    map.insert(QLatin1String(md::Description), description);
  // A protected book gives its metadata only, as an EPUB does.
  if (mobi_is_encrypted(m.get())) return map;
  size_t size = mobi_get_text_maxsize(m.get());
  // MOBI_NOTSET is libmobi's marker for "no value"; untested, it would be taken for a real size.
  if (size == 0 || size == MOBI_NOTSET) return map;
  if (size > limits.maximumContentBytes) {
    noteReading(ReadingNoteKind::Truncated,
                QStringLiteral("only the first %1 MB of its text were read").arg(limits.maximumContentBytes >> 20));
    size = limits.maximumContentBytes;
  }
  QByteArray raw(qsizetype(size) + 1, '\0');
  // Goes in as the room available and comes back as the bytes written. The buffer has one byte
  // more than the library is told of.
  size_t length = size;
  if (mobi_get_rawml(m.get(), raw.data(), &length) != MOBI_SUCCESS) {
    noteReading(ReadingNoteKind::Failed, QStringLiteral("its text records are not readable"));
    return map;
  }
  raw.truncate(qsizetype(std::min(length, size)));
  // The header and its encoding field are both pointers that may be null; without them the text is
  // read as Windows-1252.
  const bool utf8 = m->mh && m->mh->text_encoding && *m->mh->text_encoding == MOBI_UTF8;
  const QString markup = utf8 ? QString::fromUtf8(raw) : windows1252(raw);
  map.insert(QLatin1String(md::TextContent), services->htmlToPlainText(markup, {.onlyBody = false}));
  return map;
}

}  // namespace

void installContainerReaders(const ContainerLimits& limits) {
  // The first call decides: its limits are copied into the readers, which outlive the call, and a
  // later call with other limits changes nothing.
  static std::once_flag once;
  std::call_once(once, [limits] {
    MetaDataImporter& importer = MetaDataImporter::sharedImporter();
    importer.registerKind(
        {.name = QStringLiteral("Archive"),
         .extensions = {"zip", "tar", "tar.gz", "tgz", "tar.bz2", "tbz", "tbz2", "tar.xz", "txz", "tar.zst", "tzst",
                        "tar.lz", "tar.lzma", "7z"},
         .mimeTypes = {"application/zip", "application/x-tar", "application/x-compressed-tar",
                       "application/x-bzip-compressed-tar", "application/x-xz-compressed-tar",
                       "application/x-zstd-compressed-tar", "application/x-7z-compressed"},
         .read = [limits](const QString& path) { return readArchive(path, limits); },
         .recordKind = RecordKind::Archive});
    importer.registerKind({.name = QStringLiteral("Compiled HTML help"),
                           .extensions = {"chm"},
                           .mimeTypes = {"application/vnd.ms-htmlhelp"},
                           .read = [limits](const QString& path) { return readCompiledHelp(path, limits); },
                           .recordKind = RecordKind::Document});
    importer.registerKind({.name = QStringLiteral("Mobipocket"),
                           .extensions = {"mobi", "azw", "azw3", "prc"},
                           .mimeTypes = {"application/x-mobipocket-ebook", "application/vnd.amazon.mobi8-ebook"},
                           .read = [limits](const QString& path) { return readMobipocket(path, limits); },
                           .recordKind = RecordKind::Document});
  });
}

std::optional<QVariantMap> readArchiveMemberNames(const QString& path, const ContainerLimits& limits) {
  return readArchive(path, limits);
}

}  // namespace orvix::extraction
