/*
 * Embeds images from a local Python server to check which links become data URLs and which stay as
 * they were. A helper object starts the server, learns its port and ends it when the test is over.
 * The same text is then embedded from the main thread, where nothing may change.
 */
#include "formats/markdown/fetch/markdown_image_fetch.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <thread>

#include "text/testing/string_test_support.h"

namespace orvix::formats {
namespace {

using text::testing::isSameString;

QString U(const char* s) { return QString::fromUtf8(s); }

// --- embedding against a loopback server -----------------------------------------

class ImageServer {
 public:
  ImageServer() {
    process_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ORVIX_SOURCE_DIR "/src/formats/markdown/fetch/testdata/image_server.py")});
    // The server's first output line is its port. If it does not start or stays silent for 60
    // seconds, the port remains 0 and the test stops at its first assertion.
    if (process_.waitForStarted() && process_.waitForReadyRead(60000))
      port_ = QString::fromLatin1(process_.readLine()).trimmed().toInt();
  }
  ~ImageServer() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) {
      // Reached only when the server has not ended within 60 seconds of its input closing; the
      // second wait lets QProcess collect the killed process.
      process_.kill();
      process_.waitForFinished();
    }
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path)); }
  int port() const { return port_; }

 private:
  QProcess process_;
  int port_ = 0;
};

TEST(MarkdownEmbeddingTest, LoopbackImages) {
  ImageServer server;
  ASSERT_GT(server.port(), 0);
  const QString text = QStringLiteral("![s](%1) ![big](%2) ![stall](%3) ![404](%4) ![f](ftp://127.0.0.1/x.png) "
                                      "![l](file:///etc/hostname)")
                           .arg(server.url("/small.png"), server.url("/big.png"), server.url("/stall.png"),
                                server.url("/missing.png"));
  MarkdownImageFetchLimits limits;
  // Far below the defaults of 8 MiB and 15 seconds, so the stalled image holds the test up for
  // about a second.
  limits.maximumBytes = 10000;
  limits.timeoutSeconds = 1.0;
  QString embedded;
  // Embedding has to run off the main thread. The lambda writes embedded by reference, so the join
  // must come before the first read.
  std::thread worker([&] { embedded = stringByEmbeddingRemoteMarkdownImages(text, httpMarkdownImageFetcher(limits)); });
  worker.join();
  EXPECT_TRUE(embedded.startsWith(U("![s](data:image/png;base64,iVBORw0KGgo"))) << embedded.toStdString();
  EXPECT_TRUE(embedded.contains(QStringLiteral("![big](%1)").arg(server.url("/big.png"))));
  EXPECT_TRUE(embedded.contains(QStringLiteral("![stall](%1)").arg(server.url("/stall.png"))));
  EXPECT_TRUE(embedded.contains(QStringLiteral("![404](%1)").arg(server.url("/missing.png"))));
  // These two links are not HTTP, so the fetcher returns no bytes for them and they keep their
  // place and spelling.
  EXPECT_TRUE(embedded.endsWith(U("![f](ftp://127.0.0.1/x.png) ![l](file:///etc/hostname)")));

  // Never on the main thread: the text comes back as it is.
  EXPECT_TRUE(isSameString(stringByEmbeddingRemoteMarkdownImages(text, httpMarkdownImageFetcher(limits)), text));
}

}  // namespace
}  // namespace orvix::formats
