// libFuzzer target for the tag scanner and the attribute readers: any UTF-16
// text must scan to the end with every reported position inside the text,
// in order, and every tag must read its attributes without a read outside
// the tag. Inputs are taken two bytes per unit so that every unit occurs.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/formats/markup_scanner_fuzzer -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"

using namespace orvix;
using namespace orvix::formats;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  const uint64_t n = units.size();
  uint64_t lastEnd = 0;
  bool ended = false;
  GetTagsOfCharacters(units.data(), n, MarkupTagHandler([&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    check(!ended);
    check(textStart <= tagStart && tagStart <= n && tagLength <= n - tagStart);
    check(textStart >= lastEnd || kind == TagKindScriptBody || kind == TagKindScriptClose ||
          kind == TagKindStyleBody || kind == TagKindStyleClose);
    if (nameStart != NotFound) check(nameStart >= tagStart && nameStart + nameLength <= tagStart + tagLength);
    else check(nameLength == 0);
    lastEnd = tagStart + tagLength;
    if (kind == TagKindEnd) {
      ended = true;
      check(tagStart == n && tagLength == 0);
      return false;
    }
    const Range tag{tagStart, tagLength};
    (void)attributeOfTagCharacters(u, tag, "HREF");
    (void)rangeOfAttributeOfTagCharacters(u, tag, "SRC");
    (void)contentAttributeOfTagCharacters(u, tag);
    (void)imageSourceAttributeOfTagCharacters(u, tag);
    (void)backgroundStyleURLOfTagCharacters(u, tag);
    int width = 0, height = 0;
    (void)getTagWidth(&width, &height, u, tag);
    QString rebuilt;
    appendAttributesOfTagCharacters(rebuilt, u + tagStart, tagLength,
                                    AttributeHandler([&](const char16_t*, uint64_t s, uint64_t l, uint64_t vs,
                                                         uint64_t vl, AttributeKind) {
                                      check(s + l <= tagLength);
                                      check(vs == NotFound || vs + vl <= tagLength);
                                      return true;
                                    }));
    return false;
  }));
  check(n == 0 || ended);
  const QString string(reinterpret_cast<const QChar*>(units.data()), qsizetype(n));
  (void)rangeOfLastTag(string, "BODY");
  (void)fixedXml(string);
  (void)attributeOfTagWithName(string, u"href");
  (void)attributeOfStyleWithName(string, u"width");
  return 0;
}
