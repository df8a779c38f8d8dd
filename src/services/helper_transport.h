// The transport between a program and its helper processes.
//
// A helper serves requests over a Unix-domain socket named after it inside a
// private runtime folder of the user ($XDG_RUNTIME_DIR/orvixvesmor, mode
// 0700, refused when it is a link, belongs to someone else or is open to
// others). Both ends check the peer's user id with SO_PEERCRED: a client
// talks only to a server of its own user and a server answers only clients
// of its own user. Messages are length-prefixed CBOR frames
// (docs/formats/helper-frames.md); the length is checked against the
// contract's largest frame before anything is allocated.
//
// Each helper has a contract header that both peers include. It defines one
// `HelperContract` constant and the names of its requests:
//
//   // services/example_helper_contract.h
//   inline constexpr HelperContract ExampleHelperContract{
//       .socketName = "examplehelper",
//       .requests = {"ping", "openFile", "terminate"},
//       .requestTimeout = 15.0, .replyTimeout = 15.0,
//       .maxFrameBytes = 64u << 20};
//
// The helper program serves it:
//
//   HelperServer server(ExampleHelperContract);
//   if (!server.listen(&error)) return helperExitCodeForError(error);
//   return server.run([](const HelperRequest& r) { ... return HelperReply::value(x); });
//
// A helper whose answers take long (a page render) serves with
// runDeferring() instead: its handler may keep the request's
// `HelperResponder` and answer later from any thread, while the server goes
// on answering other clients:
//
//   return server.runDeferring([&](const HelperRequest& r, const HelperResponder& responder)
//                                  -> std::optional<HelperReply> {
//     if (r.name == "ping") return HelperReply::value(true);
//     pool.start([responder, r] { responder.reply(render(r)); });
//     return std::nullopt;  // answered later
//   });
//
// and a client calls it through `HelperConnection` (one per thread; see
// helper_connections.h and helper_task.h for the cached and managed forms):
//
//   auto c = HelperConnection::connectToHelper(ExampleHelperContract, &error);
//   Result<QCborValue> v = c->call("openFile", QCborValue(path));
//
// A transport failure (time-out, dead or refused peer, damaged frame)
// invalidates the connection and calls the process-wide death handler; the
// caller gets an Error, never an exception. An error the helper answers
// leaves the connection usable.
#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/types.h>

#include "platform/error.h"

namespace orvix::services {

// What both peers of one helper agree on. Request names are plain ASCII.
struct HelperContract {
  const char* socketName = nullptr;
  // The requests the helper serves; a client refuses any other name.
  std::array<const char*, 40> requests{};
  double requestTimeout = 15.0;  // seconds to hand a request over
  double replyTimeout = 15.0;    // seconds to wait for its reply
  uint32_t maxFrameBytes = 16u << 20;

  bool servesRequest(std::string_view name) const {
    for (const char* r : requests) {
      if (r && name == r) return true;
    }
    return false;
  }
};

// Exit codes every helper program uses.
enum HelperExitCode : int {
  HelperExitSuccess = 0,
  HelperExitFailure = 1,
  // Another live helper of the same name holds the socket.
  HelperExitInUse = 3,
  // The runtime folder or the socket path is unsafe (foreign owner, a link,
  // open to others).
  HelperExitUnsafeFolder = 4,
};

// Error domain and codes of the transport.
inline constexpr const char* HelperErrorDomain = "orvix.helper";
enum HelperErrorCode : int64_t {
  HelperErrorTimeout = 1,        // request or reply time-out
  HelperErrorPeerDied = 2,       // end of file, reset, broken pipe
  HelperErrorPeerRefused = 3,    // peer of another user, or a foreign socket
  HelperErrorBadFrame = 4,       // damaged or oversized frame, wrong reply
  HelperErrorNotConnected = 5,   // no helper listens, or the connection is invalid
  HelperErrorRemote = 6,         // the helper answered with an error
  HelperErrorUnknownRequest = 7, // a name outside the contract
  HelperErrorUnsafeFolder = 8,   // runtime folder refused
  HelperErrorInUse = 9,          // a live helper already serves the name
  HelperErrorTooLarge = 10,      // a request larger than the largest frame
};

Error helperError(HelperErrorCode code, const QString& text);
// True for failures of the transport itself (every code but Remote and
// UnknownRequest): the connection is no longer usable.
bool isPortError(const Error& error);
bool isPortTimeoutError(const Error& error);
// The exit code a helper program should use when listen() failed.
int helperExitCodeForError(const Error& error);

// The private runtime folder, created on first use. A null string (and the
// error) when it is unsafe: not a folder (a symbolic link counts as not a
// folder), not owned by this user, or readable, writable or searchable by
// others. Checked at every call, so a folder replaced later is noticed.
// Without XDG_RUNTIME_DIR the folder is "/tmp/orvixvesmor-<uid>"; when
// another user holds that name, the process makes a private folder of its
// own instead (logged) and passes it to the helpers it starts in
// HelperRuntimeFolderVariable, which a helper's folder then follows.
QString helperRuntimeFolder(Error* error = nullptr);
inline constexpr char HelperRuntimeFolderVariable[] = "ORVIX_HELPER_FOLDER";
// The socket path for a registered name; null when the folder is refused or
// the path does not fit a socket address.
QString helperSocketPath(const QString& name, Error* error = nullptr);

// Frame layout: a 4-byte big-endian payload length, then that many bytes of
// one CBOR item. These two are exposed for tests and peers written in other
// languages.
QByteArray encodeHelperFrame(const QCborValue& message);
// Decodes a whole frame; an error for a short, oversized, trailing-garbage
// or non-CBOR frame.
Result<QCborValue> decodeHelperFrame(const QByteArray& frame, uint32_t maxFrameBytes);

// A request as the server sees it.
struct HelperRequest {
  QString name;
  QCborValue args;
  bool oneway = false;  // the client waits for no reply
};

// The server handler's answer.
struct HelperReply {
  QCborValue result;
  Error error;            // set: the client gets HelperErrorRemote with this text
  bool stopServer = false;  // end run() after this request (with the reply sent)
  bool withoutReply = false;  // send nothing back, not even to a waiting client

  static HelperReply value(QCborValue v) { return HelperReply{std::move(v), Error(), false, false}; }
  static HelperReply failure(const QString& text, int64_t code = HelperErrorRemote) {
    return HelperReply{QCborValue(), Error(HelperErrorDomain, code, text), false, false};
  }
  static HelperReply stop() { return HelperReply{QCborValue(), Error(), true, false}; }
  // Ends run() at once without answering: the caller's request does not
  // complete normally (it sees the connection close).
  static HelperReply stopWithoutReply() { return HelperReply{QCborValue(), Error(), true, true}; }
};

class HelperConnection;
// Called (on the thread that noticed) when a connection is found dead.
using HelperDeathHandler = std::function<void(HelperConnection*)>;
// Installs the process-wide death handler; returns the previous one.
HelperDeathHandler setHelperDeathHandler(HelperDeathHandler handler);

// The client end: one connection to one helper. Not thread-safe: one thread
// uses a connection (the per-thread cache gives each thread its own).
class HelperConnection {
 public:
  // Connects to the helper registered under the contract's socket name (or
  // `name` when given). Null with an error when nothing listens, the socket
  // or the folder is unsafe, or the server belongs to another user.
  static std::unique_ptr<HelperConnection> connectToHelper(const HelperContract& contract,
                                                           Error* error = nullptr,
                                                           const QString& name = QString());
  ~HelperConnection();
  HelperConnection(const HelperConnection&) = delete;
  HelperConnection& operator=(const HelperConnection&) = delete;

  const HelperContract& contract() const { return contract_; }
  const QString& name() const { return name_; }
  bool isValid() const { return fd_ >= 0; }
  // Whether the helper has closed its end (it died or ended) while no call
  // was outstanding: a server never sends unasked, so readable bytes or a
  // hang-up between calls both mean the connection is of no further use.
  bool peerHasHungUp() const;
  pid_t peerProcess() const { return peerPid_; }

  double requestTimeout() const { return requestTimeout_; }
  double replyTimeout() const { return replyTimeout_; }
  void setRequestTimeout(double seconds) { requestTimeout_ = seconds; }
  void setReplyTimeout(double seconds) { replyTimeout_ = seconds; }
  // Asked on the calling thread each time the reply time-out passes: more
  // seconds to wait for this reply (the wait goes on), or 0 to give up with
  // the time-out. The caller judges whether the helper is still at work
  // (see ExtractionHelperClient); none set: the time-out is final.
  void setReplyPatience(std::function<double()> patience) { replyPatience_ = std::move(patience); }

  // Sends the request and waits for its reply. A name outside the contract
  // is refused without sending. A transport failure invalidates the
  // connection (and calls the death handler once).
  Result<QCborValue> call(std::string_view request, const QCborValue& args = QCborValue());
  // Sends without waiting for a reply (for "terminate" and the like).
  Error send(std::string_view request, const QCborValue& args = QCborValue());
  // Closes the socket; the death handler is not called.
  void invalidate();

 private:
  HelperConnection(const HelperContract& contract, QString name, int fd, pid_t peer);
  Error transmit(std::string_view request, const QCborValue& args, bool oneway, uint64_t* id);
  void died();

  HelperContract contract_;
  QString name_;
  int fd_ = -1;
  pid_t peerPid_ = 0;
  uint64_t nextId_ = 0;
  QByteArray readBuffer_;
  double requestTimeout_;
  double replyTimeout_;
  std::function<double()> replyPatience_;
};

struct HelperMailbox;

// A request answered later (see HelperServer::runDeferring). Copies share
// one answer: the first reply() is sent, later ones do nothing. reply() may
// be called from any thread, also after the server has ended (the answer is
// then dropped). When the last copy goes away unanswered, the client gets
// the error answer "The helper dropped the request" rather than waiting for
// its time-out. A default-constructed responder answers nothing.
class HelperResponder {
 public:
  HelperResponder() = default;
  void reply(HelperReply reply) const;
  bool isValid() const { return state_ != nullptr; }

 private:
  friend class HelperServer;
  struct State;
  explicit HelperResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The server end: accepts clients of the same user and answers their
// requests on the thread that calls run() or runDeferring(). With run(),
// one request at a time; with runDeferring(), requests the handler defers
// leave the server free for other clients. Requests of one client are
// always answered in their order: while a client waits for a deferred
// answer, its next request is not read.
class HelperServer {
 public:
  using Handler = std::function<HelperReply(const HelperRequest&)>;
  // Answers now (a reply) or later (nothing, with the responder kept).
  using DeferringHandler = std::function<std::optional<HelperReply>(const HelperRequest&, const HelperResponder&)>;

  explicit HelperServer(const HelperContract& contract, const QString& name = QString());
  ~HelperServer();
  HelperServer(const HelperServer&) = delete;
  HelperServer& operator=(const HelperServer&) = delete;

  // Takes the name: refuses an unsafe folder, fails with HelperErrorInUse
  // while a live helper holds it, replaces a dead helper's socket.
  bool listen(Error* error = nullptr);
  // Serves until stop(), a handler asks to stop, or the lifeline closes.
  // Returns HelperExitSuccess, or HelperExitFailure when not listening.
  int run(const Handler& handler);
  // The same with answers that may come later. A deferred answer asking to
  // stop ends the server once it is sent. Deferred answers still owed when
  // the server ends are dropped (their clients see the connection close).
  int runDeferring(const DeferringHandler& handler);
  // Ends run() from any thread or a signal handler.
  void stop();
  // Watches fd: when it reads end of file (the parent's end of a pipe
  // closed), run() returns. helperLifelineFromEnvironment() gives the fd a
  // helper task passes down, or -1.
  void setLifeline(int fd) { lifeline_ = fd; }
  static int helperLifelineFromEnvironment();

  QString socketPath() const { return socketPath_; }
  // Clients refused by the user check so far (for logs and tests).
  uint64_t refusedPeers() const { return refusedPeers_.load(); }

 private:
  struct Client;
  bool serveClient(Client& client, const DeferringHandler& handler, const std::shared_ptr<HelperMailbox>& mailbox,
                   bool* stop);
  QByteArray replyFrame(const QCborValue& id, const HelperReply& reply) const;
  void closeSockets();

  HelperContract contract_;
  QString name_;
  QString socketPath_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int lifeline_ = -1;
  std::atomic<uint64_t> refusedPeers_{0};
};

// Name of the environment variable through which a helper task hands its
// helper the lifeline descriptor.
inline constexpr const char* HelperLifelineVariable = "ORVIX_HELPER_LIFELINE";

}  // namespace orvix::services
