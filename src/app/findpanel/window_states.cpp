#include "app/findpanel/window_states.h"

#include <QRectF>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace orvix::app {
namespace {

const char* const kLevelProperty = "orvixWindowLevel";

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  std::free(reply);
  return result;
}

xcb_window_t rootOf(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  return it.rem ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

}  // namespace

bool isInsideAnotherWindow(const QWidget* widget) {
  if (!widget || !widget->windowHandle()) return false;
  xcb_connection_t* c = x11Connection();
  if (!c) return true;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(widget->winId())), nullptr);
  if (!tree) return false;
  const bool inside = tree->parent != XCB_WINDOW_NONE && tree->parent != tree->root;
  std::free(tree);
  return inside;
}

QRect holderWindowFrame(const QWidget* widget) {
  if (!widget || !widget->windowHandle()) return {};
  xcb_connection_t* c = x11Connection();
  if (!c) return {};
  // Up the window tree to the child of the root.
  xcb_window_t window = xcb_window_t(widget->winId());
  bool inside = false;
  for (int depth = 0; depth < 32; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree) return {};
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == XCB_WINDOW_NONE || parent == root) break;
    window = parent;
    inside = true;
  }
  if (!inside) return {};
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!geometry) return {};
  const QRect frame(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                    geometry->height + 2 * geometry->border_width);
  std::free(geometry);
  // X counts device pixels, Qt's global coordinates points.
  const double ratio = widget->devicePixelRatioF();
  if (ratio <= 0 || ratio == 1) return frame;
  return QRectF(frame.x() / ratio, frame.y() / ratio, frame.width() / ratio, frame.height() / ratio).toAlignedRect();
}

void setStickyOnAllDesktops(QWidget* window) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window || !window->windowHandle()) return;
  const auto id = xcb_window_t(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE"), sticky = atom(c, "_NET_WM_STATE_STICKY");
  if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE) return;
  // The window manager's protocol: a client message to the root window; and
  // the property itself, for managers that read it at mapping.
  xcb_client_message_event_t event;
  std::memset(&event, 0, sizeof event);
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = id;
  event.type = state;
  event.data.data32[0] = 1;  // _NET_WM_STATE_ADD
  event.data.data32[1] = sticky;
  event.data.data32[3] = 1;  // from a normal application
  xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  if (!isStickyOnAllDesktops(window))
    xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
  xcb_flush(c);
}

bool isStickyOnAllDesktops(QWidget* window) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window || !window->windowHandle()) return false;
  const xcb_atom_t state = atom(c, "_NET_WM_STATE"), sticky = atom(c, "_NET_WM_STATE_STICKY");
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, xcb_window_t(window->winId()), state, XCB_ATOM_ATOM, 0, 32), nullptr);
  if (!reply) return false;
  bool found = false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  const int n = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
  for (int i = 0; i < n; ++i) found = found || atoms[i] == sticky;
  std::free(reply);
  return found;
}

void setWindowLevel(QWidget* window, int level) {
  if (!window) return;
  window->setProperty(kLevelProperty, level);
  const bool onTop = level > 0;
  if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  Qt::WindowFlags flags = window->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  if (window->isVisible() && window->windowHandle()) {
    // A shown window keeps its native window and stays mapped: the widget's
    // own flag change would hide it and show it again, and the unmapping
    // ends the pointer grab of a press. The find panel changes its level
    // while it is dragged (torn off or attached under the moving pointer):
    // the rest of the drag and the release would go to whatever lies under
    // the pointer, and the panel would stop half way, never brought back
    // onto the screen.
    window->overrideWindowFlags(flags);
    window->windowHandle()->setFlags(flags);
    return;
  }
  window->setWindowFlags(flags);
}

int windowLevel(const QWidget* window) { return window ? window->property(kLevelProperty).toInt() : 0; }

}  // namespace orvix::app
