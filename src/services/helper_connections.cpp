/*
 * Hands out proxies to helper processes, reusing connections kept in a map per thread. A request
 * looks in the map first, connects when nothing usable is found, and stores the new connection for
 * the next caller on that thread. The maps need no lock because no thread reaches another's.
 * Proxies share ownership, so dropping an entry does not close a connection that a proxy still
 * holds.
 */
#include "services/helper_connections.h"

#include <map>
#include <mutex>
#include <thread>

namespace orvix::services {

namespace {

using Cache = std::map<QString, std::shared_ptr<HelperConnection>>;

// Built on a thread's first use and destroyed when the thread ends, which releases its references.
Cache& threadCache() {
  thread_local Cache cache;
  return cache;
}

void installDeathObserver() {
  static std::once_flag once;
  // Threads arriving together wait until the handler is set, so none stores a connection before it
  // is in place.
  std::call_once(once, [] { setHelperDeathHandler(&connectionDidDie); });
}

}  // namespace

Result<QCborValue> HelperProxy::call(std::string_view request, const QCborValue& args) const {
  if (!connection_) return helperError(HelperErrorNotConnected, QStringLiteral("No helper connection"));
  return connection_->call(request, args);
}

Error HelperProxy::send(std::string_view request, const QCborValue& args) const {
  if (!connection_) return helperError(HelperErrorNotConnected, QStringLiteral("No helper connection"));
  return connection_->send(request, args);
}

std::shared_ptr<HelperConnection> connectionRegisteredWithName(const QString& name) {
  if (name.isEmpty()) return nullptr;
  Cache& cache = threadCache();
  auto it = cache.find(name);
  if (it == cache.end()) return nullptr;
  // A helper that died or ended since the last call leaves a connection
  // that is still open on our side; it is dropped here instead of failing
  // the caller's next call.
  if (it->second && it->second->isValid() && !it->second->peerHasHungUp()) return it->second;
  cache.erase(it);
  return nullptr;
}

void setConnection(std::shared_ptr<HelperConnection> connection, const QString& name) {
  if (name.isEmpty()) return;
  if (!connection || !connection->isValid()) {
    removeConnectionRegisteredWithName(name);
    return;
  }
  installDeathObserver();
  // Replaces an earlier entry of the same name.
  threadCache()[name] = std::move(connection);
}

void removeConnectionRegisteredWithName(const QString& name) {
  if (name.isEmpty()) return;
  threadCache().erase(name);
}

void removeConnection(const HelperConnection* connection) {
  if (!connection) return;
  Cache& cache = threadCache();
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->second.get() == connection) {
      // Erasing may destroy the connection if this was the last reference, so the pointer is not
      // used afterwards.
      cache.erase(it);
      return;
    }
  }
}

void connectionDidDie(HelperConnection* connection) { removeConnection(connection); }

HelperProxy rootProxyForConnectionWithRegisteredName(const QString& name, double timeout,
                                                     const HelperContract& protocol, Error* error) {
  if (name.isEmpty()) {
    setError(error, helperError(HelperErrorNotConnected, QStringLiteral("No helper name")));
    return HelperProxy();
  }
  std::shared_ptr<HelperConnection> connection = connectionRegisteredWithName(name);
  if (!connection) {
    std::unique_ptr<HelperConnection> fresh = HelperConnection::connectToHelper(protocol, error, name);
    if (!fresh) return HelperProxy();
    connection = std::move(fresh);
    // Passes a copy of the shared pointer, since the proxy below still needs its own.
    setConnection(connection, name);
  }
  if (timeout > 0) {
    connection->setRequestTimeout(timeout);
    connection->setReplyTimeout(timeout);
  }
  return HelperProxy(std::move(connection));
}

HelperProxy waitForTimeInterval(double longestWait, const QString& name, double timeout,
                                const HelperContract& protocol, Error* error) {
  // Written as a negation so that NaN is turned away as well.
  if (!(longestWait > 0)) return HelperProxy();
  double waited = 0;
  do {
    // The sleep comes first, so even a cached connection costs 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HelperProxy proxy = rootProxyForConnectionWithRegisteredName(name, timeout, protocol, error);
    if (proxy) {
      // Clears what earlier failed attempts left behind.
      setError(error, Error());
      return proxy;
    }
    // Counts only the sleeps, not the time spent connecting. A longest wait of 0.025 gives three
    // attempts, ending when the sum reaches 0.03.
    waited += 0.01;
  } while (longestWait > waited);
  return HelperProxy();
}

HelperProxy waitForRootProxyForConnectionWithRegisteredName(const QString& name, double timeout,
                                                            const HelperContract& protocol, Error* error) {
  return waitForTimeInterval(2.0, name, timeout, protocol, error);
}

}  // namespace orvix::services
