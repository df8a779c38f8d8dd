// Every text the user reads in the application's windows, walked on the
// virtual display: the about panel, each preferences pane with the real
// pane plug-ins, and the find panel with results and their preview. A text
// holding "Ã", "â€" or U+FFFD is UTF-8 read as Latin-1 (or a broken
// conversion), and fails the test.
//
// With ORVIX_SCREENSHOT_DIR set, each window is also saved there as PNG.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <algorithm>

#include "app/findpanel/find_panel.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/resultlist/result_list_parts.h"
#include "app/results/find_data_source.h"
#include "app/settings/settings.h"
#include "app/support/application_icon.h"
#include "app/support/launch_panel.h"
#include "services/system/bundles.h"
#include "services/defaults.h"

namespace orvix::app {
namespace {

// "Ã" and "â€" are UTF-8's lead bytes read as Latin-1 or Windows-1252;
// read as Latin-1 the continuation bytes 0x80..0x9F become C1 controls,
// which no text shows either. U+FFFD is a failed conversion.
bool isMisread(const QString& text) {
  if (text.contains(QChar(0x00C3)) || text.contains(QStringLiteral("\u00E2\u20AC")) || text.contains(QChar(0xFFFD)))
    return true;
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80 && c.unicode() <= 0x9F; });
}

// Texts of a window and everything in it, each named by where it was found.
class TextWalk {
 public:
  void walk(QWidget* root) {
    add(root, QStringLiteral("windowTitle"), root->windowTitle());
    const QList<QWidget*> widgets = QList<QWidget*>{root} + root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
      add(w, QStringLiteral("toolTip"), w->toolTip());
      add(w, QStringLiteral("accessibleName"), w->accessibleName());
      if (auto* label = qobject_cast<QLabel*>(w)) add(w, QStringLiteral("text"), label->text());
      if (auto* button = qobject_cast<QAbstractButton*>(w)) add(w, QStringLiteral("text"), button->text());
      if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        add(w, QStringLiteral("text"), edit->text());
        add(w, QStringLiteral("placeholder"), edit->placeholderText());
      }
      if (auto* edit = qobject_cast<QTextEdit*>(w)) add(w, QStringLiteral("text"), edit->toPlainText());
      if (auto* box = qobject_cast<QGroupBox*>(w)) add(w, QStringLiteral("title"), box->title());
      if (auto* combo = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < combo->count(); ++i) add(w, QStringLiteral("item"), combo->itemText(i));
      if (auto* tabs = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < tabs->count(); ++i) add(w, QStringLiteral("tab"), tabs->tabText(i));
      if (auto* view = qobject_cast<QAbstractItemView*>(w)) walkModel(w, view->model());
      if (auto* header = qobject_cast<QHeaderView*>(w)) walkModel(w, header->model());
      for (QAction* action : w->actions()) walkAction(w, action);
    }
  }

  QStringList faults() const { return faults_; }
  int count() const { return count_; }

 private:
  void walkModel(QWidget* w, QAbstractItemModel* model) {
    if (!model) return;
    for (int c = 0; c < model->columnCount(); ++c) {
      add(w, QStringLiteral("header"), model->headerData(c, Qt::Horizontal).toString());
      for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, c);
        add(w, QStringLiteral("item"), model->data(index, Qt::DisplayRole).toString());
        add(w, QStringLiteral("item toolTip"), model->data(index, Qt::ToolTipRole).toString());
      }
    }
  }
  void walkAction(QWidget* w, QAction* action) {
    add(w, QStringLiteral("action"), action->text());
    add(w, QStringLiteral("action toolTip"), action->toolTip());
    if (QMenu* menu = action->menu())
      for (QAction* item : menu->actions()) walkAction(w, item);
  }
  void add(QObject* where, const QString& what, const QString& text) {
    if (text.isEmpty()) return;
    ++count_;
    if (isMisread(text))
      faults_ << QStringLiteral("%1 %2 (%3): %4")
                     .arg(QString::fromLatin1(where->metaObject()->className()), where->objectName(), what, text);
  }

  QStringList faults_;
  int count_ = 0;
};

// The texts name the application as the tray program does.
void useApplicationBundle() {
  services::setMainBundle(services::BundleInfo{QStringLiteral("com.halvenor.vesmor"), QStringLiteral("ORVIXvesmor Nollet"),
                                               {}, QStringLiteral("orvixvesmornollet"), QStringLiteral("0.1.0"),
                                               QStringLiteral("0.1.0")});
}

void screenshot(QWidget* window, const QString& name) {
  const QString folder = qEnvironmentVariable("ORVIX_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QTest::qWait(1000);
  window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The walk catches what it is for: a UTF-8 literal read as Latin-1.
TEST(WindowTexts, TheWalkFindsMisreadText) {
  QWidget window;
  auto* button = new QPushButton(QString::fromLatin1("Add\xE2\x80\xA6"), &window);
  button->setObjectName(QStringLiteral("add"));
  auto* fine = new QLabel(QStringLiteral("Add\u2026 \u00E9t\u00E9 \u2192"), &window);
  Q_UNUSED(fine);
  TextWalk walk;
  walk.walk(&window);
  ASSERT_EQ(walk.faults().size(), 1);
  EXPECT_TRUE(walk.faults()[0].startsWith(QStringLiteral("QPushButton add (text): Add"))) << walk.faults()[0].toStdString();
  for (const char* text : {"Add\u00E2\u20AC\u00A6", "Caf\u00C3\u00A9", "Caf\uFFFD"})
    EXPECT_TRUE(isMisread(QString::fromUtf8(text))) << text;
  EXPECT_FALSE(isMisread(QStringLiteral("Caf\u00E9 \u00E2ge \u20AC 5 \u2192")));
}

TEST(WindowTexts, TheAboutPanelShowsNameVersionAndIcon) {
  useApplicationBundle();
  QApplication::setWindowIcon(applicationIcon());
  OrvixAboutPanel* panel = OrvixAboutPanel::loadNibNamed(applicationIconImage(128));
  ASSERT_NE(panel, nullptr);
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  TextWalk walk;
  walk.walk(panel);
  EXPECT_TRUE(walk.faults().isEmpty()) << walk.faults().join(u'\n').toStdString();
  auto* icon = panel->findChild<QLabel*>(QStringLiteral("icon"));
  auto* name = panel->findChild<QLabel*>(QStringLiteral("name"));
  auto* version = panel->findChild<QLabel*>(QStringLiteral("version"));
  ASSERT_TRUE(icon && name && version);
  EXPECT_EQ(icon->pixmap().size(), QSize(128, 128));
  EXPECT_EQ(name->text(), QStringLiteral("ORVIXvesmor Nollet"));
  EXPECT_TRUE(version->text().startsWith(QStringLiteral("Version "))) << version->text().toStdString();
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  screenshot(panel, QStringLiteral("about-panel"));
  panel->close();
}

TEST(WindowTexts, EveryPreferencesPane) {
  useApplicationBundle();
  // A desktop whose icon theme has no list symbol: the results pane brings
  // its own icon.
  QIcon::setThemeName(QStringLiteral("Adwaita"));
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  Settings settings{defaults};
  ApplicationPreferencesHost host{settings};
  OrvixPreferencesPanel::Environment env;
  env.host = &host;
  env.defaults = &defaults;
  env.paneFolder = OrvixPreferencesPanel::builtInPaneFolder();
  auto window = std::make_unique<OrvixPreferencesPanel>(env);
  window->loadDefaultPrefPane();
  const QStringList panes = window->orderedIdentifiers();
  ASSERT_EQ(panes.size(), 4);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  int texts = 0;
  for (qsizetype i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(panes[i].toStdString());
    ASSERT_TRUE(window->selectPreferencePaneWithIdentifier(panes[i]));
    EXPECT_EQ(window->currentIdentifier(), panes[i]);
    QTest::qWait(1000);
    TextWalk walk;
    walk.walk(window.get());
    EXPECT_TRUE(walk.faults().isEmpty()) << walk.faults().join(u'\n').toStdString();
    texts += walk.count();
    screenshot(window.get(), QStringLiteral("preferences-%1").arg(panes[i].section(u'.', -2, -2)));
  }
  EXPECT_GT(texts, 40);
  // Every pane has its icon in the toolbar.
  for (QAction* action : window->findChildren<QAction*>())
    if (panes.contains(action->objectName())) EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
}

TEST(WindowTexts, TheFindPanelWithResults) {
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  Settings settings{defaults};
  for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
  FindDataSource results(settings, false);
  results.setEnabledTypeMask(0xFFFFFFFF);
  findpanel::FindPanel panel(settings, nullptr);
  DataSourceResultSource source(&results);
  panel.setResultSource(&source);
  ResultListParts parts(results, settings);
  parts.install(&panel);
  const QString document = dir.filePath(QStringLiteral("Réunion notes.txt"));
  QFile file(document);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Ordre du jour : état des lieux\n");
  file.close();
  panel.open(false);
  panel.setIndexNotAvailable(false);
  panel.addDictionaries({{{"Name", "Réunion notes.txt"}, {"Path", document}, {"Score", 0.8}}}, "Documents", 0x2);
  panel.addDictionaries({{{"Name", "Café – Wikipedia"}, {"URL", "https://example.org/caf%C3%A9"}, {"Score", 0.5}}},
                        "Web", kWebTypeMask);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  parts.view().setFocus();
  ASSERT_GE(parts.view().model()->rowCount(), 2);
  // The first result, selected, shows in the preview.
  parts.view().selectionModel()->select(parts.view().model()->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::qWait(1500);
  TextWalk walk;
  walk.walk(&panel);
  EXPECT_TRUE(walk.faults().isEmpty()) << walk.faults().join(u'\n').toStdString();
  EXPECT_GT(walk.count(), 3);
  screenshot(&panel, QStringLiteral("find-panel-results"));
  panel.close();
}

}  // namespace
}  // namespace orvix::app
