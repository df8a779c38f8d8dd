/*
 * Exercises NotificationCenter and ScopedObserver on centres local to each test, so the shared
 * default centre is left alone. Delivery is synchronous, which lets the tests check what their
 * lambdas recorded as soon as post returns.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

namespace orvix {
namespace {

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrder) {
  NotificationCenter center;
  QStringList seen;
  center.addObserver(u"A"_qs, [&](const Notification& n) { seen << "a1:" + n.object.toString(); });
  // The null name matches both posts, and this observer keeps its registered place between a1 and
  // a2.
  center.addObserver(QString(), [&](const Notification& n) { seen << "all:" + n.name; });
  center.addObserver(u"A"_qs, [&](const Notification& n) { seen << "a2:" + n.userInfo.value("k").toString(); });
  center.addObserver(u"B"_qs, [&](const Notification&) { seen << "b"; });
  center.post(u"A"_qs, QVariant(u"obj"_qs), QVariantMap{{"k", 7}});
  center.post(Notification{u"C"_qs, {}, {}});
  EXPECT_EQ(seen, (QStringList{"a1:obj", "all:A", "a2:7", "all:C"}));
  EXPECT_EQ(center.observerCount(u"A"_qs), 2);
  EXPECT_EQ(center.observerCount(QString()), 4);
}

TEST(NotificationCenterTest, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
  NotificationCenter center;
  int first = 0, second = 0, added = 0;
  // Declared before the lambdas because the first one captures them by reference; t2 gets its
  // value only after that lambda exists and is read at delivery.
  NotificationCenter::Token t1 = 0, t2 = 0;
  t1 = center.addObserver(u"N"_qs, [&](const Notification&) {
    ++first;
    center.removeObserver(t1);
    center.removeObserver(t2);  // the second is skipped in this very delivery
    center.addObserver(u"N"_qs, [&](const Notification&) { ++added; });  // from the next post on
  });
  t2 = center.addObserver(u"N"_qs, [&](const Notification&) { ++second; });
  center.post(u"N"_qs);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(added, 0);
  // Only the observer added during the first post is still registered, so it alone runs.
  center.post(u"N"_qs);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(added, 1);
  center.removeObserver(12345);  // unknown tokens are ignored
}

TEST(NotificationCenterTest, ExceptionsReachThePosterAndScopedObserversUnregister) {
  NotificationCenter center;
  {
    ScopedObserver observer(center, u"X"_qs, [](const Notification&) { throw std::runtime_error("boom"); });
    EXPECT_THROW(center.post(u"X"_qs), std::runtime_error);
    // The move empties the source, so its destructor removes nothing and the single registration
    // ends with `moved`.
    ScopedObserver moved = std::move(observer);
    EXPECT_EQ(center.observerCount(u"X"_qs), 1);
  }
  EXPECT_EQ(center.observerCount(u"X"_qs), 0);
  EXPECT_NO_THROW(center.post(u"X"_qs));
}

}  // namespace
}  // namespace orvix
