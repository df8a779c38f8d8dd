/*
 * Checks the extension predicates with mixed case, null arguments and quoted type codes, then runs
 * a table of type strings through imageExtensionForType. All inputs are plain strings, so the
 * paths need not exist.
 */
#include "services/image_file_types.h"

#include <gtest/gtest.h>

namespace orvix::services {
namespace {

TEST(ImageFileTypes, ExtensionsAndTypes) {
  EXPECT_TRUE(isImageExtension("JPG"));
  EXPECT_TRUE(isImageExtension("jpe"));
  EXPECT_TRUE(isImageExtension("Eps"));
  EXPECT_FALSE(isImageExtension("svg"));
  EXPECT_FALSE(isImageExtension("SVG"));
  EXPECT_FALSE(isImageExtension(QString(), QString()));
  // The trailing space makes this differ from the entry "jpg": types are not trimmed before the
  // comparison.
  EXPECT_FALSE(isImageExtension(QString(), "jpg "));
  EXPECT_TRUE(isImageExtension(QString(), "png"));  // a type compared exactly
  EXPECT_TRUE(isImageFile("/a/b/photo.JPEG"));
  EXPECT_FALSE(isImageFile("/a/b/drawing.svg"));
  EXPECT_FALSE(isImageFile("/a/b/noextension"));

  EXPECT_TRUE(isWebImageExtension("WEBP"));
  EXPECT_FALSE(isWebImageExtension("tiff"));
  EXPECT_TRUE(isTIFFImageExtension("TIF"));

  EXPECT_TRUE(isPDFExtension("PDF"));
  EXPECT_TRUE(isPDFExtension("ai"));
  EXPECT_TRUE(isPDFExtension(QString(), "'PDF '"));
  // Type codes are compared with case, unlike extensions, so the lower-case code fails where "PDF"
  // as an extension passes.
  EXPECT_FALSE(isPDFExtension(QString(), "'pdf '"));
  EXPECT_FALSE(isRealPDFExtension("eps"));
  EXPECT_TRUE(isRealPDFFile("/x/Paper.Pdf"));
  EXPECT_TRUE(isPostScriptFile("/x/a.EPS"));
  EXPECT_TRUE(isPDFBundle("/x/Doc.PDFD"));
  EXPECT_TRUE(isLocalizedPDFBundle("/x/Doc.lpdf"));
  EXPECT_FALSE(isSkimPDFBundle("/x/Doc.lpdf"));
  EXPECT_TRUE(isPDFBundleExtension("LPDF"));
}

TEST(ImageFileTypes, ExtensionForType) {
  const struct {
    QString type;
    QString extension;
  } cases[] = {
      {"image/jpeg", "jpg"},
      {"image/vnd.adobe.photoshop", "psd"},
      {"image/svg+xml", "svg+xml"},
      {"image/png", "png"},
      {"image/x-icon", "icon"},
      {"application/postscript", "ps"},
      {"image/x-portable-pixmap", "ppm"},
      {"'TPIC'", "tga"},
      {"'PDF '", "pdf"},
      {"'zzzz'", QString()},
      {"noslash", "noslash"},
      {"a/b/c", "a/b/c"},
      {"image/x", QString()},
      {"image/x-a", QString()},
      {"", QString()},
  };
  // Each row is an input and its expected extension; a default QString() stands for an expected
  // null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.toStdString());
    EXPECT_EQ(imageExtensionForType(c.type), c.extension);
    // QString's == treats null and empty as equal, so the null result needs its own check.
    EXPECT_EQ(imageExtensionForType(c.type).isNull(), c.extension.isNull());
  }
}

}  // namespace
}  // namespace orvix::services
