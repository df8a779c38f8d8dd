// The find panel's seams over the sibling interfaces: the search
// controller (IFindController) as the panel's FindPanelDelegate, and the
// result model (IResultDataSource) as its FindResultSource. What the
// controller's interface does not carry (the index load and unload, item
// counts, history buttons, whether the application is active, the drop-mode
// change) is handed in as functions; a missing one does nothing.
//
//   ControllerPanelDelegate delegate(&controller);
//   delegate.onPanelDidOpen = [&] { findDelegate.loadBrainNow(); };
//   DataSourceResultSource source(&dataSource);
//   FindPanel panel(Settings::standard(), &delegate, &source);
#pragma once

#include <QGuiApplication>
#include <functional>

#include "app/findpanel/find_panel_delegate.h"
#include "app/base/result_data_source_interface.h"
#include "app/base/find_controller_interface.h"

namespace orvix::app {

class ControllerPanelDelegate : public FindPanelDelegate {
 public:
  explicit ControllerPanelDelegate(IFindController* controller) : controller_(controller) {}

  // The controller reads the field itself.
  void performSearch(const QString&) override { controller_->performSearch(FindSender::User); }
  void didClearFindField() override { controller_->didClearFindField(); }
  void didChangeDropMode(bool dropMode) override {
    if (onDidChangeDropMode) onDidChangeDropMode(dropMode);
  }
  void setLiveUpdate(bool yes) override { controller_->setLiveUpdate(yes); }
  QString completionForWildcard(const QString& wildcard) override { return controller_->completionForWildcard(wildcard); }
  void attach() override { controller_->attach(); }
  void toggleAutoHideAttached() override { controller_->toggleAutoHideAttached(); }
  void panelDidOpen() override {
    if (onPanelDidOpen) onPanelDidOpen();
  }
  void unloadBrain() override {
    if (onUnloadBrain) onUnloadBrain();
  }
  void goBack() override {
    if (onGoBack) onGoBack();
  }
  void goForward() override {
    if (onGoForward) onGoForward();
  }
  bool canPerformRelated(const QMimeData* data) override { return controller_->canPerformRelated(data); }
  bool performRelated(const QMimeData* data) override { return controller_->performRelatedForMimeData(data); }
  bool isApplicationActive() const override {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
  }
  void didChangeEnabledTypeMask(uint32_t mask) override { controller_->didChangeEnabledTypeMask(mask); }
  void didSelect(bool selected, uint32_t mask) override { controller_->didSelect(selected, mask); }
  uint64_t numberOfItemsForKey(const QString& key) override { return onNumberOfItems ? onNumberOfItems(key) : 0; }
  void toggleIconPreviews() override { controller_->toggleIconPreviews(); }
  void toggleAdditionalDetails() override { controller_->toggleAdditionalDetails(); }
  void didChangeRelevancy(double value) override { controller_->didChangeRelevancy(value); }
  void didChangeSorting(int tag) override { controller_->didChangeSorting(tag); }

  std::function<void()> onPanelDidOpen, onUnloadBrain, onGoBack, onGoForward;
  std::function<void(bool)> onDidChangeDropMode;
  std::function<uint64_t(const QString&)> onNumberOfItems;

 protected:
  IFindController& controller() const { return *controller_; }

 private:
  IFindController* controller_;
};

class DataSourceResultSource : public FindResultSource {
 public:
  explicit DataSourceResultSource(IResultDataSource* source) : source_(source) {}
  QAbstractItemModel* model() override { return source_->itemModel(); }
  void reloadResults() override { source_->reloadResults(); }
  void loadResultsAndScroll(bool scroll, const QString& category) override {
    source_->loadResultsAndScroll(scroll, ResultItem(), category);
  }
  void appendDictionaries(const QList<QVariantMap>& dictionaries, const QString& category, uint32_t mask) override {
    source_->appendDictionaries(dictionaries, category, mask);
  }
  uint32_t typeMask() const override { return source_->typeMask(); }
  bool isEmpty() const override { return source_->isEmpty(); }
  // The result list resolves selected rows to documents (none here).

 private:
  IResultDataSource* source_;
};

}  // namespace orvix::app
