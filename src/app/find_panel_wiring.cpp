#include "app/find_panel_wiring.h"

#include <QGuiApplication>
#include <QMimeData>

#include "app/find_delegate.h"
#include "app/tray_status_item.h"
#include "platform/log.h"

namespace orvix::app {

FindPanelWiring::FindPanelWiring(FindDelegate& controller, Settings& settings, QObject* parent)
    : QObject(parent), controller_(controller), settings_(settings) {}

void FindPanelWiring::connectPanel(findpanel::FindPanel* panel, TrayStatusItem* statusItem) {
  panel_ = panel;
  panel->setDelegate(this);
  if (statusItem) {
    panel->setMenuExtraStatusItem(statusItem);
    connect(statusItem, &TrayStatusItem::toggleRequested, panel, [panel] { panel->toggle(); });
  }
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, panel, [panel](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) panel->windowDidDeactivate(true);
  });
}

void FindPanelWiring::installResultList(findpanel::FindPanel* panel, IResultDataSource& source) {
  resultList_ = std::make_unique<ResultListParts>(source, settings_);
  resultList_->install(panel);
}

void FindPanelWiring::performSearch(const QString& query) {
  logInfo("Search requested: \"%s\"", qPrintable(query));
}

void FindPanelWiring::didClearFindField() { logInfo("Search field cleared"); }

void FindPanelWiring::setLiveUpdate(bool yes) {
  settings_.setLiveUpdate(yes);
  if (panel_) panel_->setLiveUpdate(yes);
}

void FindPanelWiring::panelDidOpen() { controller_.loadBrainNow(); }

void FindPanelWiring::unloadBrain() { controller_.unloadBrain(); }

bool FindPanelWiring::canPerformRelated(const QMimeData* data) {
  return data && (data->hasUrls() || data->hasText());
}

bool FindPanelWiring::isApplicationActive() const {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

uint64_t FindPanelWiring::numberOfItemsForKey(const QString& key) { return controller_.numberOfItemsForKey(key); }

void FindPanelWiring::toggleIconPreviews() { settings_.setIconPreviews(!settings_.iconPreviews()); }

void FindPanelWiring::toggleAdditionalDetails() { settings_.setAdditionalDetails(!settings_.additionalDetails()); }

void FindPanelWiring::didChangeRelevancy(double value) { settings_.setRelevancy(std::clamp(value, 0.0, 1.0)); }

void FindPanelWiring::didChangeSorting(int tag) { settings_.setSorting(tag); }

}  // namespace orvix::app
