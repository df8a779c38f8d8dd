// A small HTTP/1.1 server on 127.0.0.1 for the beacon and update-check
// tests: it records each request and answers with the reply set for it
// (optionally after a delay), then closes the connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

namespace orvix::app::testing {

struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // path and query
  QByteArray contentType;
  QByteArray body;
};

class LoopbackServer : public QTcpServer {
  Q_OBJECT
 public:
  LoopbackServer();
  QUrl url(const QString& path) const;
  void setReply(int status, const QByteArray& body, int delayMilliseconds = 0);
  const QList<RecordedRequest>& requests() const { return requests_; }

 private:
  void serve(QTcpSocket* socket);
  QList<RecordedRequest> requests_;
  int status_ = 200;
  QByteArray body_;
  int delay_ = 0;
};

}  // namespace orvix::app::testing
