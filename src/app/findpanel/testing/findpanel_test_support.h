// Fixtures of the find panel's widget tests: private settings and a
// delegate that records what the panel tells the controller.
#pragma once

#include <QMimeData>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "app/findpanel/find_panel_delegate.h"
#include "app/settings/settings.h"
#include "services/defaults.h"

namespace orvix::app::testing {

// Declaration order matters: defaults is built on folder's path and settings on defaults.
// Destruction runs in reverse, so the temporary directory goes last.
struct PrivateSettings {
  QTemporaryDir folder;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor"), folder.path()};
  Settings settings{defaults};
};

// Calls are appended to lists or counted, so a test can check both the arguments and how often the
// panel called. Answers the panel asks for are fixed or come from the public flags.
class RecordingDelegate : public FindPanelDelegate {
 public:
  void performSearch(const QString& query) override { searches << query; }
  void didClearFindField() override { ++clears; }
  void didChangeDropMode(bool yes) override { dropModes << yes; }
  void setLiveUpdate(bool yes) override { liveUpdates << yes; }
  // Every wildcard is recorded, matched or not. Only the prefix decides: "Lic" gives "LICENSE",
  // "abc" a null string.
  QString completionForWildcard(const QString& wildcard) override {
    wildcards << wildcard;
    return wildcard.startsWith(u"lic", Qt::CaseInsensitive) ? QStringLiteral("LICENSE") : QString();
  }
  void unloadBrain() override { ++unloads; }
  void panelDidOpen() override { ++opens; }
  bool canPerformRelated(const QMimeData* data) override { return data && data->hasUrls(); }
  // Setting relatedResult to false makes a drop fail here although canPerformRelated still accepts
  // the same data.
  bool performRelated(const QMimeData* data) override { return relatedResult && data && data->hasUrls(); }
  bool isApplicationActive() const override { return active; }
  void didChangeEnabledTypeMask(uint32_t mask) override { enabledMasks << mask; }
  void didSelect(bool selected, uint32_t mask) override { selections << std::make_pair(selected, mask); }
  // Any key but "IndexPDF" counts 0 items, so tests can tell a filled type from an empty one.
  uint64_t numberOfItemsForKey(const QString& key) override { return key == u"IndexPDF" ? 12 : 0; }
  void toggleIconPreviews() override { ++iconPreviewToggles; }

  QStringList searches, wildcards;
  int clears = 0, unloads = 0, opens = 0, iconPreviewToggles = 0;
  QList<bool> dropModes, liveUpdates;
  QList<uint32_t> enabledMasks;
  QList<std::pair<bool, uint32_t>> selections;
  bool relatedResult = true;
  bool active = true;
};

}  // namespace orvix::app::testing
