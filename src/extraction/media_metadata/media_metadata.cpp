#include "extraction/media_metadata/media_metadata.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>
#include <exception>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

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
    const Exiv2::ExifData& exif = image->exifData();
    const Exiv2::XmpData& xmp = image->xmpData();
    const Exiv2::IptcData& iptc = image->iptcData();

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
                 firstOf({exifUserComment(exif), fromMetadataBytes(image->comment()),
                          exifWindowsString(exif, "Exif.Image.XPComment")}));
    insertDate(map, md::ContentCreationDate,
               {exifDate(exif, "Exif.Photo.DateTimeOriginal"), xmpDate(xmp, "Xmp.photoshop.DateCreated"),
                xmpDate(xmp, "Xmp.xmp.CreateDate"), exifDate(exif, "Exif.Photo.DateTimeDigitized")});
    insertDate(map, md::ContentModificationDate,
               {exifDate(exif, "Exif.Image.DateTime"), xmpDate(xmp, "Xmp.xmp.ModifyDate")});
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
    insertString(map, md::Comment, tagValue(properties, "COMMENT"));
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
  });
}

}  // namespace orvix::extraction
