// The update pane: how often the application looks for a new version,
// when it last did, and whether it sends its anonymous usage reports.
// Values are user defaults the update check and the usage reporter read:
// "SoftwareUpdateInterval" (1 at every check, 2 daily, 3 weekly, 4 every 31
// days, 0 never; default 2), "SoftwareUpdateLastCheck" (a date the
// application stores) and "BeaconEnabled" (default on; its check box is
// shown only when "BeaconSecret" holds the usage service's signing secret).
// They are written when the pane is left.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QObject>
#include <QPointer>

#include "app/pane_interface/preference_pane.h"
#include "panes/pane_plugin.h"

namespace orvix::panes {

class SoftwareUpdatePreferencesPref : public PanePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "update.json")
  Q_INTERFACES(orvix::prefs::PreferencePane)
 public:
  Q_INVOKABLE explicit SoftwareUpdatePreferencesPref(QObject* parent = nullptr) : PanePlugin(parent) {}
  ~SoftwareUpdatePreferencesPref() override;

  QWidget* loadMainView() override;
  void mainViewDidLoad() override;
  void willSelect() override;
  void willUnselect() override;

  // Shows the last check's date, or "Never".
  Q_INVOKABLE void didCheckForNewVersion();

 private:
  QPointer<QButtonGroup> interval_;
  QPointer<QLabel> lastCheck_;
  QPointer<QCheckBox> sendUsageStats_;
};

}  // namespace orvix::panes
