// Nested tables: rows collected through tables that are rows of other tables,
// through tables held among a row's fields, or through a table in one
// column; and, the other way, the table parents of a row.
//
// Walks start at a table and visit its entries after the name, in order,
// depth first; every entry is treated as a row. A table that is already
// being walked further up (a table that contains itself, directly or through
// a chain of rows) is never entered again, so every walk ends; such an entry
// counts as what it would be without its table (a row of the field walks,
// nothing in the tables-as-rows walk).
//
//   uint64_t n = numberOfRecursiveRows(root);          // nested tables flattened
//   FastArray<Neuron> all = fastRecursiveRowsUsingTableFlags(root);
//
// Thread-safety: read-only; callers hold the net's or brain's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/fast_array.h"
#include "engine/neuron.h"
#include "search/database_tables.h"

namespace orvix::search {

// ---- tables as rows ----
uint64_t numberOfRecursiveRows(Neuron* table);
// Rows (not tables) the handler accepts; 0 for no handler.
uint64_t numberOfRecursiveRowsUsingHandler(Neuron* table, RowHandler handler, void* context);
std::vector<Neuron*> recursiveRows(Neuron* table);
FastArray<Neuron> fastRecursiveRows(Neuron* table);
void addRecursiveRowsToFastArray(Neuron* table, FastArray<Neuron>* array);

// ---- tables among the fields (the first table field of each row) ----
uint64_t numberOfRecursiveRowsUsingTableFlags(Neuron* table);
uint64_t numberOfRecursiveRowsUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, void* context);
// Descends below a row only when iterateHandler accepts it.
uint64_t numberOfRecursiveRowsUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, RowHandler iterateHandler,
                                                       void* context);
bool hasRecursiveRowUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, void* context);
bool hasRecursiveRowUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, RowHandler iterateHandler,
                                              void* context);
// Each row after the rows below it.
std::vector<Neuron*> recursiveRowsUsingTableFlags(Neuron* table);
FastArray<Neuron> fastRecursiveRowsUsingTableFlags(Neuron* table);
void addRecursiveRowsUsingTableFlagsToFastArray(Neuron* table, FastArray<Neuron>* array, bool parentsFirst);

// ---- a table at a column ----
uint64_t numberOfRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables);
std::vector<Neuron*> recursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables);
FastArray<Neuron> fastRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables);
void addRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables, FastArray<Neuron>* array);

// ---- table parents of a row: the rows holding a table that holds the row ----
std::vector<Neuron*> tableParents(Neuron* row);
std::optional<FastArray<Neuron>> fastTableParents(Neuron* row);
Neuron* firstTableParent(Neuron* row);
bool hasTableParentUsingHandler(Neuron* row, RowHandler handler, void* context);
uint64_t numberOfTableParentsUsingHandler(Neuron* row, RowHandler handler, void* context);

}  // namespace orvix::search
