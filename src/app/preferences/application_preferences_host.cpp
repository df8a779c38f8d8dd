/*
 * Forwards the panes' calls to the settings, the indexing functions, the notification centre and
 * the system services, and builds the widgets, delegates and drag data the panes ask for.
 * Preference values pass straight to settings_; the host itself holds the observer list, the
 * indexing and apply functions and the counts lent to category cells. A progress signal enters
 * through robotProgress(), goes to the notification centre and from there reaches the handlers
 * registered with addObserver(). mimeDataForIndexes() and indexesFromMimeData() are a pair: the
 * second reads what the first writes.
 */
#include "app/preferences/application_preferences_host.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "app/findpanel/category_cell.h"
#include "app/preferences/color_well.h"
#include "app/preferences/font_field.h"
#include "app/preferences/locations_data_source.h"
#include "app/preferences/preferences_panel.h"
#include "app/settings/settings.h"
#include "services/contracts/robot_contract.h"
#include "services/system/bundles.h"
#include "services/dates.h"
#include "services/defaults.h"
#include "services/system/login_items.h"
#include "services/property_list.h"
#include "ui/imaging/colors.h"
#include "ui/menus/strings_table.h"
#include "ui/tables/folder_lists.h"
#include "ui/widgets/newer_look.h"

namespace orvix::app {
namespace {

// The category cell of the preference panes' tables: the key comes from
// prefs::kCategoryKeyRole; a row with a Qt::CheckStateRole value shows its
// check box at the left, the icon and title after it, and a click on the
// box stores the other state through the model (even when the model does
// not mark the item user-checkable), as the panes expect.
class PreferencesCategoryCell : public CategoryCell {
 public:
  using CategoryCell::CategoryCell;
  // The panes store the key under their own role constant while paint() reads it under kKeyRole.
  // If the two values drifted apart, the lookup would miss the key without any error at run time,
  // so the build stops instead.
  static_assert(kKeyRole == prefs::kCategoryKeyRole, "the panes and the cell name the key alike");

  // Rows with a check state are drawn in two passes: the style paints the background and the box
  // from an option stripped of text and icon, then drawTitle() adds the category's own content to
  // the right of the box.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!index.data(Qt::CheckStateRole).isValid()) {
      CategoryCell::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The title has to be taken before the next line clears it, since drawTitle() needs it later.
    // With text or icon left in the option, the style would draw them too, underneath the category
    // title.
    const QString title = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);  // background and check box
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    QRectF frame(option.rect);
    // Leaves a gap of 4 pixels after the box but never moves the edge to the left of the cell.
    // With a cell starting at 0 and a box ending at 18, the title starts at 22.
    frame.setLeft(std::max<qreal>(frame.left(), box.right() + 4));
    const bool selected = option.state & QStyle::State_Selected;
    // The view goes on using this painter for other cells, so the font set here must not leak out
    // of this one.
    painter->save();
    painter->setFont(opt.font);
    drawTitle(*painter, frame, title, index.data(kKeyRole).toString(), selected,
              option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->restore();
  }

  // Handles left clicks on the check box alone. False means the event was not used here, so the
  // view goes on with its normal handling, such as selecting the row; true means it was consumed.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    const QVariant state = index.data(Qt::CheckStateRole);
    const QEvent::Type type = event->type();
    if (!model || !state.isValid() || !(index.flags() & Qt::ItemIsEnabled) ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
         type != QEvent::MouseButtonDblClick))
      return false;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The box is found through the style again, not remembered from paint(), because one delegate
    // serves many rows and keeps no geometry for them.
    const QRect box = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !box.contains(mouse->position().toPoint())) return false;
    // The press and a double click are taken; the release flips the state.
    if (type != QEvent::MouseButtonRelease) return true;
    // Anything but Checked becomes Checked, so a partially checked box turns on with the first
    // click. A double click sends two releases and therefore flips the state twice, back to where
    // it began.
    const int next = state.toInt() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    // The result is the model's answer: a model that refuses the change makes the event count as
    // unhandled.
    return model->setData(index, next, Qt::CheckStateRole);
  }
};

}  // namespace

ApplicationPreferencesHost::ApplicationPreferencesHost(Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings) {
  // The robot's progress reports arrive as a session-bus signal; nothing
  // arrives without a bus.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    // SLOT() names the receiver as text, matched at run time. Renaming robotProgress() or changing
    // its QString argument still compiles here, but the connection then fails and no progress
    // arrives.
    bus.connect(QString(), QString::fromLatin1(robot::contract::ProgressObjectPath),
                QString::fromLatin1(robot::contract::ProgressInterface),
                QString::fromLatin1(robot::contract::ProgressSignal), this, SLOT(robotProgress(QString)));
  }
}

ApplicationPreferencesHost::~ApplicationPreferencesHost() {
  // The notification centre is shared and can outlive the host, so each registration still listed
  // is taken back by its token. Otherwise the handlers would stay registered with nobody left to
  // remove them.
  for (const auto& [observer, token] : observers_) NotificationCenter::defaultCenter().removeObserver(token);
}

void ApplicationPreferencesHost::robotProgress(const QString& message) {
  NotificationCenter::defaultCenter().post(QString::fromLatin1(prefs::kRobotProgressNotification), message);
}

// ---- defaults ----

QVariant ApplicationPreferencesHost::objectForKey(const QString& key) const {
  return settings_.defaults().objectForKey(key);
}
void ApplicationPreferencesHost::setObjectForKey(const QString& key, const QVariant& value) {
  // The defaults take the value first and the key second, the reverse of this method's own order.
  settings_.defaults().setValue(value, key);
}
bool ApplicationPreferencesHost::boolForKey(const QString& key, bool fallback) const {
  return settings_.defaults().boolForKey(key, fallback);
}
int64_t ApplicationPreferencesHost::integerForKey(const QString& key, int64_t fallback) const {
  return settings_.defaults().integerForKey(key, fallback);
}
QDateTime ApplicationPreferencesHost::dateForKey(const QString& key) const {
  return settings_.defaults().dateForKey(key);
}

// ---- settings ----

bool ApplicationPreferencesHost::iconPreviews() const { return settings_.iconPreviews(); }
void ApplicationPreferencesHost::setIconPreviews(bool yes) { settings_.setIconPreviews(yes); }
bool ApplicationPreferencesHost::additionalDetails() const { return settings_.additionalDetails(); }
void ApplicationPreferencesHost::setAdditionalDetails(bool yes) { settings_.setAdditionalDetails(yes); }
bool ApplicationPreferencesHost::liveUpdate() const { return settings_.liveUpdate(); }
void ApplicationPreferencesHost::setLiveUpdate(bool yes) { settings_.setLiveUpdate(yes); }
bool ApplicationPreferencesHost::liveSearch() const { return settings_.liveSearch(); }
void ApplicationPreferencesHost::setLiveSearch(bool yes) { settings_.setLiveSearch(yes); }
bool ApplicationPreferencesHost::autoHideAttached() const { return settings_.autoHideAttached(); }
void ApplicationPreferencesHost::setAutoHideAttached(bool yes) { settings_.setAutoHideAttached(yes); }
bool ApplicationPreferencesHost::keepInFront() const { return settings_.keepInFront(); }
void ApplicationPreferencesHost::setKeepInFront(bool yes) { settings_.setKeepInFront(yes); }
// Two overloads share this name: without an argument it reads the stored update code, with a
// sender it starts an index update.
int64_t ApplicationPreferencesHost::updateIndex() const { return settings_.updateIndex(); }
void ApplicationPreferencesHost::setUpdateIndex(int64_t code) { settings_.setUpdateIndex(code); }

bool ApplicationPreferencesHost::automaticOrder() const { return settings_.automaticOrder(); }
void ApplicationPreferencesHost::setAutomaticOrder(bool yes) { settings_.setAutomaticOrder(yes); }
int ApplicationPreferencesHost::numberOfKeys() const { return Settings::numberOfKeys(); }
QStringList ApplicationPreferencesHost::orderedKeys() const { return settings_.orderedKeys(); }
void ApplicationPreferencesHost::setOrderedKeys(const QStringList& keys) { settings_.setOrderedKeys(keys); }
QVariantMap ApplicationPreferencesHost::orderedNames() const { return Settings::orderedNames(); }
bool ApplicationPreferencesHost::enabledForCategory(const QString& key) const {
  return settings_.enabledForCategory(key);
}
void ApplicationPreferencesHost::setEnabled(bool enabled, const QString& key) { settings_.setEnabled(enabled, key); }
QVariantMap ApplicationPreferencesHost::configuration() const { return settings_.configuration(); }
void ApplicationPreferencesHost::setConfiguration(const QVariantMap& configuration) {
  settings_.setConfiguration(configuration);
}

// ---- indexing and login ----

void ApplicationPreferencesHost::updateIndex(QObject* sender) {
  // Calling an empty std::function throws, so each of the indexing calls tests its function first.
  // Without one, starting and cancelling do nothing, isUpdatingIndex() says false and the status
  // is an empty string.
  if (indexing_.updateIndex) indexing_.updateIndex(sender);
}
void ApplicationPreferencesHost::cancelIndex(QObject* sender) {
  if (indexing_.cancelIndex) indexing_.cancelIndex(sender);
}
bool ApplicationPreferencesHost::isUpdatingIndex() const {
  return indexing_.isUpdatingIndex && indexing_.isUpdatingIndex();
}
QString ApplicationPreferencesHost::indexUpdateStatus() const {
  return indexing_.status ? indexing_.status() : QString();
}
bool ApplicationPreferencesHost::isLoginItem() const { return services::isLoginItem(); }
bool ApplicationPreferencesHost::setLoginItem(bool enabled) { return services::setLoginItem(enabled); }

// ---- notifications ----

void ApplicationPreferencesHost::addObserver(QObject* observer, const QString& name,
                                             std::function<void(const QVariant& object)> handler) {
  // Incomplete registrations are dropped silently. An observer is required because its lifetime
  // decides when the handler goes away.
  if (!observer || name.isEmpty() || !handler) return;
  QPointer<QObject> guard(observer);
  const NotificationCenter::Token token = NotificationCenter::defaultCenter().addObserver(
      name, [guard, handler = std::move(handler)](const Notification& notification) {
        // The guard is checked at each delivery, so a handler is not run once its observer has
        // been destroyed, even if the registration itself is still in place.
        if (guard) handler(notification.object);
      });
  // One observer may register for several names, but one destroyed connection is enough, as
  // removeObserver() clears all its entries at once. Three names give three entries and a single
  // connection. The test must come before the new entry is added, or it would find that entry and
  // never connect.
  const bool watched = std::any_of(observers_.begin(), observers_.end(),
                                   [observer](const auto& entry) { return entry.first.data() == observer; });
  observers_.emplace_back(guard, token);
  if (!watched) connect(observer, &QObject::destroyed, this, [this, observer] { removeObserver(observer); });
}

void ApplicationPreferencesHost::removeObserver(QObject* observer) {
  auto it = observers_.begin();
  while (it != observers_.end()) {
    // Qt clears QPointers before it emits destroyed, so when the call comes from that signal the
    // entry no longer compares equal to the observer's address. The null test catches it, and
    // sweeps out entries of other dead observers as well.
    if (it->first.isNull() || it->first.data() == observer) {
      NotificationCenter::defaultCenter().removeObserver(it->second);
      // Erasing invalidates the iterator, so the loop continues from the one erase() returns and
      // steps forward only when nothing was removed.
      it = observers_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- texts ----

QString ApplicationPreferencesHost::localizedString(const QString& text, const QString& table) const {
  return ui::StringsBundle::mainBundle().localizedString(text, table);
}
QString ApplicationPreferencesHost::applicationName() const { return services::localizedBundleName(); }
QString ApplicationPreferencesHost::localizedLongDateTimeDescription(const QDateTime& date) const {
  return services::localizedLongDateTimeDescription(date);
}

// ---- folder lists and tables ----

std::unique_ptr<prefs::LocationsDataSource> ApplicationPreferencesHost::createLocationsDataSource(
    QAbstractItemView* view, const QString& folderColumnIdentifier) {
  // Without a view there is no data source, so callers must be ready for a null result. Otherwise
  // the caller owns the object returned.
  if (!view) return nullptr;
  return std::make_unique<LocationsDataSource>(settings_, view, folderColumnIdentifier);
}

QAbstractItemDelegate* ApplicationPreferencesHost::createCategoryCell(QObject* parent, bool displayEngines,
                                                                      bool displayNumberOfItems) {
  // The cell receives the address of counts_, a member of this host, so the host must outlive the
  // cells it creates. The function inside can still be replaced later through setCategoryCounts(),
  // as the address stays the same.
  auto* cell = new PreferencesCategoryCell(&counts_, parent);
  cell->setDisplayEngines(displayEngines);
  cell->setDisplayNumberOfItems(displayNumberOfItems);
  return cell;
}

QMimeData* ApplicationPreferencesHost::mimeDataForIndexes(const QList<int64_t>& rows, const QString& type) const {
  if (type.isEmpty()) return nullptr;
  // Works on a sorted copy without duplicates, since std::unique drops only neighbouring equals:
  // rows 3, 1, 3 are written as 1, 3.
  QList<int64_t> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  QVariantList list;
  for (int64_t row : sorted) list << QVariant::fromValue<qint64>(row);
  // Has no parent, so it belongs to the caller until it is handed to something that takes
  // ownership, such as a QDrag.
  auto* data = new QMimeData;
  data->setData(type, services::xmlPropertyListFromValue(list));
  return data;
}

std::optional<QList<int64_t>> ApplicationPreferencesHost::indexesFromMimeData(const QMimeData* data,
                                                                              const QString& type) const {
  // An empty optional means the data is absent or malformed, while a valid but empty list gives an
  // empty list of rows. Callers can tell the two apart.
  if (!data || type.isEmpty() || !data->hasFormat(type)) return std::nullopt;
  const std::optional<QVariant> value = services::propertyListFromData(data->data(type));
  if (!value || value->typeId() != QMetaType::QVariantList) return std::nullopt;
  QList<int64_t> rows;
  for (const QVariant& v : value->toList()) {
    bool ok = false;
    const qint64 row = v.toLongLong(&ok);
    // toLongLong() would accept a string such as "12", so strings are refused by type. One bad
    // entry rejects the whole list: 1 followed by "2" yields nothing rather than row 1 alone.
    if (!ok || v.typeId() == QMetaType::QString) return std::nullopt;
    rows << row;
  }
  return rows;
}

// ---- fields ----

QWidget* ApplicationPreferencesHost::createField(const QString& className, QWidget* parent) {
  // Text in the label colour, or in the toolkit's colour of information.
  const auto labelField = [parent](bool info) {
    auto* label = new QLabel(parent);
    if (info) {
      QPalette palette = label->palette();
      // This fixes the colour in the label's own palette, whereas the other branch only names a
      // role and so follows the palette in force.
      palette.setColor(QPalette::WindowText, ui::infoLabelColor().toQColor());
      label->setPalette(palette);
    } else {
      label->setForegroundRole(QPalette::WindowText);
    }
    return label;
  };
  // Stays null for a class name not listed below, and the caller then gets null.
  QWidget* field = nullptr;
  if (className == QLatin1String("OrvixPreferencesLabelField")) {
    field = labelField(false);
  } else if (className == QLatin1String("OrvixPreferencesInfoField")) {
    field = labelField(true);
  } else if (className == QLatin1String("OrvixPreferencesButtonLabel") ||
             className == QLatin1String("OrvixPreferencesPopUpLabel") ||
             className == QLatin1String("OrvixPreferencesPopUpInfoField")) {
    // Labels beside buttons and pop-up menus: then the newer look's own
    // adjustment (none while that look is off).
    field = labelField(className == QLatin1String("OrvixPreferencesPopUpInfoField"));
    ui::awakeLiquidGlassLabel(field);
  } else if (className == QLatin1String("OrvixPreferencesFontField")) {
    field = new OrvixPreferencesFontField(parent);
  } else if (className == QLatin1String("OrvixPreferencesButtonTextField")) {
    field = new QLineEdit(parent);
  } else if (className == QLatin1String("OrvixPreferencesColorWell")) {
    field = new OrvixPreferencesColorWell(parent);
  }
  // Several names produce a plain QLabel, so the object name is what still tells the kinds apart,
  // for example in findChild() or a style sheet.
  if (field) field->setObjectName(className);
  return field;
}

void ApplicationPreferencesHost::apply() {
  // A handler that was set takes precedence; the shared panel is used only without one. If there
  // is no panel either, the call does nothing.
  if (apply_) {
    apply_();
  } else if (OrvixPreferencesPanel* panel = OrvixPreferencesPanel::sharedInstance()) {
    panel->apply();
  }
}

// ---- tables ----

QTableView* ApplicationPreferencesHost::createTableView(const QString& className, QWidget* parent) {
  // Names must match exactly, including case. The parent owns the new table, and an unknown name
  // gives null.
  if (className == QLatin1String("TableView")) return new ui::TableView(parent);
  if (className == QLatin1String("StripeTableView")) return new ui::StripeTableView(parent);
  if (className == QLatin1String("FolderTableView")) return new ui::FolderTableView(parent);
  return nullptr;
}

}  // namespace orvix::app
