// libFuzzer target of the RTF reader: any bytes must give a text or a clean
// error, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>

#include "platform/log.h"
#include "text/attributed/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    orvix::setLogSink([](const QByteArray&) {});
    return true;
  }();
  (void)quiet;
  orvix::Error error;
  const auto text = orvix::text::readRTF(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
  if (text) (void)text->string().size();
  return 0;
}
