// Window-manager hints of the panels on X11: joining every workspace
// (_NET_WM_STATE_STICKY) and the stacking that stands in for window levels.
// Elsewhere (another platform plug-in, no X connection) they do nothing.
#pragma once

#include <QRect>

class QWidget;

namespace orvix::app {

// Asks the window manager to show the window on every workspace. The window
// must be shown (mapped) for the request to reach the window manager.
void setStickyOnAllDesktops(QWidget* window);
// Whether the X11 window carries _NET_WM_STATE_STICKY (false off X11).
bool isStickyOnAllDesktops(QWidget* window);
// Whether the X11 window of `widget` lives inside another window rather
// than on the root (a tray docks an icon by taking its window in); false
// without a window, true off X11, where nothing tells.
bool isInsideAnotherWindow(const QWidget* widget);
// The frame, in Qt's global coordinates, of the top-level window that holds
// the X11 window of `widget` (a docked tray icon: the tray's own window,
// which may reach past the icon); null when the widget's window is itself
// on the root, without a window, or off X11.
QRect holderWindowFrame(const QWidget* widget);
// Levels above the normal one (0) keep the window above others.
void setWindowLevel(QWidget* window, int level);
int windowLevel(const QWidget* window);

}  // namespace orvix::app
