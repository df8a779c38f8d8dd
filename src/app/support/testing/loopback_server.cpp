/*
 * Collects each connection's bytes until a whole request is in, records it, and answers from the
 * stored reply once the delay has passed. Parsing and answering run from socket signals and a
 * timer, so a test needs a running event loop before requests() shows anything.
 */
#include "loopback_server.h"

#include <QTcpSocket>
#include <QTimer>

namespace orvix::app::testing {

LoopbackServer::LoopbackServer() {
  // No port is given, so the system picks a free one, which url() reads back through serverPort().
  listen(QHostAddress::LocalHost);
  connect(this, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        RecordedRequest request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype length = 0;
        for (const QByteArray& line : lines.mid(1)) {
          const qsizetype colon = line.indexOf(':');
          const QByteArray name = line.left(colon).trimmed().toLower();
          const QByteArray value = line.mid(colon + 1).trimmed();
          if (name == "content-length") length = value.toLongLong();
          if (name == "content-type") request.contentType = value;
        }
        // With headerEnd 60 and length 10 the request is whole at 74 bytes: the headers, the 4
        // bytes that end them, and the body.
        if (buffer->size() < headerEnd + 4 + length) return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        requests_ << request;
        // The delay is taken now, but serve() reads status and body when it fires, so a setReply()
        // during the wait changes this answer.
        QTimer::singleShot(delay_, socket, [this, socket] { serve(socket); });
      });
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

QUrl LoopbackServer::url(const QString& path) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void LoopbackServer::setReply(int status, const QByteArray& body, int delayMilliseconds) {
  status_ = status;
  body_ = body;
  delay_ = delayMilliseconds;
}

void LoopbackServer::serve(QTcpSocket* socket) {
  QByteArray reply = "HTTP/1.1 " + QByteArray::number(status_) + " Reply\r\nContent-Type: application/xml\r\n";
  reply += "Content-Length: " + QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
  socket->write(reply);
  socket->disconnectFromHost();
}

}  // namespace orvix::app::testing
