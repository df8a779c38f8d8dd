#include "app/search/search_command.h"

#include "app/search/find_controller.h"
#include "platform/large_heap.h"
#include "services/defaults.h"
#include "storage/brain.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_neuron.h"

#include <memory>

namespace orvix::app {

namespace {

struct LoadedIndex : IndexProvider {
  storage::SimpleVesmor* v = nullptr;
  storage::SimpleVesmor* vesmor() const override { return v; }
  bool didLoadBrain() const override { return true; }
};

struct Collected : ResultListPort {
  std::optional<search::SignalNeuronArray> hits;
  void setResults(const std::optional<search::SignalNeuronArray>& r) override { hits = r; }
};

}  // namespace

int runSearchCommand(const QString& dataFolder, const QString& query, FILE* out, FILE* err,
                     const SearchCommandOptions& options) {
  storage::setVesmorDirectory(dataFolder, dataFolder);
  const QString normalized = normalizedSearchString(query);
  if (!search::QueryTerms::queryTermsWithWildcard(normalized).isValid()) {
    fprintf(err, "ERROR: Nothing to search for in \"%s\".\n", qPrintable(query));
    return 1;
  }
  auto loaded = std::make_unique<storage::SimpleVesmor>();
  storage::SimpleVesmor& vesmor = *loaded;
  vesmor.setMinWildcardCharacters(1);
  vesmor.setIgnoreUmlauts(true);
  // The meta file is opened by the load, from the folder the nets come
  // from: a new index swapped in meanwhile is read whole, never half.
  vesmor.setLoadsMetaFile(QStringLiteral("Vesmor.meta"));
  // A program that allowed it grows its heap on large pages first.
  platform::growHeapWithLargePages(
      storage::Brain::expectedLoadMemory(storage::indexDirectory(), QStringLiteral("Vesmor"), QStringLiteral("ovIndex")));
  vesmor.loadBrainOnThisThread();
  vesmor.waitForIndexCheck();
  if (const QString damage = vesmor.indexDamage(); !damage.isEmpty()) {
    fprintf(err, "ERROR: The index in %s is damaged and cannot be searched (%s). The application rebuilds it at its next start or index update.\n",
            qPrintable(storage::indexDirectory()), qPrintable(damage));
    return 1;
  }
  if (!vesmor.root() || vesmor.didCreateRoot()) {
    fprintf(err, "ERROR: No index available in %s.\n", qPrintable(storage::indexDirectory()));
    return 1;
  }
  // The search of the find field, without its panel: no engines, no history.
  services::Defaults& defaults = services::Defaults::standard();
  Settings settings(defaults);
  ManualScheduler scheduler;
  LoadedIndex index;
  index.v = &vesmor;
  Collected list;
  FindController controller(settings, scheduler, {.index = &index, .results = &list});
  controller.searchString(normalized, true, false);
  const search::SignalNeuronArray hits = list.hits ? *list.hits : search::SignalNeuronArray{};
  fprintf(out, "%zu results for \"%s\"\n", hits.size(), qPrintable(query));
  vesmor.lock();
  for (size_t i = 0; i < hits.size() && int(i) < options.limit; ++i)
    if (storage::VesmorNeuron* r = storage::asRecord(hits[i]->neuron()))
      fprintf(out, "  %s <%s>\n", qPrintable(r->title()), qPrintable(r->stringURL()));
  vesmor.unlock();
  fflush(out);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer build frees it, for its leak check
  if (options.leaveIndexToExit) (void)loaded.release();
#endif
  return 0;
}

}  // namespace orvix::app
