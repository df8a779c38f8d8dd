// Every text the user reads in the application's windows, walked on the
// virtual display: the about panel, each preferences pane with the real
// pane plug-ins, the find panel with results and their preview, and its
// view options. A text holding "Ã", "â€" or U+FFFD is UTF-8 read as
// Latin-1 (or a broken conversion), and fails the test; so does a label or
// button whose text is cut (the widget smaller than its text needs) or
// overlapped (hidden in part by the window's edge, a parent's or another
// widget), and a preview line drawn over another.
//
// With ORVIX_SCREENSHOT_DIR set, each window is also saved there as PNG.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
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
#include <QTextLayout>
#include <algorithm>
#include <memory>
#include <optional>
#include <unicode/brkiter.h>

#include "app/findpanel/filter_panel.h"
#include "app/findpanel/find_panel.h"
#include "app/findpanel/sibling_adapters.h"
#include "app/preferences/application_preferences_host.h"
#include "app/preferences/preferences_panel.h"
#include "app/resultlist/result_list_parts.h"
#include "app/results/find_data_source.h"
#include "app/results/find_result.h"
#include "app/settings/settings.h"
#include "app/support/application_icon.h"
#include "app/support/launch_panel.h"
#include "formats/html/page_metadata.h"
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
    checkPlaces(root, widgets);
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

  // The room a text widget needs for its text: a word-wrapped label its
  // width and the height for it, another label or a check box its size
  // hint, a push button the text's width within its frame.
  static std::optional<QSize> neededSize(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty()) return std::nullopt;
      if (label->wordWrap()) return QSize(label->width(), label->heightForWidth(label->width()));
      return label->sizeHint();
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      if (button->text().isEmpty()) return std::nullopt;
      QString plain = button->text();
      plain.remove(u'&');
      const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
      return QSize(button->fontMetrics().horizontalAdvance(plain) + iconWidth + 8, button->fontMetrics().height());
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->text().isEmpty()) return std::nullopt;
      return button->sizeHint();
    }
    return std::nullopt;
  }

  void checkPlaces(QWidget* root, const QList<QWidget*>& widgets) {
    QList<QPair<QWidget*, QRect>> texts;
    for (QWidget* w : widgets) {
      if (!w->isVisible() || w->window() != root->window()) continue;
      const std::optional<QSize> needed = neededSize(w);
      if (!needed) continue;
      const QString name = QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
      const QString text = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                     : qobject_cast<QAbstractButton*>(w)->text();
      if (needed->width() > w->width() || needed->height() > w->height())
        faults_ << QStringLiteral("%1 (cut: %2×%3 for a text that needs %4×%5): %6")
                       .arg(name)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(needed->width())
                       .arg(needed->height())
                       .arg(text);
      // The window's edge, a parent's or an opaque widget above it.
      if (w->visibleRegion() != QRegion(w->rect()))
        faults_ << QStringLiteral("%1 (overlapped: %2 of %3 shows): %4")
                       .arg(name, QString::fromLatin1(regionText(w->visibleRegion())),
                            QString::fromLatin1(regionText(QRegion(w->rect()))), text);
      texts << qMakePair(w, QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()));
    }
    // Two texts that share pixels, one of them drawn over the other.
    for (qsizetype i = 0; i < texts.size(); ++i)
      for (qsizetype j = i + 1; j < texts.size(); ++j) {
        QWidget* a = texts[i].first;
        QWidget* b = texts[j].first;
        if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
        if (texts[i].second.intersects(texts[j].second))
          faults_ << QStringLiteral("%1 %2 and %3 %4 overlap")
                         .arg(QString::fromLatin1(a->metaObject()->className()), a->objectName(),
                              QString::fromLatin1(b->metaObject()->className()), b->objectName());
      }
  }

  static QByteArray regionText(const QRegion& region) {
    const QRect r = region.boundingRect();
    return QByteArray::number(r.width()) + "×" + QByteArray::number(r.height()) + " in " +
           QByteArray::number(region.rectCount()) + " rectangles";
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
  QTest::qWait(1000);  // fades and the window manager's moves end before the picture: nothing marks it
  window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// A find panel with every result category on, its result list and a data
// source behind it, with settings in a folder of their own.
struct ResultPanel {
  static bool enableEveryCategory(Settings& settings) {
    for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
    return true;
  }
  ResultPanel() {
    results.setEnabledTypeMask(0xFFFFFFFF);
    panel.setResultSource(&source);
    parts.install(&panel);
  }

  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  Settings settings{defaults};
  bool categoriesEnabled = enableEveryCategory(settings);  // before the data source reads them
  FindDataSource results{settings, false};
  findpanel::FindPanel panel{settings, nullptr};
  DataSourceResultSource source{&results};
  ResultListParts parts{results, settings};
};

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

// The walk also catches a text that is cut, half outside its window or
// under another widget; texts with room pass.
TEST(WindowTexts, TheWalkFindsCutAndOverlappedTexts) {
  QWidget window;
  window.resize(300, 120);
  auto* fits = new QLabel(QStringLiteral("Room enough"), &window);
  fits->setObjectName(QStringLiteral("fits"));
  fits->setGeometry(QRect(QPoint(10, 10), fits->sizeHint()));
  auto* cut = new QLabel(QStringLiteral("A label far wider than its box"), &window);
  cut->setObjectName(QStringLiteral("cut"));
  cut->setGeometry(10, 40, 40, cut->sizeHint().height());
  auto* box = new QCheckBox(QStringLiteral("Half outside"), &window);
  box->setObjectName(QStringLiteral("outside"));
  box->setGeometry(QRect(QPoint(150, 120 - box->sizeHint().height() / 2), box->sizeHint()));
  auto* under = new QLabel(QStringLiteral("Under a panel"), &window);
  under->setObjectName(QStringLiteral("under"));
  under->setGeometry(QRect(QPoint(150, 10), under->sizeHint()));
  auto* panel = new QWidget(&window);
  panel->setAutoFillBackground(true);
  panel->setGeometry(160, 0, 100, 60);
  auto* wrapped = new QLabel(QStringLiteral("A word-wrapped label that needs three lines of room"), &window);
  wrapped->setObjectName(QStringLiteral("wrapped"));
  wrapped->setWordWrap(true);
  wrapped->setGeometry(10, 70, 120, wrapped->fontMetrics().height());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
  TextWalk walk;
  walk.walk(&window);
  const QString faults = walk.faults().join(u'\n');
  EXPECT_TRUE(faults.contains(QStringLiteral("QLabel cut (cut:"))) << faults.toStdString();
  EXPECT_TRUE(faults.contains(QStringLiteral("QCheckBox outside (overlapped:"))) << faults.toStdString();
  EXPECT_TRUE(faults.contains(QStringLiteral("QLabel under (overlapped:"))) << faults.toStdString();
  EXPECT_TRUE(faults.contains(QStringLiteral("QLabel wrapped (cut:"))) << faults.toStdString();
  EXPECT_FALSE(faults.contains(QStringLiteral(" fits "))) << faults.toStdString();
  // Two labels laid over each other, neither opaque.
  QWidget other;
  auto* first = new QLabel(QStringLiteral("First"), &other);
  first->setObjectName(QStringLiteral("first"));
  first->setGeometry(QRect(QPoint(10, 10), first->sizeHint()));
  auto* second = new QLabel(QStringLiteral("Second"), &other);
  second->setObjectName(QStringLiteral("second"));
  second->setGeometry(QRect(QPoint(14, 12), second->sizeHint()));
  other.resize(200, 60);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, 60000));
  TextWalk both;
  both.walk(&other);
  EXPECT_EQ(both.faults(), QStringList{QStringLiteral("QLabel first and QLabel second overlap")});
}

TEST(WindowTexts, TheAboutPanelShowsNameVersionAndIcon) {
  useApplicationBundle();
  QApplication::setWindowIcon(applicationIcon());
  OrvixAboutPanel* panel = OrvixAboutPanel::loadNibNamed(applicationIconImage(128));
  ASSERT_NE(panel, nullptr);
  panel->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 60000));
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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 60000));
  int texts = 0;
  for (qsizetype i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(panes[i].toStdString());
    ASSERT_TRUE(window->selectPreferencePaneWithIdentifier(panes[i]));
    EXPECT_EQ(window->currentIdentifier(), panes[i]);
    QTest::qWait(1000);  // the pane's first layout passes and the window manager's resize: nothing marks the end
    // A busy machine may lay the pane out later still: the texts are read
    // again until they hold or the wait's deadline passes.
    TextWalk walk;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          walk = TextWalk();
          walk.walk(window.get());
          return walk.faults().isEmpty();
        },
        60000))
        << walk.faults().join(u'\n').toStdString();
    texts += walk.count();
    screenshot(window.get(), QStringLiteral("preferences-%1").arg(panes[i].section(u'.', -2, -2)));
  }
  EXPECT_GT(texts, 40);
  // Every pane has its icon in the toolbar.
  for (QAction* action : window->findChildren<QAction*>())
    if (panes.contains(action->objectName())) {
      EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
    }
}

TEST(WindowTexts, TheFindPanelWithResults) {
  ResultPanel fixture;
  QTemporaryDir& dir = fixture.dir;
  findpanel::FindPanel& panel = fixture.panel;
  ResultListParts& parts = fixture.parts;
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
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  parts.view().setFocus();
  ASSERT_GE(parts.view().model()->rowCount(), 2);
  // The first result, selected, shows in the preview.
  parts.view().selectionModel()->select(parts.view().model()->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::qWait(1500);  // the selection's delay, the preview and the layout after it: nothing here marks the end
  TextWalk walk;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        walk = TextWalk();
        walk.walk(&panel);
        return walk.faults().isEmpty() && walk.count() > 3;
      },
      60000))
      << walk.faults().join(u'\n').toStdString();
  EXPECT_GT(walk.count(), 3);
  screenshot(&panel, QStringLiteral("find-panel-results"));
  panel.close();
}

// Preview lines that wrap keep every text line in their own row: a long
// file name above its "Folder:" line, a long location.
TEST(WindowTexts, EveryPreviewLineWrapsWithinItsOwnRow) {
  ResultPanel fixture;
  QTemporaryDir& dir = fixture.dir;
  findpanel::FindPanel& panel = fixture.panel;
  ResultListParts& parts = fixture.parts;
  FindDataSource& results = fixture.results;
  QDir(dir.path()).mkpath(QStringLiteral("Documents"));
  const QString document = dir.filePath(QStringLiteral(
      "Documents/Minutes of the harbour authority meeting about the lighthouse and the quarterly figures.txt"));
  QFile file(document);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Minutes\n");
  file.close();
  panel.open(false);
  panel.setIndexNotAvailable(false);
  panel.addDictionaries({{{"Name", "Harbour minutes"}, {"URL", document}, {"Path", document}, {"Score", 0.8}}},
                        "Documents", 0x2);
  panel.addDictionaries({{{"Name", "A very long location"},
                          {"URL", "https://example.org/chemistry/long"},
                          {"Location", QString("Reaction arrows, equilibrium signs, retrosynthetic arrows, mesomeric "
                                               "arrows and the packages that typeset them, ").repeated(4)},
                          {"Score", 0.4}}},
                        "Web", kWebTypeMask);
  panel.addDictionaries({{{"Name", "Arrows for chemical reactions"},
                          {"URL", "https://example.org/chemistry/arrows"},
                          {"Location", "Collected notes on reaction arrows, equilibrium signs and the packages "
                                       "that typeset them"},
                          {"Score", 0.5}}},
                        "Web", kWebTypeMask);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  FindPreview& preview = parts.preview();
  // The pitch of the detail lines as they are laid out.
  QTextLayout one(QStringLiteral("x"), FindPreview::detailFont());
  one.beginLayout();
  one.createLine().setLineWidth(100);
  one.endLayout();
  const double pitch = one.lineAt(0).height();
  for (const auto& [category, index] : {std::pair{"Documents", 0}, std::pair{"Web", 0}, std::pair{"Web", 1}}) {
    SCOPED_TRACE(category);
    SCOPED_TRACE(index);
    const FindResultRef result = results.resultsForCategory(QString::fromLatin1(category)).value(index);
    ASSERT_TRUE(result);
    parts.view().selectItem({QString(), result});
    // The preview reads on a worker: a busy machine can take long.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.result() == result && !preview.detailLines().isEmpty(); }, 60000));
    QTest::qWait(200);  // the pane's layout after the new lines
    const QStringList lines = preview.detailLines();
    const PreviewTextLayout layout = preview.textLayout();
    ASSERT_FALSE(layout.lines.isEmpty());
    ASSERT_LE(layout.lines.size(), lines.size()) << lines.join(u'|').toStdString();
    const double width = layout.lines.value(0).width();
    const QFontMetricsF metrics(FindPreview::detailFont());
    bool wrapped = false;
    QList<QRectF> rows = layout.lines;
    if (!layout.title.isEmpty()) rows << layout.title;
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
      const double needs = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, lines[i]).height();
      wrapped = wrapped || needs > metrics.height() * 1.5;
      if (layout.lines[i].height() < needs) {
        // Only the last line may be cut, at 40 points above the bottom, to
        // whole text lines: none of them half shown.
        EXPECT_EQ(i, layout.lines.size() - 1) << lines[i].toStdString();
        EXPECT_GE(layout.lines[i].y(), 40 - 0.001);
        const double lineCount = layout.lines[i].height() / pitch;
        EXPECT_NEAR(lineCount, std::round(lineCount), 0.001) << layout.lines[i].height() << " / " << pitch;
      }
    }
    EXPECT_TRUE(wrapped) << "the fixture has a line that wraps: " << lines.join(u'|').toStdString();
    for (qsizetype i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(QRectF(preview.rect()).contains(rows[i])) << i;
      for (qsizetype j = i + 1; j < rows.size(); ++j) EXPECT_FALSE(rows[i].intersects(rows[j])) << i << " " << j;
    }
    screenshot(&panel, QStringLiteral("find-panel-preview-%1-%2").arg(QString::fromLatin1(category).toLower()).arg(index));
  }
  panel.close();
}

// What is wrong with a title's lines: each line holds whole words of the
// title, in order and with the title's own blanks; a word wider than the
// column stands alone, cut and ended with "…"; only the last line of a cut
// title (`cut`) may end in "…" after other words.
QStringList titleLineFaults(const QString& title, const QStringList& lines, bool cut) {
  const QStringList words = title.split(u' ', Qt::SkipEmptyParts);
  QStringList faults;
  qsizetype next = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (line.contains(QStringLiteral("  ")) && !title.contains(QStringLiteral("  ")))
      faults << QStringLiteral("a double blank: \"%1\"").arg(line);
    const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype j = 0; j < parts.size(); ++j) {
      const QString& part = parts[j];
      const QString word = words.value(next);
      if (part == word) {
        ++next;
        continue;
      }
      const bool ellipsis = part.endsWith(QChar(0x2026)) && word.startsWith(part.chopped(1));
      const bool alone = parts.size() == 1;
      const bool endOfCutTitle = cut && i == lines.size() - 1 && j == parts.size() - 1;
      if (ellipsis && (alone || endOfCutTitle)) {
        ++next;
        continue;
      }
      faults << QStringLiteral("line %1 \"%2\" breaks \"%3\"").arg(i).arg(line, word);
      return faults;
    }
  }
  if (!cut && next != words.size()) faults << QStringLiteral("words missing after \"%1\"").arg(words.value(next - 1));
  return faults;
}

// Titles of one word wider than the column and of words joined by "_" or
// "." keep their words whole: a word that cannot fit is cut and ended with
// "…" on a line of its own, and the words after it follow on their own
// lines.
TEST(WindowTexts, PreviewTitlesBreakOnlyBetweenWords) {
  ResultPanel fixture;
  findpanel::FindPanel& panel = fixture.panel;
  ResultListParts& parts = fixture.parts;
  FindDataSource& results = fixture.results;
  const QStringList names = {QStringLiteral("Ferry timetable documentation notes"), QStringLiteral("mimeonly1.eml"),
                             QStringLiteral("zqtunderscore_title")};
  panel.open(false);
  panel.setIndexNotAvailable(false);
  QList<QVariantMap> found;
  for (const QString& name : names)
    found << QVariantMap{{"Name", name}, {"URL", QStringLiteral("https://example.org/") + name}, {"Score", 0.5}};
  panel.addDictionaries(found, "Web", kWebTypeMask);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  FindPreview& preview = parts.preview();
  const QList<FindResultRef> shown = results.resultsForCategory(QStringLiteral("Web"));
  ASSERT_EQ(shown.size(), names.size());
  int cutWords = 0;
  for (const FindResultRef& result : shown) {
    SCOPED_TRACE(result->name().toStdString());
    parts.view().selectItem({QString(), result});
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.result() == result && !preview.titleLines().isEmpty(); }, 60000));
    const QStringList lines = preview.titleLines();
    const double column = preview.textLayout().title.width();
    const QFontMetricsF metrics(preview.titleFont());
    const QStringList faults = titleLineFaults(result->name(), lines, preview.textLayout().titleLines >= 0);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString() << "\n" << lines.join(u'|').toStdString();
    for (const QString& line : lines) {
      EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), column + 0.5) << line.toStdString();
      if (line.endsWith(QChar(0x2026))) ++cutWords;
    }
    screenshot(&panel, QStringLiteral("find-panel-preview-title-%1").arg(names.indexOf(result->name())));
  }
  // "documentation" fits once the title steps down; "zqtunderscore_title"
  // is wider than the column even at the smallest title size.
  EXPECT_GE(cutWords, 1) << "the fixture has a word wider than the column";
  panel.close();
}

// A file name of 200 characters as the preview's title: the title stays
// inside the pane above the 40-point strip, cut to whole lines (the last
// one ended by an ellipsis), and breaks only between words; a word wider
// than the column is cut and ended with an ellipsis.
TEST(WindowTexts, ALongFileNameStaysInsideThePreview) {
  ResultPanel fixture;
  QTemporaryDir& dir = fixture.dir;
  findpanel::FindPanel& panel = fixture.panel;
  ResultListParts& parts = fixture.parts;
  FindDataSource& results = fixture.results;
  const QString name = QStringLiteral(
      "Harbour_authority_minutes about the lighthouse documentation and the quarterly figures of the ferry "
      "service for the spring season with the appendix on moorings tides buoys of the bay final version.txt");
  ASSERT_EQ(name.size(), 200);
  const QString document = dir.filePath(name);
  QFile file(document);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("Minutes\n");
  file.close();
  panel.open(false);
  panel.setIndexNotAvailable(false);
  panel.addDictionaries({{{"Name", name}, {"URL", document}, {"Path", document}, {"Score", 0.8}}}, "Documents", 0x2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  FindPreview& preview = parts.preview();
  const FindResultRef result = results.resultsForCategory(QStringLiteral("Documents")).value(0);
  ASSERT_TRUE(result);
  parts.view().selectItem({QString(), result});
  // The preview reads on a worker: a busy machine can take long.
  ASSERT_TRUE(QTest::qWaitFor([&] { return preview.result() == result && !preview.titleLines().isEmpty(); }, 60000));
  const PreviewTextLayout layout = preview.textLayout();
  const QStringList lines = preview.titleLines();
  ASSERT_FALSE(layout.title.isEmpty());
  EXPECT_TRUE(QRectF(preview.rect()).contains(layout.title));
  EXPECT_GE(layout.title.y(), 40 - 0.001) << "drawn into the strip at the bottom";
  EXPECT_GE(layout.titleLines, 1) << "the fixture's title is cut at this pane's height";
  EXPECT_EQ(layout.titleLines, lines.size());
  EXPECT_TRUE(layout.lines.isEmpty()) << "no detail line follows a cut title";
  // Whole lines: the rectangle holds the lines and the gap of 4, no part line.
  QTextLayout probe(QStringLiteral("x"), preview.titleFont());
  probe.beginLayout();
  probe.createLine().setLineWidth(100);
  probe.endLayout();
  EXPECT_NEAR((layout.title.height() - 4) / probe.lineAt(0).height(), lines.size(), 0.001);
  EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
  const QStringList faults = titleLineFaults(name, lines, true);
  EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString() << "\n" << lines.join(u'|').toStdString();
  screenshot(&panel, QStringLiteral("find-panel-preview-long-title"));
  panel.close();
}

// What is wrong with the text lines a detail line was drawn in: each must
// be whole runs of the text between Unicode's line-break opportunities, in
// order, or one run alone cut and ended with "…".
QStringList lineBreakFaults(const QString& text, const QStringList& lines) {
  QStringList runs;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> finder(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return {QStringLiteral("no line breaker")};
  const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
  finder->setText(unicode);
  qsizetype from = 0;
  for (int32_t at = finder->next(); at != icu::BreakIterator::DONE; at = finder->next()) {
    runs << text.mid(from, at - from);
    from = at;
  }
  QStringList faults;
  qsizetype next = 0;
  for (const QString& line : lines) {
    QString rest = line;
    if (rest.endsWith(QChar(0x2026)) && next < runs.size() && runs[next].trimmed().startsWith(rest.chopped(1)) &&
        runs[next].trimmed() != rest) {
      ++next;  // a word too wide for the column, alone and cut
      continue;
    }
    while (!rest.isEmpty() && next < runs.size() && rest.startsWith(runs[next])) rest.remove(0, runs[next++].size());
    if (!rest.isEmpty() && next < runs.size() && runs[next].startsWith(rest)) {
      rest.clear();  // the last run of a line, its trailing blanks hanging past the edge
      ++next;
    }
    if (!rest.isEmpty()) faults << QStringLiteral("\"%1\" is cut inside \"%2\"").arg(line, runs.value(next));
  }
  if (faults.isEmpty() && next != runs.size()) faults << QStringLiteral("text missing from \"%1\"").arg(runs.value(next));
  return faults;
}

// A Python documentation page as a result in a panel of the default width:
// its title, the page's own (every one ends "— Python 3.x documentation"),
// shows "documentation" whole, in a title at least 11 points high; its
// detail lines, and those of a file named by a mail store ("…:2,S"), break
// only where Unicode allows and cut only a word wider than the column.
TEST(WindowTexts, APythonPagesPreviewKeepsItsWordsWhole) {
  const QString page = QStringLiteral("/usr/share/doc/python3.11/html/library/sys_path_init.html");
  QFile html(page);
  if (!html.open(QIODevice::ReadOnly)) GTEST_SKIP() << "python3.11-doc is not installed";
  const QString title = formats::normalizedHtmlTitle(QString::fromUtf8(html.readAll()));
  ASSERT_TRUE(title.endsWith(QStringLiteral(" documentation"))) << title.toStdString();
  ResultPanel fixture;
  findpanel::FindPanel& panel = fixture.panel;
  const QString mailFile = fixture.dir.filePath(QStringLiteral("1717400000.M1P1.harbour-office.example:2,S"));
  QFile mail(mailFile);
  ASSERT_TRUE(mail.open(QIODevice::WriteOnly));
  mail.write("Subject: ferry\n\nTimetable\n");
  mail.close();
  panel.open(false);
  panel.setIndexNotAvailable(false);
  panel.addDictionaries({{{"Name", title}, {"URL", page}, {"Path", page}, {"Score", 0.8}},
                         {{"Name", QStringLiteral("Ferry timetable")}, {"URL", mailFile}, {"Path", mailFile}, {"Score", 0.7}}},
                        "Documents", 0x2);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
  FindPreview& preview = fixture.parts.preview();
  const QList<FindResultRef> shown = fixture.results.resultsForCategory(QStringLiteral("Documents"));
  ASSERT_EQ(shown.size(), 2);
  for (const FindResultRef& result : shown) {
    SCOPED_TRACE(result->name().toStdString());
    fixture.parts.view().selectItem({QString(), result});
    // The preview reads on a worker: a busy machine can take long.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.result() == result && !preview.detailTextLines().isEmpty(); }, 60000));
    const QStringList lines = preview.titleLines();
    if (result->name() == title) {
      EXPECT_TRUE(lines.last().trimmed().endsWith(QStringLiteral(" documentation")) ||
                  lines.last().trimmed() == QStringLiteral("documentation"))
          << lines.join(u'|').toStdString() << " at " << preview.titleFont().pointSize() << " points";
      EXPECT_GE(preview.titleFont().pointSize(), kSmallestTitleSize);
      const QStringList faults = titleLineFaults(title, lines, preview.textLayout().titleLines >= 0);
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
    const QStringList details = previewDetailLines([&] {
      PreviewFacts f;
      f.url = result->stringURL();
      f.title = result->name();
      return f;
    }());
    ASSERT_FALSE(details.isEmpty());
    const double column = preview.textLayout().title.width();
    const QFontMetricsF metrics(FindPreview::detailFont());
    const QList<QStringList> drawn = preview.detailTextLines();
    ASSERT_GE(drawn.size(), 1);
    EXPECT_EQ(details.first().left(6), QStringLiteral("File: "));
    for (qsizetype i = 0; i < drawn.size() && i < details.size(); ++i) {
      const QStringList faults = lineBreakFaults(details[i], drawn[i]);
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString() << "\n" << drawn[i].join(u'|').toStdString();
      for (const QString& line : drawn[i]) EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), column + 0.5) << line.toStdString();
    }
    screenshot(&panel, QStringLiteral("find-panel-preview-python-%1").arg(shown.indexOf(result)));
  }
  panel.close();
}

// The view options: every control inside the balloon, no text cut.
TEST(WindowTexts, TheViewOptionsFitTheirContent) {
  QTemporaryDir dir;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), dir.path()};
  Settings settings{defaults};
  FilterPanel options(settings, nullptr);
  options.orderInAndAlignToFrame(QRectF(900, 300, 16, 16));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&options, 60000));
  TextWalk walk;
  walk.walk(&options);
  EXPECT_TRUE(walk.faults().isEmpty()) << walk.faults().join(u'\n').toStdString();
  EXPECT_GE(walk.count(), 3);
  for (QWidget* control : {static_cast<QWidget*>(options.iconPreview()), static_cast<QWidget*>(options.additionalDetails()),
                           static_cast<QWidget*>(options.relevancy()), static_cast<QWidget*>(options.sortPopUp())})
    EXPECT_TRUE(options.rect().contains(control->geometry())) << control->objectName().toStdString();
  screenshot(&options, QStringLiteral("view-options"));
  options.orderOut();
}

}  // namespace
}  // namespace orvix::app
