// Shared by the client tests: private XDG folders, the loopback page server
// and captured log lines.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

#include "platform/log.h"

namespace orvix::web::testing {

// Private home, cache, config, data and runtime folders for the helper
// (whose standard error goes to a log in the data folder), set in
// the environment of this process (children inherit them).
class HelperFolders {
 public:
  HelperFolders() {
    for (const char* sub : {"home", "cache", "config", "data", "runtime"}) QDir(root_.path()).mkpath(QLatin1String(sub));
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", path("home").toUtf8());
    qputenv("XDG_CACHE_HOME", path("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    qputenv("XDG_DATA_HOME", path("data").toUtf8());
    qputenv("XDG_RUNTIME_DIR", path("runtime").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  QString path(const char* sub) const { return QDir(root_.path()).filePath(QLatin1String(sub)); }

 private:
  QTemporaryDir root_;
};

// testdata/loopback_server.py on 127.0.0.1.
class LoopbackServer {
 public:
  LoopbackServer() {
    process_.setProgram(QStringLiteral("/usr/bin/python3"));
    process_.setArguments({QStringLiteral(ORVIX_SOURCE_DIR "/src/web/client/testdata/loopback_server.py")});
    process_.start();
    // Python may take a while to start on a loaded machine.
    QElapsedTimer t;
    t.start();
    while (!process_.canReadLine() && t.elapsed() < 60000 && process_.state() != QProcess::NotRunning) {
      process_.waitForReadyRead(500);
    }
    port_ = process_.readLine().trimmed().toInt();
  }
  ~LoopbackServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) process_.kill(), process_.waitForFinished(3000);
  }
  int port() const { return port_; }
  QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const {
    return QStringLiteral("http://%1:%2%3").arg(host).arg(port_).arg(path);
  }

 private:
  QProcess process_;
  int port_ = 0;
};

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = setLogSink([this](const QByteArray& line) {
      QMutexLocker l(&lock_);
      lines_.append(QString::fromUtf8(line));
    });
  }
  ~LogCapture() { setLogSink(previous_); }
  QStringList lines() const {
    QMutexLocker l(&lock_);
    return lines_;
  }
  QString text() const { return lines().join(QString()); }

 private:
  mutable QMutex lock_;
  QStringList lines_;
  LogSink previous_;
};

}  // namespace orvix::web::testing
