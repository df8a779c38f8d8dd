/*
 * Keeps the user's preferences in the defaults store and translates result categories between
 * their keys, display names, type masks and icons. Getters ask the store afresh with their own
 * fallback; setters write first and then, where the application has to react, call the observer.
 * The category switches share one dictionary: setEnabled takes a copy from configuration(), edits
 * it and hands it to setConfiguration, and indexedTypeMask folds the same dictionary into bits.
 * Row order in the category table ties the static lookups together, since a position in
 * defaultKeys() is also a table index. The change time and the icon cache belong to the process,
 * not to one Settings object.
 */
#include "app/settings/settings.h"

#include <unistd.h>

#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <atomic>
#include <cmath>

#include "platform/log.h"
#include "services/property_list.h"

namespace orvix::app {

// Row order matters: it is the default order of the categories, and "SearchPellagon" has to stay
// last because numberOfKeys() hides it by leaving off the final row. The masks share no bits with
// each other, so a bit leads back to a single row. A row may own several bits, as 0x41 and 0x18E
// do.
const std::array<ResultCategory, kNumberOfCategories> kResultCategories = {{
    {"IndexContacts", "Contacts", 0x400, "text/vcard", false, "x-office-address-book contact-new"},
    {"IndexMessages", "Messages", 0x200, "message/rfc822", false, "mail-unread internet-mail emblem-mail"},
    {"IndexBookmarks", "Bookmarks", 0x800, "application/x-mswinurl", false, "user-bookmarks bookmark-new"},
    {"IndexHistory", "History", 0x2000, "Clock", true, "document-open-recent appointment-soon"},
    {"SearchWeb", "Web", 0x40000000, "Internet", true, "applications-internet web-browser"},
    {"IndexWebPages", "Web Pages", 0x41, "text/html", false, ""},
    {"SearchEngines", "Engines", 0x80000000, "Internet", true, "applications-internet web-browser"},
    {"IndexClippings", "Clippings", 0x20000, "text/plain", false, "edit-paste"},
    {"IndexDocuments", "Documents", 0x18E, "application/vnd.oasis.opendocument.text", false, ""},
    {"IndexPDF", "PDF", 0x30, "application/pdf", false, ""},
    {"IndexImages", "Images", 0x4000, "image/jpeg", false, ""},
    {"IndexAudio", "Audio", 0x8000, "audio/mpeg", false, ""},
    {"IndexVideo", "Movies", 0x10000, "video/quicktime", false, ""},
    {"IndexSourceCodes", "Code", 0x1000, "text/x-objcsrc", false, "text-x-csrc text-x-script"},
    {"IndexPreferences", "Preferences", 0x40000, "application/x-plist", false, "preferences-system preferences-other"},
    {"IndexArchives", "Archives", 0x80000, "application/zip", false, ""},
    {"IndexDirectories", "Folders", 0x200000, "inode/directory", false, "folder"},
    {"SearchPellagon", "Pellagon", 0x100000, "Pellagon", true, ""},
}};

namespace {

// The strings are the names under which values already sit in users' stores. Changing one leaves
// the old value behind unread, and its getter answers the fallback again.
const QString kAutoHideAttached = QStringLiteral("AutoHideAttached");
const QString kUpdateIndex = QStringLiteral("UpdateIndex");
const QString kDropMode = QStringLiteral("DropMode");
const QString kKeepInFront = QStringLiteral("KeepInFront");
const QString kLiveUpdate = QStringLiteral("LiveUpdate");
const QString kLiveSearch = QStringLiteral("LiveSearch");
const QString kIconPreviews = QStringLiteral("IconPreviews");
const QString kAdditionalDetails = QStringLiteral("AdditionalDetails");
const QString kConfiguration = QStringLiteral("cfg");
const QString kAutomaticOrder = QStringLiteral("AutomaticOrder");
const QString kSorting = QStringLiteral("Sorting");
const QString kRelevancy = QStringLiteral("Relevancy");
const QString kOrderedKeys = QStringLiteral("OrderedKeys");
const QString kMenuExtraAlignment = QStringLiteral("MenuExtraAlignment");
const QString kMaxWordsInIndex = QStringLiteral("MaxWordsInIndex");

// Shared by all Settings objects of the process. Zero means no change so far, which is why it
// starts there.
std::atomic<double> gConfigurationChangeTime{0.0};

// The icons shipped for the categories, by key (resources/app/categories).
const QString kCategoryIconFolder = QStringLiteral(":/app/categories/");

// The configuration used while none is stored. A missing or unreadable resource gives an empty
// map, in which every category then reads as switched off.
QVariantMap templateConfiguration() {
  QFile file(QStringLiteral(":/app/default.plist"));
  if (!file.open(QIODevice::ReadOnly)) {
    logError("The template configuration default.plist is missing from the application's resources.");
    return {};
  }
  const std::optional<QVariant> value = services::propertyListFromData(file.readAll());
  return value ? value->toMap() : QVariantMap();
}

// A 16 × 16 icon of the desktop's theme; null without a QGuiApplication.
QImage themeIcon(const QStringList& names) {
  for (const QString& name : names) {
    // The first name the theme knows wins, so callers pass the most specific names first.
    if (name.isEmpty()) continue;
    const QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon.pixmap(16, 16).toImage();
  }
  return {};
}

// The icon names of a category's kind, most specific first: the MIME
// type's own icon, the kind's other names, then the type's generic icon,
// except the blank pages "text-x-generic" and "application-x-generic",
// which tell one kind from no other.
QStringList kindIconNames(const ResultCategory& c) {
  QStringList names;
  QString generic;
  if (!c.namedImage) {
    const QString type = QString::fromLatin1(c.icon);
    const QMimeType mime = QMimeDatabase().mimeTypeForName(type);
    // Icon names are MIME types with a hyphen for the slash, e.g. "text/vcard" gives "text-vcard".
    // For a type the MIME database doesn't know, the name is built here by the same rule, so the
    // list still starts with the kind's own icon.
    names << (mime.isValid() ? mime.iconName() : QString(type).replace(u'/', u'-'));
    if (mime.isValid()) generic = mime.genericIconName();
  }
  // Rows with an empty kindIcons add nothing here; without SkipEmptyParts they would add an empty
  // name.
  names << QString::fromLatin1(c.kindIcons).split(u' ', Qt::SkipEmptyParts);
  if (!generic.isEmpty() && generic != u"text-x-generic" && generic != u"application-x-generic") names << generic;
  return names;
}

}  // namespace

double secondsSinceReferenceDate() {
  // Computed on the first call only. The UTC specification keeps the result independent of the
  // machine's time zone.
  static const qint64 reference = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
  return double(QDateTime::currentMSecsSinceEpoch() - reference) / 1000.0;
}

double configurationChangeTime() { return gConfigurationChangeTime.load(); }
void setConfigurationChangeTime(double seconds) { gConfigurationChangeTime.store(seconds); }

// Tests run from the largest limit down and the first match decides, so 3 GiB - 1 falls through to
// 30000000. For whole bytes, "> 2 GiB - 1" includes exactly 2 GiB: 2147483648 gives 30000000 and
// 2147483647 gives 20000000. A size of 0, physicalMemory()'s answer on failure, ends at the
// smallest limit.
int64_t maxWordsInIndexForPhysicalMemory(uint64_t bytes) {
  constexpr uint64_t GiB = 1ull << 30;
  if (bytes >= 4 * GiB) return 60000000;
  if (bytes >= 3 * GiB) return 40000000;
  if (bytes > 2 * GiB - 1) return 30000000;
  return 20000000;
}

uint64_t physicalMemory() {
  // sysconf answers -1 for a value it can't determine, hence the check of both numbers before
  // multiplying. The casts come before the product so that it is formed in 64 bits even where long
  // has 32: 1048576 pages of 4096 bytes make 4 GiB.
  static const uint64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : uint64_t(0);
  }();
  return bytes;
}

bool isPellagonAvailable() { return false; }
bool isPellagonRunning() { return false; }

Settings& Settings::standard() {
  static Settings settings(services::Defaults::standard());
  return settings;
}

// Only a reference is kept, so the store must outlive this object.
Settings::Settings(services::Defaults& defaults) : defaults_(defaults) {}

bool Settings::autoHideAttached() const { return defaults_.boolForKey(kAutoHideAttached); }
void Settings::setAutoHideAttached(bool yes) { defaults_.setBool(yes, kAutoHideAttached); }

int64_t Settings::updateIndex() const { return defaults_.integerForKey(kUpdateIndex, 0); }
void Settings::setUpdateIndex(int64_t code) {
  defaults_.setInteger(code, kUpdateIndex);
  // Told after the store has the new code, so an observer that calls updateIndex() from here reads
  // the new value. The other setters keep the same order.
  if (observer_) observer_->initUpdateTimer();
}

bool Settings::isDropMode() const { return defaults_.boolForKey(kDropMode, true); }
void Settings::setDropMode(bool yes) { defaults_.setBool(yes, kDropMode); }

bool Settings::keepInFront() const { return defaults_.boolForKey(kKeepInFront); }
void Settings::setKeepInFront(bool yes) {
  defaults_.setBool(yes, kKeepInFront);
  if (observer_) observer_->updateLevel();
}

bool Settings::liveUpdate() const { return defaults_.boolForKey(kLiveUpdate); }
void Settings::setLiveUpdate(bool yes) { defaults_.setBool(yes, kLiveUpdate); }

bool Settings::liveSearch() const { return defaults_.boolForKey(kLiveSearch, true); }
void Settings::setLiveSearch(bool yes) {
  defaults_.setBool(yes, kLiveSearch);
  if (observer_) observer_->updateLiveSearch();
}

bool Settings::iconPreviews() const { return defaults_.boolForKey(kIconPreviews, true); }
void Settings::setIconPreviews(bool yes) { defaults_.setBool(yes, kIconPreviews); }

bool Settings::additionalDetails() const { return defaults_.boolForKey(kAdditionalDetails); }
void Settings::setAdditionalDetails(bool yes) { defaults_.setBool(yes, kAdditionalDetails); }

bool Settings::automaticOrder() const { return defaults_.boolForKey(kAutomaticOrder, true); }
void Settings::setAutomaticOrder(bool yes) {
  defaults_.setBool(yes, kAutomaticOrder);
  if (observer_) observer_->didChangeCategoryOrder();
}

int64_t Settings::sorting() const { return defaults_.integerForKey(kSorting, 0); }
void Settings::setSorting(int64_t tag) { defaults_.setInteger(tag, kSorting); }

double Settings::relevancy() const { return defaults_.doubleForKey(kRelevancy, 0.0); }
void Settings::setRelevancy(double value) { defaults_.setDouble(value, kRelevancy); }

float Settings::fractionOfWidth() const { return defaults_.floatForKey(kMenuExtraAlignment, 0.75f); }
void Settings::setFractionOfWidth(float fraction) { defaults_.setDouble(double(fraction), kMenuExtraAlignment); }

// Although const, this writes to the store on each call. The word limit is set anew every time, so
// a stored dictionary carried to a machine with other memory gets that machine's limit. The write
// goes straight to the store and not through setConfiguration, because a mere read must not send
// didChangeCategories. Once stored, the dictionary is used in place of the template until
// setConfiguration removes it.
QVariantMap Settings::configuration() const {
  QVariantMap configuration =
      defaults_.hasValue(kConfiguration) ? defaults_.dictionaryForKey(kConfiguration) : templateConfiguration();
  configuration.insert(kMaxWordsInIndex,
                       qint64(maxWordsInIndexForPhysicalMemory(memory_ ? *memory_ : physicalMemory())));
  defaults_.setValue(configuration, kConfiguration);
  return configuration;
}

void Settings::setConfiguration(const QVariantMap& configuration) {
  // An invalid QVariant stands for "no value", so after an empty map the next configuration()
  // starts from the template again.
  defaults_.setValue(configuration.isEmpty() ? QVariant() : QVariant(configuration), kConfiguration);
  if (observer_) observer_->didChangeCategories();
}

bool Settings::enabledForCategory(const QString& key) const { return configuration().value(key).toBool(); }

// Works on a copy of the whole dictionary, so the other switches and entries are written back
// unchanged. A key missing from the dictionary counts as off: switching it off stores nothing,
// switching it on adds it.
void Settings::setEnabled(bool enabled, const QString& key) {
  if (key.isEmpty()) return;
  QVariantMap configuration = this->configuration();
  if (configuration.value(key).toBool() == enabled) return;
  // The time is set before setConfiguration, so an observer called from there already finds it.
  // Switching the two web searches leaves it alone.
  if (key != u"SearchWeb" && key != u"SearchEngines") setConfigurationChangeTime(secondsSinceReferenceDate());
  configuration.insert(key, enabled);
  setConfiguration(configuration);
}

// Counts rows from the top of the table; the only row that can drop out is the last.
int Settings::numberOfKeys() { return isPellagonAvailable() ? kNumberOfCategories : kNumberOfCategories - 1; }

QStringList Settings::defaultKeys() {
  QStringList keys;
  for (int i = 0; i < numberOfKeys(); ++i) keys << QString::fromLatin1(kResultCategories[size_t(i)].key);
  return keys;
}

QStringList Settings::defaultNames() {
  QStringList names;
  for (int i = 0; i < numberOfKeys(); ++i) names << QString::fromLatin1(kResultCategories[size_t(i)].name);
  return names;
}

QStringList Settings::orderedKeys() const {
  QStringList keys;
  // Stored keys are taken without a check against the table, so an unknown one stays in the list.
  // With only "IndexPDF" stored, the result is "IndexPDF", "IndexContacts", "IndexMessages" and so
  // on, 17 keys in all. Categories absent from an older stored order thus still appear, at the
  // end.
  for (const QVariant& v : defaults_.arrayForKey(kOrderedKeys)) keys << v.toString();
  for (const QString& key : defaultKeys())
    if (!keys.contains(key)) keys << key;
  if (!isPellagonAvailable()) keys.removeAll(QStringLiteral("SearchPellagon"));
  return keys;
}

void Settings::setOrderedKeys(const QStringList& keys) {
  QVariantList list;
  for (const QString& key : keys) list << key;
  // An empty list clears the stored order, which brings back the table's.
  defaults_.setValue(list.isEmpty() ? QVariant() : QVariant(list), kOrderedKeys);
  if (observer_) observer_->didChangeCategoryOrder();
}

QVariantMap Settings::orderedNames() {
  QVariantMap names;
  const QStringList keys = defaultKeys(), display = defaultNames();
  for (qsizetype i = 0; i < keys.size(); ++i) names.insert(keys[i], display[i]);
  return names;
}

// Positions count only keys that have a default name. With the order "IndexPDF", "Unknown",
// "IndexContacts", PDF gets 0 and Contacts 1, because the unknown key is skipped before the
// counter moves.
QVariantMap Settings::priorityForNames() const {
  const QStringList keys = defaultKeys(), names = defaultNames();
  QVariantMap priorities;
  qint64 counter = 0;
  for (const QString& key : orderedKeys()) {
    const qsizetype row = keys.indexOf(key);
    if (row < 0) continue;
    priorities.insert(names[row], counter++);
  }
  return priorities;
}

uint32_t Settings::indexedTypeMask() const {
  // Read once before the loop, since each call to configuration() also writes to the store. With
  // only Contacts and PDF on, the mask is 0x400 | 0x30 = 0x430.
  const QVariantMap configuration = this->configuration();
  uint32_t mask = 0;
  for (const ResultCategory& c : kResultCategories)
    if (configuration.value(QString::fromLatin1(c.key)).toBool()) mask |= c.typeMask;
  return mask;
}

void Settings::setSelected(bool selected, const QString& key) {
  if (key.isNull()) return;
  defaults_.setBool(selected, key);
}

// Accepts any row of the table, even the last one that defaultKeys() leaves out: index 17 gives
// 0x100000. The sign is checked before the cast to size_t, which would turn -1 into a huge index.
uint32_t Settings::typeMaskAtIndex(int64_t index) {
  return index >= 0 && index < kNumberOfCategories ? kResultCategories[size_t(index)].typeMask : 0;
}

QString Settings::keyForTypeMask(uint32_t mask) {
  for (const ResultCategory& c : kResultCategories)
    if (c.typeMask == mask) return QString::fromLatin1(c.key);
  return QString();
}

uint32_t Settings::typeMaskForKey(const QString& key) {
  if (key.isNull()) return 0;
  for (const ResultCategory& c : kResultCategories)
    if (key == QLatin1String(c.key)) return c.typeMask;
  return 0;
}

QStringList Settings::namesForTypeMask(uint32_t mask) {
  QStringList names;
  // One common bit is enough, unlike the exact match in keyForTypeMask: 0x1 finds "Web Pages" with
  // its mask 0x41.
  for (const ResultCategory& c : kResultCategories)
    if (c.typeMask & mask) names << QString::fromLatin1(c.name);
  return names;
}

QStringList Settings::iconNamesForKey(const QString& key) {
  for (const ResultCategory& c : kResultCategories)
    if (key == QLatin1String(c.key)) return kindIconNames(c);
  return {};
}

// Looks in the cache, then in the icon theme, then among the shipped icons. The first image found
// serves the rest of the process. Keys are checked against defaultKeys(), so a category hidden
// there gets no image even though it has a table row.
QImage Settings::imageForKey(const QString& key) {
  if (key.isNull()) return {};
  static QHash<QString, QImage> cache;
  if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
  const qsizetype row = defaultKeys().indexOf(key);
  if (row < 0) return {};
  const ResultCategory& c = kResultCategories[size_t(row)];
  // Pixmaps need a QGuiApplication. This return comes before anything is cached, so a call made
  // too early doesn't stop a later one from finding the icon.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  // The desktop's icon for the kind, else the one the application ships.
  QImage image = themeIcon(kindIconNames(c));
  if (image.isNull()) image = QIcon(kCategoryIconFolder + key + QStringLiteral(".svg")).pixmap(16, 16).toImage();
  if (image.isNull())
    cache.remove(key);
  else
    cache.insert(key, image);
  return image;
}

}  // namespace orvix::app
