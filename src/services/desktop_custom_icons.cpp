// GIO's headers use "signals" as a name, which Qt defines as a keyword:
// they come first.
#include <gio/gio.h>

#include "services/desktop_custom_icons.h"

#include <QFile>
#include <memory>

namespace orvix::services {
namespace {

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

}  // namespace

DesktopCustomIcon desktopCustomIconForPath(const QString& path) {
  DesktopCustomIcon icon;
  if (path.isEmpty()) return icon;
  std::unique_ptr<GFile, GObjectDeleter> file(g_file_new_for_path(QFile::encodeName(path).constData()));
  std::unique_ptr<GFileInfo, GObjectDeleter> info(
      g_file_query_info(file.get(), "metadata::custom-icon,metadata::custom-icon-name", G_FILE_QUERY_INFO_NONE,
                        nullptr, nullptr));
  if (!info) return icon;
  if (const char* uri = g_file_info_get_attribute_string(info.get(), "metadata::custom-icon"); uri && *uri) {
    // Local pictures only: the URI names a file:// location (or a plain
    // path); anything remote is left alone.
    std::unique_ptr<GFile, GObjectDeleter> picture(
        g_uri_is_valid(uri, G_URI_FLAGS_NONE, nullptr) ? g_file_new_for_uri(uri)
                                                       : (uri[0] == '/' ? g_file_new_for_path(uri) : nullptr));
    if (picture && g_file_is_native(picture.get())) {
      if (char* local = g_file_get_path(picture.get())) {
        icon.file = QFile::decodeName(local);
        g_free(local);
      }
    }
  }
  if (const char* name = g_file_info_get_attribute_string(info.get(), "metadata::custom-icon-name"); name && *name)
    icon.themeName = QString::fromUtf8(name);
  return icon;
}

}  // namespace orvix::services
