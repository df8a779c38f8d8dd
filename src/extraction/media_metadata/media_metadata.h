// Metadata of images and audio files for the extractor registry: what a
// photo's EXIF, IPTC and XMP blocks and an audio file's tags say about it.
//
//   installMediaMetadataReaders();   // once, before extraction runs
//   // MetaDataImporter::sharedImporter() now reads JPEG, TIFF, PNG, WebP,
//   // camera raw files, MP3, FLAC, Ogg, Opus, MP4 audio, WMA, WAV, AIFF …
//
// Images are read with exiv2, audio files with TagLib. Both answer under
// the Spotlight attribute names of the registry (md:: in mime_type_helper.h):
// title, description, keywords, authors, copyright, comment, album,
// composer and the content dates. Neither gives document text. Only the
// metadata blocks are read, never the pixels or the sound, so a large file
// costs little; a file above kMaximumMediaFileSize is not read at all.
//
// Thread-safety: the readers may be called from any thread; image reads are
// serialised (exiv2's XMP toolkit keeps global state).
#pragma once

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace orvix::extraction {

// Files larger than this are not opened by the media readers (1 GiB).
inline constexpr int64_t kMaximumMediaFileSize = int64_t(1) << 30;

// Registers the image and audio readers with the shared extractor registry.
// Safe to call more than once: only the first call registers.
void installMediaMetadataReaders();

// The readers, for tests and callers that want one directly. Nothing when
// the file cannot be read as that kind of media, or says nothing.
std::optional<QVariantMap> imageMetaData(const QString& path);
std::optional<QVariantMap> audioMetaData(const QString& path);
// HEIC and AVIF photos: the Exif and XMP blocks libheif finds, read by
// exiv2 as a JPEG's would be.
std::optional<QVariantMap> heifMetaData(const QString& path);
// A GIF's comment extensions, joined by "\n", as the comment.
std::optional<QVariantMap> gifMetaData(const QString& path);
// MP4 and Matroska (WebM) videos: the container's title, comment,
// description, artist, album, composer, copyright and keywords tags
// (libavformat, the header only, at most 5 s).
std::optional<QVariantMap> videoMetaData(const QString& path);
// TrueType and OpenType fonts (FreeType): the full name as title, family
// and style as keywords, designer and maker as authors, the description
// and copyright of the name table.
std::optional<QVariantMap> fontMetaData(const QString& path);

}  // namespace orvix::extraction
