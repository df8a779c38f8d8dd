/*
 * Tests the attribute store in two ways: on a real file below the working folder, where round
 * trips and raw Linux names are checked, and with replaced system calls that fail with a chosen
 * errno. The dictionary getters are also tested alone on hand-made maps. Two pieces of shared
 * state get swapped, the reader of boolean defaults and the table of attribute calls. A test that
 * swaps one puts it back at its end, since later tests in the same process would otherwise run
 * with it.
 */
#include "extraction/metadata_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "services/defaults.h"
#include "services/defaults_hook.h"

namespace orvix::extraction {
namespace {

// Temporary folders below the build tree: /tmp may be a tmpfs without user
// attributes.
class MetaDataStoreTest : public ::testing::Test {
 protected:
  // Probes with a real setxattr call; when that fails, the skip in SetUp keeps the test body from
  // running, so a file system without user attributes does not count as a failure. The probe is
  // removed again so that it does not turn up among the attributes a test reads.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    file = dir.filePath("doc.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    if (::setxattr(QFile::encodeName(file).constData(), "user.probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << "no user extended attributes on this file system";
    }
    ::removexattr(QFile::encodeName(file).constData(), "user.probe");
  }
  // The X's become a unique suffix, and the folder goes with its file when the fixture is
  // destroyed.
  QTemporaryDir dir{QDir::currentPath() + "/xattr-XXXXXX"};
  QString file;
};

TEST_F(MetaDataStoreTest, ValuesRoundTripUnderTheirLinuxNames) {
  QVariantMap custom{{"rating", 5}, {"label", "x"}};
  ASSERT_TRUE(VXMetaDataStore::setCustomMetaData(custom, file, false));
  ASSERT_TRUE(VXMetaDataStore::setObject(QByteArray("raw\x01"), "com.example:blob", file, false));
  ASSERT_TRUE(VXMetaDataStore::setWhereFrom("https://example.org/x", file, false));
  ASSERT_TRUE(VXMetaDataStore::setIsEditableNote(true, file, false));
  ASSERT_TRUE(VXMetaDataStore::setObject(QStringLiteral("Item title"), kItemTitleAttribute, file, false));
  const QVariantMap all = VXMetaDataStore::metaDataDictionaryAtPath(file, false);
  EXPECT_EQ(getCustomMetaData(all).toMap().value("rating").toLongLong(), 5);
  EXPECT_EQ(all.value("com.example:blob").toByteArray(), QByteArray("raw\x01"));
  EXPECT_EQ(getWhereFrom(all), "https://example.org/x");
  EXPECT_TRUE(isEditableNote(all));
  EXPECT_EQ(getItemTitleForFile(all, file), "Item title");
  // Where-froms are stored where browsers on Linux put them.
  char value[256] = {};
  // Reads with the system call instead of the store: a wrong name used alike for writing and
  // reading would pass a round trip unnoticed.
  const ssize_t n = ::getxattr(QFile::encodeName(file).constData(), "user.xdg.origin.url", value, sizeof value);
  EXPECT_EQ(QByteArray(value, n > 0 ? n : 0), "https://example.org/x");
  EXPECT_EQ(linuxAttributeName(kFinderCommentAttribute), "user.xdg.comment");
  EXPECT_EQ(linuxAttributeName("com.halvenor.metadata:Custom"), "user.com.halvenor.metadata:Custom");
  // Storing false or a null URL has to read back as unset: isEditableNote gives false and
  // getWhereFrom a null string.
  ASSERT_TRUE(VXMetaDataStore::setIsEditableNote(false, file, false));
  ASSERT_TRUE(VXMetaDataStore::setWhereFrom(QString(), file, false));
  const QVariantMap after = VXMetaDataStore::metaDataDictionaryAtPath(file, false);
  EXPECT_FALSE(isEditableNote(after));
  EXPECT_TRUE(getWhereFrom(after).isNull());
}

TEST_F(MetaDataStoreTest, KeyLengthLimit) {
  Error error;
  // The limit applies to the logical name: 127 characters pass, 128 fail. Removal checks the
  // length too, and the error text carries the whole key.
  EXPECT_TRUE(VXMetaDataStore::setObject(QStringLiteral("v"), QString(127, 'k'), file, false, &error));
  EXPECT_FALSE(VXMetaDataStore::setObject(QStringLiteral("v"), QString(128, 'k'), file, false, &error));
  EXPECT_EQ(error.code, kMetaDataKeyTooLong);
  EXPECT_EQ(error.domain, kMetaDataErrorDomain);
  EXPECT_EQ(error.text, QStringLiteral("The metadata key `%1' is too long to be used.").arg(QString(128, 'k')));
  EXPECT_FALSE(VXMetaDataStore::removeObjectForKey(QString(200, 'k'), file, false, &error));
  EXPECT_EQ(error.code, kMetaDataKeyTooLong);
}

TEST_F(MetaDataStoreTest, TagsAndTheirSwitches) {
  ASSERT_TRUE(VXMetaDataStore::setFinderTags({"Red", "Work"}, file));
  EXPECT_EQ(VXMetaDataStore::getFinderTags(file), QStringList({"Red", "Work"}));
  // A false result also stands for tags that needed no write, so it is not a sign of an error by
  // itself.
  EXPECT_FALSE(VXMetaDataStore::updateFinderTags({"Work", "Red"}, file));  // same set: nothing written
  EXPECT_TRUE(VXMetaDataStore::updateFinderTags({"Blue"}, file));
  EXPECT_EQ(getFinderTags(VXMetaDataStore::metaDataDictionaryAtPath(file, false)), QStringList({"Blue"}));
  // A tag with a colour number reads as its name.
  QVariantMap attributes{{kUserTagsAttribute, QStringList{"Home\n6"}}};
  EXPECT_EQ(getFinderTags(attributes), QStringList({"Home"}));
  // DisableFinderTags wins over an ImportFinderTags that is also on: both getters and the setter
  // then refuse.
  services::setBoolDefaultReader([](const QString& key) -> std::optional<bool> {
    if (key == "DisableFinderTags") return true;
    if (key == "ImportFinderTags") return true;
    return std::nullopt;
  });
  EXPECT_FALSE(getFinderTags(attributes).has_value());
  EXPECT_FALSE(VXMetaDataStore::getFinderTags(file).has_value());
  EXPECT_FALSE(VXMetaDataStore::setFinderTags({"x"}, file));
  services::setBoolDefaultReader({});
}

TEST_F(MetaDataStoreTest, TagSwitchesAreStoredAndYesEndsTheDisabling) {
  QTemporaryDir folder;
  services::Defaults defaults(QStringLiteral("com.halvenor.test"), folder.path());
  // The reader refers to the local defaults object, so it has to be taken out before this test
  // returns. A key without a stored value gives nullopt, which is not the same as false.
  services::setBoolDefaultReader([&defaults](const QString& key) -> std::optional<bool> {
    if (!defaults.hasValue(key)) return std::nullopt;
    return defaults.boolForKey(key);
  });
  defaults.setBool(true, QStringLiteral("DisableFinderTags"));
  EXPECT_TRUE(VXMetaDataStore::disableFinderTags());
  VXMetaDataStore::setExportFinderTags(false, &defaults);  // NO leaves the disabling
  EXPECT_TRUE(VXMetaDataStore::disableFinderTags());
  VXMetaDataStore::setImportFinderTags(true, &defaults);
  EXPECT_FALSE(VXMetaDataStore::disableFinderTags());
  EXPECT_TRUE(VXMetaDataStore::importFinderTags());
  // The false stored for export above still holds once the disabling has ended, so writing tags
  // fails until export is switched on.
  EXPECT_FALSE(VXMetaDataStore::exportFinderTags());
  EXPECT_FALSE(VXMetaDataStore::setFinderTags({"x"}, file));
  VXMetaDataStore::setExportFinderTags(true, &defaults);
  EXPECT_TRUE(VXMetaDataStore::setFinderTags({"x"}, file));
  services::setBoolDefaultReader({});
}

TEST(MetaDataGetters, WhereFromAndTitleRules) {
  // The blob: prefix is dropped from the first entry; in the next case mail:x is passed over for
  // the https address behind it.
  EXPECT_EQ(getWhereFrom({{kWhereFromsAttribute, QStringList{"blob:https://x/1", "file:///a"}}}), "https://x/1");
  EXPECT_EQ(getWhereFrom({{kWhereFromsAttribute, QStringList{"mail:x", "https://h/p"}}}), "https://h/p");
  // Eleven bytes go in, ten characters and a zero byte; the ten characters come out.
  EXPECT_EQ(getWhereFrom({{kWhereFromsAttribute, QByteArray("https://h/\0", 11)}}), "https://h/");
  EXPECT_EQ(getWhereFrom({{kOldWhereFromsAttribute, QStringLiteral("old")}}), "old");
  EXPECT_TRUE(getWhereFrom({{kWhereFromsAttribute, QByteArray()}}).isNull());
  EXPECT_TRUE(getItemTitleForFile({{kItemTitleAttribute, "DOC.TXT"}}, "/a/doc.txt").isNull());
  EXPECT_TRUE(getItemTitleForFile({{kItemTitleAttribute, "/A/doc.txt"}}, "/a/doc.txt").isNull());
  EXPECT_EQ(getItemTitleForFile({{kItemTitleAttribute, "Other"}}, "/a/doc.txt"), "Other");
  EXPECT_TRUE(getItemTitleForFile({{kItemTitleAttribute, 5}}, "/a/doc.txt").isNull());
}

TEST(MetaDataStoreFaults, FileSystemsWithoutAttributesHoldNone) {
  QTemporaryDir dir;
  const QString file = dir.filePath("a");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // The entries are list, get, set and remove, in this order. The previous table is kept to be
  // restored at the end.
  const ExtendedAttributeCalls saved = setExtendedAttributeCalls(
      {[](const char*, char*, size_t, bool) -> ssize_t { errno = ENOTSUP; return -1; },
       [](const char*, const char*, void*, size_t, bool) -> ssize_t { errno = ENOTSUP; return -1; },
       [](const char*, const char*, const void*, size_t, bool) { errno = ENOTSUP; return -1; },
       [](const char*, const char*, bool) { errno = ENOTSUP; return -1; }});
  Error error;
  EXPECT_TRUE(VXMetaDataStore::metaDataDictionaryAtPath(file, false, &error).isEmpty());
  EXPECT_FALSE(error.isError());
  EXPECT_FALSE(VXMetaDataStore::metaDataKeysAtPath(file, false, &error).has_value());
  EXPECT_FALSE(error.isError());
  EXPECT_FALSE(VXMetaDataStore::setObject(QStringLiteral("v"), "k", file, false, &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, ENOTSUP);
  // A failing read of one attribute keeps the others and reports code 201.
  setExtendedAttributeCalls(
      {[](const char*, char* names, size_t size, bool) -> ssize_t {
         // sizeof counts both names with their zero bytes: 6 + 1 + 6 + 1 = 14. A call with size 0
         // asks for the length, as with listxattr, and must leave the buffer alone.
         static const char list[] = "user.a\0user.b";
         if (size == 0) return sizeof list;
         memcpy(names, list, sizeof list);
         return sizeof list;
       },
       [](const char*, const char* name, void* value, size_t size, bool) -> ssize_t {
         if (QByteArray(name) == "user.b") { errno = EIO; return -1; }
         if (size == 0) return 1;
         *static_cast<char*>(value) = 'v';
         return 1;
       },
       saved.set, saved.remove});
  const QVariantMap partial = VXMetaDataStore::metaDataDictionaryAtPath(file, false, &error);
  EXPECT_EQ(partial.value("a").toByteArray(), "v");
  EXPECT_FALSE(partial.contains("b"));
  EXPECT_EQ(error.code, kMetaDataReadFailed);
  setExtendedAttributeCalls(saved);
}

}  // namespace
}  // namespace orvix::extraction
