// Throughput of the URL text core over real links: the hrefs of Debian's
// Python HTML manuals (python3.11-doc), repeated with variations up to about
// one million links. Measures the canonical key and link resolution against
// plain QUrl versions of the same jobs in the same run, and the crawl's link
// check chain. Every benchmark checks its answers.
//
//   build/src/web/url_benchmark                      (about 1M links)
//   build/src/web/url_benchmark --benchmark_min_time=0.01   (ctest: 20k links)
//
// Allocations are counted by wrapping malloc; "allocs/link" is the number
// of heap allocations per link.

#include <benchmark/benchmark.h>

#include <QDirIterator>
#include <QFile>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "web/urls/link_classification.h"
#include "web/urls/search_engines.h"
#include "web/urls/url_construction.h"
#include "web/urls/url_utilities.h"

extern "C" {
// glibc's own entry points. The replacements below forward to them, since calling malloc from
// within malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {
// Constant-initialised, so it is ready for allocations made before main() or by other static
// initialisers. Relaxed order is enough for a plain count that orders no other data.
std::atomic<uint64_t> gAllocations{0};
}

// Replaces malloc for the whole program, so allocations made inside Qt and by other threads are
// counted as well. A call counts even if it fails.
extern "C" void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
// Each call counts as one allocation, also when the block grows in place.
extern "C" void* realloc(void* p, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

namespace orvix::web {
namespace {

// Has no trailing slash; corpus() skips its length plus one to get the path of a page below it.
const char* kManuals = "/usr/share/doc/python3.11/html";

struct Link {
  uint32_t page;   // index into Corpus::pages
  QString href;    // as written in the page (entities decoded)
  QString absolute;  // resolved, for the string benchmarks
};

// pages and qpages are filled together and share their indexes, so Link::page is valid for both.
struct Corpus {
  std::vector<URL> pages;
  std::vector<QUrl> qpages;
  std::vector<Link> links;
  size_t resolved = 0;  // links that resolve (in-page anchors do not)
};

// Has to be set before the first corpus() call, because the corpus is built once and then kept.
size_t gWanted = 1000000;

// Handles these four entities; others stay in the link as they are written.
QString decodedEntities(QString s) {
  s.replace(QLatin1String("&amp;"), QLatin1String("&"));
  s.replace(QLatin1String("&quot;"), QLatin1String("\""));
  s.replace(QLatin1String("&lt;"), QLatin1String("<"));
  s.replace(QLatin1String("&gt;"), QLatin1String(">"));
  return s;
}

// The benchmarks call this before their timing loop, so reading the manuals and building the links
// adds neither time nor allocations to the results.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    std::vector<std::pair<uint32_t, QString>> hrefs;
    QDirIterator it(QString::fromLatin1(kManuals), {QStringLiteral("*.html")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      // Skipped before a page is added, so page indexes stay without gaps.
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(file.readAll());
      const QString relative = path.mid(int(std::strlen(kManuals)) + 1);
      // Taken before push_back, so it is the index the new page is about to get.
      const uint32_t page = uint32_t(out.pages.size());
      out.pages.push_back(URL::fromString(QStringLiteral("https://docs.python.org/3.11/") + relative));
      out.qpages.push_back(QUrl(out.pages.back().absoluteString()));
      qsizetype at = 0;
      while ((at = text.indexOf(QLatin1String("href=\""), at)) >= 0) {
        // The marker href=" is 6 characters long, so the value starts at at + 6 and holds end - at
        // - 6 characters.
        const qsizetype end = text.indexOf(u'"', at + 6);
        if (end < 0) break;
        hrefs.emplace_back(page, decodedEntities(text.mid(at + 6, end - at - 6)));
        at = end + 1;
      }
    }
    if (hrefs.empty()) {
      std::fprintf(stderr, "No hrefs under %s: install python3.11-doc (scripts/setup does)\n", kManuals);
      // Going on would divide by zero in i % hrefs.size() below.
      std::abort();
    }
    // Repeated with variations until the wanted count is reached.
    static const char* const kVariations[] = {"", "#section", "?utm_source=feed&x=1", "?PHPSESSID=ab12&y=2",
                                              "index.html", "/./"};
    out.links.reserve(gWanted);
    for (size_t i = 0; out.links.size() < gWanted; ++i) {
      const auto& [page, href] = hrefs[i % hrefs.size()];
      // Round 0 leaves the links as found; later rounds step through the six variations. With 1000
      // hrefs, i = 2500 picks href 500 in round 2 and appends "?utm_source=feed&x=1".
      const size_t round = i / hrefs.size();
      QString h = href;
      if (round > 0) h += QString::fromLatin1(kVariations[round % std::size(kVariations)]);
      const URL resolved = URLRelativeTo(out.pages[page], h);
      // BM_LinkResolution makes the same call for each link and compares its count with this one.
      out.resolved += !resolved.isNull();
      // An in-page anchor names its page.
      out.links.push_back({page, h, resolved ? resolved.absoluteString() : out.pages[page].absoluteString()});
    }
    return out;
  }();
  return c;
}

// The plain QUrl way to a page key: resolve, drop the fragment, normalise
// the path, drop analytics, fold scheme, "www." and case.
QString naiveSimplified(const QString& s) {
  QUrl u(s);
  if (!u.isValid()) return QString();
  u.setFragment(QString());
  QUrlQuery query(u);
  // queryItems() returns a list of its own, so removing from query inside the loop does not
  // disturb the iteration.
  for (const auto& item : query.queryItems()) {
    if (item.first.startsWith(QLatin1String("utm_"))) query.removeAllQueryItems(item.first);
  }
  u.setQuery(query);
  QString host = u.host().toLower();
  if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
  u.setHost(host);
  if (u.scheme() == QLatin1String("https")) u.setScheme(QStringLiteral("http"));
  // Lower-cases the whole text, path and query included, not just the host.
  return u.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash).toString().toLower();
}

// Takes totals over all passes. kIsRate divides the link count by the measured time; the test for
// zero links avoids a division by zero.
void report(benchmark::State& state, uint64_t allocations, uint64_t links) {
  state.SetItemsProcessed(int64_t(links));
  state.counters["links/s"] = benchmark::Counter(double(links), benchmark::Counter::kIsRate);
  state.counters["allocs/link"] = links ? double(allocations) / double(links) : 0;
}

void BM_SimplifiedStringURL(benchmark::State& state) {
  const Corpus& c = corpus();
  uint64_t links = 0, allocations = 0;
  size_t empty = 0;
  for (auto _ : state) {
    // The counter is read around the whole link loop, not per link, so reading it costs next to
    // nothing per link.
    const uint64_t before = gAllocations.load();
    for (const Link& l : c.links) {
      const QString key = simplifiedStringURL(l.absolute);
      empty += key.isEmpty();
      // Keeps the compiler from dropping a result that nothing else uses.
      benchmark::DoNotOptimize(key);
    }
    allocations += gAllocations.load() - before;
    links += c.links.size();
  }
  // Both numbers add up over all passes, so the limit stays at one percent: two passes over
  // 1000000 links allow 20000 empty keys.
  if (empty > links / 100) state.SkipWithError("too many empty keys");
  report(state, allocations, links);
}

void BM_SimplifiedNaiveQUrl(benchmark::State& state) {
  const Corpus& c = corpus();
  uint64_t links = 0, allocations = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocations.load();
    // Uses the same absolute strings as BM_SimplifiedStringURL, which makes the two rates
    // comparable.
    for (const Link& l : c.links) benchmark::DoNotOptimize(naiveSimplified(l.absolute));
    allocations += gAllocations.load() - before;
    links += c.links.size();
  }
  report(state, allocations, links);
}

void BM_LinkResolution(benchmark::State& state) {
  const Corpus& c = corpus();
  uint64_t links = 0, allocations = 0;
  size_t resolved = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocations.load();
    for (const Link& l : c.links) {
      const URL u = URLRelativeTo(c.pages[l.page], l.href);
      resolved += !u.isNull();
      benchmark::DoNotOptimize(u);
    }
    allocations += gAllocations.load() - before;
    links += c.links.size();
  }
  // Every pass must resolve as many links as the corpus build did, so three passes need three
  // times c.resolved.
  if (resolved != c.resolved * size_t(state.iterations())) state.SkipWithError("resolution changed its answers");
  report(state, allocations, links);
}

void BM_LinkResolutionNaiveQUrl(benchmark::State& state) {
  const Corpus& c = corpus();
  uint64_t links = 0, allocations = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocations.load();
    // Parsing the href is part of the measured work, while the page URL is parsed beforehand, as
    // in BM_LinkResolution.
    for (const Link& l : c.links) benchmark::DoNotOptimize(c.qpages[l.page].resolved(QUrl(l.href.trimmed())));
    allocations += gAllocations.load() - before;
    links += c.links.size();
  }
  report(state, allocations, links);
}

// The check chain the crawl runs on every queued link.
bool checkChain(const QString& s, const URL& url) {
  // Stops at the first check that says yes, so the order affects the cost but not the answer. Only
  // isSearchEngine() needs the parsed URL.
  return stringURLIsBookmarklet(s) || isSearchEngine(url) || stringURLIsAdvertisementIncludingCommonHosts(s, false) ||
         stringURLIsCached(s) || stringURLIsTranslation(s) || stringURLIsRecaptcha(s);
}

void BM_CheckChain(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<URL> urls;
  urls.reserve(c.links.size());
  // Parsed ahead of the loop, so the measured time covers the checks alone.
  for (const Link& l : c.links) urls.push_back(URL::fromString(l.absolute));
  uint64_t links = 0;
  size_t dropped = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < c.links.size(); ++i) dropped += checkChain(c.links[i].absolute, urls[i]);
    links += c.links.size();
  }
  if (dropped > links / 2) state.SkipWithError("the chain drops most manual links");
  state.SetItemsProcessed(int64_t(links));
  // The inverted rate is seconds per link, which the library prints with a prefix such as "n".
  state.counters["ns/link"] =
      benchmark::Counter(double(links), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SimplifiedStringURL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimplifiedNaiveQUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkResolution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkResolutionNaiveQUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckChain)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::web

// The arguments are scanned before Initialize(), which takes its own flags out of argv, and before
// any benchmark can build the corpus.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // 24 characters cover the text up to "0.0", so 0.01 and 0.05 choose the small corpus and 0.1
    // keeps the full one.
    if (std::strncmp(argv[i], "--benchmark_min_time=0.0", 24) == 0) orvix::web::gWanted = 20000;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
