// The arithmetic under views, tables and outlines, as pure functions: the
// size of a snapshot for a thumbnail, which siblings follow a moved view,
// zoom steps, the rows a visible rectangle touches, fitting columns to a
// width, page breaks on row boundaries, moving rows, the minimum cover of a
// selection in a tree and the content rectangle of a tab view.
//
// Coordinates are Qt's: y grows downwards.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvix::ui {

// --- Views ------------------------------------------------------------------------------

// The fourth root of 2 in single precision: one zoom step.
inline constexpr double ZoomFactor = 1.1892070770263672;

// The size of a snapshot of a rect×rectH area for a thumbnail of thumb:
// the area's size rounded up when it fits, else scaled down to fit keeping
// its proportions (rounded down); never below 1×1.
QSizeF snapshotSizeForThumb(const QSizeF& rect, const QSizeF& thumb);

// A sibling of a view, as moveViewsOriginDeltaY sees it.
struct SiblingFrame {
  QRectF frame;
  bool helpButton = false;  // help buttons never move
};
// Indexes of the siblings that move with a view when it grows or goes: every
// sibling whose top edge lies more than 2 points below the view's top edge,
// help buttons excepted.
std::vector<int> siblingsToShift(const QRectF& view, const std::vector<SiblingFrame>& siblings);

// --- Tables --------------------------------------------------------------------------------

// Rows touched by a visible band from y with height h, for rows of the given
// height and vertical spacing: {first, count}. The pitch is the integer part
// of height + spacing; count 0 for a pitch below 1.
struct RowRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const RowRange&) const = default;
};
RowRange visibleRange(double y, double height, double rowHeight, double spacing);

struct ColumnWidth {
  double width = 0;
  double minWidth = 0;
  double maxWidth = 1e9;
};
// Column widths that fill a visible width: n ≥ 2 columns share the rest
// (visible − spacing·(n−1) − sum) one by one, each its share rounded to
// the nearest integer with ties to even, clamped to its limits, the refused
// part flowing on to the next ones; the last one takes the remainder. One
// column takes the visible width clamped. With onlyGrow, nothing changes
// unless the visible width exceeds what the columns need. Returns the new
// widths, or nothing when nothing changes.
std::optional<std::vector<double>> sizeColumnsToFit(const std::vector<ColumnWidth>& columns, double spacing,
                                                    double visibleWidth, bool onlyGrow);

// The bottom of a printed page moved up to a row boundary: pitch =
// (rowHeight + spacing) · scale, where scale = tableWidth / imageableWidth
// when the imageable width is larger, else 1.
double adjustPageBottom(double top, double bottom, double rowHeight, double spacing, double tableWidth,
                        double imageableWidth);

// Moves the objects at rows so that they stand together at target; rows out
// of range are counted (below the target) but move nothing. Objects are
// compared by identity (same position in the input). Returns the new rows,
// or nothing for a negative target or no rows.
template <typename T>
std::optional<std::vector<int>> moveObjectsAtIndexes(std::vector<T>& objects, const std::vector<int64_t>& rows,
                                                     int64_t target) {
  if (target < 0 || rows.empty()) return std::nullopt;
  std::vector<size_t> moving;
  int64_t below = 0;
  std::vector<bool> taken(objects.size(), false);
  for (int64_t r : rows) {
    if (r >= 0 && r < int64_t(objects.size()) && !taken[size_t(r)]) {
      moving.push_back(size_t(r));
      taken[size_t(r)] = true;
    }
    if (r < target) ++below;
  }
  std::vector<T> moved;
  moved.reserve(moving.size());
  for (size_t i : moving) moved.push_back(objects[i]);
  std::vector<T> rest;
  rest.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i)
    if (!taken[i]) rest.push_back(std::move(objects[i]));
  std::vector<int> result;
  int64_t at = target - below;
  for (T& o : moved) {
    const int64_t pos = std::clamp<int64_t>(at, 0, int64_t(rest.size()));
    rest.insert(rest.begin() + pos, std::move(o));
    result.push_back(int(pos));
    ++at;
  }
  objects = std::move(rest);
  return result;
}

// The selected items none of whose ancestors is selected: `items` in row
// order (top to bottom), `parent` gives an item's parent (a null item at the
// top). Linear in items × depth.
template <typename Item, typename ParentFn>
std::vector<Item> minimumCover(const std::vector<Item>& items, ParentFn parent) {
  std::vector<Item> result;
  QSet<Item> covered;
  covered.reserve(qsizetype(items.size()));
  for (const Item& item : items) {
    bool inside = false;
    for (Item p = parent(item); p != Item(); p = parent(p)) {
      if (covered.contains(p)) {
        inside = true;
        break;
      }
    }
    if (inside) continue;
    result.push_back(item);
    covered.insert(item);
  }
  return result;
}

// --- Tab views --------------------------------------------------------------------------

enum class TabPosition { Top, Bottom, None };
// The content rectangle of a borderless tab view: the whole frame without
// tabs; under the tab strip (from the content's top) or above it otherwise.
// `content` is the content rectangle a framed tab view would give.
QRectF borderlessTabContentRect(TabPosition position, const QRectF& content, const QSizeF& frame);

}  // namespace orvix::ui
