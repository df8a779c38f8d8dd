// GIO's headers use "signals" as a name, which Qt defines as a keyword:
// they come before any Qt header. From the server's headers only types and
// constants are used: every function of its libraries goes through the
// table below (the headers still use deprecated GLib types).
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include <gio/gio.h>
#include <libebook/libebook.h>

#include "services/evolution_contacts.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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
  decltype(&::e_source_get_uid) source_get_uid;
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
                  resolve(h, "e_source_get_uid", &t.source_get_uid) &&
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

// Runs `work` on a thread of its own whose thread-default main context is a
// private one, so that whatever main loop the library iterates inside its
// calls dispatches only the library's own sources. The caller waits on a
// condition variable: no event loop of its thread runs and no lock is held
// while the library works. After the read limit the work is cancelled and
// left to end on its own (the library does not pass the cancellation to
// every call it makes), and nothing is answered. `work` holds nothing of
// the caller's: it may outlive the call.
template <typename R, typename F>
std::optional<R> onPrivateContext(F work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    R result{};
    GCancellable* cancellable = g_cancellable_new();
    ~Shared() { g_object_unref(cancellable); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread thread([shared, work = std::move(work)]() mutable {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    R r = work(shared->cancellable);
    // Sources the library left behind (replies, idle callbacks) run here,
    // on its own context, before the context goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(r);
    shared->finished = true;
    shared->done.notify_all();
  });
  bool inTime;
  {
    std::unique_lock lock(shared->mutex);
    inTime = shared->done.wait_for(lock, std::chrono::seconds(kEvolutionReadLimitSeconds),
                                   [&] { return shared->finished; });
  }
  if (inTime) {
    thread.join();
    return std::move(shared->result);
  }
  g_cancellable_cancel(shared->cancellable);
  thread.detach();
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    logWarning(QStringLiteral("GNOME's address books did not answer within %1 s: their contacts are not read")
                   .arg(kEvolutionReadLimitSeconds));
  return std::nullopt;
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

// Calls `each` with every enabled address book, opened (null when it could
// not be opened, which is logged); false from `each` stops. False when the
// registry could not be reached.
template <typename F>
bool forEachBook(const EBookLibrary& lib, GCancellable* cancellable, F each) {
  GError* error = nullptr;
  ESourceRegistry* registry = lib.registry_new_sync(cancellable, &error);
  if (!registry) {
    if (!g_cancellable_is_cancelled(cancellable))
      logWarning(QStringLiteral("GNOME's address books cannot be listed: %1").arg(describe(error)));
    g_clear_error(&error);
    return false;
  }
  GList* sources = lib.registry_list_enabled(registry, E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* s = sources; s; s = s->next) {
    auto* source = static_cast<ESource*>(s->data);
    // No wait for a remote book to go online: its contacts come from the
    // server's copy. (guint32) -1 is "do not wait"; 0 would wait for ever,
    // and a local book never reports itself connected.
    EClient* client = lib.book_client_connect_sync(source, kNoWait, cancellable, &error);
    if (!client && !g_cancellable_is_cancelled(cancellable))
      logWarning(QStringLiteral("The address book \"%1\" cannot be opened: %2")
                     .arg(QString::fromUtf8(lib.source_get_display_name(source)), describe(error)));
    g_clear_error(&error);
    const bool more = each(source, reinterpret_cast<EBookClient*>(client));
    if (client) g_object_unref(client);
    if (!more) break;
  }
  g_list_free_full(sources, g_object_unref);
  g_object_unref(registry);
  return true;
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

EvolutionRead readEvolutionContacts() {
  if (!evolutionDataServerRuns()) return {};
  const EBookLibrary* lib = library();
  if (!lib) return {};
  std::optional<EvolutionRead> read = onPrivateContext<EvolutionRead>([lib](GCancellable* cancellable) {
    EvolutionRead r;
    r.reached = forEachBook(*lib, cancellable, [&](ESource* source, EBookClient* book) {
      EvolutionBook b;
      b.sourceUid = QString::fromUtf8(lib->source_get_uid(source));
      b.name = QString::fromUtf8(lib->source_get_display_name(source));
      GSList* contacts = nullptr;
      GError* error = nullptr;
      if (book && lib->book_client_get_contacts_sync(book, kAllContacts, &contacts, cancellable, &error)) {
        b.read = true;
        for (GSList* c = contacts; c; c = c->next) {
          QByteArray card = cardOf(*lib, static_cast<EContact*>(c->data));
          if (!card.isEmpty()) b.cards.push_back(std::move(card));
        }
        g_slist_free_full(contacts, g_object_unref);
      } else if (book && !g_cancellable_is_cancelled(cancellable)) {
        logWarning(QStringLiteral("The address book \"%1\" cannot be read: %2").arg(b.name, describe(error)));
      }
      g_clear_error(&error);
      r.books.push_back(std::move(b));
      return !g_cancellable_is_cancelled(cancellable);
    });
    // A read cut short by the time limit is no answer of the registry.
    if (g_cancellable_is_cancelled(cancellable)) r = EvolutionRead{};
    return r;
  });
  return read ? std::move(*read) : EvolutionRead{};
}

std::vector<QByteArray> evolutionContactCards() {
  std::vector<QByteArray> cards;
  for (EvolutionBook& book : readEvolutionContacts().books)
    for (QByteArray& card : book.cards) cards.push_back(std::move(card));
  return cards;
}

QByteArray evolutionContactCard(const QString& uniqueId) {
  if (uniqueId.isEmpty() || !evolutionDataServerRuns()) return {};
  const EBookLibrary* lib = library();
  if (!lib) return {};
  const QByteArray uid = uniqueId.toUtf8();
  std::optional<QByteArray> found = onPrivateContext<QByteArray>([lib, uid](GCancellable* cancellable) {
    QByteArray card;
    forEachBook(*lib, cancellable, [&](ESource*, EBookClient* book) {
      EContact* contact = nullptr;
      GError* error = nullptr;
      // A book without the contact answers an error: try the next one.
      if (!book || !lib->book_client_get_contact_sync(book, uid.constData(), &contact, cancellable, &error) ||
          !contact) {
        g_clear_error(&error);
        return !g_cancellable_is_cancelled(cancellable);
      }
      card = cardOf(*lib, contact);
      g_object_unref(contact);
      return card.isEmpty();
    });
    return card;
  });
  return found ? *found : QByteArray();
}

}  // namespace orvix::services
