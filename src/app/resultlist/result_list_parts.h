// The result list, the preview pane and Quick Look put together for the
// find panel: one object the application makes once it has its result data
// source.
//
//   ResultListParts parts(dataSource, Settings::standard());
//   parts.install(&panel);    // the list and the preview go into the panel
//
// Main thread only.
#pragma once

#include <memory>

#include "app/resultlist/find_preview.h"
#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"

namespace orvix::app {

namespace findpanel {
class FindPanel;
}

class ResultListParts {
 public:
  // `snapshots` (not owned) draws page snapshots; null: none.
  ResultListParts(IResultDataSource& source, Settings& settings, SnapshotImages* snapshots = nullptr);
  ~ResultListParts();

  FindView& view() { return *view_; }
  FindPreview& preview() { return *preview_; }
  // Hands the list and the preview to the panel (which takes them over),
  // routes the list's keys to Quick Look, lets Quick Look follow the
  // selection and listens for the download helper's snapshots.
  void install(findpanel::FindPanel* panel);

 private:
  NullSnapshotImages noSnapshots_;
  SnapshotImages* snapshots_;
  QPointer<FindView> view_;
  QPointer<FindPreview> preview_;
  bool installed_ = false;
};

}  // namespace orvix::app
