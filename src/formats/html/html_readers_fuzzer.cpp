// libFuzzer target for the HTML readers: any UTF-16 text goes through every
// reader without a crash or a read outside the text.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/formats/html/html_readers_fuzzer -max_total_time=60
#include <cstdint>
#include <cstring>

#include "formats/html/error_pages.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_links.h"
#include "formats/html/page_metadata.h"
#include "formats/html/page_resources.h"
#include "formats/html/tag_stripping.h"

using namespace orvix::formats;

// Reads the input bytes as UTF-16 units in the machine's byte order. Lone surrogates and zero
// units can occur, and the readers have to take them. Results are dropped, since a crash or
// sanitizer report is the signal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 65536 bytes, or 32768 units, are passed over to keep single runs short.
  if (size > 1 << 16) return 0;
  QString s(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
  // The copy goes through memcpy because data need not be aligned for 16-bit reads. An odd last
  // byte is left out: 7 bytes give 3 units.
  if (size >= 2) std::memcpy(s.data(), data, (size / 2) * 2);
  bool junk = false;
  stringByConvertingHTMLtoPlainTextEntities(s, {.nonUmlauted = true,
                                                .reformat = true,
                                                .onlyBody = true,
                                                .removeJunk = true,
                                                .googleTags = true,
                                                .didRemoveJunk = &junk});
  // With entities off, text runs bypass convertEntities2Characters and reach the other branch of
  // the converter.
  stringByConvertingHTMLtoPlainTextEntities(
      s, {.entities = false, .removeJunk = true, .googleTags = true, .didRemoveJunk = &junk});
  stringByConvertingHTMLtoReformattedPlainText(s);
  stringByConvertingHTMLtoSimplifiedPlainText(s);
  htmlLinksContaining(s, QStringLiteral("a"), true, nullptr);
  htmlLinksBaseURL(s, nullptr);
  QString favIcon, title, refresh, robots, revisit;
  bool feed = false;
  htmlLinksAndFramesSet(s, PageFacts{nullptr, nullptr, &favIcon, &title, &refresh, &robots, &revisit, &feed});
  stripLinks(s);
  stripFileLinks(s);
  stripTags(s);
  stripTag(s, "SCRIPT");
  stripTagBodies(s, {QStringLiteral("<div"), QStringLiteral("<nav")});
  stripTagBodiesExcept(s, {QStringLiteral("<article")});
  innerTagBody(s, "TD");
  stringByStrippingHtmlArticleWithURL(s, QStringLiteral("https://en.wikipedia.org/wiki/X"));
  htmlDocumentProperties(s);
  QString k, d, t, i, dt;
  htmlMetaKeywords(s, &k, &d, &t, &i, &dt);
  htmlCanonicalURL(s);
  htmlImages(s);
  htmlStylesheetsAndScripts(s);
  htmlEmbeddedObjects(s);
  htmlCSSTexts(s);
  htmlFeedLinks(s);
  stringBySettingBaseURL(s, QStringLiteral("http://h/"));
  stringByAddingStyleSheet(s, QStringLiteral("p{}"));
  // One string serves as title, text and address, so each argument sees arbitrary content.
  isErrorPageTitle(s, s, s);
  // libFuzzer expects 0 from a normal run.
  return 0;
}
