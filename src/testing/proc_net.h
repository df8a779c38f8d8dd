// Test support: the state of this machine's sockets as the kernel lists them
// in /proc/net, for tests that wait until a peer has connected or listens.
//
//   ASSERT_TRUE(orvix::testing::waitUntil([&] { return orvix::testing::connectedToPort(port); }));
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>

namespace orvix::testing {

// A TCP connection to the IPv4 port is established (/proc/net/tcp: the
// remote address in hex, state 01).
inline bool connectedToPort(int port) {
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return false;
  const QByteArray remote = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 3 && fields[2].endsWith(remote) && fields[3] == "01") return true;
  }
  return false;
}

// A Unix socket bound at the path is listening (/proc/net/unix: flags
// 00010000).
inline bool listeningOn(const QByteArray& path) {
  QFile table(QStringLiteral("/proc/net/unix"));
  if (!table.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 7 && fields[7] == path && fields[3] == "00010000") return true;
  }
  return false;
}

}  // namespace orvix::testing
