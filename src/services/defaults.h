// The defaults store: the user's settings of every program of the system.
//
// One domain (StandardDefaultsDomain) is shared by the application, the
// robot, the helpers and the preference panes; each domain is one XML
// property list, "<folder>/<domain>.plist", where the folder is
// $XDG_CONFIG_HOME/orvixvesmor (~/.config/orvixvesmor when unset). Values are
// property-list values as QVariant (services/property_list.h): bool, qint64,
// double, QString, QByteArray, QDateTime (UTC), QVariantList and QVariantMap,
// nested as deep as needed.
//
//   Defaults& defaults = Defaults::standard();
//   if (defaults.boolForKey(u"LiveSearch"_qs, true)) ...
//   defaults.setValue(QVariant(0.75), u"MenuExtraAlignment"_qs);
//   defaults.setValue(QVariant(), u"MenuExtraAlignment"_qs);  // removes the key
//
// Every read sees the file as it is on disk: when another process replaced
// it since the last read, it is read again (one stat() per read). Every
// write takes an exclusive flock on "<file>.lock", reads the file afresh,
// changes that one key, writes a synced temporary file and renames it over
// the old one, so that no process loses keys another one wrote and a crash
// never leaves a half-written file. A damaged file reads as empty (with one
// warning); the next write moves it aside as "<file>.damaged" (or
// "<file>.damaged-2" …) before it writes a new one, so nothing is lost.
//
// Thread-safe: one mutex per store object guards its cached values.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>

namespace orvix::services {

// The domain all programs share.
inline constexpr char StandardDefaultsDomain[] = "com.halvenor.vesmor";

class Defaults {
 public:
  // The shared store of all programs (StandardDefaultsDomain in
  // defaultsFolder()); the folder is read from the environment at first use.
  static Defaults& standard();
  // $XDG_CONFIG_HOME/orvixvesmor, or ~/.config/orvixvesmor.
  static QString defaultsFolder();

  // A store for domain in folder (defaultsFolder() when folder is empty).
  explicit Defaults(const QString& domain, const QString& folder = QString());
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  QString domain() const;
  QString path() const;  // the property-list file

  // --- Reading. A key "has a value" when the file holds one for it. ---
  bool hasValue(const QString& key) const;
  // The stored value, or an invalid QVariant when absent.
  QVariant objectForKey(const QString& key) const;
  // Every stored key and value.
  QVariantMap dictionaryRepresentation() const;

  // Readings of a stored value as the platform's defaults give them:
  // booleans and numbers convert to each other; a string reads as a
  // boolean when it begins (after blanks and a sign) with Y, y, T, t or a
  // digit 1..9, and as a number by its leading number; other values read as
  // NO or 0. Absent keys read as NO, 0 or nil.
  bool boolForKey(const QString& key) const;
  int64_t integerForKey(const QString& key) const;
  float floatForKey(const QString& key) const;
  double doubleForKey(const QString& key) const;
  // A string, or the text of a number or boolean ("1"/"0"); else nil.
  QString stringForKey(const QString& key) const;
  QVariantList arrayForKey(const QString& key) const;     // empty when not an array
  QVariantMap dictionaryForKey(const QString& key) const; // empty when not a dictionary
  QByteArray dataForKey(const QString& key) const;        // null when not data
  QDateTime dateForKey(const QString& key) const;         // null when not a date

  // Readings with a fallback used only when the key has no value (a stored
  // NO is NO). floatForKey and doubleForKey also fall back for NaN, and
  // doubleForKey for values without a number reading (dates, lists).
  bool boolForKey(const QString& key, bool fallback) const;
  int64_t integerForKey(const QString& key, int64_t fallback) const;
  float floatForKey(const QString& key, float fallback) const;
  double doubleForKey(const QString& key, double fallback) const;
  QString stringForKey(const QString& key, const QString& fallback) const;
  QVariant objectForKey(const QString& key, const QVariant& fallback) const;

  // --- Writing. Each call is one locked read-modify-write of the file;
  // false (and an error line in the log) when the file could not be
  // written or the value has no property-list form. ---
  // Stores value; an invalid QVariant (or a null QString) removes the key.
  bool setValue(const QVariant& value, const QString& key);
  bool setString(const QString& value, const QString& key);  // nil removes
  bool setBool(bool value, const QString& key);
  bool setInteger(int64_t value, const QString& key);
  bool setDouble(double value, const QString& key);
  bool removeObjectForKey(const QString& key);

  // One-shot flags: true once for a key that is absent or true, storing NO
  // under it before answering; false afterwards.
  bool shouldInstallItemForKey(const QString& key);
  bool setShouldInstallItem(bool value, const QString& key);

  // Writes go to disk at once; kept for callers that flush.
  void flush() {}
  // Reads the file again now (reads already notice a replaced file).
  bool synchronize();

 private:
  struct State;
  std::unique_ptr<State> d_;
};

// Installs the standard store as the reader of services/defaults_hook.h, so
// that the lower layers' Boolean settings come from it. Programs call it at
// start-up; tests that want no user settings leave it out.
void installStandardDefaultsReader();

}  // namespace orvix::services
