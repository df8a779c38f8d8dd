// GIO's headers use "signals" as a name, which Qt defines as a keyword:
// they come before any Qt header. From the server's headers only types and
// constants are used: every function of its libraries goes through the
// table below (the headers still use deprecated GLib types).
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <gio/gio.h>
#include <libebook/libebook.h>

#include "services/evolution_contacts.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "platform/log.h"

namespace orvix::services {

namespace {

// The run-time name of the library the headers describe; it brings in
// libedataserver and libebook-contacts, whose functions are found through
// its handle too.
constexpr const char* kLibraryName = "libebook-1.2.so.21";
constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
// Every contact: the query that matches any field containing "".
constexpr const char* kAllContacts = "(contains \"x-evolution-any-field\" \"\")";
// The connect call's "wait for the book to go online" in seconds: none.
constexpr guint32 kNoWait = guint32(-1);
// Milliseconds for the one call that asks the bus whether the server runs.
constexpr int kBusCallTimeout = 5000;

struct EBookLibrary {
  decltype(&::e_source_registry_new_sync) registry_new_sync;
  decltype(&::e_source_registry_list_enabled) registry_list_enabled;
  decltype(&::e_source_get_display_name) source_get_display_name;
  decltype(&::e_book_client_connect_sync) book_client_connect_sync;
  decltype(&::e_book_client_get_contacts_sync) book_client_get_contacts_sync;
  decltype(&::e_book_client_get_contact_sync) book_client_get_contact_sync;
  decltype(&::e_contact_inline_local_photos) contact_inline_local_photos;
  decltype(&::e_vcard_to_string) vcard_to_string;
};

template <typename F>
bool resolve(void* handle, const char* name, F* out) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    logWarning(QStringLiteral("%1 has no %2: GNOME's address books are not read")
                   .arg(QLatin1StringView(kLibraryName), QLatin1StringView(name)));
    return false;
  }
  *out = reinterpret_cast<F>(symbol);
  return true;
}

std::optional<EBookLibrary> load() {
  // Never closed: the library registers GObject types, which stay.
  void* h = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    logWarning(QStringLiteral("%1 cannot be loaded (%2): GNOME's address books are not read")
                   .arg(QLatin1StringView(kLibraryName), QString::fromLocal8Bit(why ? why : "unknown error")));
    return std::nullopt;
  }
  EBookLibrary t{};
  const bool ok = resolve(h, "e_source_registry_new_sync", &t.registry_new_sync) &&
                  resolve(h, "e_source_registry_list_enabled", &t.registry_list_enabled) &&
                  resolve(h, "e_source_get_display_name", &t.source_get_display_name) &&
                  resolve(h, "e_book_client_connect_sync", &t.book_client_connect_sync) &&
                  resolve(h, "e_book_client_get_contacts_sync", &t.book_client_get_contacts_sync) &&
                  resolve(h, "e_book_client_get_contact_sync", &t.book_client_get_contact_sync) &&
                  resolve(h, "e_contact_inline_local_photos", &t.contact_inline_local_photos) &&
                  resolve(h, "e_vcard_to_string", &t.vcard_to_string);
  if (!ok) return std::nullopt;
  return t;
}

const EBookLibrary* library() {
  static const std::optional<EBookLibrary> loaded = load();
  return loaded ? &*loaded : nullptr;
}

// One read at a time: the registry and the books are opened and closed by
// each read, and the log stays in order.
std::mutex& readMutex() {
  static std::mutex m;
  return m;
}

QString describe(GError* error) {
  return error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
}

// The text of a contact: its pictures put inline first (the server keeps
// them in files beside the book).
QByteArray cardOf(const EBookLibrary& lib, EContact* contact) {
  GError* error = nullptr;
  if (!lib.contact_inline_local_photos(contact, &error)) g_clear_error(&error);  // the card without its picture
  gchar* text = lib.vcard_to_string(reinterpret_cast<EVCard*>(contact), EVC_FORMAT_VCARD_30);
  QByteArray card(text ? text : "");
  g_free(text);
  return card;
}

// Calls `each` with every enabled address book, opened; false from `each`
// stops. Books that cannot be opened are logged and skipped.
template <typename F>
void forEachBook(const EBookLibrary& lib, F each) {
  GError* error = nullptr;
  ESourceRegistry* registry = lib.registry_new_sync(nullptr, &error);
  if (!registry) {
    logWarning(QStringLiteral("GNOME's address books cannot be listed: %1").arg(describe(error)));
    g_clear_error(&error);
    return;
  }
  GList* sources = lib.registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* s = sources; s; s = s->next) {
    auto* source = static_cast<ESource*>(s->data);
    // No wait for a remote book to go online: its contacts come from the
    // server's copy. (guint32) -1 is "do not wait"; 0 would wait for ever,
    // and a local book never reports itself connected.
    EClient* client = lib.book_client_connect_sync(source, kNoWait, nullptr, &error);
    if (!client) {
      logWarning(QStringLiteral("The address book \"%1\" cannot be opened: %2")
                     .arg(QString::fromUtf8(lib.source_get_display_name(source)), describe(error)));
      g_clear_error(&error);
      continue;
    }
    const bool more = each(source, reinterpret_cast<EBookClient*>(client));
    g_object_unref(client);
    if (!more) break;
  }
  g_list_free_full(sources, g_object_unref);
  g_object_unref(registry);
}

}  // namespace

bool evolutionDataServerRuns() {
  // Only a bus the session names: asked for one without an address, GIO
  // would start a bus of its own.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kRegistryName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeout, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::vector<QByteArray> evolutionContactCards() {
  std::vector<QByteArray> cards;
  if (!evolutionDataServerRuns()) return cards;
  const EBookLibrary* lib = library();
  if (!lib) return cards;
  std::lock_guard lock(readMutex());
  forEachBook(*lib, [&](ESource* source, EBookClient* book) {
    GSList* contacts = nullptr;
    GError* error = nullptr;
    if (!lib->book_client_get_contacts_sync(book, kAllContacts, &contacts, nullptr, &error)) {
      logWarning(QStringLiteral("The address book \"%1\" cannot be read: %2")
                     .arg(QString::fromUtf8(lib->source_get_display_name(source)), describe(error)));
      g_clear_error(&error);
      return true;
    }
    for (GSList* c = contacts; c; c = c->next) {
      QByteArray card = cardOf(*lib, static_cast<EContact*>(c->data));
      if (!card.isEmpty()) cards.push_back(std::move(card));
    }
    g_slist_free_full(contacts, g_object_unref);
    return true;
  });
  return cards;
}

QByteArray evolutionContactCard(const QString& uniqueId) {
  if (uniqueId.isEmpty() || !evolutionDataServerRuns()) return {};
  const EBookLibrary* lib = library();
  if (!lib) return {};
  const QByteArray uid = uniqueId.toUtf8();
  QByteArray card;
  std::lock_guard lock(readMutex());
  forEachBook(*lib, [&](ESource*, EBookClient* book) {
    EContact* contact = nullptr;
    GError* error = nullptr;
    // A book without the contact answers an error: try the next one.
    if (!lib->book_client_get_contact_sync(book, uid.constData(), &contact, nullptr, &error) || !contact) {
      g_clear_error(&error);
      return true;
    }
    card = cardOf(*lib, contact);
    g_object_unref(contact);
    return card.isEmpty();
  });
  return card;
}

}  // namespace orvix::services
