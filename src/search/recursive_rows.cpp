/*
 * Walks nested tables depth first to count, test or collect the rows met, and also climbs from a
 * row to the rows holding its tables. Three walks differ in where they look for a nested table:
 * among the entries themselves, in a row's first table field, or in the field at a given column.
 * They share the idea of a Path of open tables, which must hold the root before the recursion
 * starts. The exported functions turn away missing handlers, arrays and non-tables, then run a
 * walk; the versions returning a vector or FastArray build on the matching add function. The
 * table-parent functions need no Path, as they climb just two levels.
 */
#include "search/recursive_rows.h"

#include <algorithm>

#include "search/kognar_neuron.h"

namespace orvix::search {

using engine::DendriformPool;
using engine::poolCounter;
using engine::poolNeuron;

namespace {

// swapIn comes before the pool is read. The pool pointer is dereferenced unchecked, so callers
// test atomic() or isTable first.
const DendriformPool& childrenOf(Neuron* n) {
  n->swapIn();
  return *n->childrenPool();
}
const DendriformPool& parentsOf(Neuron* n) {
  n->swapIn();
  return *n->parentsPool();
}

// The entries after the name.
std::vector<Neuron*> entriesOf(Neuron* table) {
  // Copies the pointers, so a walk iterates over a snapshot of the entries rather than over the
  // pool. Starting at 1 skips the name: children name, r1, r2 give r1, r2, and a pool of none or
  // one gives an empty vector.
  std::vector<Neuron*> out;
  const DendriformPool& children = childrenOf(table);
  for (uint64_t i = 1; i < children.count; ++i) out.push_back(poolNeuron(children, i));
  return out;
}

// The first field of an entry that is a table.
Neuron* firstTableField(Neuron* row) {
  if (row->atomic()) return nullptr;
  const DendriformPool& children = childrenOf(row);
  for (uint64_t i = 0; i < children.count; ++i)
    if (isTable(poolNeuron(children, i))) return poolNeuron(children, i);
  return nullptr;
}

// The field at a column of any entry (the row mark is not required).
Neuron* fieldAt(Neuron* row, uint64_t column) {
  if (row->atomic()) return nullptr;
  const DendriformPool& children = childrenOf(row);
  // s is the running total of the counters, so a child with counter 2 fills two columns. With
  // counters 2 and 1, columns 0 and 1 give the first child, column 2 the second, and column 3
  // falls through to null.
  uint64_t s = 0;
  for (uint64_t i = 0; i < children.count; ++i) {
    s += poolCounter(children, i);
    if (column < s) return poolNeuron(children, i);
  }
  return nullptr;
}

// The tables being walked, outermost first: a table on this path is never
// entered again.
struct Path {
  std::vector<Neuron*> tables;
  // Refuses a table already on the path, and also one that would exceed MaxCountingDepth. A
  // refusal pushes nothing, so leave may follow only a successful enter; otherwise it would pop an
  // enclosing table.
  bool enter(Neuron* table) {
    if (tables.size() >= MaxCountingDepth || std::find(tables.begin(), tables.end(), table) != tables.end())
      return false;
    tables.push_back(table);
    return true;
  }
  void leave() { tables.pop_back(); }
  bool contains(Neuron* table) const { return std::find(tables.begin(), tables.end(), table) != tables.end(); }
};

// ---- tables as rows ----

template <typename F>
void flatRows(Neuron* table, Path& path, F onRow) {
  // A refused table adds nothing: neither its rows nor the table itself reaches onRow.
  if (!path.enter(table)) return;
  for (Neuron* e : entriesOf(table)) {
    if (isTable(e)) flatRows(e, path, onRow);
    else onRow(e);
  }
  // Once left, the table may be entered again from a sibling, so a table held in two places is
  // flattened twice.
  path.leave();
}

// onRow is passed by value down the recursion, so a callback that accumulates must capture its
// total by reference, as the callers' lambdas do.
template <typename F>
void startFlat(Neuron* table, F onRow) {
  if (!isTable(table)) return;
  Path path;
  flatRows(table, path, onRow);
}

// ---- tables among the fields ----

struct FieldWalk {
  // The functions below initialise these members by position, so their order matters. A null
  // iterateHandler means descend below every row.
  RowHandler handler = nullptr;
  RowHandler iterateHandler = nullptr;
  void* context = nullptr;
  Path path;

  // Descends into the first table field of a row when it may.
  template <typename F>
  void below(Neuron* row, F f) {
    // f runs only between a successful enter and its leave; with no table field or a refused one
    // the row is simply treated as having nothing below it.
    Neuron* sub = firstTableField(row);
    if (sub && path.enter(sub)) {
      f(sub);
      path.leave();
    }
  }

  uint64_t count(Neuron* table) {
    uint64_t n = 0;
    for (Neuron* e : entriesOf(table)) {
      ++n;
      below(e, [&](Neuron* sub) { n += count(sub); });
    }
    return n;
  }

  uint64_t countAccepted(Neuron* table) {
    uint64_t n = 0;
    for (Neuron* e : entriesOf(table)) {
      // The iterate handler decides about the descent alone: a row it rejects is still offered to
      // handler afterwards. Rows below are asked before the row itself.
      if (!iterateHandler || iterateHandler(e, context)) below(e, [&](Neuron* sub) { n += countAccepted(sub); });
      n += handler(e, context) ? 1 : 0;
    }
    return n;
  }

  bool any(Neuron* table) {
    for (Neuron* e : entriesOf(table)) {
      bool found = false;
      // A hit below skips the handler for the enclosing rows. The recursion still returns through
      // below, so the path is unwound even on an early success.
      if (!iterateHandler || iterateHandler(e, context)) below(e, [&](Neuron* sub) { found = any(sub); });
      if (found || handler(e, context)) return true;
    }
    return false;
  }

  // parentsFirst moves the row itself before or after its subtree; the order among siblings stays
  // the same.
  void collect(Neuron* table, FastArray<Neuron>& out, bool parentsFirst) {
    for (Neuron* e : entriesOf(table)) {
      if (parentsFirst) out.addObject(e);
      below(e, [&](Neuron* sub) { collect(sub, out, parentsFirst); });
      if (!parentsFirst) out.addObject(e);
    }
  }

  // Leaves the root on the path, so that a row pointing back to it is not followed. A walk object
  // therefore serves one start.
  bool start(Neuron* table) { return isTable(table) && path.enter(table); }
};

// ---- a table at a column ----

struct ColumnWalk {
  uint64_t column;
  bool includingTables;
  Path path;

  uint64_t count(Neuron* table) {
    uint64_t n = 0;
    for (Neuron* e : entriesOf(table)) {
      Neuron* f = fieldAt(e, column);
      bool nested = f && isTable(f);
      bool walked = nested && path.contains(f);
      // An entry with no table at the column counts with either flag. One with a table counts
      // itself only under includingTables, even when that table is already open and adds no rows.
      if (includingTables) ++n;
      else if (!nested) ++n;
      if (nested && !walked && path.enter(f)) {
        n += count(f);
        path.leave();
      }
    }
    return n;
  }

  void collect(Neuron* table, FastArray<Neuron>& out) {
    for (Neuron* e : entriesOf(table)) {
      Neuron* f = fieldAt(e, column);
      // Covers a column past the end and an atomic entry too, as fieldAt returns null for both.
      if (!f || !isTable(f)) {
        out.addObject(e);
        continue;
      }
      // Comes before the entry is added, so an entry leading back to an open table is left out
      // with either flag, whereas count includes it under includingTables.
      if (path.contains(f)) continue;
      if (includingTables) out.addObject(e);
      if (path.enter(f)) {
        collect(f, out);
        path.leave();
      }
    }
  }
};

}  // namespace

// ---- tables as rows ----

uint64_t numberOfRecursiveRows(Neuron* table) {
  uint64_t n = 0;
  startFlat(table, [&](Neuron*) { ++n; });
  return n;
}

uint64_t numberOfRecursiveRowsUsingHandler(Neuron* table, RowHandler handler, void* context) {
  uint64_t n = 0;
  if (!handler) return 0;
  startFlat(table, [&](Neuron* row) { n += handler(row, context) ? 1 : 0; });
  return n;
}

void addRecursiveRowsToFastArray(Neuron* table, FastArray<Neuron>* array) {
  if (!array) return;
  startFlat(table, [&](Neuron* row) { array->addObject(row); });
}

FastArray<Neuron> fastRecursiveRows(Neuron* table) {
  FastArray<Neuron> out;
  addRecursiveRowsToFastArray(table, &out);
  return out;
}

std::vector<Neuron*> recursiveRows(Neuron* table) { return fastRecursiveRows(table).objects(); }

// ---- tables among the fields ----

uint64_t numberOfRecursiveRowsUsingTableFlags(Neuron* table) {
  FieldWalk walk;
  return walk.start(table) ? walk.count(table) : 0;
}

uint64_t numberOfRecursiveRowsUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, void* context) {
  FieldWalk walk{handler, nullptr, context, {}};
  // The handler is tested before the walk starts because countAccepted calls it unchecked. The
  // null iterateHandler makes the walk descend everywhere.
  return handler && walk.start(table) ? walk.countAccepted(table) : 0;
}

uint64_t numberOfRecursiveRowsUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, RowHandler iterateHandler,
                                                       void* context) {
  // A null iterateHandler gives 0 here, rather than the unrestricted descent it means inside
  // FieldWalk.
  if (!handler || !iterateHandler) return 0;
  FieldWalk walk{handler, iterateHandler, context, {}};
  return walk.start(table) ? walk.countAccepted(table) : 0;
}

bool hasRecursiveRowUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, void* context) {
  FieldWalk walk{handler, nullptr, context, {}};
  return handler && walk.start(table) && walk.any(table);
}

bool hasRecursiveRowUsingTableFlagsAndHandler(Neuron* table, RowHandler handler, RowHandler iterateHandler,
                                              void* context) {
  if (!handler || !iterateHandler) return false;
  FieldWalk walk{handler, iterateHandler, context, {}};
  return walk.start(table) && walk.any(table);
}

void addRecursiveRowsUsingTableFlagsToFastArray(Neuron* table, FastArray<Neuron>* array, bool parentsFirst) {
  FieldWalk walk;
  if (array && walk.start(table)) walk.collect(table, *array, parentsFirst);
}

FastArray<Neuron> fastRecursiveRowsUsingTableFlags(Neuron* table) {
  FastArray<Neuron> out;
  // Passing false puts the rows of a nested table ahead of the row that holds it.
  addRecursiveRowsUsingTableFlagsToFastArray(table, &out, false);
  return out;
}

std::vector<Neuron*> recursiveRowsUsingTableFlags(Neuron* table) {
  return fastRecursiveRowsUsingTableFlags(table).objects();
}

// ---- a table at a column ----

uint64_t numberOfRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables) {
  ColumnWalk walk{column, includingTables, {}};
  // The root must be on the path before counting, or a column leading back to it would be walked a
  // second time.
  if (!isTable(table) || !walk.path.enter(table)) return 0;
  return walk.count(table);
}

void addRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables, FastArray<Neuron>* array) {
  ColumnWalk walk{column, includingTables, {}};
  if (!array || !isTable(table) || !walk.path.enter(table)) return;
  walk.collect(table, *array);
}

FastArray<Neuron> fastRecursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables) {
  FastArray<Neuron> out;
  addRecursiveRowsWithColumn(table, column, includingTables, &out);
  return out;
}

std::vector<Neuron*> recursiveRowsWithColumn(Neuron* table, uint64_t column, bool includingTables) {
  return fastRecursiveRowsWithColumn(table, column, includingTables).objects();
}

// ---- table parents ----

namespace {

// The row parents of each table parent, table by table.
std::vector<std::vector<Neuron*>> tableParentGroups(Neuron* row) {
  // One group for each table parent that has parents itself; a group is empty when none of those
  // is a row. Pool counters are not read, so a holder appears once per pool entry. Keeping groups
  // apart lets hasTableParentUsingHandler stop table by table.
  std::vector<std::vector<Neuron*>> groups;
  if (!isRow(row)) return groups;
  const DendriformPool& parents = parentsOf(row);
  for (uint64_t i = 0; i < parents.count; ++i) {
    Neuron* table = poolNeuron(parents, i);
    if (!isTable(table)) continue;
    const DendriformPool& holders = parentsOf(table);
    if (holders.count == 0) continue;
    std::vector<Neuron*> group;
    for (uint64_t k = 0; k < holders.count; ++k)
      if (isRow(poolNeuron(holders, k))) group.push_back(poolNeuron(holders, k));
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace

// A row that holds two tables containing this row is listed twice, once for each table.
std::vector<Neuron*> tableParents(Neuron* row) {
  std::vector<Neuron*> out;
  for (auto& group : tableParentGroups(row)) out.insert(out.end(), group.begin(), group.end());
  return out;
}

std::optional<FastArray<Neuron>> fastTableParents(Neuron* row) {
  // No value means not a row or no parents at all; a row whose parents yield no holders gives an
  // empty array instead.
  if (!isRow(row) || row->numberOfParents() == 0) return std::nullopt;
  return FastArray<Neuron>(tableParents(row));
}

Neuron* firstTableParent(Neuron* row) {
  // Looks at the first parent and that table's first holder only, without searching on, so null
  // does not mean that tableParents is empty.
  if (!isRow(row) || parentsOf(row).count == 0) return nullptr;
  Neuron* table = poolNeuron(parentsOf(row), 0);
  if (!isTable(table) || parentsOf(table).count == 0) return nullptr;
  Neuron* holder = poolNeuron(parentsOf(table), 0);
  return isRow(holder) ? holder : nullptr;
}

bool hasTableParentUsingHandler(Neuron* row, RowHandler handler, void* context) {
  if (!handler) return false;
  bool any = false;
  for (auto& group : tableParentGroups(row))
    for (Neuron* holder : group)
      if (handler(holder, context)) {
        any = true;
        // Leaves the inner loop only: the handler is still asked about the holders of the
        // remaining tables after a match.
        break;
      }
  return any;
}

uint64_t numberOfTableParentsUsingHandler(Neuron* row, RowHandler handler, void* context) {
  if (!handler) return 0;
  uint64_t n = 0;
  for (auto& group : tableParentGroups(row))
    for (Neuron* holder : group) n += handler(holder, context) ? 1 : 0;
  return n;
}

}  // namespace orvix::search
