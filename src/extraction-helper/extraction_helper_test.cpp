#include "extraction-helper/extraction_helper.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "extraction/extraction_services.h"
#include "extraction/installation/reader_installation.h"
#include "extraction/mime_type_helper.h"
#include "platform/testing/child_process_for_tests.h"
#include "services/helper_connections.h"
#include "services/testing/helper_test_support.h"
#include "testing/wait_until.h"

namespace orvix::extraction_helper {
namespace {

using extraction::ExtractedContent;
using extraction::MIMETypeHelper;
using services::HelperConnection;
using services::testing::RuntimeFolder;

const char* const HelperProgram = ORVIX_EXTRACTION_HELPER;
const QString Name = QString::fromLatin1(ExtractionHelperContract.socketName);

// A helper started by the test itself, so that its exit status can be read.
class SpawnedHelper {
 public:
  SpawnedHelper() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(HelperProgram, HelperProgram, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SpawnedHelper() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status, or -1 when it did not end within `ms` (or was killed).
  int waitForExit(int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (timer.elapsed() > ms) return -1;
      QThread::msleep(5);
    }
  }
  void kill(int signal) { ::kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::unique_ptr<HelperConnection> connectWhenReady(int ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    if (auto c = HelperConnection::connectToHelper(ExtractionHelperContract)) return c;
    QThread::msleep(5);
  }
  return nullptr;
}

bool processEnded(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close < 0 || line.mid(close + 2, 1) == "Z";
}

bool waitForEnd(pid_t pid, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms && !processEnded(pid)) QThread::msleep(10);
  return processEnded(pid);
}

qint64 residentPeakKiB(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// A raw socket to the helper, bypassing the client's own checks.
int rawConnect(const QString& socketPath) {
  const QByteArray path = QFile::encodeName(socketPath);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closes the socket without sending anything.
bool hangsUpSilently(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, 0);
  // Closed with our request unread, the socket may report a reset instead.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

QStringList sampleFiles() {
  QStringList files;
  for (const char* path : {"/usr/share/doc/adduser/copyright", "/usr/share/doc/adduser/changelog.gz",
                           "/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf",
                           "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "/usr/share/common-licenses/GPL-3",
                           "/usr/share/doc/python3.11/html/index.html", "/no/such/file.doc"}) {
    files << QString::fromLatin1(path);
  }
  // A few more of whatever the machine has, of kinds the helper reads.
  QDir doc(QStringLiteral("/usr/share/doc"));
  int added = 0;
  for (const QString& package : doc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    for (const QFileInfo& f : QDir(doc.filePath(package)).entryInfoList({"*.html", "*.pdf", "*.txt", "*.gz"}, QDir::Files)) {
      files << f.filePath();
      if (++added >= 12) return files;
    }
  }
  return files;
}

// The helper reads every file the robot hands it through the whole reader
// table, with the readers extractionHelperMain installs: each row must have
// its reader, or the files of that row would give no text.
TEST(ExtractionHelperReaderInstallation, EveryReaderRowHasItsReader) {
  extraction::installExtractionReaders();
  const QStringList missing = MIMETypeHelper::rowsWithoutReader();
  EXPECT_TRUE(missing.isEmpty()) << "rows without their reader: "
                                 << missing.join(QStringLiteral("; ")).toStdString();
}

// Nor may any entry of the services table stay empty: an empty one is a
// reader that quietly gives nothing (a Tinderbox file read as raw XML).
TEST(ExtractionHelperReaderInstallation, EveryServicesEntryIsFilled) {
  extraction::installExtractionReaders();
  const QStringList empty = extraction::emptyExtractionServices(extraction::extractionServices());
  EXPECT_TRUE(empty.isEmpty()) << "empty entries: " << empty.join(QStringLiteral(", ")).toStdString();
}

TEST(ExtractionHelper, AnswersEqualTheInProcessService) {
  // This process installs the readers the way the helper and the robot do
  // (PDF text included), so equal answers mean equal readers.
  extraction::installExtractionReaders();
  RuntimeFolder runtime;
  ExtractionHelperClient client(QString::fromLatin1(HelperProgram));
  ASSERT_TRUE(client.ping());
  const pid_t helperPid = client.processIdentifier();
  EXPECT_GT(helperPid, 0);
  services::HelperProxy proxy = client.task().proxy();
  ASSERT_TRUE(proxy);
  const MIMETypeHelper local;
  for (const QString& file : sampleFiles()) {
    SCOPED_TRACE(file.toStdString());
    for (const char* name : {request::OpenFile, request::OpenAttributes}) {
      Result<QCborValue> answer = proxy.call(name, pathArguments(file));
      ASSERT_TRUE(answer) << answer.error().text.toStdString();
      Result<ExtractedContent> remote = ExtractedContent::fromCborMap(answer->toMap());
      ASSERT_TRUE(remote);
      const ExtractedContent mine = name == request::OpenFile ? local.openFile(file) : local.openAttributes(file);
      EXPECT_EQ(*remote, mine) << name;
    }
    EXPECT_EQ(client.supportsFile(file), local.supportsFile(file));
    EXPECT_EQ(client.isPlainFile(file), local.isPlainFile(file));
    const ExtractionHelperClient::Reply reply = client.openFile(file);
    if (!local.supportsFile(file)) {
      EXPECT_EQ(reply.status, ExtractionHelperClient::Status::NotSupported);
    } else if (local.openFile(file).isEmpty()) {
      EXPECT_EQ(reply.status, ExtractionHelperClient::Status::Failed);
    } else {
      EXPECT_EQ(reply.status, ExtractionHelperClient::Status::Ok);
      EXPECT_EQ(reply.content, local.openFile(file));
    }
  }
  // Entities in a page title come out decoded.
  QTemporaryDir pages;
  const QString page = pages.filePath(QStringLiteral("dash.html"));
  {
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><head><title>Before &#8212; after</title></head><body>x</body></html>");
  }
  EXPECT_EQ(local.openFile(page).string(extraction::ContentKey::Title), QStringLiteral("Before \u2014 after"));
  Result<QCborValue> dash = proxy.call(request::OpenFile, pathArguments(page));
  ASSERT_TRUE(dash);
  Result<ExtractedContent> dashContent = ExtractedContent::fromCborMap(dash->toMap());
  ASSERT_TRUE(dashContent);
  EXPECT_EQ(dashContent->string(extraction::ContentKey::Title), QStringLiteral("Before \u2014 after"));
  const QString folder = QStringLiteral("/usr/share/doc/adduser");
  EXPECT_EQ(client.openDirectory(folder).content, local.openDirectory(folder));

  // Downloaded data, with and without its address and type.
  QFile pdf(QStringLiteral("/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray data = pdf.readAll();
  for (const auto& [url, type] : {std::pair{QStringLiteral("https://example.org/spec.pdf"), QStringLiteral("application/pdf")},
                                  std::pair{QString(), QStringLiteral("application/pdf")},
                                  std::pair{QString(), QString()}}) {
    Result<QCborValue> answer = proxy.call(request::OpenData, dataArguments(data, url, type));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*ExtractedContent::fromCborMap(answer->toMap()), local.openData(data, url, type));
  }

  // Arguments of the wrong shape get an error answer; the connection stays.
  for (const QCborValue& bad : {QCborValue(42), QCborValue(QCborArray{1}), QCborValue(QCborArray{"a", "b"}),
                                QCborValue()}) {
    Result<QCborValue> answer = proxy.call(request::OpenFile, bad);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, services::HelperErrorRemote);
  }
  Result<QCborValue> badData = proxy.call(request::OpenData, QCborArray{"not bytes", nullptr, nullptr});
  EXPECT_FALSE(badData);
  EXPECT_TRUE(proxy.call(request::Ping));
  EXPECT_EQ(client.processIdentifier(), helperPid);  // one helper served it all

  // Data larger than one request carries is refused before it is sent.
  const ExtractionHelperClient::Reply tooLarge =
      client.openData(QByteArray(ExtractionHelperLargestFrame, 'x'), QString(), QStringLiteral("application/pdf"));
  EXPECT_EQ(tooLarge.status, ExtractionHelperClient::Status::Failed);
  EXPECT_TRUE(client.ping());
}

TEST(ExtractionHelper, AFileReadIsOneUseOfTheHelper) {
  // The helper is started afresh after a thousand uses; reading a file (is
  // it supported? then open it) is one of them.
  RuntimeFolder runtime;
  QTemporaryDir dir;
  const QString message = dir.filePath(QStringLiteral("m.eml"));
  {
    QFile f(message);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("From: a@example.org\nSubject: one use\n\nbody\n");
  }
  ExtractionHelperClient client(QString::fromLatin1(HelperProgram));
  ASSERT_TRUE(client.ping());
  const pid_t first = client.processIdentifier();
  for (int i = 0; i < 900; ++i) ASSERT_EQ(client.openFile(message).status, ExtractionHelperClient::Status::Ok) << i;
  EXPECT_EQ(client.processIdentifier(), first);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(client.openFile(message).status, ExtractionHelperClient::Status::Ok) << i;
  EXPECT_NE(client.processIdentifier(), first) << "started afresh after a thousand uses";
}

TEST(ExtractionHelper, TerminateExitsZeroWithoutAnswering) {
  RuntimeFolder runtime;
  SpawnedHelper helper;
  auto connection = connectWhenReady();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->peerProcess(), helper.pid());
  EXPECT_TRUE(connection->call(request::Ping));
  const QString socket = services::helperSocketPath(Name);
  Result<QCborValue> answer = connection->call(request::Terminate);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, services::HelperErrorPeerDied);
  EXPECT_EQ(helper.waitForExit(5000), 0);
  EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST(ExtractionHelper, SecondHelperExitsNonZeroAndADeadOneIsReplaced) {
  RuntimeFolder runtime;
  SpawnedHelper first;
  auto connection = connectWhenReady();
  ASSERT_TRUE(connection);
  {
    SpawnedHelper second;
    EXPECT_EQ(second.waitForExit(5000), services::HelperExitInUse);
  }
  EXPECT_EQ(connection->peerProcess(), first.pid());
  EXPECT_TRUE(connection->call(request::Ping));
  first.kill(SIGKILL);
  first.waitForExit(5000);
  EXPECT_FALSE(connection->call(request::Ping));
  EXPECT_TRUE(QFileInfo::exists(services::helperSocketPath(Name)));  // left behind by the dead one
  SpawnedHelper third;
  QElapsedTimer timer;
  timer.start();
  std::unique_ptr<HelperConnection> renewed;
  while (timer.elapsed() < 60000) {
    renewed = HelperConnection::connectToHelper(ExtractionHelperContract);
    if (renewed && renewed->peerProcess() == third.pid()) break;
    QThread::msleep(5);
  }
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->peerProcess(), third.pid());
  EXPECT_TRUE(renewed->call(request::Ping));
}

TEST(ExtractionHelper, UnsafeRuntimeFoldersAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const QString& folder, const QString& elsewhere)> prepare;
  };
  const Case cases[] = {
      {"a link to a private folder",
       [](const QString& folder, const QString& elsewhere) {
         ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
         ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder).constData()), 0);
       }},
      {"a folder open to others",
       [](const QString& folder, const QString&) {
         ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
       }},
      {"a folder of another user",
       [](const QString& folder, const QString&) {
         ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "a folder of another user" && ::geteuid() != 0) continue;
    RuntimeFolder runtime;
    c.prepare(runtime.path() + QStringLiteral("/orvixvesmor"), runtime.path() + QStringLiteral("/elsewhere"));
    SpawnedHelper helper;
    EXPECT_EQ(helper.waitForExit(5000), services::HelperExitUnsafeFolder);
    Error error;
    EXPECT_FALSE(HelperConnection::connectToHelper(ExtractionHelperContract, &error));
    EXPECT_EQ(error.code, services::HelperErrorUnsafeFolder);
  }
}

TEST(ExtractionHelper, PeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  RuntimeFolder runtime;
  SpawnedHelper helper;
  auto connection = connectWhenReady();
  ASSERT_TRUE(connection);
  const QString socket = services::helperSocketPath(Name);
  const int status = inChild([&] {
    if (!services::testing::becomeOtherUserKeepingFileAccess()) return 2;
    const int fd = rawConnect(socket);
    if (fd < 0) return 3;
    const QByteArray frame = services::encodeHelperFrame(
        QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("request"), QString::fromLatin1(request::OpenFile)},
                 {QStringLiteral("args"), pathArguments(QStringLiteral("/etc/shadow"))}});
    ::send(fd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL);
    return hangsUpSilently(fd) ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(connection->call(request::Ping));
}

TEST(ExtractionHelper, AbsurdFrameLengthIsRefusedUnallocated) {
  RuntimeFolder runtime;
  SpawnedHelper helper;
  auto connection = connectWhenReady();
  ASSERT_TRUE(connection && connection->call(request::Ping));
  const qint64 before = residentPeakKiB(helper.pid());
  for (const uint32_t length : {0xFFFFFFF0u, ExtractionHelperLargestFrame + 1, 0u}) {
    SCOPED_TRACE(length);
    const int fd = rawConnect(services::helperSocketPath(Name));
    ASSERT_GE(fd, 0);
    const unsigned char header[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    ::send(fd, header, 4, MSG_NOSIGNAL);
    EXPECT_TRUE(hangsUpSilently(fd));
    ::close(fd);
  }
  EXPECT_TRUE(connection->call(request::Ping));  // still serving
  EXPECT_LT(residentPeakKiB(helper.pid()) - before, 16 * 1024);
}

TEST(ExtractionHelper, KillingTheClientEndsTheHelper) {
  RuntimeFolder runtime;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t client = ::fork();
  if (client == 0) {
    ::close(pipeFds[0]);
    // Never outlives the test, even when the test stops early: a stray
    // client would keep the test's output open and the test run waiting.
    ::alarm(60);
    ExtractionHelperClient c(QString::fromLatin1(HelperProgram));
    const pid_t helper = c.ping() ? c.processIdentifier() : 0;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &helper, sizeof helper);
    if (helper > 0) ::pause();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  pid_t helper = 0;
  const ssize_t got = ::read(pipeFds[0], &helper, sizeof helper);
  ::close(pipeFds[0]);
  if (got != static_cast<ssize_t>(sizeof helper) || helper <= 0) {
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
  }
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof helper));
  ASSERT_GT(helper, 0);
  EXPECT_FALSE(processEnded(helper));
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  EXPECT_TRUE(waitForEnd(helper, 60000));
}

TEST(ExtractionHelper, RequestBlockingPastTheTimeOutGetsTheHelperRelaunched) {
  RuntimeFolder runtime;
  // A Word text tool that never finishes while its helper lives (it waits,
  // using no processor), and one that takes a second for a large file.
  QTemporaryDir tools;
  const QString tool = tools.filePath(QStringLiteral("antiword"));
  {
    QFile f(tool);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n"
            "case \"$*\" in *large*) sleep 1; echo largeword; exit 0;; esac\n"
            "while kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n");
  }
  ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString document = tools.filePath(QStringLiteral("report.doc"));
  {
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'w'));
  }
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QFile::encodeName(tools.path()) + ':' + oldPath);

  ExtractionHelperClient client(QString::fromLatin1(HelperProgram));
  ASSERT_TRUE(client.ping());
  ASSERT_EQ(client.supportsFile(document), std::optional<bool>(true));
  const pid_t blocked = client.processIdentifier();
  // The request itself ("openFile:", without the support question) gets
  // half a second. The tool never ends by itself: the call returns because
  // the client gave up on the helper, which waits without working.
  client.setTimeout(0.5);
  const ExtractionHelperClient::Reply r = client.openPlainFile(document);
  EXPECT_EQ(r.status, ExtractionHelperClient::Status::Unavailable);
  EXPECT_TRUE(r.reason.startsWith(QStringLiteral("the extraction helper did not answer within "))) << r.reason.toStdString();
  EXPECT_EQ(client.processIdentifier(), 0);  // stopped, not waited for
  EXPECT_TRUE(orvix::testing::waitUntil([&] { return processEnded(blocked); }));
  // The next call starts a fresh helper.
  client.setTimeout(ExtractionHelperContract.replyTimeout);
  EXPECT_TRUE(client.ping());
  EXPECT_NE(client.processIdentifier(), blocked);
  EXPECT_GT(client.processIdentifier(), 0);

  // A large file is given longer (10 s for each MiB past the first): the
  // tool's second, past the half second, is waited for, and the helper
  // keeps running.
  const QString large = tools.filePath(QStringLiteral("large.doc"));
  {
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'w'));
    ASSERT_TRUE(f.resize(3 * 1024 * 1024));
  }
  const pid_t running = client.processIdentifier();
  client.setTimeout(0.5);
  EXPECT_NE(client.openPlainFile(large).status, ExtractionHelperClient::Status::Unavailable);
  EXPECT_EQ(client.processIdentifier(), running);
  qputenv("PATH", oldPath);
}

}  // namespace
}  // namespace orvix::extraction_helper
