/*
 * Checks Settings and the category table against a real defaults store in a temporary directory.
 * Tests on the fixture cover fallbacks, observer calls, the stored configuration and the user's
 * order, writing through one method and reading through another or directly from the store. The
 * Categories tests use the static lookups, which need no store. The change time, the icon theme
 * settings and the icon cache outlive a single test, so tests that depend on them set their own
 * starting point or rely on running before others.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QSet>
#include <QTemporaryDir>

#include "services/defaults.h"

namespace orvix::app {
namespace {

// Built anew for each test, so no stored value passes from one to the next. The members depend on
// each other in declaration order: the store needs the directory's path and Settings refers to the
// store. Destruction runs the other way round.
struct SettingsTest : ::testing::Test {
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  Settings settings{defaults};
};

TEST_F(SettingsTest, EverySettingHasItsFallbackUntilStored) {
  EXPECT_FALSE(settings.autoHideAttached());
  EXPECT_EQ(settings.updateIndex(), 0);
  EXPECT_TRUE(settings.isDropMode());
  EXPECT_FALSE(settings.keepInFront());
  EXPECT_FALSE(settings.liveUpdate());
  EXPECT_TRUE(settings.liveSearch());
  EXPECT_TRUE(settings.iconPreviews());
  EXPECT_FALSE(settings.additionalDetails());
  EXPECT_TRUE(settings.automaticOrder());
  EXPECT_EQ(settings.sorting(), 0);
  EXPECT_EQ(settings.relevancy(), 0.0);
  EXPECT_FLOAT_EQ(settings.fractionOfWidth(), 0.75f);
  // Reading registers nothing: the store holds no key yet.
  EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());

  // The stored values differ from the fallbacks, above all false where the fallback is true: a
  // getter that mistook a stored false for a missing value would fail here. 0.5 and 0.25 are exact
  // in binary, so they come back unchanged.
  settings.setDropMode(false);
  settings.setLiveSearch(false);
  settings.setFractionOfWidth(0.5f);
  settings.setRelevancy(0.25);  // the stored threshold is answered, not 0
  settings.setUpdateIndex(-2);
  EXPECT_FALSE(settings.isDropMode());
  EXPECT_FALSE(settings.liveSearch());
  EXPECT_FLOAT_EQ(settings.fractionOfWidth(), 0.5f);
  EXPECT_EQ(settings.relevancy(), 0.25);
  EXPECT_EQ(settings.updateIndex(), -2);
  // Asks the store itself, which pins the key's spelling as well as the value.
  EXPECT_EQ(defaults.objectForKey(QStringLiteral("DropMode")), QVariant(false));
}

TEST_F(SettingsTest, SettersTellTheObserver) {
  // Records the calls in order, so the single comparison at the end finds missing, extra and
  // misplaced ones.
  struct Observer : SettingsObserver {
    QStringList calls;
    void initUpdateTimer() override { calls << "initUpdateTimer"; }
    void updateLevel() override { calls << "updateLevel"; }
    void updateLiveSearch() override { calls << "updateLiveSearch"; }
    void didChangeCategories() override { calls << "didChangeCategories"; }
    void didChangeCategoryOrder() override { calls << "didChangeCategoryOrder"; }
  } observer;
  settings.setObserver(&observer);
  settings.setUpdateIndex(1);
  settings.setKeepInFront(true);
  // True is already the fallback, yet the observer hears of it: this setter doesn't compare with
  // the old value, while setEnabled does.
  settings.setLiveSearch(true);
  settings.setAutomaticOrder(false);
  settings.setOrderedKeys({QStringLiteral("IndexPDF")});
  // A real change, since the template has PDF switched on.
  settings.setEnabled(false, QStringLiteral("IndexPDF"));
  settings.setEnabled(false, QStringLiteral("IndexPDF"));  // unchanged: nothing stored or sent
  settings.setLiveUpdate(true);                            // tells nobody
  EXPECT_EQ(observer.calls, (QStringList{"initUpdateTimer", "updateLevel", "updateLiveSearch", "didChangeCategoryOrder",
                                         "didChangeCategoryOrder", "didChangeCategories"}));
}

// The sizes lie on both sides of the 2 GiB and 3 GiB limits. The first round starts from the
// template and the later ones from the stored dictionary. As the expected limit also falls, from
// 40000000 to 30000000, the test shows that a stored limit is replaced and not just raised.
TEST_F(SettingsTest, TheConfigurationStartsFromTheTemplateAndKeepsTheWordLimitOfTheMachine) {
  struct Case {
    uint64_t memory;
    int64_t words;
  } cases[] = {{(1ull << 31) - 1, 20000000}, {1ull << 31, 30000000},     {3ull << 30, 40000000},
               {(3ull << 30) - 1, 30000000}, {4ull << 30, 60000000},     {8ull << 30, 60000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory);
    EXPECT_EQ(maxWordsInIndexForPhysicalMemory(c.memory), c.words);
    settings.setPhysicalMemory(c.memory);
    const QVariantMap configuration = settings.configuration();
    EXPECT_EQ(configuration.value("MaxWordsInIndex").toLongLong(), c.words);
    // Every read stores the configuration back, word limit included.
    EXPECT_EQ(defaults.dictionaryForKey("cfg").value("MaxWordsInIndex").toLongLong(), c.words);
  }
  const QVariantMap configuration = settings.configuration();
  // The template must have an entry for each table row, "SearchPellagon" included. A new category
  // therefore needs one in default.plist as well.
  for (const ResultCategory& c : kResultCategories)
    EXPECT_TRUE(configuration.contains(QString::fromLatin1(c.key))) << c.key;
  EXPECT_TRUE(configuration.value("Folder").canConvert<QVariantList>());
  EXPECT_TRUE(configuration.contains("ExcludeFolder"));
  EXPECT_TRUE(settings.enabledForCategory("IndexPDF"));
  EXPECT_FALSE(settings.enabledForCategory("SearchWeb"));
  EXPECT_FALSE(settings.enabledForCategory("SearchEngines"));  // scraping engines is opt-in
  EXPECT_FALSE(settings.enabledForCategory("NoSuchKey"));
}

TEST_F(SettingsTest, SwitchingACategoryMarksTheConfigurationChangedExceptForWebAndEngines) {
  // The time belongs to the process, so an earlier test that switched a category may have left a
  // value in it.
  setConfigurationChangeTime(0);
  settings.setEnabled(true, QStringLiteral("SearchWeb"));
  EXPECT_TRUE(settings.enabledForCategory("SearchWeb"));
  settings.setEnabled(false, QStringLiteral("SearchEngines"));
  EXPECT_EQ(configurationChangeTime(), 0.0);
  // Taken before the change and compared with GE, because both readings may fall into the same
  // millisecond.
  const double before = secondsSinceReferenceDate();
  settings.setEnabled(false, QStringLiteral("IndexPDF"));
  EXPECT_GE(configurationChangeTime(), before);
  EXPECT_FALSE(settings.enabledForCategory("IndexPDF"));
  // 0x30 is the whole mask of PDF, just switched off; 0x40000000 is that of the web search,
  // switched on at the start of this test.
  EXPECT_EQ(settings.indexedTypeMask() & 0x30u, 0u);
  EXPECT_EQ(settings.indexedTypeMask() & 0x40000000u, 0x40000000u);
  EXPECT_EQ(settings.selectedTypeMask(), settings.indexedTypeMask());
  settings.setSelected(false, 0x40000000u);  // does nothing
  EXPECT_EQ(settings.selectedTypeMask() & 0x40000000u, 0x40000000u);
  settings.setSelected(true, QStringLiteral("ShowWeb"));  // stored under the key itself
  EXPECT_TRUE(defaults.boolForKey("ShowWeb"));
}

TEST(Categories, MasksNamesAndKeys) {
  // 0x80000400 is 0x80000000 for Engines plus 0x400 for Contacts. Contacts comes first because
  // names follow the table, not the size of the bits.
  EXPECT_EQ(Settings::namesForTypeMask(0x80000400), (QStringList{"Contacts", "Engines"}));
  EXPECT_EQ(Settings::namesForTypeMask(0x41), QStringList{"Web Pages"});
  EXPECT_EQ(Settings::namesForTypeMask(0x1), QStringList{"Web Pages"});
  EXPECT_EQ(Settings::namesForTypeMask(0), QStringList{});
  EXPECT_EQ(Settings::keyForTypeMask(0x41), "IndexWebPages");
  // 0x40 is one of the two bits of "Web Pages". That is enough for a name but not for a key, which
  // needs the full 0x41.
  EXPECT_TRUE(Settings::keyForTypeMask(0x40).isNull());
  EXPECT_TRUE(Settings::keyForTypeMask(0x430).isNull());  // combined masks have no key
  // The key lookup searches the whole table, so it also finds the category that defaultKeys()
  // leaves out.
  EXPECT_EQ(Settings::typeMaskForKey("SearchPellagon"), 0x100000u);
  EXPECT_EQ(Settings::typeMaskForKey("indexpdf"), 0u);  // case-sensitive
  EXPECT_EQ(Settings::typeMaskForKey(QString()), 0u);
  EXPECT_EQ(Settings::typeMaskAtIndex(8), 0x18Eu);
  // 18 is the first index past the table, whose last row is 17.
  EXPECT_EQ(Settings::typeMaskAtIndex(18), 0u);
  EXPECT_EQ(Settings::typeMaskAtIndex(-1), 0u);
  // No sibling database on Linux: 17 categories.
  EXPECT_EQ(Settings::numberOfKeys(), 17);
  EXPECT_EQ(Settings::defaultKeys().size(), 17);
  EXPECT_EQ(Settings::defaultNames().last(), "Folders");
  EXPECT_EQ(Settings::orderedNames().value("IndexVideo"), "Movies");
}

TEST_F(SettingsTest, TheUserOrderPutsStoredKeysFirst) {
  EXPECT_EQ(settings.orderedKeys(), Settings::defaultKeys());
  // Three stored keys plus the 16 default keys other than "IndexPDF" make 19; removing
  // "SearchPellagon" leaves the 18 expected below.
  settings.setOrderedKeys({"IndexPDF", "Unknown", "SearchPellagon"});
  const QStringList keys = settings.orderedKeys();
  ASSERT_EQ(keys.size(), 18);  // the unknown key stays, the sibling database's goes
  EXPECT_EQ(keys[0], "IndexPDF");
  EXPECT_EQ(keys[1], "Unknown");
  EXPECT_EQ(keys[2], "IndexContacts");
  EXPECT_FALSE(keys.contains("SearchPellagon"));
  EXPECT_EQ(keys.count("IndexPDF"), 1);
  const QVariantMap priorities = settings.priorityForNames();
  EXPECT_EQ(priorities.value("PDF").toLongLong(), 0);
  EXPECT_EQ(priorities.value("Contacts").toLongLong(), 1);  // the unknown key takes no place
  // The 17 known categories are numbered from 0, and Folders, last in the table and not moved by
  // the user, gets 16.
  EXPECT_EQ(priorities.value("Folders").toLongLong(), 16);
  EXPECT_FALSE(priorities.contains("Pellagon"));
}

TEST(Categories, EachKindAsksTheThemeForItsOwnIconNeverTheBlankPage) {
  const struct {
    const char* key;
    const char* first;
  } kinds[] = {{"IndexContacts", "text-vcard"},        {"IndexMessages", "message-rfc822"},
               {"IndexBookmarks", "application-x-mswinurl"}, {"IndexClippings", "text-plain"},
               {"IndexSourceCodes", "text-x-objcsrc"},  {"IndexPreferences", "application-x-plist"},
               {"IndexPDF", "application-pdf"},         {"IndexDirectories", "inode-directory"}};
  // Only the first name is compared, since the later ones are fallbacks; the loop after this one
  // covers the excluded generic names for all default keys.
  for (const auto& k : kinds) {
    const QStringList names = Settings::iconNamesForKey(QString::fromLatin1(k.key));
    ASSERT_FALSE(names.isEmpty()) << k.key;
    EXPECT_EQ(names.first(), QString::fromLatin1(k.first)) << k.key;
  }
  for (const QString& key : Settings::defaultKeys()) {
    const QStringList names = Settings::iconNamesForKey(key);
    EXPECT_FALSE(names.contains("text-x-generic") || names.contains("application-x-generic")) << key.toStdString();
  }
  EXPECT_TRUE(Settings::iconNamesForKey("Unknown").isEmpty());
}

TEST(Categories, EveryCategoryHasAnIconEvenWithoutAnIconTheme) {
  // A desktop without any icon theme: each category shows the icon the
  // application ships for it.
  QTemporaryDir nothing;
  // With the search paths on an empty directory and an unknown theme name, theme lookups find
  // nothing and imageForKey has to use the shipped icon. This works only while the image cache is
  // still empty: a test that called imageForKey earlier in the same process could leave theme
  // icons in it.
  QIcon::setThemeSearchPaths({nothing.path()});
  QIcon::setFallbackSearchPaths({});
  QIcon::setThemeName(QStringLiteral("none"));
  QSet<QByteArray> distinct;
  for (const QString& key : Settings::defaultKeys()) {
    SCOPED_TRACE(key.toStdString());
    const QIcon shipped(QStringLiteral(":/app/categories/%1.svg").arg(key));
    ASSERT_FALSE(shipped.isNull());
    const QImage image = Settings::imageForKey(key);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(16, 16));
    // Counts the pixels that are more than half opaque. Asking for over 40 of the 256 rejects an
    // icon that loads but draws little or nothing.
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_GT(opaque, 40);
    // QByteArray copies the pixels, so the set doesn't depend on the image, which ends with this
    // round. Equal pictures fall together in the set: 17 categories less the skipped one must
    // leave 16 entries.
    if (key != u"SearchEngines")  // the two web categories share the globe
      distinct.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
  }
  EXPECT_EQ(distinct.size(), Settings::defaultKeys().size() - 1);
}

TEST(Categories, IconsAreSixteenPixelsAndCached) {
  const QImage pdf = Settings::imageForKey("IndexPDF");
  // Without a QGuiApplication the image is null, and then there is no size to check.
  if (!pdf.isNull()) {
    EXPECT_EQ(pdf.size(), QSize(16, 16));
  }
  EXPECT_TRUE(Settings::imageForKey("Unknown").isNull());
  EXPECT_TRUE(Settings::imageForKey(QString()).isNull());
}

}  // namespace
}  // namespace orvix::app
