/*
 * Routes the two display options to the panel's own result list when that list is a FindView, and
 * to the FindPanelAdapter base otherwise. Getters and setters choose by the same test, so a value
 * is read back from where it was written. applyDisplaySettings relies on this: it compares what
 * the port reports with the stored settings and pushes only the differences.
 */
#include "app/wiring/find_panel_port.h"

#include <QWindow>

#include "app/resultlist/find_view.h"

namespace orvix::app {

FindView* ApplicationFindPanelPort::resultList() const { return qobject_cast<FindView*>(panel_.resultList()); }

// The native handle is compared first because a QWindow is no QWidget, so the cast in the walk
// below would give null for it. Null input falls through to false.
bool ApplicationFindPanelPort::isPanelWindow(const QObject* window) const {
  if (window && window == static_cast<const QObject*>(panel_.windowHandle())) return true;
  for (const QWidget* w = qobject_cast<const QWidget*>(window); w; w = w->parentWidget())
    if (w == &panel_) return true;
  return false;
}

bool ApplicationFindPanelPort::iconPreviews() const {
  if (FindView* list = resultList()) return list->iconPreviews();
  return FindPanelAdapter::iconPreviews();
}

bool ApplicationFindPanelPort::additionalDetails() const {
  if (FindView* list = resultList()) return list->additionalDetails();
  return FindPanelAdapter::additionalDetails();
}

void ApplicationFindPanelPort::setIconPreviews(bool yes) {
  if (FindView* list = resultList())
    list->setIconPreviews(yes);
  else
    FindPanelAdapter::setIconPreviews(yes);
}

void ApplicationFindPanelPort::setAdditionalDetails(bool yes) {
  if (FindView* list = resultList())
    list->setAdditionalDetails(yes);
  else
    FindPanelAdapter::setAdditionalDetails(yes);
}

void applyDisplaySettings(Settings& settings, FindPanelPort& panel, IFindController& controller) {
  bool resize = false;
  if (panel.iconPreviews() != settings.iconPreviews()) {
    panel.setIconPreviews(settings.iconPreviews());
    resize = true;
  }
  if (panel.additionalDetails() != settings.additionalDetails()) {
    panel.setAdditionalDetails(settings.additionalDetails());
    resize = true;
  }
  // One resize covers both options, after both are set.
  if (resize) panel.resize();
  panel.setAutoHideAttached(settings.autoHideAttached());
  controller.setLiveUpdate(settings.liveUpdate());
  panel.filterPanelDidChangeSettings();
}

}  // namespace orvix::app
