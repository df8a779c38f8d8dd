/*
 * Runs two kinds of loopback HTTP server as child processes for tests. The Python server reports
 * its port through a pipe and gets its robots and page answers as files that the setters write
 * into a temporary folder. The nginx server is given a port chosen beforehand and counts as
 * started once a connection succeeds. For both, port 0 means not running, and the destructor stops
 * the child before the folder member is removed.
 */
#include "web/testing/web_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <chrono>
#include <thread>

#include "web/transport/download_request.h"
#include "web/urls/url.h"

namespace orvix::web::testing {

namespace {

// Polls for the exit 200 times at 10 ms, about two seconds, before falling back to SIGKILL and a
// blocking wait. The child is reaped here, so no zombie stays behind.
void stopProcess(pid_t pid, int signal) {
  // A failed start leaves -1 in pid_. Passed to kill, -1 would signal every process it may reach,
  // and 0 the whole process group.
  if (pid <= 0) return;
  ::kill(pid, signal);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells which.
// The answer is 0 when a step fails. The port is free again on return, so callers must be ready to
// find it taken.
int unusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ---------------------------------------------------------------------------

ScriptedServer::ScriptedServer() {
  if (!folder_.isValid()) return;
  QDir(folder_.path()).mkpath(QStringLiteral("robots"));
  QDir(folder_.path()).mkpath(QStringLiteral("pages"));
  int in[2];
  int out[2];
  // Close-on-exec keeps these pipe ends out of other programs this process starts. The copies dup2
  // makes in the child lack the flag and so survive its exec.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  // Both paths are built before the fork, because the child of a process with several threads
  // should not allocate memory before its exec.
  const QByteArray script = QByteArray(ORVIX_SOURCE_DIR) + "/src/web/testing/scripted_server.py";
  const QByteArray folder = folder_.path().toUtf8();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    const char* argv[] = {"/usr/bin/python3", script.constData(), folder.constData(), nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  stdinFd_ = in[1];
  if (pid_ < 0) {
    ::close(out[0]);
    return;
  }
  // The first output line is the port. The parent has closed its copy of the write end, so a child
  // that dies early ends the read, the line stays empty and port_ becomes 0.
  QByteArray line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.append(c);
  ::close(out[0]);
  port_ = line.toInt();
}

ScriptedServer::~ScriptedServer() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  stopProcess(pid_, SIGTERM);
}

QString ScriptedServer::url(const QString& path, const QString& host) const {
  // The path goes in last: a later arg call would take an escape such as %20 in it for a place
  // marker.
  return QStringLiteral("http://%1:%2%3").arg(host).arg(port_).arg(path);
}

void ScriptedServer::setRobots(const QString& host, const QByteArray& text) {
  QFile file(folder_.filePath(QStringLiteral("robots/") + host + QStringLiteral(".txt")));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
}

void ScriptedServer::setRobotsDelay(const QString& host, double seconds) {
  QFile file(folder_.filePath(QStringLiteral("robots/") + host + QStringLiteral(".delay")));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(QByteArray::number(seconds));
}

void ScriptedServer::setRobotsType(const QString& host, const QByteArray& type) {
  QFile file(folder_.filePath(QStringLiteral("robots/") + host + QStringLiteral(".type")));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(type);
}

void ScriptedServer::setPage(const QString& name, const QByteArray& html) {
  QFile file(folder_.filePath(QStringLiteral("pages/") + name + QStringLiteral(".html")));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(html);
}

QJsonObject ScriptedServer::counts() const {
  // Read through the transport itself on a worker thread.
  QByteArray data;
  // Capturing by reference holds because the thread is joined before data is read. A reply that is
  // no JSON object gives an empty object.
  std::thread worker([&] {
    data = sendSynchronousRequest(URLRequest(URL::fromString(url(QStringLiteral("/count")))), nullptr, nullptr);
  });
  worker.join();
  return QJsonDocument::fromJson(data).object();
}

// ---------------------------------------------------------------------------

NginxServer::NginxServer(const QString& root) {
  if (!folder_.isValid()) return;
  // A released port can be taken by another test before nginx binds it:
  // try a few.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) start(root);
}

// Makes one attempt. pid_ and port_ are set together, after a connection succeeded; every other
// way out leaves port_ at 0, which lets the constructor try again.
void NginxServer::start(const QString& root) {
  const int port = unusedLoopbackPort();
  if (port <= 0) return;
  const QString dir = folder_.path();
  QDir(dir).mkpath(QStringLiteral("tmp"));
  // "daemon off" keeps nginx in the forked process, so that pid is the one to wait for and signal.
  // As root, "user root" keeps the workers from switching to an account that cannot read the
  // private temporary folder.
  const QString config = QStringLiteral(
                             "worker_processes 2;\n"
                             "daemon off;\n"
                             "%1"
                             "pid %2/nginx.pid;\n"
                             "error_log %2/error.log;\n"
                             "events { worker_connections 1024; }\n"
                             "http {\n"
                             "  access_log off;\n"
                             "  client_body_temp_path %2/tmp/body;\n"
                             "  proxy_temp_path %2/tmp/proxy;\n"
                             "  fastcgi_temp_path %2/tmp/fastcgi;\n"
                             "  uwsgi_temp_path %2/tmp/uwsgi;\n"
                             "  scgi_temp_path %2/tmp/scgi;\n"
                             "  types { text/html html; text/plain txt; application/octet-stream bin; }\n"
                             "  keepalive_requests 1000000;\n"
                             "  gzip on; gzip_types text/plain; gzip_min_length 64;\n"
                             "  server { listen 127.0.0.1:%3; root %4; }\n"
                             "}\n")
                             .arg(::geteuid() == 0 ? QStringLiteral("user root;\n") : QString(), dir)
                             .arg(port)
                             .arg(root);
  QFile file(dir + QStringLiteral("/nginx.conf"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) return;
  // Closing flushes the text to disk before nginx reads it.
  file.close();
  const QByteArray conf = file.fileName().toUtf8();
  const QByteArray prefix = dir.toUtf8() + "/";
  const QByteArray errorLog = (dir + QStringLiteral("/error.log")).toUtf8();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {"/usr/sbin/nginx", "-c", conf.constData(), "-p", prefix.constData(),
                          "-e", errorLog.constData(), nullptr};
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  if (pid < 0) return;
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;  // it could not start (port taken)
    if (canConnect(port)) {
      pid_ = pid;
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // No connection after 300 tries, some three seconds. The child must be ended here, since pid_
  // was not set and the destructor would not know of it.
  stopProcess(pid, SIGKILL);
}

// SIGQUIT asks nginx for a graceful shutdown, which lets open requests finish within the two
// seconds stopProcess grants.
NginxServer::~NginxServer() { stopProcess(pid_, SIGQUIT); }

QString NginxServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QString NginxServer::errorLog() const {
  QFile file(folder_.filePath(QStringLiteral("error.log")));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace orvix::web::testing
