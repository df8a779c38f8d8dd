/*
 * Answers by two independent probes whether a tray is present: a property read from the
 * StatusNotifier watcher on the session bus, and an owner lookup for a selection on the X display.
 * Both block the caller, and a failed step counts as no tray.
 */
#include "platform/gui/system_tray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace orvix {

bool statusNotifierHostRegistered(int timeoutMs) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
  ask.setAutoStartService(false);
  const QDBusMessage reply = bus.call(ask, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // The Get call wraps its result in a D-Bus variant, which has to be opened before the boolean
  // can be read.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool x11SystemTrayOwned(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  if (display.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &screen);
  // xcb_connect reports failure through an error state on a non-null connection, which still has
  // to be released.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  // xcb_connect filled in the screen number: for display :0.1 the name is _NET_SYSTEM_TRAY_S1.
  const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
  bool owned = false;
  if (xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, uint16_t(selection.size()), selection.constData()), nullptr)) {
    if (xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)) {
      owned = owner->owner != XCB_NONE;
      free(owner);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return owned;
}

}  // namespace orvix
