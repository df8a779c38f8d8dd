/*
 * Carries the find panel's events to the index owner and the search controller, and brings lookup
 * answers and live search changes back to the panel. The constructor fills the callbacks inherited
 * from ControllerPanelDelegate, and connectPanel() then makes the object the panel's delegate and
 * connects the tray and application signals. The objects passed in are not owned and must outlive
 * their use here.
 */
#include "app/find_panel_wiring.h"

#include <QApplication>
#include <QWindow>

#include "app/find_delegate.h"
#include "app/tray_status_item.h"

namespace orvix::app {

FindPanelWiring::FindPanelWiring(FindDelegate& indexOwner, IFindController& controller, QObject* parent)
    : QObject(parent), ControllerPanelDelegate(&controller) {
  // The lambdas refer to the owner itself, not to the constructor's parameter, so they stay valid
  // for as long as the owner lives.
  onPanelDidOpen = [&indexOwner] { indexOwner.loadBrainNow(); };
  onUnloadBrain = [&indexOwner] { indexOwner.unloadBrain(); };
  onNumberOfItems = [&indexOwner](const QString& key) { return indexOwner.numberOfItemsForKey(key); };
}

void FindPanelWiring::connectPanel(findpanel::FindPanel* panel, TrayStatusItem* statusItem) {
  panel->setDelegate(this);
  if (statusItem) {
    panel->setMenuExtraStatusItem(statusItem);
    // The controller decides: see-also of the front document in see-also
    // mode, the find pasteboard in an empty field, a visible preferences
    // window to the front.
    connect(statusItem, &TrayStatusItem::toggleRequested, panel,
            [this] { controller().togglePanel(FindSender::User); });
    connect(statusItem, &TrayStatusItem::statusButtonMoved, panel, [panel] { panel->didMoveStatusButton(); });
  }
  // The panel is the context object, so Qt drops this connection when the panel is destroyed.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, panel, [panel](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) panel->windowDidDeactivate(true);
  });
  // Another of the application's windows taking the keys closes an attached
  // panel that does not hide by itself.
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, panel, [this](QWindow* window) {
    // Null means that no window of the application has the focus.
    if (!window) return;
    QObject* key = window;
    // A widget's window is reported as the widget; a window with no top-level widget behind it is
    // passed on as it is.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == window) key = w;
    controller().windowDidBecomeKey(key);
  });
}

void FindPanelWiring::installResultList(findpanel::FindPanel* panel, IResultDataSource& source, Settings& settings,
                                         SnapshotImages* snapshots) {
  resultList_ = std::make_unique<ResultListParts>(source, settings, snapshots);
  resultList_->install(panel);
}

void PanelLookupsReceiver::didQueryTerm(const QList<QVariantMap>& results, const QString&) {
  panel_.addDictionaries(results, QStringLiteral("Engines"), kEnginesTypeMask);
}

void PanelLookupsReceiver::didQueryRelated(const QList<QVariantMap>& results, const QString&) {
  panel_.addDictionaries(results, QStringLiteral("Web"), kWebTypeMask);
}

void PanelLookupsReceiver::didLookupContentsInPellagon(const QList<QVariantMap>& records) {
  panel_.didLookupContentsInPellagon(records);
}

void SettingsFanOut::updateLiveSearch() {
  if (IFindField* field = panel_.searchField()) field->updateLiveSearch();
}

}  // namespace orvix::app
