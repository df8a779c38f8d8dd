// What the find controller asks of the parts around it: the find panel with
// its field, list, view options and accessibility reader; the live result
// list (the data source); the index; and the application (beeps,
// activation, windows, the robot). Each base does nothing or answers "no",
// so the controller runs with any of them missing; the panel and result
// list of the application implement them over their own classes.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <optional>

#include "engine/signal_neuron.h"

class QAction;
class QObject;

namespace orvix::storage {
class SimpleVesmor;
}

namespace orvix::app {

// The find panel, its search field, view options and history.
class FindPanelPort {
 public:
  virtual ~FindPanelPort() = default;
  // ---- the window ----
  virtual bool isVisible() const { return false; }
  virtual bool isAttached() const { return false; }
  virtual void setAttached(bool) {}
  // Whether the status item's window is on a screen (the panel can hang under it).
  virtual bool statusWindowIsOnScreen() const { return false; }
  virtual void resize() {}
  virtual void orderOut() {}
  virtual void orderFrontRegardless() {}
  virtual void makeKeyAndOrderFront() {}
  // The status item opens the panel; `activate` only in search mode.
  virtual void willOpenWindow() {}
  virtual void shouldOpenWindow(bool /*activate*/, float /*fractionOfWidth*/) {}
  virtual bool autoHide() const { return false; }
  // The window is the panel's own: the panel itself, or a window of it (a
  // dialog over it, its view options).
  virtual bool isPanelWindow(const QObject* /*window*/) const { return false; }
  virtual bool autoHideAttached() const { return false; }
  virtual void setAutoHideAttached(bool) {}
  virtual void windowDidDeactivate(bool) {}
  // ---- the field ----
  virtual QString searchText() const { return QString(); }
  virtual void setSearchText(const QString&) {}
  // See-also (drop) mode; the search mode with a text; the see-also mode
  // showing its source (a URL or a text) or a display string.
  virtual bool isDropMode() const { return false; }
  virtual void setDropMode(bool) {}
  virtual void setSearchMode(const QString&) {}
  virtual void setRelatedMode(const QVariant& /*source*/, const QString& /*display*/) {}
  virtual bool searchFieldIsFirstResponder() const { return false; }
  virtual void makeSearchFieldFirstResponder() {}
  virtual void clearFirstResponder() {}
  virtual void setLiveUpdate(bool) {}
  // ---- the list ----
  virtual void loadResultsAndScroll(bool /*scroll*/, const QString& /*emptyText*/, bool /*updateTypeMask*/,
                                    const QString& /*category*/) {}
  virtual void reloadResultsAndUpdateTypeMask(bool) {}
  virtual void hidePreview() {}
  virtual bool displaysPreview() const { return false; }
  virtual bool iconPreviews() const { return false; }
  virtual void setIconPreviews(bool) {}
  virtual bool additionalDetails() const { return false; }
  virtual void setAdditionalDetails(bool) {}
  // ---- view options ----
  virtual bool isFilterPanelVisible() const { return false; }
  virtual void toggleFilterPanel() {}
  virtual bool isTypeMaskEnabled(uint32_t) const { return false; }
  virtual void setEnabledForTypeMask(bool, uint32_t) {}
  virtual void filterPanelDidChangeSettings() {}
  // ---- history ----
  virtual void didPerformSearch(const QString& /*query*/) {}
  virtual void addLastSearchToHistory(const QString& /*query*/) {}
  virtual void didPerformRelated(const QVariant& /*source*/, const QString& /*display*/) {}
  // The history item shown now: a QString (a search), a QUrl, or invalid.
  virtual QVariant currentItem() const { return QVariant(); }
  virtual bool canGoBack() const { return false; }
  virtual bool canGoForward() const { return false; }
  // ---- live see-also ----
  // The panel is visible, not inside a drop, in see-also mode, and the
  // application is not the active one.
  virtual bool canPerformLiveUpdate() const { return false; }
  // ---- web answers ----
  // The search engines' cached answer for a term (null while a background
  // query starts); the web's answer about a referrer likewise.
  virtual std::optional<QVariantList> queryTerm(const QString&) { return std::nullopt; }
  virtual std::optional<QVariantList> queryReferrer(const QString&) { return std::nullopt; }
  // The referrer text web search is asked about for a page (the web
  // library's rule, web::validatedReferrer), or null.
  virtual QString validatedReferrer(const QUrl& url) const;
  // Appends lookup answers to the list under a category and reloads.
  virtual void addDictionaries(const QVariantList&, const QString& /*category*/, uint32_t /*typeMask*/) {}
};

// The live result data source.
class ResultListPort {
 public:
  virtual ~ResultListPort() = default;
  // Empties the list first; null: no results.
  virtual void setResults(const std::optional<search::SignalNeuronArray>&) {}
  virtual void appendResults(const search::SignalNeuronArray&) {}
  virtual void removeAll() {}
  virtual void setSearchString(const QString&) {}
  virtual void setAdditionalTypeMask(uint32_t) {}
  // The category keys of the list's root items ("Engines", "Web", …).
  virtual QStringList rootItems() const { return {}; }
  // The list holds that category and no other.
  virtual bool containsOnlyCategory(const QString& key) const {
    const QStringList roots = rootItems();
    return roots.size() == 1 && roots.first() == key;
  }
  virtual void appendDictionaries(const QVariantList&, const QString& /*category*/, uint32_t /*typeMask*/) {}
  // Each answers whether the list changed.
  virtual bool didChangeCategoryOrder() { return false; }
  virtual bool didChangeCategories() { return false; }
  virtual bool setEnabledTypeMask(uint32_t) { return false; }
  virtual bool setRelevancy(double) { return false; }
  virtual bool setSorting(int) { return false; }
};

// The index as the application holds it.
class IndexProvider {
 public:
  virtual ~IndexProvider() = default;
  virtual storage::SimpleVesmor* vesmor() const = 0;
  // The index has finished loading at least once.
  virtual bool didLoadBrain() const = 0;
  // Starts a pending delayed load now.
  virtual void loadBrainNow() {}
};

// The application around the controller.
class FindApplicationPort {
 public:
  virtual ~FindApplicationPort() = default;
  virtual void beep() {}
  virtual bool isHidden() const { return false; }
  virtual bool isActive() const { return false; }
  virtual void activateIgnoringOtherApps() {}
  virtual void orderFrontPreferencesPanel() {}
  virtual void orderFrontVisiblePreferencesPanel() {}
  virtual void reselectGeneralPaneIfCurrent() {}
  virtual void orderFrontAboutPanel() {}
  virtual void bugReport() {}
  virtual void welcome(bool /*accessibilityTrusted*/) {}
  // The desktop's settings (accessibility); nothing where there is none.
  virtual void openSystemSettings() {}
  virtual bool isUpdatingIndex() const { return false; }
  virtual bool userCancelledIndexing() const { return false; }
  // The top-level window of the Quick Look panel, when one is shown.
  virtual QObject* quickLookPanel() const { return nullptr; }
  // The update check's own menu item validation.
  virtual bool validateCheckVersionMenuItem(QAction&) { return true; }
};

}  // namespace orvix::app
