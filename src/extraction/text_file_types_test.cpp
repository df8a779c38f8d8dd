/*
 * Checks how text files are recognised by extension and how their text is read from bundle
 * folders, packed bundles and WordPerfect files. Each reading test builds its input in its own
 * temporary folder, calls the reader and compares the text, with a null result standing for no
 * text. Packed bundles get their members from a replacement set of extraction services, which is
 * in force only while a FakeZip lives.
 */
#include "extraction/text_file_types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "extraction/extraction_services.h"
#include "platform/log.h"

namespace orvix::extraction {
namespace {

// QFile does not create folders, so the parents are made first. A failed ASSERT_TRUE returns from
// this helper only; the calling test runs on.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

TEST(TextFileTypes, Predicates) {
  EXPECT_TRUE(isMarkdownExtension("MD"));
  EXPECT_TRUE(isMarkdownExtension("Mdown"));
  EXPECT_FALSE(isMarkdownExtension("mdx"));
  EXPECT_TRUE(isTextBundleFile("/a/b.TextPack"));
  // The extension is empty, so only the second argument can match; its single quotes are part of
  // the string.
  EXPECT_TRUE(isWordPerfectExtension("", "'wpd4'"));
  EXPECT_TRUE(isSheetExtension("Id2xf"));
  EXPECT_TRUE(isTabSeparatedSheetFile("/x.tdf"));
  EXPECT_FALSE(isCommaSeparatedSheetExtension("tsv"));
  EXPECT_TRUE(isContactFile("/a/b.VCARD"));
  EXPECT_TRUE(isChatExtension("ychat"));
  EXPECT_FALSE(isChatExtension("CHAT"));  // case-sensitive
  EXPECT_FALSE(isAttributedChatExtension("ychat"));
  // The counts pin the lists: adding or removing a type fails here until the number is changed.
  EXPECT_EQ(MarkdownFileTypes().size(), 20);
  EXPECT_EQ(SheetFileTypes().size(), 12);
}

TEST(TextFileTypes, TextBundleFolders) {
  QTemporaryDir dir;
  write(dir.filePath("a.textbundle/TEXT.markdown"), "Upper-case prefix");
  write(dir.filePath("a.textbundle/assets/x.png"), "png");
  write(dir.filePath("b.textbundle/info.json"), "{}");
  uint64_t used = 0;
  EXPECT_EQ(stringWithContentsOfTextBundleFile(dir.filePath("a.textbundle"), 0xFFFFFFFF, &used), "Upper-case prefix");
  EXPECT_TRUE(stringWithContentsOfTextBundleFile(dir.filePath("b.textbundle"), 0xFFFFFFFF).isNull());
  EXPECT_TRUE(stringWithContentsOfTextBundleFile(dir.filePath("a.txt"), 0xFFFFFFFF).isNull());
  EXPECT_TRUE(decompressTextBundleFile(dir.filePath("a.textbundle"), dir.filePath("copy.textbundle")));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("copy.textbundle/assets/x.png")));
}

// TextPacks through an in-memory archive reader, so that hostile member
// lists can be made without any archive tool.
class FakeZip {
 public:
  // Only the two archive readers are replaced; the other services stay as saved. The lambdas hold
  // their own copies of the lists, so the arguments may be temporaries.
  explicit FakeZip(std::vector<ZipMember> members, QMap<QString, QByteArray> data)
      : saved_(extractionServices()) {
    ExtractionServices s = saved_;
    s.zipContents = [members](const QString&) -> std::optional<std::vector<ZipMember>> { return members; };
    s.zipMemberData = [data](const QString&, const QString& name) -> std::optional<QByteArray> {
      // QMap::value would give an empty array for an unknown name, making a missing member look
      // like an empty one.
      if (!data.contains(name)) return std::nullopt;
      return data.value(name);
    };
    setExtractionServices(s);
  }
  ~FakeZip() { setExtractionServices(saved_); }

 private:
  ExtractionServices saved_;
};

TEST(TextFileTypes, TextPackReadsTheBundleTextFromMemory) {
  QTemporaryDir dir;
  // The content hardly matters to the fake readers, which ignore the path and answer from the
  // lists below.
  write(dir.filePath("a.textpack"), "PK");
  FakeZip zip({{"Doc.textbundle/", false}, {"Doc.textbundle/text.md", false}, {"Doc.textbundle/assets/i.png", false}},
              {{"Doc.textbundle/text.md", "Packed \xc3\xa4 text"}, {"Doc.textbundle/assets/i.png", "png"}});
  uint64_t used = 0;
  EXPECT_EQ(stringWithContentsOfTextBundleFile(dir.filePath("a.textpack"), 0xFFFFFFFF, &used),
            QString::fromUtf8("Packed \xc3\xa4 text"));
  EXPECT_EQ(used, 4u);
  // The folder "out" does not exist yet, so unpacking has to create it.
  EXPECT_TRUE(decompressTextBundleFile(dir.filePath("a.textpack"), dir.filePath("out/Doc.textbundle")));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("out/Doc.textbundle/assets/i.png")));
}

TEST(TextFileTypes, HostileTextPacksWriteNothingAndYieldNoText) {
  // The first three lists also hold a good text.md, so one bad member must spoil the whole pack.
  // In the fourth, the first ".." cancels Doc.textbundle and the second climbs above the
  // destination. The last differs from a good member by its flag alone.
  const std::vector<std::vector<ZipMember>> hostile = {
      {{"Doc.textbundle/text.md", false}, {"../x", false}},
      {{"Doc.textbundle/text.md", false}, {"/etc/x", false}},
      {{"Doc.textbundle/text.md", false}, {"Doc.textbundle/assets/link", true}},
      {{"Doc.textbundle/../../text.md", false}},
      {{"Doc.textbundle/text.md", true}},
  };
  for (const auto& members : hostile) {
    QTemporaryDir dir;
    write(dir.filePath("a.textpack"), "PK");
    // Every listed name has data, so a refusal cannot come from a failed read.
    FakeZip zip(members, {{"Doc.textbundle/text.md", "t"}, {"../x", "x"}, {"/etc/x", "x"},
                          {"Doc.textbundle/assets/link", "/etc"}, {"Doc.textbundle/../../text.md", "t"}});
    SCOPED_TRACE(members.back().name.toStdString());
    const LogSink old = setLogSink([](const QByteArray&) {});
    EXPECT_TRUE(stringWithContentsOfTextBundleFile(dir.filePath("a.textpack"), 0xFFFFFFFF).isNull());
    EXPECT_FALSE(decompressTextBundleFile(dir.filePath("a.textpack"), dir.filePath("out/Doc.textbundle")));
    setLogSink(old);
    // Hidden entries are listed too, and even an empty "out" folder would fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"a.textpack"}));
  }
}

// The explicit length of 40 keeps the zero bytes, at which a plain C string would end. The
// literals are split because a letter from A to E would otherwise be read as part of the preceding
// hex escape.
TEST(TextFileTypes, WordPerfectMarkersAndEmailEncoding) {
  QTemporaryDir dir;
  // Mac OS Roman: 0xC3 is U+221A, 0xC0 U+00BF, 0x82 U+00C7, 0x80 U+00C4.
  write(dir.filePath("a.wpd"), QByteArray("ignored {WP}xx before{WP}\x00\x01" "A\xc3\xc3" "B\xc0\xc3" "C\xc0\x82" "D\x00\x80" "E", 40));
  // Text starts after the last {WP}. Then C3 C3 gives the line break, C0 C3 the root sign and C0
  // 82 the tab, while 00 01 and 00 80 leave nothing.
  EXPECT_EQ(stringWithContentsOfWordPerfectFile(dir.filePath("a.wpd")),
            QString::fromUtf8("A\nB\xe2\x88\x9a" "C\tDE"));
  write(dir.filePath("b.wpd"), "no marker");
  EXPECT_TRUE(stringWithContentsOfWordPerfectFile(dir.filePath("b.wpd")).isNull());
  EXPECT_TRUE(stringWithContentsOfWordPerfectFile(dir.filePath("a.txt")).isNull());
  uint64_t used = 0;
  EXPECT_EQ(dataUsingEmailEncoding(QString::fromUtf8("caf\xc3\xa9"), &used), QByteArray("caf\xe9"));
  EXPECT_EQ(used, 5u);
  EXPECT_TRUE(dataUsingEmailEncoding(QString()).isNull());
}

}  // namespace
}  // namespace orvix::extraction
