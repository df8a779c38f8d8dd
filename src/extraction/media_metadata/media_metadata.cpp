#include "extraction/media_metadata/media_metadata.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>
#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TYPE1_TABLES_H
#include <zlib.h>

#include <exiv2/exiv2.hpp>
#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include "extraction/media_metadata/media_libraries.h"
#include "extraction/metadata_importer.h"
#include "extraction/mime_type_helper.h"

namespace orvix::extraction {
namespace {

std::mutex& imageMutex() {
  static std::mutex m;
  return m;
}

// Only regular files of a bounded size are opened: a FIFO would block, a
// device never end.
bool isReadableMediaFile(const QString& path) {
  const QFileInfo info(path);
  return info.isFile() && info.size() > 0 && info.size() <= kMaximumMediaFileSize;
}

// Metadata strings are UTF-8 by their standards; older cameras and tools
// write Latin-1 into EXIF's ASCII fields.
QString fromMetadataBytes(const std::string& bytes) {
  QByteArray b = QByteArray::fromStdString(bytes);
  while (b.endsWith('\0')) b.chop(1);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(b);
  return (utf8.hasError() ? QString::fromLatin1(b) : text).trimmed();
}

void insertString(QVariantMap& map, const char* key, const QString& value) {
  if (!value.isEmpty() && !map.contains(QLatin1String(key))) map.insert(QLatin1String(key), value);
}

void insertList(QVariantMap& map, const char* key, QStringList values) {
  values.removeAll(QString());
  values.removeDuplicates();
  if (!values.isEmpty() && !map.contains(QLatin1String(key))) map.insert(QLatin1String(key), values);
}

// ---- images ----

QString exifString(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return {};
  return fromMetadataBytes(it->toString());
}

// The Windows fields (XPTitle, XPKeywords …): UTF-16LE in a byte array.
QString exifWindowsString(const Exiv2::ExifData& exif, const char* key) {
  const auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->size() < 2) return {};
  std::string bytes(it->size(), '\0');
  it->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
  QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.data()), qsizetype(bytes.size() / 2));
  while (text.endsWith(QChar(u'\0'))) text.chop(1);
  return text.trimmed();
}

// The user comment: a character-code prefix, then the text.
QString exifUserComment(const Exiv2::ExifData& exif) {
  const auto it = exif.findKey(Exiv2::ExifKey("Exif.Photo.UserComment"));
  if (it == exif.end()) return {};
  const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&it->value());
  if (!comment) return {};
  return fromMetadataBytes(comment->comment());
}

// "YYYY:MM:DD HH:MM:SS" in the camera's local time.
QDateTime exifDate(const Exiv2::ExifData& exif, const char* key) {
  const QString text = exifString(exif, key);
  return QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

QString xmpText(const Exiv2::XmpData& xmp, const char* key) {
  const auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it == xmp.end()) return {};
  const Exiv2::Value& v = it->value();
  if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&v)) {
    const auto def = alt->value_.find("x-default");
    if (def != alt->value_.end()) return fromMetadataBytes(def->second);
    return alt->value_.empty() ? QString() : fromMetadataBytes(alt->value_.begin()->second);
  }
  if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&v)) {
    return array->count() > 0 ? fromMetadataBytes(array->toString(0)) : QString();
  }
  return fromMetadataBytes(v.toString());
}

QStringList xmpList(const Exiv2::XmpData& xmp, const char* key) {
  const auto it = xmp.findKey(Exiv2::XmpKey(key));
  if (it == xmp.end()) return {};
  QStringList out;
  if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&it->value())) {
    for (long i = 0; i < array->count(); ++i) out << fromMetadataBytes(array->toString(i));
  } else {
    out << xmpText(xmp, key);
  }
  return out;
}

QDateTime xmpDate(const Exiv2::XmpData& xmp, const char* key) {
  return QDateTime::fromString(xmpText(xmp, key), Qt::ISODate);
}

// IPTC datasets repeat (keywords, by-lines): every value of the key.
QStringList iptcValues(const Exiv2::IptcData& iptc, const char* key) {
  QStringList out;
  const std::string k(key);
  for (const Exiv2::Iptcdatum& d : iptc) {
    if (d.key() == k) out << fromMetadataBytes(d.toString());
  }
  return out;
}

QString iptcValue(const Exiv2::IptcData& iptc, const char* key) {
  const QStringList values = iptcValues(iptc, key);
  return values.isEmpty() ? QString() : values.first();
}

QString firstOf(std::initializer_list<QString> values) {
  for (const QString& v : values) {
    if (!v.isEmpty()) return v;
  }
  return {};
}

void insertDate(QVariantMap& map, const char* key, std::initializer_list<QDateTime> dates) {
  for (const QDateTime& d : dates) {
    if (d.isValid()) {
      map.insert(QLatin1String(key), d);
      return;
    }
  }
}

// The photo fields of the three metadata blocks (and a file comment), first
// found wins.
void mapImageMetadata(QVariantMap& map, const Exiv2::ExifData& exif, const Exiv2::XmpData& xmp,
                      const Exiv2::IptcData& iptc, const QString& comment) {
  insertString(map, md::Title,
               firstOf({xmpText(xmp, "Xmp.dc.title"), iptcValue(iptc, "Iptc.Application2.ObjectName"),
                        exifWindowsString(exif, "Exif.Image.XPTitle")}));
  insertString(map, md::Headline,
               firstOf({xmpText(xmp, "Xmp.photoshop.Headline"), iptcValue(iptc, "Iptc.Application2.Headline")}));
  insertString(map, md::Description,
               firstOf({xmpText(xmp, "Xmp.dc.description"), exifString(exif, "Exif.Image.ImageDescription"),
                        iptcValue(iptc, "Iptc.Application2.Caption"),
                        exifWindowsString(exif, "Exif.Image.XPSubject")}));
  QStringList keywords = xmpList(xmp, "Xmp.dc.subject");
  keywords << iptcValues(iptc, "Iptc.Application2.Keywords");
  for (const QString& k : exifWindowsString(exif, "Exif.Image.XPKeywords").split(u';')) keywords << k.trimmed();
  insertList(map, md::Keywords, keywords);
  QStringList authors = xmpList(xmp, "Xmp.dc.creator");
  if (authors.isEmpty()) authors << exifString(exif, "Exif.Image.Artist");
  if (authors.join(QString()).isEmpty()) authors = iptcValues(iptc, "Iptc.Application2.Byline");
  if (authors.join(QString()).isEmpty()) authors = exifWindowsString(exif, "Exif.Image.XPAuthor").split(u';');
  for (QString& a : authors) a = a.trimmed();
  insertList(map, md::Authors, authors);
  insertString(map, md::Copyright,
               firstOf({xmpText(xmp, "Xmp.dc.rights"), exifString(exif, "Exif.Image.Copyright"),
                        iptcValue(iptc, "Iptc.Application2.Copyright")}));
  insertString(map, md::Comment,
               firstOf({exifUserComment(exif), comment,
                        exifWindowsString(exif, "Exif.Image.XPComment")}));
  insertDate(map, md::ContentCreationDate,
             {exifDate(exif, "Exif.Photo.DateTimeOriginal"), xmpDate(xmp, "Xmp.photoshop.DateCreated"),
              xmpDate(xmp, "Xmp.xmp.CreateDate"), exifDate(exif, "Exif.Photo.DateTimeDigitized")});
  insertDate(map, md::ContentModificationDate,
             {exifDate(exif, "Exif.Image.DateTime"), xmpDate(xmp, "Xmp.xmp.ModifyDate")});
}

// ---- PNG text chunks and GIF comments ----

// Text chunks and comments longer than this are cut (the extraction
// service cuts every attribute to 64 Ki characters anyway).
constexpr qsizetype kMaximumTextChunk = 64 * 1024;
// A compressed or plain text chunk above this is skipped unread.
constexpr quint32 kMaximumChunkRead = 1024 * 1024;
// A video container's header is read for at most this long (well within
// the extraction helper's 15 s for one file).
constexpr qint64 kMaximumVideoHeaderMilliseconds = 5000;

quint32 bigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return quint32(u[0]) << 24 | quint32(u[1]) << 16 | quint32(u[2]) << 8 | quint32(u[3]);
}

// zlib data inflated up to kMaximumTextChunk bytes; nothing when damaged.
std::optional<QByteArray> inflateBounded(const QByteArray& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  QByteArray out(kMaximumTextChunk, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int status = inflate(&z, Z_FINISH);
  const qsizetype produced = out.size() - qsizetype(z.avail_out);
  inflateEnd(&z);
  // A text longer than the bound keeps its beginning.
  if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) return std::nullopt;
  out.truncate(produced);
  return out;
}

// The dictionary key of a PNG text keyword (the registered keywords).
const char* keyForPNGKeyword(const QByteArray& keyword) {
  if (keyword == "Title") return md::Title;
  if (keyword == "Author") return md::Authors;
  if (keyword == "Description") return md::Description;
  if (keyword == "Comment") return md::Comment;
  if (keyword == "Copyright") return md::Copyright;
  return nullptr;
}

// The tEXt, zTXt and iTXt chunks of the PNG file whose keyword we map, added
// where the map has no value yet. Other chunks are skipped by their length,
// never read.
void addPNGTextChunks(const QString& path, QVariantMap& map) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  if (file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return;
  for (;;) {
    const QByteArray header = file.read(8);
    if (header.size() != 8) return;
    const quint32 length = bigEndian32(header.constData());
    const QByteArray type = header.mid(4);
    if (length > 0x7FFFFFFFu || type == "IEND") return;
    const bool text = type == "tEXt" || type == "zTXt" || type == "iTXt";
    if (!text || length > kMaximumChunkRead) {
      if (!file.seek(file.pos() + qint64(length) + 4)) return;
      continue;
    }
    const QByteArray data = file.read(length);
    if (data.size() != qsizetype(length) || !file.seek(file.pos() + 4)) return;
    const qsizetype nul = data.indexOf('\0');
    if (nul <= 0) continue;
    const char* key = keyForPNGKeyword(data.left(nul));
    if (!key || map.contains(QLatin1String(key))) continue;
    QString value;
    if (type == "tEXt") {
      value = QString::fromLatin1(data.mid(nul + 1).left(kMaximumTextChunk));
    } else if (type == "zTXt") {
      // Keyword, NUL, compression method (0: zlib), compressed Latin-1 text.
      if (data.size() < nul + 2 || data[nul + 1] != 0) continue;
      const std::optional<QByteArray> inflated = inflateBounded(data.mid(nul + 2));
      if (!inflated) continue;
      value = QString::fromLatin1(*inflated);
    } else {
      // Keyword, NUL, compression flag, method, language tag, NUL,
      // translated keyword, NUL, UTF-8 text (zlib when the flag is 1).
      if (data.size() < nul + 3) continue;
      const bool compressed = data[nul + 1] == 1;
      const qsizetype language = data.indexOf('\0', nul + 3);
      const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
      if (translated < 0) continue;
      QByteArray bytes = data.mid(translated + 1);
      if (compressed) {
        const std::optional<QByteArray> inflated = inflateBounded(bytes);
        if (!inflated) continue;
        bytes = *inflated;
      }
      value = fromMetadataBytes(bytes.left(kMaximumTextChunk).toStdString());
    }
    value = value.trimmed();
    if (value.isEmpty()) continue;
    if (QLatin1String(key) == QLatin1String(md::Authors))
      insertList(map, key, {value});
    else
      insertString(map, key, value);
  }
}

// The data sub-blocks that follow, appended to `out` up to the bound (null:
// skipped). False at the end of the file.
bool readSubBlocks(QFile& file, QByteArray* out) {
  for (;;) {
    char size = 0;
    if (!file.getChar(&size)) return false;
    const int n = static_cast<unsigned char>(size);
    if (n == 0) return true;
    if (out && out->size() < kMaximumTextChunk) {
      const QByteArray block = file.read(n);
      if (block.size() != n) return false;
      out->append(block);
    } else if (!file.seek(file.pos() + n)) {
      return false;
    }
  }
}

}  // namespace

std::optional<QVariantMap> gifMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray header = file.read(13);
  if (header.size() != 13 || !(header.startsWith("GIF87a") || header.startsWith("GIF89a"))) return std::nullopt;
  const auto colorTableSize = [](char flags) {
    return (flags & 0x80) ? 3 * (1 << ((flags & 7) + 1)) : 0;
  };
  if (!file.seek(13 + colorTableSize(header[10]))) return std::nullopt;
  // Blocks up to the trailer: extensions (0x21; comments are label 0xFE)
  // and images (0x2C) with their data, skipped by their sub-block sizes.
  QStringList comments;
  for (char introducer = 0; file.getChar(&introducer) && introducer != 0x3B;) {
    if (introducer == 0x21) {
      char label = 0;
      if (!file.getChar(&label)) break;
      QByteArray comment;
      if (!readSubBlocks(file, label == char(0xFE) ? &comment : nullptr)) break;
      if (const QString text = fromMetadataBytes(comment.toStdString()); !text.isEmpty()) comments << text;
    } else if (introducer == 0x2C) {
      const QByteArray descriptor = file.read(9);
      if (descriptor.size() != 9 || !file.seek(file.pos() + colorTableSize(descriptor[8]) + 1)) break;
      if (!readSubBlocks(file, nullptr)) break;
    } else {
      break;  // damaged: what was read so far counts
    }
  }
  if (comments.isEmpty()) return std::nullopt;
  QVariantMap map;
  insertString(map, md::Comment, comments.join(u'\n'));
  return map;
}

std::optional<QVariantMap> heifMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  const HeifLibrary* heif = heifLibrary();
  if (!heif) return std::nullopt;
  heif_context* context = heif->context_alloc();
  if (!context) return std::nullopt;
  const auto freeContext = qScopeGuard([&] { heif->context_free(context); });
  if (heif->context_read_from_file(context, QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* handle = nullptr;
  if (heif->context_get_primary_image_handle(context, &handle).code != heif_error_Ok || !handle) return std::nullopt;
  const auto releaseHandle = qScopeGuard([&] { heif->image_handle_release(handle); });
  const int count = heif->image_handle_get_number_of_metadata_blocks(handle, nullptr);
  if (count <= 0) return std::nullopt;
  std::vector<heif_item_id> ids(static_cast<size_t>(std::min(count, 64)));
  const int listed = heif->image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), int(ids.size()));
  std::lock_guard lock(imageMutex());
  QVariantMap map;
  try {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    for (int i = 0; i < listed; ++i) {
      const size_t size = heif->image_handle_get_metadata_size(handle, ids[size_t(i)]);
      if (size < 4 || size > size_t(16) * 1024 * 1024) continue;
      std::string data(size, '\0');
      if (heif->image_handle_get_metadata(handle, ids[size_t(i)], data.data()).code != heif_error_Ok) continue;
      const QByteArray type(heif->image_handle_get_metadata_type(handle, ids[size_t(i)]));
      const char* contentType = heif->image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
      if (type == "Exif" && exif.empty()) {
        // Four bytes give the offset of the TIFF header after them.
        const quint32 offset = bigEndian32(data.data());
        if (offset > size - 4) continue;
        const auto* tiff = reinterpret_cast<const Exiv2::byte*>(data.data()) + 4 + offset;
        Exiv2::ExifParser::decode(exif, tiff, uint32_t(size - 4 - offset));
      } else if (type == "mime" && contentType && QByteArray(contentType) == "application/rdf+xml" && xmp.empty()) {
        Exiv2::XmpParser::decode(xmp, data);
      }
    }
    mapImageMetadata(map, exif, xmp, Exiv2::IptcData(), QString());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (map.isEmpty()) return std::nullopt;
  return map;
}

std::optional<QVariantMap> videoMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  const AVFormatLibrary* av = avformatLibrary();
  if (!av) return std::nullopt;
  AVFormatContext* context = av->alloc_context();
  if (!context) return std::nullopt;
  // Reading the header of a damaged file must not outlast the helper's
  // time limit for one file: the demuxer gives up when this says so.
  struct Deadline {
    QElapsedTimer timer;
  } deadline;
  deadline.timer.start();
  context->interrupt_callback.callback = [](void* opaque) -> int {
    return static_cast<Deadline*>(opaque)->timer.hasExpired(kMaximumVideoHeaderMilliseconds) ? 1 : 0;
  };
  context->interrupt_callback.opaque = &deadline;
  // Only the container formats read here, and only the local file: no
  // other demuxer reads the bytes, and no reference inside the file opens
  // another file or a network address.
  AVDictionary* options = nullptr;
  av->dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm", 0);
  av->dict_set(&options, "protocol_whitelist", "file", 0);
  const QByteArray name = QFile::encodeName(path);
  const int status = av->open_input(&context, name.constData(), nullptr, &options);
  av->dict_free(&options);
  if (status < 0) return std::nullopt;  // the context was freed
  const auto closeInput = qScopeGuard([&] { av->close_input(&context); });
  const auto tag = [&](const char* key) -> QString {
    const AVDictionaryEntry* e = av->dict_get(context->metadata, key, nullptr, 0);  // any case
    return e && e->value ? fromMetadataBytes(std::string(e->value)) : QString();
  };
  QVariantMap map;
  insertString(map, md::Title, tag("title"));
  insertString(map, md::Comment, tag("comment"));
  insertString(map, md::Description, firstOf({tag("description"), tag("synopsis")}));
  insertList(map, md::Authors, {firstOf({tag("artist"), tag("album_artist"), tag("author")})});
  insertString(map, md::Album, tag("album"));
  insertString(map, md::Composer, tag("composer"));
  insertString(map, md::Copyright, tag("copyright"));
  insertList(map, md::Keywords, {tag("keywords")});
  if (map.isEmpty()) return std::nullopt;
  return map;
}

namespace {

// A name-table string: UTF-16BE for the Unicode and Windows platforms,
// Mac Roman (read as Latin-1, which agrees on ASCII) otherwise.
QString sfntNameString(const FT_SfntName& name) {
  const char* bytes = reinterpret_cast<const char*>(name.string);
  if (name.platform_id == TT_PLATFORM_APPLE_UNICODE || name.platform_id == TT_PLATFORM_MICROSOFT) {
    QString s;
    for (FT_UInt i = 0; i + 1 < name.string_len; i += 2)
      s.append(QChar(char16_t(static_cast<unsigned char>(bytes[i]) << 8 | static_cast<unsigned char>(bytes[i + 1]))));
    return s.trimmed();
  }
  return QString::fromLatin1(bytes, qsizetype(name.string_len)).trimmed();
}

// English first (Windows 0x0409, Mac 0), then any entry.
int sfntNameRank(const FT_SfntName& name) {
  if (name.platform_id == TT_PLATFORM_MICROSOFT) return name.language_id == 0x0409 ? 0 : 2;
  if (name.platform_id == TT_PLATFORM_MACINTOSH) return name.language_id == 0 ? 1 : 3;
  return 1;
}

// A string of a Type 1 font's dictionary: ASCII by the format, Latin-1 in
// older fonts (a "©" in the notice).
QString postScriptString(const char* bytes) {
  const QByteArray b(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(b);
  return (utf8.hasError() ? QString::fromLatin1(b) : text).trimmed().left(kMaximumTextChunk);
}

}  // namespace

std::optional<QVariantMap> fontMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return std::nullopt;
  const auto doneLibrary = qScopeGuard([&] { FT_Done_FreeType(library); });
  FT_Face face = nullptr;
  if (FT_New_Face(library, QFile::encodeName(path).constData(), 0, &face) != 0) return std::nullopt;
  const auto doneFace = qScopeGuard([&] { FT_Done_Face(face); });
  // The best entry of each name ID of interest.
  constexpr FT_UShort kIds[] = {TT_NAME_ID_COPYRIGHT,        TT_NAME_ID_FONT_FAMILY,     TT_NAME_ID_FONT_SUBFAMILY,
                                TT_NAME_ID_FULL_NAME,        TT_NAME_ID_MANUFACTURER,    TT_NAME_ID_DESIGNER,
                                TT_NAME_ID_DESCRIPTION,      TT_NAME_ID_TYPOGRAPHIC_FAMILY,
                                TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY};
  QHash<FT_UShort, std::pair<int, QString>> names;
  const FT_UInt count = std::min<FT_UInt>(FT_Get_Sfnt_Name_Count(face), 4096);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
    if (std::find(std::begin(kIds), std::end(kIds), name.name_id) == std::end(kIds)) continue;
    const int rank = sfntNameRank(name);
    if (names.contains(name.name_id) && names[name.name_id].first <= rank) continue;
    const QString value = sfntNameString(name).left(kMaximumTextChunk);
    if (!value.isEmpty()) names[name.name_id] = {rank, value};
  }
  const auto nameOf = [&](FT_UShort id) { return names.value(id).second; };
  const QString family = firstOf({nameOf(TT_NAME_ID_TYPOGRAPHIC_FAMILY), nameOf(TT_NAME_ID_FONT_FAMILY),
                                  face->family_name ? QString::fromUtf8(face->family_name) : QString()});
  const QString style = firstOf({nameOf(TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY), nameOf(TT_NAME_ID_FONT_SUBFAMILY),
                                 face->style_name ? QString::fromUtf8(face->style_name) : QString()});
  // A Type 1 font has no name table: its font dictionary's FontInfo holds
  // the full name and the notice.
  QString fullName = nameOf(TT_NAME_ID_FULL_NAME), copyright = nameOf(TT_NAME_ID_COPYRIGHT);
  PS_FontInfoRec info;
  if (FT_Get_PS_Font_Info(face, &info) == 0) {
    if (fullName.isEmpty() && info.full_name) fullName = postScriptString(info.full_name);
    if (copyright.isEmpty() && info.notice) copyright = postScriptString(info.notice);
  }
  QVariantMap map;
  insertString(map, md::Title, firstOf({fullName, QStringList{family, style}.join(u' ').trimmed()}));
  insertString(map, md::Description, nameOf(TT_NAME_ID_DESCRIPTION));
  insertList(map, md::Keywords, {family, style});
  insertList(map, md::Authors, {nameOf(TT_NAME_ID_DESIGNER), nameOf(TT_NAME_ID_MANUFACTURER)});
  insertString(map, md::Copyright, copyright);
  if (map.isEmpty()) return std::nullopt;
  return map;
}

namespace {

// ---- audio ----

QStringList tagValues(const TagLib::PropertyMap& properties, const char* key) {
  QStringList out;
  const auto it = properties.find(key);
  if (it == properties.end()) return out;
  for (const TagLib::String& s : it->second) out << QString::fromStdString(s.to8Bit(true)).trimmed();
  return out;
}

QString tagValue(const TagLib::PropertyMap& properties, const char* key) {
  QStringList values = tagValues(properties, key);
  values.removeAll(QString());
  return values.join(QStringLiteral(", "));
}

}  // namespace

std::optional<QVariantMap> imageMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  std::lock_guard lock(imageMutex());
  QVariantMap map;
  try {
    auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
    if (!image.get()) return std::nullopt;
    image->readMetadata();
    mapImageMetadata(map, image->exifData(), image->xmpData(), image->iptcData(), fromMetadataBytes(image->comment()));
    // PNG's own text chunks ("Title", "Author" …), which exiv2 passes over.
    if (image->imageType() == Exiv2::ImageType::png) addPNGTextChunks(path, map);
  } catch (const std::exception&) {
    // Not an image exiv2 knows, or a damaged one: no metadata (the file
    // keeps its name and attributes).
    return std::nullopt;
  }
  if (map.isEmpty()) return std::nullopt;
  return map;
}

std::optional<QVariantMap> audioMetaData(const QString& path) {
  if (!isReadableMediaFile(path)) return std::nullopt;
  QVariantMap map;
  try {
    const QByteArray name = QFile::encodeName(path);
    TagLib::FileRef file(name.constData(), false);
    if (file.isNull() || !file.file() || !file.file()->isValid()) return std::nullopt;
    const TagLib::PropertyMap properties = file.file()->properties();
    insertString(map, md::Title, tagValue(properties, "TITLE"));
    QStringList artists = tagValues(properties, "ARTIST");
    if (artists.join(QString()).isEmpty()) artists = tagValues(properties, "ALBUMARTIST");
    insertList(map, md::Authors, artists);
    insertString(map, md::Album, tagValue(properties, "ALBUM"));
    insertString(map, md::Composer, tagValue(properties, "COMPOSER"));
    insertString(map, md::Copyright, tagValue(properties, "COPYRIGHT"));
    // Vorbis and Opus comments keep a comment as "DESCRIPTION" (what ffmpeg
    // and most taggers write there).
    insertString(map, md::Comment, firstOf({tagValue(properties, "COMMENT"), tagValue(properties, "DESCRIPTION")}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (map.isEmpty()) return std::nullopt;
  return map;
}

void installMediaMetadataReaders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // exiv2 writes its warnings to standard error, whose lines the robot's
    // caller reads; a damaged file is reported by exception instead.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
    MetaDataImporter& importer = MetaDataImporter::sharedImporter();
    importer.registerExtractor(
        QStringLiteral("Image metadata"),
        {"jpg", "jpeg", "jpe", "jfif", "tif", "tiff", "png", "webp", "jp2", "psd", "dng", "cr2", "crw", "nef",
         "arw", "sr2", "srw", "orf", "pef", "rw2", "raf", "mrw"},
        {"image/jpeg", "image/tiff", "image/png", "image/webp", "image/jp2", "image/vnd.adobe.photoshop",
         "image/x-adobe-dng", "image/x-canon-cr2", "image/x-canon-crw", "image/x-nikon-nef", "image/x-sony-arw",
         "image/x-sony-sr2", "image/x-samsung-srw", "image/x-olympus-orf", "image/x-pentax-pef",
         "image/x-panasonic-rw2", "image/x-fuji-raf", "image/x-minolta-mrw"},
        &imageMetaData);
    importer.registerExtractor(
        QStringLiteral("Audio tags"),
        {"mp3", "mp2", "flac", "ogg", "oga", "opus", "spx", "m4a", "m4b", "m4p", "wma", "asf", "wav", "aif",
         "aiff", "aifc", "ape", "mpc", "wv", "tta"},
        {"audio/mpeg", "audio/flac", "audio/x-flac", "audio/ogg", "audio/x-vorbis+ogg", "audio/x-opus+ogg",
         "audio/x-speex+ogg", "audio/x-flac+ogg", "audio/mp4", "audio/x-m4b", "audio/x-ms-wma", "audio/x-wav",
         "audio/vnd.wave", "audio/x-aiff", "audio/x-ape", "audio/x-musepack", "audio/x-wavpack", "audio/x-tta"},
        &audioMetaData);
    importer.registerExtractor(QStringLiteral("HEIF photo metadata"), {"heic", "heif", "hif", "avif"},
                               {"image/heif", "image/heic", "image/avif", "image/heif-sequence",
                                "image/heic-sequence", "image/avif-sequence"},
                               &heifMetaData);
    importer.registerExtractor(QStringLiteral("GIF comments"), {"gif"}, {"image/gif"}, &gifMetaData);
    importer.registerExtractor(QStringLiteral("Video metadata"), {"mp4", "m4v", "mkv", "webm"},
                               {"video/mp4", "video/x-m4v", "video/x-matroska", "video/webm"}, &videoMetaData);
    importer.registerExtractor(QStringLiteral("Font names"), {"ttf", "otf", "ttc", "otc"},
                               {"font/ttf", "font/otf", "font/collection", "application/x-font-ttf",
                                "application/x-font-otf"},
                               &fontMetaData);
    // Type 1 fonts are PostScript programs by their type, but fonts to the
    // user: read by FreeType as the others, never run by Ghostscript.
    importer.registerKind({.name = QStringLiteral("Type 1 font"),
                           .extensions = {"pfb", "pfa"},
                           .mimeTypes = {"application/x-font-type1"},
                           .read = &fontMetaData,
                           .recordKind = RecordKind::Document});
  });
}

}  // namespace orvix::extraction
