/*
 * Builds the general settings page and carries its values between the controls and the host.
 * willSelect loads the controls from the host and willUnselect writes the options back, while the
 * login item, the shortcut and the update button act at once. Index updates are followed through
 * four host notifications: three make taskDidChange read the state again, and the fourth brings a
 * text that parseProgressReport splits for the progress bar and its title. A shortcut is checked
 * before it is stored, and a refused one is replaced by the stored one.
 */
#include "panes/general/general_pane.h"

#include <QFormLayout>
#include <QKeyEvent>
#include <functional>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvix::panes {

namespace {

// Holds a map with "keyCode" and "modifierFlags", or a null value when there is no shortcut.
const QString ShortcutKey = QStringLiteral("VesmorNollet.OpenShortcut");
// True for the radio button with id 1, "Made directly"; false, also the default, for id 0.
const QString SnapshotKey = QStringLiteral("DirectSnapshotCreation");

// The stored modifier mask and Qt's modifiers.
constexpr uint64_t ShiftFlag = 0x20000;
// These bits end up in the stored settings, so changing one would give shortcuts already saved
// other modifiers.
constexpr uint64_t SuperFlag = 0x40000;
constexpr uint64_t AltFlag = 0x80000;
constexpr uint64_t CtrlFlag = 0x100000;
constexpr Qt::KeyboardModifiers AllowedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Combines one bit for each modifier: Ctrl+Shift gives 0x100000 | 0x20000 = 0x120000.
// modifiersOfFlags has to stay its exact inverse, or a stored shortcut would be shown differently
// from how it was recorded.
uint64_t flagsOfModifiers(Qt::KeyboardModifiers modifiers) {
  uint64_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= ShiftFlag;
  if (modifiers & Qt::ControlModifier) flags |= CtrlFlag;
  if (modifiers & Qt::AltModifier) flags |= AltFlag;
  if (modifiers & Qt::MetaModifier) flags |= SuperFlag;
  return flags;
}

// Bits other than the four known ones are dropped.
Qt::KeyboardModifiers modifiersOfFlags(uint64_t flags) {
  Qt::KeyboardModifiers modifiers;
  if (flags & ShiftFlag) modifiers |= Qt::ShiftModifier;
  if (flags & CtrlFlag) modifiers |= Qt::ControlModifier;
  if (flags & AltFlag) modifiers |= Qt::AltModifier;
  if (flags & SuperFlag) modifiers |= Qt::MetaModifier;
  return modifiers;
}

// A recorder that ends recording with the first complete chord (Qt's edit
// would wait a second for more) and reports it.
class ShortcutRecorder : public QKeySequenceEdit {
 public:
  ShortcutRecorder(QWidget* parent, std::function<void()> recorded)
      : QKeySequenceEdit(parent), recorded_(std::move(recorded)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // The base class has to handle the key first, since it is what updates keySequence().
    QKeySequenceEdit::keyPressEvent(event);
    // A modifier alone records nothing yet.
    if (keySequence().isEmpty()) return;
    // Cuts the sequence to its first chord. Index 0 exists only because the empty case has
    // returned above.
    setKeySequence(QKeySequence(keySequence()[0]));
    recorded_();
  }

 private:
  std::function<void()> recorded_;
};

QCheckBox* checkBox(const char* name, const char* title, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromUtf8(title), parent);
  box->setObjectName(QString::fromLatin1(name));
  return box;
}

}  // namespace

// Reads two forms. "-detail" has no counts and is indeterminate. "3/10>Scan-a-b.txt" has its slash
// at 1, ">" at 4 and first dash at 9, which gives done 3, total 10, phase "Scan" and detail
// "a-b.txt". Only the first dash splits, so the detail may contain dashes but the phase may not.
ProgressReport parseProgressReport(const QString& text) {
  ProgressReport report;
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  if (dash == 0) {
    report.valid = true;
    report.indeterminate = true;
    report.detail = text.mid(1);
    return report;
  }
  // The report is still at its defaults here; callers have to check valid before using the rest.
  if (dash < 0) return report;
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  const qsizetype gt = text.indexOf(QLatin1Char('>'));
  // Counts, then the phase, then the detail: anything else is not a report.
  if (slash < 0 || gt < 0 || !(slash < gt && gt < dash)) return report;
  report.valid = true;
  // Text that is not a number becomes 0 and the report still counts as valid; only the order of
  // the separators is checked.
  report.done = text.left(slash).trimmed().toInt();
  report.total = text.mid(slash + 1, gt - slash - 1).trimmed().toInt();
  report.phase = text.mid(gt + 1, dash - gt - 1);
  report.detail = text.mid(dash + 1);
  return report;
}

VesmorGeneralPreferencePane::~VesmorGeneralPreferencePane() {
  // The observers' handlers capture this pane, so they must be gone before it is.
  if (host()) host()->removeObserver(this);
}

// Only builds and connects the controls; their values come from willSelect each time the pane is
// shown.
QWidget* VesmorGeneralPreferencePane::loadMainView() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("generalPane"));
  auto* form = new QFormLayout(page);

  loginItem_ = checkBox("loginItem", "Open ORVIXvesmor Nollet at login", page);
  // Uses clicked, which setChecked does not emit: loading the box in willSelect therefore never
  // changes the login item.
  connect(loginItem_, &QCheckBox::clicked, this, [this] { toggleLoginItem(); });
  form->addRow(QString(), loginItem_);

  // Recording can end in two ways, through this callback after a key press or through
  // keySequenceChanged below. Both lead to shortcutRecorderDidEndRecording, which may run twice
  // for one chord; that does no harm, as it just stores the same value again.
  menuHotKeyRecorder_ = new ShortcutRecorder(page, [this] { shortcutRecorderDidEndRecording(); });
  menuHotKeyRecorder_->setObjectName(QStringLiteral("menuHotKeyRecorder"));
  // One chord: recording ends with the first one, which is stored (or
  // refused) at once.
  connect(menuHotKeyRecorder_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& sequence) {
    if (!menuHotKeyRecorder_) return;
    if (sequence.count() > 1) {
      // Without the blocker, setting the shortened sequence would emit keySequenceChanged and
      // enter this handler again.
      const QSignalBlocker block(menuHotKeyRecorder_);
      menuHotKeyRecorder_->setKeySequence(QKeySequence(sequence[0]));
    }
    // A cleared field keeps the focus; a recorded chord gives it up.
    if (!sequence.isEmpty()) menuHotKeyRecorder_->clearFocus();
    shortcutRecorderDidEndRecording();
  });
  form->addRow(QStringLiteral("Open the find panel with:"), menuHotKeyRecorder_);

  auto* options = new QWidget(page);
  auto* optionsLayout = new QVBoxLayout(options);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  previewIcons_ = checkBox("previewIcons", "Show previews as icons", options);
  additionalDetails_ = checkBox("additionalDetails", "Show additional details", options);
  liveUpdate_ = checkBox("liveUpdate", "Follow the front document (live see-also)", options);
  liveSearch_ = checkBox("liveSearch", "Search while typing", options);
  autoHide_ = checkBox("autoHide", "Hide the attached panel when switching applications", options);
  keepInFront_ = checkBox("keepInFront", "Keep the detached panel in front", options);
  for (QCheckBox* box : {previewIcons_.data(), additionalDetails_.data(), liveUpdate_.data(), liveSearch_.data(),
                         autoHide_.data(), keepInFront_.data()})
    optionsLayout->addWidget(box);
  form->addRow(QStringLiteral("Options:"), options);

  auto* thumbnailCells = new QWidget(page);
  auto* thumbnailLayout = new QHBoxLayout(thumbnailCells);
  thumbnailLayout->setContentsMargins(0, 0, 0, 0);
  thumbnails_ = new QButtonGroup(page);
  thumbnails_->setObjectName(QStringLiteral("thumbnails"));
  // The index of a title is also its button id and decides the stored boolean, so the order must
  // not change.
  const char* titles[] = {"Through the thumbnail service", "Made directly"};
  for (int tag = 0; tag < 2; ++tag) {
    auto* cell = new QRadioButton(QString::fromUtf8(titles[tag]), thumbnailCells);
    cell->setObjectName(QStringLiteral("thumbnails%1").arg(tag));
    // The id is given explicitly because QButtonGroup otherwise hands out negative ids of its own,
    // which willSelect could not find.
    thumbnails_->addButton(cell, tag);
    thumbnailLayout->addWidget(cell);
  }
  form->addRow(QStringLiteral("Thumbnails:"), thumbnailCells);

  updateIndex_ = new QComboBox(page);
  updateIndex_->setObjectName(QStringLiteral("updateIndex"));
  // The tag, not the row, is what the host stores: "Daily" is row 3 but has tag 2. Rows may be
  // reordered, tags may not.
  const struct {
    int tag;
    const char* title;
  } items[] = {{-1, "After files change"}, {0, "On request"}, {1, "Hourly"}, {2, "Daily"}, {3, "Weekly"}};
  for (const auto& item : items) updateIndex_->addItem(QString::fromUtf8(item.title), item.tag);
  form->addRow(QStringLiteral("Update the index:"), updateIndex_);

  auto* updateRow = new QWidget(page);
  auto* updateLayout = new QHBoxLayout(updateRow);
  updateLayout->setContentsMargins(0, 0, 0, 0);
  updateNowButton_ = new QPushButton(QStringLiteral("Update Now"), updateRow);
  updateNowButton_->setObjectName(QStringLiteral("updateNowButton"));
  // One button for both actions; updating_ is read at the click, and taskDidChange keeps it in
  // step with the button's text.
  connect(updateNowButton_, &QPushButton::clicked, this, [this] {
    if (updating_)
      cancelIndex();
    else
      updateIndex();
  });
  progressIndicator_ = new QProgressBar(updateRow);
  progressIndicator_->setObjectName(QStringLiteral("progressIndicator"));
  progressIndicator_->setTextVisible(false);
  progressTitle_ = new QLabel(updateRow);
  progressTitle_->setObjectName(QStringLiteral("progressTitle"));
  updateLayout->addWidget(updateNowButton_);
  updateLayout->addWidget(progressIndicator_, 1);
  form->addRow(QString(), updateRow);
  form->addRow(QString(), progressTitle_);
  // The options are written when the pane is left, and the login item, the
  // shortcut and the update buttons act by themselves: none of the page's
  // controls takes part in the window's apply action.
  keepOutOfApply(page);
  return page;
}

// The observers stay on while another pane is shown, until the destructor removes them. The first
// three ignore what the notification carries, because taskDidChange asks the host for the current
// state.
void VesmorGeneralPreferencePane::mainViewDidLoad() {
  host()->addObserver(this, QString::fromLatin1(prefs::kRobotDidLaunchNotification),
                      [this](const QVariant&) { taskDidChange(); });
  host()->addObserver(this, QString::fromLatin1(prefs::kRobotDidTerminateNotification),
                      [this](const QVariant&) { taskDidChange(); });
  host()->addObserver(this, QString::fromLatin1(prefs::kRobotStatusDidChangeNotification),
                      [this](const QVariant&) { taskDidChange(); });
  host()->addObserver(this, QString::fromLatin1(prefs::kRobotProgressNotification),
                      [this](const QVariant& object) { progressDidChange(object); });
}

void VesmorGeneralPreferencePane::showStoredShortcut() {
  if (!menuHotKeyRecorder_) return;
  // Showing a shortcut must not store it: clear() would otherwise reach
  // shortcutRecorderDidEndRecording through keySequenceChanged and wipe the setting.
  const QSignalBlocker block(menuHotKeyRecorder_);
  const QVariant stored = host()->objectForKey(ShortcutKey);
  // Covers a setting that was never written, one that was cleared and one of another type; all
  // show an empty field.
  if (stored.typeId() != QMetaType::QVariantMap) {
    menuHotKeyRecorder_->clear();
    return;
  }
  const QVariantMap shortcut = stored.toMap();
  const int key = shortcut.value(QStringLiteral("keyCode")).toInt();
  const uint64_t flags = shortcut.value(QStringLiteral("modifierFlags")).toULongLong();
  // A map without "keyCode" also ends up here, since a missing value reads as 0.
  if (key == 0) {
    menuHotKeyRecorder_->clear();
    return;
  }
  menuHotKeyRecorder_->setKeySequence(QKeySequence(QKeyCombination(modifiersOfFlags(flags), Qt::Key(key))));
}

// Loads every control from the host anew, so changes made elsewhere while the pane was hidden show
// up. taskDidChange comes last and brings the update row up to date.
void VesmorGeneralPreferencePane::willSelect() {
  if (loginItem_) loginItem_->setChecked(host()->isLoginItem());
  if (updateIndex_) {
    // Without an argument, the host's updateIndex reads the schedule; with the pane as argument,
    // further below, it starts an update. A schedule that is not in the list leaves the current
    // choice alone.
    const int index = updateIndex_->findData(QVariant::fromValue(static_cast<int>(host()->updateIndex())));
    if (index >= 0) updateIndex_->setCurrentIndex(index);
  }
  showStoredShortcut();
  if (previewIcons_) previewIcons_->setChecked(host()->iconPreviews());
  if (additionalDetails_) additionalDetails_->setChecked(host()->additionalDetails());
  if (liveUpdate_) liveUpdate_->setChecked(host()->liveUpdate());
  if (liveSearch_) liveSearch_->setChecked(host()->liveSearch());
  if (autoHide_) autoHide_->setChecked(host()->autoHideAttached());
  if (keepInFront_) keepInFront_->setChecked(host()->keepInFront());
  if (thumbnails_) {
    if (QAbstractButton* cell = thumbnails_->button(host()->boolForKey(SnapshotKey, false) ? 1 : 0))
      cell->setChecked(true);
  }
  taskDidChange();
}

// Writes all options whether or not they changed. Until this runs, a change to one of them exists
// only in its control.
void VesmorGeneralPreferencePane::willUnselect() {
  if (previewIcons_) host()->setIconPreviews(previewIcons_->isChecked());
  if (additionalDetails_) host()->setAdditionalDetails(additionalDetails_->isChecked());
  if (liveUpdate_) host()->setLiveUpdate(liveUpdate_->isChecked());
  if (liveSearch_) host()->setLiveSearch(liveSearch_->isChecked());
  if (autoHide_) host()->setAutoHideAttached(autoHide_->isChecked());
  if (keepInFront_) host()->setKeepInFront(keepInFront_->isChecked());
  // checkedId is -1 while no button is checked; then the stored setting stays as it is.
  if (thumbnails_ && thumbnails_->checkedId() != -1)
    host()->setObjectForKey(SnapshotKey, thumbnails_->checkedId() != 0);
  if (updateIndex_ && updateIndex_->currentIndex() >= 0)
    host()->setUpdateIndex(updateIndex_->currentData().toInt());
}

// The box already shows the new state when the click arrives, so that state is what is asked for.
// On a refusal the box is set back from the host, which emits no further click.
void VesmorGeneralPreferencePane::toggleLoginItem() {
  if (!loginItem_) return;
  // A change the desktop refused shows the state as it is.
  if (!host()->setLoginItem(loginItem_->isChecked())) loginItem_->setChecked(host()->isLoginItem());
}

// Leaves the button and updating_ alone; both change in taskDidChange once a notification arrives.
void VesmorGeneralPreferencePane::updateIndex() { host()->updateIndex(this); }

void VesmorGeneralPreferencePane::cancelIndex() {
  host()->cancelIndex(this);
  // Stays disabled until the robot has ended.
  if (updateNowButton_) updateNowButton_->setEnabled(false);
}

// Brings the button, the title and the bar in line with the host's state. It can run at any time
// and any number of times, but during an update it sets the bar back to busy until the next report
// with counts.
void VesmorGeneralPreferencePane::taskDidChange() {
  updating_ = host()->isUpdatingIndex();
  if (updateNowButton_) {
    updateNowButton_->setText(host()->localizedString(updating_ ? QStringLiteral("Cancel") : QStringLiteral("Update Now"),
                                                      QString::fromLatin1(prefs::kPreferencePanesTable)));
    updateNowButton_->setEnabled(true);
  }
  if (updating_) {
    // Empty for a running robot (its reports fill it); what a waiting
    // update waits for.
    if (progressTitle_) progressTitle_->setText(host()->indexUpdateStatus());
    // A range of 0 to 0 is QProgressBar's busy state; progressDidChange recognises it by the
    // maximum of 0.
    if (progressIndicator_) progressIndicator_->setRange(0, 0);  // open until the first counts
  }
  if (progressTitle_) progressTitle_->setVisible(updating_);
  if (progressIndicator_) progressIndicator_->setVisible(updating_);
}

void VesmorGeneralPreferencePane::progressDidChange(const QVariant& object) {
  // Anything but a string is ignored, as is a string that does not parse, so the last good report
  // stays on display.
  if (object.typeId() != QMetaType::QString) return;
  const ProgressReport report = parseProgressReport(object.toString());
  if (!report.valid) return;
  const bool indeterminate = progressIndicator_ && progressIndicator_->maximum() == 0;
  if (report.indeterminate) {
    // Skipped when the bar is busy already, for the same reason as below: setting the range again
    // would disturb it.
    if (progressIndicator_ && !indeterminate) progressIndicator_->setRange(0, 0);
    if (progressTitle_) progressTitle_->setText(host()->localizedString(report.detail));
    return;
  }
  if (progressIndicator_) {
    // Only what changed is set, so equal reports leave the bar alone.
    if (progressIndicator_->maximum() != report.total) progressIndicator_->setRange(0, report.total);
    // Comes after the range, because QProgressBar ignores a value outside its current range: 8 of
    // 10 would be lost while the maximum is still 5.
    if (progressIndicator_->value() != report.done) progressIndicator_->setValue(report.done);
  }
  if (progressTitle_) {
    // With 3, 10, "Scan" and "a.txt" the untranslated text reads "3 of 10: Scan a.txt...". Phase
    // and detail go into one arg call, which fills both in a single pass; in separate calls a "%4"
    // inside the phase would be replaced by the detail.
    progressTitle_->setText(host()->localizedString(QStringLiteral("%1 of %2: %3 %4..."))
                                .arg(report.done)
                                .arg(report.total)
                                .arg(host()->localizedString(report.phase), report.detail));
  }
}

// Decides which chords may be stored. Ctrl+K passes, and so does Shift+K, since any one modifier
// is enough; a plain K is refused, while a plain F5 passes.
bool VesmorGeneralPreferencePane::shortcutAllowed(int key, int modifiers) const {
  const Qt::KeyboardModifiers held = Qt::KeyboardModifiers::fromInt(modifiers);
  if (key == 0 || key == Qt::Key_unknown) return false;
  // Has to come before the next test, which would accept a chord with one allowed and one foreign
  // modifier.
  if (held & ~AllowedModifiers) return false;
  if (held & AllowedModifiers) return true;
  // Relies on Qt numbering the function keys in sequence; F21 and above need a modifier.
  return key >= Qt::Key_F1 && key <= Qt::Key_F20;
}

// Clears, refuses or stores what the recorder shows. It reads the recorder and takes no argument,
// so both ways of ending a recording can call it.
void VesmorGeneralPreferencePane::shortcutRecorderDidEndRecording() {
  if (!menuHotKeyRecorder_) return;
  const QKeySequence sequence = menuHotKeyRecorder_->keySequence();
  if (sequence.isEmpty()) {
    // A null value is what showStoredShortcut reads as no shortcut.
    host()->setObjectForKey(ShortcutKey, QVariant());
    return;
  }
  const QKeyCombination chord = sequence[0];
  if (!shortcutAllowed(chord.key(), chord.keyboardModifiers().toInt())) {
    // Puts the previous shortcut back into the field, or empties it if there was none; the setting
    // itself is untouched.
    showStoredShortcut();
    return;
  }
  // Ctrl+Space is stored as keyCode 32 and modifierFlags 0x100000, the form showStoredShortcut
  // turns back into a chord. The key is Qt's own key number, not a keyboard scan code.
  host()->setObjectForKey(ShortcutKey,
                          QVariantMap{{QStringLiteral("keyCode"), static_cast<int>(chord.key())},
                                      {QStringLiteral("modifierFlags"),
                                       QVariant::fromValue<qulonglong>(flagsOfModifiers(chord.keyboardModifiers()))}});
}

}  // namespace orvix::panes
