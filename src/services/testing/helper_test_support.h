// Shared pieces of the helper tests: a private runtime folder per test, a
// server on a thread, log capture and a way to play another user.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <linux/capability.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "services/helper_transport.h"

namespace orvix::services::testing {

// Points XDG_RUNTIME_DIR at a fresh folder for the test's lifetime.
class RuntimeFolder {
 public:
  RuntimeFolder() : old_(qgetenv("XDG_RUNTIME_DIR")) { qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit()); }
  ~RuntimeFolder() {
    if (old_.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", old_);
    }
  }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
};

// Collects log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    old_ = setLogSink([this](const QByteArray& line) {
      std::lock_guard lock(mutex_);
      lines_ << QString::fromUtf8(line).chopped(1);
    });
  }
  ~LogCapture() { setLogSink(old_); }
  QStringList lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  QStringList lines_;
  LogSink old_;
};

// A server serving on its own thread until destroyed.
class ServerThread {
 public:
  ServerThread(const HelperContract& contract, HelperServer::Handler handler, const QString& name = QString())
      : server_(contract, name) {
    Error error;
    listening_ = server_.listen(&error);
    EXPECT_TRUE(listening_) << error.description().toStdString();
    if (listening_) thread_ = std::thread([this, handler] { server_.run(handler); });
  }
  ~ServerThread() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  HelperServer& server() { return server_; }

 private:
  HelperServer server_;
  bool listening_ = false;
  std::thread thread_;
};

// In a forked child: becomes user and group 65534 but keeps the right to
// pass file permission checks, so that it can reach the test's private
// folder and the peer checks are what refuses it. Needs root.
inline bool becomeOtherUserKeepingFileAccess() {
  if (::prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  data[0].effective |= bits & data[0].permitted;
  return ::syscall(SYS_capset, &header, data) == 0 && (data[0].effective & bits) == bits;
}

}  // namespace orvix::services::testing
