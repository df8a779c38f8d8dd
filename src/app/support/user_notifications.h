// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
//
//   UserNotificationCenter::defaultCenter().deliver(
//       {.title = u"Index updated"_qs, .informativeText = u"12 new items"_qs});
//
// A notification without a title, or with no bus or no service to take it,
// is not delivered and deliver() answers false. Notifications are shown
// even while the application is in front (the service decides how). When
// the user activates one (its default action or its action button),
// activated() carries the notification's user information.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QHash>

namespace orvix::app {

struct UserNotification {
  QString title;
  QString subtitle;           // shown as the first line of the body
  QString informativeText;    // the body
  QImage contentImage;        // sent as the notification's image
  QString actionButtonTitle;  // empty: no action button
  QVariantMap userInfo;       // given back by activated()
};

class UserNotificationCenter : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* Service = "org.freedesktop.Notifications";
  static constexpr const char* Path = "/org/freedesktop/Notifications";

  static UserNotificationCenter& defaultCenter();
  explicit UserNotificationCenter(QObject* parent = nullptr);

  // True when the service took the notification.
  bool deliver(const UserNotification& notification);
  // The same as the application delegate's notifyWithTitle:…: false for an
  // empty title.
  bool notifyWithTitle(const QString& title, const QString& subtitle = QString(),
                       const QString& informativeText = QString(), const QImage& contentImage = QImage(),
                       const QString& actionButtonTitle = QString(), const QVariantMap& userInfo = QVariantMap());

 signals:
  void activated(const QVariantMap& userInfo);

 private slots:
  void onActionInvoked(uint id, const QString& actionKey);
  void onNotificationClosed(uint id, uint reason);

 private:
  bool connected_ = false;
  QHash<uint, QVariantMap> delivered_;
};

}  // namespace orvix::app
