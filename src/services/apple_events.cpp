/*
 * Decodes the text form of raw data into bytes and turns colon-separated paths, file URLs and
 * tilde paths into POSIX paths; the event descriptor functions just report that they are not
 * available. Raw data arrives as text or as UTF-16 bytes, and coerceToData picks the parser by the
 * value's type. For paths, the one-argument POSIXPath reads the mount table when a volume name may
 * need it and hands over to the two-argument form, which does the conversion.
 */
#include "services/apple_events.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "platform/not_available.h"
#include "services/tilde_paths.h"

namespace orvix::services {

namespace {

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return 0;  // any other character counts as 0
}

// "'****'($" and "$)" as UTF-16 little-endian bytes.
const QByteArray& utf16Prefix() {
  // The explicit size is needed because the literal holds zero bytes; without it the array would
  // end after the first quote.
  static const QByteArray prefix = QByteArray("'\0*\0*\0*\0*\0'\0(\0$\0", 16);
  return prefix;
}
const QByteArray& utf16Suffix() {
  static const QByteArray suffix = QByteArray("$\0)\0", 4);
  return suffix;
}

}  // namespace

std::optional<QByteArray> rawDataFromText(const QString& text) {
  // The prefix takes 8 units and the suffix 2. The length test also keeps them apart: in
  // "'rdat'($)" both would match while sharing the one "$".
  if (text.size() <= 10) return std::nullopt;
  if (!text.startsWith(QLatin1String("'rdat'($")) && !text.startsWith(QLatin1String("'****'($"))) return std::nullopt;
  if (!text.endsWith(QLatin1String("$)"))) return std::nullopt;
  // "'rdat'($48690A$)" has 16 units, so count is 3 and the bytes are 48 69 0A. An odd last digit
  // is dropped; a single digit alone gives an empty array, not nullopt.
  const qsizetype count = (text.size() - 10) / 2;
  QByteArray bytes(count, Qt::Uninitialized);
  const char16_t* digits = reinterpret_cast<const char16_t*>(text.utf16()) + 8;
  for (qsizetype i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(hexDigit(digits[2 * i]) << 4 | hexDigit(digits[2 * i + 1]));
  }
  return bytes;
}

std::optional<QByteArray> rawDataFromUTF16LittleEndian(const QByteArray& data) {
  if (data.size() <= 20 || !data.startsWith(utf16Prefix()) || !data.endsWith(utf16Suffix())) return std::nullopt;
  // One byte of the result takes two hex digits of two bytes each, after 16 bytes of prefix and
  // before 4 of suffix.
  const qsizetype count = (data.size() - 20) / 4;
  auto unit = [&](qsizetype offset) {
    // The casts to uint8_t keep a byte of 0x80 or above from being sign-extended and spilling into
    // the other half of the unit.
    return static_cast<char16_t>(static_cast<uint8_t>(data[offset]) | static_cast<uint8_t>(data[offset + 1]) << 8);
  };
  QByteArray bytes(count, Qt::Uninitialized);
  for (qsizetype i = 0; i < count; ++i) {
    const qsizetype at = 16 + 4 * i;
    bytes[i] = static_cast<char>(hexDigit(unit(at)) << 4 | hexDigit(unit(at + 2)));
  }
  return bytes;
}

PlistValue coerceToData(const PlistValue& value) {
  if (value.isString()) {
    if (std::optional<QByteArray> bytes = rawDataFromText(value.toString())) return PlistValue(*bytes);
  } else if (value.isData()) {
    if (std::optional<QByteArray> bytes = rawDataFromUTF16LittleEndian(value.toData())) return PlistValue(*bytes);
  }
  return value;
}

QString stringByExpandingTildeInPath(const QString& path) { return expandTildeInPath(path); }

QStringList mountPoints() {
  QStringList points;
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  // Without the mount table the list is empty, and POSIXPath then places any volume name at the
  // root.
  if (!file.open(QIODevice::ReadOnly)) return points;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // This also skips the empty piece after the last newline.
    if (fields.size() < 5) continue;
    // The mount point is the fifth field, with blanks and backslashes as
    // three-digit octal escapes.
    const QByteArray& escaped = fields[4];
    QByteArray point;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
      // An escape needs three characters after the backslash: "My\040Disk" becomes "My Disk",
      // octal 40 being the blank. If they are not octal digits, the backslash is kept as it is.
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        bool ok = false;
        const int c = escaped.mid(i + 1, 3).toInt(&ok, 8);
        if (ok) {
          point.append(static_cast<char>(c));
          i += 3;
          continue;
        }
      }
      point.append(escaped[i]);
    }
    points.append(QFile::decodeName(point));
  }
  return points;
}

QString POSIXPath(const QString& path) {
  // These are the cases that the other overload settles without looking at the mounts, so the
  // mount table is not read for them. Keep the two in step when adding a case.
  if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~')) ||
      !path.contains(QLatin1Char(':')) || path.startsWith(QLatin1String("file:///"))) {
    return POSIXPath(path, QStringList());
  }
  return POSIXPath(path, mountPoints());
}

QString POSIXPath(const QString& path, const QStringList& mounts) {
  if (path.isEmpty()) return path;
  if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('~'))) return stringByExpandingTildeInPath(path);
  // This has to come before the colon test, because the URL itself contains a colon.
  if (path.startsWith(QLatin1String("file:///"))) {
    const QUrl url(path);
    if (url.isValid() && url.isLocalFile()) return url.toLocalFile();
    return QStringLiteral("/") + path;
  }
  if (path.contains(QLatin1Char(':'))) {
    QStringList components = path.split(QLatin1Char(':'));
    if (components.size() > 1 && components.last().isEmpty()) components.removeLast();  // a folder
    // The swap is done before the join, so the slashes that the join adds stay: "Disk:a/b:c" ends
    // in "a:b/c".
    for (QString& component : components) component.replace(QLatin1Char('/'), QLatin1Char(':'));
    const QString volume = components.takeFirst();
    const QString rest = components.join(QLatin1Char('/'));
    // A leading colon makes the path relative to the current folder.
    if (volume.isEmpty()) return rest;
    QString root = QStringLiteral("/");
    for (const QString& mount : mounts) {
      // The first matching mount point wins when several end in the same name.
      if (mount != QLatin1String("/") && QFileInfo(mount).fileName() == volume) {
        root = mount.endsWith(QLatin1Char('/')) ? mount : mount + QLatin1Char('/');
        break;
      }
    }
    // A volume named alone gives its mount point without the closing slash, "Backup:" for example
    // "/media/me/Backup"; the root keeps its slash.
    if (rest.isEmpty()) return root.size() > 1 ? root.chopped(1) : root;
    return root + rest;
  }
  return QStringLiteral("/") + path;
}

std::optional<AppleEventDescriptor> appleEventDescriptor(const PlistValue&, Error* error) {
  setNotAvailable(error);
  return std::nullopt;
}

std::optional<AppleEventDescriptor> descriptorWithPath(const QString&, Error* error) {
  setNotAvailable(error);
  return std::nullopt;
}

std::optional<AppleEventDescriptor> createAppleEventWithEventID(uint32_t, uint32_t, const QString&, const QString&,
                                                                Error* error) {
  setNotAvailable(error);
  return std::nullopt;
}

// There is no error argument here, so the null value is all the caller learns.
PlistValue objectValue(const AppleEventDescriptor&) { return PlistValue(); }

PlistValue processInformationFromDescriptor(const AppleEventDescriptor&) { return PlistValue(); }

bool initializeDebugLogging() { return false; }

bool initializePropertySpecifierHandler() { return false; }

}  // namespace orvix::services
