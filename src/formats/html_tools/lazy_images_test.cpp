/*
 * Checks the detection of lazily loaded images and the two rewrites of image tags on short pieces
 * of markup, comparing whole output strings, so that attribute order, capitals and quotation marks
 * are part of what is fixed.
 */
#include "formats/html_tools/lazy_images.h"

#include "text/testing/string_test_support.h"

#include <gtest/gtest.h>

namespace orvix::formats {
namespace {

TEST(LazyImages, DetectionNeedsAScriptAndALazyImage) {
  // Neither image is lazy: the first has a plain SRC, and the SRC of the second is a real address,
  // not a placeholder beside its SRCSET.
  const QString real = QStringLiteral("<img src=\"a.jpg\"><img src=b.png srcset=\"b2.png 2x\">");
  const QString script = QStringLiteral("<script>lazy()</script>");
  EXPECT_FALSE(containsLazilyLoadedImages(real + script));
  EXPECT_TRUE(containsLazilyLoadedImages(real + "<img alt=x>" + script));
  // The same lazy image as above, but no script that could load it.
  EXPECT_FALSE(containsLazilyLoadedImages(real + "<img alt=x>"));
  EXPECT_TRUE(containsLazilyLoadedImages(script + "<img src=\"data:image/gif;base64,R0\" srcset=\"a.jpg\">"));
  EXPECT_TRUE(containsLazilyLoadedImages(script + "<img src=a.jpg data-srcset=\"b.jpg\">"));
  // Covers three rules at once: data-thumb counts on a DIV, the extension is found in front of the
  // query in any case, and a preload LINK for a script stands in for a script element.
  EXPECT_TRUE(containsLazilyLoadedImages("<div data-thumb=\"t.WEBP?x=1\"><link rel=preload as=script href=l.js>"));
  EXPECT_TRUE(containsLazilyLoadedImages(script + "<picture><source data-srcset=\"a.jpg\"></picture>"));
  // The same SOURCE as above, outside a PICTURE.
  EXPECT_FALSE(containsLazilyLoadedImages(script + "<source data-srcset=\"a.jpg\">"));
}

TEST(LazyImages, EagerRewrite) {
  // Input and expected output. Copied attributes such as alt come before class and source in the
  // results, because the rewrite holds those back until the whole tag is read.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<img src=\"data:image/gif;base64,R0lGOD\" srcset=\"a.jpg 1x, b.jpg 2x\" sizes=\"50vw\" alt=A>",
       "<IMG loading=\"eager\" decoding=\"sync\" alt=A srcset=\"a.jpg 1x, b.jpg 2x\" sizes=\"50vw\">"},
      {"<img src=\"p.gif\" data-src=\"real.jpg\" loading=lazy/>",
       "<IMG loading=\"eager\" decoding=\"sync\" src=\"real.jpg\"/>"},
      {"<img data-lazy-src='x\"y.jpg' class=\"lazyload round\">",
       "<IMG loading=\"eager\" decoding=\"sync\" class=\"round\" src=\"x&quot;y.jpg\">"},
      {"<img src=a.jpg class=\"lazy-loading\">", "<IMG loading=\"eager\" decoding=\"sync\" src=\"a.jpg\">"},
      // The widest SOURCE of a PICTURE gives the IMG its source.
      {"<picture><source media=\"(min-width: 400px)\" srcset=\"m.jpg 1x\"><source media=\"(min-width:800px)\" "
       "data-srcset=\"l.jpg?resize=800 1x, l2.jpg 2x\"><img alt=p></picture>",
       "<picture><SOURCE media=\"(min-width: 400px)\" srcset=\"m.jpg 1x\"><SOURCE media=\"(min-width:800px)\" "
       "srcset=\"l.jpg?resize=800 1x, l2.jpg 2x\"><IMG loading=\"eager\" decoding=\"sync\" alt=p src=\"l.jpg\">"
       "</picture>"},
      // A lazy IMG is rebuilt from the NOSCRIPT fallback with the same source; the lazy-load NOSCRIPT
      // loses its tags and keeps its content.
      {"<img data-src=\"f.jpg\" class=lazyload><noscript class=\"lazyload\"><img src=\"f.jpg\" alt=\"F\"></noscript>",
       "<IMG loading=\"eager\" decoding=\"sync\" alt=\"F\" src=\"f.jpg\"><IMG loading=\"eager\" decoding=\"sync\" "
       "alt=\"F\" src=\"f.jpg\">"},
      {"<noscript><p>n</p></noscript>", "<noscript><p>n</p></noscript>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stringByLoadingImagesEagerly(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  const QString empty;
  // Comparing with an empty string would not tell null from empty, hence isNull.
  EXPECT_TRUE(stringByLoadingImagesEagerly(empty).isNull());
}

TEST(LazyImages, CustomImageSourceReplacesDataImages) {
  // The first A-IMG names a real file, which replaces the data image inside it. The second holds a
  // template, so its IMG keeps the data URL. The A-IMG tags themselves are copied unchanged.
  EXPECT_EQ(stringByLoadingImagesEagerly(QStringLiteral("<a-img src=\"c.jpg\"><img src=\"data:image/png;x\"></a-img>"
                                                        "<a-img src=\"${u}\"><img src=\"data:image/png;y\">")),
            "<a-img src=\"c.jpg\"><IMG loading=\"eager\" decoding=\"sync\" src=\"c.jpg\"></a-img>"
            "<a-img src=\"${u}\"><IMG loading=\"eager\" decoding=\"sync\" src=\"data:image/png;y\">");
}

TEST(LazyImages, StripLoadingAndDecoding) {
  // Also fixes that names match in any case, that the doubled space goes, that alt keeps its
  // single quotes, and that LOADING stays on a tag other than IMG.
  EXPECT_EQ(stringByStrippingImageLoadingAndDecodingAttributes(
                QStringLiteral("<img  src=a.jpg loading=\"lazy\" DECODING=async alt='b'/><p loading=x>")),
            "<IMG src=a.jpg alt='b'/><p loading=x>");
}

}  // namespace
}  // namespace orvix::formats
