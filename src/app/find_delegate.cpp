#include "app/find_delegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>

#include "app/signal_handling.h"
#include "app/support_paths.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "services/defaults.h"
#include "services/system/standard_error.h"
#include "storage/vesmor_settings.h"
#include "text/normalization.h"

namespace orvix::app {
namespace {

const QString kLoadBrain = QStringLiteral("loadBrainInBackground");
const QString kUpdateIndex = QStringLiteral("updateIndex");
const QString kWelcome = QStringLiteral("welcome");

constexpr double kLoginItemLoadDelay = 60.0;
constexpr double kFirstUpdateDelay = 5.0;
constexpr double kLoginItemFirstUpdateDelay = 120.0;

bool onMainThread() { return !QCoreApplication::instance() || isMainThread(); }

}  // namespace

FindDelegate::FindDelegate(services::Defaults& defaults, Settings& settings, const Parts& parts,
                           const QString& dataFolder, QObject* parent)
    : OrvixAppDelegate(defaults, parent), settings_(settings), parts_(parts) {
  if (!parts_.panel) parts_.panel = &noPanel_;
  if (!parts_.statusItem) parts_.statusItem = &noStatusItem_;
  if (!parts_.robot) parts_.robot = &noRobot_;
  if (!parts_.watcher) parts_.watcher = &noWatcher_;
  if (!parts_.others) parts_.others = &noOthers_;
  if (!parts_.scheduler) {
    ownScheduler_ = std::make_unique<TimerScheduler>();
    parts_.scheduler = ownScheduler_.get();
  }
  setHotKeyService(parts_.hotKey);
  dataFolder_ = dataFolder.isEmpty() ? app::applicationSupportFolder() : dataFolder;
}

FindDelegate::~FindDelegate() {
  parts_.scheduler->cancel(kLoadBrain);
  parts_.scheduler->cancel(kUpdateIndex);
  parts_.scheduler->cancel(kWelcome);
  releaseVesmor();
}

void FindDelegate::init(bool redirectConsole) {
  // The first-run test comes before the console log, which creates the
  // folder.
  firstRun_ = !QFileInfo(dataFolder_).isDir();
  if (redirectConsole) services::redirectStandardErrorToFile(dataFolder_ + QStringLiteral("/Logs/Console.log"));
}

void FindDelegate::applicationDidFinishLaunching() {
  // The data folder is the index folder's base; it is not excluded from
  // backups (no such setting on Linux).
  storage::setVesmorDirectory(dataFolder_, dataFolder_);
  OrvixAppDelegate::applicationDidFinishLaunching();
  FindPanel* panel = parts_.panel;
  panel->setWidth(int(defaults().integerForKey(QStringLiteral("MenuExtraWidth"), 360)));
  panel->setAttached(true);
  moveToApplicationsFolderIfNecessary();
  parts_.statusItem->show();
  panel->setStatusItem(parts_.statusItem);
  liveUpdate_ = settings_.liveUpdate();
  panel->setLiveUpdate(liveUpdate_);
  if (parts_.hotKey) parts_.hotKey->initializeHotKey();
  reloadVesmor(true);
  if (!firstRun_)
    checkAccessibility();
  else
    parts_.scheduler->performAfterDelay(kWelcome, 0.1, [this] { parts_.others->welcome(); });
}

// The accessibility check of other applications' documents: only asks
// whether the desktop's accessibility bus is on, without waiting. It is on
// when either of its two switches is: toolkits expose their windows for
// "IsEnabled" and for "ScreenReaderEnabled" alike (a screen reader turns on
// only the second).
void FindDelegate::checkAccessibility() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage getAll = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("GetAll"));
  getAll << QStringLiteral("org.a11y.Status");
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(getAll, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QVariantMap> reply = *w;
    w->deleteLater();
    // No answer (no accessibility bus, or one too slow to start on a busy
    // machine) tells nothing about the switches: it is said as it is.
    if (reply.isError()) {
      logInfo(QStringLiteral("Couldn't ask whether accessibility is enabled: %1").arg(reply.error().message()));
      return;
    }
    const QVariantMap status = reply.value();
    if (!status.value(QStringLiteral("IsEnabled")).toBool() &&
        !status.value(QStringLiteral("ScreenReaderEnabled")).toBool())
      logInfo("Accessibility is not enabled: see-also cannot follow the documents of other applications.");
  });
}

void FindDelegate::releaseVesmor() {
  vesmorItems_.clear();
  vesmor_.reset();
}

void FindDelegate::reloadVesmor(bool launching) {
  if (vesmor_) {
    if (storage::Vesmor::sharedVesmor() == vesmor_.get()) storage::Vesmor::setSharedVesmor(nullptr);
    vesmor_->setMetaStorage(nullptr);
  }
  releaseVesmor();
  shouldFinishLaunching_ = launching;
  vesmor_ = std::make_unique<storage::SimpleVesmor>();
  ++generation_;
  vesmor_->setDelegate(this);
  storage::Vesmor::setSharedVesmor(vesmor_.get());
  // From the first index on, a hang-up leaves the application running and
  // a termination ends it quietly with status 0.
  sharedVesmorWasSet();
  vesmor_->setMinWildcardCharacters(1);
  vesmor_->setIgnoreUmlauts(true);
  const double delay = launching && launchedAsLoginItem_ ? kLoginItemLoadDelay : 0.0;
  if (delay > 0) logInfo("Started at login: the index loads in %.0f s, or when the panel opens.", delay);
  // The meta file is opened by the load itself, from the folder and in the
  // attempt that the nets are read from: the robot may swap a new index in
  // between, and the nets of one index must never meet the meta file of
  // another. A meta file that is missing, or locked by the robot, leaves the
  // index without record metadata.
  vesmor_->setLoadsMetaFile(QStringLiteral("Vesmor.meta"));
  parts_.scheduler->performAfterDelay(kLoadBrain, delay, [this] { loadBrainInBackground(); });
  vesmorItems_.clear();
}

void FindDelegate::loadBrainInBackground() {
  if (!vesmor_) return;
  loadStarted_ = parts_.scheduler->now();
  vesmor_->loadBrainInBackground();
}

void FindDelegate::loadBrainNow() {
  if (!parts_.scheduler->isPending(kLoadBrain)) return;
  parts_.scheduler->cancel(kLoadBrain);
  loadBrainInBackground();
}

void FindDelegate::vesmorWillLoadBrain(storage::SimpleVesmor*) {
  // The load is asked for on the main thread: calling through the event
  // loop and waiting would wait for itself.
  if (onMainThread())
    mainVesmorWillLoadBrain();
  else
    QMetaObject::invokeMethod(this, [this] { mainVesmorWillLoadBrain(); }, Qt::BlockingQueuedConnection);
}

void FindDelegate::mainVesmorWillLoadBrain() {
  if (!parts_.panel->isDropMode()) parts_.panel->giveUpFirstResponder();
  parts_.panel->setSearchFieldEnabled(false);
}

void FindDelegate::vesmorDidLoadBrain(storage::SimpleVesmor*) {
  const uint64_t generation = generation_;
  QMetaObject::invokeMethod(this, [this, generation] { mainVesmorDidLoadBrain(generation); }, Qt::QueuedConnection);
}

void FindDelegate::mainVesmorDidLoadBrain(uint64_t generation) {
  if (generation != generation_ || !vesmor_) return;  // an index replaced since
  // The loader tells us the load ended while it still holds the index lock
  // and its loading flag; it is past its last step, so joining it costs
  // nothing, and what runs after the load (a waiting search, the services'
  // calls) finds the index free.
  vesmor_->waitForLoad();
  const bool notAvailable = indexNotAvailable(vesmor_.get());
  if (notAvailable)
    logWarning(QStringLiteral("No index available in %1.").arg(storage::indexDirectory()));
  else
    logInfo("Loaded the index (%llu records) in %.3f s.", (unsigned long long)vesmor_->numberOfRecords(),
            parts_.scheduler->now() - loadStarted_);
  parts_.others->reselectResultsPane();
  FindPanel* panel = parts_.panel;
  panel->giveUpFirstResponder();
  panel->setSearchFieldEnabled(true);
  panel->hideProgress();
  panel->setIndexNotAvailable(notAvailable);
  if (!panel->isDropMode()) panel->focusSearchField();
  didLoadBrain_ = true;
  vesmorItems_.clear();
  shouldFinishLaunching();
  // A damaged index was not loaded (the loader said what is wrong): a full
  // index replaces it now rather than at the next scheduled update.
  if (!vesmor_->indexDamage().isEmpty()) {
    logWarning(QStringLiteral("The index is damaged and is rebuilt."));
    parts_.scheduler->performAfterDelay(kUpdateIndex, 0, [this] { parts_.robot->updateIndex(); });
  }
  emit brainDidLoad();
}

bool FindDelegate::indexNotAvailable(const storage::SimpleVesmor* vesmor) {
  return !vesmor || !vesmor->root() || vesmor->didCreateRoot();
}

void FindDelegate::shouldFinishLaunching() {
  if (!shouldFinishLaunching_) return;
  const double delay = launchedAsLoginItem_ ? kLoginItemFirstUpdateDelay : kFirstUpdateDelay;
  firstUpdateInterval_ = parts_.scheduler->now() + delay;
  parts_.watcher->enableFSEventStreamForLastFolders();
  const int32_t code = int32_t(settings_.updateIndex());
  if (code == -1 || code == -2)
    parts_.scheduler->performAfterDelay(kUpdateIndex, delay, [this] { parts_.robot->updateIndex(); });
  else
    parts_.robot->initUpdateTimer();
  shouldFinishLaunching_ = false;
}

void FindDelegate::unloadBrain() {
  if (!vesmor_ || !vesmor_->tryLock()) return;
  if (storage::Brain* brain = vesmor_->brain()) brain->swapOut();
  vesmor_->unlock();
}

bool FindDelegate::tryLockLoadedVesmor() {
  // Before and while a load the counts would be those of an empty index:
  // answered as 0 but never cached.
  if (!vesmor_ || vesmor_->isLoading() || !vesmor_->tryLock()) return false;
  if (!vesmor_->brain()) {
    vesmor_->unlock();
    return false;
  }
  return true;
}

uint64_t FindDelegate::numberOfItemsForPath(const QString& path) {
  if (path.isEmpty()) return 0;
  if (const auto found = vesmorItems_.constFind(path); found != vesmorItems_.constEnd()) return *found;
  if (!tryLockLoadedVesmor()) return 0;
  storage::VesmorNeuron* row = vesmor_->root();
  const QStringList components = text::normalizedString(path).split(u'/', Qt::SkipEmptyParts);
  for (const QString& component : components) {
    if (!row) break;
    row = storage::asRecord(row->tableRowWithTitle(component));
  }
  // The records below the row at any depth (the walk also meets the names
  // of folders, which are no items).
  uint64_t count = 0;
  if (row)
    if (const auto children = row->fastDeepChildren())
      for (uint64_t i = 0; i < children->count(); ++i) count += storage::isRecordRow(children->objectAtIndex(i));
  vesmorItems_.insert(path, count);
  vesmor_->unlock();
  return count;
}

uint64_t FindDelegate::numberOfItemsForKey(const QString& key) {
  if (key.isNull()) return 0;
  if (const auto found = vesmorItems_.constFind(key); found != vesmorItems_.constEnd()) return *found;
  if (!tryLockLoadedVesmor()) return 0;
  const uint32_t mask = Settings::typeMaskForKey(key);
  uint64_t count = 0;
  if (engine::NeuralNet* records = vesmor_->net(storage::InterNet))
    for (engine::Neuron* n = records->firstMetaNeuron(); n; n = n->nextNeuron()) {
      storage::VesmorNeuron* record = storage::isRecordRow(n) ? storage::asRecord(n) : nullptr;
      if (record && record->typeMask() == mask) ++count;
    }
  vesmorItems_.insert(key, count);
  vesmor_->unlock();
  return count;
}

void FindDelegate::applicationWillTerminate() {
  if (parts_.hotKey) parts_.hotKey->deinitializeHotKey();
  parts_.watcher->disableFSEventStream();
  parts_.robot->cancelIndex();
  parts_.robot->invalidateUpdateTimer();
  parts_.scheduler->cancel(kUpdateIndex);
  parts_.scheduler->cancel(kLoadBrain);
  parts_.scheduler->cancel(kWelcome);
  parts_.panel->close();
  parts_.others->closePreferencesWindow();
  parts_.others->closeSupportAssistant();
  parts_.panel->setStatusItem(nullptr);
  parts_.statusItem->remove();
  parts_.others->terminateDownloader();
  parts_.others->closeWebIconStorage();
  OrvixAppDelegate::applicationWillTerminate();
}

}  // namespace orvix::app
