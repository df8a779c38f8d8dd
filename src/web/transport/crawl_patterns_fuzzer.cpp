// libFuzzer target: the crawl-patterns loader over arbitrary file bytes, then
// writing and rewriting with whatever was loaded.
#include <cstddef>
#include <cstdint>

#include "web/transport/crawl_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvix::web;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const CrawlPatterns patterns = CrawlPatterns::fromData(bytes);
  const QByteArray written = patterns.data();
  const CrawlPatterns again = CrawlPatterns::fromData(written);
  if (again.data() != written) __builtin_trap();
  patterns.applyToURL(URL::fromString(QStringLiteral("http://h.org/go?u=http%3A%2F%2Fe.org%2F&x=http://f.org/")));
  patterns.applyToStringURLWithoutScheme(QStringLiteral("h.org/out?word&http://e.org/"));
  return 0;
}
