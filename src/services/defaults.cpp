/*
 * Keeps the settings of one domain in an XML property-list file, with a cached copy in memory. A
 * read checks the file's stamp and parses the file again when the stamp has changed, so changes by
 * other processes are picked up. A write takes the object's mutex and then a lock file, reads the
 * file afresh, changes one key and puts a complete new file in place by renaming. The typed
 * getters convert whatever value the cache holds, and their overloads with a fallback decide when
 * a value counts as absent.
 */
#include "services/defaults.h"

#include "platform/log.h"
#include "services/defaults_hook.h"
#include "services/property_list.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace orvix::services {
namespace {

// How long a write waits for another process's write to finish.
constexpr int kLockAttempts = 500;           // × 10 ms = 5 s
constexpr useconds_t kLockPollMicroseconds = 10000;

// Tells one version of the file from another. Replacing the file by renaming shows in the inode,
// and editing it in place shows in the time or size. Stamps of a missing file are equal, so its
// empty dictionary stays cached until a file appears.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modifiedNanoseconds = 0;
  off_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QByteArray& path) {
  struct stat st;
  if (::stat(path.constData(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, st.st_size};
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The file's dictionary; nullopt when the file exists but is no property
// list with a dictionary at its root; an empty map when it is missing.
std::optional<QVariantMap> readFile(const QString& path, bool* missing) {
  QFile file(path);
  *missing = false;
  if (!file.open(QIODevice::ReadOnly)) {
    *missing = !file.exists();
    return *missing ? std::optional<QVariantMap>(QVariantMap()) : std::nullopt;
  }
  const QByteArray bytes = file.readAll();
  // A zero-length file counts as damaged, unlike a missing one, which reads as an empty
  // dictionary.
  if (bytes.isEmpty()) return std::nullopt;
  std::optional<QVariant> root = propertyListFromData(bytes);
  if (!root || root->metaType().id() != QMetaType::QVariantMap) return std::nullopt;
  return root->toMap();
}

// write() may accept just part of the bytes, so the loop goes on from where it stopped. A signal
// leads to a retry; a result of 0 counts as failure, which keeps the loop from spinning. After an
// error errno is left for the caller to report.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

bool makeFolder(const QByteArray& folder) {
  // Creates every missing component, private to the user.
  for (qsizetype i = 1; i <= folder.size(); ++i) {
    // A component ends at a slash or at the end of the text: "/a/b" makes "/a", then "/a/b".
    // Counting from 1 passes over the root slash.
    if (i < folder.size() && folder[i] != '/') continue;
    const QByteArray part = folder.left(i);
    // Folders that already exist are fine, which also covers another process creating the same one
    // at this moment.
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// NSString-style readings of text.
bool boolOfText(const QString& s) {
  // After blanks, one sign and leading zeros, the next character decides. "007" and "Yes" are
  // true; "-0", "no" and the empty text are false, and so is "0.5", because a point follows the
  // zero.
  qsizetype i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r')) ++i;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
  while (i < s.size() && s[i] == u'0') ++i;
  if (i >= s.size()) return false;
  const char16_t c = s[i].unicode();
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

double doubleOfText(const QString& s) {
  const QByteArray utf8 = s.trimmed().toUtf8();
  // "12 px" gives 12. The text "nan" gives NaN, which the getters with a floating-point fallback
  // check for.
  return std::strtod(utf8.constData(), nullptr);  // the leading number, 0 when none
}

int64_t integerOfText(const QString& s) {
  const QByteArray utf8 = s.trimmed().toUtf8();
  errno = 0;
  // Base 10 is fixed, so "010" is 10 and not octal; "3.9" gives 3 and text without a leading
  // number gives 0.
  return std::strtoll(utf8.constData(), nullptr, 10);  // saturates at the limits
}

// Bool counts as a number, so a stored true reads as 1 through the numeric getters.
bool isNumber(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Bool:
      return true;
    default:
      return false;
  }
}

// The number reading of a value, nullopt when it has none.
std::optional<double> doubleOf(const QVariant& v) {
  if (isNumber(v)) return v.toDouble();
  // Text has a number reading even when it holds no digits: "abc" gives 0, not nullopt, so a
  // caller's fallback does not apply to it.
  if (v.metaType().id() == QMetaType::QString) return doubleOfText(v.toString());
  return std::nullopt;
}

}  // namespace

// The mutex guards values, stamp and loaded, which are mutable because const getters refresh the
// cache. The domain and both paths are set in the constructor and read without the lock.
struct Defaults::State {
  QString domain;
  QString path;
  QByteArray nativePath;
  mutable std::mutex mutex;
  mutable QVariantMap values;
  mutable FileStamp stamp;
  mutable bool loaded = false;

  // Brings the cached values up to the file on disk. Caller holds mutex.
  void refresh(bool force) const {
    // The stamp is taken before the file is read. If the file is replaced in between, the older
    // stamp is the one remembered, and the next read loads again.
    const FileStamp now = stampOf(nativePath);
    if (loaded && !force && now == stamp) return;
    bool missing = false;
    std::optional<QVariantMap> read = readFile(path, &missing);
    if (!read) {
      // Warns on the first load or when the file has changed, so forced reloads of the same
      // damaged file do not repeat the message.
      if (!loaded || !(now == stamp))
        logWarning(QStringLiteral("The settings file %1 is damaged; its settings read as absent until it is replaced.")
                       .arg(path));
      values.clear();
    } else {
      values = std::move(*read);
    }
    // The stamp is kept for a damaged file too, so later reads do not parse it again until it
    // changes.
    stamp = now;
    loaded = true;
  }

  QVariant value(const QString& key) const {
    std::lock_guard lock(mutex);
    refresh(false);
    return values.value(key);
  }

  // One locked read-modify-write of the file. value invalid removes key.
  bool write(const QString& key, const QVariant& value) {
    // The mutex orders threads that share this object; the lock file orders other processes. It is
    // held during the wait for that file, so readers of this object wait as well.
    std::lock_guard lock(mutex);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (!makeFolder(QFile::encodeName(path.left(slash)))) {
      logError(QStringLiteral("Cannot create the settings folder of %1: %2").arg(path, errnoText(errno)));
      return false;
    }
    // The lock sits on a file of its own because each write replaces the settings file. A lock on
    // the settings file would stay with the replaced inode, and a second writer could lock the new
    // one meanwhile.
    const QByteArray lockPath = nativePath + ".lock";
    const int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
      logError(QStringLiteral("Cannot open the settings lock %1: %2").arg(QFile::decodeName(lockPath), errnoText(errno)));
      return false;
    }
    bool locked = false;
    for (int attempt = 0; attempt < kLockAttempts && !locked; ++attempt) {
      // Trying without blocking and sleeping in between limits the wait; a plain LOCK_EX could
      // hang for as long as another process keeps the lock.
      if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) locked = true;
      else if (errno == EWOULDBLOCK || errno == EINTR) ::usleep(kLockPollMicroseconds);
      else break;
    }
    if (!locked) {
      logError(QStringLiteral("Cannot lock the settings file %1; the setting \"%2\" was not written.").arg(path, key));
      ::close(lockFd);
      return false;
    }
    const bool ok = writeLocked(key, value);
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return ok;
  }

  // Runs with the mutex and the file lock held. It starts from the file and not from the cache, so
  // keys that another process has just written survive.
  bool writeLocked(const QString& key, const QVariant& value) {
    bool missing = false;
    std::optional<QVariantMap> current = readFile(path, &missing);
    if (!current) {
      // The damaged file is moved away before a new one is started from an empty dictionary. If it
      // cannot be moved, nothing is written over it.
      if (!moveDamagedFileAside()) return false;
      current = QVariantMap();
    }
    if (value.isValid()) {
      // An unchanged value costs no write. The types are compared as well because QVariant finds
      // an integer 1 equal to a double 1.0, and that change of type has to reach the file.
      if (current->contains(key) && current->value(key) == value && current->value(key).metaType() == value.metaType()) {
        values = *current;
        stamp = stampOf(nativePath);
        loaded = true;
        return true;
      }
      current->insert(key, value);
    } else if (current->remove(key) == 0) {
      // Removing an absent key succeeds without a write; the cache still takes over what was just
      // read.
      values = *current;
      stamp = stampOf(nativePath);
      loaded = true;
      return true;
    }
    const QByteArray bytes = xmlPropertyListFromValue(QVariant(*current));
    // Checked before any temporary file exists, so a value that cannot be stored leaves the old
    // file untouched.
    if (bytes.isEmpty()) {
      logError(QStringLiteral("The setting \"%1\" has no property-list form and was not written.").arg(key));
      return false;
    }
    // mkostemp fills in the X characters in place. The temporary file lies beside the settings
    // file because rename() replaces a file in one step only within one file system.
    QByteArray temporary = nativePath + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      logError(QStringLiteral("Cannot write the settings file %1: %2").arg(path, errnoText(errno)));
      return false;
    }
    // The bytes reach the disk before the rename; otherwise a crash could leave the settings name
    // on an incomplete file.
    const bool written = writeAll(fd, bytes) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    // Saved at once, since close() may change errno.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), nativePath.constData()) != 0) {
      const int error = written ? errno : writeError;
      ::unlink(temporary.constData());
      logError(QStringLiteral("Cannot write the settings file %1: %2").arg(path, errnoText(error)));
      return false;
    }
    // The rename itself is an entry in the folder, and syncing the folder makes it last through a
    // crash. A failure here does not fail the write.
    syncFolder();
    values = std::move(*current);
    stamp = stampOf(nativePath);
    loaded = true;
    return true;
  }

  bool moveDamagedFileAside() {
    for (int n = 1; n < 1000; ++n) {
      // Tries ".damaged", then ".damaged-2", ".damaged-3" and so on up to 999. Names in use are
      // passed over because rename() would replace the earlier copy.
      const QByteArray aside = nativePath + ".damaged" + (n == 1 ? QByteArray() : "-" + QByteArray::number(n));
      if (::access(aside.constData(), F_OK) == 0) continue;
      if (::rename(nativePath.constData(), aside.constData()) != 0) break;
      logWarning(QStringLiteral("The damaged settings file %1 was kept as %2.").arg(path, QFile::decodeName(aside)));
      return true;
    }
    logError(QStringLiteral("Cannot move the damaged settings file %1 aside: %2").arg(path, errnoText(errno)));
    return false;
  }

  void syncFolder() const {
    const qsizetype slash = nativePath.lastIndexOf('/');
    // For a file directly under the root the slash is at 0, and taking one character gives "/"
    // instead of an empty path.
    const int fd = ::open(nativePath.left(slash > 0 ? slash : 1).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }
};

QString Defaults::defaultsFolder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one, so the folder does not depend on the
  // working directory.
  if (base.isEmpty() || !base.startsWith(u'/')) base = qEnvironmentVariable("HOME") + QStringLiteral("/.config");
  return base + QStringLiteral("/orvixvesmor");
}

Defaults& Defaults::standard() {
  // Built on the first call, which C++ makes safe between threads; its callers share one cache and
  // one mutex.
  static Defaults store(QString::fromLatin1(StandardDefaultsDomain));
  return store;
}

// Works out the paths without touching the disk; the file is first looked at by a read or a write.
Defaults::Defaults(const QString& domain, const QString& folder) : d_(std::make_unique<State>()) {
  d_->domain = domain;
  d_->path = (folder.isEmpty() ? defaultsFolder() : folder) + u'/' + domain + QStringLiteral(".plist");
  d_->nativePath = QFile::encodeName(d_->path);
}

// Defined here because unique_ptr needs the complete State to delete it.
Defaults::~Defaults() = default;

QString Defaults::domain() const { return d_->domain; }
QString Defaults::path() const { return d_->path; }

bool Defaults::hasValue(const QString& key) const { return d_->value(key).isValid(); }
QVariant Defaults::objectForKey(const QString& key) const { return d_->value(key); }

QVariantMap Defaults::dictionaryRepresentation() const {
  std::lock_guard lock(d_->mutex);
  d_->refresh(false);
  return d_->values;
}

// Forces a reload even when the stamp is unchanged. There is nothing to flush, as setters write to
// disk before they return.
bool Defaults::synchronize() {
  std::lock_guard lock(d_->mutex);
  d_->refresh(true);
  return true;
}

bool Defaults::boolForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  if (isNumber(v)) return v.toDouble() != 0;
  if (v.metaType().id() == QMetaType::QString) return boolOfText(v.toString());
  return false;
}

int64_t Defaults::integerForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
      const double x = v.toDouble();
      if (std::isnan(x)) return 0;
      // Converting a double outside the int64_t range is undefined in C++, so both ends are
      // clamped first. The constant is 2^63, one more than INT64_MAX. Values in range lose their
      // fraction: -2.7 gives -2.
      if (x >= 9.2233720368547758e18) return INT64_MAX;
      if (x <= -9.2233720368547758e18) return INT64_MIN;
      return int64_t(x);
    }
    case QMetaType::QString:
      return integerOfText(v.toString());
    default:
      return isNumber(v) ? v.toLongLong() : 0;
  }
}

double Defaults::doubleForKey(const QString& key) const { return doubleOf(d_->value(key)).value_or(0.0); }
float Defaults::floatForKey(const QString& key) const { return float(doubleForKey(key)); }

QString Defaults::stringForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  if (v.metaType().id() == QMetaType::QString) return v.toString();
  // QVariant would turn a Bool into "true" or "false", so the digits are written out here.
  if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  if (isNumber(v)) return v.toString();
  // A null string marks a value with no text form, and the overload with a fallback relies on it.
  return QString();
}

// Arrays, dictionaries, data and dates are not converted from other types: a value of another type
// reads like an absent one.
QVariantList Defaults::arrayForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  return v.metaType().id() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap Defaults::dictionaryForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray Defaults::dataForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QDateTime Defaults::dateForKey(const QString& key) const {
  const QVariant v = d_->value(key);
  return v.metaType().id() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

// The fallback stands for an absent key. A stored array, which has no Bool reading, gives false
// and not the fallback; the integer overload likewise gives 0.
bool Defaults::boolForKey(const QString& key, bool fallback) const {
  return hasValue(key) ? boolForKey(key) : fallback;
}

int64_t Defaults::integerForKey(const QString& key, int64_t fallback) const {
  return hasValue(key) ? integerForKey(key) : fallback;
}

float Defaults::floatForKey(const QString& key, float fallback) const {
  if (!hasValue(key)) return fallback;
  const float value = floatForKey(key);
  return std::isnan(value) ? fallback : value;
}

// Unlike the Bool and integer overloads, this one also uses the fallback for a stored value
// without a number reading, such as an array, and for NaN.
double Defaults::doubleForKey(const QString& key, double fallback) const {
  const std::optional<double> value = doubleOf(d_->value(key));
  return value && !std::isnan(*value) ? *value : fallback;
}

QString Defaults::stringForKey(const QString& key, const QString& fallback) const {
  const QString value = stringForKey(key);
  return value.isNull() ? fallback : value;
}

QVariant Defaults::objectForKey(const QString& key, const QVariant& fallback) const {
  const QVariant value = d_->value(key);
  return value.isValid() ? value : fallback;
}

bool Defaults::setValue(const QVariant& value, const QString& key) {
  // A variant holding a null string is itself valid, so without this check it would be stored as
  // text instead of removing the key.
  if (value.metaType().id() == QMetaType::QString && value.toString().isNull()) return d_->write(key, QVariant());
  return d_->write(key, value);
}

bool Defaults::setString(const QString& value, const QString& key) {
  return d_->write(key, value.isNull() ? QVariant() : QVariant(value));
}

bool Defaults::setBool(bool value, const QString& key) { return d_->write(key, QVariant(value)); }
// The cast fixes the variant's type as LongLong, also where int64_t is a plain long.
bool Defaults::setInteger(int64_t value, const QString& key) { return d_->write(key, QVariant(qint64(value))); }
bool Defaults::setDouble(double value, const QString& key) { return d_->write(key, QVariant(value)); }
bool Defaults::removeObjectForKey(const QString& key) { return d_->write(key, QVariant()); }

// Answers true once: an absent key counts as true, and the false stored here makes later calls
// answer false until the key is set or removed again.
bool Defaults::shouldInstallItemForKey(const QString& key) {
  if (!boolForKey(key, true)) return false;
  setBool(false, key);
  return true;
}

bool Defaults::setShouldInstallItem(bool value, const QString& key) { return setBool(value, key); }

void installStandardDefaultsReader() {
  // nullopt keeps an absent key apart from a stored false. The standard store is built when the
  // reader first runs, not when it is installed.
  setBoolDefaultReader([](const QString& key) -> std::optional<bool> {
    Defaults& store = Defaults::standard();
    if (!store.hasValue(key)) return std::nullopt;
    return store.boolForKey(key);
  });
}

}  // namespace orvix::services
