/*
 * Stores values of several types under one key in turn and checks which extensions are read back.
 */
#include "service_strings/defaults_extensions.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace orvix::services {
namespace {

TEST(DefaultsExtensions, PathExtensionsForKey) {
  QTemporaryDir folder;
  Defaults defaults(u"org.example.extensions"_qs, folder.path());
  // Nothing is stored under the key yet.
  EXPECT_EQ(pathExtensionsForKey(defaults, u"Ext"_qs), QStringList());
  defaults.setString(u"md.txt.rst"_qs, u"Ext"_qs);
  EXPECT_EQ(pathExtensionsForKey(defaults, u"Ext"_qs), (QStringList{"md", "txt", "rst"}));
  defaults.setString(u"md..a b.x"_qs, u"Ext"_qs);  // empty and invalid pieces dropped
  EXPECT_EQ(pathExtensionsForKey(defaults, u"Ext"_qs), (QStringList{"md", "x"}));
  // The number is dropped for its type, the last string for its hyphens and its 20 characters.
  defaults.setValue(QVariantList{u"foo"_qs, qint64(3), u"bar"_qs, u"this-is-no-extension"_qs}, u"Ext"_qs);
  EXPECT_EQ(pathExtensionsForKey(defaults, u"Ext"_qs), (QStringList{"foo", "bar"}));
  // An integer is neither a string nor a list, so no extension comes back.
  defaults.setInteger(7, u"Ext"_qs);
  EXPECT_EQ(pathExtensionsForKey(defaults, u"Ext"_qs), QStringList());
}

}  // namespace
}  // namespace orvix::services
