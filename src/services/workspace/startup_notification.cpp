#include "services/workspace/startup_notification.h"

#include <QCoreApplication>
#include <algorithm>
#include <optional>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace orvix::services {
namespace {

struct Connection {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  xcb_window_t root = 0;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  xcb_atom_t a = XCB_ATOM_NONE;
  if (r) a = r->atom;
  std::free(r);
  return a;
}

// The first 32-bit value of a property; none when it is missing.
std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  if (!window || property == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
  std::optional<uint32_t> value;
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
    value = *static_cast<const uint32_t*>(xcb_get_property_value(r));
  std::free(r);
  return value;
}

// The time of the user's last input as the focused window reports it
// (_NET_WM_USER_TIME, on the window its _NET_WM_USER_TIME_WINDOW names when
// it names one); none when the active window reports none.
std::optional<uint32_t> lastUserTime(const Connection& x) {
  const auto active = cardinal(x.c, x.root, atom(x.c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (!active || !*active) return std::nullopt;
  xcb_window_t window = *active;
  if (const auto timeWindow = cardinal(x.c, window, atom(x.c, "_NET_WM_USER_TIME_WINDOW"), XCB_ATOM_WINDOW);
      timeWindow && *timeWindow)
    window = *timeWindow;
  const auto time = cardinal(x.c, window, atom(x.c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL);
  if (time && *time) return time;
  return std::nullopt;
}

// The X server's time now: the time stamp of a property change on a window
// of our own.
std::optional<uint32_t> serverTime(const Connection& x, xcb_window_t window) {
  const xcb_atom_t property = atom(x.c, "_ORVIX_TIME_STAMP");
  xcb_change_property(x.c, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(x.c);
  while (xcb_generic_event_t* event = xcb_wait_for_event(x.c)) {
    const bool found = (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                       reinterpret_cast<xcb_property_notify_event_t*>(event)->window == window;
    const uint32_t time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (found) return time;
  }
  return std::nullopt;
}

// A value of the protocol's messages: in double quotes, with backslash and
// quote escaped.
QByteArray quoted(const QByteArray& value) {
  QByteArray out = "\"";
  for (const char ch : value) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + '"';
}

// Broadcasts one message on the root window in 20-byte pieces, the first
// as _NET_STARTUP_INFO_BEGIN, the rest as _NET_STARTUP_INFO; the message's
// closing NUL is sent too.
void broadcast(const Connection& x, xcb_window_t sender, const QByteArray& message) {
  const xcb_atom_t begin = atom(x.c, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = atom(x.c, "_NET_STARTUP_INFO");
  const QByteArray bytes = message + '\0';
  for (qsizetype at = 0; at < bytes.size(); at += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = sender;
    event.type = at == 0 ? begin : more;
    std::memcpy(event.data.data8, bytes.constData() + at, size_t(std::min<qsizetype>(20, bytes.size() - at)));
    xcb_send_event(x.c, 0, x.root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
  }
  // A round trip: the server has sent the message on before the caller
  // starts the application, whose window must come after it.
  std::free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
}

bool open(Connection& x, int screen = -1) {
  int preferred = 0;
  x.c = xcb_connect(nullptr, &preferred);
  if (!x.c || xcb_connection_has_error(x.c)) return false;
  x.screen = screen >= 0 ? screen : preferred;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x.c));
  for (int i = 0; i < x.screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return false;
  x.root = it.data->root;
  return true;
}

// A window that only sends the messages and reads the server time.
xcb_window_t senderWindow(const Connection& x) {
  const xcb_window_t window = xcb_generate_id(x.c);
  const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};  // override-redirect: no manager sees it
  xcb_create_window(x.c, XCB_COPY_FROM_PARENT, window, x.root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  return window;
}

}  // namespace

std::unique_ptr<BehindLaunch> BehindLaunch::begin(const QString& applicationName, const QString& binaryName,
                                                  const QString& windowClass) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return nullptr;
  Connection x;
  if (!open(x)) return nullptr;
  const xcb_window_t sender = senderWindow(x);
  // Older than the last input the user gave: a window manager that prevents
  // focus stealing then sees a launch the user did not ask to come forward.
  std::optional<uint32_t> time = lastUserTime(x);
  if (!time) time = serverTime(x, sender);
  if (!time || *time < 2) {
    xcb_destroy_window(x.c, sender);
    return nullptr;
  }
  std::unique_ptr<BehindLaunch> launch(new BehindLaunch);
  launch->timestamp_ = *time - 1;
  launch->screen_ = x.screen;
  static std::atomic<unsigned> counter{0};
  QByteArray program = QCoreApplication::applicationName().toUtf8();
  if (program.isEmpty()) program = "orvixvesmornollet";
  launch->id_ = program + '-' + QByteArray::number(::getpid()) + '-' + QByteArray::number(++counter) + "_TIME" +
                QByteArray::number(launch->timestamp_);
  launch->id_.replace(' ', '_').replace('"', '_').replace('\\', '_');
  QByteArray name = applicationName.toUtf8();
  if (name.isEmpty()) name = "application";
  QByteArray message = "new: ID=" + quoted(launch->id_) + " NAME=" + quoted(name) +
                       " SCREEN=" + QByteArray::number(x.screen) + " TIMESTAMP=" + QByteArray::number(launch->timestamp_);
  if (!binaryName.isEmpty()) message += " BIN=" + quoted(binaryName.toUtf8());
  if (!windowClass.isEmpty()) message += " WMCLASS=" + quoted(windowClass.toUtf8());
  broadcast(x, sender, message);
  xcb_destroy_window(x.c, sender);
  xcb_flush(x.c);
  return launch;
}

BehindLaunch::~BehindLaunch() = default;

void BehindLaunch::failed() {
  Connection x;
  if (!open(x, screen_)) return;
  const xcb_window_t sender = senderWindow(x);
  broadcast(x, sender, "remove: ID=" + quoted(id_));
  xcb_destroy_window(x.c, sender);
  xcb_flush(x.c);
}

}  // namespace orvix::services
