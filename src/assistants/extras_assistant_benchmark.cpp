// The extras list on every keystroke: filtering a thousand extras by the
// search pieces and sorting them (prepared folded texts and collation keys),
// and the whole keystroke through the assistant including the list refresh.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include "assistants/extras_assistant.h"
#include "assistants/welcome_deck.h"
#include "services/defaults.h"

using namespace orvix::assistants;

namespace {

// Every value derives from the index, so two calls give the same thousand extras and runs stay
// comparable. The accent in "Número" leaves folding a mark to strip. The category cycles with i %
// 6, so the first four get 167 extras and the last two 166.
VXExtraItems thousandExtras() {
  static const char* categories[] = {"addon", "script", "rule", "template", "plugin", "workflow"};
  VXExtraItems items;
  for (int i = 0; i < 1000; ++i) {
    auto item = std::make_shared<VXExtraItem>();
    item->identifier = QStringLiteral("extra-%1.zip").arg(i);
    item->title = QStringLiteral("Extra Número %1 for tidy folders").arg(i);
    item->itemDescription = QStringLiteral("Moves files into their folders, renames them and files them away (%1).").arg(i * 7);
    item->category = QString::fromLatin1(categories[i % 6]);
    // Scatters the sizes so the list does not arrive in size order: i = 12 gives 95028, i = 13
    // wraps round to 2947.
    item->byteCount = (i * 7919) % 100000;
    // Dates rise with the index in steps of 3607 seconds, so newest first has to reverse the list.
    item->date = QDateTime::fromSecsSinceEpoch(1700000000 + (i * 3607) % 10000000, Qt::UTC);
    item->installLocation = QStringLiteral("Scripts/Menu");
    items.append(item);
  }
  return items;
}

class Source : public VXExtrasAssistantDataSource {
 public:
  VXExtraItems items = thousandExtras();
  VXExtraItems itemsForExtrasAssistant(VXExtrasAssistant*) override { return items; }
  void extrasAssistantInstallItem(VXExtrasAssistant*, const VXExtraItemRef&,
                                  std::function<void(bool, const QString&)> completion) override {
    completion(false, QString());
  }
  void extrasAssistantRemoveItem(VXExtrasAssistant*, const VXExtraItemRef&, std::function<void(bool)> completion) override {
    completion(false);
  }
};

const char* const keystrokes[] = {"t", "ti", "tid", "tidy", "tidy f", "tidy fo", "e", "ex", "extra 1", ""};

void BM_FilterAndSortPreparedItems(benchmark::State& state) {
  const VXExtraItems items = thousandExtras();
  QHash<const VXExtraItem*, VXExtraSearchEntry> entries;
  // Prepared outside the timed loop, as the assistant does once per reload. The keys are raw
  // pointers, so items must keep its shared pointers while entries is in use.
  for (const VXExtraItemRef& item : items)
    entries.insert(item.get(), {foldedStringForMatching(QStringList{item->title, item->itemDescription, item->category,
                                                            item->installLocation}.join(u'\n')),
                                titleCollationKey(item->title)});
  size_t k = 0;
  for (auto _ : state) {
    // The empty keystroke yields no pieces, and all_of over nothing is true, so that round sorts
    // all 1000 items.
    const QStringList pieces = foldedStringForMatching(QString::fromLatin1(keystrokes[k++ % 10])).split(u' ', Qt::SkipEmptyParts);
    VXExtraItems kept;
    for (const VXExtraItemRef& item : items) {
      // value() returns a temporary entry; binding this reference to its member keeps it alive for
      // the loop body.
      const QString& folded = entries.value(item.get()).folded;
      if (std::all_of(pieces.begin(), pieces.end(), [&](const QString& p) { return folded.contains(p); }))
        kept.append(item);
    }
    sortExtraItems(kept, int(state.range(0)), entries);
    benchmark::DoNotOptimize(kept.size());
  }
}
BENCHMARK(BM_FilterAndSortPreparedItems)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_KeystrokeInTheAssistant(benchmark::State& state) {
  QTemporaryDir folder;
  // The temporary folder keeps stored settings of other runs out of the measurement.
  orvix::services::Defaults defaults(QStringLiteral("bench"), folder.path());
  Source source;
  VXExtrasAssistant assistant(QString(), &defaults);
  assistant.setDataSource(&source);
  size_t k = 0;
  for (auto _ : state) {
    // Neighbouring strings differ, also from the last "" back to "t", so setText reports a change
    // in each round.
    assistant.searchField()->setText(QString::fromLatin1(keystrokes[k++ % 10]));  // filters at once
    // What the event loop does after a keystroke: the old row views go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    benchmark::DoNotOptimize(assistant.visibleItems().size());
  }
}
BENCHMARK(BM_KeystrokeInTheAssistant)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The platform plugin is chosen when QApplication is constructed, so this has to come first. A
  // value set by the caller wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
