/*
 * Builds a small index out of plain documents, either in memory or in a directory. Calling open
 * first loads or creates the brain on disk; without it, the first folder or record added sets up a
 * brain in memory. Each text of a document becomes a content neuron in the net for its field, and
 * a row in InterNet ties these neurons together under a parent folder or the root. The call to
 * finish comes last, because it calculates the statistics over what was added and, for an index on
 * disk, writes the files and lets go of the brain.
 */
#include "storage/index_test_support.h"

#include <QDir>

#include "search/database_tables.h"
#include "search/kognar_neuron.h"
#include "search/text_atomizing.h"
#include "text/character_tables.h"

namespace orvix::storage {

// The umlaut setting is applied before a brain exists, so it is in place when the first text is
// added.
IndexBuilder::IndexBuilder(bool ignoreUmlauts) : vesmor_(std::make_unique<Vesmor>()) {
  vesmor_->setIgnoreUmlauts(ignoreUmlauts);
}

IndexBuilder::~IndexBuilder() = default;

// Succeeds when the brain loads and also yields a root to hang records on.
bool IndexBuilder::open(const QString& directory) {
  QDir().mkpath(directory);
  int error = 0;
  std::unique_ptr<Brain> brain = Brain::initWithContentsOfDirectory(
      directory, true, false, QStringLiteral("Vesmor"), QStringLiteral("ovIndex"), VesmorNetCount, false, 0,
      QString(), false, false, nullptr, nullptr, vesmor_.get(), nullptr, &error);
  if (!brain) return false;
  vesmor_->setBrain(std::move(brain));
  // From here on finish flushes and closes the files. A builder that skipped open leaves this
  // unset and stays in memory.
  onDisk_ = true;
  return vesmor_->root() != nullptr;
}

// Returns null for a missing net or for text of nothing but white space, and addRecord then leaves
// that field out. The trimming serves the test alone; the text is stored as given.
Ref<engine::Neuron> IndexBuilder::content(uint64_t netIndex, const QString& text) {
  engine::NeuralNet* net = vesmor_->net(netIndex);
  if (!net || text.trimmed().isEmpty()) return nullptr;
  Ref<engine::Neuron> c;
  if (netIndex == URLNet) {
    // A URL is kept whole as a single word neuron, while the other fields are split at the default
    // word separators.
    c = search::createWordNeuron(*net, reinterpret_cast<const char16_t*>(text.constData()), uint64_t(text.size()),
                                 search::WordMode);
  } else {
    const search::WordFlags flags{SymbolUserFlag, SymbolUserFlag, 1};
    // Always a container, so that the field's text is a content neuron of
    // its own even when it holds one word.
    c = search::atomizeString(*net, text, text::defaultWordSeparators(), false, 1, flags, MaxFieldWords,
                              search::WordMode | 0x100, search::WordMode | 0x100);
  }
  if (c) c->setUserFlags(ContentUserFlag);
  return c;
}

VesmorNeuron* IndexBuilder::addRecord(const IndexDocument& d) { return addRecord(d, nullptr); }

// A null parent means the root. Returns null when there is no root, when the new row is not a
// record, or when it cannot be added to its parent.
VesmorNeuron* IndexBuilder::addFolder(const QString& title, const QString& url, VesmorNeuron* parent) {
  if (!vesmor_->root()) {
    // A brain is made just when there is none. One that is present but has no root is left alone,
    // and the call fails instead of replacing it.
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

// A document whose texts are all blank gives null before a row is created. With just a title and a
// text, the row gets two fields, in the order of the table below and without gaps for the others.
VesmorNeuron* IndexBuilder::addRecord(const IndexDocument& d, VesmorNeuron* parent) {
  if (!vesmor_->root()) {
    if (!vesmor_->brain()) vesmor_->setBrain(Brain::initWithNumberOfNets(VesmorNetCount, nullptr, nullptr, vesmor_.get()));
    if (!vesmor_->root()) return nullptr;
  }
  // Keeps a reference to each content neuron until the row is built. The list of fields holds bare
  // pointers, and the loop's own reference ends with each round.
  std::vector<Ref<engine::Neuron>> held;
  std::vector<engine::Neuron*> fields;
  const std::pair<uint64_t, const QString*> parts[] = {{TitleNet, &d.title},         {URLNet, &d.url},
                                                       {TextNet, &d.text},           {DescriptionNet, &d.description},
                                                       {KeywordsNet, &d.keywords},   {CommentsNet, &d.comments},
                                                       {MetaNet, &d.meta}};
  for (const auto& [net, text] : parts) {
    Ref<engine::Neuron> c = content(net, *text);
    if (!c) continue;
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
  return record;
}

// Returns false without a root. An index on disk gives up its brain here, so read what you need
// from the builder before this call.
bool IndexBuilder::finish() {
  VesmorNeuron* root = vesmor_->root();
  if (!root) return false;
  RecordProperties p = root->properties();
  p.typeMask = 0x1FF;  // every field indexed
  root->setProperties(p);
  // Occurrences are calculated before the weights in the next loop. A net that is not there is
  // skipped in both loops.
  for (uint64_t i = TextNet; i <= MetaNet; ++i)
    if (engine::NeuralNet* net = vesmor_->net(i)) search::calculateOccurrences(*net);
  for (uint64_t i : {1, 2, 3, 4, 5, 6, 8, 9})
    if (engine::NeuralNet* net = vesmor_->net(i)) search::calculateGlobalWeightOfChildren(*net);
  if (!onDisk_) return true;
  Brain* brain = vesmor_->brain();
  const bool flushed = brain->flushContents();
  // Closing is attempted even when the flush failed, so the files do not stay open; the result is
  // true only if both worked.
  const bool closed = brain->closeFiles();
  vesmor_->setBrain(nullptr);
  return flushed && closed;
}

}  // namespace orvix::storage
