/*
 * Keeps property-list values under keys that are integers or strings, and turns the whole into a
 * binary property list and back. The archive is a dictionary with a class marker, the entries, and
 * a list of the keys that were integers. Reading checks the marker first, then takes the entries,
 * and last moves the listed keys from their decimal text back to integers.
 */
#include "services/scripting_dictionary.h"

namespace orvix::services {

namespace {
// These names are part of the archive format: archivedData writes them and unarchive looks them
// up, so changing one makes existing archives unreadable or loses their integer keys.
constexpr const char* ClassKey = "$class";
constexpr const char* ClassName = "ScriptingDictionary";
constexpr const char* EntriesKey = "dictionary";
// Property lists key dictionaries by strings only: the keys that were
// integers are listed here, so they come back as integers.
constexpr const char* IntegerKeysKey = "integerKeys";
constexpr const char* ErrorDomain = "orvix.scriptingDictionary";
}  // namespace

ScriptingDictionary::ScriptingDictionary(qsizetype) {}

// A missing key gives a default PlistValue, which a caller cannot tell from such a value stored
// under the key.
PlistValue ScriptingDictionary::objectForKey(const PlistKey& key) const {
  auto it = _dictionary.find(key);
  return it == _dictionary.end() ? PlistValue() : it->second;
}

void ScriptingDictionary::setObject(const PlistValue& value, const PlistKey& key) { _dictionary[key] = value; }

void ScriptingDictionary::removeObjectForKey(const PlistKey& key) { _dictionary.erase(key); }

// On a key present in both, the incoming value replaces the stored one; other entries stay.
void ScriptingDictionary::addEntriesFromDictionary(const PlistDictionary& entries) {
  for (const auto& [key, value] : entries) _dictionary[key] = value;
}

std::vector<PlistKey> ScriptingDictionary::allKeys() const {
  std::vector<PlistKey> keys;
  keys.reserve(_dictionary.size());
  for (const auto& entry : _dictionary) keys.push_back(entry.first);
  return keys;
}

QByteArray ScriptingDictionary::archivedData() const {
  PlistValue archive = PlistValue::dictionary();
  archive.insert(QString::fromLatin1(ClassKey), ClassName);
  archive.insert(QString::fromLatin1(EntriesKey), dictionaryValue());
  PlistValue integerKeys = PlistValue::array();
  for (const auto& entry : _dictionary) {
    // Alternative 0 of the key is the integer.
    if (entry.first.index() == 0) integerKeys.append(PlistValue(std::get<0>(entry.first)));
  }
  if (integerKeys.size() > 0) archive.insert(QString::fromLatin1(IntegerKeysKey), integerKeys);
  return binaryPlistData(archive);
}

std::optional<ScriptingDictionary> ScriptingDictionary::unarchive(const QByteArray& data, Error* error) {
  std::optional<PlistValue> archive = plistValueFromData(data);
  if (!archive || !archive->isDictionary() ||
      archive->value(QString::fromLatin1(ClassKey)).toString() != QLatin1String(ClassName)) {
    setError(error, Error(QString::fromLatin1(ErrorDomain), 1, QStringLiteral("Not a scripting dictionary archive")));
    return std::nullopt;
  }
  const PlistValue entries = archive->value(QString::fromLatin1(EntriesKey));
  // Returns without setting an error, unlike entries of the wrong type below.
  if (entries.isNull()) return ScriptingDictionary();  // an archive without entries is empty
  if (!entries.isDictionary()) {
    setError(error, Error(QString::fromLatin1(ErrorDomain), 2, QStringLiteral("The archived entries are no dictionary")));
    return std::nullopt;
  }
  PlistDictionary restored = entries.toDictionary();
  for (const PlistValue& key : archive->value(QString::fromLatin1(IntegerKeysKey)).toArray()) {
    if (key.type() != PlistValue::Type::Integer) continue;
    // The integer 5 is looked up as the string "5".
    auto it = restored.find(QString::number(key.toInt64()));
    // A listed key without an entry is passed over; so is a repeated one, since its string entry
    // has already been moved.
    if (it == restored.end()) continue;
    // The value is taken out before erase(), which destroys the element that the iterator refers
    // to.
    PlistValue value = it->second;
    restored.erase(it);
    restored[key.toInt64()] = std::move(value);
  }
  return ScriptingDictionary(std::move(restored));
}

}  // namespace orvix::services
