// Loopback HTTP servers for the transport tests and benchmarks.
//
// ScriptedServer runs scripted_server.py beside this file (Debian's Python with its
// brotli module) for scripted answers: redirect chains, statuses, encoded,
// cut, trickling and stalling bodies, echoed headers and per-host
// robots.txt files. NginxServer runs Debian's nginx over a folder of files.
// Both listen on 127.0.0.1 only, live in a fresh temporary folder and are
// stopped (and the folder removed) by their destructors.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

namespace orvix::web::testing {

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool isRunning() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://<host>:<port><path>".
  QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
  // The robots.txt the server answers for requests to that host name.
  void setRobots(const QString& host, const QByteArray& text);
  // Seconds the server waits before answering that host's robots.txt, and
  // the content type it answers with.
  void setRobotsDelay(const QString& host, double seconds);
  void setRobotsType(const QString& host, const QByteArray& type);
  // The HTML page answered for "/page?name=<name>"; each request for it is
  // counted with its User-Agent header as "agent:<name>:<agent>".
  void setPage(const QString& name, const QByteArray& html);
  // Requests counted by the server, e.g. "robots:127.0.0.1".
  QJsonObject counts() const;

 private:
  QTemporaryDir folder_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

class NginxServer {
 public:
  // Serves the files of root (gzip for text types).
  explicit NginxServer(const QString& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool isRunning() const { return port_ > 0; }
  int port() const { return port_; }
  QString url(const QString& path) const;
  // The error log, for failure messages.
  QString errorLog() const;

 private:
  void start(const QString& root);
  QTemporaryDir folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int unusedLoopbackPort();

}  // namespace orvix::web::testing
