/*
 * Delivers notifications synchronously, on the posting thread, to observers in the order they
 * registered. Entries are shared pointers, so the copy of the list that `post` walks keeps them
 * alive while observers change the list itself.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace orvix {

struct NotificationCenter::Entry {
  Token token;
  QString name;
  Observer observer;
  // Set on removal because a running `post` may still hold the entry in its snapshot; the flag
  // stops a delivery not yet made.
  bool removed = false;
};

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Observer observer) {
  auto entry = std::make_shared<Entry>();
  entry->token = next_++;
  entry->name = name;
  entry->observer = std::move(observer);
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(Token token) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->token == token; });
  if (it == entries_.end()) return;
  (*it)->removed = true;
  entries_.erase(it);
}

void NotificationCenter::post(const Notification& notification) {
  // A snapshot, so that observers may register or unregister during delivery.
  const std::vector<std::shared_ptr<Entry>> snapshot = entries_;
  for (const auto& entry : snapshot) {
    if (entry->removed) continue;
    // An observer registered with a null name receives every notification.
    if (!entry->name.isNull() && entry->name != notification.name) continue;
    entry->observer(notification);
  }
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo) {
  post(Notification{name, object, userInfo});
}

// A null name counts all observers; any other name leaves out those registered with a null name,
// although they receive it too.
int NotificationCenter::observerCount(const QString& name) const {
  if (name.isNull()) return int(entries_.size());
  return int(std::count_if(entries_.begin(), entries_.end(),
                           [&](const auto& e) { return !e->name.isNull() && e->name == name; }));
}

}  // namespace orvix
