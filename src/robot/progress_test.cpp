#include "robot/progress.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace orvix::robot {
namespace {

struct Probe {
  double now = 100.0;
  QStringList posted;
  ProgressNotifier notifier{[this] { return now; }, [this](const QString& m) { posted.append(m); }};
};

TEST(Progress, NothingWithoutTheSwitch) {
  Probe p;
  p.notifier.postIndeterminate(QStringLiteral("Writing..."));
  p.notifier.postDeterminate(QStringLiteral("t"), QStringLiteral("Indexing"), 1, 1, true);
  EXPECT_TRUE(p.posted.isEmpty());
}

TEST(Progress, MessagesAndThrottle) {
  Probe p;
  p.notifier.setNotify(true);
  p.notifier.postDeterminate(QStringLiteral("a.txt"), QStringLiteral("Indexing"), 12, 40, false);
  p.now += 0.1;  // dropped: within 0.25 s of the last post
  p.notifier.postDeterminate(QStringLiteral("b.txt"), QStringLiteral("Indexing"), 13, 40, false);
  p.now += 0.01;  // value equal to maximum always goes out
  p.notifier.postDeterminate(QStringLiteral("c.txt"), QStringLiteral("Indexing"), 40, 40, false);
  p.now += 0.1;  // an immediate post also sets the time ...
  p.notifier.postIndeterminate(QString());
  p.now += 0.2;  // ... so a throttled post 0.2 s later is dropped
  p.notifier.postDeterminate(QStringLiteral("d"), QStringLiteral("Storing"), 1, 2, false);
  p.now += 0.05;
  p.notifier.postDeterminate(QStringLiteral("e"), QString(), 1, 2, false);
  EXPECT_EQ(p.posted, QStringList({"12/40>Indexing-a.txt", "40/40>Indexing-c.txt", "-", "1/2>-e"}));
}

TEST(Progress, ValuesAreWrittenAsThirtyTwoBitIntegers) {
  EXPECT_EQ(ProgressNotifier::determinateMessage(QStringLiteral("x"), QStringLiteral("C"), 0x100000005LL, 7),
            "5/7>C-x");
}

}  // namespace
}  // namespace orvix::robot
