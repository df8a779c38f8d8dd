// SimpleVesmor: the application's handle on an index. It loads the ten
// nets read-only on a background thread while holding its index lock, and
// offers the lookups the application needs: a query over the nets a field
// mask selects, see-also for a record and see-also for a text. Callers hold
// the lock around every lookup; the application takes it with tryLock, so
// while the index loads a search answers nothing at once instead of
// waiting.
//
//   SimpleVesmor v;
//   v.setDelegate(&controller);
//   v.loadBrainInBackground();          // vesmorWillLoadBrain now, vesmorDidLoadBrain on the loader
//   if (v.tryLock()) {
//     auto records = v.findQueryTerms(terms, 511, false, 3, nullptr);
//     v.unlock();
//   }
//
// Thread-safety: the index lock guards the brain, the record list, the key
// counters and the neurons' scratch state. The loading flag is atomic.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/verification.h"
#include "search/query_evaluation.h"
#include "search/query_terms.h"
#include "engine/signal_neuron.h"
#include "storage/vesmor.h"
#include "storage/content_positions.h"

namespace orvix::storage {

class SimpleVesmor;

// What the owner of a SimpleVesmor hears of a load (all optional).
class SimpleVesmorDelegate {
 public:
  virtual ~SimpleVesmorDelegate() = default;
  // On the thread that asked for the load, before the loader starts.
  virtual void vesmorWillLoadBrain(SimpleVesmor*) {}
  // On the loading thread, while it still holds the index lock.
  virtual void vesmorDidLoadBrain(SimpleVesmor*) {}
  // A progress object for the load, or null for the index's own.
  virtual engine::ProgressIndicator* progressHandler() { return nullptr; }
};

class SimpleVesmor : public Vesmor, public search::AllRowsSource, public engine::ProgressIndicator {
 public:
  SimpleVesmor();
  ~SimpleVesmor() override;

  // ---- loading ----
  // Starts a load of indexDirectory() on a new thread; nothing when a brain
  // is set or a load runs.
  void loadBrainInBackground();
  // The same load on the calling thread, for a program that only searches.
  // (A load on a thread of its own grows that thread's heap a page at a time,
  // a system call for every few neurons; the main thread's heap grows in
  // large steps.)
  void loadBrainOnThisThread();
  // The directory the load opens (indexDirectory() unless set).
  void setLoadDirectory(const QString& directory) { loadDirectory_ = directory; }
  // The meta file's name in that folder ("Vesmor.meta"). When set, the load
  // opens it (read-only, shared lock, through its layers) together with the
  // nets, from the same folder in the same attempt: a swap of the folder
  // during the load makes both be read again, so the nets of one index are
  // never paired with the meta file of another. A missing meta file leaves
  // the index without one.
  void setLoadsMetaFile(const QString& name) { metaFileName_ = name; }
  bool isLoading() const { return loadingBrainFlag_.load(); }
  // After a load: empty when the index agreed with its check file (or had
  // none); otherwise what is damaged. A damaged index is not loaded (no
  // brain), so nothing searches it as if it were whole. Sizes, missing and
  // foreign files are checked before the load; the checksums right after it
  // on a thread of their own: damage found there drops the brain and tells
  // the delegate again through vesmorDidLoadBrain (with no brain).
  QString indexDamage() const;
  // Waits until the check of the files read on demand has ended.
  void waitForIndexCheck();
  // Waits for a running load thread to end (tests, shutdown off the main
  // thread).
  void waitForLoad();
  virtual void didLoadBrain();
  void setBrain(std::unique_ptr<Brain> brain) override;

  // ---- the index lock ----
  bool tryLock() { return brainLock_.try_lock(); }
  void lock() { brainLock_.lock(); }
  void unlock() { brainLock_.unlock(); }

  SimpleVesmorDelegate* delegate() const { return delegate_; }
  void setDelegate(SimpleVesmorDelegate* delegate) { delegate_ = delegate; }
  uint64_t minWildcardCharacters() const { return minWildcardCharacters_; }
  void setMinWildcardCharacters(uint64_t n) { minWildcardCharacters_ = n; }
  uint32_t key1() const { return key1_; }
  uint32_t key2() const { return key2_; }
  void setKeys(uint32_t key1, uint32_t key2) {
    key1_ = key1;
    key2_ = key2;
  }

  // ---- progress (its own, when the delegate gives none) ----
  void reset(double minimum, double maximum, double value) override;
  void incrementBy(double delta) override { value_ += delta; }
  double doubleValue() const { return value_; }
  void setMinValue(double v) { minValue_ = v; }
  void setMaxValue(double v) { maxValue_ = v; }
  void setDoubleValue(double v) { value_ = v; }
  // "\rInitializing... (%.1f%% done)" on the console for a non-empty range.
  void displayIfNeeded();

  // ---- lookups (the caller holds the lock) ----
  // The records the query finds in the nets the field mask selects, each
  // scored in its stimulation; nullopt for mask 0, no tree or no "Root".
  std::optional<search::RecordSet> findQueryTerms(const search::QueryTerms& terms, uint64_t fieldMask, bool links,
                                                  uint64_t comparison, Neuron* table);
  // Records related to a record, the record itself first (mode 0 only).
  std::optional<search::RecordSet> seeAlsoForNeuron(Neuron* record, int32_t mode);
  // Records related to a text, as signals.
  std::optional<search::SignalNeuronArray> seeAlsoForString(const QString& text);

  const search::RecordSet& records() const { return allRows_; }
  // The phrase and proximity checks and the word counts of see-also read
  // the field texts' word positions from their children lists through this
  // source (tests and benchmarks set its limit, or turn it off to compare
  // with the checks that walk the contents).
  ContentPositions& contentPositions() { return positions_; }
  void setUsesContentPositions(bool yes) { usesPositions_ = yes; }
  uint64_t numberOfRecords() const { return allRows_.size(); }

  // ---- the brain's record list ----
  std::optional<search::RecordSet> copyOfAllRows() override;
  uint64_t maxRows() override { return allRows_.size(); }

  // The symbol total of a record (cached in the record). With a source of
  // word positions, a field text's word count is read from it instead of
  // from the text's children in memory.
  static uint32_t totalSeeSymbolsOf(Neuron* record, search::WordPositionSource* positions = nullptr);

 private:
  bool prepareLoad();
  void loadBrain();

  std::mutex brainLock_;
  std::atomic<bool> loadingBrainFlag_{false};
  std::thread loader_;
  QString loadDirectory_;
  QString metaFileName_;
  mutable std::mutex damageLock_;
  QString indexDamage_;
  std::thread checker_;
  std::atomic<bool> cancelCheck_{false};
  SimpleVesmorDelegate* delegate_ = nullptr;
  search::RecordSet allRows_;
  // The word positions that queries and see-also read; none when turned off.
  search::WordPositionSource* positionSource() { return usesPositions_ ? &positions_ : nullptr; }
  ContentPositions positions_;
  bool usesPositions_ = true;
  double minValue_ = 0, maxValue_ = 0, value_ = 0;
  uint32_t key1_ = 1;
  uint32_t key2_ = 0x10000;
  uint64_t minWildcardCharacters_ = 3;
};

}  // namespace orvix::storage
