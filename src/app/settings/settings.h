// The application's settings and its result categories, over the defaults
// store (services/defaults.h). Every setting is read with its fallback at
// each use and stored at once by its setter; nothing is registered and no
// file is written here beyond the store's own.
//
//   Settings& s = Settings::standard();
//   if (s.liveSearch()) ...
//   s.setEnabled(true, u"IndexPDF"_qs);          // marks the configuration as changed
//   uint32_t mask = s.indexedTypeMask();
//   QStringList names = Settings::namesForTypeMask(0x80000400);  // Contacts, Engines
//
// The preference-pane plug-ins use the same class: the accessors are the
// names they call.
//
// Thread-safety: main thread only (the store itself is thread-safe; the
// caches here are not locked).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <optional>

#include "services/defaults.h"

namespace orvix::app {

// One row of the fixed category table.
struct ResultCategory {
  const char* key;   // configuration key, e.g. "IndexPDF"
  const char* name;  // display name, e.g. "PDF"
  uint32_t typeMask;
  const char* icon;  // the MIME type of the category's kind, or the application image's name
  bool namedImage;   // icon names an application image, not a file type
  // Further icon names of the kind in the desktop's icon theme, blank-separated.
  const char* kindIcons;
};

inline constexpr int kNumberOfCategories = 18;
extern const std::array<ResultCategory, kNumberOfCategories> kResultCategories;

// The application delegate's side of the setters that must tell it (each
// optional; parallel parts of the application implement them).
class SettingsObserver {
 public:
  virtual ~SettingsObserver() = default;
  virtual void initUpdateTimer() {}         // "UpdateIndex" changed
  virtual void updateLevel() {}             // the find panel's "KeepInFront"
  virtual void updateLiveSearch() {}        // the search field's "LiveSearch"
  virtual void didChangeCategories() {}     // "cfg" stored
  virtual void didChangeCategoryOrder() {}  // "AutomaticOrder" or "OrderedKeys" stored
};

// Process-wide time of the last change of indexed categories or folders, in
// seconds since 2001-01-01 UTC; 0 when nothing changed. Read and reset by the
// robot launcher when the preferences window closes.
double configurationChangeTime();
void setConfigurationChangeTime(double secondsSinceReferenceDate);
// Now, in seconds since 2001-01-01 UTC.
double secondsSinceReferenceDate();

// The word limit of the index for a machine with `physicalMemory` bytes:
// 60 M from 4 GiB, 40 M from 3 GiB, 30 M above 2^31 - 1 bytes, else 20 M.
int64_t maxWordsInIndexForPhysicalMemory(uint64_t physicalMemory);
// The machine's physical memory in bytes (sysconf), read once per process.
uint64_t physicalMemory();

// Whether the sibling document database is installed or running: it does
// not exist on Linux, so both answer false.
bool isPellagonAvailable();
bool isPellagonRunning();

class Settings {
 public:
  // The application's settings in the shared store.
  static Settings& standard();
  explicit Settings(services::Defaults& defaults);

  services::Defaults& defaults() const { return defaults_; }
  void setObserver(SettingsObserver* observer) { observer_ = observer; }
  SettingsObserver* observer() const { return observer_; }
  // Tests: the physical memory the word limit is computed from (nullopt:
  // the machine's).
  void setPhysicalMemory(std::optional<uint64_t> bytes) { memory_ = bytes; }

  // ---- settings ----
  bool autoHideAttached() const;
  void setAutoHideAttached(bool yes);
  int64_t updateIndex() const;
  void setUpdateIndex(int64_t code);
  bool isDropMode() const;
  void setDropMode(bool yes);
  bool keepInFront() const;
  void setKeepInFront(bool yes);
  bool liveUpdate() const;
  void setLiveUpdate(bool yes);
  bool liveSearch() const;
  void setLiveSearch(bool yes);
  bool iconPreviews() const;
  void setIconPreviews(bool yes);
  bool additionalDetails() const;
  void setAdditionalDetails(bool yes);
  bool automaticOrder() const;
  void setAutomaticOrder(bool yes);
  int64_t sorting() const;
  void setSorting(int64_t tag);
  // The stored relevance threshold (0.0 when none is stored).
  double relevancy() const;
  void setRelevancy(double value);
  float fractionOfWidth() const;  // "MenuExtraAlignment", 0.75
  void setFractionOfWidth(float fraction);

  // ---- the indexing configuration ("cfg") ----
  // The stored dictionary, else the template "default.plist" among the
  // application's resources, with "MaxWordsInIndex" set from the physical
  // memory; stored back before it is returned. Changing the copy changes
  // nothing until it is passed to setConfiguration.
  QVariantMap configuration() const;
  // Stores it (an empty map removes the key), then tells the observer.
  void setConfiguration(const QVariantMap& configuration);
  bool enabledForCategory(const QString& key) const;
  // Stores only a change; a change of any key but "SearchWeb" and
  // "SearchEngines" also sets configurationChangeTime to now.
  void setEnabled(bool enabled, const QString& key);

  // ---- categories ----
  static int numberOfKeys();  // 18 with the sibling database, else 17
  static QStringList defaultKeys();
  static QStringList defaultNames();
  // Stored "OrderedKeys" as they are, then the missing default keys in table
  // order; "SearchPellagon" removed without the sibling database.
  QStringList orderedKeys() const;
  void setOrderedKeys(const QStringList& keys);
  // Default key → display name.
  static QVariantMap orderedNames();
  // Display name → position in the user's order.
  QVariantMap priorityForNames() const;
  // OR of the masks of every category switched on in the configuration.
  uint32_t indexedTypeMask() const;
  uint32_t selectedTypeMask() const { return indexedTypeMask(); }
  // Does nothing (the view options of engines and web are not kept).
  void setSelected(bool, uint32_t /*typeMask*/) {}
  // Stores the boolean under the key itself; nothing for a nil key.
  void setSelected(bool selected, const QString& key);
  static uint32_t typeMaskAtIndex(int64_t index);
  // The key whose mask equals `mask` exactly; nil otherwise.
  static QString keyForTypeMask(uint32_t mask);
  // 0 for nil or an unknown key.
  static uint32_t typeMaskForKey(const QString& key);
  // Names of every row sharing a bit with `mask`, in table order.
  static QStringList namesForTypeMask(uint32_t mask);
  // The category's 16 × 16 icon (cached); null for nil or an unknown key.
  // Needs a QGuiApplication for the desktop's icon theme.
  static QImage imageForKey(const QString& key);
  // The icon-theme names tried for a category, most specific first (empty
  // for an unknown key); without any of them the category's shipped icon
  // ":/app/categories/<key>.svg" is used.
  static QStringList iconNamesForKey(const QString& key);

 private:
  services::Defaults& defaults_;
  SettingsObserver* observer_ = nullptr;
  std::optional<uint64_t> memory_;
};

}  // namespace orvix::app
