/*
 * Turns records handed over by a caller into an index, and condenses a stored index into one
 * comparable digest. Each non-blank field becomes a content neuron in its own net, a row in
 * InterNet ties a record's fields together, and finish() adds the word statistics over all rows.
 * The builder works either on files, after open(), or on a brain in memory that the first record
 * or folder creates. Counters shared by adding, flushing and finishing decide when children leave
 * memory and which statistics path runs. The digest side works on its own, loading a folder afresh
 * and reading it back through ordinary searches.
 */
#include "storage/testing/index_test_support.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "search/database_tables.h"
#include "search/query_terms.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_neuron.h"
#include "search/kognar_neuron.h"
#include "search/text_atomizing.h"
#include "storage/index_check.h"
#include "text/character_tables.h"

namespace orvix::storage {
namespace {

// The children lists just swapped out are many small blocks; the allocator
// keeps their pages unless asked to give them back.
void giveBackFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

// The umlaut setting is made while no brain exists yet, so it holds before the first text is
// atomised.
IndexBuilder::IndexBuilder(bool ignoreUmlauts) : vesmor_(std::make_unique<Vesmor>()) {
  vesmor_->setIgnoreUmlauts(ignoreUmlauts);
}

IndexBuilder::~IndexBuilder() = default;

// Call it before the first record or folder: those create a brain in memory when there is none,
// and opening afterwards would put another in its place.
bool IndexBuilder::open(const QString& directory) {
  QDir().mkpath(directory);
  int error = 0;
  std::unique_ptr<Brain> brain = Brain::initWithContentsOfDirectory(directory,
                                                                    {.overrideLock = true,
                                                                     .fileName = QStringLiteral("Vesmor"),
                                                                     .fileExtension = QStringLiteral("ovIndex"),
                                                                     .count = VesmorNetCount,
                                                                     .owner = vesmor_.get()},
                                                                    &error);
  if (!brain) return false;
  vesmor_->setBrain(std::move(brain));
  // From here on addRecord() may flush and finish() writes and closes files; a brain in memory
  // does neither.
  onDisk_ = true;
  directory_ = directory;
  return vesmor_->root() != nullptr;
}

// Gives null for a blank text or an absent net, which addRecord() takes as a field to leave out. A
// URL stays one unsplit word; every other field is cut at the word separators.
Ref<engine::Neuron> IndexBuilder::content(uint64_t netIndex, const QString& text) {
  engine::NeuralNet* net = vesmor_->net(netIndex);
  // Trimming serves only this test; the text goes on with its outer spaces.
  if (!net || text.trimmed().isEmpty()) return nullptr;
  Ref<engine::Neuron> c;
  if (netIndex == URLNet) {
    c = search::createWordNeuron(*net, reinterpret_cast<const char16_t*>(text.constData()), uint64_t(text.size()),
                                 search::WordMode);
  } else {
    const search::WordFlags flags{SymbolUserFlag, SymbolUserFlag, 1};
    // Always a container, so that the field's text is a content neuron of
    // its own even when it holds one word.
    c = search::atomizeString(*net, text,
                              {.separators = text::defaultWordSeparators(),
                               .flags = flags,
                               .wordMode = search::WordMode | 0x100,
                               .maxComponentCount = MaxFieldWords,
                               .stringMode = search::WordMode | 0x100});
  }
  // The flag is what flushAndSwapOut() and finish() look for when they choose neurons whose
  // children may leave memory.
  if (c) c->setUserFlags(ContentUserFlag);
  return c;
}

VesmorNeuron* IndexBuilder::addRecord(const IndexDocument& d) { return addRecord(d, nullptr); }

VesmorNeuron* IndexBuilder::addFolder(const QString& title, const QString& url, VesmorNeuron* parent) {
  // Without open(), the first call makes a brain in memory. A brain that is there but has no root
  // is a failure and is not replaced.
  if (!vesmor_->root()) {
    if (!vesmor_->brain()) vesmor_->setBrain(Brain::initWithNumberOfNets(VesmorNetCount, nullptr, nullptr, vesmor_.get()));
    if (!vesmor_->root()) return nullptr;
  }
  Ref<engine::Neuron> made = search::createFreeTableRowWithName(*vesmor_->net(InterNet), title);
  VesmorNeuron* folder = asRecord(made.get());
  if (!folder) return nullptr;
  folder->setTitleAndURL(title, url);
  if (!search::addRow(parent ? parent : vesmor_->root(), folder)) return nullptr;
  return folder;
}

// The row must be linked to its parent before the properties and title are set, and all of it is
// done before a flush can start. Null means that no field had content or that a row could not be
// made or added.
VesmorNeuron* IndexBuilder::addRecord(const IndexDocument& d, VesmorNeuron* parent) {
  if (!vesmor_->root()) {
    if (!vesmor_->brain()) vesmor_->setBrain(Brain::initWithNumberOfNets(VesmorNetCount, nullptr, nullptr, vesmor_.get()));
    if (!vesmor_->root()) return nullptr;
  }
  // `fields` passes bare pointers to createRow(), so `held` keeps a reference to each neuron until
  // the row exists; `c` alone would drop its reference at the end of each turn.
  std::vector<Ref<engine::Neuron>> held;
  std::vector<engine::Neuron*> fields;
  const std::pair<uint64_t, const QString*> parts[] = {{TitleNet, &d.title},         {URLNet, &d.url},
                                                       {TextNet, &d.text},           {DescriptionNet, &d.description},
                                                       {KeywordsNet, &d.keywords},   {CommentsNet, &d.comments},
                                                       {MetaNet, &d.meta}};
  for (const auto& [net, text] : parts) {
    Ref<engine::Neuron> c = content(net, *text);
    if (!c) continue;
    // Counts children, not records: with an interval of 4000000 and records of 50000 entries each,
    // the 80th record triggers the flush.
    entriesSinceFlush_ += c->numberOfChildren();
    fields.push_back(c.get());
    held.push_back(c);
  }
  if (fields.empty()) return nullptr;
  Ref<engine::Neuron> row = search::createRow(*vesmor_->net(InterNet), fields, false);
  VesmorNeuron* record = asRecord(row.get());
  if (!record || !search::addRow(parent ? parent : vesmor_->root(), record)) return nullptr;
  RecordProperties p;
  p.typeMask = d.typeMask;
  p.size = d.size;
  p.secondsSinceReferenceDate = d.secondsSinceReferenceDate;
  record->setProperties(p);
  record->setTitleAndURL(d.title, d.url);
  // A failed flush does not undo the record, which is still returned; the failure is remembered
  // and makes finish() return false.
  if (onDisk_ && flushInterval_ && entriesSinceFlush_ >= flushInterval_ && !flushAndSwapOut()) flushFailed_ = true;
  return record;
}

bool IndexBuilder::flushAndSwapOut() {
  // Reset even when the flush fails, so the next attempt waits for another full interval instead
  // of coming with every record.
  entriesSinceFlush_ = 0;
  Brain* brain = vesmor_->brain();
  // Children are swapped out only after a successful flush, because from then on the disk holds
  // their lists.
  if (!brain || !brain->flushContents()) return false;
  // Only successful flushes count; finish() takes any number above zero to mean that children may
  // be on disk.
  ++flushes_;
  for (uint64_t i = TextNet; i <= MetaNet; ++i)
    if (engine::NeuralNet* net = vesmor_->net(i))
      for (engine::Neuron* n = net->firstMetaNeuron(); n; n = n->nextNeuron())
        if (n->userFlags() & ContentUserFlag) n->swapOutChildren();
  giveBackFreeMemory();
  return true;
}

// Occurrences are counted in all field nets before any weighing. The work goes on after a failed
// flush, so that the files are still closed, and the failure shows in the result.
bool IndexBuilder::finish() {
  VesmorNeuron* root = vesmor_->root();
  if (!root) return false;
  RecordProperties p = root->properties();
  p.typeMask = 0x1FF;  // every field indexed
  root->setProperties(p);
  for (uint64_t i = TextNet; i <= MetaNet; ++i)
    if (engine::NeuralNet* net = vesmor_->net(i)) search::calculateOccurrences(*net);
  Brain* brain = vesmor_->brain();
  bool flushed = !flushFailed_;
  // No flush succeeded, so no children were swapped out and the nets can be weighed in one pass
  // without batches.
  if (flushes_ == 0) {
    for (uint64_t i : {1, 2, 3, 4, 5, 6, 8, 9})
      if (engine::NeuralNet* net = vesmor_->net(i)) search::calculateGlobalWeightOfChildren(*net);
  } else {
    // Written before: everything the statistics changed is written again.
    // The neurons in memory are marked now; the field texts, whose children
    // are on disk, are read, weighed, written and swapped out in batches.
    for (uint64_t i = InterNet; i < VesmorNetCount; ++i)
      if (engine::NeuralNet* net = vesmor_->net(i))
        for (uint64_t type = 1; type < engine::NeuralNet::numberOfAtomicTypes(); ++type)
          for (engine::Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) n->setNeedsWriting();
    std::vector<engine::Neuron*> batch;
    uint64_t entries = 0;
    auto settle = [&] {
      // The flush stands on the left of && so that it runs even when an earlier one failed.
      flushed = brain->flushContents() && flushed;
      for (engine::Neuron* n : batch) n->swapOutChildren();
      batch.clear();
      entries = 0;
      giveBackFreeMemory();
    };
    auto weighed = [&](engine::Neuron* n) {
      // Its weight is new: written again, whether an earlier batch's flush
      // wrote it already or not.
      n->setNeedsWriting();
      if (!(n->userFlags() & ContentUserFlag)) return;
      batch.push_back(n);
      entries += n->numberOfChildren();
      // With an interval of 1000 and neurons of 400, 400 and 300 children, the sum reaches 1100 at
      // the third and all three are settled together. An interval of 0 leaves everything to the
      // final settle().
      if (flushInterval_ && entries >= flushInterval_) settle();
    };
    for (uint64_t i = TextNet; i <= MetaNet; ++i) {
      engine::NeuralNet* net = vesmor_->net(i);
      if (!net) continue;
      if (i == LinksNet) {
        // Not weighed: only their counts changed.
        for (engine::Neuron* n = net->firstMetaNeuron(); n; n = n->nextNeuron()) {
          // No weighing pass visits this net, so the loop itself loads each neuron and hands it to
          // the same batching.
          n->ensurePoolsInMemory();
          weighed(n);
        }
      } else {
        search::calculateGlobalWeightOfChildren(*net, weighed);
      }
    }
    // Writes the last batch, which stayed below the interval.
    settle();
  }
  // A brain in memory stays attached, so the caller can go on using it through vesmor().
  if (!onDisk_) return true;
  flushed = brain->flushContents() && flushed;
  // Word lists that grew between flushes moved to the ends of the files and
  // left their old places behind: the nets are rewritten compactly (IDs
  // kept; the neurons on disk are copied as they are).
  if (flushed && flushes_ > 0)
    flushed = brain->compressContentsAndUpdate({});
  // The files are closed whatever happened before. The check file is written only after a good
  // flush and close, when the nets have their final content.
  const bool closed = brain->closeFiles();
  vesmor_->setBrain(nullptr);
  if (flushed && closed && writesIndexCheck_ && !writeIndexCheck(directory_)) return false;
  return flushed && closed;
}

QString readUtf8File(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Sorted by name, so the order is repeatable. Without the folder the list is empty; an unreadable
// file keeps its entry with a null text.
std::vector<std::pair<QString, QString>> licenceTexts() {
  std::vector<std::pair<QString, QString>> texts;
  QDir dir(QStringLiteral("/usr/share/common-licenses"));
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
    texts.emplace_back(info.absoluteFilePath(), readUtf8File(info.absoluteFilePath()));
  return texts;
}

// ReadWrite creates a missing file, in which case `change` starts from empty bytes.
bool rewriteFile(const QString& path, const std::function<void(QByteArray&)>& change) {
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite)) return false;
  QByteArray bytes = f.readAll();
  change(bytes);
  // Emptying first leaves no old tail when 100 bytes shrink to 60. Reading left the position at
  // the old end, so without the seek the new bytes would land behind a gap.
  return f.resize(0) && f.seek(0) && f.write(bytes) == bytes.size();
}

namespace {

// A record set as sorted "URL score-bits" lines.
QString describeRecords(const search::RecordSet& set) {
  QStringList lines;
  for (engine::Neuron* n : set)
    if (VesmorNeuron* r = asRecord(n)) {
      const float score = n->stimulation();
      uint32_t bits;
      // Copying the bits shows differences that decimal rounding could hide: a score of 1.0
      // appears as 3f800000.
      std::memcpy(&bits, &score, sizeof bits);
      lines << r->stringURL() + u' ' + QString::number(bits, 16);
    }
  // Sorting keeps the set's iteration order out of the digest.
  lines.sort();
  return lines.join(u'\n');
}

}  // namespace

QString indexAnswerDigest(const QString& folder, const QStringList& queries, int seeAlsoLookups, QString* summary) {
  SimpleVesmor v;
  v.setLoadDirectory(folder);
  v.loadBrainInBackground();
  v.waitForLoad();
  // Returns before the lock is taken and leaves `summary` untouched.
  if (!v.root()) return QString();
  v.setMetaStorage(Vesmor::openSharedStream(folder + QStringLiteral("/Vesmor.meta")));
  QCryptographicHash hash(QCryptographicHash::Sha256);
  v.lock();
  std::vector<std::pair<QString, engine::Neuron*>> byURL;
  for (engine::Neuron* n : v.records())
    if (VesmorNeuron* r = asRecord(n)) byURL.emplace_back(r->stringURL(), n);
  // The order by URL makes the digest independent of the order of records() and also decides which
  // records get a see-also lookup.
  std::sort(byURL.begin(), byURL.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [url, n] : byURL) {
    const VesmorNeuron* r = asRecord(n);
    hash.addData(QStringLiteral("%1 %2 %3 %4\n")
                     .arg(url, r->title())
                     .arg(r->typeMask())
                     .arg(r->size())
                     .toUtf8());
  }
  for (const QString& q : queries) {
    const std::optional<search::RecordSet> r =
        v.findQueryTerms(search::QueryTerms::queryTermsWithWildcard(q), 511, false, 3, nullptr);
    // A search without a result hashes as "(none)", which differs from an empty set, hashed as an
    // empty string.
    hash.addData((q + u'\n' + (r ? describeRecords(*r) : QStringLiteral("(none)")) + u'\n').toUtf8());
  }
  int lookups = 0;
  // Stops at whichever runs out first: 25 records with 40 lookups allowed give 25, and the summary
  // reports that number.
  for (size_t i = 0; i < byURL.size() && lookups < seeAlsoLookups; ++i, ++lookups) {
    const std::optional<search::RecordSet> r = v.seeAlsoForNeuron(byURL[i].second, 0);
    hash.addData((byURL[i].first + u'\n' + (r ? describeRecords(*r) : QStringLiteral("(none)")) + u'\n').toUtf8());
  }
  v.unlock();
  if (summary)
    *summary = QStringLiteral("%1 records, %2 queries, %3 see-also lookups").arg(byURL.size()).arg(queries.size()).arg(lookups);
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace orvix::storage
