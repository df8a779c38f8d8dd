// Round trips to the extraction helper against the extraction itself:
// "openData:URL:MIMEType:" with 1 KB, 1 MB and 10 MB of data, through the
// real helper process (framing, copying, the socket) and in process (the
// extraction alone). The difference is the transport's cost per request.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdlib>

#include "extraction-helper/extraction_helper.h"
#include "extraction/mime_type_helper.h"

namespace {

using namespace orvix;
using namespace orvix::extraction_helper;

// PDF-typed data: the extraction reads it as a PDF document.
QByteArray payload(int64_t size) {
  // The filler loop may overshoot, so the cut at the end gives exactly the size asked for.
  QByteArray data("%PDF-1.4\n");
  data.reserve(size);
  while (data.size() < size) data += "% filler line of a document that is not a real one\n";
  data.truncate(size);
  return data;
}

// Points XDG_RUNTIME_DIR at a temporary folder for one benchmark. The old value is read by a
// member initializer, before the constructor body overwrites it. Declare it before the client: the
// client is then destroyed first and ends its helper while the folder still exists.
struct Runtime {
  QTemporaryDir dir;
  QByteArray old = qgetenv("XDG_RUNTIME_DIR");
  Runtime() { qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit()); }
  ~Runtime() { qputenv("XDG_RUNTIME_DIR", old); }
};

void BM_HelperOpenData(benchmark::State& state) {
  Runtime runtime;
  ExtractionHelperClient client(QStringLiteral(ORVIX_EXTRACTION_HELPER));
  // The first ping starts the helper, which keeps its start-up out of the timed loop.
  if (!client.ping()) {
    state.SkipWithError("the helper did not start");
    return;
  }
  // Requests go straight through this proxy, without the per-call checks of the client.
  services::HelperProxy proxy = client.task().proxy();
  const QByteArray data = payload(state.range(0));
  const QCborValue args = dataArguments(data, QStringLiteral("https://example.org/a.pdf"), QStringLiteral("application/pdf"));
  const extraction::ExtractedContent expected =
      extraction::MIMETypeHelper().openData(data, QStringLiteral("https://example.org/a.pdf"), QStringLiteral("application/pdf"));
  for (auto _ : state) {
    Result<QCborValue> answer = proxy.call(request::OpenData, args);
    // Decoding and comparing happen inside the timed loop, so they are part of the measured time.
    if (!answer || *extraction::ExtractedContent::fromCborMap(answer->toMap()) != expected) {
      state.SkipWithError("wrong answer");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Reads the same bytes with the same URL and type as the helper benchmark, so the two can be set
// side by side.
void BM_InProcessOpenData(benchmark::State& state) {
  const QByteArray data = payload(state.range(0));
  const extraction::MIMETypeHelper helper;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        helper.openData(data, QStringLiteral("https://example.org/a.pdf"), QStringLiteral("application/pdf")));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Unlike the data benchmark, this goes through the client's own call path, with its process check
// and time accounting.
void BM_HelperPing(benchmark::State& state) {
  Runtime runtime;
  ExtractionHelperClient client(QStringLiteral(ORVIX_EXTRACTION_HELPER));
  if (!client.ping()) {
    state.SkipWithError("the helper did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(client.ping());
}

// The sizes are 1024, 1048576 and 10485760 bytes, the same in both data benchmarks.
BENCHMARK(BM_HelperOpenData)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InProcessOpenData)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HelperPing)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
