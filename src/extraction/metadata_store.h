// File metadata kept in extended attributes: where-from URLs, comments,
// tags, item titles, the editable-note flag and custom metadata.
//
// Callers name attributes by their logical names ("com.apple.metadata:
// kMDItemWhereFroms", "com.halvenor.metadata:Custom" …). Linux lets users
// write only the "user." namespace, so each logical name is stored under a
// Linux name: the freedesktop names where a convention exists, else "user."
// followed by the logical name.
//
//   | logical name                               | stored as                                       |
//   | com.apple.metadata:kMDItemWhereFroms       | user.xdg.origin.url (URL text); read falls back  |
//   |                                            | to user.com.apple.metadata:kMDItemWhereFroms     |
//   | com.apple.metadata:kMDItemFinderComment    | user.xdg.comment (text)                          |
//   | com.apple.metadata:_kMDItemUserTags        | user.xdg.tags (tags separated by ",")            |
//   | kMDItemTitle                               | user.dublincore.title (text)                     |
//   | any other name N                           | user.N                                           |
//
// Values of the freedesktop names are UTF-8 text (tags: an array of
// strings). Other values: bytes that begin with "bplist" or "<!DOCTYPE" are
// read as a property list, anything else as data; a value that is not data
// is written as a binary property list. A file system without extended
// attributes (ENOTSUP) holds none: reads find nothing, without error. The
// system calls go through platform/extended_attributes.h (tests replace
// them).
//
//   QVariantMap attributes = VXMetaDataStore::metaDataDictionaryAtPath(path, false);
//   QString from = getWhereFrom(attributes);
//
// Errors: domain "com.halvenor.errordomain.MetaData" codes 200 (key too
// long), 201 (read), 202 (write); failing system calls give the POSIX domain
// with the errno as code.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "platform/error.h"
#include "platform/extended_attributes.h"

namespace orvix::services {
class Defaults;
}  // namespace orvix::services

namespace orvix::extraction {

inline constexpr const char* kMetaDataErrorDomain = "com.halvenor.errordomain.MetaData";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr int64_t kMetaDataKeyTooLong = 200;
inline constexpr int64_t kMetaDataReadFailed = 201;
inline constexpr int64_t kMetaDataWriteFailed = 202;

// Logical attribute names.
inline constexpr const char* kWhereFromsAttribute = "com.apple.metadata:kMDItemWhereFroms";
inline constexpr const char* kFinderCommentAttribute = "com.apple.metadata:kMDItemFinderComment";
inline constexpr const char* kUserTagsAttribute = "com.apple.metadata:_kMDItemUserTags";
inline constexpr const char* kEditableNoteAttribute = "com.halvenor.metadata:isEditableNote";
inline constexpr const char* kCustomMetaDataAttribute = "com.halvenor.metadata:Custom";
inline constexpr const char* kItemTitleAttribute = "kMDItemTitle";
inline constexpr const char* kOldWhereFromsAttribute = "kMDItemWhereFroms";
inline constexpr const char* kSheetHeaderAttribute = "com.halvenor.tsv-header";

// The Linux attribute name of a logical name (the first one read).
QByteArray linuxAttributeName(const QString& logicalName);

class VXMetaDataStore {
 public:
  // Logical names of the attributes present; nothing when there are none or
  // on error.
  static std::optional<QSet<QString>> metaDataKeysAtPath(const QString& path, bool traverseLink,
                                                         Error* error = nullptr);
  // Name → value of every attribute; an empty map when there are none.
  static QVariantMap metaDataDictionaryAtPath(const QString& path, bool traverseLink, Error* error = nullptr);
  static bool setMetaDataDictionary(const QVariantMap& dictionary, const QString& path, bool traverseLink,
                                    Error* error = nullptr);
  // One attribute's value; an invalid QVariant when it is absent.
  static QVariant objectForKey(const QString& key, const QString& path, bool traverseLink,
                               Error* error = nullptr);
  static bool setObject(const QVariant& value, const QString& key, const QString& path, bool traverseLink,
                        Error* error = nullptr);
  static bool removeObjectForKey(const QString& key, const QString& path, bool traverseLink,
                                 Error* error = nullptr);

  // Tags of the file (when importing tags is on); nothing otherwise.
  static std::optional<QStringList> getFinderTags(const QString& path, Error* error = nullptr);
  static bool setFinderTags(const QStringList& tags, const QString& path, Error* error = nullptr);
  // Writes the tags only when they differ from the file's (as sets).
  static bool updateFinderTags(const QStringList& tags, const QString& path, Error* error = nullptr);

  static bool setIsEditableNote(bool flag, const QString& path, bool traverseLink, Error* error = nullptr);
  static bool setCustomMetaData(const QVariantMap& metaData, const QString& path, bool traverseLink,
                                Error* error = nullptr);
  static bool setWhereFrom(const QString& url, const QString& path, bool traverseLink, Error* error = nullptr);
  static QVariant finderCommentAtPath(const QString& path, bool traverseLink, Error* error = nullptr);

  // The user-defaults switches "DisableFinderTags", "ImportFinderTags",
  // "ExportFinderTags".
  static bool importFinderTags();
  static bool exportFinderTags();
  // "DisableFinderTags": neither import nor export.
  static bool disableFinderTags();
  // Store the switch; storing YES also removes "DisableFinderTags".
  // `defaults` replaces the standard store (tests).
  static void setImportFinderTags(bool value, services::Defaults* defaults = nullptr);
  static void setExportFinderTags(bool value, services::Defaults* defaults = nullptr);
};

// Getters on an attribute dictionary of metaDataDictionaryAtPath.
bool isEditableNote(const QVariantMap& attributes);
QVariant getCustomMetaData(const QVariantMap& attributes);
QString getWhereFrom(const QVariantMap& attributes);
std::optional<QStringList> getFinderTags(const QVariantMap& attributes);
QVariant getFinderComment(const QVariantMap& attributes);
// The title attribute, unless it equals the path's last component or the
// whole path (ignoring case); null then.
QString getItemTitleForFile(const QVariantMap& attributes, const QString& path);

}  // namespace orvix::extraction
