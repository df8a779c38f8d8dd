// Databases, tables and rows kept as container neurons of a net.
//
// A database is a container whose user flags have kind 2 in bits 0-1, a
// table kind 3, a row bit 3 (0x8); 0xB is a free table row (a table that is
// also a row of another table). Child entry 0 of a database or table is its
// name neuron (the name as the net's atomizer gives it with word mode 20 and
// string mode 148); the database's later entries are its tables, the table's
// its rows (row position p is entry p + 1). A row's children are its fields,
// in column order, with counters for runs of equal fields. The net's dummy
// neuron is the empty field that fills missing columns.
//
//   Ref<Neuron> root = createFreeTableWithName(*net, u"Root"_s);
//   Ref<Neuron> db = createDatabase(*net, {root.get()}, u"Vesmor"_s);
//   Ref<Neuron> row = createRow(*net, {title, url});
//   addRow(root.get(), row.get());
//   setFieldAtRow(root.get(), newTitle, 0, 0, true);   // copy-on-write when shared
//
// Operations answer null, false, 0, an empty list or NotFound for a null
// receiver, a receiver of the wrong kind or a missing argument, and then
// change nothing. Destroying a receiver of the wrong kind is a programming
// error (a fatal assertion). Positions are zero-based and exclude the name.
//
// Thread-safety: none; one thread changes a net at a time under the caller's
// lock (the robot's build lock or the brain's).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/atomic.h"
#include "engine/fast_array.h"
#include "engine/neural_net.h"
#include "engine/neuron.h"

namespace orvix::search {

using engine::FastArray;
using engine::NeuralNet;
using engine::Neuron;
using RowHandler = bool (*)(Neuron* row, void* context);

inline constexpr uint16_t DatabaseKind = 0x2;
inline constexpr uint16_t TableKind = 0x3;
inline constexpr uint16_t KindMask = 0x3;
inline constexpr uint16_t RowMark = 0x8;
inline constexpr uint16_t FreeTableRowMark = 0xB;

inline bool isNeuronDatabase(const Neuron* n) { return n && (n->userFlags() & KindMask) == DatabaseKind; }
inline bool isNeuronDatabaseTable(const Neuron* n) { return n && (n->userFlags() & KindMask) == TableKind; }
inline bool isNeuronDatabaseRow(const Neuron* n) { return n && (n->userFlags() & RowMark); }
inline bool isDatabase(const Neuron* n) { return isNeuronDatabase(n); }
inline bool isTable(const Neuron* n) { return isNeuronDatabaseTable(n); }
inline bool isRow(const Neuron* n) { return isNeuronDatabaseRow(n); }

// ---- link primitives ----
// Removes one count of entry `index` of a container (and the container's
// entry in the child's parents list); with cascade a child container left
// without parents is dismantled. False unless the container is an atomless
// container and the index is below its children count.
bool removeChildAtIndex(Neuron* container, uint64_t index, bool cascade);
// Replaces a container's children by the entries: the new ones are linked
// before the old ones go, so a field in both lists stays linked throughout.
bool replaceChildrenOfContainer(Neuron* container, const std::vector<Neuron*>& neurons,
                                const std::vector<uint16_t>& counters);

// ---- the net ----
void optimizeForDatabases(NeuralNet& net, bool canSwap, uint64_t cacheSize, float defaultThreshold,
                          bool atomizeWords2Strings);
// The name neuron of a name, as databases and tables keep it.
Ref<Neuron> nameNeuron(NeuralNet& net, const QString& name);
Ref<Neuron> createDatabase(NeuralNet& net, const std::vector<Neuron*>& tables, const QString& name);
Ref<Neuron> createFreeTableWithName(NeuralNet& net, const QString& name);
Ref<Neuron> createFreeTableRowWithName(NeuralNet& net, const QString& name);
uint64_t numberOfDatabaseNeuronsWithUserFlags(const NeuralNet& net, uint64_t kind);
std::vector<Neuron*> databaseNeuronsWithUserFlags(const NeuralNet& net, uint64_t kind);
inline std::vector<Neuron*> databases(const NeuralNet& net) { return databaseNeuronsWithUserFlags(net, DatabaseKind); }
inline uint64_t numberOfDatabases(const NeuralNet& net) { return numberOfDatabaseNeuronsWithUserFlags(net, DatabaseKind); }
inline std::vector<Neuron*> databaseTables(const NeuralNet& net) { return databaseNeuronsWithUserFlags(net, TableKind); }
inline uint64_t numberOfDatabaseTables(const NeuralNet& net) {
  return numberOfDatabaseNeuronsWithUserFlags(net, TableKind);
}
Neuron* databaseWithName(const NeuralNet& net, const QString& name, bool caseInsensitive = false);
Neuron* databaseWithID(const NeuralNet& net, uint32_t id);
Neuron* tableWithID(const NeuralNet& net, uint32_t id);
Neuron* rowWithID(const NeuralNet& net, uint32_t id);
std::vector<Neuron*> rows(const NeuralNet& net);
uint64_t numberOfRows(const NeuralNet& net);
Neuron* rowUsingHandler(const NeuralNet& net, RowHandler handler, void* context);
std::vector<Neuron*> rowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context);
std::optional<FastArray<Neuron>> fastRowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context);
uint64_t numberOfRowsUsingHandler(const NeuralNet& net, RowHandler handler, void* context);

// ---- databases ----
QString nameOfDatabase(Neuron* db);
inline QString copyOfNameOfDatabase(Neuron* db) { return nameOfDatabase(db); }
bool nameOfDatabaseIsEqualToString(Neuron* db, const QString& name);
bool setNameOfDatabase(Neuron* db, const QString& name);
// Destroys the database and every table it holds (also tables other
// databases share).
void destroyDatabase(Neuron* db);
uint64_t numberOfDatabaseTables(Neuron* db);
std::vector<Neuron*> databaseTables(Neuron* db);
bool addTable(Neuron* db, Neuron* table);
Neuron* tableAtPos(Neuron* db, uint64_t pos);
bool removeTableAtPos(Neuron* db, uint64_t pos);
uint64_t positionOfTable(Neuron* db, Neuron* table);
uint64_t positionOfTableWithName(Neuron* db, const QString& name, bool caseInsensitive = false);
Neuron* tableWithName(Neuron* db, const QString& name, bool caseInsensitive = false);

// ---- tables ----
QString nameOfTable(Neuron* table);
inline QString copyOfNameOfTable(Neuron* table) { return nameOfTable(table); }
bool nameOfTableIsEqualToString(Neuron* table, const QString& name);
bool setNameOfTable(Neuron* table, const QString& name);
// Puts a name in front without removing anything (for a table without one).
bool insertNameOfTable(Neuron* table, const QString& name);
// Destroys the table and its rows (a nested table is only taken apart).
void destroyTable(Neuron* table);
std::vector<Neuron*> databasesOfTable(Neuron* table);
Neuron* firstDatabase(Neuron* table);
Neuron* database(Neuron* table);
uint64_t positionInFirstDatabase(Neuron* table);
uint64_t positionInDatabase(Neuron* table);
bool removeFromDatabases(Neuron* table);
bool addRow(Neuron* table, Neuron* row);
bool insertRow(Neuron* table, Neuron* row, uint64_t pos);
bool setRow(Neuron* table, Neuron* row, uint64_t pos);
uint64_t positionOfRow(Neuron* table, Neuron* row);
Neuron* rowAtPos(Neuron* table, uint64_t pos);
bool removeRowAtPos(Neuron* table, uint64_t pos, bool continuous);
// Removes every entry that refers to the row; false when there was none.
bool removeRow(Neuron* table, Neuron* row, bool continuous);
bool removeAllRows(Neuron* table);
uint64_t numberOfRows(Neuron* table);
std::vector<Neuron*> rows(Neuron* table);
FastArray<Neuron> fastRows(Neuron* table);
Neuron* rowWithTableNamed(Neuron* table, const QString& name, bool caseInsensitive = false);
Neuron* rowUsingHandler(Neuron* table, RowHandler handler, void* context);
std::optional<std::vector<Neuron*>> rowsUsingHandler(Neuron* table, RowHandler handler, void* context);
uint64_t numberOfRowsUsingHandler(Neuron* table, RowHandler handler, void* context);

// ---- rows in tables ----
std::vector<Neuron*> allTables(Neuron* row);
Neuron* firstTable(Neuron* row);
Neuron* tableOfRow(Neuron* row);
uint64_t positionInFirstTable(Neuron* row);
uint64_t positionInTable(Neuron* row);
bool removeFromTables(Neuron* row);

// ---- rows and fields ----
// A row over the fields (which may lie in other nets of the brain); with
// lookup an existing row of exactly these fields is answered.
Ref<Neuron> createRow(NeuralNet& net, const std::vector<Neuron*>& fields, bool lookup = true);
Ref<Neuron> createRow(NeuralNet& net, Neuron* const* fields, uint64_t count, bool lookup = true);
Neuron* emptyField(NeuralNet& net);
Neuron* emptyField(Neuron* neuron);
// A field that has children or a value.
bool isNonEmptyField(const Neuron* field);
// True when the row's parents counters sum to more than 1.
bool isSharedRow(Neuron* row);
std::vector<Neuron*> fields(Neuron* row);
uint64_t numberOfFields(Neuron* row);
Neuron* fieldAtColumn(Neuron* row, uint64_t column);
Neuron* nonEmptyFieldAtColumn(Neuron* row, uint64_t column);
// In place; fills up to the column with empty fields; false for a shared row.
bool setField(Neuron* row, Neuron* field, uint64_t column, bool fillWithEmptyFields = true);
// In place even when shared: every table holding the row sees the change.
bool setFieldInAllRows(Neuron* row, Neuron* field, uint64_t column, bool fillWithEmptyFields = true);
bool setFields(Neuron* row, const std::vector<Neuron*>& fields);
bool validateNumberOfFields(Neuron* row, uint64_t n);
Ref<Neuron> duplicateRow(Neuron* row);
void destroyRow(Neuron* row);

// ---- fields through a table (row r is entry r + 1) ----
Neuron* fieldAtRow(Neuron* table, uint64_t r, uint64_t column);
Neuron* nonEmptyFieldAtRow(Neuron* table, uint64_t r, uint64_t column);
std::vector<Neuron*> fieldsAtColumn(Neuron* table, uint64_t column);
std::vector<Neuron*> nonEmptyFieldsAtColumn(Neuron* table, uint64_t column);
// In place when the row is not shared, else the table gets a changed copy
// (or an existing equal row) at the same position.
bool setFieldAtRow(Neuron* table, Neuron* field, uint64_t r, uint64_t column, bool fillWithEmptyFields = true);
bool setFieldsOfRow(Neuron* table, const std::vector<Neuron*>& fields, uint64_t r);

// ---- typed values: of a field, or of a row's column ----
bool Bool(Neuron* field);
char16_t Character(Neuron* field);
int64_t Signed(Neuron* field);
uint64_t Unsigned(Neuron* field);
float Float(Neuron* field);
double Double(Neuron* field);
struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
Point pointOf(Neuron* field);
Size sizeOf(Neuron* field);
QString Text(Neuron* field);
std::optional<QByteArray> Blob(Neuron* field);
uint64_t lengthOfBlob(Neuron* field);
QString stringWithBlobUsingEncoding(Neuron* field, uint64_t encoding);
bool writeBlobToFile(Neuron* field, const QString& path, bool atomically);

bool boolAtColumn(Neuron* row, uint64_t column);
char16_t characterAtColumn(Neuron* row, uint64_t column);
int64_t signedAtColumn(Neuron* row, uint64_t column);
uint64_t unsignedAtColumn(Neuron* row, uint64_t column);
float floatAtColumn(Neuron* row, uint64_t column);
double doubleAtColumn(Neuron* row, uint64_t column);
Point pointAtColumn(Neuron* row, uint64_t column);
Size sizeAtColumn(Neuron* row, uint64_t column);
// The field's text; "" for a missing or empty field.
QString textAtColumn(Neuron* row, uint64_t column);
inline QString copyOfTextAtColumn(Neuron* row, uint64_t column) { return textAtColumn(row, column); }
std::optional<QByteArray> blobAtColumn(Neuron* row, uint64_t column);
QString stringWithBlobAtColumn(Neuron* row, uint64_t column, uint64_t encoding);
bool writeBlobAtColumn(Neuron* row, uint64_t column, const QString& path, bool atomically);

// ---- rows by one column ----
// Equal (isEqualToAtomic), identical (the very neuron) or spelling exactly
// the string; a net walks its container pool, a table its entries.
Neuron* rowWithColumnIsEqualToAtomic(const NeuralNet& net, uint64_t column, const engine::Atomic* atomic);
Neuron* rowWithColumnIsIdenticalToNeuron(const NeuralNet& net, uint64_t column, const Neuron* neuron);
Neuron* rowWithColumnIsIdenticalToString(const NeuralNet& net, uint64_t column, const QString& string);
std::optional<std::vector<Neuron*>> rowsWithColumnIsEqualToAtomic(const NeuralNet& net, uint64_t column,
                                                                  const engine::Atomic* atomic);
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToNeuron(const NeuralNet& net, uint64_t column,
                                                                      const Neuron* neuron);
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToString(const NeuralNet& net, uint64_t column,
                                                                      const QString& string);
Neuron* rowWithColumnIsEqualToAtomic(Neuron* table, uint64_t column, const engine::Atomic* atomic);
Neuron* rowWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column, const Neuron* neuron);
Neuron* rowWithColumnIsIdenticalToString(Neuron* table, uint64_t column, const QString& string);
std::optional<std::vector<Neuron*>> rowsWithColumnIsEqualToAtomic(Neuron* table, uint64_t column,
                                                                  const engine::Atomic* atomic);
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column,
                                                                      const Neuron* neuron);
std::optional<std::vector<Neuron*>> rowsWithColumnIsIdenticalToString(Neuron* table, uint64_t column,
                                                                      const QString& string);
uint64_t numberOfRowsWithColumnIsEqualToAtomic(Neuron* table, uint64_t column, const engine::Atomic* atomic);
uint64_t numberOfRowsWithColumnIsIdenticalToNeuron(Neuron* table, uint64_t column, const Neuron* neuron);
uint64_t numberOfRowsWithColumnIsIdenticalToString(Neuron* table, uint64_t column, const QString& string);

// Text cache hooks of neurons: no neuron keeps one.
inline QString nonIndexedString(const Neuron*) { return QString(); }
inline void setNonIndexedString(Neuron*, const QString&) {}

}  // namespace orvix::search
