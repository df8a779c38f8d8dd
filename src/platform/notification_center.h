// The in-process notification centre: observers register for a name (or for
// every name) and receive each notification posted under it, synchronously,
// in the order they registered. Names are the system's own
// ("AppleInterfaceStyleDidChangeNotification", "OrvixHotkeyPressedNotification"
// …); the object and the user info are whatever the poster attaches.
//
//   auto token = NotificationCenter::defaultCenter().addObserver(
//       u"AppleInterfaceStyleDidChangeNotification"_qs,
//       [](const Notification& n) { refresh(); });
//   NotificationCenter::defaultCenter().post(Notification{name});
//   NotificationCenter::defaultCenter().removeObserver(token);
//
// An observer may add or remove observers (itself included) while a
// notification is delivered: the delivery works on the list as it stood when
// the post began and skips observers removed meanwhile. Exceptions thrown by
// an observer pass to the poster, which decides whether to log them. The
// default centre belongs to the main thread; a centre is not thread-safe.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvix {

struct Notification {
  QString name;
  QVariant object;      // invalid when the notification has no object
  QVariantMap userInfo;
};

class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;
  using Token = uint64_t;  // 0 is never a token

  static NotificationCenter& defaultCenter();

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // A null name observes every notification.
  Token addObserver(const QString& name, Observer observer);
  void removeObserver(Token token);
  void post(const Notification& notification);
  void post(const QString& name, const QVariant& object = QVariant(), const QVariantMap& userInfo = QVariantMap());
  // The number of observers of exactly that name (a null name: of all names).
  int observerCount(const QString& name) const;

 private:
  struct Entry;
  std::vector<std::shared_ptr<Entry>> entries_;
  Token next_ = 1;
};

// Removes its observer when it goes out of scope.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, const QString& name, NotificationCenter::Observer observer)
      : center_(&center), token_(center.addObserver(name, std::move(observer))) {}
  ~ScopedObserver() { reset(); }
  ScopedObserver(ScopedObserver&& other) noexcept : center_(other.center_), token_(other.token_) {
    other.center_ = nullptr;
    other.token_ = 0;
  }
  ScopedObserver& operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
      reset();
      center_ = other.center_;
      token_ = other.token_;
      other.center_ = nullptr;
      other.token_ = 0;
    }
    return *this;
  }
  void reset() {
    if (center_ && token_) center_->removeObserver(token_);
    center_ = nullptr;
    token_ = 0;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace orvix
