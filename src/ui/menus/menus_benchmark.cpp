// Rebuilding a files menu of 1,000 entries (cold: the folder changed; warm:
// unchanged, so the rebuild is skipped), and localising a window of 500
// widgets from a table of 5,000 entries.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

#include "ui/menus/files_menu.h"
#include "ui/menus/localization.h"
#include "ui/menus/strings_table.h"

namespace {

// Makes 1,000 entries: each tenth is a folder, the other 900 are empty files. For i = 1 the file
// is "_1) Script 1___Cmd-b_.sh"; the letters repeat after 26, so many files ask for the same key.
// QTemporaryDir deletes everything at the end.
struct Folder {
  QTemporaryDir dir;
  Folder() {
    for (int i = 0; i < 1000; ++i) {
      if (i % 10 == 0) {
        QDir(dir.path()).mkdir(QStringLiteral("%1) Folder %2").arg(i).arg(i));
      } else {
        QFile f(dir.filePath(QStringLiteral("_%1) Script %2___Cmd-%3_.sh").arg(i).arg(i).arg(QChar(u'a' + i % 26))));
        f.open(QIODevice::WriteOnly);
      }
    }
  }
};

void BM_FilesMenuColdRebuild(benchmark::State& state) {
  Folder folder;
  orvix::ui::FilesMenu menu(folder.dir.path(), {.action = "run", .keyEquivalents = true});
  for (auto _ : state) {
    menu.setDate(QDateTime());  // as after a change of the folder
    menu.menuNeedsUpdate();
    benchmark::DoNotOptimize(menu.actions().size());
  }
  // Guards the timing: a rebuild that dropped entries would look fast, so it is reported as an
  // error.
  if (menu.actions().size() < 1000) state.SkipWithError("the menu lost entries");
}
BENCHMARK(BM_FilesMenuColdRebuild)->Unit(benchmark::kMillisecond);

void BM_FilesMenuWarm(benchmark::State& state) {
  Folder folder;
  orvix::ui::FilesMenu menu(folder.dir.path(), {.action = "run", .keyEquivalents = true});
  // The one real build happens before the timed loop, and the count checked after the loop proves
  // that no other followed.
  menu.menuNeedsUpdate();
  for (auto _ : state) menu.menuNeedsUpdate();
  if (menu.buildCount() != 1) state.SkipWithError("an unchanged folder was rebuilt");
}
BENCHMARK(BM_FilesMenuWarm)->Unit(benchmark::kMicrosecond);

// Each of the 100 boxes adds five widgets: the box, a label, a button, a line edit and a check
// box. The highest number used is 99 * 7 + 3 = 696, so those texts are all in the table, while the
// check boxes measure failed lookups.
void BM_LocalizeWindow(benchmark::State& state) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("en.lproj"));
  orvix::ui::StringsTable table;
  for (int i = 0; i < 5000; ++i) table.insert(QStringLiteral("Text %1").arg(i), QStringLiteral("Texte %1").arg(i));
  QFile f(dir.filePath(QStringLiteral("en.lproj/Window.strings")));
  f.open(QIODevice::WriteOnly);
  f.write(orvix::ui::stringsTableData(table));
  f.close();
  orvix::ui::StringsBundle::setPreferredLanguages({QStringLiteral("en")});
  orvix::ui::StringsBundle bundle(dir.path());
  bundle.localizedString(QStringLiteral("warm up"), QStringLiteral("Window"));  // the table is read once
  for (auto _ : state) {
    state.PauseTiming();
    // A new window is needed each time, because localizing replaces the texts that serve as keys.
    // Building it is kept out of the timing.
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    for (int i = 0; i < 100; ++i) {
      auto* box = new QGroupBox(QStringLiteral("Text %1").arg(i * 7));
      auto* inner = new QVBoxLayout(box);
      inner->addWidget(new QLabel(QStringLiteral("Text %1").arg(i * 7 + 1)));
      inner->addWidget(new QPushButton(QStringLiteral("Text %1").arg(i * 7 + 2)));
      auto* edit = new QLineEdit;
      edit->setPlaceholderText(QStringLiteral("Text %1").arg(i * 7 + 3));
      inner->addWidget(edit);
      inner->addWidget(new QCheckBox(QStringLiteral("Untranslated %1").arg(i)));
      layout->addWidget(box);
    }
    state.ResumeTiming();
    orvix::ui::localize(window.get(), QStringLiteral("Window"), bundle);
  }
  orvix::ui::StringsBundle::setPreferredLanguages({});
}
BENCHMARK(BM_LocalizeWindow)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform when constructed. Offscreen lets the
  // benchmarks run without a display, and a value already set is respected.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
