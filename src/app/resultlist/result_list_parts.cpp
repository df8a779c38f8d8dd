/*
 * Builds the result list and the preview pane, links them to each other and hands them to the find
 * panel. Until install() runs this object owns both widgets; afterwards the panel does. Installing
 * also connects the list and the panel to the shared Quick Look controller.
 */
#include "app/resultlist/result_list_parts.h"

#include "app/findpanel/find_panel.h"
#include "app/results/file_preview_renderers.h"

namespace orvix::app {

ResultListParts::ResultListParts(IResultDataSource& source, Settings& settings, SnapshotImages* snapshots)
    : snapshots_(snapshots ? snapshots : &noSnapshots_) {
  // A static local runs its initialiser once per process, so further instances do not register the
  // renderers again.
  static const bool renderers = [] {
    registerResultPreviewRenderers();
    return true;
  }();
  Q_UNUSED(renderers);
  view_ = new FindView(source, settings, *snapshots_);
  preview_ = new FindPreview(source, *snapshots_);
  view_->setPreview(preview_);
  preview_->setFindView(view_);
}

ResultListParts::~ResultListParts() {
  // Until installed, the widgets are ours; afterwards the panel's.
  if (!installed_) {
    // The pointers turn null if a widget was destroyed elsewhere, and deleting null does nothing.
    delete preview_.data();
    delete view_.data();
  }
}

void ResultListParts::install(findpanel::FindPanel* panel) {
  // A second call would repeat the connections below.
  if (!panel || installed_) return;
  installed_ = true;
  panel->setResultViews(view_, preview_, preview_);
  FindView* view = view_;
  // Captures the view and not this, so the handler does not depend on this object's lifetime.
  view->setKeyHandler([view](QKeyEvent* e) { return handleQuickLookKeyDown(view, e); });
  QuickLookController& quickLook = QuickLookController::sharedController();
  quickLook.setMainWindow(panel);
  quickLook.addObserverForView(view);
  // Escape closes an open previewer before the panel.
  panel->setEscapeHandler([] {
    QuickLookController* c = QuickLookController::currentController();
    return c && c->closePanel();
  });
  // Hiding the panel closes the previewer.
  QObject::connect(panel, &findpanel::FindPanel::panelDidClose, &quickLook, [] {
    if (QuickLookController* c = QuickLookController::currentController()) c->closeQuickLook();
  });
  view->connectSnapshotNotifications();
}

}  // namespace orvix::app
