/*
 * Loads libheif and libavformat at run time and hands out tables of their functions, so the
 * program starts without them. Each accessor runs its loader on first use: open gets the library,
 * resolve fills the table entry by entry, and a failure at either step is logged and leaves the
 * caller with a null pointer.
 */
#include "extraction/media_metadata/media_libraries.h"

#include <dlfcn.h>

#include <QString>
#include <optional>

#include "platform/log.h"

namespace orvix::extraction {
namespace {

// The run-time names of the libraries the headers describe.
constexpr const char* kHeifName = "libheif.so.1";
// The loader looks for exactly this name, so another major number does not satisfy it. The
// function types come from the headers, so change the two together.
constexpr const char* kAVFormatName = "libavformat.so.59";

// Resolves `name` in the library (and the libraries it brought in).
template <typename F>
bool resolve(void* handle, const char* library, const char* name, F* out) {
  // The pointer takes its type from the table field and nothing compares it with the real
  // function, so a wrong field type shows only when the function is called.
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    logWarning(QStringLiteral("%1 has no %2: such files give no metadata")
                   .arg(QLatin1StringView(library), QLatin1StringView(name)));
    return false;
  }
  *out = reinterpret_cast<F>(symbol);
  return true;
}

// Never closed: the tables live as long as the process.
void* open(const char* library) {
  // RTLD_NOW makes unresolved functions fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving other libraries.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading the message also clears it, so it is fetched once; it may be null.
    const char* why = ::dlerror();
    logWarning(QStringLiteral("%1 cannot be loaded (%2): such files give no metadata")
                   .arg(QLatin1StringView(library), QString::fromLocal8Bit(why ? why : "unknown error")));
  }
  return handle;
}

std::optional<HeifLibrary> loadHeif() {
  void* h = open(kHeifName);
  if (!h) return std::nullopt;
  HeifLibrary t{};
  const char* n = kHeifName;
  // The chain stops at the first missing function, so one warning is logged and a partly filled
  // table is never returned.
  const bool ok = resolve(h, n, "heif_context_alloc", &t.context_alloc) &&
                  resolve(h, n, "heif_context_free", &t.context_free) &&
                  resolve(h, n, "heif_context_read_from_file", &t.context_read_from_file) &&
                  resolve(h, n, "heif_context_get_primary_image_handle", &t.context_get_primary_image_handle) &&
                  resolve(h, n, "heif_image_handle_release", &t.image_handle_release) &&
                  resolve(h, n, "heif_image_handle_get_number_of_metadata_blocks",
                          &t.image_handle_get_number_of_metadata_blocks) &&
                  resolve(h, n, "heif_image_handle_get_list_of_metadata_block_IDs",
                          &t.image_handle_get_list_of_metadata_block_IDs) &&
                  resolve(h, n, "heif_image_handle_get_metadata_type", &t.image_handle_get_metadata_type) &&
                  resolve(h, n, "heif_image_handle_get_metadata_content_type",
                          &t.image_handle_get_metadata_content_type) &&
                  resolve(h, n, "heif_image_handle_get_metadata_size", &t.image_handle_get_metadata_size) &&
                  resolve(h, n, "heif_image_handle_get_metadata", &t.image_handle_get_metadata);
  if (!ok) return std::nullopt;
  return t;
}

std::optional<AVFormatLibrary> loadAVFormat() {
  void* h = open(kAVFormatName);
  if (!h) return std::nullopt;
  AVFormatLibrary t{};
  const char* n = kAVFormatName;
  const bool ok = resolve(h, n, "avformat_alloc_context", &t.alloc_context) &&
                  resolve(h, n, "avformat_open_input", &t.open_input) &&
                  resolve(h, n, "avformat_close_input", &t.close_input) &&
                  resolve(h, n, "avformat_free_context", &t.free_context) &&
                  resolve(h, n, "av_dict_get", &t.dict_get) && resolve(h, n, "av_dict_set", &t.dict_set) &&
                  resolve(h, n, "av_dict_free", &t.dict_free) && resolve(h, n, "av_log_set_level", &t.log_set_level);
  // Must come before the call below, which goes through a pointer that is null if resolving
  // failed.
  if (!ok) return std::nullopt;
  // Its messages would go to standard error, whose lines the robot reads.
  t.log_set_level(AV_LOG_QUIET);
  return t;
}

}  // namespace

// The static is set up once, even with several threads calling. A failure is remembered too: the
// warning is not repeated, and a library installed later is noticed only after a restart. The
// table belongs to this function, so callers must not delete it.
const HeifLibrary* heifLibrary() {
  static const std::optional<HeifLibrary> library = loadHeif();
  return library ? &*library : nullptr;
}

// Works like heifLibrary; in addition, the log level is already set when the first caller gets the
// table.
const AVFormatLibrary* avformatLibrary() {
  static const std::optional<AVFormatLibrary> library = loadAVFormat();
  return library ? &*library : nullptr;
}

}  // namespace orvix::extraction
