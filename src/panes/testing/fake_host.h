// A preferences host for the pane tests: user defaults in a map, settings
// and category state in fields, notifications the test posts itself, a
// folder list over a string-list model, and a record of what the panes
// asked for.
#pragma once

#include <QAbstractItemView>
#include <QCborArray>
#include <QCborValue>
#include <QMimeData>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <map>

#include "app/pane_interface/preference_pane.h"
#include "services/system/login_items.h"

namespace orvix::panes::testing {

// Declared ahead because FakeLocations keeps a reference to it; the bodies that use the host's
// fields stand below FakeHost, where it is complete.
class FakeHost;

// A folder list: a string-list model on the view; every change is written
// into the host's configuration at once.
class FakeLocations : public prefs::LocationsDataSource {
 public:
  FakeLocations(FakeHost& host, QAbstractItemView* view, QString identifier);
  ~FakeLocations() override;
  QString folderColumnIdentifier() const override { return identifier_; }
  // Replaces the list without calling save(), so the host's config changes only through the add
  // and remove actions.
  void setFolders(const QStringList& paths) override { model_.setStringList(paths); }
  QStringList folders() const override { return model_.stringList(); }
  void addFolderAction() override;
  void removeFolderAction() override;

 private:
  void save();
  FakeHost& host_;
  // Not owned. The constructor and the destructor both call into it, so it must be non-null at the
  // start and outlive this object.
  QAbstractItemView* view_;
  QString identifier_;
  QStringListModel model_;
};

class FakeHost : public prefs::PreferencesHost {
 public:
  QVariantMap defaults;
  // Names of calls in the order they came; only setOrderedKeys, updateIndex, cancelIndex and apply
  // add to it, the other setters just leave their value.
  QStringList events;
  bool automatic = false;
  QStringList keys;
  QVariantMap names;
  std::map<QString, bool> enabled;
  QVariantMap config;
  bool updating = false;
  QString status;  // indexUpdateStatus()
  bool provideLocations = true;
  QString folderToAdd = QStringLiteral("/home/u/Added");
  // Handlers by notification name; the QObject serves only as the identity that removeObserver and
  // observersOf compare, and is never dereferenced.
  std::multimap<QString, std::pair<QObject*, std::function<void(const QVariant&)>>> observers;

  // Delivers a notification as the host relays it.
  void post(const char* name, const QVariant& object = QVariant()) {
    auto range = observers.equal_range(QString::fromLatin1(name));
    // Copied before the first call, because a handler may add or remove observers and so
    // invalidate the range. A handler removed during a post is therefore still called in that
    // post.
    std::vector<std::function<void(const QVariant&)>> handlers;
    for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second.second);
    for (auto& handler : handlers) handler(object);
  }

  QVariant objectForKey(const QString& key) const override { return defaults.value(key); }
  void setObjectForKey(const QString& key, const QVariant& value) override {
    // An invalid value erases the key, so that contains() is false again and later reads return
    // their fallback.
    if (value.isValid())
      defaults.insert(key, value);
    else
      defaults.remove(key);
  }
  bool boolForKey(const QString& key, bool fallback) const override {
    // Asking contains() first keeps a stored false apart from a missing key, which would also
    // convert to false.
    return defaults.contains(key) ? defaults.value(key).toBool() : fallback;
  }
  int64_t integerForKey(const QString& key, int64_t fallback) const override {
    return defaults.contains(key) ? defaults.value(key).toLongLong() : fallback;
  }
  QDateTime dateForKey(const QString& key) const override { return defaults.value(key).toDateTime(); }

  bool flag(const char* key, bool fallback) const { return boolForKey(QString::fromLatin1(key), fallback); }
  // Writes to the same map as setObjectForKey, so a pane sees one value whether it uses the named
  // setting or the plain key.
  void setFlag(const char* key, bool yes) { defaults.insert(QString::fromLatin1(key), yes); }
  bool iconPreviews() const override { return flag("IconPreviews", true); }
  void setIconPreviews(bool yes) override { setFlag("IconPreviews", yes); }
  bool additionalDetails() const override { return flag("AdditionalDetails", false); }
  void setAdditionalDetails(bool yes) override { setFlag("AdditionalDetails", yes); }
  bool liveUpdate() const override { return flag("LiveUpdate", false); }
  void setLiveUpdate(bool yes) override { setFlag("LiveUpdate", yes); }
  bool liveSearch() const override { return flag("LiveSearch", true); }
  void setLiveSearch(bool yes) override { setFlag("LiveSearch", yes); }
  bool autoHideAttached() const override { return flag("AutoHideAttached", false); }
  void setAutoHideAttached(bool yes) override { setFlag("AutoHideAttached", yes); }
  bool keepInFront() const override { return flag("KeepInFront", false); }
  void setKeepInFront(bool yes) override { setFlag("KeepInFront", yes); }
  int64_t updateIndex() const override { return integerForKey(QStringLiteral("UpdateIndex"), 0); }
  // The cast picks one QVariant constructor; int64_t can be long, which has none of its own.
  void setUpdateIndex(int64_t code) override { defaults.insert(QStringLiteral("UpdateIndex"), qlonglong(code)); }

  bool automaticOrder() const override { return automatic; }
  void setAutomaticOrder(bool yes) override { automatic = yes; }
  int numberOfKeys() const override { return static_cast<int>(keys.size()); }
  QStringList orderedKeys() const override { return keys; }
  void setOrderedKeys(const QStringList& k) override {
    keys = k;
    events << QStringLiteral("setOrderedKeys");
  }
  QVariantMap orderedNames() const override { return names; }
  bool enabledForCategory(const QString& key) const override {
    auto it = enabled.find(key);
    // A category without an entry counts as enabled, so a test need only list those it wants off.
    return it == enabled.end() || it->second;
  }
  void setEnabled(bool yes, const QString& key) override { enabled[key] = yes; }
  QVariantMap configuration() const override { return config; }
  void setConfiguration(const QVariantMap& c) override { config = c; }

  void updateIndex(QObject*) override { events << QStringLiteral("updateIndex"); }
  void cancelIndex(QObject*) override { events << QStringLiteral("cancelIndex"); }
  bool isUpdatingIndex() const override { return updating; }
  QString indexUpdateStatus() const override { return status; }

  // Both login item calls go on to the services functions; the result depends on those and not on
  // a field of this host.
  bool isLoginItem() const override { return services::isLoginItem(); }
  bool setLoginItem(bool yes) override { return services::setLoginItem(yes); }

  void addObserver(QObject* observer, const QString& name, std::function<void(const QVariant&)> handler) override {
    // Nothing is replaced: an observer registered twice under one name is called twice for each
    // post.
    observers.emplace(name, std::make_pair(observer, std::move(handler)));
  }
  void removeObserver(QObject* observer) override {
    // Drops the observer under every name. erase() returns the following entry, so the loop steps
    // on by itself only when it kept one.
    for (auto it = observers.begin(); it != observers.end();) it = it->second.first == observer ? observers.erase(it) : std::next(it);
  }
  int observersOf(QObject* observer) const {
    int n = 0;
    for (const auto& entry : observers) n += entry.second.first == observer;
    return n;
  }

  // Texts in brackets show which went through a table.
  QString localizedString(const QString& text, const QString& table) const override {
    // Text "Name" from table "Kinds" gives "[Kinds]Name". Passing both to one arg() call keeps a
    // "%1" inside the table name from being replaced by the text.
    return table.isEmpty() ? text : QStringLiteral("[%1]%2").arg(table, text);
  }
  QString applicationName() const override { return QStringLiteral("Test App"); }
  QString localizedLongDateTimeDescription(const QDateTime& date) const override {
    return date.toString(Qt::ISODate);
  }

  std::unique_ptr<prefs::LocationsDataSource> createLocationsDataSource(QAbstractItemView* view,
                                                                        const QString& identifier) override {
    // Switched off, the pane under test gets null and has to manage without a folder list.
    if (!provideLocations) return nullptr;
    return std::make_unique<FakeLocations>(*this, view, identifier);
  }
  QAbstractItemDelegate* createCategoryCell(QObject* parent, bool, bool) override {
    return new QStyledItemDelegate(parent);
  }
  // Row numbers as a CBOR array (the format is the host's business).
  QMimeData* mimeDataForIndexes(const QList<int64_t>& rows, const QString& type) const override {
    QCborArray array;
    // Order and duplicates are kept: rows 2 and 0 become the array [2, 0].
    for (int64_t row : rows) array.append(QCborValue(qint64(row)));
    auto* data = new QMimeData;
    data->setData(type, array.toCborValue().toCbor());
    return data;
  }
  std::optional<QList<int64_t>> indexesFromMimeData(const QMimeData* data, const QString& type) const override {
    // No value means the data is not a row list of this type; an empty array is a valid one and
    // gives an empty list.
    if (!data || !data->hasFormat(type)) return std::nullopt;
    const QCborValue value = QCborValue::fromCbor(data->data(type));
    if (!value.isArray()) return std::nullopt;
    QList<int64_t> rows;
    for (const QCborValue& v : value.toArray()) rows << v.toInteger();
    return rows;
  }
  QWidget* createField(const QString&, QWidget*) override { return nullptr; }
  void apply() override { events << QStringLiteral("apply"); }
};

inline FakeLocations::FakeLocations(FakeHost& host, QAbstractItemView* view, QString identifier)
    : host_(host), view_(view), identifier_(std::move(identifier)) {
  // The view does not take ownership of the model, which stays a member here.
  view_->setModel(&model_);
}
inline FakeLocations::~FakeLocations() {
  // The model dies right after this body, so the view lets go of it first; a view that was given
  // another model meanwhile keeps that one.
  if (view_ && view_->model() == &model_) view_->setModel(nullptr);
}
inline void FakeLocations::addFolderAction() {
  // Appends without looking for duplicates: adding the same folder twice lists it twice.
  model_.setStringList(model_.stringList() << host_.folderToAdd);
  save();
}
inline void FakeLocations::removeFolderAction() {
  QStringList list = model_.stringList();
  QList<int> rows;
  // Read before the model changes, since setStringList resets it and the selection is lost.
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) rows << index.row();
  // Highest row first, so a removal does not shift the rows still to go. With A, B, C and rows 0
  // and 2 selected, C goes, then A, leaving B; upwards, row 2 would no longer exist after the
  // first removal.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows) list.removeAt(row);
  model_.setStringList(list);
  save();
}
inline void FakeLocations::save() {
  // Only the identifier "folder" is stored under "Folder"; any other goes to "ExcludeFolder". The
  // whole list is replaced, and an emptied one stays as an empty list.
  host_.config.insert(identifier_ == QLatin1String("folder") ? QStringLiteral("Folder") : QStringLiteral("ExcludeFolder"),
                      model_.stringList());
}

}  // namespace orvix::panes::testing
