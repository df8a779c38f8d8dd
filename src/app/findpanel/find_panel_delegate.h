// What the find panel, its search field and its View Options panel call on
// their surroundings: the application controller (FindPanelDelegate) and
// the result data source (FindResultSource). Every operation has a do-
// nothing default, so the panel runs with either missing; the controller
// and the result model implement what they offer.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>

class QAbstractItemModel;
class QItemSelectionModel;
class QMimeData;

namespace orvix::app {

class FindPanelDelegate {
 public:
  virtual ~FindPanelDelegate() = default;

  // ---- the search field ----
  // The field's action: a search for the text (live search sends it while
  // the user types, otherwise on Return).
  virtual void performSearch(const QString& /*query*/) {}
  // Optional veto of clearing the field; the controller clears the results
  // in didClearFindField.
  virtual bool shouldClearFindField() { return true; }
  virtual void didClearFindField() {}
  virtual void didChangeDropMode(bool /*dropMode*/) {}
  // The live-update switch was clicked (the controller inverts live update
  // and tells the field).
  virtual void setLiveUpdate(bool /*yes*/) {}
  // The completion of the word being typed, asked with its wildcard ("b?*"
  // for one letter, "bar*"); null for none.
  virtual QString completionForWildcard(const QString& /*wildcard*/) { return QString(); }

  // ---- the panel ----
  virtual void attach() {}
  virtual void toggleAutoHideAttached() {}
  // The panel opened (the controller loads the index now) or closed (it
  // swaps the index out of memory).
  virtual void panelDidOpen() {}
  virtual void unloadBrain() {}
  virtual void goBack() {}
  virtual void goForward() {}
  // Drops for see-also: whether the dragged data can start a lookup, and
  // starting it.
  virtual bool canPerformRelated(const QMimeData* /*data*/) { return false; }
  virtual bool performRelated(const QMimeData* /*data*/) { return false; }
  // Whether this application holds the focus (the radar runs only while
  // another application is in front).
  virtual bool isApplicationActive() const { return true; }

  // ---- View Options ----
  virtual void didChangeEnabledTypeMask(uint32_t /*mask*/) {}
  virtual void didSelect(bool /*selected*/, uint32_t /*typeMask*/) {}
  virtual uint64_t numberOfItemsForKey(const QString& /*key*/) { return 0; }
  virtual void toggleIconPreviews() {}
  virtual void toggleAdditionalDetails() {}
  virtual void didChangeRelevancy(double /*value*/) {}
  virtual void didChangeSorting(int /*tag*/) {}
};

// The installed result list as the panel asks it: the resolved document
// URLs of its selected results (rows that are no results, or results
// without a document, are skipped).
class ResultListSelection {
 public:
  virtual ~ResultListSelection() = default;
  virtual QList<QUrl> resolvedDocumentURLs() const = 0;
};

// The preview pane as the panel drives it: the message it shows without a
// result ("No results", "No result selected"; null: its own default) and
// dropping the result it shows.
class ResultPreviewPane {
 public:
  virtual ~ResultPreviewPane() = default;
  virtual void setMessage(const QString& message) = 0;
  virtual void clearResult() = 0;
};

// The result data source as the panel uses it; the list shows `model()`.
class FindResultSource {
 public:
  virtual ~FindResultSource() = default;
  virtual QAbstractItemModel* model() { return nullptr; }
  virtual void reloadResults() {}
  virtual void loadResultsAndScroll(bool /*scroll*/, const QString& /*category*/) {}
  virtual void appendDictionaries(const QList<QVariantMap>& /*dictionaries*/, const QString& /*category*/,
                                  uint32_t /*typeMask*/) {}
  virtual uint32_t typeMask() const { return 0; }
  virtual bool isEmpty() const { return true; }
  virtual QList<QUrl> resolvedDocumentURLs(const QItemSelectionModel* /*selection*/) const { return {}; }
};

}  // namespace orvix::app
