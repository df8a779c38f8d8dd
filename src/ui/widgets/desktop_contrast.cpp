// GIO's headers use "signals" as a name, which Qt defines as a keyword:
// they come first.
#include <gio/gio.h>

#include "ui/widgets/desktop_contrast.h"

#include <utility>

namespace orvix::ui {
namespace {

constexpr char kSchema[] = "org.gnome.desktop.a11y.interface";
constexpr char kKey[] = "high-contrast";

struct ContrastSetting {
  GSettings* settings = nullptr;  // null: the schema or its key is missing
  std::function<void(bool)> handler;
};

ContrastSetting& setting() {
  static ContrastSetting s;
  static bool made = false;
  if (made) return s;
  made = true;
  // g_settings_new aborts on a schema that is not installed: look it up
  // first, with its key.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema) return s;
  const bool hasKey = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  if (!hasKey) return s;
  s.settings = g_settings_new(kSchema);
  g_signal_connect(s.settings, "changed::high-contrast", G_CALLBACK(+[](GSettings* settings, gchar*, gpointer) {
                     const bool value = g_settings_get_boolean(settings, kKey);
                     if (setting().handler) setting().handler(value);
                   }),
                   nullptr);
  // GSettings reports changes only of keys that were read once.
  g_settings_get_boolean(s.settings, kKey);
  return s;
}

}  // namespace

bool desktopHighContrast() {
  ContrastSetting& s = setting();
  return s.settings && g_settings_get_boolean(s.settings, kKey);
}

void setDesktopHighContrastHandler(std::function<void(bool)> handler) { setting().handler = std::move(handler); }

}  // namespace orvix::ui
