/*
 * Runs alerts with nobody at the screen: a hook set by the fixture counts each box, notes its
 * texts and queues a click, and the tests then compare return codes, texts and stored defaults. A
 * test pushes its answers before it calls the alert, and each box shown uses up one of them.
 * Remembered answers go to a defaults store in a temporary folder, so the user's own settings stay
 * out of it. The hook, the store and the strings bundle are set globally rather than per alert, so
 * tear-down has to put them back for the next test.
 */
#include "ui/menus/alert_factories.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>

#include "services/defaults.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {
namespace {

// Answers the alerts as a user would: clicks the button with the given
// code, ticking "Never ask me again" first when asked.
class AlertTest : public ::testing::Test {
 protected:
  // The code is matched against the number a button carries in its "orvixAlertCode" property. A
  // tick is ignored by a box that has no check box.
  struct Answer {
    int code;
    bool tick;
  };
  void SetUp() override {
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // store without a folder.
    ASSERT_TRUE(dir_.isValid());
    defaults_ = std::make_unique<services::Defaults>(u"alerts"_qs, dir_.path());
    setAlertDefaults(defaults_.get());
    // The hook only schedules the answer; the zero timers fire once an event loop runs, so the
    // click reaches a box that is already up. With the box as timer context, a box destroyed early
    // takes its pending answer with it.
    setAlertRunHook([this](QMessageBox* box) {
      ++shown_;
      // Holds the texts of the latest box only, message first and informative text second, while
      // buttons_ keeps growing over all boxes of a test.
      last_.clear();
      last_ << box->text() << box->informativeText();
      for (QAbstractButton* b : box->buttons()) buttons_ << b->text();
      if (answers_.empty()) {
        QTimer::singleShot(0, box, [box] { box->reject(); });
        return;
      }
      // Copied out and captured by value, because the queue's element is gone by the time the
      // timer fires.
      const Answer answer = answers_.front();
      answers_.pop_front();
      // The tick has to come before the click, since the click ends the box. A code that no button
      // carries clicks nothing and leaves the box waiting.
      QTimer::singleShot(0, box, [box, answer] {
        if (answer.tick && box->checkBox()) box->checkBox()->setChecked(true);
        for (QAbstractButton* b : box->buttons())
          if (b->property("orvixAlertCode").toInt() == answer.code) b->click();
      });
    });
  }
  void TearDown() override {
    // The hook captures this fixture and the alerts hold a plain pointer to its store, so both are
    // taken back before the members die.
    setAlertRunHook({});
    setAlertDefaults(nullptr);
    StringsBundle::setMainBundleFolder(QString());
    StringsBundle::setPreferredLanguages({});
    // Tables read from a test's temporary folder must not be served to the next test.
    StringsBundle::clearCaches();
  }
  QTemporaryDir dir_;
  // Declared after dir_, so it is destroyed first, while its folder still exists.
  std::unique_ptr<services::Defaults> defaults_;
  std::deque<Answer> answers_;
  // Counts boxes that really came up; an answer given from the store leaves it unchanged, which is
  // how the tests tell the two apart.
  int shown_ = 0;
  QStringList last_;
  QStringList buttons_;
};

TEST_F(AlertTest, ButtonsReturnTheirCodes) {
  for (int code : {AlertDefaultReturn, AlertAlternateReturn, AlertOtherReturn}) {
    auto box =
        alert(u"Message"_qs, {.defaultButton = u"Yes"_qs, .alternateButton = u"No"_qs, .otherButton = u"Maybe"_qs});
    answers_.push_back({code, false});
    EXPECT_EQ(runAlert(box.get()), code);
    EXPECT_FALSE(shouldSuppress(box.get()));
  }
  // A null message gives no alert at all, and runAlert takes that null and reports "not shown", so
  // the two calls can be chained unchecked.
  EXPECT_EQ(alert(QString(), {.defaultButton = u"OK"_qs, .suppressionButton = true}), nullptr);
  EXPECT_EQ(runAlert(nullptr), AlertNotShownReturn);
  // No button given: one "OK".
  auto bare = alert(u"Bare"_qs, {});
  ASSERT_EQ(bare->buttons().size(), 1);
  EXPECT_EQ(bare->buttons()[0]->text(), u"OK"_qs);
}

TEST_F(AlertTest, ARememberedAnswerIsReturnedUnseenUntilReset) {
  answers_.push_back({AlertAlternateReturn, true});
  EXPECT_EQ(autoSuppressAlert(u"Delete?"_qs, {.defaultButton = u"Delete"_qs, .alternateButton = u"Keep"_qs}),
            AlertAlternateReturn);
  EXPECT_EQ(shown_, 1);
  // The key is the prefix and the quoted message; without an informative format no second quoted
  // part follows.
  EXPECT_EQ(defaults_->integerForKey(u"NSAlert AutoSuppress \"Delete?\""_qs), 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(autoSuppressAlert(u"Delete?"_qs, {.defaultButton = u"Delete"_qs, .alternateButton = u"Keep"_qs}),
              AlertAlternateReturn);
  EXPECT_EQ(shown_, 1);

  EXPECT_TRUE(shouldResetAlerts(*defaults_));
  resetAlerts(*defaults_);
  EXPECT_FALSE(shouldResetAlerts(*defaults_));
  answers_.push_back({AlertDefaultReturn, false});  // not ticked: not remembered
  EXPECT_EQ(autoSuppressAlert(u"Delete?"_qs, {.defaultButton = u"Delete"_qs, .alternateButton = u"Keep"_qs}),
            AlertDefaultReturn);
  EXPECT_EQ(shown_, 2);
  EXPECT_FALSE(defaults_->hasValue(u"NSAlert AutoSuppress \"Delete?\""_qs));
  // Closed without a button: -2, nothing stored.
  EXPECT_EQ(autoSuppressAlert(u"Delete?"_qs, {.defaultButton = u"Delete"_qs, .alternateButton = u"Keep"_qs}),
            AlertNotShownReturn);
  // Neither the unticked click nor the closed box left an answer behind, so there is nothing to
  // reset.
  EXPECT_FALSE(shouldResetAlerts(*defaults_));
}

TEST_F(AlertTest, FormatsRememberApartAndArgumentsShare) {
  // Two answers serve three calls. "%1 files" stores 1 and "%1 folders" stores -1; the third call
  // has "%1 files" with 99 instead of 3 and gets the 1 back unseen, because the key holds the
  // format and not the filled-in text.
  answers_.push_back({AlertDefaultReturn, true});
  answers_.push_back({AlertOtherReturn, true});
  EXPECT_EQ(autoSuppressAlert(u"Update"_qs, {.defaultButton = u"Now"_qs,
                                             .alternateButton = u"Later"_qs,
                                             .otherButton = u"Never"_qs,
                                             .informativeFormat = u"%1 files"_qs,
                                             .arguments = {u"3"_qs}}),
            1);
  EXPECT_EQ(last_.value(1), u"3 files"_qs);
  EXPECT_EQ(autoSuppressAlert(u"Update"_qs, {.defaultButton = u"Now"_qs,
                                             .alternateButton = u"Later"_qs,
                                             .otherButton = u"Never"_qs,
                                             .informativeFormat = u"%1 folders"_qs,
                                             .arguments = {u"3"_qs}}),
            -1);
  EXPECT_EQ(autoSuppressAlert(u"Update"_qs, {.defaultButton = u"Now"_qs,
                                             .alternateButton = u"Later"_qs,
                                             .otherButton = u"Never"_qs,
                                             .informativeFormat = u"%1 files"_qs,
                                             .arguments = {u"99"_qs}}),
            1);
  EXPECT_EQ(shown_, 2);
  EXPECT_EQ(defaults_->integerForKey(u"NSAlert AutoSuppress \"Update\" \"%1 folders\""_qs), -1);
}

TEST_F(AlertTest, ResetTakesOnlyAlertKeys) {
  defaults_->setBool(true, u"MyNoAlertFlag"_qs);
  defaults_->setBool(true, u"DontAskAgain"_qs);
  defaults_->setBool(true, u"DontCheckDisk"_qs);
  defaults_->setBool(true, u"dontask"_qs);
  defaults_->setBool(true, u"LiveSearch"_qs);
  defaults_->setInteger(1, u"NSAlert AutoSuppress \"x\""_qs);
  resetAlerts(*defaults_);
  const QVariantMap left = defaults_->dictionaryRepresentation();
  // The map sorts its keys by character code, so the capital L comes before the small d. That
  // "dontask" survives shows that the match minds case.
  EXPECT_EQ(left.keys(), (QStringList{u"LiveSearch"_qs, u"dontask"_qs}));
}

TEST_F(AlertTest, TranslatedFormatsCannotReadMissingArguments) {
  QTemporaryDir bundle;
  QDir(bundle.path()).mkpath(u"en.lproj"_qs);
  QFile table(bundle.filePath(u"en.lproj/Localizable.strings"_qs));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  // The translation asks for more than the one argument given: %2, %s and %n have nothing to stand
  // for and must come out as written, both %1 become "a.txt", and %% becomes a single percent
  // sign.
  table.write("\"Copy %1\" = \"%2 %s %n %1 %% kopieren %1\";\n\"Copy\" = \"Kopieren\";\n\"Never ask me again\" = \"Nie wieder\";\n");
  table.close();
  StringsBundle::setMainBundleFolder(bundle.path());
  StringsBundle::setPreferredLanguages({u"en"_qs});
  auto box = alert(u"Copy"_qs, {.localize = true,
                                .defaultButton = u"Copy"_qs,
                                .suppressionButton = true,
                                .informativeFormat = u"Copy %1"_qs,
                                .arguments = {u"a.txt"_qs}});
  EXPECT_EQ(box->text(), u"Kopieren"_qs);
  EXPECT_EQ(box->informativeText(), u"%2 %s %n a.txt % kopieren a.txt"_qs);
  EXPECT_EQ(box->checkBox()->text(), u"Nie wieder"_qs);
  EXPECT_FALSE(box->checkBox()->isChecked());
  // The key stays the caller's untranslated text.
  answers_.push_back({AlertDefaultReturn, true});
  EXPECT_EQ(autoSuppressAlert(true, u"Copy"_qs, u"Copy %1"_qs, {u"b"_qs}), 1);
  EXPECT_TRUE(defaults_->hasValue(u"NSAlert AutoSuppress \"Copy\" \"Copy %1\""_qs));
}

}  // namespace
}  // namespace orvix::ui
