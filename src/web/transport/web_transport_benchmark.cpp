// Transport and politeness benchmarks against loopback nginx:
//   small pages per second with 64 threads, one 100 MB body, and robots.txt
//   checks per second over 10,000 hosts with 20 rules each (against a plain
//   scan of every wildcard rule, the layout the checks replaced).
//
// Run by hand: build/src/web/web_transport_benchmark
// ctest runs it with a tiny minimum time to keep it building and its
// self-checks passing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <thread>

#include "text/wildcard.h"
#include "web/transport/download_request.h"
#include "web/transport/robots.h"
#include "web/testing/web_test_server.h"

namespace orvix::web {
namespace {

constexpr qint64 kLargeBody = 100 * 1024 * 1024;

struct Site {
  QTemporaryDir root;
  std::unique_ptr<testing::NginxServer> nginx;
  QByteArray page;

  Site() {
    page = QByteArray("<html><head><title>Small page</title></head><body>") +
           QByteArray("<p>A paragraph of a small page.</p>\n").repeated(40) + "</body></html>\n";
    for (int i = 0; i < 100; ++i) {
      QFile f(root.filePath(QStringLiteral("p%1.html").arg(i)));
      if (f.open(QIODevice::WriteOnly)) f.write(page);
    }
    // A sparse file: nginx serves zeros from the page cache.
    QFile large(root.filePath(QStringLiteral("large.bin")));
    if (large.open(QIODevice::WriteOnly)) large.resize(kLargeBody);
    nginx = std::make_unique<testing::NginxServer>(root.path());
  }
};

Site& site() {
  static Site s;
  return s;
}

void BM_SmallPages(benchmark::State& state) {
  Site& s = site();
  if (!s.nginx->isRunning()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  int i = static_cast<int>(state.thread_index()) * 7;
  for (auto _ : state) {
    const URL url = URL::fromString(s.nginx->url(QStringLiteral("/p%1.html").arg(i++ % 100)));
    URLResponse response;
    Error error;
    const QByteArray data = sendSynchronousRequest(downloadRequestWithURL(url), &response, &error);
    if (data != s.page || response.statusCode() != 200) {
      state.SkipWithError("wrong page");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * s.page.size());
}
BENCHMARK(BM_SmallPages)->Threads(1)->Threads(64)->UseRealTime();

void BM_LargeBody(benchmark::State& state) {
  Site& s = site();
  if (!s.nginx->isRunning()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const URL url = URL::fromString(s.nginx->url(QStringLiteral("/large.bin")));
  for (auto _ : state) {
    URLResponse response;
    Error error;
    const QByteArray data = sendSynchronousRequest(downloadRequestWithURL(url), &response, &error);
    if (data.size() != kLargeBody || error) {
      state.SkipWithError("wrong body");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kLargeBody);
}
BENCHMARK(BM_LargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 hosts with 20 rules each: plain prefixes, exact rules, wildcards
// and allow rules.
struct RobotsFixture {
  Robots robots;
  QList<URL> urls;
  QStringList hosts;
  QStringList allWildcards;  // for the plain scan

  RobotsFixture() {
    for (int h = 0; h < 10000; ++h) {
      const QString host = QStringLiteral("host%1.example.org").arg(h);
      QString text = QStringLiteral("User-agent: *\n");
      for (int r = 0; r < 8; ++r) text += QStringLiteral("Disallow: /private%1/\n").arg(r);
      for (int r = 0; r < 4; ++r) text += QStringLiteral("Disallow: /exact%1$\n").arg(r);
      for (int r = 0; r < 5; ++r) {
        text += QStringLiteral("Disallow: /*.ext%1$\n").arg(r);
        allWildcards.append(host + QStringLiteral("/*.ext%1").arg(r));
      }
      for (int r = 0; r < 2; ++r) text += QStringLiteral("Allow: /private%1/open/\n").arg(r);
      text += QStringLiteral("Allow: /*/public/*\n");
      allWildcards.append(host + QStringLiteral("/*/public/*"));
      robots.addRobots(text, host);
      hosts.append(host);
    }
    const char* paths[] = {"/index.html", "/private3/x.html", "/exact2", "/a/b/c.ext4", "/private1/open/y",
                           "/docs/public/z.html", "/deep/path/to/a/page.html", "/exact2/more"};
    for (int h = 0; h < 10000; h += 37) {
      for (const char* p : paths) {
        urls.append(URL::fromString(QStringLiteral("http://") + hosts[h] + QString::fromUtf8(p)));
      }
    }
  }
};

RobotsFixture& robotsFixture() {
  static RobotsFixture f;
  return f;
}

void BM_RobotsChecks(benchmark::State& state) {
  RobotsFixture& f = robotsFixture();
  // Self-check of the answers.
  const URL disallowed = URL::fromString(QStringLiteral("http://host5.example.org/a/b.ext3"));
  const URL allowed = URL::fromString(QStringLiteral("http://host5.example.org/private0/open/q"));
  if (!f.robots.disallowedURL(disallowed, QStringLiteral("host5.example.org"), true, nullptr) ||
      f.robots.disallowedURL(allowed, QStringLiteral("host5.example.org"), true, nullptr)) {
    state.SkipWithError("wrong robots answer");
    return;
  }
  qsizetype i = 0;
  int64_t refused = 0;
  for (auto _ : state) {
    const URL& url = f.urls[i++ % f.urls.size()];
    refused += f.robots.disallowedURL(url, url.host(), true, nullptr);
  }
  benchmark::DoNotOptimize(refused);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RobotsChecks);

// The layout before: every URL against every wildcard rule of every host.
void BM_RobotsChecksPlainWildcardScan(benchmark::State& state) {
  RobotsFixture& f = robotsFixture();
  qsizetype i = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    const URL& url = f.urls[i++ % f.urls.size()];
    const QString key = url.host() + url.rawPath();
    for (const QString& pattern : f.allWildcards) {
      if (text::isLikeWildcard(key, pattern)) {
        ++matched;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RobotsChecksPlainWildcardScan)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::web

// Blocking downloads refuse the main thread: the benchmarks run on another.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::thread runner([] { benchmark::RunSpecifiedBenchmarks(); });
  runner.join();
  benchmark::Shutdown();
  return 0;
}
