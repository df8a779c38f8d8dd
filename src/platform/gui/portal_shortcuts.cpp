/*
 * Binds one global shortcut through the desktop portal by a chain of asynchronous D-Bus calls.
 * bind() subscribes to the portal's signals and asks for a session; the answer to that sends the
 * binding request, and the answer to the second makes the shortcut live. Both steps go through
 * request(), which tracks a single outstanding request, so they cannot overlap. `state_` decides
 * which answers and key signals are accepted, and errors end in fail(), from which the object does
 * not return to an earlier state.
 */
#include "platform/gui/portal_shortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QStringList>
#include <atomic>

namespace orvix {

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// A portal call answers at once with its request's handle; the answer
// itself comes later, as the request's Response.
constexpr int CallTimeoutMs = 25000;

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct ShortcutSpec {
  QString id;
  // Carries the description and the preferred trigger when a shortcut is bound.
  QVariantMap options;
};

// Writes the structure (sa{sv}). The fields must go out in the order the reading operator takes
// them, since D-Bus structures have no field names.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutSpec& spec) {
  argument.beginStructure();
  argument << spec.id << spec.options;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutSpec& spec) {
  argument.beginStructure();
  argument >> spec.id >> spec.options;
  argument.endStructure();
  return argument;
}

}  // namespace

}  // namespace orvix

// The macro specialises a template of the global namespace, so `orvix` is closed before it and
// reopened after. QVariant::fromValue needs the type declared to carry the shortcut list.
Q_DECLARE_METATYPE(orvix::ShortcutSpec)

namespace orvix {

namespace {

bool hasSessionBus() {
  // Named by the environment, or the user's bus socket; none is launched
  // on demand.
  if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
  // With XDG_RUNTIME_DIR at /run/user/1000 the socket looked for is /run/user/1000/bus.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

// The part of a request's path that names the caller: its unique name
// without the colon, dots as underscores.
QString senderPart() {
  // A unique name of :1.42 becomes 1_42, the form in which it can stand in an object path.
  QString name = QDBusConnection::sessionBus().baseService();
  if (name.startsWith(QLatin1Char(':'))) name.remove(0, 1);
  return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// The counter is shared by the whole process, so two shortcut objects cannot produce the same
// token: orvix_1, orvix_2 and so on.
QString newToken() {
  static std::atomic<int> serial{0};
  return QStringLiteral("orvix_%1").arg(++serial);
}

// A variant holding a string or an object path, as text.
QString pathText(const QVariant& value) {
  // QVariant does not turn an object path into text by itself, so toString alone would give an
  // empty string for a handle sent as one.
  if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

QVariantMap resultsOf(const QDBusMessage& response) {
  const QVariantList arguments = response.arguments();
  // A Response holds the answer code and then a map of results. With the map absent the result is
  // empty, and a lookup in it gives an invalid value.
  if (arguments.size() < 2) return {};
  return qdbus_cast<QVariantMap>(arguments.at(1));
}

}  // namespace

bool PortalShortcut::isOffered(bool startPortal, int timeoutMs) {
  if (!hasSessionBus()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Without leave to start the portal, a missing owner ends the question here, before a blocking
  // call is made.
  if (!startPortal && !bus.interface()->isServiceRegistered(PortalService).value()) return false;
  QDBusMessage message = QDBusMessage::createMethodCall(PortalService, PortalPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
  // Reading the interface's version property serves as the probe: a portal without the interface
  // answers with an error, so the kind of reply decides and the number is not looked at.
  message.setArguments({ShortcutsInterface, QStringLiteral("version")});
  message.setAutoStartService(startPortal);
  const QDBusMessage reply = bus.call(message, QDBus::Block, timeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

QString PortalShortcut::triggerFor(uint32_t keysym, uint16_t x11Modifiers) {
  char name[64] = {};
  // The function gives the length of the name, or -1 for an invalid symbol; both that and 0 end in
  // a null string.
  if (keysym == 0 || xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return QString();
  QStringList parts;
  // The modifiers come out in this fixed order whatever the input: bits 12 (4 + 8) with the space
  // key give CTRL+ALT+space. Other bits, such as 2 for Caps Lock, are dropped.
  if (x11Modifiers & 4) parts << QStringLiteral("CTRL");
  if (x11Modifiers & 8) parts << QStringLiteral("ALT");
  if (x11Modifiers & 1) parts << QStringLiteral("SHIFT");
  if (x11Modifiers & 64) parts << QStringLiteral("LOGO");
  parts << QString::fromLatin1(name);
  return parts.join(QLatin1Char('+'));
}

PortalShortcut::PortalShortcut(QString id, QString description, QString trigger, QObject* parent)
    : QObject(parent), id_(std::move(id)), description_(std::move(description)), trigger_(std::move(trigger)) {
  // The element and the list are registered separately, because Qt needs to know how to marshal
  // both before BindShortcuts can be sent. Doing it again for another object is harmless.
  qDBusRegisterMetaType<ShortcutSpec>();
  qDBusRegisterMetaType<QList<ShortcutSpec>>();
}

PortalShortcut::~PortalShortcut() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  unsubscribeRequest();
  // The arguments have to match those used in bind(), or the subscription is not found and stays.
  bus.disconnect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusMessage)));
  bus.disconnect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Deactivated"), this,
                 SLOT(deactivated(QDBusMessage)));
  // A declined binding leaves the session open, so it is closed here too; `session_` is empty if
  // none was made or the portal went away.
  if (!session_.isEmpty()) {
    // No answer is awaited: the portal ends the session, or has gone.
    bus.send(QDBusMessage::createMethodCall(PortalService, session_, SessionInterface, QStringLiteral("Close")));
  }
}

void PortalShortcut::bind() {
  // Works once per object: after a failure the state is Failed, so a retry needs a new object. Set
  // the callbacks first, as onFailed can run inside this call when there is no bus.
  if (state_ != State::Idle) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fail(QStringLiteral("there is no session bus"));
    return;
  }
  auto* watcher = new QDBusServiceWatcher(PortalService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalShortcut::portalOwnerChanged);
  bus.connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Activated"), this,
              SLOT(activated(QDBusMessage)));
  bus.connect(PortalService, PortalPath, ShortcutsInterface, QStringLiteral("Deactivated"), this,
              SLOT(deactivated(QDBusMessage)));
  // Set before the request goes out, since the handler drops an answer that arrives in another
  // state.
  state_ = State::CreatingSession;
  QVariantMap options{{QStringLiteral("session_handle_token"), newToken()}};
  request(QStringLiteral("CreateSession"), {options}, SLOT(createSessionAnswered(QDBusMessage)));
}

bool PortalShortcut::request(const QString& method, QVariantList arguments, const char* slot) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString token = newToken();
  // The options are the last argument; the handle token names the request.
  QVariantMap options = arguments.last().toMap();
  options.insert(QStringLiteral("handle_token"), token);
  arguments.last() = options;
  unsubscribeRequest();
  // Subscribed before the call, so an answer sent at once is not missed.
  requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(), token);
  // Kept because disconnecting needs the same slot text. The callers pass SLOT() literals, which
  // live as long as the program, so the bare pointer stays valid.
  requestSlot_ = slot;
  bus.connect(PortalService, requestPath_, RequestInterface, QStringLiteral("Response"), this, slot);
  QDBusMessage message = QDBusMessage::createMethodCall(PortalService, PortalPath, ShortcutsInterface, method);
  message.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, CallTimeoutMs), this);
  // With `this` as context the lambda is not run once the object is gone. An error reply,
  // including a timeout, ends the whole attempt.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, slot](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
      fail(QStringLiteral("%1 failed: %2").arg(method, reply.errorMessage()));
      return;
    }
    // An older portal answers on a path of its own choosing.
    const QString handle = reply.arguments().isEmpty() ? QString() : pathText(reply.arguments().constFirst());
    // The Response may have been handled before this reply is. Then `requestSlot_` is null or
    // belongs to the next request, and subscribing again would replace that one's subscription.
    if (!handle.isEmpty() && handle != requestPath_ && requestSlot_ == slot) {
      unsubscribeRequest();
      requestPath_ = handle;
      requestSlot_ = slot;
      QDBusConnection::sessionBus().connect(PortalService, requestPath_, RequestInterface, QStringLiteral("Response"),
                                            this, slot);
    }
  });
  return true;
}

void PortalShortcut::unsubscribeRequest() {
  // Nothing is subscribed, so repeated calls do no harm; answer handlers, request() and fail() may
  // each call this.
  if (requestPath_.isEmpty() || !requestSlot_) return;
  QDBusConnection::sessionBus().disconnect(PortalService, requestPath_, RequestInterface, QStringLiteral("Response"),
                                           this, requestSlot_);
  requestPath_.clear();
  requestSlot_ = nullptr;
}

void PortalShortcut::createSessionAnswered(const QDBusMessage& response) {
  if (state_ != State::CreatingSession) return;
  unsubscribeRequest();
  // Zero means success. A response without arguments is treated as 2, so it takes the refusal
  // path.
  const uint answer = response.arguments().isEmpty() ? 2 : response.arguments().constFirst().toUInt();
  const QString session = pathText(resultsOf(response).value(QStringLiteral("session_handle")));
  if (answer != 0 || session.isEmpty()) {
    fail(QStringLiteral("the portal refused a shortcut session (answer %1)").arg(answer));
    return;
  }
  // Stored before the binding is requested: it is the first argument there, and later the filter
  // for key signals and the target of Close.
  session_ = session;
  state_ = State::Binding;
  const QList<ShortcutSpec> shortcuts{{id_,
                                       {{QStringLiteral("description"), description_},
                                        {QStringLiteral("preferred_trigger"), trigger_}}}};
  // The empty map at the end is required, as request() writes the handle token into the last
  // argument.
  request(QStringLiteral("BindShortcuts"),
          {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString(), QVariantMap()},
          SLOT(bindAnswered(QDBusMessage)));
}

void PortalShortcut::bindAnswered(const QDBusMessage& response) {
  if (state_ != State::Binding) return;
  unsubscribeRequest();
  const uint answer = response.arguments().isEmpty() ? 2 : response.arguments().constFirst().toUInt();
  if (answer != 0) {
    // Answer 1 means that the user cancelled, so it gets its own text; other nonzero codes are
    // reported by number.
    fail(answer == 1 ? QStringLiteral("the shortcut was declined") :
                       QStringLiteral("the portal did not bind the shortcut (answer %1)").arg(answer));
    return;
  }
  // Key signals are let through from here on; those that came earlier were dropped.
  state_ = State::Bound;
}

void PortalShortcut::activated(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (state_ != State::Bound || arguments.size() < 2) return;
  // The portal's signal also reaches other shortcut objects in this process, so session and id
  // must both match.
  if (pathText(arguments.at(0)) != session_ || arguments.at(1).toString() != id_) return;
  if (onActivated) onActivated();
}

void PortalShortcut::deactivated(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (state_ != State::Bound || arguments.size() < 2) return;
  if (pathText(arguments.at(0)) != session_ || arguments.at(1).toString() != id_) return;
  // A release that comes after a failure is not delivered, so a caller that tracks a held key
  // should also end it in onFailed.
  if (onDeactivated) onDeactivated();
}

void PortalShortcut::portalOwnerChanged(const QString&, const QString& oldOwner, const QString&) {
  // The portal that holds the session went away (a new owner knows nothing
  // of it).
  if (!oldOwner.isEmpty() && state_ != State::Failed && state_ != State::Idle) {
    // Cleared before fail(), so the callback sees no stale handle and the destructor sends no
    // Close for it.
    session_.clear();
    fail(QStringLiteral("the desktop portal went away"));
  }
}

void PortalShortcut::fail(const QString& why) {
  if (state_ == State::Failed) return;
  // Set before the callback runs, so a failure raised from inside it, or later, is not reported
  // twice.
  state_ = State::Failed;
  unsubscribeRequest();
  if (onFailed) onFailed(why);
}

}  // namespace orvix
