/*
 * Opens libcurl on first use, resolves each function the transport needs into one table and runs
 * libcurl's global set-up. load() does all of this and returns a record with either a usable table
 * or the reason for the failure. loaded() keeps that record for the whole process, so both public
 * functions read the same outcome. A failure is kept just like a success: later calls do not try
 * again.
 */
#include "web/transport/curl_library.h"

#include <dlfcn.h>

#include "platform/log.h"

namespace orvix::web {

namespace {

// The run-time name of the library the headers describe (libcurl4's ABI).
constexpr const char* kLibraryName = "libcurl.so.4";

// The table may be used only when ok is true. After a failed load it can be partly filled, and
// error says why.
struct Loaded {
  CurlLibrary table{};
  bool ok = false;
  QString error;
};

// F is deduced from the table's field, so the cast takes its signature from libcurl's own
// declaration. On failure *out is left as it was.
template <typename F>
bool resolve(void* handle, const char* name, F* out, QString* error) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    *error = QStringLiteral("%1 has no %2").arg(QLatin1StringView(kLibraryName), QLatin1StringView(name));
    return false;
  }
  *out = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded l;
  // Never closed: transfers and their thread-local shares may outlive any
  // owner here.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    l.error = QStringLiteral("%1 cannot be loaded: %2")
                  .arg(QLatin1StringView(kLibraryName), QString::fromLocal8Bit(why ? why : "unknown error"));
    logError(l.error);
    return l;
  }
  CurlLibrary& t = l.table;
  QString& e = l.error;
  // The chain stops at the first missing function, which is the one the error names. A field added
  // to CurlLibrary needs a line here too, or it stays null.
  l.ok = resolve(handle, "curl_global_init", &t.global_init, &e) &&
         resolve(handle, "curl_easy_init", &t.easy_init, &e) &&
         resolve(handle, "curl_easy_cleanup", &t.easy_cleanup, &e) &&
         resolve(handle, "curl_easy_setopt", &t.easy_setopt, &e) &&
         resolve(handle, "curl_easy_getinfo", &t.easy_getinfo, &e) &&
         resolve(handle, "curl_easy_strerror", &t.easy_strerror, &e) &&
         resolve(handle, "curl_multi_init", &t.multi_init, &e) &&
         resolve(handle, "curl_multi_cleanup", &t.multi_cleanup, &e) &&
         resolve(handle, "curl_multi_add_handle", &t.multi_add_handle, &e) &&
         resolve(handle, "curl_multi_remove_handle", &t.multi_remove_handle, &e) &&
         resolve(handle, "curl_multi_perform", &t.multi_perform, &e) &&
         resolve(handle, "curl_multi_poll", &t.multi_poll, &e) &&
         resolve(handle, "curl_multi_wakeup", &t.multi_wakeup, &e) &&
         resolve(handle, "curl_multi_info_read", &t.multi_info_read, &e) &&
         resolve(handle, "curl_share_init", &t.share_init, &e) &&
         resolve(handle, "curl_share_cleanup", &t.share_cleanup, &e) &&
         resolve(handle, "curl_share_setopt", &t.share_setopt, &e) &&
         resolve(handle, "curl_slist_append", &t.slist_append, &e) &&
         resolve(handle, "curl_slist_free_all", &t.slist_free_all, &e);
  if (!l.ok) {
    logError(l.error);
    return l;
  }
  // Once per process, before any other call (it is not thread-safe; the
  // static initialisation below runs it once).
  if (const CURLcode code = t.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    l.ok = false;
    l.error = QStringLiteral("libcurl cannot be set up: %1").arg(QString::fromUtf8(t.easy_strerror(code)));
    logError(l.error);
  }
  return l;
}

const Loaded& loaded() {
  // Threads that arrive during the first call wait here until load() has finished.
  static const Loaded l = load();
  return l;
}

}  // namespace

const CurlLibrary* curlLibrary() { return loaded().ok ? &loaded().table : nullptr; }

QString curlLibraryError() { return loaded().error; }

}  // namespace orvix::web
