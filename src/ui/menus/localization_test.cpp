/*
 * Runs the in-place localisation on small widget trees that are built in code and never shown. A
 * fixture writes German strings tables into a temporary directory, makes German the preferred
 * language and opens a bundle on the directory; each fixture test then builds widgets, makes one
 * call and compares texts. Several table entries exist for texts that must stay unchanged, so that
 * a skipped text cannot pass merely for want of a translation. The test of ICU names stands
 * outside the fixture.
 */
#include "ui/menus/localization.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"
#include "ui/widgets/segmented.h"

namespace orvix::ui {
namespace {

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    StringsBundle::setPreferredLanguages({u"de"_qs});
    // The window table in UTF-16 (little end, with a byte-order mark), the
    // menu table in UTF-8.
    const QString window = QString::fromUtf8(
        "/* Window */\n"
        "\"Preferences\" = \"Einstellungen\";\n"
        "\"Options\" = \"Optionen\";\n"
        "\"General\" = \"Allgemein\";\n"
        "\"Advanced\" = \"Erweitert\";\n"
        "\"Hidden tab\" = \"Versteckt\";\n"
        "\"Name\" = \"Name (de)\";\n"
        "\"Size\" = \"Größe\";\n"
        "\"Enable\" = \"Einschalten\";\n"
        "\"Type here\" = \"Hier tippen\";\n"
        "\"Label\" = \"Beschriftung\";\n"
        "\"Tip\" = \"Hinweis\";\n"
        "\"Button name\" = \"Knopfname\";\n"
        "\"stringValue\" = \"Zeichenkette\";\n"
        "\"Seg one\" = \"Segment eins\";\n"
        "\"Inner\" = \"Innen\";\n"
        "\"Rule\" = \"Regel\";\n");
    // The encoder writes the byte-order mark itself. Keeping the two tables in different encodings
    // covers both with the same tests.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    write(u"de.lproj/Window.strings"_qs, utf16(window));
    write(u"de.lproj/Menu.strings"_qs,
          "\"File\" = \"Ablage\";\n\"Open\" = \"Öffnen\";\n\"Emoji & Symbols\" = \"Emoji\";\n"
          "\"Services\" = \"Dienste\";\n\"Service item\" = \"Dienst\";\n\"Edit\" = \"Bearbeiten\";\n"
          "\"CMD_OPT_p\" = \"cmd shift x\";\n\"CMD_s\" = \"CMD_s\";\n\"CMD_SHIFT_n\" = \"Ctrl+Alt-F5\";\n");
    // Created after both files are written and closed, so it cannot look for them before they
    // exist.
    bundle_ = StringsBundle(dir_.path());
  }
  // The language preference and the caches belong to StringsBundle itself, not to bundle_, so they
  // are reset for the next test.
  void TearDown() override {
    StringsBundle::setPreferredLanguages({});
    StringsBundle::clearCaches();
  }
  // When the file cannot be opened, ASSERT_TRUE leaves only this helper, not SetUp. The destructor
  // of f closes the file on return.
  void write(const QString& relative, const QByteArray& data) {
    const QString path = dir_.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // Declared before bundle_, so the directory is removed after the bundle is destroyed.
  QTemporaryDir dir_;
  StringsBundle bundle_;
};

TEST_F(LocalizationTest, TranslatesAWindowWithBoxesEveryTabAndHeaders) {
  QWidget window;
  window.setWindowTitle(u"Preferences"_qs);
  // The widgets made with new become descendants of window through the layouts and tabs, and are
  // destroyed with it.
  auto* layout = new QVBoxLayout(&window);
  auto* box = new QGroupBox(u"Options"_qs);
  auto* boxLayout = new QVBoxLayout(box);
  auto* check = new QCheckBox(u"Enable"_qs);
  check->setToolTip(u"Tip"_qs);
  check->setAccessibleName(u"Button name"_qs);
  boxLayout->addWidget(check);
  layout->addWidget(box);
  auto* tabs = new QTabWidget;
  auto* general = new QLabel(u"Label"_qs);
  auto* advanced = new QWidget;
  auto* edit = new QLineEdit;
  edit->setPlaceholderText(u"Type here"_qs);
  (new QVBoxLayout(advanced))->addWidget(edit);
  tabs->addTab(general, u"General"_qs);
  tabs->addTab(advanced, u"Advanced"_qs);
  tabs->addTab(new QWidget, u"Hidden tab"_qs);
  layout->addWidget(tabs);
  auto* table = new QTableWidget(2, 3);
  // "Untranslated" has no entry and has to come out as it went in.
  table->setHorizontalHeaderLabels({u"Name"_qs, u"Size"_qs, u"Untranslated"_qs});
  layout->addWidget(table);
  auto* text = new QTextEdit;
  // The table does translate "stringValue", so the unchanged text below proves the exception for
  // text edits.
  text->setPlainText(u"stringValue"_qs);
  layout->addWidget(text);
  auto* untitled = new QGroupBox;
  layout->addWidget(untitled);

  localize(&window, u"Window"_qs, bundle_);

  EXPECT_EQ(window.windowTitle(), u"Einstellungen"_qs);
  EXPECT_EQ(box->title(), u"Optionen"_qs);
  EXPECT_EQ(check->text(), u"Einschalten"_qs);
  EXPECT_EQ(check->toolTip(), u"Hinweis"_qs);
  EXPECT_EQ(check->accessibleName(), u"Knopfname"_qs);
  EXPECT_EQ(tabs->tabText(0), u"Allgemein"_qs);
  EXPECT_EQ(tabs->tabText(1), u"Erweitert"_qs);
  EXPECT_EQ(tabs->tabText(2), u"Versteckt"_qs);
  EXPECT_EQ(general->text(), u"Beschriftung"_qs);
  EXPECT_EQ(edit->placeholderText(), u"Hier tippen"_qs);  // a tab not shown
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), u"Name (de)"_qs);
  EXPECT_EQ(table->horizontalHeaderItem(1)->text(), u"Größe"_qs);
  EXPECT_EQ(table->horizontalHeaderItem(2)->text(), u"Untranslated"_qs);
  EXPECT_EQ(text->toPlainText(), u"stringValue"_qs);
  EXPECT_TRUE(untitled->title().isEmpty());
}

TEST_F(LocalizationTest, SegmentsOnlyAndRuleEditorsNotAtAll) {
  QWidget window;
  auto* segmented = new SegmentedControl(&window);
  segmented->setSegmentCount(1);
  segmented->setLabel(u"Seg one"_qs, 0);
  // A plain child of the segmented control: only segments may change, so it keeps its text
  // although "Inner" has an entry.
  auto* inner = new QLabel(u"Inner"_qs, segmented);
  auto* rules = new QWidget(&window);
  // The property sits on the parent; the label below it has to be skipped as well.
  rules->setProperty(NoLocalizationProperty, true);
  auto* rule = new QLabel(u"Rule"_qs, rules);
  localize(&window, u"Window"_qs, bundle_);
  EXPECT_EQ(segmented->label(0), u"Segment eins"_qs);
  EXPECT_EQ(inner->text(), u"Inner"_qs);
  EXPECT_EQ(rule->text(), u"Rule"_qs);
}

TEST_F(LocalizationTest, MenusSkipTheCharacterPaletteAndServices) {
  QMenuBar bar;
  QMenu* file = bar.addMenu(u"File"_qs);
  QAction* open = addItem(file, u"Open"_qs, "openDocument");
  QMenu* edit = bar.addMenu(u"Edit"_qs);
  // Has a table entry, yet keeps its English text: while translating, the item is recognised by
  // its action name.
  QAction* emoji = addItem(edit, u"Emoji & Symbols"_qs, CharacterPaletteAction);
  auto* services = new QMenu(u"Services"_qs, edit);
  // The object name alone marks the menu to be skipped; its title plays no part.
  services->setObjectName(QString::fromLatin1(ServicesMenuObjectName));
  QAction* service = addItem(services, u"Service item"_qs, "serve");
  addItem(edit, u"Services"_qs, services);

  localize(&bar, u"Menu"_qs, bundle_);
  EXPECT_EQ(file->title(), u"Ablage"_qs);
  EXPECT_EQ(open->text(), u"Öffnen"_qs);
  EXPECT_EQ(edit->title(), u"Bearbeiten"_qs);
  EXPECT_EQ(emoji->text(), u"Emoji & Symbols"_qs);
  EXPECT_EQ(service->text(), u"Service item"_qs);
  EXPECT_EQ(edit->actions().constLast()->text(), u"Dienste"_qs);  // the item itself is translated
}

TEST_F(LocalizationTest, KeyEquivalentsFromShortcutEntries) {
  QMenu menu;
  QAction* print = addItem(&menu, u"Print"_qs, "print");
  // Looked up as "CMD_OPT_p", whose value "cmd shift x" replaces both the key and the modifiers.
  setKeyEquivalent(print, u"p"_qs, CommandKeyMask | AlternateKeyMask);
  QAction* save = addItem(&menu, u"Save"_qs, "save");
  setKeyEquivalent(save, u"s"_qs, CommandKeyMask);
  auto* sub = new QMenu(&menu);
  addItem(&menu, u"More"_qs, sub);
  QAction* fresh = addItem(sub, u"New"_qs, "newDocument");
  // Sits one level down, so it changes only if the submenu is entered: "CMD_SHIFT_n" leads to
  // "Ctrl+Alt-F5", which in Qt terms is Meta, Alt and Key_F5.
  setKeyEquivalent(fresh, u"n"_qs, CommandKeyMask | ShiftKeyMask);
  // No key equivalent is set, so there is nothing to look up and the shortcut has to stay empty.
  QAction* plain = addItem(&menu, u"Plain"_qs, "plain");

  localizeKeyEquivalents(&menu, u"Menu"_qs, bundle_);
  EXPECT_EQ(keyEquivalentOf(print), u"x"_qs);
  EXPECT_EQ(modifierMaskOf(print), CommandKeyMask | ShiftKeyMask);
  EXPECT_EQ(print->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
  EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));  // entry equal to its key
  EXPECT_EQ(fresh->shortcut(), QKeySequence(Qt::META | Qt::ALT | Qt::Key_F5));
  EXPECT_TRUE(plain->shortcut().isEmpty());
}

TEST_F(LocalizationTest, ReplacementVisitsEveryTextOnce) {
  QMainWindow window;
  window.setWindowTitle(u"About Nollet"_qs);
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  auto* tabs = new QTabWidget;
  // The page is reached both from the tab widget and as a descendant widget; a second visit would
  // turn "Open Nollet" into "Open Nollet Pro Pro".
  auto* page = new QWidget;
  auto* button = new QPushButton(u"Open Nollet"_qs, page);
  auto* edit = new QLineEdit(u"Nollet text"_qs, page);
  edit->setPlaceholderText(u"Search Nollet"_qs);
  tabs->addTab(page, u"Nollet tab"_qs);
  layout->addWidget(tabs);
  // The table and its header view share a model, which makes the column title a candidate for
  // double replacement.
  auto* table = new QTableWidget(1, 1);
  table->setHorizontalHeaderLabels({u"Nollet column"_qs});
  layout->addWidget(table);
  auto* popup = new QPushButton(u"Choose"_qs);
  // The menu is a child of the button but is visited through popup->menu(), since the walk passes
  // over QMenu children.
  auto* popupMenu = new QMenu(popup);
  QAction* choice = popupMenu->addAction(u"Nollet choice"_qs);
  popup->setMenu(popupMenu);
  layout->addWidget(popup);
  window.setCentralWidget(central);
  QMenu* menu = window.menuBar()->addMenu(u"Nollet"_qs);
  QAction* palette = addItem(menu, u"Nollet palette"_qs, CharacterPaletteAction);

  // The new word holds the old one: a text visited twice would show it twice.
  replaceString(&window, u"Nollet"_qs, u"Nollet Pro"_qs);
  EXPECT_EQ(window.windowTitle(), u"About Nollet Pro"_qs);
  EXPECT_EQ(button->text(), u"Open Nollet Pro"_qs);
  EXPECT_EQ(edit->text(), u"Nollet Pro text"_qs);
  EXPECT_EQ(edit->placeholderText(), u"Search Nollet Pro"_qs);
  EXPECT_EQ(tabs->tabText(0), u"Nollet Pro tab"_qs);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), u"Nollet Pro column"_qs);
  EXPECT_EQ(choice->text(), u"Nollet Pro choice"_qs);
  // No tool tip was set, so this one is derived from the converted text.
  EXPECT_EQ(choice->toolTip(), u"Nollet Pro choice"_qs);
  EXPECT_EQ(menu->title(), u"Nollet Pro"_qs);
  EXPECT_EQ(palette->text(), u"Nollet Pro palette"_qs);  // replacement includes the palette item
}

// Uses no fixture, since the names come from ICU and not from strings tables.
TEST(LocalizationNames, CountryAndLanguageNamesAreICUs) {
  const auto countries = localizedISOCountryCodes();
  const auto languages = localizedISOLanguageCodes();
  // Lower bounds rather than exact counts, because the lists and the known names vary with the ICU
  // release.
  EXPECT_GT(countries.size(), 200);
  EXPECT_GT(languages.size(), 150);
  for (const char* code : {"DE", "FR", "JP", "US"}) {
    icu::UnicodeString name;
    // Asks ICU directly, so this comparison does not depend on the default locale; the literal
    // names further down need an English one.
    icu::Locale(nullptr, code).getDisplayCountry(icu::Locale::getDefault(), name);
    EXPECT_EQ(countries.value(QString::fromLatin1(code)),
              QString(reinterpret_cast<const QChar*>(name.getBuffer()), name.length()));
  }
  EXPECT_EQ(countries.value(u"DE"_qs), u"Germany"_qs);  // the tests run in en_US
  EXPECT_EQ(languages.value(u"de"_qs), u"German"_qs);
  EXPECT_EQ(currentLanguageCode(), u"en"_qs);
}

}  // namespace
}  // namespace orvix::ui
