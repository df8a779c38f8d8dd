#include "services/helper_transport.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "platform/testing/child_process_for_tests.h"
#include "services/helper_connections.h"
#include "services/testing/fake_helper_contract.h"
#include "services/testing/helper_test_support.h"
#include "testing/wait_until.h"

namespace orvix::services {
namespace {

using testing::FakeHelperContract;
using testing::LogCapture;
using testing::RuntimeFolder;
using testing::ServerThread;

HelperReply echoHandler(const HelperRequest& r) {
  if (r.name == QLatin1String("ping")) return HelperReply::value(QStringLiteral("pong"));
  if (r.name == QLatin1String("echo")) return HelperReply::value(r.args);
  if (r.name == QLatin1String("sleep")) {
    QThread::msleep(static_cast<unsigned long>(r.args.toDouble() * 1000));
    return HelperReply::value(true);
  }
  if (r.name == QLatin1String("bytes")) return HelperReply::value(QByteArray(r.args.toInteger(), 'x'));
  return HelperReply::failure(QStringLiteral("no such thing"));
}

TEST(HelperFrames, RoundTripAndDamage) {
  QCborMap message;
  message.insert(QLatin1String("id"), 7);
  message.insert(QLatin1String("request"), QStringLiteral("echo"));
  message.insert(QLatin1String("args"), QCborArray{1, QStringLiteral("ü"), QByteArray("\0\1", 2)});
  const QByteArray frame = encodeHelperFrame(message);
  ASSERT_TRUE(decodeHelperFrame(frame, 1024));
  EXPECT_EQ(decodeHelperFrame(frame, 1024)->toMap(), message);

  QByteArray absurd = QByteArray::fromHex("fffffff0") + QByteArray(8, 'a');
  QByteArray empty = QByteArray::fromHex("00000000");
  QByteArray trailing = frame;
  trailing[3] = static_cast<char>(trailing[3] + 1);
  trailing += '\0';
  // An array that claims 2^31 elements in a frame of a few bytes.
  QByteArray hugeArray = QByteArray::fromHex("000000059a80000000");
  // A string that claims 4 GiB.
  QByteArray hugeString = QByteArray::fromHex("000000057affffffff");
  QByteArray truncated = frame.left(frame.size() - 1);
  for (const auto& [label, bytes] : {std::pair{"absurd length", absurd}, {"empty", empty},
                                     {"trailing byte", trailing}, {"huge array", hugeArray},
                                     {"huge string", hugeString}, {"truncated", truncated},
                                     {"short header", QByteArray("\0\0", 2)}}) {
    SCOPED_TRACE(label);
    Result<QCborValue> decoded = decodeHelperFrame(bytes, 1 << 20);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, HelperErrorBadFrame);
  }
  // The largest frame is a hard limit.
  EXPECT_FALSE(decodeHelperFrame(frame, static_cast<uint32_t>(frame.size() - 5)));
}

TEST(HelperRuntimeFolder, PrivateFolderOnlyWhenOurs) {
  RuntimeFolder runtime;
  Error error;
  const QString folder = helperRuntimeFolder(&error);
  ASSERT_FALSE(folder.isNull()) << error.description().toStdString();
  EXPECT_EQ(folder, runtime.path() + QStringLiteral("/orvixvesmor"));
  struct stat st{};
  ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const QByteArray encoded = QFile::encodeName(folder);
  // Open to others.
  ::chmod(encoded.constData(), 0755);
  EXPECT_TRUE(helperRuntimeFolder(&error).isNull());
  EXPECT_EQ(error.code, HelperErrorUnsafeFolder);
  ::chmod(encoded.constData(), 0700);
  // Another owner.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
    EXPECT_TRUE(helperRuntimeFolder(&error).isNull());
    EXPECT_TRUE(error.text.contains(QLatin1String("owned by user 65534")));
    ASSERT_EQ(::chown(encoded.constData(), 0, 0), 0);
  }
  // A link in its place, even to a good folder.
  QDir(folder).removeRecursively();
  QDir().mkpath(runtime.path() + QStringLiteral("/elsewhere"));
  ::chmod(QFile::encodeName(runtime.path() + QStringLiteral("/elsewhere")).constData(), 0700);
  ASSERT_EQ(::symlink("elsewhere", encoded.constData()), 0);
  EXPECT_TRUE(helperRuntimeFolder(&error).isNull());
  EXPECT_TRUE(error.text.contains(QLatin1String("not a folder")));
  // No server listens there and no client connects.
  HelperServer server(FakeHelperContract);
  EXPECT_FALSE(server.listen(&error));
  EXPECT_EQ(helperExitCodeForError(error), HelperExitUnsafeFolder);
  EXPECT_FALSE(HelperConnection::connectToHelper(FakeHelperContract, &error));
  EXPECT_EQ(error.code, HelperErrorUnsafeFolder);
}

TEST(HelperTransport, CallsRemoteErrorsAndContract) {
  RuntimeFolder runtime;
  ServerThread server(FakeHelperContract, echoHandler);
  Error error;
  auto connection = HelperConnection::connectToHelper(FakeHelperContract, &error);
  ASSERT_TRUE(connection) << error.description().toStdString();
  EXPECT_EQ(connection->peerProcess(), ::getpid());

  Result<QCborValue> pong = connection->call("ping");
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->toString(), QStringLiteral("pong"));
  const QCborValue args(QCborMap{{QStringLiteral("path"), QStringLiteral("/tmp/ä b")}, {1, 2.5}});
  EXPECT_EQ(*connection->call("echo", args), args);
  Result<QCborValue> big = connection->call("bytes", 3 << 20);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->toByteArray().size(), 3 << 20);

  // An error the helper answers leaves the connection usable.
  Result<QCborValue> failed = connection->call("die");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, HelperErrorRemote);
  EXPECT_FALSE(isPortError(failed.error()));
  EXPECT_TRUE(connection->isValid());
  // Names outside the contract are refused before sending.
  Result<QCborValue> unknown = connection->call("format disk");
  EXPECT_EQ(unknown.error().code, HelperErrorUnknownRequest);
  // A reply larger than the largest frame is an error answer, not a dead peer.
  Result<QCborValue> huge = connection->call("bytes", 5 << 20);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code, HelperErrorRemote);
  // So is a request that would be.
  Result<QCborValue> tooLarge = connection->call("echo", QByteArray(5 << 20, 'y'));
  EXPECT_EQ(tooLarge.error().code, HelperErrorTooLarge);
  EXPECT_TRUE(connection->isValid());
  EXPECT_EQ(connection->call("ping")->toString(), QStringLiteral("pong"));
}

TEST(HelperTransport, SilentPeerErrsAtTheTimeOut) {
  RuntimeFolder runtime;
  ServerThread server(FakeHelperContract, echoHandler);
  auto connection = HelperConnection::connectToHelper(FakeHelperContract);
  ASSERT_TRUE(connection);
  std::atomic<HelperConnection*> dead{nullptr};
  HelperDeathHandler old = setHelperDeathHandler([&](HelperConnection* c) { dead = c; });
  connection->setReplyTimeout(0.2);
  QElapsedTimer timer;
  timer.start();
  Result<QCborValue> result = connection->call("sleep", 1.0);
  const qint64 elapsed = timer.elapsed();
  setHelperDeathHandler(old);
  ASSERT_FALSE(result);
  EXPECT_TRUE(isPortTimeoutError(result.error()));
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 900);
  EXPECT_FALSE(connection->isValid());
  EXPECT_EQ(dead.load(), connection.get());
  EXPECT_EQ(connection->call("ping").error().code, HelperErrorNotConnected);
}

TEST(HelperTransport, AbsurdFrameLengthIsRefusedUnallocated) {
  RuntimeFolder runtime;
  std::atomic<int> calls{0};
  ServerThread server(FakeHelperContract, [&](const HelperRequest& r) {
    ++calls;
    return echoHandler(r);
  });
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(server.server().socketPath());
  std::memcpy(address.sun_path, path.constData(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const QByteArray header = QByteArray::fromHex("7ffffff0");
  ASSERT_EQ(::send(fd, header.constData(), 4, MSG_NOSIGNAL), 4);
  char byte;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the server hangs up
  ::close(fd);
  EXPECT_EQ(calls.load(), 0);
  // The server still serves others.
  auto connection = HelperConnection::connectToHelper(FakeHelperContract);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->call("ping"));
}

TEST(HelperTransport, OneLiveServerPerNameAndDeadOnesReplaced) {
  RuntimeFolder runtime;
  {
    ServerThread first(FakeHelperContract, echoHandler);
    HelperServer second(FakeHelperContract);
    Error error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_EQ(error.code, HelperErrorInUse);
    EXPECT_EQ(helperExitCodeForError(error), HelperExitInUse);
  }
  // A helper that died without cleaning up leaves its socket behind.
  const pid_t child = ::fork();
  if (child == 0) {
    HelperServer crashed(FakeHelperContract);
    if (!crashed.listen()) ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const QString socket = helperSocketPath(QString::fromLatin1(FakeHelperContract.socketName));
  ASSERT_TRUE(QFileInfo::exists(socket));
  Error error;
  EXPECT_FALSE(HelperConnection::connectToHelper(FakeHelperContract, &error));
  EXPECT_EQ(error.code, HelperErrorNotConnected);
  ServerThread replacement(FakeHelperContract, echoHandler);
  auto connection = HelperConnection::connectToHelper(FakeHelperContract);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->call("ping"));
}

TEST(HelperTransport, PeersOfAnotherUserAreRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  RuntimeFolder runtime;
  {
    // A client of another user reaches the socket but is refused.
    ServerThread server(FakeHelperContract, echoHandler);
    const QByteArray path = QFile::encodeName(server.server().socketPath());
    const int status = inChild([&] {
      if (!testing::becomeOtherUserKeepingFileAccess()) return 2;
      Error error;
      auto connection = HelperConnection::connectToHelper(FakeHelperContract, &error);
      // The socket belongs to root, so the client side refuses first;
      // bypass that check to reach the server's own.
      if (connection) return 3;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.constData(), path.size());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
      const QByteArray frame = encodeHelperFrame(QCborMap{{QStringLiteral("id"), 1},
                                                          {QStringLiteral("request"), QStringLiteral("ping")}});
      ::send(fd, frame.constData(), frame.size(), MSG_NOSIGNAL);
      char byte;
      // Hung up without an answer (a reset when the request was still unread).
      return ::recv(fd, &byte, 1, 0) <= 0 ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server.server().refusedPeers(), 1u);
  }
  // A server of another user: the client refuses it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (!testing::becomeOtherUserKeepingFileAccess()) ::_exit(2);
    // Its own helper folder check would refuse root's folder; bind directly.
    const QByteArray path = QFile::encodeName(runtime.path() + QStringLiteral("/orvixvesmor/orvixfakehelper"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  ASSERT_FALSE(helperRuntimeFolder().isNull());
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  Error error;
  EXPECT_FALSE(HelperConnection::connectToHelper(FakeHelperContract, &error));
  EXPECT_EQ(error.code, HelperErrorPeerRefused);
  // Even when the socket file is made to look like ours, the peer check holds.
  const QByteArray path = QFile::encodeName(helperSocketPath(QStringLiteral("orvixfakehelper")));
  ASSERT_EQ(::lchown(path.constData(), 0, 0), 0);
  EXPECT_FALSE(HelperConnection::connectToHelper(FakeHelperContract, &error));
  EXPECT_EQ(error.code, HelperErrorPeerRefused);
  EXPECT_TRUE(error.text.contains(QLatin1String("65534")));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
}

TEST(HelperTransport, PerThreadConnectionsAndDeathRemovesTheEntry) {
  RuntimeFolder runtime;
  auto server = std::make_unique<ServerThread>(FakeHelperContract, echoHandler);
  const QString name = QStringLiteral("orvixfakehelper");
  EXPECT_FALSE(rootProxyForConnectionWithRegisteredName(QString(), 1.0, FakeHelperContract));
  HelperProxy mine = rootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine.connection()->replyTimeout(), FakeHelperContract.replyTimeout);  // 0 leaves them
  HelperProxy again = rootProxyForConnectionWithRegisteredName(name, 2.5, FakeHelperContract);
  EXPECT_EQ(again.connection(), mine.connection());
  EXPECT_EQ(mine.connection()->replyTimeout(), 2.5);  // applied to the cached one too
  HelperConnection* other = nullptr;
  std::thread([&] {
    HelperProxy theirs = rootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract);
    other = theirs.connection();
    EXPECT_TRUE(theirs.call("ping"));
  }).join();
  EXPECT_NE(other, mine.connection());

  // The helper goes away: the call fails and the entry is gone.
  server.reset();
  EXPECT_TRUE(isPortError(mine.call("ping").error()));
  EXPECT_FALSE(connectionRegisteredWithName(name));
  // A new helper under the name gets a new connection.
  server = std::make_unique<ServerThread>(FakeHelperContract, echoHandler);
  HelperProxy renewed = rootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed.connection(), mine.connection());
  EXPECT_TRUE(renewed.call("ping"));

  // Removal by connection takes only the first entry holding it.
  setConnection(renewed.sharedConnection(), QStringLiteral("alias"));
  removeConnection(renewed.connection());
  EXPECT_TRUE(connectionRegisteredWithName(QStringLiteral("alias")) || connectionRegisteredWithName(name));
  removeConnectionRegisteredWithName(QStringLiteral("alias"));
  removeConnectionRegisteredWithName(name);

  // Waiting: a longest wait of 0 makes no attempt; otherwise at most ~2 s.
  EXPECT_FALSE(waitForTimeInterval(0, name, 0, FakeHelperContract));
  EXPECT_TRUE(waitForRootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(waitForTimeInterval(0.1, QStringLiteral("nobodyhere"), 0, FakeHelperContract));
  EXPECT_LT(timer.elapsed(), 1000);
}


TEST(HelperTransport, CachedConnectionOfAnEndedHelperIsNotHandedOut) {
  RuntimeFolder runtime;
  const QString name = QStringLiteral("orvixfakehelper");
  auto server = std::make_unique<ServerThread>(FakeHelperContract, echoHandler);
  HelperProxy first = rootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract);
  ASSERT_TRUE(first && first.call("ping"));
  EXPECT_FALSE(first.connection()->peerHasHungUp());
  // The helper ends between two calls; nobody has called since.
  server.reset();
  QElapsedTimer timer;
  timer.start();
  while (!first.connection()->peerHasHungUp() && timer.elapsed() < 60000) QThread::msleep(5);
  EXPECT_TRUE(first.connection()->peerHasHungUp());
  EXPECT_FALSE(connectionRegisteredWithName(name));
  // A helper started anew under the name is reached at the next lookup.
  server = std::make_unique<ServerThread>(FakeHelperContract, echoHandler);
  HelperProxy second = rootProxyForConnectionWithRegisteredName(name, 0, FakeHelperContract);
  ASSERT_TRUE(second);
  EXPECT_NE(second.connection(), first.connection());
  EXPECT_TRUE(second.call("ping"));
  removeConnectionRegisteredWithName(name);
}

TEST(HelperTransport, StopWithoutReplyEndsTheServerUnanswered) {
  RuntimeFolder runtime;
  HelperServer server(FakeHelperContract);
  ASSERT_TRUE(server.listen());
  int exitCode = -1;
  std::thread serving([&] {
    exitCode = server.run([](const HelperRequest& r) {
      return r.name == QLatin1String("terminate") ? HelperReply::stopWithoutReply()
                                                  : HelperReply::value(QStringLiteral("pong"));
    });
  });
  auto connection = HelperConnection::connectToHelper(FakeHelperContract);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->call("ping"));
  Result<QCborValue> answer = connection->call("terminate");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, HelperErrorPeerDied);
  serving.join();
  EXPECT_EQ(exitCode, HelperExitSuccess);
  EXPECT_FALSE(QFileInfo::exists(server.socketPath()));
}

// Deferred answers: a slow request kept by the handler leaves the server
// free, a dropped one is answered with an error, one client's answers keep
// their order, and a deferred stop ends the server after its answer.
TEST(HelperTransport, DeferredAnswersLeaveTheServerFree) {
  RuntimeFolder runtime;
  HelperServer server(FakeHelperContract);
  ASSERT_TRUE(server.listen());
  std::vector<std::thread> workers;
  std::mutex workersMutex;
  std::atomic<bool> sleeping{false}, pinged{false};
  std::atomic<bool> released{false}, heldAnswered{false};
  int exitCode = -1;
  std::thread serving([&] {
    exitCode = server.runDeferring(
        [&](const HelperRequest& r, const HelperResponder& responder) -> std::optional<HelperReply> {
          if (r.name == QLatin1String("ping")) return HelperReply::value(QStringLiteral("pong"));
          if (r.name == QLatin1String("die")) return std::nullopt;  // the responder is dropped
          std::lock_guard lock(workersMutex);
          workers.emplace_back([r, responder, &sleeping, &pinged, &released, &heldAnswered] {
            if (r.name == QLatin1String("stillBusy")) {
              // Answers only once the test releases it, however slowly the
              // caller's thread runs.
              while (!released) QThread::msleep(5);
              responder.reply(HelperReply::value(QStringLiteral("late")));
              heldAnswered = true;
            } else if (r.name == QLatin1String("sleep")) {
              // Sleeps the seconds asked, and on until the ping on the
              // other connection has had its answer (a minute at most).
              sleeping = true;
              QElapsedTimer slept;
              slept.start();
              QThread::msleep(static_cast<unsigned long>(r.args.toDouble() * 1000));
              while (!pinged && slept.elapsed() < 60000) QThread::msleep(5);
              responder.reply(HelperReply::value(r.args));
              responder.reply(HelperReply::value(QStringLiteral("second answer")));  // ignored
            } else if (r.name == QLatin1String("echo")) {
              responder.reply(HelperReply::value(r.args));
            } else if (r.name == QLatin1String("terminate")) {
              QThread::msleep(100);  // the stop is owed a while after the request returned
              responder.reply(HelperReply::stop());
            }
          });
          return std::nullopt;
        });
  });
  auto slow = HelperConnection::connectToHelper(FakeHelperContract);
  auto quick = HelperConnection::connectToHelper(FakeHelperContract);
  ASSERT_TRUE(slow && quick);

  // A ping on another connection is answered while the slow call runs: the
  // slow answer waits for the ping's, so a server that served one request
  // at a time would leave the ping to its reply time-out.
  Result<QCborValue> slept = Error();
  slow->setReplyTimeout(120);
  std::thread caller([&] { slept = slow->call("sleep", 1.5); });
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return sleeping.load(); })) << "the slow call never started";
  const Result<QCborValue> pong = quick->call("ping");
  pinged = true;
  caller.join();
  ASSERT_TRUE(pong) << pong.error().text.toStdString();
  EXPECT_EQ(pong->toString(), QStringLiteral("pong"));
  ASSERT_TRUE(slept) << slept.error().text.toStdString();
  EXPECT_EQ(slept->toDouble(), 1.5);

  // The late second answer was not sent: the next call gets its own.
  EXPECT_EQ(slow->call("echo", 7)->toInteger(), 7);
  // Several requests on one connection, answered by threads in any order,
  // each get their own answer.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(slow->call("echo", i)->toInteger(), i);

  // A request whose responder is dropped fails at once, not at the time-out
  // (a long one here, so that a busy machine cannot blur the two).
  QElapsedTimer clock;
  clock.start();
  quick->setReplyTimeout(60);
  Result<QCborValue> dropped = quick->call("die");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().code, HelperErrorRemote);
  EXPECT_TRUE(dropped.error().text.contains(QLatin1String("dropped")));
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_TRUE(quick->call("ping"));

  // A client that hangs up while its answer is owed costs nothing: its
  // call ends at the reply time-out, and the answer given after it has gone
  // leaves the server serving.
  std::thread([&] {
    auto gone = HelperConnection::connectToHelper(FakeHelperContract);
    gone->setReplyTimeout(0.1);
    const Result<QCborValue> late = gone->call("stillBusy");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, HelperErrorTimeout);
  }).join();
  released = true;
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return heldAnswered.load(); })) << "the held request was never answered";
  EXPECT_TRUE(quick->call("ping"));

  // A deferred stop ends the server once answered.
  EXPECT_TRUE(quick->call("terminate"));
  serving.join();
  EXPECT_EQ(exitCode, HelperExitSuccess);
  EXPECT_FALSE(QFileInfo::exists(server.socketPath()));
  for (std::thread& w : workers) w.join();
}

}  // namespace
}  // namespace orvix::services
