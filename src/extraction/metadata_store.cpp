/*
 * Keeps file metadata in Linux extended attributes and translates it to and from the logical names
 * and values the rest of the program uses. Names go through linuxAttributeName towards the file
 * and logicalName on the way back; values go through encodeValue and decodeValue. The calls for
 * tags, comments, origins and note flags are built on objectForKey, setObject and
 * removeObjectForKey, with the tag calls also gated by user defaults. The free functions at the
 * end interpret a dictionary that has already been read and do not touch the file.
 */
#include "extraction/metadata_store.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#include "services/defaults.h"
#include "services/defaults_hook.h"
#include "storage/property_list.h"

namespace orvix::extraction {
namespace {

// Linux names of the attributes with a freedesktop convention.
constexpr const char* kXdgOrigin = "user.xdg.origin.url";
constexpr const char* kXdgComment = "user.xdg.comment";
constexpr const char* kXdgTags = "user.xdg.tags";
constexpr const char* kDublinCoreTitle = "user.dublincore.title";
// Second place to look for a download origin. It is read and removed along with kXdgOrigin, but
// setObject writes the origin to kXdgOrigin.
constexpr const char* kWhereFromsFallback = "user.com.apple.metadata:kMDItemWhereFroms";

// These attributes hold bare UTF-8 text instead of a property list, so that other programs can
// read them. Tags are left out because they have their own comma-separated form, and the
// where-froms fallback because it may hold a property list.
bool isTextAttribute(const QByteArray& linuxName) {
  return linuxName == kXdgOrigin || linuxName == kXdgComment || linuxName == kDublinCoreTitle;
}

// Reverse of linuxAttributeName for names found on a file. Both origin attributes give the same
// key. A name outside the user namespace, such as security.selinux, gives an empty string, which
// metaDataKeysAtPath drops.
QString logicalName(const QByteArray& linuxName) {
  if (linuxName == kXdgOrigin || linuxName == kWhereFromsFallback) return QString::fromLatin1(kWhereFromsAttribute);
  if (linuxName == kXdgComment) return QString::fromLatin1(kFinderCommentAttribute);
  if (linuxName == kXdgTags) return QString::fromLatin1(kUserTagsAttribute);
  if (linuxName == kDublinCoreTitle) return QString::fromLatin1(kItemTitleAttribute);
  if (linuxName.startsWith("user.")) return QString::fromUtf8(linuxName.mid(5));
  return {};
}

// The errno value is kept as the error code, which setFinderTags relies on to recognise ENODATA.
Error posixError(int code, const QString& path) {
  return Error(QString::fromLatin1(kPOSIXErrorDomain), code,
               QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

Error metaDataError(int64_t code, const QString& text) {
  return Error(QString::fromLatin1(kMetaDataErrorDomain), code, text);
}

// Keys of up to 127 UTF-16 units pass; 128 and more are refused. Only the writing and removing
// calls check this.
bool keyTooLong(const QString& key, Error* error) {
  if (key.size() < 128) return false;
  setError(error, metaDataError(kMetaDataKeyTooLong,
                                QStringLiteral("The metadata key `%1' is too long to be used.").arg(key)));
  return true;
}

// The two codes are equal on Linux, but POSIX lets them differ. Callers that read treat either as
// a file without metadata, not as a failure, since many file systems have no extended attributes.
bool notSupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP; }

// Raw bytes of one Linux attribute; nothing when absent or on error (`error`
// set for failures other than absence and missing support).
std::optional<QByteArray> readRaw(const QByteArray& file, const QByteArray& name, bool follow, const QString& path,
                                  Error* error) {
  // The first call passes no buffer and only asks for the size, the second fetches the value.
  // Another process may change the attribute between the two, hence the loop, which is bounded so
  // that a value that keeps growing cannot hold the reader here.
  const ExtendedAttributeCalls calls = extendedAttributeCalls();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = calls.get(file.constData(), name.constData(), nullptr, 0, follow);
    if (size < 0) {
      const int code = errno;
      if (code != ENODATA && !notSupported(code)) setError(error, posixError(code, path));
      return std::nullopt;
    }
    if (size == 0) return QByteArray();
    QByteArray bytes(size, Qt::Uninitialized);
    const ssize_t got = calls.get(file.constData(), name.constData(), bytes.data(), bytes.size(), follow);
    if (got >= 0) {
      // The value may have shrunk since its size was asked, and the buffer is uninitialised past
      // what was read.
      bytes.truncate(got);
      return bytes;
    }
    if (errno != ERANGE) {  // ERANGE: the value grew meanwhile; ask again
      const int code = errno;
      if (code != ENODATA && !notSupported(code)) setError(error, posixError(code, path));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The attribute name decides the form first: tags become a QStringList, text attributes a QString.
// Other values are recognised by their leading bytes, and what does not parse as a property list
// comes back as a QByteArray, so callers have to check the type they get.
QVariant decodeValue(const QByteArray& linuxName, const QByteArray& bytes) {
  if (linuxName == kXdgTags) {
    QStringList tags;
    for (const QString& tag : QString::fromUtf8(bytes).split(u',', Qt::SkipEmptyParts)) tags << tag.trimmed();
    return tags;
  }
  if (isTextAttribute(linuxName)) {
    QByteArray text = bytes;
    // Some writers store the terminating NUL of a C string; one is dropped so that it does not end
    // up in the text.
    if (text.endsWith('\0')) text.chop(1);
    return QString::fromUtf8(text);
  }
  if (bytes.startsWith("bplist") || (bytes.size() >= 9 && bytes.startsWith("<!DOCTYPE"))) {
    if (const std::optional<QVariant> plist = storage::propertyListFromData(bytes)) return *plist;
  }
  return bytes;
}

// Counterpart of decodeValue. A list given for a text attribute is cut to its first entry, which
// is how the one-element list from setWhereFrom becomes a plain URL. Byte arrays are stored as
// they are, and other values become a binary property list.
QByteArray encodeValue(const QByteArray& linuxName, const QVariant& value, bool* ok) {
  *ok = true;
  if (linuxName == kXdgTags) {
    QStringList tags = value.toStringList();
    // A generic list is converted entry by entry with toString, so the tags {"red", "work"} are
    // stored as red,work whichever list type carries them.
    if (value.typeId() == QMetaType::QVariantList) {
      tags.clear();
      for (const QVariant& v : value.toList()) tags << v.toString();
    }
    return tags.join(u',').toUtf8();
  }
  if (isTextAttribute(linuxName)) {
    if (value.typeId() == QMetaType::QString) return value.toString().toUtf8();
    if (value.typeId() == QMetaType::QStringList && !value.toStringList().isEmpty()) {
      return value.toStringList().first().toUtf8();
    }
    if (value.typeId() == QMetaType::QVariantList && !value.toList().isEmpty()) {
      return value.toList().first().toString().toUtf8();
    }
  }
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
  // An empty result means the value could not be serialised; setObject turns that into a write
  // error.
  const QByteArray plist = storage::binaryPropertyListFromValue(value);
  *ok = !plist.isEmpty();
  return plist;
}

// An empty path stays empty, and the callers test for that before making any system call.
QByteArray nativePath(const QString& path) { return path.isEmpty() ? QByteArray() : QFile::encodeName(path); }

// Names read for a logical name, the first present one wins.
QList<QByteArray> readNames(const QString& key) {
  // The order matters to objectForKey, which stops at the first attribute with content, so the
  // freedesktop origin wins over the fallback. removeObjectForKey goes through the whole list.
  QList<QByteArray> names{linuxAttributeName(key)};
  if (key == QLatin1String(kWhereFromsAttribute)) names << kWhereFromsFallback;
  return names;
}

// Accepts both list types, since tags come as a QStringList from the comma form and may come as a
// generic list from a property list. Entries of a generic list that are not strings are skipped; a
// value that is no list clears `valid`.
QStringList normalizedTags(const QVariant& value, bool* valid) {
  *valid = true;
  QStringList tags;
  if (value.typeId() == QMetaType::QStringList) {
    tags = value.toStringList();
  } else if (value.typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : value.toList()) {
      if (v.typeId() == QMetaType::QString) tags << v.toString();
    }
  } else {
    *valid = false;
    return {};
  }
  for (QString& tag : tags) {
    // Finder stores a tag as its name, a line feed and a colour number, so "Red\n6" becomes "Red".
    const qsizetype feed = tag.indexOf(u'\n');
    if (feed >= 0) tag.truncate(feed);
  }
  return tags;
}

}  // namespace

// Maps a logical key to the attribute that is written. Keys without a freedesktop convention get
// the "user." prefix, the namespace Linux leaves to ordinary programs: "foo" becomes "user.foo",
// and logicalName cuts the five characters off again. A key added to one of the two functions
// needs its pair in the other.
QByteArray linuxAttributeName(const QString& logicalName) {
  if (logicalName == QLatin1String(kWhereFromsAttribute)) return kXdgOrigin;
  if (logicalName == QLatin1String(kFinderCommentAttribute)) return kXdgComment;
  if (logicalName == QLatin1String(kUserTagsAttribute)) return kXdgTags;
  if (logicalName == QLatin1String(kItemTitleAttribute)) return kDublinCoreTitle;
  return "user." + logicalName.toUtf8();
}

// Lists the logical keys present on the file. No keys, an empty path and a file system without
// attributes all give nothing, so a returned set has at least one entry.
std::optional<QSet<QString>> VXMetaDataStore::metaDataKeysAtPath(const QString& path, bool traverseLink,
                                                                 Error* error) {
  const QByteArray file = nativePath(path);
  if (file.isEmpty()) return std::nullopt;
  const ExtendedAttributeCalls calls = extendedAttributeCalls();
  QByteArray list;
  // Same two-step pattern as readRaw: ask for the size, fetch, and start again when the list has
  // grown in between.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = calls.list(file.constData(), nullptr, 0, traverseLink);
    if (size < 0) {
      if (!notSupported(errno)) setError(error, posixError(errno, path));
      return std::nullopt;
    }
    if (size == 0) return std::nullopt;
    list.resize(size);
    const ssize_t got = calls.list(file.constData(), list.data(), list.size(), traverseLink);
    if (got >= 0) {
      list.truncate(got);
      break;
    }
    if (errno != ERANGE) {
      setError(error, posixError(errno, path));
      return std::nullopt;
    }
    // Emptied so that, when the last attempt also ends here, the loop below does not parse an
    // unfilled buffer.
    list.clear();
  }
  QSet<QString> keys;
  // The kernel returns the names one after another, each ended by a NUL, so the split yields an
  // empty last part. It maps to an empty key and is skipped.
  for (const QByteArray& name : list.split('\0')) {
    const QString key = logicalName(name);
    if (!key.isEmpty()) keys.insert(key);
  }
  if (keys.isEmpty()) return std::nullopt;
  return keys;
}

// Reads the keys one at a time, so a single unreadable attribute does not cost the others. The
// dictionary may therefore be partial: what was read is returned, while `error` carries the
// reasons joined into one text.
QVariantMap VXMetaDataStore::metaDataDictionaryAtPath(const QString& path, bool traverseLink, Error* error) {
  QVariantMap dictionary;
  const std::optional<QSet<QString>> keys = metaDataKeysAtPath(path, traverseLink);
  if (!keys) return dictionary;
  QStringList reasons;
  for (const QString& key : *keys) {
    Error readError;
    const QVariant value = objectForKey(key, path, traverseLink, &readError);
    if (value.isValid()) dictionary.insert(key, value);
    if (readError) reasons << readError.text;
  }
  if (!reasons.isEmpty()) {
    setError(error, metaDataError(kMetaDataReadFailed, QStringLiteral("Couldn't read some or all metadata "
                                                                      "attributes. (%1)")
                                                           .arg(reasons.join(QStringLiteral(", ")))));
  }
  return dictionary;
}

// Tries the attribute names for the key in order and decodes the first with content. An attribute
// of zero bytes counts as absent, and an invalid QVariant means nothing was found.
QVariant VXMetaDataStore::objectForKey(const QString& key, const QString& path, bool traverseLink, Error* error) {
  const QByteArray file = nativePath(path);
  if (file.isEmpty() || key.isEmpty()) return {};
  for (const QByteArray& name : readNames(key)) {
    const std::optional<QByteArray> bytes = readRaw(file, name, traverseLink, path, error);
    if (bytes && !bytes->isEmpty()) return decodeValue(name, *bytes);
  }
  return {};
}

// Writes one value in the form its attribute name calls for. An empty path or key and an invalid
// value are turned down before anything is written; use removeObjectForKey to delete.
bool VXMetaDataStore::setObject(const QVariant& value, const QString& key, const QString& path, bool traverseLink,
                                Error* error) {
  if (keyTooLong(key, error)) return false;
  const QByteArray file = nativePath(path);
  if (file.isEmpty() || key.isEmpty() || !value.isValid()) return false;
  const QByteArray name = linuxAttributeName(key);
  bool ok = false;
  const QByteArray bytes = encodeValue(name, value, &ok);
  if (!ok) {
    return setError(error, metaDataError(kMetaDataWriteFailed, QStringLiteral("Couldn't serialise '%1'").arg(key)));
  }
  if (extendedAttributeCalls().set(file.constData(), name.constData(), bytes.constData(), bytes.size(),
                                   traverseLink) != 0) {
    return setError(error, posixError(errno, path));
  }
  return true;
}

// Removes each attribute that can supply the key, since a leftover fallback would show up again on
// the next read. One removal is enough for success: with no kXdgOrigin but a fallback present, the
// first call gives ENODATA, the second succeeds, and the result is true. A failure other than
// ENODATA is reported even if another name was removed.
bool VXMetaDataStore::removeObjectForKey(const QString& key, const QString& path, bool traverseLink, Error* error) {
  if (keyTooLong(key, error)) return false;
  const QByteArray file = nativePath(path);
  if (file.isEmpty() || key.isEmpty()) return false;
  bool removed = false;
  int failure = 0;
  for (const QByteArray& name : readNames(key)) {
    if (extendedAttributeCalls().remove(file.constData(), name.constData(), traverseLink) == 0) {
      removed = true;
    } else if (errno != ENODATA) {
      failure = errno;
    }
  }
  if (failure) return setError(error, posixError(failure, path));
  // Nothing was there to remove. This is reported as ENODATA so that callers can tell it from a
  // real failure.
  if (!removed) return setError(error, posixError(ENODATA, path));
  return true;
}

// Every entry is attempted even after one has failed, and the failures are merged into one error.
// Entries already written stay on the file, so a false result can mean a partial write.
bool VXMetaDataStore::setMetaDataDictionary(const QVariantMap& dictionary, const QString& path, bool traverseLink,
                                            Error* error) {
  QStringList reasons;
  for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
    Error writeError;
    if (!setObject(it.value(), it.key(), path, traverseLink, &writeError)) reasons << writeError.text;
  }
  if (reasons.isEmpty()) return true;
  return setError(error, metaDataError(kMetaDataWriteFailed, QStringLiteral("Couldn't write some or all metadata "
                                                                            "attributes. (%1)")
                                                                 .arg(reasons.join(QStringLiteral(", ")))));
}

// DisableFinderTags overrides the separate import and export switches.
bool VXMetaDataStore::importFinderTags() {
  return !services::boolDefault(QStringLiteral("DisableFinderTags"), false) &&
         services::boolDefault(QStringLiteral("ImportFinderTags"), true);
}

bool VXMetaDataStore::exportFinderTags() {
  return !services::boolDefault(QStringLiteral("DisableFinderTags"), false) &&
         services::boolDefault(QStringLiteral("ExportFinderTags"), true);
}

bool VXMetaDataStore::disableFinderTags() { return services::boolDefault(QStringLiteral("DisableFinderTags"), false); }

namespace {
// Turning a direction on also has to remove DisableFinderTags, which would otherwise keep
// overriding it. Turning one off leaves that key alone. A null `defaults` means the standard
// store.
void setFinderTagsSwitch(bool value, const QString& key, services::Defaults* defaults) {
  services::Defaults& store = defaults ? *defaults : services::Defaults::standard();
  store.setBool(value, key);
  if (value) store.removeObjectForKey(QStringLiteral("DisableFinderTags"));
}
}  // namespace

void VXMetaDataStore::setImportFinderTags(bool value, services::Defaults* defaults) {
  setFinderTagsSwitch(value, QStringLiteral("ImportFinderTags"), defaults);
}

void VXMetaDataStore::setExportFinderTags(bool value, services::Defaults* defaults) {
  setFinderTagsSwitch(value, QStringLiteral("ExportFinderTags"), defaults);
}

// An empty list means no tags were found; nothing at all means that import is switched off or the
// stored value is no list. A failed read also gives an empty list, with the failure in `error`.
std::optional<QStringList> VXMetaDataStore::getFinderTags(const QString& path, Error* error) {
  if (!importFinderTags()) {
    // A blank error tells the caller that the call was declined by a setting and did not fail.
    setError(error, Error());
    return std::nullopt;
  }
  const QVariant value = objectForKey(QString::fromLatin1(kUserTagsAttribute), path, true, error);
  if (!value.isValid()) return QStringList();
  bool valid = false;
  QStringList tags = normalizedTags(value, &valid);
  if (!valid) return std::nullopt;
  return tags;
}

bool VXMetaDataStore::setFinderTags(const QStringList& tags, const QString& path, Error* error) {
  if (!exportFinderTags()) {
    setError(error, Error());
    return false;
  }
  // An empty list deletes the attribute instead of storing an empty value. A file that had no tags
  // to begin with is already in the wanted state, so ENODATA counts as success.
  if (tags.isEmpty()) {
    Error removeError;
    if (removeObjectForKey(QString::fromLatin1(kUserTagsAttribute), path, true, &removeError)) return true;
    if (removeError.code == ENODATA) return true;
    return setError(error, removeError);
  }
  return setObject(tags, QString::fromLatin1(kUserTagsAttribute), path, true, error);
}

// Writes only when the tags differ, which spares the file a needless change. True means that
// something was written; false with a blank error means that there was nothing to do or export is
// off.
bool VXMetaDataStore::updateFinderTags(const QStringList& tags, const QString& path, Error* error) {
  if (!exportFinderTags()) {
    setError(error, Error());
    return false;
  }
  const QStringList current = getFinderTags(path).value_or(QStringList());
  if (current.isEmpty() && tags.isEmpty()) {
    setError(error, Error());
    return false;
  }
  // The comparison ignores order: {"a", "b"} against {"b", "a"} has equal sizes and equal sets, so
  // nothing is written.
  if (current.size() != tags.size() || QSet<QString>(current.begin(), current.end()) != QSet<QString>(tags.begin(), tags.end())) {
    return setFinderTags(tags, path, error);
  }
  setError(error, Error());
  return false;
}

// The presence of the attribute is the flag, as isEditableNote looks only for the key. Clearing it
// must therefore remove the attribute; writing another value would still count as set.
bool VXMetaDataStore::setIsEditableNote(bool flag, const QString& path, bool traverseLink, Error* error) {
  const QString key = QString::fromLatin1(kEditableNoteAttribute);
  if (flag) return setObject(QStringLiteral("yes"), key, path, traverseLink, error);
  return removeObjectForKey(key, path, traverseLink, error);
}

// An empty map removes the attribute. If there was none, the result is the ENODATA error of
// removeObjectForKey.
bool VXMetaDataStore::setCustomMetaData(const QVariantMap& metaData, const QString& path, bool traverseLink,
                                        Error* error) {
  const QString key = QString::fromLatin1(kCustomMetaDataAttribute);
  if (!metaData.isEmpty()) return setObject(metaData, key, path, traverseLink, error);
  return removeObjectForKey(key, path, traverseLink, error);
}

bool VXMetaDataStore::setWhereFrom(const QString& url, const QString& path, bool traverseLink, Error* error) {
  // getWhereFrom falls back to the old key, so a value left there would reappear once the current
  // one is cleared. The result is ignored because most files need not have the old attribute.
  removeObjectForKey(QString::fromLatin1(kOldWhereFromsAttribute), path, traverseLink);
  const QString key = QString::fromLatin1(kWhereFromsAttribute);
  if (url.isEmpty()) return removeObjectForKey(key, path, traverseLink, error);
  return setObject(QStringList{url}, key, path, traverseLink, error);
}

QVariant VXMetaDataStore::finderCommentAtPath(const QString& path, bool traverseLink, Error* error) {
  return objectForKey(QString::fromLatin1(kFinderCommentAttribute), path, traverseLink, error);
}

// ---------------------------------------------------------------------------

bool isEditableNote(const QVariantMap& attributes) {
  return attributes.contains(QString::fromLatin1(kEditableNoteAttribute));
}

QVariant getCustomMetaData(const QVariantMap& attributes) {
  return attributes.value(QString::fromLatin1(kCustomMetaDataAttribute));
}

QVariant getFinderComment(const QVariantMap& attributes) {
  return attributes.value(QString::fromLatin1(kFinderCommentAttribute));
}

// Compares the scheme ignoring case. Entries such as blob: or file: do not pass, which lets
// getWhereFrom prefer a later entry over them.
static bool isDownloadableURL(const QString& s) {
  return s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
         s.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive);
}

// Picks one URL out of the forms the attribute can take. The current key is preferred to the old
// one, and a string or byte array is returned without looking at its scheme; only lists are
// searched.
QString getWhereFrom(const QVariantMap& attributes) {
  QVariant value = attributes.value(QString::fromLatin1(kWhereFromsAttribute));
  if (!value.isValid()) value = attributes.value(QString::fromLatin1(kOldWhereFromsAttribute));
  QStringList list;
  if (value.typeId() == QMetaType::QStringList) {
    list = value.toStringList();
  } else if (value.typeId() == QMetaType::QVariantList) {
    for (const QVariant& v : value.toList()) list << v.toString();
  } else if (value.typeId() == QMetaType::QString) {
    return value.toString();
  } else if (value.typeId() == QMetaType::QByteArray) {
    QByteArray data = value.toByteArray();
    if (data.isEmpty()) return {};
    // Data that ends in a NUL is cut at its first NUL, so "abc\0def\0" gives "abc".
    if (data.endsWith('\0')) data.truncate(data.indexOf('\0'));
    return QString::fromUtf8(data);
  } else {
    return {};
  }
  if (list.isEmpty()) return {};
  // The first entry that can be downloaded wins, wherever it stands in the list.
  for (const QString& entry : list) {
    if (isDownloadableURL(entry)) return entry;
  }
  const QString first = list.first();
  // With no such entry the first one is used. Dropping the five characters of "blob:" from
  // "blob:https…" leaves the address of the page's origin.
  return first.startsWith(QLatin1String("blob:http")) ? first.mid(5) : first;
}

// Unlike the method that reads the file, this gives nothing, not an empty list, when the
// dictionary has no tags entry.
std::optional<QStringList> getFinderTags(const QVariantMap& attributes) {
  if (!VXMetaDataStore::importFinderTags()) return std::nullopt;
  const auto it = attributes.constFind(QString::fromLatin1(kUserTagsAttribute));
  if (it == attributes.constEnd()) return std::nullopt;
  bool valid = false;
  QStringList tags = normalizedTags(*it, &valid);
  if (!valid) return std::nullopt;
  return tags;
}

// A title that only repeats the file name or the whole path, ignoring case, tells nothing new and
// yields a null string. For a path without a slash, lastIndexOf gives -1, so the name is the whole
// path.
QString getItemTitleForFile(const QVariantMap& attributes, const QString& path) {
  const QVariant value = attributes.value(QString::fromLatin1(kItemTitleAttribute));
  if (value.typeId() != QMetaType::QString) return {};
  const QString title = value.toString();
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  if (title.compare(name, Qt::CaseInsensitive) == 0 || title.compare(path, Qt::CaseInsensitive) == 0) return {};
  return title;
}

}  // namespace orvix::extraction
