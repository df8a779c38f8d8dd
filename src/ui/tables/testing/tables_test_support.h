// Helpers shared by the table tests: the beep counter, log capture and a
// small string-list model.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QStringListModel>
#include <functional>

#include "platform/log.h"
#include "testing/wait_until.h"
#include "ui/tables/beep.h"

namespace orvix::ui::testing {

QString configFolder();
int& beepCount();

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    old_ = setLogSink([this](const QByteArray& line) { lines << QString::fromUtf8(line); });
  }
  ~LogCapture() { setLogSink(old_); }
  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& l : lines) n += l.startsWith(prefix) ? 1 : 0;
    return n;
  }
  QStringList lines;

 private:
  LogSink old_;
};

inline bool waitFor(const std::function<bool()>& condition, int ms = 60000) {
  return ::orvix::testing::waitUntilProcessingEvents(condition, std::chrono::milliseconds(ms));
}

}  // namespace orvix::ui::testing
