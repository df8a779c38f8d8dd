// libFuzzer target for link normalisation, the link filter and entity
// conversion: any UTF-16 text gives a result or nil, never a crash, a read
// or write outside the buffer, or a conversion that grows the text.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/formats/link_normalization_fuzzer -max_total_time=60
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/entity_conversion.h"
#include "formats/link_normalization.h"
#include "service_strings/base64.h"

using namespace orvix::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 14) return 0;
  const uint8_t flags = data[0];
  std::vector<char16_t> units((size - 1) / 2);
  if (!units.empty()) std::memcpy(units.data(), data + 1, units.size() * 2);
  const QString s(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));

  const QString plain = normalizedStringURL(s, false);
  const QString decoded = normalizedStringURL(s, true);
  if (!plain.isNull() && plain.size() > s.size()) std::abort();
  if (!decoded.isNull() && decoded.size() > s.size()) std::abort();
  (void)normalizedRelLink(s);
  (void)filterLink(s);

  std::vector<char16_t> copy = units;
  const uint64_t written = convertEntities2Characters(
      copy.data(), copy.data(), 0, copy.size(),
      {.markupCharacters = (flags & 1) != 0, .onlyNumeric = (flags & 2) != 0, .diacritics = (flags & 4) != 0});
  if (written > copy.size()) std::abort();
  for (uint64_t i = 0; i < written; ++i)
    if (copy[i] == 0 && std::find(units.begin(), units.end(), char16_t(0)) == units.end()) std::abort();
  (void)stringByConvertingStandardEntitiesToCharacters(s);
  (void)stringByConvertingCharactersToEntities(s);
  (void)stringByConvertingHighCharactersToEntities(s);
  (void)orvix::services::decodedBase64DataURL(s);
  (void)orvix::services::decodebase64(s);
  (void)orvix::services::decodeIMAPName(s);
  return 0;
}
