/*
 * Keeps the neurons of a net in linked pools by value type, and finds or creates them so that
 * equal values can share one neuron. Creation tries a key lookup where it can, then builds the
 * value, searches again and only then allocates. A value type has at most one lookup structure, a
 * direct table, a unique hash or a bucketed hash, and without one its pool is scanned. A separate
 * index maps IDs to neurons unless a brain does so. Teardown takes a reference to the pooled
 * neurons before it cuts any links.
 */
#include "engine/neural_net.h"

#include <atomic>
#include <cstdlib>

#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/log.h"
#include "engine/signal_neuron.h"

namespace orvix::engine {

namespace {

std::atomic<uint64_t> gMaxVersion{NetVersion105};
constexpr uint64_t PageSize = 4096;
// Exact multiples stay as they are: 4096 gives 4096, 4097 gives 8192 and 0 gives 0.
uint64_t roundUpToPage(uint64_t n) { return (n + PageSize - 1) / PageSize * PageSize; }

// Registered value classes; only codes 27 to 63 fit in a record's six bits.
constexpr uint64_t MaxRegisteredClasses = 64 - FirstRegisteredRecordCode;
// Guards the class list. Entries are only ever appended, so a position once handed out keeps its
// meaning for the life of the process.
std::mutex gRegistryMutex;
// The list is a function-local static, built on first use, so a class may be registered during
// static initialisation of another source file.
std::vector<const AtomicClass*>& registry() {
  static std::vector<const AtomicClass*> classes;
  return classes;
}
// A copy of the list's size that can be read without the mutex, since the pool loops ask for the
// number of types all the time. It is stored after the class has been appended.
std::atomic<uint64_t> gRegisteredCount{0};

// Finds the file through the neuron's net. A null neuron, a neuron without a net and a net without
// an open file all give null.
RecordInput* netFileOfNeuron(const Neuron* neuron) {
  NeuralNet* net = neuron ? neuron->neuralNet() : nullptr;
  return net ? net->openFile() : nullptr;
}

}  // namespace

// ---- header record ------------------------------------------------------------

uint32_t netHeaderRecordSize(uint16_t version) { return version >= NetVersion102 ? 22 : 18; }

// Returns the bytes written, the two leading bytes included: 16 + 2 = 18 without the top ID, 20 +
// 2 = 22 with it. The caller must provide that much room at dst, as nothing is checked here.
uint64_t writeNetHeaderRecord(const NetHeader& header, bool withTopID, uint8_t* dst) {
  dst[0] = NetHeaderRecordCode;
  dst[1] = withTopID ? 20 : 16;
  putBigEndian16(dst + 2, header.version);
  putBigEndian16(dst + 4, header.reserved);
  putBigEndian32(dst + 6, header.cacheSize);
  putBigEndianFloat(dst + 10, header.defaultThreshold);
  putBigEndian32(dst + 14, header.flags);
  if (!withTopID) return 18;
  putBigEndian32(dst + 18, header.topID);
  return 22;
}

// Accepts just the two payload lengths the writer produces. The length test of 2 comes before
// bytes[1] is read, and the whole payload must be present before any field is taken, so a refused
// record leaves *header untouched.
bool readNetHeaderRecord(const uint8_t* bytes, uint64_t length, NetHeader* header, bool* withTopID, Error* error) {
  if (!bytes || length < 2 || (bytes[0] & RecordCodeMask) != NetHeaderRecordCode || (bytes[1] != 16 && bytes[1] != 20) ||
      length < 2u + bytes[1]) {
    return setError(error, Error(EngineErrorDomain, DamagedRecordError, QStringLiteral("Damaged net header")));
  }
  bool full = bytes[1] == 20;
  header->version = getBigEndian16(bytes + 2);
  header->reserved = getBigEndian16(bytes + 4);
  header->cacheSize = getBigEndian32(bytes + 6);
  header->defaultThreshold = getBigEndianFloat(bytes + 10);
  // Reserved bits found in a file are dropped on reading and so do not enter the net's flags.
  header->flags = getBigEndian32(bytes + 14) & ~NetReservedFlagsMask;
  if (full) {
    header->topID = getBigEndian32(bytes + 18);
    // The payload length outranks the stored version. A record with a top ID is raised to at least
    // NetVersion102, the first version whose header has that size, and a short one to at least
    // NetVersion101.
    if (header->version <= NetVersion101) header->version = NetVersion102;
  } else if (header->version <= NetVersion100) {
    header->version = NetVersion101;
  }
  if (withTopID) *withTopID = full;
  return true;
}

// ---- I/O buffer -----------------------------------------------------------------

void lockIOBuffer(IOBuffer* buffer) {
  ORVIX_ASSERT(!buffer->locked);
  buffer->locked = true;
}
void unlockIOBuffer(IOBuffer* buffer) {
  ORVIX_ASSERT(buffer->locked);
  buffer->locked = false;
}
// The buffer must be unlocked, because whoever locked it may still hold its address. The record
// itself stays usable: growIOBuffer starts afresh from the null pointer.
void freeIOBuffer(IOBuffer* buffer) {
  ORVIX_ASSERT(!buffer->locked);
  std::free(buffer->buffer);
  buffer->buffer = nullptr;
  buffer->length = 0;
}
// Makes room for at least n bytes and keeps the old contents on success. The memory may move, so
// pointers into the buffer must be fetched again. On failure the old block is freed as well, and
// the caller is left with an empty buffer instead of a short one.
bool growIOBuffer(IOBuffer* buffer, uint64_t n) {
  if (buffer->buffer && buffer->length >= n) return true;
  // A first request of up to 65535 bytes gets 65536 at once, which spares small records repeated
  // growth. Otherwise the size is rounded to pages: 70000 becomes 18 pages, 73728 bytes.
  uint64_t size = !buffer->buffer && n <= 0xFFFF ? 65536 : roundUpToPage(n);
  void* grown = std::realloc(buffer->buffer, size);
  if (!grown) {
    std::free(buffer->buffer);
    buffer->buffer = nullptr;
    buffer->length = 0;
    return false;
  }
  buffer->buffer = static_cast<uint8_t*>(grown);
  buffer->length = size;
  return true;
}

// ---- classes ---------------------------------------------------------------------

const NeuronClass* NeuronClass::neuron() {
  static const NeuronClass cls{"Neuron", [] { return new Neuron(); }, nullptr, nullptr};
  return &cls;
}

// The code is 27 plus the position in the list, so the first class gets 27, the second 28 and the
// 37th gets 63. A further class is answered with NotFound. Registering the same class again
// returns its old code.
uint64_t NeuralNet::registerAtomicClass(const AtomicClass* cls) {
  std::lock_guard lock(gRegistryMutex);
  auto& classes = registry();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i] == cls) return FirstRegisteredRecordCode + i;
  if (classes.size() >= MaxRegisteredClasses) return NotFound;
  classes.push_back(cls);
  gRegisteredCount.store(classes.size());
  return FirstRegisteredRecordCode + classes.size() - 1;
}

const AtomicClass* NeuralNet::registeredAtomicClass(uint64_t code) {
  std::lock_guard lock(gRegistryMutex);
  auto& classes = registry();
  // The lower bound is tested first, because the unsigned subtraction would wrap for a smaller
  // code.
  if (code < FirstRegisteredRecordCode || code - FirstRegisteredRecordCode >= classes.size()) return nullptr;
  return classes[code - FirstRegisteredRecordCode];
}

// Uses the same list position as the record code but counts from FirstRegisteredType, so the type
// of a class and its record code differ by a fixed distance.
uint64_t NeuralNet::atomicTypeForRegisteredClass(const AtomicClass* cls) {
  std::lock_guard lock(gRegistryMutex);
  auto& classes = registry();
  for (size_t i = 0; i < classes.size(); ++i)
    if (classes[i] == cls) return FirstRegisteredType + i;
  return NotFound;
}

uint64_t NeuralNet::numberOfAtomicTypes() { return FirstRegisteredType + gRegisteredCount.load(); }

uint64_t NeuralNet::maxVersion() { return gMaxVersion.load(); }
void NeuralNet::setMaxVersion(uint64_t version) { gMaxVersion.store(version); }

// ---- ID index ----------------------------------------------------------------------

void NeuronIDIndex::makeTable(uint64_t count) {
  hash_.reset();
  table_.assign(count, nullptr);
}

// The index works in one mode at a time, and an empty table_ is what sends add and lookup to the
// hash. The shrink gives the memory back, which clearing a vector alone does not do.
void NeuronIDIndex::makeHash(uint64_t capacity) {
  table_.clear();
  table_.shrink_to_fit();
  hash_ = std::make_unique<UniqueHashTable<Neuron>>();
  hash_->reserve(capacity);
}

void NeuronIDIndex::clear() {
  table_.clear();
  table_.shrink_to_fit();
  hash_.reset();
}

// Enters the neuron under its current ID; false means that another entry holds the ID, which then
// stays in place. With neither table nor hash, nothing is recorded and the answer is still true,
// so a net without its own index can call this freely.
bool NeuronIDIndex::add(Neuron* neuron) {
  uint32_t id = neuron->ID();
  if (!table_.empty()) {
    if (id >= table_.size()) {
      // Grows in whole steps until the ID fits. An ID equal to the size needs k = 1; one that lies
      // a full step beyond it gives 1 + 1 = 2 steps.
      uint64_t k = (uint64_t(id) - table_.size()) / TableStep + 1;
      table_.resize(table_.size() + TableStep * k, nullptr);
    }
    if (table_[id]) {
      logMessage(LogLevel::Plain, QString::asprintf("Internal inconsistency: Duplicate ID %08x", id));
      return false;
    }
    table_[id] = neuron;
    return true;
  }
  if (hash_ && !hash_->insert(neuronIDHashKey(id), neuron)) {
    logMessage(LogLevel::Plain, QString::asprintf("Internal inconsistency: Duplicate ID %08x", id));
    return false;
  }
  return true;
}

// Must run while the neuron still has the ID it was entered under. The entry is cleared only if it
// is this very neuron, so dropping a refused duplicate does not unhook the one that was accepted.
void NeuronIDIndex::remove(Neuron* neuron) {
  uint32_t id = neuron->ID();
  if (id < table_.size()) {
    if (table_[id] == neuron) table_[id] = nullptr;
  } else if (hash_) {
    hash_->remove(neuronIDHashKey(id), neuron);
  }
}

Neuron* NeuronIDIndex::lookup(uint32_t id) const {
  if (!table_.empty()) return id < table_.size() ? table_[id] : nullptr;
  if (hash_) return hash_->lookupHashValue(neuronIDHashKey(id));
  return nullptr;
}

Neuron* neuronForIDInHashTable(const UniqueHashTable<Neuron>& table, uint32_t id) {
  return table.lookupHashValue(neuronIDHashKey(id));
}

// Fills a table owned by the caller, so neurons of several types or nets can be gathered in one.
// On a duplicate ID the earlier neuron stays, and the later one is counted as failed on its own
// net.
void addNeuronsOfTypeToIDHash(NeuralNet* net, uint64_t type, UniqueHashTable<Neuron>& table) {
  for (Neuron* n = net->firstNeuronOfType(type); n; n = n->nextNeuron()) {
    if (!table.insert(neuronIDHashKey(n->ID()), n)) {
      logMessage(LogLevel::Plain, QString::asprintf("Internal inconsistency: Duplicate ID %08x", n->ID()));
      net->countFailedNeuron();
    }
  }
}

// ---- net ----------------------------------------------------------------------------

NeuralNet::NeuralNet(bool ownIDTable)
    : containerClass_(NeuronClass::neuron()), atomicClass_(NeuronClass::neuron()) {
  // Without a table of its own the index starts out empty: additions are accepted but not
  // recorded, and lookups give null until an index is made.
  if (ownIDTable) ownIndex_.makeTable(NeuronIDIndex::TableStep);
  AtomicString::initConversionTables();
  // The resolver depends on no particular net, as it asks the neuron for its net. Setting the same
  // function again for a further net therefore changes nothing.
  setNeuronFileResolver(&netFileOfNeuron);
}

// The order matters. Neurons are released first, so that those nobody else holds end while the net
// is intact. detachSurvivors must come before reset, which also empties the pools but leaves the
// net pointer in each neuron, and that pointer would then dangle.
NeuralNet::~NeuralNet() {
  if (!brain_) releaseAllNeurons();
  detachSurvivors();
  reset();
  releaseHash();
}

// Neurons still held elsewhere after the net went: take them out of the
// pools and forget the net, so that their own end touches nothing of it.
void NeuralNet::detachSurvivors() {
  // The test reads the counter before it is lowered, so the loop runs from the last slot down to 1
  // and leaves slot 0 out. Other pool loops here use the same form.
  for (uint64_t type = AtomicTypeSlots; type-- > 1;) {
    AtomicPool& pool = pools_[type];
    for (Neuron* n = pool.head; n;) {
      Neuron* next = n->next_;
      n->prev_ = n->next_ = nullptr;
      n->net_ = nullptr;
      n = next;
    }
    pool = AtomicPool{};
  }
}

// A version above the allowed maximum is ignored without a message; the old one stays.
void NeuralNet::setVersion(uint64_t version) {
  if (version <= maxVersion()) header_.version = static_cast<uint16_t>(version);
}

bool NeuralNet::isUnknownVersion() const {
  if (header_.version < NetVersion100 || header_.version > maxVersion()) {
    logMessage(LogLevel::Plain, QString::asprintf("Unknown Version: %04x", unsigned(header_.version)));
    return true;
  }
  return false;
}

// Dreaming and being mutable exclude each other. A request on a mutable net clears the flag
// instead of setting it, and setMutable(true) clears it as well.
void NeuralNet::setCanDream(bool yes) {
  if (yes && !isMutable()) header_.flags |= NetCanDreamFlag;
  else header_.flags &= ~NetCanDreamFlag;
}
void NeuralNet::setCanSwap(bool yes, uint64_t) {
  if (yes) header_.flags |= NetCanSwapFlag;
  else header_.flags &= ~NetCanSwapFlag;
}
void NeuralNet::setSplitMode(uint64_t mode) {
  // The mode takes three bits of the flags. The old bits are cleared first, and a mode above 7
  // loses its higher bits: 9 is stored as 1.
  header_.flags = (header_.flags & ~(7u << NetSplitModeShift)) | uint32_t((mode & 7) << NetSplitModeShift);
}
void NeuralNet::setMutable(bool yes) {
  if (yes) header_.flags = (header_.flags | NetMutableFlag) & ~NetCanDreamFlag;
  else header_.flags &= ~NetMutableFlag;
}
void NeuralNet::setNetID(uint16_t id) {
  header_.flags = (header_.flags & ~(0xFFFFu << NetIDShift)) | (uint32_t(id) << NetIDShift);
}
void NeuralNet::setAtomizeWords2Strings(bool yes) {
  if (yes) header_.flags |= NetAtomizeWords2StringsFlag;
  else header_.flags &= ~NetAtomizeWords2StringsFlag;
}

void NeuralNet::failedInitOfParents(uint64_t* parents, uint64_t* children, uint64_t* connections) const {
  if (parents) *parents = failedParents2Init_;
  if (children) *children = failedChildren2Init_;
  if (connections) *connections = failedConnections2Init_;
}

// Measures first and allocates afterwards, one block for all parents and one for all children. A
// pool with entries needs 10 bytes for each plus 8, so 3 entries take 38 bytes; an empty pool
// takes none. The new bytes are not initialised, and the two running pointers start at the front
// of their blocks.
void NeuralNet::allocStaticPools() {
  uint64_t parents = 0, children = 0;
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) {
      if (const uint64_t count = n->parentsPool()->count) parents += 10 * count + 8;
      if (const uint64_t count = n->childrenPool()->count) children += 10 * count + 8;
    }
  freeStaticPools();
  if (parents) parentPool_.reset(new uint8_t[parents]);
  if (children) childPool_.reset(new uint8_t[children]);
  parentPtr_ = parentPool_.get();
  childPtr_ = childPool_.get();
  parentPoolSize_ = parents;
  childPoolSize_ = children;
}

void NeuralNet::freeStaticPools() {
  parentPool_.reset();
  childPool_.reset();
  parentPtr_ = childPtr_ = nullptr;
  parentPoolSize_ = childPoolSize_ = 0;
}

// Walks all pools, so the cost grows with the net. Any of the three outputs may be null, and the
// cache count is reported as 0.
void NeuralNet::neuronsInMemory(uint64_t* inMemory, uint64_t* inCache, uint64_t* onDisk) const {
  uint64_t memory = 0, disk = 0;
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) (n->swappedOut() ? disk : memory)++;
  if (inMemory) *inMemory = memory;
  if (inCache) *inCache = 0;
  if (onDisk) *onDisk = disk;
}

// ---- IDs ---------------------------------------------------------------------------

uint32_t NeuralNet::nextNeuronID() {
  if (brain_) return brain_->nextNeuronID();
  if (header_.topID >= MaxNeuronID) {
    logError("No neuron ID is left in net %d", int(netID()));
    return 0;
  }
  return ++header_.topID;
}

Neuron* NeuralNet::neuronWithID(uint32_t id) const {
  if (brain_) return brain_->neuronWithID(id);
  return ownIndex_.lookup(id);
}

// Rebuilds the ID index from the pools, choosing the form by how densely the IDs are used. Neurons
// whose ID is already taken stay in their pool but are missing from the index, and are counted as
// failed.
void NeuralNet::_initHash() {
  uint64_t n = numberOfNeurons();
  ownIndex_.clear();
  uint64_t top = header_.topID;
  // Amounts to top <= 2n + 262144. With 1000 neurons and top ID 100000, 400000 <= 1056576 picks
  // the table; with top ID 300000, 1200000 is too much and the hash is taken, as most slots would
  // stand empty.
  if (4 * top <= 8 * n + 1048576) {
    // Eight bytes per slot, rounded to pages, with at least 16384 slots. Top ID 100000 needs
    // 800008 bytes, which become 196 pages or 100352 slots.
    uint64_t bytes = std::max<uint64_t>(roundUpToPage((top + 1) * 8), 131072);
    ownIndex_.makeTable(bytes / 8);
  } else {
    ownIndex_.makeHash(n);
  }
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;) {
    for (Neuron* neuron = pools_[type].head; neuron; neuron = neuron->next_) {
      if (!ownIndex_.add(neuron)) ++failedNeurons2Init_;
    }
  }
}

void NeuralNet::releaseHash() { ownIndex_.clear(); }

// Moves all neurons to their temporary IDs before the index is touched. Renumbering and indexing
// in one pass could meet an old ID that a later neuron has yet to give up. The index keeps its
// form, table or hash, and is filled anew, since its old positions mean nothing now.
void NeuralNet::adoptTemporaryIDs() {
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) n->setID(n->temporary.neuronID);
  if (brain_) return;  // the brain rebuilds its own index
  bool table = ownIndex_.hasTable();
  uint64_t size = ownIndex_.tableSize();
  ownIndex_.clear();
  if (table) ownIndex_.makeTable(std::max<uint64_t>(size, header_.topID + 1));
  else ownIndex_.makeHash(numberOfNeurons());
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) ownIndex_.add(n);
}

// The pool is not always the one named by atomicType_: type 0 lives in the MetaType pool, and
// neurons whose value is a neuron live in the NeuronValueType pool. With fewer than two members,
// or with the neuron already last, there is nothing to move.
void NeuralNet::moveNeuronToEndOfPool(Neuron* neuron) {
  uint64_t type = neuron->atomicType_ == 0 ? uint64_t(MetaType)
                  : neuron->atomicType_ <= MetaType ? uint64_t(NeuronValueType) : neuron->atomicType_;
  AtomicPool& pool = pools_[type];
  if (pool.tail == neuron || pool.count < 2) return;
  unlinkFromPool(neuron, type);
  appendToPool(neuron, type);
}

// ---- pools -------------------------------------------------------------------------

void NeuralNet::appendToPool(Neuron* neuron, uint64_t type) {
  AtomicPool& pool = pools_[type];
  neuron->prev_ = pool.tail;
  neuron->next_ = nullptr;
  if (pool.tail) pool.tail->next_ = neuron;
  else pool.head = neuron;
  pool.tail = neuron;
  ++pool.count;
}

// Absence is noticed only for a neuron without a predecessor that is not the head. One with a
// predecessor is unlinked without a check, so the caller must name the right pool, or head, tail
// and count of another pool go wrong.
void NeuralNet::unlinkFromPool(Neuron* neuron, uint64_t type) {
  AtomicPool& pool = pools_[type];
  if (neuron->prev_) neuron->prev_->next_ = neuron->next_;
  else if (pool.head == neuron) pool.head = neuron->next_;
  else return;  // not in this pool
  if (neuron->next_) neuron->next_->prev_ = neuron->prev_;
  else pool.tail = neuron->prev_;
  neuron->prev_ = neuron->next_ = nullptr;
  --pool.count;
}

// Enters the neuron into whichever lookup structure its type has, if any. On equal keys the forms
// differ: a direct table keeps the newest neuron, a unique hash the first, and a bucketed hash
// holds them side by side.
void NeuralNet::registerNeuron(Neuron* neuron, uint64_t type) {
  if (type >= AtomicTypeSlots) return;
  const Atomic* atomic = neuron->atomic();
  if (!directTable_[type].empty()) {
    uint64_t key = valueKey(atomic);
    if (key < directTable_[type].size()) directTable_[type][key] = neuron;  // keys beyond the table are not entered
  } else if (uniqueHash_[type]) {
    uniqueHash_[type]->insert(valueKey(atomic), neuron);
  } else if (nonUniqueHash_[type]) {
    nonUniqueHash_[type]->addObjectToNonUniqueHash(neuron, valueKey(atomic));
  }
}

// Needs the value to be still in place, since the key is worked out from it again. The direct
// table slot is cleared only if it points to this neuron, because a newer one may have taken the
// slot.
void NeuralNet::unregisterNeuron(Neuron* neuron) {
  const Atomic* atomic = neuron->atomic();
  uint64_t type = neuron->atomicType_;
  if (!atomic || type >= AtomicTypeSlots) return;
  uint64_t key = valueKey(atomic);
  if (!directTable_[type].empty()) {
    if (key < directTable_[type].size() && directTable_[type][key] == neuron) directTable_[type][key] = nullptr;
  } else if (uniqueHash_[type]) {
    uniqueHash_[type]->remove(key, neuron);
  } else if (nonUniqueHash_[type]) {
    nonUniqueHash_[type]->removeObjectFromNonUniqueHash(neuron, key);
  }
}

uint64_t NeuralNet::numberOfNeurons() const {
  uint64_t sum = 0;
  for (uint64_t type = 1; type < numberOfAtomicTypes(); ++type) sum += pools_[type].count;
  return sum;
}

// Starts at CharacterType and so leaves out the pools below it, such as those of meta neurons and
// of neurons whose value is a neuron; numberOfNeurons includes them.
uint64_t NeuralNet::numberOfAtomics() const {
  uint64_t sum = 0;
  for (uint64_t type = CharacterType; type < numberOfAtomicTypes(); ++type) sum += pools_[type].count;
  return sum;
}

uint64_t NeuralNet::numberOfAtomicsOfType(uint64_t type) const { return validPoolType(type) ? pools_[type].count : 0; }
AtomicPool* NeuralNet::atomicPoolOfType(uint64_t type) { return validPoolType(type) ? &pools_[type] : nullptr; }
Neuron* NeuralNet::firstNeuronOfType(uint64_t type) const { return validPoolType(type) ? pools_[type].head : nullptr; }
Neuron* NeuralNet::lastNeuronOfType(uint64_t type) const { return validPoolType(type) ? pools_[type].tail : nullptr; }

std::vector<Neuron*> NeuralNet::atomicsOfType(uint64_t type) const {
  std::vector<Neuron*> out;
  if (!validPoolType(type)) return out;
  out.reserve(pools_[type].count);
  for (Neuron* n = pools_[type].head; n; n = n->next_) out.push_back(n);
  return out;
}

uint64_t NeuralNet::contentSizeOfAtomicsOfType(uint64_t type) const {
  uint64_t sum = 0;
  if (!validValueType(type)) return 0;
  for (Neuron* n = pools_[type].head; n; n = n->next_)
    if (n->atomic()) sum += n->atomic()->contentSize();
  return sum;
}

uint64_t NeuralNet::numberOfDendriforms() const { return numberOfParents() + numberOfChildren(); }
uint64_t NeuralNet::numberOfParents() const {
  uint64_t sum = 0;
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) sum += n->numberOfParents();
  return sum;
}
uint64_t NeuralNet::numberOfChildren() const {
  uint64_t sum = 0;
  for (uint64_t type = numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = pools_[type].head; n; n = n->next_) sum += n->numberOfChildren();
  return sum;
}

// One matching flag is enough. A userFlags of 0 counts nothing, so it does not work as a wildcard.
uint64_t NeuralNet::numberOfAtomicsOfType(uint64_t type, uint64_t userFlags) const {
  if (!validPoolType(type) || userFlags == 0) return 0;
  uint64_t count = 0;
  for (Neuron* n = pools_[type].head; n; n = n->next_) count += n->checkUserFlags(userFlags) != 0;
  return count;
}

std::vector<Neuron*> NeuralNet::atomicsOfType(uint64_t type, uint64_t userFlags) const {
  std::vector<Neuron*> out;
  if (!validPoolType(type) || userFlags == 0) return out;
  // A guess that one in sixteen matches; the vector grows if there are more.
  out.reserve(pools_[type].count / 16);
  for (Neuron* n = pools_[type].head; n; n = n->next_)
    if (n->checkUserFlags(userFlags)) out.push_back(n);
  return out;
}

uint64_t NeuralNet::numberOfAtomicsOfType(uint64_t type, NeuronHandler handler, void* context) const {
  if (!validPoolType(type) || !handler) return 0;
  uint64_t count = 0;
  for (Neuron* n = pools_[type].head; n; n = n->next_) count += handler(n, context);
  return count;
}

std::vector<Neuron*> NeuralNet::atomicsOfType(uint64_t type, NeuronHandler handler, void* context) const {
  std::vector<Neuron*> out;
  if (!validPoolType(type) || !handler) return out;
  for (Neuron* n = pools_[type].head; n; n = n->next_)
    if (handler(n, context)) out.push_back(n);
  return out;
}

// ---- lookup structures ------------------------------------------------------------------

bool NeuralNet::initHashForType(uint64_t type, uint64_t maxHash) {
  if (!validValueType(type)) return false;
  if (!directTable_[type].empty() || uniqueHash_[type] || nonUniqueHash_[type]) return true;
  AtomicPool& pool = pools_[type];
  if (maxHash == 0) {
    auto table = std::make_unique<NonUniqueHashTable<Neuron>>();
    uint64_t capacity = pool.count;
    // A net that may still grow gets room for 16384 strings at once, which avoids rehashing while
    // text is read in.
    if (type == StringType && !readOnly_) capacity = std::max<uint64_t>(capacity, 16384);
    table->reserve(capacity);
    for (Neuron* n = pool.head; n; n = n->next_) table->addObjectToNonUniqueHash(n, valueKey(n->atomic()));
    nonUniqueHash_[type] = std::move(table);
  } else if (maxHash > 0xFFFF) {
    auto table = std::make_unique<UniqueHashTable<Neuron>>();
    table->reserve(pool.count);
    for (Neuron* n = pool.head; n; n = n->next_) {
      if (!table->insert(valueKey(n->atomic()), n)) {
        logMessage(LogLevel::Plain, QString::asprintf("Internal inconsistency: Duplicate ID %08x", n->ID()));
        ++failedNeurons2Init_;
      }
    }
    uniqueHash_[type] = std::move(table);
  } else {
    // One slot more than maxHash, so that the key maxHash itself fits: 255 gives 256 slots.
    // maxHash should cover the type's keys, because lookups take a key past the end as absent and
    // do not go on to scan the pool.
    directTable_[type].assign(maxHash + 1, nullptr);
    for (Neuron* n = pool.head; n; n = n->next_) {
      uint64_t key = valueKey(n->atomic());
      if (key <= maxHash) directTable_[type][key] = n;
    }
  }
  return true;
}

const std::vector<Neuron*>* NeuralNet::hashHableForType(uint64_t type) const {
  return validValueType(type) && !directTable_[type].empty() ? &directTable_[type] : nullptr;
}
UniqueHashTable<Neuron>* NeuralNet::uniqueHashForType(uint64_t type) const {
  return validValueType(type) ? uniqueHash_[type].get() : nullptr;
}
NonUniqueHashTable<Neuron>* NeuralNet::nonUniqueHashForType(uint64_t type) const {
  return validValueType(type) ? nonUniqueHash_[type].get() : nullptr;
}

// Null can mean that the key is absent or that the type has no direct table or unique hash. Types
// with buckets are served by lookupNonUniqueAtomics.
Neuron* NeuralNet::lookupUniqueAtomic(uint64_t key, uint64_t type) const {
  if (!validValueType(type)) return nullptr;
  if (!directTable_[type].empty()) return key < directTable_[type].size() ? directTable_[type][key] : nullptr;
  if (uniqueHash_[type]) return uniqueHash_[type]->lookupHashValue(key);
  return nullptr;
}

std::optional<std::vector<Neuron*>> NeuralNet::lookupNonUniqueAtomics(uint64_t key, uint64_t type) const {
  if (!validValueType(type) || !nonUniqueHash_[type]) return std::nullopt;
  return nonUniqueHash_[type]->neuronsWithHashValue(key);
}

bool NeuralNet::retainType(uint64_t type) const { return type < AtomicTypeSlots && retain_[type]; }

void NeuralNet::setRetain(bool retain, uint64_t type) {
  // Asking for the state that already holds does nothing. This keeps the pool at one extra
  // reference per neuron, however often the call is repeated.
  if (!validPoolType(type) || retain_[type] == retain) return;
  retain_[type] = retain;
  for (Neuron* n = pools_[type].head; n;) {
    // The successor is read first, because the release below may end the neuron and its links with
    // it.
    Neuron* next = n->next_;
    if (retain) n->retain();
    else n->release();
    n = next;
  }
}

// ---- creation ------------------------------------------------------------------------------

Neuron* NeuralNet::fastPath(uint64_t type, uint64_t key) const {
  if (!directTable_[type].empty()) return key < directTable_[type].size() ? directTable_[type][key] : nullptr;
  if (uniqueHash_[type]) return uniqueHash_[type]->lookupHashValue(key);
  return nullptr;
}

Ref<Neuron> NeuralNet::createWithValue(const Ref<Atomic>& atomic) {
  if (!atomic) return nullptr;
  // A neuron with an equal value is returned with a new reference, and the value built for the
  // search is dropped. The caller therefore cannot assume that the neuron is new or that it is the
  // sole holder.
  if (Neuron* found = lookupNeuronEqualToAtomicOfType(atomic.get(), atomic->type())) return Ref<Neuron>(found);
  Ref<Neuron> neuron = Ref<Neuron>::adopt(atomicClass_->allocate());
  // If the set-up fails, the adopted reference goes out of scope and lets go of the unfinished
  // neuron, so the caller gets null and has nothing to tidy up.
  if (!neuron->initNeuronWithAtomic(atomic.get(), this)) return nullptr;
  return neuron;
}

Ref<Neuron> NeuralNet::createNeuronWithAtomic(Atomic* atomic) {
  if (!atomic) return nullptr;
  return createWithValue(Ref<Atomic>(atomic));
}

Ref<Neuron> NeuralNet::createNeuronWithBool(bool value) {
  if (Neuron* n = fastPath(BoolType, value & 1)) return Ref<Neuron>(n);
  return createWithValue(AtomicBool::make(value));
}

Ref<Neuron> NeuralNet::createNeuronWithCharacter(char16_t c) {
  if (Neuron* n = fastPath(CharacterType, c)) return Ref<Neuron>(n);
  return createWithValue(AtomicCharacter::make(c));
}

Ref<Neuron> NeuralNet::createNeuronWithUnsigned(uint64_t value) {
  if (Neuron* n = fastPath(UnsignedType, AtomicUnsigned::hashValue(value))) return Ref<Neuron>(n);
  return createWithValue(AtomicUnsigned::make(value));
}

Ref<Neuron> NeuralNet::createNeuronWithSigned(int64_t value) {
  if (Neuron* n = fastPath(SignedType, AtomicSigned::hashValue(value))) return Ref<Neuron>(n);
  return createWithValue(AtomicSigned::make(value));
}

Ref<Neuron> NeuralNet::createNeuronWithFloat(float value) { return createNeuronWithFloat(value, AtomicFloat::round()); }

Ref<Neuron> NeuralNet::createNeuronWithFloat(float value, float round) {
  // Built before the fast path, unlike the other kinds, because the key must come from the value
  // made with this rounding and not from the raw float.
  Ref<AtomicFloat> atomic = AtomicFloat::make(value, round);
  if (Neuron* n = fastPath(FloatType, atomic->hash())) return Ref<Neuron>(n);
  return createWithValue(atomic);
}

Ref<Neuron> NeuralNet::createNeuronWithDouble(double value) { return createWithValue(AtomicDouble::make(value)); }

Ref<Neuron> NeuralNet::createNeuronWithData(const QByteArray& data) {
  if (data.isEmpty()) return nullptr;
  return createWithValue(AtomicBlob::makeWithData(data));
}

Ref<Neuron> NeuralNet::createNeuronWithBytes(const void* bytes, uint32_t length) {
  if (!bytes || length == 0) return nullptr;
  return createWithValue(AtomicBlob::makeWithBytes(bytes, length));
}

Ref<Neuron> NeuralNet::createNeuronWithBytesNoCopy(void* bytes, uint32_t length) {
  if (!bytes || length == 0) return nullptr;
  return createWithValue(AtomicBlob::makeWithBytesNoCopy(bytes, length));
}

Ref<Neuron> NeuralNet::createNeuronWithString(const QString& string) {
  // An empty string, like empty data, gives null here and not a neuron with an empty value.
  if (string.isEmpty()) return nullptr;
  return createWithValue(AtomicString::newWithString(string, conversionTable_));
}

Ref<Neuron> NeuralNet::createNeuronWithCharacters(const char16_t* units, uint64_t length) {
  if (!units || length == 0) return nullptr;
  // A word met before is found through the hash without building its value
  // first (most words of a text are such words).
  if (NonUniqueHashTable<Neuron>* table = nonUniqueHash_[StringType].get())
    if (Neuron* found = table->lookupNeuronWithCharacters(units, length, conversionTable_)) return Ref<Neuron>(found);
  return createWithValue(AtomicString::newWithCharacters(units, length, conversionTable_));
}

Ref<Neuron> NeuralNet::createNeuronWithRed(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  if (Neuron* n = fastPath(ColorType, AtomicColor::hashRed(r, g, b, a))) return Ref<Neuron>(n);
  return createWithValue(AtomicColor::make(r, g, b, a));
}

Ref<Neuron> NeuralNet::createNeuronWithRed(uint32_t r, uint32_t g, uint32_t b) {
  if (Neuron* n = fastPath(ColorType, AtomicColor::hashRed(r, g, b))) return Ref<Neuron>(n);
  return createWithValue(AtomicColor::make(r, g, b));
}

Ref<Neuron> NeuralNet::createNeuronWithPoint(double x, double y) { return createWithValue(AtomicVector::makeWithPoint(x, y)); }
Ref<Neuron> NeuralNet::createNeuronWithSize(double w, double h) { return createWithValue(AtomicVector::makeWithSize(w, h)); }

// There is no search first, as a container has no value to compare; each successful call gives a
// new neuron.
Ref<Neuron> NeuralNet::createContainer(uint64_t parentsCapacity, uint64_t childrenCapacity) {
  Ref<Neuron> neuron = Ref<Neuron>::adopt(containerClass_->allocate());
  if (!neuron->initContainerInNeuralNet(this, parentsCapacity, childrenCapacity)) return nullptr;
  return neuron;
}

Ref<Neuron> NeuralNet::createMetaNeuron(uint64_t parentsCapacity, uint64_t childrenCapacity) {
  Ref<Neuron> neuron = Ref<Neuron>::adopt(containerClass_->allocate());
  if (!neuron->initMetaNeuronInNeuralNet(this, parentsCapacity, childrenCapacity)) return nullptr;
  return neuron;
}

// Made on first demand and then remembered. The pool is searched before a new one is created, so a
// dummy that is already in the net is used again. The net holds one reference of its own, which
// releaseNeurons gives back; the returned pointer is borrowed.
Neuron* NeuralNet::dummyNeuron() {
  if (dummyNeuron_) return dummyNeuron_;
  for (Neuron* n = pools_[MetaType].head; n; n = n->next_) {
    if (n->isDummy()) {
      n->retain();
      dummyNeuron_ = n;
      return n;
    }
  }
  Ref<Neuron> dummy = createMetaNeuron();
  if (!dummy) return nullptr;
  if (!dummy->isDummy()) dummy->internalFlags_ |= NeuronDummy | NeuronChanged;
  dummyNeuron_ = dummy.leak();  // the net's reference
  return dummyNeuron_;
}

// ---- lookups --------------------------------------------------------------------------------

Neuron* NeuralNet::lookupNeuronEqualToAtomic(const Atomic* atomic) {
  return atomic ? lookupNeuronEqualToAtomicOfType(atomic, atomic->type()) : nullptr;
}

// If the type has a lookup structure, its answer is final and the pool is not scanned, so a pooled
// neuron missing from the structure stays unfound. Types below CharacterType go straight to the
// scan.
Neuron* NeuralNet::lookupNeuronEqualToAtomicOfType(const Atomic* atomic, uint64_t type) {
  if (!atomic) return nullptr;
  if (type >= CharacterType && type < AtomicTypeSlots) {
    uint64_t key = valueKey(atomic);
    if (!directTable_[type].empty()) return key < directTable_[type].size() ? directTable_[type][key] : nullptr;
    if (uniqueHash_[type]) return uniqueHash_[type]->lookupHashValue(key);
    if (nonUniqueHash_[type]) return nonUniqueHash_[type]->lookupNeuronEqualToAtomic(key, atomic);
  }
  return findNeuronEqualToAtomicInPool(atomic, type);
}

namespace {
// The pool scan's equality: strings compare through the net's table once
// their CRC and length agree.
bool poolValueEqual(const Atomic* value, const Atomic* wanted, uint64_t type, text::ConversionTable table) {
  if (!value) return false;
  if (type == StringType && value->type() == StringType && wanted->type() == StringType) {
    auto* a = static_cast<const AtomicString*>(value);
    auto* b = static_cast<const AtomicString*>(wanted);
    // The two cheap tests reject nearly all candidates before characters are compared. Equal CRCs
    // alone would not do, since different strings can share one.
    if (a->crc32() != b->crc32() || a->length() != b->length()) return false;
    return atomicStringEqualToCharactersUsingTable(a, b->getCharactersPtr(), b->length(), table);
  }
  return value->isEqualToAtomic(wanted);
}
}  // namespace

// A linear search that may also reorder the pool. Code that walks a pool should not count on the
// order staying the same across a lookup.
Neuron* NeuralNet::findNeuronEqualToAtomicInPool(const Atomic* atomic, uint64_t type) {
  if (!atomic || !validPoolType(type)) return nullptr;
  // Neurons whose value is a neuron live in pool 1.
  AtomicPool& pool = pools_[type == MetaType ? NeuronValueType : type];
  Neuron* hit = nullptr;
  if (type == NeuronValueType || type == MetaType) {
    auto* wanted = static_cast<const Neuron*>(atomic);
    // A neuron that belongs to this net is its own match, so no scan is needed.
    if (wanted->neuralNet() == this) return const_cast<Neuron*>(wanted);
    for (Neuron* n = pool.head; n && !hit; n = n->next_)
      if (n->isEqualToAtomic(atomic)) hit = n;
  } else {
    for (Neuron* n = pool.head; n && !hit; n = n->next_)
      if (poolValueEqual(n->atomic(), atomic, type, conversionTable_)) hit = n;
  }
  if (!hit) return nullptr;
  // Frequently looked-up values gather at the head of a pool that is not
  // being written.
  if (pool.count >= 2 && (!isOpen() || readOnly_) && pool.head != hit) {
    if (hit->next_) hit->next_->prev_ = hit->prev_;
    else pool.tail = hit->prev_;
    hit->prev_->next_ = hit->next_;
    hit->prev_ = nullptr;
    hit->next_ = pool.head;
    pool.head->prev_ = hit;
    pool.head = hit;
  }
  return hit;
}

Neuron* NeuralNet::lookupNeuronWithCharacters(const char16_t* units, uint64_t count) {
  if (NonUniqueHashTable<Neuron>* table = nonUniqueHash_[StringType].get())
    return table->lookupNeuronWithCharacters(units, count, conversionTable_);
  // Without a string hash, a throwaway value is built with the net's own table, so that its CRC
  // and length can be compared with those in the pool.
  Ref<AtomicString> probe = AtomicString::newWithCharacters(units, count, conversionTable_);
  return findNeuronEqualToAtomicInPool(probe.get(), StringType);
}

Neuron* NeuralNet::lookupNeuronWithString(const QString& string) {
  // The cast is needed because utf16() returns a pointer to ushort. The length goes along, so the
  // search does not depend on the terminator.
  return lookupNeuronWithCharacters(reinterpret_cast<const char16_t*>(string.utf16()),
                                    static_cast<uint64_t>(string.size()));
}

// Scans the pool of the atomic's type for the highest score and stops at the first one of 1 or
// more. If nothing qualifies, the result is a signal neuron made from null and 0, so callers must
// look at what it holds.
Ref<search::SignalNeuron> NeuralNet::bestAnalogy(const Atomic* atomic, uint64_t options, Qualify qualify,
                                                 uint64_t flags, uint64_t mask) {
  Neuron* best = nullptr;
  float above = 0.0f;
  uint64_t type = atomic ? atomic->type() : 0;
  if (atomic && validPoolType(type)) {
    for (Neuron* n = pools_[type].head; n; n = n->next_) {
      if (qualify == Qualify::AnyFlag && !n->checkUserFlags(flags)) continue;
      // With mask 6 and flags 2, user flags 3 pass (3 & 6 = 2) and 6 fail. A bit in flags that
      // lies outside the mask rules out every neuron.
      if (qualify == Qualify::Masked && (n->userFlags() & mask) != flags) continue;
      // The best score so far goes in as the bar, and any positive result is then taken as the new
      // best without a comparison. This relies on isAnalogyToAtomic answering 0 for a score that
      // does not beat the bar: after 0.4 and 0.7, a 0.5 must come back as 0.
      float score = n->isAnalogyToAtomic(atomic, options, above);
      if (score >= 1.0f) return search::SignalNeuron::signalNeuron(n, score);
      if (score > 0.0f) {
        best = n;
        above = score;
      }
    }
  }
  return search::SignalNeuron::signalNeuron(best, above);
}

Ref<search::SignalNeuron> NeuralNet::lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options) {
  return bestAnalogy(atomic, options, Qualify::All, 0, 0);
}
Ref<search::SignalNeuron> NeuralNet::lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                         uint64_t userFlags) {
  return bestAnalogy(atomic, options, Qualify::AnyFlag, userFlags, 0);
}
Ref<search::SignalNeuron> NeuralNet::lookupNeuronWithBestAnalogyToAtomic(const Atomic* atomic, uint64_t options,
                                                                         uint64_t userFlags, uint64_t mask) {
  return bestAnalogy(atomic, options, Qualify::Masked, userFlags, mask);
}

// Unlike bestAnalogy, the bar stays fixed and a full score does not end the scan. The hits come in
// pool order, not sorted by score.
std::vector<Ref<search::SignalNeuron>> NeuralNet::analogyAbove(const Atomic* atomic, uint64_t options, float above,
                                                               Qualify qualify, uint64_t flags, uint64_t mask) {
  std::vector<Ref<search::SignalNeuron>> out;
  uint64_t type = atomic ? atomic->type() : 0;
  if (!atomic || !validPoolType(type)) return out;
  for (Neuron* n = pools_[type].head; n; n = n->next_) {
    if (qualify == Qualify::AnyFlag && !n->checkUserFlags(flags)) continue;
    if (qualify == Qualify::Masked && (n->userFlags() & mask) != flags) continue;
    float score = n->isAnalogyToAtomic(atomic, options, above);
    if (score > 0.0f) out.push_back(search::SignalNeuron::signalNeuron(n, score));
  }
  return out;
}

std::vector<Ref<search::SignalNeuron>> NeuralNet::lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic,
                                                                                   uint64_t options, float above) {
  return analogyAbove(atomic, options, above, Qualify::All, 0, 0);
}
std::vector<Ref<search::SignalNeuron>> NeuralNet::lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic,
                                                                                   uint64_t options, float above,
                                                                                   uint64_t userFlags) {
  return analogyAbove(atomic, options, above, Qualify::AnyFlag, userFlags, 0);
}
std::vector<Ref<search::SignalNeuron>> NeuralNet::lookupNeuronsWithAnalogyToAtomic(const Atomic* atomic,
                                                                                   uint64_t options, float above,
                                                                                   uint64_t userFlags, uint64_t mask) {
  return analogyAbove(atomic, options, above, Qualify::Masked, userFlags, mask);
}

// ---- reset and teardown -----------------------------------------------------------------------

bool NeuralNet::reset() {
  bool empty = true;
  for (uint64_t type = AtomicTypeSlots; type-- > 1;) {
    AtomicPool& pool = pools_[type];
    if (pool.count) empty = false;
    for (Neuron* n = pool.head; n;) {
      Neuron* next = n->next_;
      n->prev_ = n->next_ = nullptr;
      n = next;
    }
    pool = AtomicPool{};
  }
  deletedSpace_ = 0;
  // A locked buffer is in use and stays; freeIOBuffer would assert on it.
  if (!ioBuffer_.locked) freeIOBuffer(&ioBuffer_);
  header_.cacheSize = 0;
  numberOfSplittedContainers_ = numberOfPartialContainers_ = 0;
  swapIn_ = swapOut_ = 0;
  failedInit_ = failedAtomics2Init_ = failedNeurons2Init_ = 0;
  failedParents2Init_ = failedChildren2Init_ = failedConnections2Init_ = 0;
  failedParents2Swap_ = failedChildren2Swap_ = failedConnections2Swap_ = 0;
  return empty;
}

// Moves ownership of all pooled neurons to the caller's array. The lookup structures go first, as
// they hold plain pointers that must not outlive the neurons. The neurons remain linked in their
// pools until they end.
void NeuralNet::releaseNeurons(std::vector<Ref<Neuron>>& out) {
  for (uint64_t type = AtomicTypeSlots; type-- > 1;) {
    directTable_[type].clear();
    directTable_[type].shrink_to_fit();
    uniqueHash_[type].reset();
    nonUniqueHash_[type].reset();
    for (Neuron* n = pools_[type].head; n;) {
      Neuron* next = n->next_;
      // The array takes its reference before the type's own is given up, so the count cannot reach
      // zero in between and the pool stays intact during the walk.
      out.emplace_back(n);
      if (retain_[type]) n->release();  // the array holds it now
      n = next;
    }
    retain_[type] = false;
  }
  for (Neuron* root : loadedRoots_) root->release();  // the array holds them now
  loadedRoots_.clear();
  if (dummyNeuron_) {
    Neuron* dummy = dummyNeuron_;
    // Forgotten before the release, so that nothing can reach the dummy through the net while its
    // reference goes.
    dummyNeuron_ = nullptr;
    dummy->release();
  }
}

// Refused for a net inside a brain, with an assertion in debug builds. Otherwise true means that
// the net is really empty, and false that some neurons are still held elsewhere.
bool NeuralNet::reInit() {
  if (brain_) {
    ORVIX_DEBUG_ASSERT(brain_ == nullptr);
    return false;
  }
  releaseAllNeurons();
  readOnly_ = false;
  return reset();
}

// Linked neurons can keep each other alive, so dropping outside references alone would not end
// them. The array first holds all of them, then the links are cut, and the neurons end together
// when the array is cleared. No neuron can vanish while the loop still has to visit it.
void NeuralNet::releaseAllNeurons() {
  std::vector<Ref<Neuron>> neurons;
  neurons.reserve(numberOfNeurons());
  releaseNeurons(neurons);
  for (auto& n : neurons) {
    Neuron* neuron = n.get();
    neuron->ensureSwappedIn();
    // Drop every link at once: the network's own references go with them.
    DendriformPool parents = neuron->parents_, children = neuron->children_;
    // The old pools were copied above so that they can be freed after the neuron points to the
    // shared empty pool. That pool belongs to all neurons and must not be freed, hence the two
    // comparisons.
    neuron->parents_.head = neuron->children_.head = const_cast<uint8_t*>(sharedEmptyPool());
    neuron->parents_.size = neuron->parents_.count = neuron->children_.size = neuron->children_.count = 0;
    neuron->swappedParents_ = neuron->swappedChildren_ = 0;
    if (parents.head != sharedEmptyPool()) std::free(parents.head);
    if (children.head != sharedEmptyPool()) std::free(children.head);
    // The network holds one reference to a neuron however many links lead to it: with incoming_ at
    // 5 there is still one release. The count is zeroed first, so the release sees a neuron
    // without links.
    bool linked = neuron->incoming_ != 0;
    neuron->incoming_ = 0;
    if (linked) neuron->release();
  }
  // After a failed load, neurons that have a place in the file carry one more reference, which is
  // given back here. The flag is cleared so that a second call does not release them again.
  if (initDidFail_) {
    for (auto& n : neurons)
      if (n->positionInFile() != 0) n->release();
    initDidFail_ = false;
  }
  neurons.clear();
}

}  // namespace orvix::engine
