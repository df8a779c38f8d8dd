/*
 * Asks the X server for window properties, the pointer and the window tree over a single xcb
 * connection, which the object owns from `connect` until its destructor. Property names are first
 * turned into atoms, and numeric properties then pass through `cardinals`, which reduces a missing
 * atom, a failed request or an unexpected type to an empty list. The public readers turn that into
 * an absent value. Replies are allocated by xcb and freed here once their data has been copied
 * out.
 */
#include "platform/gui/x11_windows.h"

#include <xcb/xcb.h>

#include <QFile>
#include <cstdlib>
#include <cstring>

namespace orvix {

namespace {
// Longest property read, in 32-bit units (a stacking list of 16384 windows).
constexpr uint32_t PropertyLimit = 16384;
}  // namespace

std::unique_ptr<X11Windows> X11Windows::connect(const QString& display) {
  const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : QFile::encodeName(display);
  if (name.isEmpty()) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(name.constData(), &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    // A connection in the error state still owns memory, so it has to be disconnected as well.
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // Steps to the screen the display name selects: ":0.1" gives screenNumber 1 and one step. With
  // too few screens `rem` reaches 0 and the connect fails below.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11Windows>(new X11Windows(connection, it.data->root));
}

X11Windows::~X11Windows() { xcb_disconnect(connection_); }

// The 1 asks only for an existing atom, so a name no client has interned gives XCB_ATOM_NONE and
// is not created on the server.
uint32_t X11Windows::atom(const char* name) const {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const uint32_t atom = reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::vector<uint32_t> X11Windows::cardinals(Window window, uint32_t property, uint32_t type) const {
  std::vector<uint32_t> values;
  if (property == XCB_ATOM_NONE) return values;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, property, type, 0, PropertyLimit), nullptr);
  if (reply && reply->format == 32 && reply->type == type) {
    // The length is in bytes: 8 bytes are 2 values.
    const int count = xcb_get_property_value_length(reply) / 4;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + count);
  }
  std::free(reply);
  return values;
}

std::optional<X11Windows::Window> X11Windows::activeWindow() const {
  const std::vector<uint32_t> values = cardinals(root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (values.empty() || values[0] == 0) return std::nullopt;
  return values[0];
}

std::optional<pid_t> X11Windows::processIdOfWindow(Window window) const {
  const std::vector<uint32_t> values = cardinals(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
  if (values.empty() || values[0] == 0) return std::nullopt;
  return static_cast<pid_t>(values[0]);
}

QString X11Windows::titleOfWindow(Window window) const {
  // The limit counts 32-bit units, so at most 65536 bytes of a title are read. A property that is
  // present but empty still gives a value, so the fallback to WM_NAME is not tried for it.
  auto read = [&](uint32_t property, uint32_t type, bool utf8) -> std::optional<QString> {
    if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, PropertyLimit), nullptr);
    std::optional<QString> text;
    if (reply && reply->format == 8 && reply->type == type) {
      const char* data = static_cast<const char*>(xcb_get_property_value(reply));
      const int length = xcb_get_property_value_length(reply);
      text = utf8 ? QString::fromUtf8(data, length) : QString::fromLatin1(data, length);
    }
    std::free(reply);
    return text;
  };
  if (auto title = read(atom("_NET_WM_NAME"), atom("UTF8_STRING"), true)) return *title;
  if (auto title = read(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, false)) return *title;
  return QString();
}

std::vector<X11Windows::Window> X11Windows::stackingOrder() const {
  std::vector<uint32_t> windows = cardinals(root_, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
  if (windows.empty()) windows = cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
  return windows;
}

std::optional<X11Windows::Pointer> X11Windows::pointer() const {
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
  if (!reply) return std::nullopt;
  std::optional<Pointer> answer;
  if (reply->same_screen) {
    // The child is a direct child of the root, which may be a window manager's frame instead of
    // the client's window; processIdOfWindowTree covers that case.
    answer = Pointer{reply->root_x, reply->root_y, std::nullopt};
    if (reply->child != XCB_WINDOW_NONE) answer->window = reply->child;
  }
  std::free(reply);
  return answer;
}

std::optional<pid_t> X11Windows::processIdOfWindowTree(Window window) const {
  if (std::optional<pid_t> pid = processIdOfWindow(window)) return pid;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
  if (!tree) return std::nullopt;
  std::optional<pid_t> pid;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  // The server lists children bottom to top, so counting down tries the topmost first. Only direct
  // children are searched, and `children` points into `tree`, which is therefore freed after the
  // loop.
  for (int i = count - 1; i >= 0 && !pid; --i) pid = processIdOfWindow(children[i]);
  std::free(tree);
  return pid;
}

}  // namespace orvix
