#include "search/language_filter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/types.h"

namespace orvix::search {
namespace {

const QString shippedLists = QStringLiteral(ORVIX_SOURCE_DIR "/resources/StopWords");

LanguageFilter smallFilter(bool ignoreUmlauts = true) {
  return LanguageFilter({QStringLiteral("DE"), QStringLiteral("EN")},
                        {QStringList{QStringLiteral("und"), QStringLiteral("der"), QStringLiteral("die"),
                                     QStringLiteral("das"), QStringLiteral("über")},
                         QStringList{QStringLiteral("the"), QStringLiteral("and"), QStringLiteral("with"),
                                     QStringLiteral("from")}},
                        ignoreUmlauts);
}

// 20 German stop-word hits over 4 distinct words, 5 English hits over 2,
// and filler words: 45 words in all.
QString germanText() {
  QString text;
  for (int i = 0; i < 5; ++i) text += QStringLiteral("Und der die das ");
  text += QStringLiteral("the the the and and ");
  for (int i = 0; i < 20; ++i) text += QStringLiteral("Haus ");
  return text;
}

TEST(LanguageFilterTest, BuildsSetsAndPutsEnglishFirst) {
  LanguageFilter f({QStringLiteral("FR"), QStringLiteral("EN")},
                   {QStringList{QStringLiteral("le"), QStringLiteral("aujourd'hui"), QStringLiteral("etc."),
                                QStringLiteral("été"), QStringLiteral("avec")},
                    QStringList{QStringLiteral("the")}},
                   true);
  EXPECT_EQ(f.languages(), (QStringList{QStringLiteral("EN"), QStringLiteral("FR")}));
  // Words of one or two characters, with an apostrophe or a period stay out;
  // diacritics are dropped when the filter ignores them.
  EXPECT_EQ(f.stopWords(1), (QSet<QString>{QStringLiteral("ete"), QStringLiteral("avec")}));
  EXPECT_EQ(f.maxWordLen(), 4u);
  EXPECT_TRUE(smallFilter(false).stopWords(1).contains(QStringLiteral("über")));  // DE, after EN
}

TEST(LanguageFilterTest, CodesAndSettings) {
  LanguageFilter f = smallFilter();
  EXPECT_EQ(LanguageFilter::ISOCodeForLanguage(QStringLiteral("de")), 0x4445);
  EXPECT_EQ(LanguageFilter::ISOCodeForLanguage(QStringLiteral("EN")), 0x454E);
  EXPECT_EQ(LanguageFilter::ISOCodeForLanguage(QStringLiteral("deu")), 0);
  EXPECT_EQ(LanguageFilter::ISOCodeForLanguage(QString()), 0);
  for (uint64_t v : {0, 1, 2, 3}) {
    f.setMinWordLen(v);
    EXPECT_EQ(f.minWordLen(), 3u) << v;
  }
  f.setMinWordLen(4);
  EXPECT_EQ(f.minWordLen(), 4u);

  struct Case {
    const char* code;
    const char* language;
    uint64_t index;
  } cases[] = {
      {"ru", "RU", CyrillicScript}, {"ar", "AR", ArabicScript}, {"he", "HE", HebrewScript},
      {"el", "EL", GreekScript},    {"**", "**", OtherScript},  {"de", "DE", 1},
      {"en", "EN", 0},              {"xx", "XX", NotFound},     {"eng", nullptr, NotFound},
      {"", nullptr, NotFound},
  };
  for (const Case& c : cases) {
    f.setLanguage(QString::fromUtf8(c.code));
    EXPECT_EQ(f.language(), c.language ? QString::fromUtf8(c.language) : QString()) << c.code;
    EXPECT_EQ(f.languageIndex(), c.index) << c.code;
  }
  f.setLanguage(QStringLiteral("de"));
  EXPECT_EQ(f.ISOLanguageCode(), 0x4445);

  // With a list for RU, the list's index is used.
  LanguageFilter ru({QStringLiteral("RU")}, {QStringList{QStringLiteral("как")}}, true);
  ru.setLanguage(QStringLiteral("ru"));
  EXPECT_EQ(ru.languageIndex(), 0u);
}

TEST(LanguageFilterTest, StopWordsDecide) {
  LanguageFilter f = smallFilter();
  QString text = germanText();
  // English has 5 hits but only 2 distinct words: not a candidate.
  EXPECT_EQ(f.languageOfText(text), QStringLiteral("DE"));
  EXPECT_EQ(f.ISOLanguageCodeOfText(text), 0x4445);
  f.setLanguage(QStringLiteral("EN"));
  EXPECT_TRUE(f.filterText(text));
  f.setLanguage(QStringLiteral("DE"));
  EXPECT_FALSE(f.filterText(text));
  // 20 hits in 45 words over a list of 5 words.
  EXPECT_DOUBLE_EQ(f.stopWordRatioOfText(text), 20.0 / 45.0 / std::sqrt(5.0 / 750.0));
  // Diacritics: "über" matches "uber" and "Über" when they are ignored.
  EXPECT_EQ(f.languageOfText(QStringLiteral("Über über uber der und das Haus")), QStringLiteral("DE"));
  EXPECT_EQ(smallFilter(false).languageOfText(QStringLiteral("Über über uber der und Haus")), QString());

  // Too few hits ahead of the runner-up, or too few for the text's length.
  EXPECT_EQ(f.languageOfText(QStringLiteral("und der die")), QString());
  QString diluted = QStringLiteral("und der die das ");
  for (int i = 0; i < 200; ++i) diluted += QStringLiteral("Haus ");
  EXPECT_EQ(f.languageOfText(diluted), QString());  // 4 hits, not above 204 / 40
}

TEST(LanguageFilterTest, ScriptsDecide) {
  LanguageFilter f = smallFilter();
  struct Case {
    const char* text;
    const char* language;
  } cases[] = {
      {"Это текст на русском языке только слова", "RU"},
      {"Αυτό είναι ένα κείμενο στα ελληνικά πολλές λέξεις", "EL"},
      {"זה טקסט בעברית עם מילים רבות מאוד", "HE"},
      {"هذا نص باللغة العربية كلمات كثيرة جدا", "AR"},
      {"これは 日本語の テキスト です とても 長い", "**"},
      // Half the letter words are needed; two Cyrillic words among many Latin ones are not.
      {"Это слово and many other English words here today", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.languageOfText(QString::fromUtf8(c.text)), c.language ? QString::fromUtf8(c.language) : QString())
        << c.text;
  // Expected language by script: a Russian text is not filtered for RU but for DE.
  QString russian = QString::fromUtf8("Это текст на русском языке только слова");
  f.setLanguage(QStringLiteral("RU"));
  EXPECT_FALSE(f.filterText(russian));
  f.setLanguage(QStringLiteral("DE"));
  EXPECT_TRUE(f.filterText(russian));
}

TEST(LanguageFilterTest, EmptyTextAndNoLists) {
  LanguageFilter f = smallFilter();
  f.setLanguage(QStringLiteral("EN"));
  EXPECT_EQ(f.languageOfText(QString()), QString());
  EXPECT_FALSE(f.filterText(QString()));
  EXPECT_EQ(f.stopWordRatioOfText(QString()), 0.0);
  LanguageFilter none(QStringLiteral("/nonexistent"), true);
  EXPECT_TRUE(none.languages().isEmpty());
  none.setLanguage(QStringLiteral("EN"));
  EXPECT_FALSE(none.filterText(germanText()));
  EXPECT_EQ(none.stopWordRatioOfText(germanText()), 0.0);
  EXPECT_EQ(none.languageOfText(QString::fromUtf8("Это текст на русском языке только слова")),
            QStringLiteral("RU"));
}

TEST(LanguageFilterTest, WritesAndReadsListFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  LanguageFilter f = smallFilter(false);
  ASSERT_TRUE(f.writeToDirectory(dir.path()));
  QFile en(dir.path() + QStringLiteral("/StopWordsEN"));
  ASSERT_TRUE(en.open(QIODevice::ReadOnly));
  EXPECT_EQ(en.readAll(), QByteArray("and\nfrom\nthe\nwith"));
  // A "Gen" list and files of other names are skipped.
  QFile gen(dir.path() + QStringLiteral("/StopWordsGen"));
  ASSERT_TRUE(gen.open(QIODevice::WriteOnly));
  gen.write("alpha beta gamma");
  gen.close();
  LanguageFilter back(dir.path(), false);
  EXPECT_EQ(back.languages(), (QStringList{QStringLiteral("EN"), QStringLiteral("DE")}));
  EXPECT_EQ(back.stopWords(1), f.stopWords(1));
  EXPECT_TRUE(LanguageFilter(QStringList{}, {}, true).writeToDirectory(dir.path()));
}

// The shipped lists tell real texts: the licence texts as English, man pages
// rendered from German, French and Russian sources as their languages.
QString renderedManPage(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                 QStringLiteral("zcat \"$0\" | groff -Kutf-8 -mandoc -Tutf8 -P-cbou 2>/dev/null"), path});
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

TEST(LanguageFilterTest, ShippedListsTellRealTexts) {
  LanguageFilter f(shippedLists, true);
  ASSERT_GE(f.languages().size(), 4);
  EXPECT_EQ(f.languages().first(), QStringLiteral("EN"));
  for (const char* name : {"GPL-3", "Apache-2.0", "Artistic", "BSD", "LGPL-2.1", "MPL-2.0", "GFDL-1.3"}) {
    QFile file(QStringLiteral("/usr/share/common-licenses/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    EXPECT_EQ(f.languageOfText(QString::fromUtf8(file.readAll())), QStringLiteral("EN")) << name;
  }
  for (const char* language : {"de", "fr", "ru"}) {
    int told = 0;
    for (const char* page : {"ls", "cat", "man", "apropos", "iconv", "pstree", "killall", "fuser"}) {
      QString path = QStringLiteral("/usr/share/man/%1/man1/%2.1.gz").arg(QLatin1String(language), QLatin1String(page));
      if (!QFile::exists(path)) continue;
      QString text = renderedManPage(path);
      ASSERT_FALSE(text.isEmpty()) << path.toStdString();
      EXPECT_EQ(f.languageOfText(text), QString::fromLatin1(language).toUpper()) << path.toStdString();
      ++told;
    }
    EXPECT_GE(told, 4) << language;
  }
}

}  // namespace
}  // namespace orvix::search
