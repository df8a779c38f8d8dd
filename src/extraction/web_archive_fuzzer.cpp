// libFuzzer target: arbitrary bytes as a web archive. Build with
// -DORVIX_FUZZ=ON and clang.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

#include "extraction/web_archive.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initializer of a static runs once per process, so logging is silenced before the first
  // input is read; dump() would otherwise log for each archive found.
  static const bool quiet = [] {
    orvix::setLogSink([](const QByteArray&) {});
    return true;
  }();
  (void)quiet;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (std::optional<orvix::extraction::WebArchive> archive = orvix::extraction::WebArchive::fromData(bytes)) {
    archive->searchableText();
    archive->getSubresourceForURL(QStringLiteral("https://example.org/"));
    archive->dump();
    // Runs the writer on a tree made from arbitrary bytes and the reader on its output.
    orvix::extraction::WebArchive::fromData(archive->data());
  }
  return 0;
}
