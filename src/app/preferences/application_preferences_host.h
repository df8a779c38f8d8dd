// The application's side of the pane interface: settings, indexing, the
// login item, notifications, texts, folder lists and table helpers, over the
// application's own classes. One instance serves every pane.
//
// Indexing is reached through three functions the application sets (the
// robot launcher's); without them nothing is updated and no update runs.
// Notifications come from the local notification centre; the robot's
// progress signal on the session bus is relayed into it under its name.
//
// Main thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

#include "app/findpanel/find_panel_delegate.h"
#include "app/pane_interface/preference_pane.h"
#include "platform/notification_center.h"

namespace orvix::app {

class Settings;

class ApplicationPreferencesHost : public QObject, public prefs::PreferencesHost {
  Q_OBJECT
 public:
  struct Indexing {
    std::function<void(QObject* sender)> updateIndex;
    std::function<void(QObject* sender)> cancelIndex;
    std::function<bool()> isUpdatingIndex;
    std::function<QString()> status;
  };

  explicit ApplicationPreferencesHost(Settings& settings, QObject* parent = nullptr);
  ~ApplicationPreferencesHost() override;

  Settings& settings() const { return settings_; }
  void setIndexing(Indexing indexing) { indexing_ = std::move(indexing); }
  // The window's apply action (set by the window that owns the host).
  void setApplyHandler(std::function<void()> handler) { apply_ = std::move(handler); }

  // ---- prefs::PreferencesHost ----
  QVariant objectForKey(const QString& key) const override;
  void setObjectForKey(const QString& key, const QVariant& value) override;
  bool boolForKey(const QString& key, bool fallback) const override;
  int64_t integerForKey(const QString& key, int64_t fallback) const override;
  QDateTime dateForKey(const QString& key) const override;

  bool iconPreviews() const override;
  void setIconPreviews(bool yes) override;
  bool additionalDetails() const override;
  void setAdditionalDetails(bool yes) override;
  bool liveUpdate() const override;
  void setLiveUpdate(bool yes) override;
  bool liveSearch() const override;
  void setLiveSearch(bool yes) override;
  bool autoHideAttached() const override;
  void setAutoHideAttached(bool yes) override;
  bool keepInFront() const override;
  void setKeepInFront(bool yes) override;
  int64_t updateIndex() const override;
  void setUpdateIndex(int64_t code) override;

  bool automaticOrder() const override;
  void setAutomaticOrder(bool yes) override;
  int numberOfKeys() const override;
  QStringList orderedKeys() const override;
  void setOrderedKeys(const QStringList& keys) override;
  QVariantMap orderedNames() const override;
  bool enabledForCategory(const QString& key) const override;
  void setEnabled(bool enabled, const QString& key) override;
  QVariantMap configuration() const override;
  void setConfiguration(const QVariantMap& configuration) override;

  void updateIndex(QObject* sender) override;
  void cancelIndex(QObject* sender) override;
  bool isUpdatingIndex() const override;
  QString indexUpdateStatus() const override;

  bool isLoginItem() const override;
  bool setLoginItem(bool enabled) override;

  void addObserver(QObject* observer, const QString& name,
                   std::function<void(const QVariant& object)> handler) override;
  void removeObserver(QObject* observer) override;

  QString localizedString(const QString& text, const QString& table = QString()) const override;
  QString applicationName() const override;
  QString localizedLongDateTimeDescription(const QDateTime& date) const override;

  std::unique_ptr<prefs::LocationsDataSource> createLocationsDataSource(
      QAbstractItemView* view, const QString& folderColumnIdentifier) override;

  QAbstractItemDelegate* createCategoryCell(QObject* parent, bool displayEngines,
                                            bool displayNumberOfItems) override;
  // Where category cells that show item counts take them from (the loaded
  // index); without it they show none.
  void setCategoryCounts(std::function<uint64_t(const QString& key)> counts) { counts_.counts = std::move(counts); }
  QMimeData* mimeDataForIndexes(const QList<int64_t>& rows, const QString& type) const override;
  std::optional<QList<int64_t>> indexesFromMimeData(const QMimeData* data, const QString& type) const override;

  QWidget* createField(const QString& className, QWidget* parent) override;
  void apply() override;
  QTableView* createTableView(const QString& className, QWidget* parent) override;

 private slots:
  void robotProgress(const QString& message);

 private:
  Settings& settings_;
  Indexing indexing_;
  std::function<void()> apply_;
  std::vector<std::pair<QPointer<QObject>, NotificationCenter::Token>> observers_;
  // The category cells' view of the item counts.
  struct CategoryCounts : FindPanelDelegate {
    std::function<uint64_t(const QString&)> counts;
    uint64_t numberOfItemsForKey(const QString& key) override { return counts ? counts(key) : 0; }
  } counts_;
};

}  // namespace orvix::app
