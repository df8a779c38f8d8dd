#include "panes/update/software_update_pane.h"

#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace orvix::panes {

namespace {
const QString IntervalKey = QStringLiteral("SoftwareUpdateInterval");
const QString LastCheckKey = QStringLiteral("SoftwareUpdateLastCheck");
const QString BeaconKey = QStringLiteral("BeaconEnabled");
const QString BeaconSecretKey = QStringLiteral("BeaconSecret");
const QString MakerDomainKey = QStringLiteral("MakerDomain");
constexpr int DefaultInterval = 2;
}  // namespace

SoftwareUpdatePreferencesPref::~SoftwareUpdatePreferencesPref() {
  if (host()) host()->removeObserver(this);
}

QWidget* SoftwareUpdatePreferencesPref::loadMainView() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("updatePane"));
  auto* layout = new QFormLayout(page);
  auto* intervals = new QWidget(page);
  auto* intervalsLayout = new QVBoxLayout(intervals);
  intervalsLayout->setContentsMargins(0, 0, 0, 0);
  interval_ = new QButtonGroup(page);
  interval_->setObjectName(QStringLiteral("interval"));
  const struct {
    int tag;
    const char* title;
  } cells[] = {{1, "Whenever the application starts"}, {2, "Daily"}, {3, "Weekly"}, {4, "Monthly"}, {0, "Never"}};
  for (const auto& cell : cells) {
    auto* button = new QRadioButton(QString::fromUtf8(cell.title), intervals);
    button->setObjectName(QStringLiteral("interval%1").arg(cell.tag));
    interval_->addButton(button, cell.tag);
    intervalsLayout->addWidget(button);
  }
  layout->addRow(QStringLiteral("Check for updates:"), intervals);
  lastCheck_ = new QLabel(page);
  lastCheck_->setObjectName(QStringLiteral("lastCheck"));
  layout->addRow(QStringLiteral("Last check:"), lastCheck_);
  // Update checks and usage reports go to the maker's web site, which this
  // installation may not name ("MakerDomain"): then nothing is checked or
  // sent, and the pane says so instead of offering choices that do nothing.
  const bool hasMakerSite = !host()->objectForKey(MakerDomainKey).toString().trimmed().isEmpty();
  if (!hasMakerSite) {
    intervals->setEnabled(false);
    auto* note = new QLabel(QStringLiteral("Update checks are off: this installation names no web site to check "
                                           "for new versions, and no usage reports are sent."),
                            page);
    note->setObjectName(QStringLiteral("makerSiteNote"));
    note->setWordWrap(true);
    layout->addRow(QString(), note);
  }
  // Usage reports can be sent only with the usage service's signing secret;
  // without one there is nothing to switch, so the pane shows no check box
  // and leaves "BeaconEnabled" as it is.
  if (hasMakerSite && !host()->objectForKey(BeaconSecretKey).toString().isEmpty()) {
    sendUsageStats_ = new QCheckBox(QStringLiteral("Send anonymous usage reports"), page);
    sendUsageStats_->setObjectName(QStringLiteral("sendUsageStats"));
    layout->addRow(QString(), sendUsageStats_);
  }
  // Written when the pane is left, not by the window's apply action.
  keepOutOfApply(page);
  return page;
}

void SoftwareUpdatePreferencesPref::mainViewDidLoad() {
  host()->addObserver(this, QString::fromLatin1(prefs::kDidCheckForNewVersionNotification),
                      [this](const QVariant&) { didCheckForNewVersion(); });
}

void SoftwareUpdatePreferencesPref::willSelect() {
  if (interval_) {
    const int64_t code = host()->integerForKey(IntervalKey, DefaultInterval);
    if (QAbstractButton* cell = interval_->button(static_cast<int>(code))) cell->setChecked(true);
  }
  if (sendUsageStats_) sendUsageStats_->setChecked(host()->boolForKey(BeaconKey, true));
  didCheckForNewVersion();
}

void SoftwareUpdatePreferencesPref::didCheckForNewVersion() {
  if (!lastCheck_) return;
  const QDateTime date = host()->dateForKey(LastCheckKey);
  lastCheck_->setText(date.isValid() ? host()->localizedLongDateTimeDescription(date)
                                     : host()->localizedString(QStringLiteral("Never")));
}

void SoftwareUpdatePreferencesPref::willUnselect() {
  // Nothing selected (a stored code without a cell): the stored value stays.
  if (interval_ && interval_->checkedId() != -1)
    host()->setObjectForKey(IntervalKey, QVariant::fromValue<qlonglong>(interval_->checkedId()));
  if (sendUsageStats_) host()->setObjectForKey(BeaconKey, sendUsageStats_->isChecked());
}

}  // namespace orvix::panes
