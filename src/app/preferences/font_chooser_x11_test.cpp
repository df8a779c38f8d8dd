// The preferences window's font chooser on a virtual display, driven as a
// user drives it: a click (or Space) on a pane's font field opens it, a
// family, face and size are picked in its lists and its size field, and OK
// hands the font to the field and to the pane; Cancel hands nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/preferences/application_preferences_host.h"
#include "app/preferences/font_field.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "services/defaults.h"
#include "testing/wait_until.h"

namespace orvix::app {
namespace {

using orvix::testing::waitUntilProcessingEvents;

class FontChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), u"xcb");
    OrvixPreferencesPanel::Environment env;
    env.host = &host_;
    env.defaults = &defaults_;
    env.paneFolder = QStringLiteral(ORVIX_TEST_PANES "/fonts");
    panel_ = std::make_unique<OrvixPreferencesPanel>(env);
    panel_->loadDefaultPrefPane();
    panel_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel_.get(), 60000));
    field_ = panel_->findChild<OrvixPreferencesFontField*>(QStringLiteral("fontField"));
    ASSERT_NE(field_, nullptr);
  }

  // The chooser is open and on screen.
  QFontDialog* openChooser() {
    QFontDialog* chooser = nullptr;
    const bool open = waitUntilProcessingEvents([&] {
      chooser = panel_->fontPanel();
      return chooser && chooser->isVisible() && QTest::qWaitForWindowExposed(chooser, 50);
    });
    return open ? chooser : nullptr;
  }

  // Clicks the row showing `text` in whichever of the chooser's lists has
  // it (family, face or size); false when no list shows it.
  static bool clickListItem(QFontDialog* chooser, const QString& text) {
    for (QListView* list : chooser->findChildren<QListView*>()) {
      const QModelIndexList found =
          list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchExactly);
      if (found.isEmpty()) continue;
      list->scrollTo(found.first());
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(found.first()).center());
      return list->currentIndex() == found.first();
    }
    return false;
  }

  // Types the size into the chooser's one editable field.
  static bool typeSize(QFontDialog* chooser, const QString& size) {
    for (QLineEdit* edit : chooser->findChildren<QLineEdit*>()) {
      if (edit->isReadOnly()) continue;
      edit->setFocus();
      edit->selectAll();
      QTest::keyClicks(edit, size);
      return edit->text() == size;
    }
    return false;
  }

  static void clickButton(QFontDialog* chooser, QDialogButtonBox::StandardButton which) {
    QDialogButtonBox* buttons = chooser->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(which), nullptr);
    QTest::mouseClick(buttons->button(which), Qt::LeftButton);
  }

  int64_t changes() const { return defaults_.integerForKey(QStringLiteral("FontPane.changes"), 0); }

  QTemporaryDir dir_;
  services::Defaults defaults_{QStringLiteral("com.halvenor.vesmor"), dir_.path()};
  Settings settings_{defaults_};
  ApplicationPreferencesHost host_{settings_};
  std::unique_ptr<OrvixPreferencesPanel> panel_;
  OrvixPreferencesFontField* field_ = nullptr;
};

TEST_F(FontChooserTest, AChosenFontReachesTheFieldAndThePane) {
  EXPECT_EQ(field_->text(), u"DejaVu Sans 12");
  EXPECT_EQ(panel_->validModesForFontPanel(), 0u);  // no field being edited yet

  QTest::mouseClick(field_, Qt::LeftButton);
  QFontDialog* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->currentFont().family(), u"DejaVu Sans");  // starts at the field's font
  EXPECT_EQ(panel_->validModesForFontPanel(), 0xFFFFu);
  ASSERT_TRUE(clickListItem(chooser, QStringLiteral("DejaVu Serif")));
  ASSERT_TRUE(clickListItem(chooser, QStringLiteral("Bold")));
  ASSERT_TRUE(typeSize(chooser, QStringLiteral("17")));
  clickButton(chooser, QDialogButtonBox::Ok);

  ASSERT_TRUE(waitUntilProcessingEvents([&] { return changes() == 1; }));
  EXPECT_FALSE(chooser->isVisible());
  EXPECT_EQ(field_->font().family(), u"DejaVu Serif");
  EXPECT_EQ(field_->font().pointSizeF(), 17);
  EXPECT_TRUE(field_->font().bold());
  EXPECT_EQ(field_->text(), u"DejaVu Serif Bold 17");  // the face mode is on: the face's name
  EXPECT_EQ(defaults_.stringForKey(QStringLiteral("FontPane.font")), field_->font().toString());

  // Cancel hands nothing to the field or the pane.
  field_->setFocus();
  QTest::keyClick(field_, Qt::Key_Space);
  chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(clickListItem(chooser, QStringLiteral("DejaVu Sans Mono")));
  clickButton(chooser, QDialogButtonBox::Cancel);
  ASSERT_TRUE(waitUntilProcessingEvents([&] { return !chooser->isVisible(); }));
  EXPECT_EQ(field_->font().family(), u"DejaVu Serif");
  EXPECT_EQ(changes(), 1);
}

TEST_F(FontChooserTest, ThePanesModesDecideHowTheFieldNamesTheFont) {
  dynamic_cast<QObject*>(panel_->currentPane())->setProperty("modes", 0xFFFEu);  // no face mode
  QTest::mouseClick(field_, Qt::LeftButton);
  QFontDialog* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(panel_->validModesForFontPanel(), 0xFFFEu);
  EXPECT_EQ(field_->validFontPanelModes(), 0xFFFEu);
  ASSERT_TRUE(clickListItem(chooser, QStringLiteral("DejaVu Sans Mono")));
  ASSERT_TRUE(clickListItem(chooser, QStringLiteral("Bold")));
  clickButton(chooser, QDialogButtonBox::Ok);
  ASSERT_TRUE(waitUntilProcessingEvents([&] { return changes() == 1; }));
  EXPECT_EQ(field_->text(), u"DejaVu Sans Mono 12");  // the family alone
}

// Once the pane is left, the chooser serves its field no more, and no
// field opens it without a pane.
TEST_F(FontChooserTest, ALeftPaneGetsNoFont) {
  QTest::mouseClick(field_, Qt::LeftButton);
  QFontDialog* chooser = openChooser();
  ASSERT_NE(chooser, nullptr);
  chooser->hide();
  ASSERT_TRUE(panel_->unselectCurrPane());
  chooser->setCurrentFont(QFont(QStringLiteral("DejaVu Serif"), 30));
  panel_->changeFont(chooser);
  EXPECT_EQ(field_->font().family(), u"DejaVu Sans");
  EXPECT_EQ(changes(), 0);
  EXPECT_EQ(panel_->validModesForFontPanel(), 0u);
  QTest::mouseClick(field_, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(chooser->isVisible());
}

}  // namespace
}  // namespace orvix::app
