// One helper connection per registered name and per thread.
//
// Every thread that talks to a helper gets and keeps its own connection; the
// cache lives in thread-local storage and holds a connection only while it is
// valid. A connection found dead (by any call on it) is removed from the
// cache of the thread that noticed, through the transport's death handler;
// other threads notice theirs at their next lookup.
//
// The proxy handed out is a typed stand-in for the helper's object: calls go
// through `HelperProxy::call`, are restricted to the requests of the
// helper's contract, and fail with an Error (never an exception). A proxy is
// used only on the thread that obtained it.
//
//   HelperProxy p = waitForRootProxyForConnectionWithRegisteredName(
//       "orvixbotd64", 15.0, ExtractionHelperContract);
//   if (p) { Result<QCborValue> r = p.call("ping"); }
#pragma once

#include <QCborValue>
#include <QString>
#include <memory>
#include <string_view>

#include "platform/error.h"
#include "services/helper_transport.h"

namespace orvix::services {

class HelperProxy {
 public:
  HelperProxy() = default;
  explicit HelperProxy(std::shared_ptr<HelperConnection> connection) : connection_(std::move(connection)) {}

  explicit operator bool() const { return connection_ != nullptr; }
  // Whether the helper's contract has this request.
  bool respondsTo(std::string_view request) const {
    return connection_ && connection_->contract().servesRequest(request);
  }
  // Calls the helper; an error when there is no connection, the name is not
  // in the contract, the helper answers an error or the transport fails.
  Result<QCborValue> call(std::string_view request, const QCborValue& args = QCborValue()) const;
  // Sends without waiting for a reply.
  Error send(std::string_view request, const QCborValue& args = QCborValue()) const;

  HelperConnection* connection() const { return connection_.get(); }
  const std::shared_ptr<HelperConnection>& sharedConnection() const { return connection_; }

 private:
  std::shared_ptr<HelperConnection> connection_;
};

// Polls for the proxy for at most 2.0 s (see the next function).
HelperProxy waitForRootProxyForConnectionWithRegisteredName(const QString& name, double timeout,
                                                            const HelperContract& protocol,
                                                            Error* error = nullptr);
// Polls: sleeps 0.01 s, tries rootProxyForConnectionWithRegisteredName, and
// repeats while less than `longestWait` seconds were waited. A longest wait
// of 0 or less makes no attempt. `error` receives the last attempt's error.
HelperProxy waitForTimeInterval(double longestWait, const QString& name, double timeout,
                                const HelperContract& protocol, Error* error = nullptr);
// The calling thread's cached connection for the name, else a new
// connection (stored in the cache). A positive time-out becomes the
// connection's request and reply time-out at every call, also for a cached
// connection; 0 leaves them as they are.
HelperProxy rootProxyForConnectionWithRegisteredName(const QString& name, double timeout,
                                                     const HelperContract& protocol, Error* error = nullptr);

// The cached, still valid connection (an invalid entry is removed); null for
// an empty name.
std::shared_ptr<HelperConnection> connectionRegisteredWithName(const QString& name);
// Stores a valid connection under the name, or removes the entry when the
// connection is null or invalid. Nothing for an empty name.
void setConnection(std::shared_ptr<HelperConnection> connection, const QString& name);
void removeConnectionRegisteredWithName(const QString& name);
// Removes the first entry holding this very connection.
void removeConnection(const HelperConnection* connection);
// The death handler installed once per process: removes the connection from
// the calling thread's cache.
void connectionDidDie(HelperConnection* connection);

}  // namespace orvix::services
