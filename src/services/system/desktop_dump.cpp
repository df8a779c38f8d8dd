/*
 * Writes a property-list value to a named file in a folder or on the desktop: strings as UTF-8,
 * data as it is, containers as XML.
 */
#include "services/system/desktop_dump.h"

#include <QDir>
#include <QFile>

#include "platform/atomic_file.h"
#include "text/paths.h"

namespace orvix::services {

bool dumpToFolderWithFilename(const PlistValue& value, const QString& folder, const QString& filename) {
  // The name must be a single path part, which keeps the file directly in the folder: "../a" is
  // refused, "a..b" passes.
  if (filename.isEmpty() || filename == QLatin1String(".") || filename == QLatin1String("..") ||
      filename.contains(QLatin1Char('/')) || folder.isEmpty()) {
    return false;
  }
  QByteArray bytes;
  switch (value.type()) {
    case PlistValue::Type::String:
      bytes = value.toString().toUtf8();
      break;
    case PlistValue::Type::Data:
      bytes = value.toData();
      break;
    case PlistValue::Type::Array:
    case PlistValue::Type::Dictionary:
      bytes = xmlPlistData(value);
      // Only containers stop here; an empty string or empty data goes on to be written.
      if (bytes.isEmpty()) return false;
      break;
    default:
      return false;
  }
  return writeFileAtomically(QDir(folder).filePath(filename), bytes, nullptr, kUserFileMode);
}

bool dumpToDesktopWithFilename(const PlistValue& value, const QString& filename) {
  return dumpToFolderWithFilename(value, text::userDesktopFolder(), filename);
}

}  // namespace orvix::services
