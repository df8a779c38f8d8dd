// libFuzzer target over the Markdown scanners: the metadata-block rule, the
// text-run, element, reference-definition and syntax enumerators, hit
// marking and the wiki-link and scheme-link scanners. Input bytes are read
// as UTF-16 units so that every unit value is reachable.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "formats/markdown/markdown_editing.h"
#include "formats/markdown/markdown_links.h"
#include "formats/markdown/markdown_scanning.h"
#include "formats/markdown/markdown_sections.h"
#include "formats/markdown/markdown_syntax.h"
#include "formats/markdown/wiki_links.h"
#include "text/fast_word_enumerator.h"
#include "text/string_units.h"

using namespace orvix;
using namespace orvix::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const QString s(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2));
  const uint64_t n = text::length(s);
  const Range all = makeRange(0, n);
  const Range part = makeRange(n / 3, n - n / 3);

  skipMultiMarkdownHeaders(text::units(s), n, part);
  markdownMetaAttributes(s);
  enumerateMarkdownInRange(s, part, options, [](const char16_t*, uint64_t, uint64_t) { return false; });
  stringByConvertingMarkdownToSearchableTextUsingOptions(s, options);
  enumerateMarkdownElements(s, 3, part, [](const MarkdownElement&) { return false; });
  enumerateMarkdownReferenceLinksInRange(s, all, [](const MarkdownReferenceDefinition&) { return false; });
  markdownImages(s);
  enumerateCriticMarkupUsingHandler(
      s, [](const QString&, const MarkdownSpan&) { return false; }, options & 1, false, RangeNotFound);
  isMarkdown(s);
  markdownSections(s);
  stringByAddingMarkup(s, options % 3, {QStringLiteral("a"), QStringLiteral("[")}, false, options & 2, nullptr);
  enumerateWikiLinks(s, {QStringLiteral("ab"), QStringLiteral("a b")}, options & 15, part,
                     [](text::FastWordEnumerator&, uint64_t, uint64_t, int) {});
  enumerateLinksWithScheme(s, QStringLiteral("x"), [](const QString&, uint64_t, uint64_t) {});
  return 0;
}
