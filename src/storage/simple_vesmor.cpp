#include "storage/simple_vesmor.h"

#include <sys/stat.h>

#include <cmath>
#include <future>

#include <QFile>

#include "platform/log.h"
#include "platform/log_hold.h"
#include "search/kognar_neuron.h"
#include "search/neuron_text.h"
#include "search/see_also.h"
#include "search/wildcard_lookup.h"
#include "storage/index_check.h"
#include "text/character_tables.h"

namespace orvix::storage {
namespace {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

bool isSymbolNet(uint16_t id) {
  return id == TextNet || id == DescriptionNet || id == KeywordsNet || id == CommentsNet || id == MetaNet;
}

bool seeAlsoNetHandler(Neuron* n) { return isSymbolNet(n->netID()); }

float seeAlsoWeightHandler(const search::SymbolWeight& w, void*) {
  Neuron* const symbol = w.symbol;
  const uint64_t length = w.length;
  const uint32_t local = w.localCount, global = w.globalCount, inParents = w.inParentsCount;
  const float weight = w.weight;
  const uint16_t id = symbol->netID();
  if (id == KeywordsNet) return search::KognarNeuron::localSymbolWeight(local, global, inParents, length);
  if (id == URLNet || id == ObjectsNet) {
    uint64_t l = length;
    const QString s = search::text(symbol);
    if (s.isEmpty()) {
      l = 1;
    } else {
      const uint8_t* alpha = text::alphaCharacterSetRep();
      for (QChar c : s)
        if (!text::characterIsMember(alpha, c.unicode())) {
          l = 1;
          break;
        }
    }
    return search::KognarNeuron::localSymbolWeight(local, global, inParents, l);
  }
  return weight;
}

// The record's word count in a net: the children counters of its first
// child in that net (from the source of word positions when there is one,
// which spares making its children in memory).
struct SymbolCount {
  const engine::NeuralNet* net;
  search::WordPositionSource* positions;
};
uint64_t numberOfSymbolsInNet(Neuron* record, void* context) {
  const SymbolCount* count = static_cast<const SymbolCount*>(context);
  engine::swapInIfNeeded(record);
  const DendriformPool* pool = record->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = poolNeuron(*pool, i);
    if (child->neuralNet() != count->net) continue;
    if (count->positions && count->positions->selectContent(child)) return count->positions->numberOfSlots();
    engine::swapInIfNeeded(child);
    uint64_t sum = 0;
    const DendriformPool* grand = child->childrenPool();
    for (uint32_t j = 0; j < grand->count; ++j) sum += poolCounter(*grand, j);
    return sum;
  }
  return 0;
}

// The index folder as the file system knows it: a swap puts another folder
// under the same name.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity folderIdentity(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

constexpr int kLoadAttemptsDuringSwaps = 3;

// The URL that settles a tie between records of equal score (empty for a
// neuron that is not a record).
QString tieURL(Neuron* n) {
  VesmorNeuron* v = asRecord(n);
  return v ? v->stringURL() : QString();
}

// Which records a cut keeps must not depend on the order in which they
// arrived (the page storage's record order, which a whole build follows):
// copies of one document score alike, and the first of them to arrive would
// otherwise be kept. `items` holds `count` entries, to be cut to `cut`,
// sorted by descending score in their first `cut` places (the rest in no
// order). The entries that score as the one at the cut are gathered behind
// those above it and put in URL order, so the cut keeps the first by URL.
template <typename T, typename Score, typename Record>
void orderTieAtCutByURL(T* items, size_t count, size_t cut, Score score, Record record) {
  if (cut == 0 || count <= cut) return;
  const float v = score(items[cut - 1]);
  size_t from = cut - 1;
  while (from > 0 && score(items[from - 1]) == v) --from;
  size_t end = cut;
  for (size_t i = cut; i < count; ++i)
    if (score(items[i]) == v) std::swap(items[end++], items[i]);
  if (end == cut) return;
  std::vector<std::pair<QString, T>> tied;
  tied.reserve(end - from);
  for (size_t i = from; i < end; ++i) tied.emplace_back(tieURL(record(items[i])), std::move(items[i]));
  std::stable_sort(tied.begin(), tied.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = from; i < end; ++i) items[i] = std::move(tied[i - from].second);
}

}  // namespace

SimpleVesmor::SimpleVesmor() = default;

SimpleVesmor::~SimpleVesmor() {
  waitForLoad();
  cancelCheck_ = true;
  waitForIndexCheck();
  delegate_ = nullptr;
}

void SimpleVesmor::waitForLoad() {
  if (loader_.joinable() && loader_.get_id() != std::this_thread::get_id()) loader_.join();
}

bool SimpleVesmor::prepareLoad() {
  // The flag first: while a load runs, the loader owns brain_.
  if (loadingBrainFlag_.exchange(true)) return false;
  if (brain_) {
    loadingBrainFlag_.store(false);
    return false;
  }
  loadingBrain_ = true;
  if (delegate_) delegate_->vesmorWillLoadBrain(this);
  waitForLoad();  // a finished earlier loader
  cancelCheck_ = true;
  waitForIndexCheck();  // the check of an earlier load
  cancelCheck_ = false;
  return true;
}

void SimpleVesmor::loadBrainInBackground() {
  if (prepareLoad()) loader_ = std::thread([this] { loadBrain(); });
}

void SimpleVesmor::loadBrainOnThisThread() {
  if (prepareLoad()) loadBrain();
}

void SimpleVesmor::loadBrain() {
  std::lock_guard<std::mutex> lock(brainLock_);
  engine::ProgressIndicator* progress = delegate_ ? delegate_->progressHandler() : nullptr;
  if (!progress) progress = this;
  const QString directory = loadDirectory_.isEmpty() ? indexDirectory() : loadDirectory_;
  // The sizes (and missing or foreign files) are checked before anything is
  // read, which costs a few stat calls; the checksums are read on a thread of
  // their own beside the load, so that neither waits for the other (reading
  // every byte again took a tenth of the load's time on the load's thread).
  // Damage found then drops the brain and is reported as the load's own
  // would be.
  //
  // The robot swaps a new index folder into place while readers may be
  // loading. Files read on both sides of a swap disagree with the check file
  // without being damaged, so a load during which the folder changed is made
  // again, and disagreement found after such a change is not damage.
  IndexCheck check;
  QString damage;
  std::unique_ptr<Brain> brain;
  FolderIdentity folder;
  // What the checksums found; only ever waited for, never locks anything.
  std::future<QString> sums;
  for (int attempt = 0;; ++attempt) {
    // What an attempt that a swap overtakes has to say (duplicate IDs of
    // nets read from both indexes) is dropped with the attempt.
    LogHold hold;
    folder = folderIdentity(directory);
    if (!metaFileName_.isEmpty()) setMetaStorage(openSharedStream(directory + u'/' + metaFileName_));
    check = IndexCheck::read(directory);
    damage = check.checkSizes(directory);
    brain.reset();
    if (damage.isEmpty()) {
      if (!check.entries().isEmpty())
        sums = std::async(std::launch::async,
                          [this, check, directory] { return check.checkContents(directory, &cancelCheck_); });
      int error = 0;
      brain = Brain::initWithContentsOfDirectory(directory,
                                                 {.overrideLock = true,
                                                  .readOnly = true,
                                                  .fileName = QStringLiteral("Vesmor"),
                                                  .fileExtension = QStringLiteral("ovIndex"),
                                                  .count = VesmorNetCount,
                                                  .mapping = true,
                                                  .owner = this,
                                                  .progress = progress},
                                                 &error);
      // A load that failed: whether the files are damaged says what to report.
      if (!brain) damage = sums.valid() ? sums.get() : check.checkContents(directory);
    }
    if (brain) setBrain(std::move(brain));
    if (folderIdentity(directory) == folder || attempt == kLoadAttemptsDuringSwaps - 1) break;
    hold.discard();
    setBrain(nullptr);
    if (!metaFileName_.isEmpty()) setMetaStorage(nullptr);
    // Checksums of a folder that was swapped meanwhile say nothing.
    if (sums.valid()) {
      cancelCheck_ = true;
      sums.wait();
      sums = {};
      cancelCheck_ = false;
    }
  }
  if (!damage.isEmpty()) {
    logWarning(QStringLiteral("The index in %1 is damaged: %2.").arg(directory, damage));
    setBrain(nullptr);
  }
  {
    std::lock_guard<std::mutex> damageLock(damageLock_);
    indexDamage_ = damage;
  }
  if (engine::NeuralNet* links = net(LinksNet)) search::resetGlobalWeightOfChildren(*links);
  setIndexDomain(root_ && (root_->userFlags() & IndexDomainOneFlag) ? 1 : 0);
  if (brain_ && sums.valid()) {
    Brain* checked = brain_.get();
    checker_ = std::thread([this, sums = std::move(sums), directory, checked, folder]() mutable {
      const QString found = sums.get();
      if (found.isEmpty() || cancelCheck_) return;
      // A new index swapped in while the files were read: the loaded one was
      // whole, and the next load reads the new one.
      if (folderIdentity(directory) != folder) return;
      std::lock_guard<std::mutex> lock(brainLock_);
      if (brain_.get() != checked) return;  // another index since
      logWarning(QStringLiteral("The index in %1 is damaged: %2.").arg(directory, found));
      {
        std::lock_guard<std::mutex> damageLock(damageLock_);
        indexDamage_ = found;
      }
      setBrain(nullptr);
      didLoadBrain();
    });
  }
  didLoadBrain();
  loadingBrain_ = false;
  loadingBrainFlag_.store(false);
}

void SimpleVesmor::waitForIndexCheck() {
  if (checker_.joinable() && checker_.get_id() != std::this_thread::get_id()) checker_.join();
}

QString SimpleVesmor::indexDamage() const {
  std::lock_guard<std::mutex> lock(damageLock_);
  return indexDamage_;
}

void SimpleVesmor::didLoadBrain() {
  if (delegate_) delegate_->vesmorDidLoadBrain(this);
}

void SimpleVesmor::setBrain(std::unique_ptr<Brain> brain) {
  if (brain && brain.get() == brain_.get()) return;
  allRows_.clear();
  positions_.clear();
  Vesmor::setBrain(std::move(brain));
  engine::NeuralNet* inter = net(InterNet);
  if (!inter) return;
  if (FILE* c = console()) {
    uint64_t records = 0;
    for (Neuron* n = inter->firstMetaNeuron(); n; n = n->nextNeuron())
      if (isRecordRow(n)) ++records;
    fprintf(c, "\rDatabase: %llu records, %llu containers, %llu words, %llu dendriforms\n",
            (unsigned long long)records, (unsigned long long)brain_->numberOfMetaNeurons(),
            (unsigned long long)brain_->numberOfAtomicsOfType(engine::StringType),
            (unsigned long long)(brain_->numberOfChildren() + brain_->numberOfParents()));
    fprintf(c, "Optimizing database...");
  }
  for (uint64_t i = 0; i < VesmorNetCount; ++i)
    if (engine::NeuralNet* n = net(i)) search::optimizeAtomicStrings(*n);
  allRows_.reserve(inter->numberOfAtomicsOfType(engine::MetaType));
  for (Neuron* n = inter->firstMetaNeuron(); n; n = n->nextNeuron())
    if (!(n->userFlags() & 0x3) && (n->userFlags() & 0x8)) allRows_.push_back(n);
  if (FILE* c = console()) fprintf(c, " Done.\n");
}

void SimpleVesmor::reset(double minimum, double maximum, double value) {
  minValue_ = minimum;
  maxValue_ = maximum;
  value_ = value;
}

void SimpleVesmor::displayIfNeeded() {
  FILE* c = console();
  if (!c || maxValue_ <= minValue_) return;
  fprintf(c, "\rInitializing... (%.1f%% done)", (value_ - minValue_) / (maxValue_ - minValue_) * 100.0);
  fflush(c);
}

std::optional<search::RecordSet> SimpleVesmor::copyOfAllRows() { return allRows_; }

std::optional<search::RecordSet> SimpleVesmor::findQueryTerms(const search::QueryTerms& terms, uint64_t fieldMask,
                                                              bool links, uint64_t comparison, Neuron* table) {
  if (fieldMask == 0 || !terms.isValid() || !root_) return std::nullopt;
  const uint64_t indexMask = root_->typeMask();
  struct Choice {
    uint64_t bit;
    VesmorNet net;
    bool needsIndexBit;
  } static const kOrder[] = {{0x008, KeywordsNet, true}, {0x004, DescriptionNet, true}, {0x001, TitleNet, true},
                             {0x002, URLNet, true},      {0x080, CommentsNet, true},    {0x100, MetaNet, true},
                             {0x020, ObjectsNet, false}, {0x040, LinksNet, false},      {0x010, TextNet, false}};
  std::vector<engine::NeuralNet*> nets;
  for (const Choice& c : kOrder) {
    if (!(fieldMask & c.bit)) continue;
    if (c.needsIndexBit && !(indexMask & c.bit)) continue;
    if (c.net == LinksNet && !links) continue;
    if (engine::NeuralNet* n = net(c.net)) nets.push_back(n);
  }
  if (nets.empty()) return std::nullopt;
  std::vector<Neuron*> selection;
  if (table) selection.push_back(table);
  std::vector<engine::NeuralNet*> all;
  for (uint64_t i = 0; i < VesmorNetCount; ++i)
    if (net(i)) all.push_back(net(i));
  search::validateFindQueryTermKeys(all, &key1_, &key2_);
  search::QueryEvaluation q;
  q.stimulate = true;
  q.selection = table ? &selection : nullptr;
  q.all = false;
  q.comparison = comparison;
  q.minCharacters = minWildcardCharacters_;
  q.wordFlags = SymbolUserFlag;
  q.allRows = this;
  q.positions = positionSource();
  return search::findQueryTerm(nets, terms, true, q, &key1_, &key2_);
}

uint32_t SimpleVesmor::totalSeeSymbolsOf(Neuron* record, search::WordPositionSource* positions) {
  VesmorNeuron* r = asRecord(record);
  if (r && r->totalSeeSymbols) return r->totalSeeSymbols;
  engine::swapInIfNeeded(record);
  uint64_t total = 0;
  const DendriformPool* pool = record->childrenPool();
  for (uint32_t i = 0; i < pool->count; ++i) {
    Neuron* child = poolNeuron(*pool, i);
    if (!isSymbolNet(child->netID())) continue;
    const uint64_t k = poolCounter(*pool, i);
    if (child->userFlags() & SymbolUserFlag) {
      total += k;
    } else if (!child->atomic()) {
      if (positions && positions->selectContent(child)) {
        total += k * positions->numberOfSlots();
        continue;
      }
      engine::swapInIfNeeded(child);
      uint64_t sum = 0;
      const DendriformPool* grand = child->childrenPool();
      for (uint32_t j = 0; j < grand->count; ++j) sum += poolCounter(*grand, j);
      total += k * sum;
    }
  }
  const uint32_t t = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
  if (r) r->totalSeeSymbols = t;
  return t;
}

std::optional<search::RecordSet> SimpleVesmor::seeAlsoForNeuron(Neuron* r, int32_t mode) {
  engine::NeuralNet* inter = net(InterNet);
  if (!r || mode != 0 || !inter) return std::nullopt;
  search::WordPositionSource* positions = positionSource();
  const uint32_t t = totalSeeSymbolsOf(r, positions);
  if (t == 0) return std::nullopt;
  std::optional<search::RecordSet> fired = search::stimulateAndFireSymbolsOfContainer(
      *inter, r,
      {.limit = t < 32 ? 1e-6f : 0.0f, .netHandler = seeAlsoNetHandler, .weightHandler = seeAlsoWeightHandler});
  if (!fired) return std::nullopt;
  const float e = float(double(r->numberOfStimulations()) / double(t) * double(r->stimulation()));
  if (!(e > 0)) return std::nullopt;
  engine::FastArray<Neuron> array(*fired);
  search::sortStimulatedNeuronsDescendingCount(array, 400);
  orderTieAtCutByURL(
      array.getObjectsPtr(), size_t(array.count()), 400, [](Neuron* n) { return n->stimulation(); },
      [](Neuron* n) { return n; });
  const uint64_t top = std::min<uint64_t>(array.count(), 400);
  for (uint64_t i = 0; i < top; ++i) {
    Neuron* n = array[i];
    const uint32_t tn = totalSeeSymbolsOf(n, positions);
    n->setStimulation(tn ? float(double(n->numberOfStimulations()) / double(tn) * double(n->stimulation()) / double(e))
                         : 0.0f);
  }
  for (uint64_t i = 0; i < array.count(); ++i) array[i]->temporary.stimulation.number = 0;
  array.setCount(top);
  // Records of equal score (copies of one document) are ordered by URL, so
  // that the cut below keeps the same ones whatever order (or memory
  // addresses) the index gives them.
  {
    struct Scored {
      float score;
      QString url;
      Neuron* n;
    };
    std::vector<Scored> order;
    order.reserve(size_t(array.count()));
    for (uint64_t i = 0; i < array.count(); ++i) {
      VesmorNeuron* v = asRecord(array[i]);
      order.push_back({array[i]->stimulation(), v ? v->stringURL() : QString(), array[i]});
    }
    std::sort(order.begin(), order.end(), [](const Scored& a, const Scored& b) {
      return a.score != b.score ? a.score > b.score : a.url < b.url;
    });
    Neuron** items = array.getObjectsPtr();
    for (size_t i = 0; i < order.size(); ++i) items[i] = order[i].n;
  }
  search::limitSortedStimulatedNeuronsToSignal(array, 0.04f, 5, 200);
  search::RecordSet result(array.getObjectsPtr(), array.getObjectsPtr() + array.count());
  if (!result.empty() && result.front() == r) return result;
  std::erase(result, r);
  result.insert(result.begin(), r);
  for (Neuron* n : result)
    if (n->stimulation() > 1) n->setStimulation(1);
  return result;
}

std::optional<search::SignalNeuronArray> SimpleVesmor::seeAlsoForString(const QString& s) {
  engine::NeuralNet* textNet = net(TextNet);
  engine::NeuralNet* inter = net(InterNet);
  if (s.isEmpty() || !textNet || !inter) return std::nullopt;
  uint64_t reference = 0;
  float maxSignal = 0;
  const search::RecordSet rows =
      search::stimulateAndFireText(s, *textNet, *inter,
                                   {.mode = 1, .reference = &reference, .maxSignal = &maxSignal, .nonLinear = true});
  SymbolCount count{textNet, positionSource()};
  std::optional<search::SignalNeuronArray> signalArray = search::normalizedSignalNeuronsWithStimulatedRows(
      rows, reference, maxSignal, numberOfSymbolsInNet, &count, true);
  if (!signalArray) return std::nullopt;
  search::sortSignalNeuronsByDescendingSignal(*signalArray);
  orderTieAtCutByURL(
      signalArray->data(), signalArray->size(), 200,
      [](const Ref<search::SignalNeuron>& n) { return n->signal(); },
      [](const Ref<search::SignalNeuron>& n) { return n->neuron(); });
  search::limitSignalNeuronsToSignal(*signalArray, 0.33f, 5, 200);
  return signalArray;
}

}  // namespace orvix::storage
