// A 10,000-row outline: merging the persistent expansion, the minimum cover
// with every row selected, and fitting the columns of a 10,000-row table.
// Each benchmark checks its answer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <unistd.h>
#include <QStandardItemModel>
#include <memory>

#include "services/defaults.h"
#include "ui/tables/outline_view.h"
#include "ui/tables/table_geometry.h"
#include "ui/tables/table_view.h"

namespace orvix::ui {
namespace {

// Takes an item's display text as its persistent object. The texts are unique ("folder 17", "item
// 17.3"), so no two rows share a value.
class NamedTreeModel : public QStandardItemModel, public OutlinePersistence {
 public:
  QVariant persistentObjectForItem(const QModelIndex& item) const override { return item.data(); }
  // Every stored object resolves to an invalid index; the model offers no way back from text to
  // row.
  QModelIndex itemForPersistentObject(const QVariant&) const override { return QModelIndex(); }
};

// 1,000 parents with 9 children each: 10,000 rows, every parent expanded.
struct Outline {
  // Declared before the view, so the view is destroyed first and never outlives its model.
  NamedTreeModel model;
  OutlineView view;
  Outline() {
    for (int p = 0; p < 1000; ++p) {
      auto* parent = new QStandardItem(QStringLiteral("folder %1").arg(p));
      for (int c = 0; c < 9; ++c) parent->appendRow(new QStandardItem(QStringLiteral("item %1.%2").arg(p).arg(c)));
      model.appendRow(parent);
    }
    view.setModel(&model);
    view.expandAll();
  }
};

// Built on the first call, before the timed loop, so filling 10,000 rows is not measured. Both
// outline benchmarks share it, and it holds a widget, so the QApplication must exist by then.
Outline& outline() {
  static Outline o;
  return o;
}

void BM_PersistentExpansionMerge(benchmark::State& state) {
  Outline& o = outline();
  for (auto _ : state) {
    const QVariantList merged = o.view.persistentExpansion();
    // One entry per expanded parent; the 9,000 leaves add none.
    if (merged.size() != 1000) state.SkipWithError("wrong expansion");
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_PersistentExpansionMerge)->Unit(benchmark::kMillisecond);

void BM_MinimumCoverAllSelected(benchmark::State& state) {
  Outline& o = outline();
  o.view.selectAll();
  for (auto _ : state) {
    const auto cover = o.view.minimumCoverOfAllSelectedItems();
    // A selected parent covers its 9 selected children, so 10,000 selected rows shrink to 1,000.
    if (cover.size() != 1000) state.SkipWithError("wrong cover");
    benchmark::DoNotOptimize(cover);
  }
  // The outline is shared, so the selection must not leak into a later run.
  o.view.clearSelection();
}
BENCHMARK(BM_MinimumCoverAllSelected)->Unit(benchmark::kMillisecond);

void BM_SizeColumnsToFit(benchmark::State& state) {
  QStandardItemModel model(10000, 6);
  TableView table;
  table.setModel(&model);
  std::vector<TableColumn> columns;
  // Six columns of 80 take 480 of about 1000 pixels, so fitting has to widen them.
  for (int c = 0; c < 6; ++c)
    columns.emplace_back(QStringLiteral("c%1").arg(c), QStringLiteral("Column %1").arg(c),
                         TableColumnSettings{.width = 80, .minWidth = 20, .maxWidth = 1000});
  table.setTableColumns(columns);
  table.resize(1000, 600);
  table.show();
  // Lets the pending show and layout events run, so the viewport has its width before timing
  // starts.
  QCoreApplication::processEvents();
  int flip = 0;
  for (auto _ : state) {
    // Alternate two widths so that every round resizes.
    table.setTableColumnWidth(0, (flip++ % 2) ? 80 : 90);
    table.sizeColumnsToFit(false);
    int total = 0;
    for (int c = 0; c < 6; ++c) total += table.horizontalHeader()->sectionSize(c);
    if (total != table.viewport()->width()) state.SkipWithError("columns do not fill the width");
  }
}
BENCHMARK(BM_SizeColumnsToFit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::ui

int main(int argc, char** argv) {
  // Must be set before the QApplication is constructed, which is when Qt picks its platform
  // plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The expansion merge stores into a throw-away configuration folder.
  QByteArray folder = QByteArray("/tmp/orvix-tables-bench-") + QByteArray::number(qint64(::getpid()));
  qputenv("XDG_CONFIG_HOME", folder);
  // Qt gets its own argument list, leaving argc and argv whole for benchmark::Initialize.
  // QApplication keeps references to these, so they are declared before it.
  int qtArgc = 1;
  char name[] = "ui_tables_benchmark";
  char* qtArgv[] = {name, nullptr};
  QApplication app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QDir(QString::fromUtf8(folder)).removeRecursively();
  return 0;
}
