// IFindPanel: what the application controller and the result list call on
// the find panel (and, through it, on its search field and its View Options
// panel). The panel is the Qt widget in src/app/findpanel; the controller
// and the result model hold it through this interface only.
//
//   IFindPanel* panel = ...;
//   panel->loadResultsAndScroll(false, QString(), true, QString());
//   panel->searchField()->setRelatedMode(url, QString());
//   panel->filterPanel()->setEnabledForTypeMask(true, kEnginesTypeMask);
//
// Main thread only, except the progress setters of IFindField, which may be
// called from the index loader's thread.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>

namespace orvix::app {

// The type masks the panel files lookup results under (kPellagonTypeMask,
// kWebTypeMask, kEnginesTypeMask) are the result model's
// (app/base/result_data_source_interface.h).

// The two-mode search field at the top of the panel. It is also the index
// loader's progress object (minimum, maximum, value as doubles).
class IFindField {
 public:
  virtual ~IFindField() = default;

  // Search mode: editable; the string (when given) becomes the text.
  virtual void setSearchMode(const QString& string) = 0;
  // Related (drop) mode: read-only, naming the item (URL may be empty).
  virtual void setRelatedMode(const QUrl& url, const QString& displayString) = 0;
  virtual void setURL(const QUrl& url, const QString& displayString) = 0;
  virtual QUrl URL() const = 0;
  // Stores "DropMode" and tells the controller didChangeDropMode.
  virtual bool isDropMode() const = 0;
  virtual void setDropMode(bool yes) = 0;
  virtual QString stringValue() const = 0;

  virtual bool liveUpdate() const = 0;
  virtual void setLiveUpdate(bool yes) = 0;
  virtual bool indexNotAvailable() const = 0;
  virtual void setIndexNotAvailable(bool yes) = 0;
  // Re-reads "LiveSearch" (the settings call it when it changes).
  virtual void updateLiveSearch() = 0;
  virtual void setEnabled(bool yes) = 0;
  // Makes the field the panel's focus (first responder).
  virtual void makeFirstResponder() = 0;

  // ---- progress of the index load; callable from any thread ----
  virtual void setMinValue(double value) = 0;
  virtual void setMaxValue(double value) = 0;
  virtual void setDoubleValue(double value) = 0;
  virtual void incrementBy(double delta) = 0;
  virtual double doubleValue() const = 0;
  virtual void hideProgress() = 0;
};

// The View Options balloon: display options and the enabled categories.
class IFilterPanel {
 public:
  virtual ~IFilterPanel() = default;
  // The categories present in the results.
  virtual uint32_t typeMask() const = 0;
  // Unless forced, an unchanged mask keeps a manually changed enabled mask;
  // otherwise enabled = mask AND the settings' selected type mask.
  virtual void setTypeMask(uint32_t mask, bool force) = 0;
  virtual bool isTypeMaskEnabled(uint32_t mask) const = 0;
  // Sets or clears the bits, then tells the controller
  // didChangeEnabledTypeMask and didSelect(flag, mask).
  virtual void setEnabledForTypeMask(bool flag, uint32_t mask) = 0;
  // The two option check boxes follow "IconPreviews" and "AdditionalDetails".
  virtual void didChangeSettings() = 0;
  virtual bool isVisible() const = 0;
  virtual void orderOut() = 0;
};

class IFindPanel {
 public:
  virtual ~IFindPanel() = default;

  virtual IFindField* searchField() = 0;
  virtual IFilterPanel* filterPanel() = 0;

  // ---- results (the controller, the lookups) ----
  // Reloads the data source, hands the filter panel its type mask (OR the
  // filter panel's own unless `update`), refreshes the selection and sizes
  // the panel to the rows.
  virtual void reloadResultsAndUpdateTypeMask(bool update) = 0;
  // The data source's loadResultsAndScroll; `error` becomes the preview's
  // message when the list is empty (shown when non-empty); then resize.
  virtual void loadResultsAndScroll(bool scroll, const QString& error, bool updateTypeMask,
                                    const QString& category) = 0;
  // Appends lookup dictionaries under a category and reloads (nothing for
  // an empty list).
  virtual void addDictionaries(const QList<QVariantMap>& dictionaries, const QString& category,
                               uint32_t typeMask) = 0;
  // Lookup callbacks: sibling records under "Pellagon" (0x100000), the
  // "results" of a related-pages query under "Web" (0x40000000) and of a
  // search-engine query under "Engines" (0x80000000).
  virtual void didLookupContentsInPellagon(const QList<QVariantMap>& records) = 0;
  virtual void didQueryRelated(const QVariantMap& answer) = 0;
  virtual void didQueryTerm(const QVariantMap& answer) = 0;
  // The resolved document URLs of the selected results.
  virtual QList<QUrl> documentURLs() const = 0;
  // Sizes the panel to the list's rows (10..80 rows, shrinking to fit).
  virtual void resize() = 0;
  virtual void showPreview() = 0;
  virtual void hidePreview() = 0;

  // ---- history ----
  virtual void setBackEnabled(bool yes) = 0;
  virtual void setForwardEnabled(bool yes) = 0;

  // ---- opening, closing, attaching ----
  // Opens the panel under the status item (or where the pointer was when
  // no tray reports its place). `dropMode` opens it without taking focus.
  virtual void open(bool dropMode) = 0;
  // The one way to close: unloads the index, fades out, closes the filter
  // panel.
  virtual void orderOut() = 0;
  virtual bool isVisible() const = 0;
  virtual bool isAttached() const = 0;
  virtual void setAttached(bool attached) = 0;
  // Re-applies the window level ("KeepInFront").
  virtual void updateLevel() = 0;
  // The application lost the focus (`force`: it resigned active).
  virtual void windowDidDeactivate(bool force) = 0;
  virtual void toggleFilterPanel() = 0;
  // Live see-also may look at the front application now: the panel shows,
  // in see-also mode, nothing is being dropped, and another application is
  // active.
  virtual bool canPerformLiveUpdate() const { return false; }
};

}  // namespace orvix::app
