/*
 * Sends notifications as blocking Notify calls on the session bus and brings the service's signals
 * back to the application. A successful call returns an id, under which the notification's user
 * information is kept; ActionInvoked looks the id up and emits activated(), and NotificationClosed
 * drops the entry. An image travels as a structure of its own, whose type the constructor
 * registers before a call can carry it.
 */
#include "app/support/user_notifications.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>

#include "platform/log.h"
#include "services/system/bundles.h"

namespace orvix::app {

// The "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels, the RGBA bytes.
struct NotificationImageData {
  int width = 0;
  int height = 0;
  int rowStride = 0;
  bool hasAlpha = true;
  int bitsPerSample = 8;
  int channels = 4;
  QByteArray data;
};

// The order and types of these writes form the D-Bus signature (iiibiiay); a changed order or
// field type would send the service a different structure.
QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImageData& image) {
  argument.beginStructure();
  argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
           << image.channels << image.data;
  argument.endStructure();
  return argument;
}

// Registering the type with Qt D-Bus takes both operators; this one must read in the order the
// other writes.
const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImageData& image) {
  argument.beginStructure();
  argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
      image.channels >> image.data;
  argument.endStructure();
  return argument;
}

}  // namespace orvix::app

// The macro has to stand at global scope and before the first use of the type in a QVariant, which
// is why the namespace is closed and opened again around it.
Q_DECLARE_METATYPE(orvix::app::NotificationImageData)

namespace orvix::app {

UserNotificationCenter& UserNotificationCenter::defaultCenter() {
  // Never deleted, so it is not torn down among the static objects at exit.
  static auto* center = new UserNotificationCenter;
  return *center;
}

UserNotificationCenter::UserNotificationCenter(QObject* parent) : QObject(parent) {
  qDBusRegisterMetaType<NotificationImageData>();
}

bool UserNotificationCenter::notifyWithTitle(const QString& title, const QString& subtitle,
                                             const QString& informativeText, const QImage& contentImage,
                                             const QString& actionButtonTitle, const QVariantMap& userInfo) {
  return deliver(UserNotification{title, subtitle, informativeText, contentImage, actionButtonTitle, userInfo});
}

bool UserNotificationCenter::deliver(const UserNotification& notification) {
  if (notification.title.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  // Subscribed before the first call goes out, so that the signals about that notification find
  // their slots.
  if (!connected_) {
    bus.connect(QString::fromLatin1(Service), QString::fromLatin1(Path), QString::fromLatin1(Service),
                QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString::fromLatin1(Service), QString::fromLatin1(Path), QString::fromLatin1(Service),
                QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    connected_ = true;
  }
  // Subtitle "A" and text "B" give two lines, A then B. Escaping follows the joining, so one pass
  // covers both.
  QString body = notification.informativeText;
  if (!notification.subtitle.isEmpty())
    body = body.isEmpty() ? notification.subtitle : notification.subtitle + QLatin1Char('\n') + body;
  // The body is markup to some services: the texts are shown as they are.
  body = body.toHtmlEscaped();
  // The list alternates keys and labels. With a button "Open" it holds "default", an empty label,
  // "action" and "Open".
  QStringList actions{QStringLiteral("default"), QString()};
  if (!notification.actionButtonTitle.isEmpty())
    actions << QStringLiteral("action") << notification.actionButtonTitle;
  QVariantMap hints;
  if (!notification.contentImage.isNull()) {
    // This format stores the bytes as R, G, B, A on every machine, matching the structure's
    // defaults of four channels of 8 bits with alpha.
    const QImage rgba = notification.contentImage.convertToFormat(QImage::Format_RGBA8888);
    NotificationImageData image;
    image.width = rgba.width();
    image.height = rgba.height();
    image.rowStride = static_cast<int>(rgba.bytesPerLine());
    image.data = QByteArray(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
  }
  const QString appName = services::localizedBundleName();
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
                                                     QString::fromLatin1(Service), QStringLiteral("Notify"));
  // Without a running service the call fails instead of making the bus start one.
  call.setAutoStartService(false);
  // The casts matter, as the argument types make up the call's signature. The 0 replaces no
  // earlier notification, and -1 leaves the display time to the service.
  call << appName << uint(0) << QString() << notification.title << body << actions << hints << int(-1);
  // Holds up the calling thread for at most 5 seconds.
  const QDBusReply<uint> reply = bus.call(call, QDBus::Block, 5000);
  if (!reply.isValid()) {
    logWarning(QStringLiteral("Notification not shown: %1").arg(reply.error().message()));
    return false;
  }
  // The blocking call runs no event loop, so the entry is in place before a signal with this id
  // can reach the slots.
  delivered_.insert(reply.value(), notification.userInfo);
  return true;
}

// The default action and the button are treated alike. Ids not found here, such as those of other
// applications' notifications, are ignored.
void UserNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
  Q_UNUSED(actionKey);
  const auto it = delivered_.constFind(id);
  if (it == delivered_.constEnd()) return;
  emit activated(it.value());
}

void UserNotificationCenter::onNotificationClosed(uint id, uint reason) {
  Q_UNUSED(reason);
  delivered_.remove(id);
}

}  // namespace orvix::app
