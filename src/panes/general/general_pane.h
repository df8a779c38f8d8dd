// The general pane: opening at login, the panel's and the result list's
// options, the kind of thumbnails, the global shortcut that opens the find
// panel, how often the index is updated, and the update itself (start,
// cancel, progress as the robot reports it).
//
// The options are written when the pane is left (the window then posts the
// preferences-changed notification, which re-registers the shortcut); the
// login item, the shortcut and the update buttons act at once. Every
// control is read and written only while it exists, so a layout may leave
// any of the option boxes out.
//
// The shortcut is stored under "VesmorNollet.OpenShortcut" as
// {"keyCode": Qt key, "modifierFlags": Shift 0x20000 | Super 0x40000 |
// Alt 0x80000 | Ctrl 0x100000}: one chord, with a modifier, or one of F1 to
// F20 alone.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "app/pane_interface/preference_pane.h"
#include "panes/pane_plugin.h"

namespace orvix::panes {

// The robot's progress text, read: "12/40>Indexing-Documents" counts
// (done 12 of 40, phase "Indexing", detail "Documents"), "-Optimizing" an
// open-ended phase. `valid` false: the text changes nothing.
struct ProgressReport {
  bool valid = false;
  bool indeterminate = false;
  int done = 0;
  int total = 0;
  QString phase;   // with counts
  QString detail;  // with counts: after the "-"; open-ended: the whole rest
};
ProgressReport parseProgressReport(const QString& text);

class VesmorGeneralPreferencePane : public PanePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "general.json")
  Q_INTERFACES(orvix::prefs::PreferencePane)
 public:
  Q_INVOKABLE explicit VesmorGeneralPreferencePane(QObject* parent = nullptr) : PanePlugin(parent) {}
  ~VesmorGeneralPreferencePane() override;

  QWidget* loadMainView() override;
  void mainViewDidLoad() override;
  void willSelect() override;
  void willUnselect() override;

  // The update button's state from the robot's launch and termination.
  Q_INVOKABLE void taskDidChange();
  // A progress report of the robot (a string; anything else is ignored).
  Q_INVOKABLE void progressDidChange(const QVariant& object);
  Q_INVOKABLE void updateIndex();
  Q_INVOKABLE void cancelIndex();
  Q_INVOKABLE void toggleLoginItem();
  // Whether the recorder takes the chord (a Qt key with Qt modifiers):
  // only Shift, Ctrl, Alt and Meta may be held; without any of them only
  // F1 to F20 are taken.
  Q_INVOKABLE bool shortcutAllowed(int key, int modifiers) const;
  // The end of recording: stores the recorder's first chord, or removes
  // the shortcut when the recorder is empty; a chord that is not allowed
  // is dropped and the stored shortcut shown again.
  Q_INVOKABLE void shortcutRecorderDidEndRecording();

 private:
  void showStoredShortcut();

  QPointer<QKeySequenceEdit> menuHotKeyRecorder_;
  QPointer<QCheckBox> loginItem_;
  QPointer<QCheckBox> previewIcons_;
  QPointer<QCheckBox> additionalDetails_;
  QPointer<QCheckBox> liveUpdate_;
  QPointer<QCheckBox> liveSearch_;
  QPointer<QCheckBox> autoHide_;
  QPointer<QCheckBox> keepInFront_;
  QPointer<QButtonGroup> thumbnails_;
  QPointer<QComboBox> updateIndex_;
  QPointer<QPushButton> updateNowButton_;
  QPointer<QLabel> progressTitle_;
  QPointer<QProgressBar> progressIndicator_;
  bool updating_ = false;
};

}  // namespace orvix::panes
