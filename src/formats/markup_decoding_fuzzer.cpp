// libFuzzer target for the markup decoder: any bytes, with any caller
// charset name and default encoding picked from the input, decode without a
// crash, and the candidate rule and the header parsers accept them too.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/formats/markup_decoding_fuzzer -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "formats/charsets.h"
#include "formats/form_data.h"

using namespace orvix::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  static const char* const names[] = {"",      "utf-8",       "iso-8859-1", "windows-1251", "shift_jis",
                                      "big5",  "gb2312",      "x-kam-cs",   "koi8-cs2",     "utf-16",
                                      "iso-2022-jp-3", "johab", "x-mac-greek", "euc-kr",     "auto"};
  static const uint64_t defaults[] = {4, 5, 11, 8, 30, 0x90000100, 0x94000100, 0xFFFFFFF0, 0};
  const QString name = QString::fromLatin1(names[data[0] % std::size(names)]);
  const uint64_t defaultEncoding = defaults[data[1] % std::size(defaults)];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
  const QString text = stringWithMarkupData(bytes, name, defaultEncoding);
  if (!text.isNull()) {
    markupCharsetRange(text);
    markupData(text, nullptr);
    headerCharset(text);
    headerRefresh(text);
  }
  stringWithData(bytes, japaneseEncodings, std::size(japaneseEncodings));
  stringWithData(bytes, chineseEncodings, std::size(chineseEncodings));
  formDataUsingBoundary(bytes, QStringLiteral("b"));
  URLEncodedFormData(bytes);
  return 0;
}
