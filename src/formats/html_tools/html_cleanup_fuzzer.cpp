// libFuzzer target for the page rewriters: any UTF-16 text goes through the
// clean-up, formatted notes, eager images, link rewriting and string marking
// without a crash or a read outside the text, and script removal leaves no
// SCRIPT start tag behind.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/formats/html_tools/html_cleanup_fuzzer -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/html_tools/html_cleanup.h"
#include "formats/html_tools/lazy_images.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/html_tools/link_thumbnails.h"
#include "formats/html_tools/string_markup.h"
#include "formats/markup_scanner.h"

using namespace orvix::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  QString s(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
  if (size >= 2) std::memcpy(s.data(), data, (size / 2) * 2);
  const QString scriptFree = stripScripts(s);
  // A removed script leaves no SCRIPT start tag that the scanner would report.
  GetTagsOfString(scriptFree, [](const MarkupTag& tag) {
    if (tag.kind == TagKindScriptOpen) std::abort();
    return false;
  });
  stripStyles(s);
  stripRemarks(s);
  stripCookieConsentScripts(s);
  stripForClipping(s);
  stripObjectsAndLinks(s, {.objectsAndLinks = true,
                           .styles = StripAllStyles,
                           .scripts = StripAllScripts,
                           .replaceImages = true,
                           .formattedNote = true});
  singleFile(s);
  formattedNoteByAdjustingTables(s);
  isFormattedNote(s);
  stringByLoadingImagesEagerly(s);
  containsLazilyLoadedImages(s);
  stringByStrippingImageLoadingAndDecodingAttributes(s);
  resolveLinksUsingBaseURL(s, orvix::web::URL::fromString(QStringLiteral("https://h.org/a/b.html")));
  renameLinksUsingHandler(
      s, [](const char16_t*, uint64_t, uint64_t, uint64_t, uint64_t, const QString& t, const QString&) { return t + u'x'; },
      false);
  stripTinderBoxDocument(s);
  stringByAddingMarkup(s, 0, {QStringLiteral("a b"), QStringLiteral("&")},
                       {.anchored = true, .style = QStringLiteral("c")});
  numberOfHtmlMarkups(s);
  LinkThumbnailMap thumbnails;
  LinkTextMap titles, texts, tags;
  getLinkThumbnails(s, orvix::web::URL::fromString(QStringLiteral("https://www.google.com/search?q=x")),
                    {.thumbnails = &thumbnails,
                     .titles = &titles,
                     .texts = &texts,
                     .tags = &tags,
                     .resolve = true,
                     .googleTags = true});
  return 0;
}
