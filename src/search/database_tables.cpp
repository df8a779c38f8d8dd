/*
 * Stores databases, tables and rows as marked containers of a neuron net. A database or table
 * keeps its name as entry 0 and its members after it, so position p is entry p + 1; a row from
 * createRow has no name and holds its fields as run-length entries. Equal rows can be one neuron
 * shared by several tables, so plain setters refuse a shared row, while the setters that go
 * through a table swap in a changed copy. Searches walk the net's meta neurons or one table's
 * entries with a test per row, and typed readers turn a field into a C++ value or a default.
 */
#include "search/database_tables.h"

#include <algorithm>

#include "engine/atomic_blob.h"
#include "engine/atomic_string.h"
#include "platform/assertions.h"
#include "platform/types.h"
#include "search/container_lookup.h"
#include "search/neuron_text.h"
#include "search/text_atomizing.h"
#include "text/character_tables.h"
#include "text/string_construction.h"

namespace orvix::search {

using engine::AtomicBlob;
using engine::AtomicBool;
using engine::AtomicCharacter;
using engine::AtomicDouble;
using engine::AtomicFloat;
using engine::AtomicSigned;
using engine::AtomicString;
using engine::AtomicUnsigned;
using engine::AtomicVector;
using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

namespace {

// ContainerAlways (0x100) plus 0x14, which lies within ContainerKeepEntries. ContainerAlways is
// what makes a row of a single field still a container of its own.
constexpr uint64_t RowLookupMode = 0x114;
// RowLookupMode with ContainerNoLookup (0x40) added: 0x114 + 0x40 = 0x154.
constexpr uint64_t RowNoLookupMode = 0x154;

// Swaps the neuron in before its pool is read. The reference is to the live pool, so fetch it
// again after any change to the children.
const DendriformPool& childrenOf(Neuron* n) {
  n->swapIn();
  return *n->childrenPool();
}
const DendriformPool& parentsOf(Neuron* n) {
  n->swapIn();
  return *n->parentsPool();
}
Neuron* child(Neuron* n, uint64_t i) { return poolNeuron(childrenOf(n), i); }
uint64_t childCount(Neuron* n) { return n ? childrenOf(n).count : 0; }

// Writes only when some of the bits are still missing, so marking a shared neuron again is no
// change.
void setMark(Neuron* n, uint16_t bits) {
  if ((n->userFlags() & bits) != bits) n->setUserFlags(bits);
}

// The precondition of the link changes below: a neuron with an atomic, or one that is no
// container, is refused before its children are touched.
bool isAtomlessContainer(const Neuron* n) { return n && !n->atomic() && n->isContainer(); }

// Appends an entry without merging it into the last one.
bool appendEntry(Neuron* container, Neuron* neuron, uint16_t counter = 1) {
  // A container may not become its own child, which would make a cycle.
  if (!isAtomlessContainer(container) || !neuron || neuron == container) return false;
  return container->insertChildInContainer(neuron, childCount(container), counter);
}
bool insertEntry(Neuron* container, Neuron* neuron, uint64_t index) {
  if (!isAtomlessContainer(container) || !neuron || neuron == container) return false;
  return container->insertChildInContainer(neuron, index, 1);
}

// Gives the length without building text: 1 for a character, the stored length for a string, a
// count for a container. Any other atomic, such as a number, gives NotFound and so can never match
// a name.
uint64_t lengthForNameTest(Neuron* n) {
  if (n->typeOfAtomic() == engine::CharacterType) return 1;
  if (n->typeOfAtomic() == engine::StringType) return static_cast<const AtomicString*>(n->atomic())->length();
  if (!n->atomic()) return numberOfCharactersInContainer(n);
  return NotFound;
}

// Whether the neuron spells the string: by length first, then by text.
bool spells(Neuron* n, const QString& string, bool caseInsensitive) {
  // The length rejects nearly all candidates cheaply; only those of equal length pay for the text
  // copy. Searching for "Pie" skips a neuron spelling "Apple" on 5 != 3.
  uint64_t length = lengthForNameTest(n);
  if (length == NotFound || length != uint64_t(string.size())) return false;
  QString t = copyOfText(n);
  if (t.isNull()) return false;
  return t.compare(string, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// The name is entry 0, so only that child is compared. An empty name matches nothing, and `kind`
// runs first to keep other containers with a first child of the same spelling out.
bool hasName(Neuron* n, bool (*kind)(const Neuron*), const QString& name, bool caseInsensitive) {
  if (!kind(n) || name.isEmpty() || childCount(n) == 0) return false;
  return spells(child(n, 0), name, caseInsensitive);
}

// A null string means the wrong kind or no entries at all.
QString nameOf(Neuron* n, bool (*kind)(const Neuron*)) {
  if (!kind(n) || childCount(n) == 0) return QString();
  return text(child(n, 0));
}

// Builds the common shape of databases, tables and free table rows: the name goes in first, to
// become entry 0, and the mark is set last, so a container whose naming failed is never marked.
Ref<Neuron> namedContainer(NeuralNet& net, const QString& name, uint64_t capacity, uint16_t mark) {
  if (name.isEmpty()) return nullptr;
  Ref<Neuron> container = net.createContainer(0, capacity);
  if (!container) return nullptr;
  Ref<Neuron> n = nameNeuron(net, name);
  if (!n || !appendEntry(container.get(), n.get())) return nullptr;
  setMark(container.get(), mark);
  return container;
}

// Renaming; without `replace` the old name stays as entry 1.
bool rename(Neuron* n, bool (*kind)(const Neuron*), const QString& name, bool replace) {
  if (!kind(n) || !n->neuralNet() || name.isEmpty()) return false;
  Ref<Neuron> newName = nameNeuron(*n->neuralNet(), name);
  if (!newName) return false;
  uint64_t before = childCount(n);
  // Equal names are atomized to one shared neuron, so comparing addresses is enough to see that
  // nothing changes.
  if (replace && before > 0 && child(n, 0) == newName.get()) return true;
  // The new name goes in before the old one leaves, so the container never runs empty on the way
  // and a failed insert keeps the old name.
  if (!insertEntry(n, newName.get(), 0)) {
    // The name may have been made just for this call; it is dropped again if nothing else uses it.
    if (newName->isContainer()) newName->disconnectContainerIfObsolete(true);
    return false;
  }
  if (replace && before > 0) {
    // The insert moved the old name from entry 0 to entry 1. The reference keeps it alive through
    // the removal, which runs without cascade so that the old name can be cleared up here.
    Ref<Neuron> old(child(n, 1));
    if (removeChildAtIndex(n, 1, false) && old->isContainer()) old->disconnectContainerIfObsolete(true);
  }
  return true;
}

// Copies the members out, skipping the name. Callers can loop over this list while the container
// changes, but the pointers are not owning.
std::vector<Neuron*> entriesAfterName(Neuron* n) {
  std::vector<Neuron*> out;
  uint64_t count = childCount(n);
  for (uint64_t i = 1; i < count; ++i) out.push_back(child(n, i));
  return out;
}

// Turns an entry index into a member position: a match at entry 3 is position 2. A match at entry
// 0 is the name and counts as not found. With duplicates the first one wins.
uint64_t positionOfMember(Neuron* container, Neuron* member) {
  if (!isAtomlessContainer(container)) return NotFound;
  const DendriformPool& children = childrenOf(container);
  for (uint64_t i = 0; i < children.count; ++i)
    if (poolNeuron(children, i) == member) return i == 0 ? NotFound : i - 1;
  return NotFound;
}

// Walks the net's meta neurons until f returns false. The next link is read after f has run, so f
// must not take the current neuron out of the net.
template <typename F>
void forEachMeta(const NeuralNet& net, F f) {
  for (Neuron* n = net.firstMetaNeuron(); n; n = n->nextNeuron())
    if (!f(n)) return;
}

std::vector<Neuron*> parentsWhere(Neuron* n, bool (*test)(const Neuron*)) {
  std::vector<Neuron*> out;
  const DendriformPool& parents = parentsOf(n);
  for (uint64_t i = 0; i < parents.count; ++i)
    if (test(poolNeuron(parents, i))) out.push_back(poolNeuron(parents, i));
  return out;
}

// Looks at the first parent entry alone: if that one fails the test the result is null, even when
// a later parent would pass.
Neuron* firstParentIf(Neuron* n, bool (*test)(const Neuron*)) {
  const DendriformPool& parents = parentsOf(n);
  return parents.count && test(poolNeuron(parents, 0)) ? poolNeuron(parents, 0) : nullptr;
}
// Requires exactly one parent entry, so a neuron held in two places gives null rather than an
// arbitrary choice.
Neuron* onlyParentIf(Neuron* n, bool (*test)(const Neuron*)) {
  const DendriformPool& parents = parentsOf(n);
  return parents.count == 1 && test(poolNeuron(parents, 0)) ? poolNeuron(parents, 0) : nullptr;
}

// The fields of a row spelt out, filled up to `length` with the empty field.
std::vector<Neuron*> fieldBuffer(Neuron* row, uint64_t length) {
  std::vector<Neuron*> buffer = fields(row);
  if (buffer.size() < length) buffer.resize(length, emptyField(row));
  return buffer;
}

// The way back from columns to entries: A, A, B is stored as (A, 2), (B, 1).
bool replaceWithBuffer(Neuron* row, const std::vector<Neuron*>& buffer) {
  std::vector<Entry> entries = runLengthEntries(buffer.data(), buffer.size());
  std::vector<Neuron*> neurons;
  std::vector<uint16_t> counters;
  for (const Entry& e : entries) {
    neurons.push_back(e.neuron);
    counters.push_back(e.counter);
  }
  return replaceChildrenOfContainer(row, neurons, counters);
}

// Column must lie inside the buffer. Setting the field already there succeeds without a write,
// even on a shared row. Otherwise a shared row gives false with the buffer untouched, unless
// `force` accepts that all its holders see the change.
bool setFieldOfRowInPlace(Neuron* row, std::vector<Neuron*>& buffer, Neuron* field, uint64_t column, bool force) {
  if (buffer[column] == field) return true;
  if (!force && isSharedRow(row)) return false;
  buffer[column] = field;
  return replaceWithBuffer(row, buffer);
}

// Compares the whole field lists first, so an unchanged shared row still counts as success; a
// changed one is left to the caller to copy.
bool setFieldsOfRowInPlace(Neuron* row, const std::vector<Neuron*>& old, const std::vector<Neuron*>& fresh) {
  if (old == fresh) return true;
  if (isSharedRow(row)) return false;
  return replaceWithBuffer(row, fresh);
}

bool setFieldImpl(Neuron* row, Neuron* field, uint64_t column, bool fill, bool force) {
  if (!isRow(row) || !field || !row->neuralNet()) return false;
  uint64_t n = numberOfFields(row);
  // Without `fill` only existing columns can be set.
  if (!fill && column >= n) return false;
  // Refused before it could be used to size the buffer.
  if (column == NotFound) return false;
  // With 2 fields and column 4 the buffer gets 5 places, columns 2 and 3 holding the empty field.
  // With column 0 it keeps its 2.
  std::vector<Neuron*> buffer = fieldBuffer(row, std::max(n, column + 1));
  return setFieldOfRowInPlace(row, buffer, field, column, force);
}

// Puts `fresh` in the table at entry r + 1 in place of its row, sharing an
// existing equal row where there is one.
bool replaceRowWithCopy(Neuron* table, uint64_t r, const std::vector<Neuron*>& fresh) {
  NeuralNet* net = table->neuralNet();
  if (!net || fresh.empty()) return false;
  Ref<Neuron> copy = containerWithEntries(*net, runLengthEntries(fresh.data(), fresh.size()), RowLookupMode);
  if (!copy) return false;
  // The lookup compares children only, so the container found may not have been marked as a row
  // before.
  setMark(copy.get(), RowMark);
  if (r + 1 >= childCount(table)) return false;
  // The table already holds this very neuron at r, so swapping would only remove and re-add it.
  if (child(table, r + 1) == copy.get()) return true;
  // Insert first, remove second: for r = 2 the copy lands at entry 3 and pushes the old row to
  // entry 4, which is then removed. If the insert fails the table still has its old row.
  if (!insertEntry(table, copy.get(), r + 1)) return false;
  return removeChildAtIndex(table, r + 2, true);
}

// Maps row r to entry r + 1 and gives null past the end. NotFound is tested before 1 is added to
// it. The entry returned is not checked to be a row.
Neuron* tableRow(Neuron* table, uint64_t r) {
  if (!isTable(table) || r == NotFound || r + 1 >= childCount(table)) return nullptr;
  return child(table, r + 1);
}

// ---- matching one column ----

using ColumnTest = bool (*)(Neuron* field, const void* argument);

// Compares by value: another neuron with an equal atomic matches too.
bool equalTest(Neuron* field, const void* atomic) {
  return field->isEqualToAtomic(static_cast<const engine::Atomic*>(atomic));
}
// Compares by address: a different neuron matches never, whatever its content.
bool identicalTest(Neuron* field, const void* neuron) { return field == neuron; }
// Compares by spelling and case, whether the field is a character, a string or a container of
// them. The argument must point to a QString.
bool stringTest(Neuron* field, const void* string) {
  return isNonEmptyField(field) && spells(field, *static_cast<const QString*>(string), false);
}

// A row too short to have the column is no match, whichever test is used.
bool rowMatches(Neuron* row, uint64_t column, ColumnTest test, const void* argument) {
  if (!isRow(row)) return false;
  Neuron* field = fieldAtColumn(row, column);
  return field && test(field, argument);
}

// Searches all rows of the net, in tables or not, in the order of the meta neurons. With firstOnly
// the walk ends at the first hit, leaving at most one result.
std::vector<Neuron*> netRowsMatching(const NeuralNet& net, uint64_t column, ColumnTest test, const void* argument,
                                     bool firstOnly) {
  std::vector<Neuron*> out;
  forEachMeta(net, [&](Neuron* n) {
    if (rowMatches(n, column, test, argument)) out.push_back(n);
    return !(firstOnly && !out.empty());
  });
  return out;
}

// The same search over one table, in row order. A row entered twice is returned twice.
std::vector<Neuron*> tableRowsMatching(Neuron* table, uint64_t column, ColumnTest test, const void* argument,
                                       bool firstOnly) {
  std::vector<Neuron*> out;
  if (!isTable(table)) return out;
  for (Neuron* row : entriesAfterName(table)) {
    if (!rowMatches(row, column, test, argument)) continue;
    out.push_back(row);
    if (firstOnly) break;
  }
  return out;
}

Neuron* firstOf(const std::vector<Neuron*>& v) { return v.empty() ? nullptr : v[0]; }

}  // namespace

// ---- link primitives ----

bool removeChildAtIndex(Neuron* container, uint64_t index, bool cascade) {
  if (!isAtomlessContainer(container) || index >= childCount(container)) return false;
  // Holds the container through the call, since losing a child with cascade may release it.
  Ref<Neuron> keep(container);
  return container->disconnectChildOfContainerAtIndex(index, 1, cascade);
}

bool replaceChildrenOfContainer(Neuron* container, const std::vector<Neuron*>& neurons,
                                const std::vector<uint16_t>& counters) {
  if (!isAtomlessContainer(container) || neurons.size() != counters.size()) return false;
  // Keeps the container alive while its old children are disconnected with cascade.
  Ref<Neuron> keep(container);
  uint64_t m = childCount(container);
  // New entries go behind the old ones before any old one leaves. So the container is not empty in
  // between, and a field found in both lists never loses its last link. With 3 old and 2 new
  // entries it grows to 5, then three removals at index 0 leave the 2 new ones.
  for (size_t i = 0; i < neurons.size(); ++i)
    if (!appendEntry(container, neurons[i], counters[i])) return false;
  if (m == 0) return true;
  if (childCount(container) < m) return false;
  for (uint64_t i = 0; i < m && childCount(container) > 0; ++i)
    container->disconnectChildOfContainerAtIndex(0, poolCounter(childrenOf(container), 0), true);
  return true;
}

// ---- the net ----

void optimizeForDatabases(NeuralNet& net, bool canSwap, uint64_t cacheSize, float defaultThreshold,
                          bool atomizeWords2Strings) {
  text::initSeparatorsAndTables();
  net.setMutable(true);
  net.setCanSwap(canSwap, cacheSize);
  net.setDefaultThreshold(defaultThreshold);
  net.setAtomizeWords2Strings(atomizeWords2Strings);
  initHashForStrings(net);
}

Ref<Neuron> nameNeuron(NeuralNet& net, const QString& name) {
  // Names for creating and for renaming both pass through here with the same mode, so equal names
  // reach the same shared neuron, as rename relies on.
  return atomizeString(net, name, {.withSeparators = true, .stringMode = NameMode});
}

Ref<Neuron> createDatabase(NeuralNet& net, const std::vector<Neuron*>& tables, const QString& name) {
  if (name.isEmpty()) return nullptr;
  // All tables are checked before anything is made, so a single wrong neuron leaves the net as it
  // was.
  for (Neuron* t : tables)
    if (!isTable(t)) return nullptr;
  // One place more than there are tables, for the name at entry 0.
  Ref<Neuron> db = namedContainer(net, name, tables.size() + 1, DatabaseKind);
  if (!db) return nullptr;
  for (Neuron* t : tables) appendEntry(db.get(), t);
  return db;
}

Ref<Neuron> createFreeTableWithName(NeuralNet& net, const QString& name) {
  return namedContainer(net, name, 1, TableKind);
}

Ref<Neuron> createFreeTableRowWithName(NeuralNet& net, const QString& name) {
  return namedContainer(net, name, 1, FreeTableRowMark);
}

// Counts over the whole net. Flag bits outside KindMask are ignored, so other marks do not disturb
// the comparison.
uint64_t numberOfDatabaseNeuronsWithUserFlags(const NeuralNet& net, uint64_t kind) {
  uint64_t n = 0;
  forEachMeta(net, [&](Neuron* x) {
    n += (x->userFlags() & KindMask) == kind;
    return true;
  });
  return n;
}

std::vector<Neuron*> databaseNeuronsWithUserFlags(const NeuralNet& net, uint64_t kind) {
  std::vector<Neuron*> out;
  out.reserve(16);
  forEachMeta(net, [&](Neuron* x) {
    if ((x->userFlags() & KindMask) == kind) out.push_back(x);
    return true;
  });
  return out;
}

// With several databases of the same name, the first one in the walk is returned.
Neuron* databaseWithName(const NeuralNet& net, const QString& name, bool caseInsensitive) {
  Neuron* found = nullptr;
  if (name.isEmpty()) return nullptr;
  forEachMeta(net, [&](Neuron* x) {
    if (hasName(x, isNeuronDatabase, name, caseInsensitive)) found = x;
    return !found;
  });
  return found;
}

namespace {
// An ID alone is not enough: the neuron must also be of the asked kind and belong to this net,
// otherwise the result is null.
Neuron* withID(const NeuralNet& net, uint32_t id, bool (*kind)(const Neuron*)) {
  Neuron* n = net.neuronWithID(id);
  return n && kind(n) && n->isPartOfNeuralNet(&net) ? n : nullptr;
}
}  // namespace

Neuron* databaseWithID(const NeuralNet& net, uint32_t id) { return withID(net, id, isNeuronDatabase); }
Neuron* tableWithID(const NeuralNet& net, uint32_t id) { return withID(net, id, isNeuronDatabaseTable); }
Neuron* rowWithID(const NeuralNet& net, uint32_t id) { return withID(net, id, isNeuronDatabaseRow); }

std::vector<Neuron*> rows(const NeuralNet& net) { return rowsUsingHandler(net, [](Neuron*, void*) { return true; }, nullptr); }
uint64_t numberOfRows(const NeuralNet& net) {
  return numberOfRowsUsingHandler(net, [](Neuron*, void*) { return true; }, nullptr);
}

// The handler runs in the middle of the walk, so it must not remove the row it is given. It is
// called for rows only, and no more after it first returns true.
Neuron* rowUsingHandler(const NeuralNet& net, RowHandler handler, void* context) {
  Neuron* found = nullptr;
  if (!handler) return nullptr;
  forEachMeta(net, [&](Neuron* x) {
    if (isRow(x) && handler(x, context)) found = x;
    return !found;
  });
  return found;
}

// A null handler gives an empty list here, while the variants returning an optional tell it apart
// from no match.
std::vector<Neuron*> rowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context) {
  std::vector<Neuron*> out;
  if (!handler) return out;
  forEachMeta(net, [&](Neuron* x) {
    if (isRow(x) && handler(x, context)) out.push_back(x);
    return true;
  });
  return out;
}

std::optional<FastArray<Neuron>> fastRowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context) {
  if (!handler) return std::nullopt;
  return FastArray<Neuron>(rowsUsingHandler(net, handler, context));
}

uint64_t numberOfRowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context) {
  uint64_t n = 0;
  if (!handler) return 0;
  forEachMeta(net, [&](Neuron* x) {
    // The bool adds 0 or 1, and the handler is not called for a neuron that is no row.
    n += isRow(x) && handler(x, context);
    return true;
  });
  return n;
}

// ---- databases ----

QString nameOfDatabase(Neuron* db) { return nameOf(db, isNeuronDatabase); }
bool nameOfDatabaseIsEqualToString(Neuron* db, const QString& name) {
  return hasName(db, isNeuronDatabase, name, false);
}
bool setNameOfDatabase(Neuron* db, const QString& name) { return rename(db, isNeuronDatabase, name, true); }

// Destroys the tables and their rows as well, also those that other databases or tables still
// hold. To unlink a table only, use removeTableAtPos.
void destroyDatabase(Neuron* db) {
  ORVIX_ASSERT(isNeuronDatabase(db));  // isNeuronDatabase(self)
  Ref<Neuron> keep(db);
  // Entry 1 is taken each time because the rest moves up: name, T1, T2 goes from 3 entries to 2 to
  // 1. The kind is tested again in each round, as destroying a table may have changed the database
  // itself.
  while (childCount(db) > 1 && isNeuronDatabase(db)) {
    uint64_t before = childCount(db);
    Neuron* table = child(db, 1);
    if (isTable(table) && table != db) destroyTable(table);
    // If destroying the table did not shorten the list, the entry is unlinked by hand; if that
    // fails too, the loop ends instead of running forever.
    if (childCount(db) >= before && !removeChildAtIndex(db, 1, true)) break;
  }
  if (db->isContainer()) db->destroyContainer();
}

uint64_t numberOfDatabaseTables(Neuron* db) {
  // The name is not counted. The test for 0 keeps the unsigned subtraction from wrapping for a
  // neuron that is no database.
  uint64_t n = isDatabase(db) ? childCount(db) : 0;
  return n ? n - 1 : 0;
}
std::vector<Neuron*> databaseTables(Neuron* db) { return isDatabase(db) ? entriesAfterName(db) : std::vector<Neuron*>{}; }
// No search for duplicates is made here before the table is appended.
bool addTable(Neuron* db, Neuron* table) { return isDatabase(db) && isTable(table) && appendEntry(db, table); }
Neuron* tableAtPos(Neuron* db, uint64_t pos) {
  return isDatabase(db) && pos != NotFound && pos + 1 < childCount(db) ? child(db, pos + 1) : nullptr;
}
// The upper bound is checked in removeChildAtIndex.
bool removeTableAtPos(Neuron* db, uint64_t pos) {
  return isDatabase(db) && pos != NotFound && removeChildAtIndex(db, pos + 1, true);
}
uint64_t positionOfTable(Neuron* db, Neuron* table) {
  return db && isTable(table) ? positionOfMember(db, table) : NotFound;
}
// The index in the list without the name is already the position, so tableWithName adds 1 to get
// back to the entry.
uint64_t positionOfTableWithName(Neuron* db, const QString& name, bool caseInsensitive) {
  if (!isDatabase(db) || name.isEmpty()) return NotFound;
  std::vector<Neuron*> tables = entriesAfterName(db);
  for (size_t i = 0; i < tables.size(); ++i)
    if (hasName(tables[i], isNeuronDatabaseTable, name, caseInsensitive)) return i;
  return NotFound;
}
Neuron* tableWithName(Neuron* db, const QString& name, bool caseInsensitive) {
  uint64_t pos = positionOfTableWithName(db, name, caseInsensitive);
  return pos == NotFound ? nullptr : child(db, pos + 1);
}

// ---- tables ----

QString nameOfTable(Neuron* table) { return nameOf(table, isNeuronDatabaseTable); }
bool nameOfTableIsEqualToString(Neuron* table, const QString& name) {
  return hasName(table, isNeuronDatabaseTable, name, false);
}
bool setNameOfTable(Neuron* table, const QString& name) { return rename(table, isNeuronDatabaseTable, name, true); }
// Keeps the former name as entry 1, where the functions listing rows will meet it as position 0.
bool insertNameOfTable(Neuron* table, const QString& name) {
  return rename(table, isNeuronDatabaseTable, name, false);
}

// Works like destroyDatabase, one level down: rows are destroyed, not just unlinked, even if
// another table shares them.
void destroyTable(Neuron* table) {
  ORVIX_ASSERT(isNeuronDatabaseTable(table));  // isNeuronDatabaseTable(self)
  Ref<Neuron> keep(table);
  while (childCount(table) > 1) {
    uint64_t before = childCount(table);
    // Holds the row while it is destroyed, since the table's link to it may have been the last.
    Ref<Neuron> row(child(table, 1));
    if (row.get() != table && row->isContainer()) row->destroyContainer();
    if (childCount(table) >= before && !removeChildAtIndex(table, 1, true)) break;
  }
  if (table->isContainer()) table->destroyContainer();
}

std::vector<Neuron*> databasesOfTable(Neuron* table) {
  return isTable(table) ? parentsWhere(table, isNeuronDatabase) : std::vector<Neuron*>{};
}
// Depends on the first parent entry alone; use databasesOfTable to search all parents.
Neuron* firstDatabase(Neuron* table) { return isTable(table) ? firstParentIf(table, isNeuronDatabase) : nullptr; }
Neuron* database(Neuron* table) { return isTable(table) ? onlyParentIf(table, isNeuronDatabase) : nullptr; }
uint64_t positionInFirstDatabase(Neuron* table) {
  if (!isTable(table) || parentsOf(table).count == 0) return NotFound;
  return positionOfTable(poolNeuron(parentsOf(table), 0), table);
}
// Needs exactly one parent entry, as a position would be ambiguous with more;
// positionInFirstDatabase takes the first instead.
uint64_t positionInDatabase(Neuron* table) {
  if (!isTable(table) || parentsOf(table).count != 1) return NotFound;
  return positionOfTable(poolNeuron(parentsOf(table), 0), table);
}
// Unlinks from all parents at once. True means that the neuron is a table, also when it had no
// parent.
bool removeFromDatabases(Neuron* table) {
  if (!isTable(table)) return false;
  table->disconnectFromParents();
  return true;
}

bool addRow(Neuron* table, Neuron* row) { return isTable(table) && isRow(row) && appendEntry(table, row); }
// A pos equal to the number of rows appends: with 3 rows there are 4 entries, and pos 3 becomes
// index 4, the end.
bool insertRow(Neuron* table, Neuron* row, uint64_t pos) {
  return isTable(table) && isRow(row) && pos != NotFound && insertEntry(table, row, pos + 1);
}
bool setRow(Neuron* table, Neuron* row, uint64_t pos) {
  if (!isTable(table) || !isRow(row) || pos == NotFound || pos + 1 >= childCount(table)) return false;
  if (child(table, pos + 1) == row) return true;
  // As in replaceRowWithCopy, the new row goes in first: for pos 0 it becomes entry 1 and the old
  // row, now entry 2, is removed.
  if (!insertEntry(table, row, pos + 1)) return false;
  return removeChildAtIndex(table, pos + 2, true);
}
uint64_t positionOfRow(Neuron* table, Neuron* row) {
  return table && isRow(row) ? positionOfMember(table, row) : NotFound;
}
Neuron* rowAtPos(Neuron* table, uint64_t pos) { return tableRow(table, pos); }
bool removeRowAtPos(Neuron* table, uint64_t pos, bool continuous) {
  return isTable(table) && pos != NotFound && removeChildAtIndex(table, pos + 1, continuous);
}
// Removes all occurrences of the row, searching again after each removal because the indexes have
// moved. False if it was not there or if a removal failed.
bool removeRow(Neuron* table, Neuron* row, bool continuous) {
  if (!isTable(table) || !row) return false;
  bool removed = false;
  // Tested in each round, since a removal with cascade can leave the table no longer a container.
  while (isAtomlessContainer(table)) {
    uint64_t index = table->indexOfChildInContainer(row);
    if (index == NotFound) return removed;
    if (!removeChildAtIndex(table, index, continuous)) return false;
    removed = true;
  }
  return removed;
}
bool removeAllRows(Neuron* table) {
  if (!isTable(table)) return false;
  // Stops at one entry, so the table keeps its name.
  while (childCount(table) > 1)
    if (!removeChildAtIndex(table, 1, true)) break;
  return true;
}
uint64_t numberOfRows(Neuron* table) {
  uint64_t n = isTable(table) ? childCount(table) : 0;
  return n ? n - 1 : 0;
}
std::vector<Neuron*> rows(Neuron* table) { return isTable(table) ? entriesAfterName(table) : std::vector<Neuron*>{}; }
FastArray<Neuron> fastRows(Neuron* table) { return FastArray<Neuron>(rows(table)); }
// Finds rows that are tables themselves; ordinary rows have no name and are passed over by the
// kind test.
Neuron* rowWithTableNamed(Neuron* table, const QString& name, bool caseInsensitive) {
  if (!isTable(table) || name.isEmpty()) return nullptr;
  for (Neuron* row : entriesAfterName(table))
    if (hasName(row, isNeuronDatabaseTable, name, caseInsensitive)) return row;
  return nullptr;
}
// Unlike the search over the net, entries are handed to the handler without a test for being a
// row. The list is copied beforehand, so changes to the table do not shift the loop.
Neuron* rowUsingHandler(Neuron* table, RowHandler handler, void* context) {
  if (!isTable(table) || !handler) return nullptr;
  for (Neuron* row : entriesAfterName(table))
    if (handler(row, context)) return row;
  return nullptr;
}
// No value means a wrong table or a null handler; an empty list means that nothing matched.
std::optional<std::vector<Neuron*>> rowsUsingHandler(Neuron* table, RowHandler handler, void* context) {
  if (!isTable(table) || !handler) return std::nullopt;
  std::vector<Neuron*> out;
  for (Neuron* row : entriesAfterName(table))
    if (handler(row, context)) out.push_back(row);
  return out;
}
uint64_t numberOfRowsUsingHandler(Neuron* table, RowHandler handler, void* context) {
  auto matching = rowsUsingHandler(table, handler, context);
  return matching ? matching->size() : 0;
}

// ---- rows in tables ----

std::vector<Neuron*> allTables(Neuron* row) {
  return isRow(row) ? parentsWhere(row, isNeuronDatabaseTable) : std::vector<Neuron*>{};
}
Neuron* firstTable(Neuron* row) { return isRow(row) ? firstParentIf(row, isNeuronDatabaseTable) : nullptr; }
// Null when the row is in no table or has more than one parent entry; firstTable and allTables
// cover those cases.
Neuron* tableOfRow(Neuron* row) { return isRow(row) ? onlyParentIf(row, isNeuronDatabaseTable) : nullptr; }
uint64_t positionInFirstTable(Neuron* row) {
  if (!isRow(row) || parentsOf(row).count == 0) return NotFound;
  return positionOfRow(poolNeuron(parentsOf(row), 0), row);
}
uint64_t positionInTable(Neuron* row) {
  if (!isRow(row) || parentsOf(row).count != 1) return NotFound;
  return positionOfRow(poolNeuron(parentsOf(row), 0), row);
}
bool removeFromTables(Neuron* row) {
  if (!isRow(row)) return false;
  row->disconnectFromParents();
  return true;
}

// ---- rows and fields ----

Ref<Neuron> createRow(NeuralNet& net, Neuron* const* fieldList, uint64_t count, bool lookup) {
  if (!fieldList || count == 0) return nullptr;
  // The empty field is a real neuron, so a null pointer is an error in the list and no row is
  // made.
  for (uint64_t i = 0; i < count; ++i)
    if (!fieldList[i]) return nullptr;
  Ref<Neuron> row =
      containerWithEntries(net, runLengthEntries(fieldList, count), lookup ? RowLookupMode : RowNoLookupMode);
  // Needed for a found container as well: lookup goes by children and may return one not yet
  // marked as a row.
  if (row) setMark(row.get(), RowMark);
  return row;
}

Ref<Neuron> createRow(NeuralNet& net, const std::vector<Neuron*>& fieldList, bool lookup) {
  return createRow(net, fieldList.data(), fieldList.size(), lookup);
}

// The net's dummy neuron stands for an empty field, so empty columns take up a place and keep
// later columns where they are.
Neuron* emptyField(NeuralNet& net) { return net.dummyNeuron(); }
Neuron* emptyField(Neuron* neuron) {
  return neuron && neuron->neuralNet() ? neuron->neuralNet()->dummyNeuron() : nullptr;
}

// Judged by content, not by comparing with the dummy neuron: a field without atomic and without
// children is empty.
bool isNonEmptyField(const Neuron* field) { return field && (field->atomic() || field->numberOfChildren() > 0); }

// An edit in place shows wherever the row is held. The setters ask here first, to refuse or to
// copy. The row must not be null.
bool isSharedRow(Neuron* row) { return row->counterOfParents() > 1; }

std::vector<Neuron*> fields(Neuron* row) {
  if (!isRow(row)) return {};
  return row->counterChildren().value_or(std::vector<Neuron*>{});
}

// Counts columns, not entries: (A, 2), (B, 1) has 2 entries but 3 fields.
uint64_t numberOfFields(Neuron* row) { return isRow(row) ? row->counterOfChildren() : 0; }

Neuron* fieldAtColumn(Neuron* row, uint64_t column) {
  if (!isRow(row)) return nullptr;
  const DendriformPool& children = childrenOf(row);
  // The number of columns before entry i. With (A, 2), (B, 1), (C, 3) and column 3, s goes 0, 2,
  // 3, and 3 < 3 + 3 picks C. Column 6 runs off the end and gives null.
  uint64_t s = 0;
  for (uint64_t i = 0; i < children.count; ++i) {
    uint64_t c = poolCounter(children, i);
    if (column < s + c) return poolNeuron(children, i);
    s += c;
  }
  return nullptr;
}

Neuron* nonEmptyFieldAtColumn(Neuron* row, uint64_t column) {
  Neuron* f = fieldAtColumn(row, column);
  return isNonEmptyField(f) ? f : nullptr;
}

// Fails on a row held in more than one place unless the field is already there; setFieldAtRow
// handles such a row by copying.
bool setField(Neuron* row, Neuron* field, uint64_t column, bool fill) {
  return setFieldImpl(row, field, column, fill, false);
}
// Edits the shared neuron itself, so the change appears in all tables holding the row.
bool setFieldInAllRows(Neuron* row, Neuron* field, uint64_t column, bool fill) {
  return setFieldImpl(row, field, column, fill, true);
}

// Replaces the whole list, so the number of columns may change. Like setField it refuses to change
// a shared row.
bool setFields(Neuron* row, const std::vector<Neuron*>& fresh) {
  if (!isRow(row) || fresh.empty() || std::count(fresh.begin(), fresh.end(), nullptr)) return false;
  return setFieldsOfRowInPlace(row, fields(row), fresh);
}

// Pads a short row and never cuts a long one: with n = 5, a row of 2 fields gets 3 empty ones, and
// a row of 6 returns false. The padding is done in place without asking isSharedRow, so all
// holders of the row see it.
bool validateNumberOfFields(Neuron* row, uint64_t n) {
  if (!isRow(row)) return false;
  uint64_t c = numberOfFields(row);
  if (c > n) return false;
  if (c == n) return true;
  Neuron* empty = emptyField(row);
  if (!empty || !row->isContainer()) return false;
  row->connectChildToContainer(empty, n - c);
  return true;
}

Ref<Neuron> duplicateRow(Neuron* row) {
  if (!isRow(row) || !row->neuralNet()) return nullptr;
  std::vector<Entry> entries;
  const DendriformPool& children = childrenOf(row);
  for (uint64_t i = 0; i < children.count; ++i) entries.push_back({poolNeuron(children, i), poolCounter(children, i)});
  // Lookup has to be off, as it would find the original, whose children are the same by
  // definition. The counters are copied as they stand, so the runs are kept.
  Ref<Neuron> copy = containerWithEntries(*row->neuralNet(), entries, ContainerNoLookup);
  if (copy) setMark(copy.get(), RowMark);
  return copy;
}

void destroyRow(Neuron* row) {
  ORVIX_ASSERT(isNeuronDatabaseRow(row));  // isNeuronDatabaseRow(self)
  if (row->isContainer()) row->destroyContainer();
}

// ---- fields through a table ----

Neuron* fieldAtRow(Neuron* table, uint64_t r, uint64_t column) {
  Neuron* row = tableRow(table, r);
  return isRow(row) ? fieldAtColumn(row, column) : nullptr;
}
Neuron* nonEmptyFieldAtRow(Neuron* table, uint64_t r, uint64_t column) {
  Neuron* f = fieldAtRow(table, r, column);
  return isNonEmptyField(f) ? f : nullptr;
}

namespace {
// Rows without this column are left out, so an index in the result is not a row position: if the
// second of 3 rows is too short, the result has 2 fields.
std::vector<Neuron*> columnFields(Neuron* table, uint64_t column, bool nonEmpty) {
  std::vector<Neuron*> out;
  for (Neuron* row : rows(table)) {
    Neuron* f = isRow(row) ? fieldAtColumn(row, column) : nullptr;
    if (f && (!nonEmpty || isNonEmptyField(f))) out.push_back(f);
  }
  return out;
}
}  // namespace

std::vector<Neuron*> fieldsAtColumn(Neuron* table, uint64_t column) { return columnFields(table, column, false); }
std::vector<Neuron*> nonEmptyFieldsAtColumn(Neuron* table, uint64_t column) {
  return columnFields(table, column, true);
}

// Copy on write: an unshared row is edited in place, while for a shared one this table alone gets
// a row with the change and other holders keep the old one.
bool setFieldAtRow(Neuron* table, Neuron* field, uint64_t r, uint64_t column, bool fill) {
  Neuron* row = tableRow(table, r);
  if (!row || !field || column == NotFound) return false;
  // The swap may remove the last link to the old row while it is still in use here.
  Ref<Neuron> keep(row);
  uint64_t n = row->counterOfChildren();
  if (!fill && column >= n) return false;
  std::vector<Neuron*> buffer = row->counterChildren().value_or(std::vector<Neuron*>{});
  if (buffer.size() < std::max(n, column + 1)) buffer.resize(std::max(n, column + 1), emptyField(row));
  if (setFieldOfRowInPlace(row, buffer, field, column, false)) return true;
  // Written again because a shared row is refused before the buffer is changed.
  buffer[column] = field;
  return replaceRowWithCopy(table, r, buffer);
}

// Copy on write for a whole row, which may get a different number of columns.
bool setFieldsOfRow(Neuron* table, const std::vector<Neuron*>& fresh, uint64_t r) {
  Neuron* row = tableRow(table, r);
  if (!row || fresh.empty() || std::count(fresh.begin(), fresh.end(), nullptr)) return false;
  Ref<Neuron> keep(row);
  std::vector<Neuron*> old = row->counterChildren().value_or(std::vector<Neuron*>{});
  if (setFieldsOfRowInPlace(row, old, fresh)) return true;
  return replaceRowWithCopy(table, r, fresh);
}

// ---- typed values ----

namespace {
// Gives the atomic only if its type is exactly the one asked for. The type test is what makes the
// static_cast valid, so T and `type` must belong together.
template <typename T>
const T* valueOf(Neuron* field, uint64_t type) {
  return field && field->atomic() && field->typeOfAtomic() == type ? static_cast<const T*>(field->atomic())
                                                                     : nullptr;
}
}  // namespace

// False stands for a stored false as well as for a missing field or another type.
bool Bool(Neuron* f) {
  auto* v = valueOf<AtomicBool>(f, engine::BoolType);
  return v && v->Bool();
}
char16_t Character(Neuron* f) {
  auto* v = valueOf<AtomicCharacter>(f, engine::CharacterType);
  return v ? v->Character() : 0;
}
// Reads both integer types and keeps the 64 bits as they are: an unsigned 2^64 - 1 comes out as
// -1. Floating-point fields are not converted and give 0.
int64_t Signed(Neuron* f) {
  if (auto* v = valueOf<AtomicSigned>(f, engine::SignedType)) return v->Signed();
  if (auto* v = valueOf<AtomicUnsigned>(f, engine::UnsignedType)) return int64_t(v->Unsigned());
  return 0;
}
// The reverse of Signed: a stored -1 comes out as 18446744073709551615.
uint64_t Unsigned(Neuron* f) {
  if (auto* v = valueOf<AtomicSigned>(f, engine::SignedType)) return uint64_t(v->Signed());
  if (auto* v = valueOf<AtomicUnsigned>(f, engine::UnsignedType)) return v->Unsigned();
  return 0;
}
// A double is narrowed and can lose digits. Integer fields give 0, so read those with Signed or
// Unsigned.
float Float(Neuron* f) {
  if (auto* v = valueOf<AtomicDouble>(f, engine::DoubleType)) return float(v->Double());
  if (auto* v = valueOf<AtomicFloat>(f, engine::FloatType)) return v->Float();
  return 0;
}
double Double(Neuron* f) {
  if (auto* v = valueOf<AtomicDouble>(f, engine::DoubleType)) return v->Double();
  if (auto* v = valueOf<AtomicFloat>(f, engine::FloatType)) return double(v->Float());
  return 0;
}
Point pointOf(Neuron* f) {
  auto* v = valueOf<AtomicVector>(f, engine::VectorType);
  return v ? Point{double(v->x()), double(v->y())} : Point{};
}
// Reads the same vector type as pointOf, taking its width and height; the field does not tell
// which of the two was meant.
Size sizeOf(Neuron* f) {
  auto* v = valueOf<AtomicVector>(f, engine::VectorType);
  return v ? Size{double(v->width()), double(v->height())} : Size{};
}
// Never returns a null string, so callers need to test only for empty.
QString Text(Neuron* f) {
  QString t = f ? text(f) : QString();
  return t.isNull() ? QStringLiteral("") : t;
}
std::optional<QByteArray> Blob(Neuron* f) {
  auto* v = valueOf<AtomicBlob>(f, engine::BlobType);
  return v ? v->data() : std::nullopt;
}
// 0 for an empty blob and for a field without one; Blob returns no value for the latter.
uint64_t lengthOfBlob(Neuron* f) {
  auto* v = valueOf<AtomicBlob>(f, engine::BlobType);
  return v ? v->length() : 0;
}
// A null string tells that there was no data to decode.
QString stringWithBlobUsingEncoding(Neuron* f, uint64_t encoding) {
  std::optional<QByteArray> data = Blob(f);
  if (!data) return QString();
  return text::stringWithBytes(data->constData(), data->size(), encoding);
}
bool writeBlobToFile(Neuron* f, const QString& path, bool atomically) {
  auto* v = valueOf<AtomicBlob>(f, engine::BlobType);
  return v && v->writeToFile(path, atomically);
}

// The readers from here on need no checks of their own: fieldAtColumn gives null for a wrong row
// or column, and the value readers turn null into their default.
bool boolAtColumn(Neuron* row, uint64_t c) { return Bool(fieldAtColumn(row, c)); }
char16_t characterAtColumn(Neuron* row, uint64_t c) { return Character(fieldAtColumn(row, c)); }
int64_t signedAtColumn(Neuron* row, uint64_t c) { return Signed(fieldAtColumn(row, c)); }
uint64_t unsignedAtColumn(Neuron* row, uint64_t c) { return Unsigned(fieldAtColumn(row, c)); }
float floatAtColumn(Neuron* row, uint64_t c) { return Float(fieldAtColumn(row, c)); }
double doubleAtColumn(Neuron* row, uint64_t c) { return Double(fieldAtColumn(row, c)); }
Point pointAtColumn(Neuron* row, uint64_t c) { return pointOf(fieldAtColumn(row, c)); }
Size sizeAtColumn(Neuron* row, uint64_t c) { return sizeOf(fieldAtColumn(row, c)); }
QString textAtColumn(Neuron* row, uint64_t c) {
  // An empty field is sorted out first, so its text is never asked for.
  Neuron* f = nonEmptyFieldAtColumn(row, c);
  return f ? Text(f) : QStringLiteral("");
}
std::optional<QByteArray> blobAtColumn(Neuron* row, uint64_t c) { return Blob(fieldAtColumn(row, c)); }
QString stringWithBlobAtColumn(Neuron* row, uint64_t c, uint64_t encoding) {
  return stringWithBlobUsingEncoding(fieldAtColumn(row, c), encoding);
}
bool writeBlobAtColumn(Neuron* row, uint64_t c, const QString& path, bool atomically) {
  return writeBlobToFile(fieldAtColumn(row, c), path, atomically);
}

// ---- rows by one column ----

Neuron* rowWithColumnIsEqualToAtomic(const NeuralNet& net, uint64_t column, const engine::Atomic* atomic) {
  return atomic ? firstOf(netRowsMatching(net, column, equalTest, atomic, true)) : nullptr;
}
Neuron* rowWithColumnIsIdenticalToNeuron(const NeuralNet& net, uint64_t column, const Neuron* neuron) {
  return neuron ? firstOf(netRowsMatching(net, column, identicalTest, neuron, true)) : nullptr;
}
Neuron* rowWithColumnIsIdenticalToString(const NeuralNet& net, uint64_t column, const QString& string) {
  // The string is passed by address, which is valid because the search finishes before this call
  // returns.
  return string.isEmpty() ? nullptr : firstOf(netRowsMatching(net, column, stringTest, &string, true));
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsEqualToAtomic(const NeuralNet& net, uint64_t column,
                                                                  const engine::Atomic* atomic) {
  if (!atomic) return std::nullopt;
  return netRowsMatching(net, column, equalTest, atomic, false);
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToNeuron(const NeuralNet& net, uint64_t column,
                                                                      const Neuron* neuron) {
  if (!neuron) return std::nullopt;
  return netRowsMatching(net, column, identicalTest, neuron, false);
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToString(const NeuralNet& net, uint64_t column,
                                                                      const QString& string) {
  if (string.isEmpty()) return std::nullopt;
  return netRowsMatching(net, column, stringTest, &string, false);
}

Neuron* rowWithColumnIsEqualToAtomic(Neuron* table, uint64_t column, const engine::Atomic* atomic) {
  return atomic ? firstOf(tableRowsMatching(table, column, equalTest, atomic, true)) : nullptr;
}
Neuron* rowWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column, const Neuron* neuron) {
  return neuron ? firstOf(tableRowsMatching(table, column, identicalTest, neuron, true)) : nullptr;
}
Neuron* rowWithColumnIsIdenticalToString(Neuron* table, uint64_t column, const QString& string) {
  return string.isEmpty() ? nullptr : firstOf(tableRowsMatching(table, column, stringTest, &string, true));
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsEqualToAtomic(Neuron* table, uint64_t column,
                                                                  const engine::Atomic* atomic) {
  // A neuron that is no table is reported as no value here, whereas a table without matches gives
  // an empty list.
  if (!atomic || !isTable(table)) return std::nullopt;
  return tableRowsMatching(table, column, equalTest, atomic, false);
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column,
                                                                      const Neuron* neuron) {
  if (!neuron || !isTable(table)) return std::nullopt;
  return tableRowsMatching(table, column, identicalTest, neuron, false);
}
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToString(Neuron* table, uint64_t column,
                                                                      const QString& string) {
  if (string.isEmpty() || !isTable(table)) return std::nullopt;
  return tableRowsMatching(table, column, stringTest, &string, false);
}
uint64_t numberOfRowsWithColumnIsEqualToAtomic(Neuron* table, uint64_t column, const engine::Atomic* atomic) {
  // Builds the full list just to take its size; a neuron that is no table counts 0.
  return atomic ? tableRowsMatching(table, column, equalTest, atomic, false).size() : 0;
}
uint64_t numberOfRowsWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column, const Neuron* neuron) {
  return neuron ? tableRowsMatching(table, column, identicalTest, neuron, false).size() : 0;
}
uint64_t numberOfRowsWithColumnIsIdenticalToString(Neuron* table, uint64_t column, const QString& string) {
  return string.isEmpty() ? 0 : tableRowsMatching(table, column, stringTest, &string, false).size();
}

}  // namespace orvix::search
