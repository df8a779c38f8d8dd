/*
 * Checks the file-kind tests against fixed list sizes, a table of extension and type-code pairs,
 * sample paths and one extension added by the user. The table sends tests that share the same
 * two-string signature through a single loop, while one-argument tests and path tests are called
 * directly after it. The last test swaps in a reader that the whole process shares, so it ends by
 * removing the reader and clearing what was cached.
 */
#include "attributed/files/file_kinds.h"

#include <gtest/gtest.h>

#include "text/testing/string_test_support.h"

namespace orvix::text {
namespace {

TEST(FileKindsTest, TheListsAsTheSystemKeepsThem) {
  EXPECT_EQ(AttributedFileTypes().size(), 41);
  EXPECT_EQ(TextFileExtensions().size(), 128);
  EXPECT_EQ(TextFileExtensions().count(QStringLiteral("tab")), 2);
  EXPECT_EQ(WordFileTypes().size(), 14);
  EXPECT_EQ(RTFFileTypes().last(), QStringLiteral("'RTF '"));
  EXPECT_EQ(hfsTypeOfFile(QStringLiteral("/etc/passwd")), QString());
}

TEST(FileKindsTest, ExtensionAndTypeCodeTests) {
  struct Case {
    // Default arguments are lost through a function pointer, so the loop has to pass the type code
    // in each call.
    bool (*test)(const QString&, const QString&);
    const char* extension;
    const char* type;
    bool expected;
  };
  const Case cases[] = {
      {isAttributedExtension, "txt", nullptr, false},
      {isAttributedExtension, "TXT", "'ttro'", true},
      {isAttributedExtension, "rtf", "'TEXT'", false},
      {isAttributedExtension, "docx", nullptr, true},
      {isAttributedExtension, "xyz", "'W8BN'", true},
      {isAttributedExtension, "ZrTf", nullptr, true},
      {isTextExtension, "MD", nullptr, true},
      {isTextExtension, "zip", "'TEXT'", false},
      {isTextExtension, "xyz", "'TEXT'", true},
      {isTextExtension, "xyz", nullptr, false},
      {isTextExtension, "PS", "'sEXT'", false},
      {isTextExtension, "", "'TERO'", true},
      {isTextExtension, "", "'text'", false},
      {isWordExtension, "docx", nullptr, true},
      {isWordExtension, "rtf", nullptr, false},
      {isWordExtension, "xyz", "'W8TN'", true},
      {isRTFExtension, "RTFD", nullptr, true},
      {isRTFExtension, "x", "'RTF '", true},
      {isTextClippingExtension, "TEXTCLIPPING", nullptr, true},
      {isTextClippingExtension, "x", "'clpt'", true},
  };
  for (const Case& c : cases) {
    // A null entry becomes a null QString, the value the default argument would give. The failure
    // message needs its own null check, since a null char pointer must not be streamed.
    const QString type = c.type ? QString::fromLatin1(c.type) : QString();
    EXPECT_EQ(c.test(QString::fromLatin1(c.extension), type), c.expected) << c.extension << " " << (c.type ? c.type : "nil");
  }
  EXPECT_TRUE(isNisusWriterRTFExtension(QStringLiteral("ZRTF")));
  EXPECT_TRUE(isOpenOfficeFile(QStringLiteral("/a/b.SXW")));
  EXPECT_TRUE(isIWorksFile(QStringLiteral("/a/Talk.KeyNote")));
  EXPECT_FALSE(isIWorksFile(QStringLiteral("/a/keynote")));
  EXPECT_TRUE(isWordFile(QStringLiteral("/a/b.dotm")));
  EXPECT_FALSE(isTextFile(QStringLiteral("/a/b.zip")));
}

TEST(FileKindsTest, UserExtensionsComeFromTheDefaults) {
  setPathExtensionsReader([](const QString& key) {
    return key == QStringLiteral("AdditionalPlainTextExtensions") ? QStringList{QStringLiteral("foo")} : QStringList();
  });
  // Needed after the installation: an earlier test may already have cached the list read without
  // this reader.
  resetCustomTextFileTypes();
  EXPECT_TRUE(isTextExtension(QStringLiteral("FOO")));
  EXPECT_TRUE(isTextFile(QStringLiteral("/tmp/notes.foo")));
  const QStringList types = TextFileTypes();
  // 4 type codes, 128 extensions in two spellings each (256), then "foo" and "FOO": 262 in all.
  EXPECT_EQ(types.size(), 4 + 256 + 2);
  EXPECT_EQ(types.mid(types.size() - 2), (QStringList{QStringLiteral("foo"), QStringLiteral("FOO")}));
  // Read once: a later change takes effect at the next start.
  setPathExtensionsReader({});
  EXPECT_TRUE(isTextExtension(QStringLiteral("foo")));
  // Only this drops the cached "foo"; removing the reader alone left it in force.
  resetCustomTextFileTypes();
  EXPECT_FALSE(isTextExtension(QStringLiteral("foo")));
}

}  // namespace
}  // namespace orvix::text
