// File facts for the folder crawl: the document type of a file, its type
// identifier and its attributes.
//
// Type identifiers are the extraction library's MIME types
// (extraction/type_identifiers.h: shared-mime-info, globs then content,
// with its type groups for conformance). A path has no type identifier
// ("No UTI") when it does not exist, or when it is an unreadable file the
// database can only call "application/octet-stream"; a symbolic link is
// "inode/symlink" and never crawled. HFS file types do not exist here.
//
//   typeForUTI(u"application/pdf"_s, u"/d/a.pdf"_s);   // 0x30
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace orvix::robot {

// Document type values of file records.
namespace DocumentType {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t Document = 0x18E;
inline constexpr uint32_t PDF = 0x30;
inline constexpr uint32_t WebPage = 0x41;
inline constexpr uint32_t Message = 0x200;
inline constexpr uint32_t Contact = 0x400;
inline constexpr uint32_t Bookmark = 0x800;
inline constexpr uint32_t SourceCode = 0x1000;
inline constexpr uint32_t Image = 0x4000;
inline constexpr uint32_t Audio = 0x8000;
inline constexpr uint32_t Movie = 0x10000;
inline constexpr uint32_t Clipping = 0x20000;
inline constexpr uint32_t Preferences = 0x40000;
inline constexpr uint32_t Archive = 0x80000;
inline constexpr uint32_t SiblingMetadata = 0x100000;
inline constexpr uint32_t Folder = 0x200000;
}  // namespace DocumentType

// The first matching row of the document-type table decides.
uint32_t typeForUTI(const QString& uti, const QString& path);
// The type identifier of the path; nil when it cannot be examined.
QString typeIdentifierOfFile(const QString& path);

// What lstat tells; dates are seconds since 2001-01-01 UTC.
struct FileAttributes {
  bool isDirectory = false;
  bool isSymbolicLink = false;
  int64_t fileSystemNumber = 0;  // st_dev
  uint64_t inode = 0;            // st_ino
  uint64_t size = 0;
  double modification = 0;           // st_mtime
  double attributeModification = 0;  // st_ctime
  std::optional<double> creation;    // statx birth time, when the file system has one
  // Modification date, else creation date.
  double fileDate() const { return modification != 0 ? modification : creation.value_or(0); }
};
std::optional<FileAttributes> attributesOfItemAtPath(const QString& path);

// The modification date of the folder's ".DS_Store" file, if there is one.
std::optional<double> finderCommentModificationDateAtPath(const QString& path);

QString lastPathComponent(const QString& path);

}  // namespace orvix::robot
