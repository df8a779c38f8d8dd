/*
 * Implements a property-list value held in a variant, with typed lookups on top and conversion to
 * and from QVariant and libplist. Arrays and dictionaries sit behind shared pointers, so copies
 * share storage until a mutable accessor detaches them. Reads of the wrong type give an empty or
 * zero result instead of failing. Incoming data is first measured for depth and expansion, then
 * parsed by libplist, then copied into values by fromNode. Writing goes the other way through
 * toNode, which refuses a whole value if any part has no property-list form.
 */
#include "services/plist_value.h"

#include <QLocale>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <vector>
#include <plist/plist.h>

#include "platform/log.h"
#include "services/bool_value.h"
#include "services/dates.h"

namespace orvix::services {

namespace {

// toArray() returns a reference, so it needs an object that outlives the call when the value is
// not an array. This shared constant fills that role, as emptyDictionary does for dictionaries.
const PlistArray& emptyArray() {
  static const PlistArray empty;
  return empty;
}
const PlistDictionary& emptyDictionary() {
  static const PlistDictionary empty;
  return empty;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'); }

// The numeric prefix of a string: blanks, a sign, digits, a fraction and an
// exponent (when `real`). Empty when there is none.
QString numericPrefix(const QString& s, bool real) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && isBlank(s[i])) ++i;
  // Leading blanks are skipped but left out of the result, while the sign is kept: "  -12abc"
  // gives "-12".
  const qsizetype start = i;
  if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) ++i;
  const qsizetype digitsStart = i;
  while (i < n && s[i].isDigit() && s[i].unicode() < 128) ++i;
  // A sign alone is not a number. At least one digit must be seen, before or after the point, so
  // "+" and "." both give an empty result while ".5" is accepted.
  bool any = i > digitsStart;
  if (real) {
    if (i < n && s[i] == QLatin1Char('.')) {
      const qsizetype f = ++i;
      while (i < n && s[i].unicode() >= '0' && s[i].unicode() <= '9') ++i;
      any = any || i > f;
    }
    if (any && i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
      // The exponent is scanned with an index of its own and accepted only if it has digits. "1e+"
      // therefore ends after the "1", and "1.5e3x" gives "1.5e3".
      qsizetype e = i + 1;
      if (e < n && (s[e] == QLatin1Char('+') || s[e] == QLatin1Char('-'))) ++e;
      const qsizetype ed = e;
      while (e < n && s[e].unicode() >= '0' && s[e].unicode() <= '9') ++e;
      if (e > ed) i = e;
    }
  }
  return any ? s.mid(start, i - start) : QString();
}

// Reads a leading integer and ignores what follows it: "42 items" gives 42 and "abc" gives 0.
qint64 stringToInt64(const QString& s) {
  const QString digits = numericPrefix(s, false);
  if (digits.isEmpty()) return 0;
  bool ok = false;
  const qint64 v = digits.toLongLong(&ok);
  if (ok) return v;
  // The prefix holds only a sign and digits, so a failed conversion means that the number is out
  // of range. The sign then chooses which limit to return.
  return digits.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                             : std::numeric_limits<qint64>::max();
}

double stringToDouble(const QString& s) {
  const QString number = numericPrefix(s, true);
  // The C locale keeps "." as the decimal point whatever the user's language settings are.
  return number.isEmpty() ? 0.0 : QLocale::c().toDouble(number);
}

// Casting a double that is out of range to an integer is undefined in C++, so NaN and both ends
// are handled first. The bounds are 2^63 and its negative; a double cannot hold 2^63 - 1, hence
// the >= on the upper one.
qint64 saturatingInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(d);
}

}  // namespace

bool PlistValue::isNumber() const {
  const Type t = type();
  return t == Type::Boolean || t == Type::Integer || t == Type::Unsigned || t == Type::Real;
}

const char* PlistValue::typeName() const {
  // Indexed by the position of the active alternative, so the order must match the variant's. The
  // two integer alternatives share one name on purpose, which keeps the signedness out of
  // messages.
  static const char* const names[] = {"Null", "Boolean", "Integer", "Integer", "Real",
                                      "String", "Data", "Date", "Array", "Dictionary"};
  return names[data_.index()];
}

// Numbers are true when they are not zero, and strings are judged by boolValue. Null, data, dates
// and containers are false, even a container with elements in it.
bool PlistValue::toBool() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(data_);
    case Type::Integer: return std::get<qint64>(data_) != 0;
    case Type::Unsigned: return std::get<quint64>(data_) != 0;
    case Type::Real: return std::get<double>(data_) != 0;
    case Type::String: return boolValue(std::get<QString>(data_));
    default: return false;
  }
}

qint64 PlistValue::toInt64() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(data_) ? 1 : 0;
    case Type::Integer: return std::get<qint64>(data_);
    // Values of 2^63 and above wrap to negative numbers here, whereas reals on the next line are
    // capped at the limits.
    case Type::Unsigned: return static_cast<qint64>(std::get<quint64>(data_));
    case Type::Real: return saturatingInt64(std::get<double>(data_));
    case Type::String: return stringToInt64(std::get<QString>(data_));
    default: return 0;
  }
}

quint64 PlistValue::toUInt64() const {
  if (type() == Type::Unsigned) return std::get<quint64>(data_);
  if (type() == Type::Real) {
    const double d = std::get<double>(data_);
    // Reals from 0 to just under 2^64 are converted directly, because toInt64 would cap them at
    // 2^63 - 1. Negative values take the signed route and wrap, so -1 becomes
    // 18446744073709551615.
    if (d >= 0 && d < 1.8446744073709552e19) return static_cast<quint64>(d);
  }
  return static_cast<quint64>(toInt64());
}

double PlistValue::toDouble() const {
  switch (type()) {
    case Type::Boolean: return std::get<bool>(data_) ? 1 : 0;
    case Type::Integer: return static_cast<double>(std::get<qint64>(data_));
    case Type::Unsigned: return static_cast<double>(std::get<quint64>(data_));
    case Type::Real: return std::get<double>(data_);
    case Type::String: return stringToDouble(std::get<QString>(data_));
    default: return 0;
  }
}

// No conversion takes place in these three getters: the number 5 gives a null string, not "5".
QString PlistValue::toString() const { return isString() ? std::get<QString>(data_) : QString(); }
QByteArray PlistValue::toData() const { return isData() ? std::get<QByteArray>(data_) : QByteArray(); }
QDateTime PlistValue::toDate() const { return isDate() ? std::get<QDateTime>(data_) : QDateTime(); }

// The reference points into storage owned by this value, or into the shared empty array, so it
// should not be kept beyond a change to the value.
const PlistArray& PlistValue::toArray() const {
  return isArray() ? *std::get<std::shared_ptr<PlistArray>>(data_) : emptyArray();
}

const PlistDictionary& PlistValue::toDictionary() const {
  return isDictionary() ? *std::get<std::shared_ptr<PlistDictionary>>(data_) : emptyDictionary();
}

// Turns any other type into an empty array, discarding what was there; append() checks the type
// first for that reason. Storage shared with another value is copied before it is handed out, so
// writes do not show through in copies. The copy is one level deep, and nested containers detach
// when they are changed themselves.
PlistArray& PlistValue::mutableArray() {
  if (!isArray()) data_ = std::make_shared<PlistArray>();
  auto& p = std::get<std::shared_ptr<PlistArray>>(data_);
  if (p.use_count() > 1) p = std::make_shared<PlistArray>(*p);
  return *p;
}

PlistDictionary& PlistValue::mutableDictionary() {
  if (!isDictionary()) data_ = std::make_shared<PlistDictionary>();
  auto& p = std::get<std::shared_ptr<PlistDictionary>>(data_);
  if (p.use_count() > 1) p = std::make_shared<PlistDictionary>(*p);
  return *p;
}

// A missing key and a receiver that is not a dictionary both give null. Use contains() to tell a
// missing key from one stored with a null value.
PlistValue PlistValue::value(const PlistKey& key) const {
  const PlistDictionary& d = toDictionary();
  auto it = d.find(key);
  return it == d.end() ? PlistValue() : it->second;
}

bool PlistValue::contains(const PlistKey& key) const { return toDictionary().count(key) != 0; }

void PlistValue::insert(const PlistKey& key, PlistValue value) {
  // A null value grows into a dictionary on its first insert. Any other type is left untouched,
  // since mutableDictionary() would throw its contents away.
  if (!isNull() && !isDictionary()) return;
  mutableDictionary()[key] = std::move(value);
}

void PlistValue::remove(const PlistKey& key) {
  // Checking first avoids copying shared storage for nothing and keeps a value of another type
  // from being turned into a dictionary.
  if (!contains(key)) return;
  mutableDictionary().erase(key);
}

void PlistValue::append(PlistValue value) {
  if (!isNull() && !isArray()) return;
  mutableArray().push_back(std::move(value));
}

qsizetype PlistValue::size() const {
  if (isArray()) return static_cast<qsizetype>(toArray().size());
  if (isDictionary()) return static_cast<qsizetype>(toDictionary().size());
  return 0;
}

// Containers are compared by content, because comparing the variants would only compare the shared
// pointers. The type has to match as well, so an Integer 7 and an Unsigned 7 are not equal.
bool operator==(const PlistValue& a, const PlistValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case PlistValue::Type::Array: return a.toArray() == b.toArray();
    case PlistValue::Type::Dictionary: return a.toDictionary() == b.toDictionary();
    default: return a.data_ == b.data_;
  }
}

QVariant PlistValue::toVariant() const {
  switch (type()) {
    case Type::Null: return QVariant();
    case Type::Boolean: return QVariant(std::get<bool>(data_));
    case Type::Integer: return QVariant(std::get<qint64>(data_));
    case Type::Unsigned: return QVariant(std::get<quint64>(data_));
    case Type::Real: return QVariant(std::get<double>(data_));
    case Type::String: return QVariant(std::get<QString>(data_));
    case Type::Data: return QVariant(std::get<QByteArray>(data_));
    case Type::Date: return QVariant(std::get<QDateTime>(data_));
    case Type::Array: {
      QVariantList list;
      for (const PlistValue& v : toArray()) list.append(v.toVariant());
      return list;
    }
    case Type::Dictionary: {
      QVariantMap map;
      for (const auto& [k, v] : toDictionary()) {
        // QVariantMap takes only string keys, so an integer key is written in decimal. fromVariant
        // reads it back as a string key, and the key's type is not restored.
        map.insert(std::holds_alternative<QString>(k) ? std::get<QString>(k)
                                                      : QString::number(std::get<qint64>(k)),
                   v.toVariant());
      }
      return map;
    }
  }
  return QVariant();
}

// An unsupported type becomes null and clears `ok`. Inside a list or map the null keeps its place
// and the rest is still converted, so the result can be used even when `ok` is false.
PlistValue PlistValue::fromVariant(const QVariant& value, bool* ok) {
  if (ok) *ok = true;
  switch (value.metaType().id()) {
    case QMetaType::Bool: return PlistValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return PlistValue(static_cast<qint64>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: return PlistValue(static_cast<quint64>(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: return PlistValue(value.toDouble());
    case QMetaType::QString: return PlistValue(value.toString());
    // A URL is stored as its fully encoded text and comes back from toVariant as a string, not as
    // a QUrl.
    case QMetaType::QUrl: return PlistValue(value.toUrl().toString(QUrl::FullyEncoded));
    case QMetaType::QByteArray: return PlistValue(value.toByteArray());
    case QMetaType::QDateTime: return PlistValue(value.toDateTime());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      PlistArray array;
      for (const QVariant& item : value.toList()) {
        bool itemOk = true;
        array.push_back(fromVariant(item, &itemOk));
        if (!itemOk && ok) *ok = false;
      }
      return PlistValue(std::move(array));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      PlistDictionary dictionary;
      const QVariantMap map = value.toMap();
      for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool itemOk = true;
        dictionary[it.key()] = fromVariant(it.value(), &itemOk);
        if (!itemOk && ok) *ok = false;
      }
      return PlistValue(std::move(dictionary));
    }
    default:
      if (ok) *ok = false;
      return PlistValue();
  }
}

// The code passes through a signed 32-bit number before it is widened, so codes with the top bit
// set give negative keys: 0xFFFFFFFE becomes -2.
PlistKey codeNumberKey(uint32_t code) { return PlistKey(static_cast<qint64>(static_cast<int32_t>(code))); }

PlistKey codeStringKey(uint32_t code) {
  QString s;
  // Takes the bytes from the highest to the lowest, one character each: 0x706E616D gives "pnam".
  for (int shift = 24; shift >= 0; shift -= 8) s += QChar(static_cast<char16_t>((code >> shift) & 0xFF));
  return PlistKey(s);
}

namespace {
// The value when present and answering numeric conversions.
std::optional<PlistValue> numeric(const PlistValue& d, const PlistKey& key) {
  // A missing key reads as null here, so absent and unsuitable values go through the same test,
  // and the typed getters below need only one fallback path.
  PlistValue v = d.value(key);
  if (!v.answersNumericConversion()) return std::nullopt;
  return v;
}
}  // namespace

bool boolForKey(const PlistValue& d, const PlistKey& key, bool fallback) {
  auto v = numeric(d, key);
  return v ? v->toBool() : fallback;
}
int32_t intForKey(const PlistValue& d, const PlistKey& key, int32_t fallback) {
  auto v = numeric(d, key);
  // The cast keeps the low 32 bits and does not saturate, so a stored 4294967297 reads as 1.
  return v ? static_cast<int32_t>(v->toInt64()) : fallback;
}
int64_t integerForKey(const PlistValue& d, const PlistKey& key, int64_t fallback) {
  auto v = numeric(d, key);
  return v ? v->toInt64() : fallback;
}
uint32_t unsignedIntForKey(const PlistValue& d, const PlistKey& key, uint32_t fallback) {
  auto v = numeric(d, key);
  return v ? static_cast<uint32_t>(v->toUInt64()) : fallback;
}
uint64_t unsignedIntegerForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback) {
  auto v = numeric(d, key);
  return v ? v->toUInt64() : fallback;
}
uint64_t unsignedLongForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback) {
  return unsignedIntegerForKey(d, key, fallback);
}
int64_t longLongForKey(const PlistValue& d, const PlistKey& key, int64_t fallback) {
  return integerForKey(d, key, fallback);
}
uint64_t unsignedLongLongForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback) {
  return unsignedIntegerForKey(d, key, fallback);
}
float floatForKey(const PlistValue& d, const PlistKey& key, float fallback) {
  auto v = numeric(d, key);
  return v ? static_cast<float>(v->toDouble()) : fallback;
}
// The fallback is a float, so a fallback of 0.1 comes back as roughly 0.10000000149, while a
// stored value keeps its full double precision.
double doubleForKey(const PlistValue& d, const PlistKey& key, float fallback) {
  auto v = numeric(d, key);
  return v ? v->toDouble() : static_cast<double>(fallback);
}
// The value is returned whatever its type is, and the fallback applies only when the key is
// absent. Callers that need a string must check for one.
PlistValue stringForKey(const PlistValue& d, const PlistKey& key, const PlistValue& fallback) {
  return d.contains(key) ? d.value(key) : fallback;
}
PlistValue objectForKey(const PlistValue& d, const PlistKey& key, const PlistValue& fallback) {
  return d.contains(key) ? d.value(key) : fallback;
}

QDateTime contentDateForKey(const PlistValue& d, const PlistKey& key) {
  // Values that are not dates give an invalid QDateTime at once, and real dates still have to pass
  // validContentDate.
  const PlistValue v = d.value(key);
  if (!v.isDate()) return QDateTime();
  return validContentDate(v.toDate());
}

// A dictionary may hold a code as a number or as its four characters. The number form is looked up
// first and wins as soon as the key exists, even if its value is null.
PlistValue objectForCode(const PlistValue& d, uint32_t code) {
  if (d.contains(codeNumberKey(code))) return d.value(codeNumberKey(code));
  return d.value(codeStringKey(code));
}

// Only the number form of the code is tried before the fallback, unlike in the overload without
// one.
PlistValue objectForCode(const PlistValue& d, uint32_t code, const PlistValue& fallback) {
  return d.contains(codeNumberKey(code)) ? d.value(codeNumberKey(code)) : fallback;
}

// The code takes precedence over the key. The key is consulted when the code gives null, whether
// it is absent or stored as null.
PlistValue objectForKeyOrCode(const PlistValue& d, const PlistKey& key, uint32_t code) {
  PlistValue v = objectForCode(d, code);
  return v.isNull() ? d.value(key) : v;
}

QStringList preferredLocalizations() {
  QStringList names;
  // Each language is followed by its base, so "en-US" adds "en_US" and then "en". Names already in
  // the list are skipped, which keeps the earliest and therefore most preferred position.
  for (QString language : QLocale().uiLanguages()) {
    language.replace(QLatin1Char('-'), QLatin1Char('_'));
    if (!names.contains(language)) names << language;
    const QString base = language.section(QLatin1Char('_'), 0, 0);
    if (!names.contains(base)) names << base;
  }
  return names;
}

// A plain string counts as valid for every language. In a dictionary the preferred names are tried
// in order, then "English" and "en", then the fallback. Entries that are not strings are passed
// over and the search goes on.
QString localizedStringForKey(const PlistValue& d, const PlistKey& key, const QString& fallback,
                              const QStringList& preferred) {
  const PlistValue v = d.value(key);
  if (v.isString()) return v.toString();
  if (!v.isDictionary()) return fallback;
  for (const QString& name : preferred.isEmpty() ? preferredLocalizations() : preferred) {
    const PlistValue entry = v.value(name);
    if (entry.isString()) return entry.toString();
  }
  for (const char* name : {"English", "en"}) {
    const PlistValue entry = v.value(QString::fromLatin1(name));
    if (entry.isString()) return entry.toString();
  }
  return fallback;
}

// Changes the entry that a reader with the same preferences would normally be shown. A null
// `string` removes the entry instead of storing an empty one.
void setLocalizedString(PlistValue& d, const PlistKey& key, const QString& string, const QStringList& preferred) {
  const PlistValue current = d.value(key);
  if (current.isNull() || current.isString()) {
    if (string.isNull()) {
      d.remove(key);
    } else {
      d.insert(key, string);
    }
    return;
  }
  if (!current.isDictionary()) return;
  // The copy shares its storage with the stored dictionary and detaches on the first change. It
  // takes effect only through the insert at the end.
  PlistValue copy = current;
  QString chosen;
  for (const QString& name : preferred.isEmpty() ? preferredLocalizations() : preferred) {
    // Only names already in the dictionary are candidates. With "de_DE" and "de" preferred and
    // just "de" and "English" present, "de" is changed and no "de_DE" entry is added.
    if (copy.contains(name)) {
      chosen = name;
      break;
    }
  }
  // With no preferred language present, an existing "English" entry is reused. Otherwise "en" is
  // written, which localizedStringForKey finds last.
  if (chosen.isEmpty()) chosen = copy.contains(QStringLiteral("English")) ? QStringLiteral("English") : QStringLiteral("en");
  if (string.isNull()) {
    copy.remove(chosen);
  } else {
    copy.insert(chosen, string);
  }
  d.insert(key, copy);
}

// Rebuilds containers and leaves out the entries that cannot be converted, so an array may come
// back shorter and its indexes may shift. With keepAll every leaf is kept as it is.
std::optional<PlistValue> makeSerializableDictionaryRepresentation(const PlistValue& value, bool keepAll) {
  if (value.isDictionary()) {
    PlistValue result = PlistValue::dictionary();
    for (const auto& [k, v] : value.toDictionary()) {
      if (auto converted = makeSerializableDictionaryRepresentation(v, keepAll)) result.insert(k, *converted);
    }
    return result;
  }
  if (value.isArray()) {
    PlistValue result = PlistValue::array();
    for (const PlistValue& v : value.toArray()) {
      if (auto converted = makeSerializableDictionaryRepresentation(v, keepAll)) result.append(*converted);
    }
    return result;
  }
  if (keepAll) return value;
  // Null and data values do not pass this test. They are logged and dropped by the caller's loop,
  // or give no value when they are the outermost one.
  if (value.isString() || value.isNumber() || value.isDate()) return value;
  logWarning("Invalid property list object: %s", value.typeName());
  return std::nullopt;
}

// Collects every value stored under `key` at any depth, the nested ones first: {k: 1, sub: {k: 2}}
// gives 2, then 1. Dictionaries directly inside arrays are searched, but arrays directly inside
// arrays are not.
PlistArray serializedValuesForKey(const PlistValue& d, const PlistKey& key) {
  PlistArray result;
  for (const auto& [k, v] : d.toDictionary()) {
    if (v.isDictionary()) {
      PlistArray inner = serializedValuesForKey(v, key);
      result.insert(result.end(), inner.begin(), inner.end());
    } else if (v.isArray()) {
      for (const PlistValue& element : v.toArray()) {
        if (!element.isDictionary()) continue;
        PlistArray inner = serializedValuesForKey(element, key);
        result.insert(result.end(), inner.begin(), inner.end());
      }
    }
  }
  if (d.contains(key)) result.push_back(d.value(key));
  return result;
}

// Returns a value and not a reference, so the caller holds nothing that points into the dictionary
// once the lock is released.
PlistValue SynchronizedDictionary::synchronizedObjectForKey(const PlistKey& key) const {
  std::lock_guard lock(mutex_);
  return dictionary_.value(key);
}

void SynchronizedDictionary::setSynchronizedObject(const PlistValue& value, const PlistKey& key) {
  std::lock_guard lock(mutex_);
  // Null means removal, so a null value never ends up stored under a key through this method.
  if (value.isNull()) {
    dictionary_.remove(key);
  } else {
    dictionary_.insert(key, value);
  }
}

// Copies only a shared pointer under the lock. A later write sees that the storage is shared and
// copies it first, so the snapshot keeps the contents of its moment.
PlistValue SynchronizedDictionary::snapshot() const {
  std::lock_guard lock(mutex_);
  return dictionary_;
}

// --- property-list files --------------------------------------------------

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC.
constexpr int64_t ReferenceDateOffset = 978307200;
constexpr int MaxDepth = kMaximumPlistDepth;

// Freeing a root node also frees its children, so only the root of a tree may be put into a
// PlistPtr.
struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a libplist tree into values without taking ownership of the nodes. One child that cannot
// be converted makes the whole result empty, so callers get the complete list or nothing.
std::optional<PlistValue> fromNode(plist_t node, int depth) {
  if (!node || depth > MaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // The 64 bits are reinterpreted as signed, which is how negative numbers come back. An
      // Unsigned value that was written out is therefore read in again as an Integer.
      return PlistValue(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING: {
      // Read through the pointer with its length: libplist's copying getter
      // asserts (aborts) on a string that holds a NUL byte, which a damaged
      // or hostile binary property list can contain.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return PlistValue(QString::fromUtf8(s ? s : "", s ? static_cast<qsizetype>(length) : 0));
    }
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_key_val(node, &s);
      QString text = QString::fromUtf8(s ? s : "");
      free(s);
      return PlistValue(text);
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      QByteArray data(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
      free(bytes);
      return PlistValue(data);
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // libplist counts dates from 2001 and QDateTime from 1970. The sum is done in 64 bits
      // because a 32-bit second count times 1000 would overflow, and fractions below a millisecond
      // are cut off.
      const int64_t ms = (static_cast<int64_t>(sec) + ReferenceDateOffset) * 1000 + usec / 1000;
      return PlistValue(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_ARRAY: {
      PlistArray list;
      const uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        std::optional<PlistValue> item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        list.push_back(std::move(*item));
      }
      return PlistValue(std::move(list));
    }
    case PLIST_DICT: {
      PlistDictionary map;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // The iterator signals its end through a null key. Both the key and the iterator are
        // allocated by libplist and must be freed on every way out, including the early return
        // below.
        if (!key) break;
        QString name = QString::fromUtf8(key);
        free(key);
        std::optional<PlistValue> item = fromNode(value, depth + 1);
        if (!item) {
          free(it);
          return std::nullopt;
        }
        map[name] = std::move(*item);
      }
      free(it);
      return PlistValue(std::move(map));
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      // A UID has no type of its own here and becomes an Integer, so writing the value out again
      // produces a plain number.
      return PlistValue(static_cast<qint64>(v));
    }
    default:
      return std::nullopt;
  }
}

// Builds a tree that the caller owns, or returns null if any part has no property-list form: a
// null value, a date out of range or nesting beyond MaxDepth.
plist_t toNode(const PlistValue& value, int depth) {
  if (depth > MaxDepth) return nullptr;
  switch (value.type()) {
    case PlistValue::Type::Null: return nullptr;
    case PlistValue::Type::Boolean: return plist_new_bool(value.toBool() ? 1 : 0);
    case PlistValue::Type::Integer: return plist_new_uint(static_cast<uint64_t>(value.toInt64()));
    case PlistValue::Type::Unsigned: return plist_new_uint(value.toUInt64());
    case PlistValue::Type::Real: return plist_new_real(value.toDouble());
    case PlistValue::Type::String: return plist_new_string(value.toString().toUtf8().constData());
    case PlistValue::Type::Data: {
      const QByteArray data = value.toData();
      return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case PlistValue::Type::Date: {
      const int64_t ms = value.toDate().toMSecsSinceEpoch() - ReferenceDateOffset * 1000;
      int64_t sec = ms / 1000, rest = ms % 1000;
      // C++ division rounds toward zero, but the microsecond part has to be positive. For one
      // millisecond before 2001, ms is -1, which first gives 0 and -1 and is turned into second -1
      // plus 999 ms.
      if (rest < 0) {
        rest += 1000;
        sec -= 1;
      }
      // The date is passed on as a signed 32-bit second count, which covers roughly the end of
      // 1932 to the start of 2069. Other dates fail instead of wrapping.
      if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) return nullptr;
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(rest * 1000));
    }
    case PlistValue::Type::Array: {
      plist_t array = plist_new_array();
      for (const PlistValue& item : value.toArray()) {
        plist_t child = toNode(item, depth + 1);
        if (!child) {
          // Children already appended belong to the container, so freeing it releases all that was
          // built so far.
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, child);
      }
      return array;
    }
    case PlistValue::Type::Dictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [k, v] : value.toDictionary()) {
        plist_t child = toNode(v, depth + 1);
        if (!child) {
          plist_free(dict);
          return nullptr;
        }
        const QString name =
            std::holds_alternative<QString>(k) ? std::get<QString>(k) : QString::number(std::get<qint64>(k));
        plist_dict_set_item(dict, name.toUtf8().constData(), child);
      }
      return dict;
    }
  }
  return nullptr;
}

// A binary property list read in place, every offset checked against the
// data's size: its trailer, its offset table and its objects' headers.
struct BinaryPlistReader {
  // Points into the byte array given to open() and owns nothing, so that array must outlive the
  // reader and stay unchanged. The other fields mean something only after open() has returned
  // true.
  const uint8_t* p = nullptr;
  uint64_t size = 0, trailer = 0, count = 0, top = 0, tableOffset = 0;
  unsigned offsetSize = 0, refSize = 0;

  // False for data too short for a trailer, or whose offset table does not
  // fit before it: libplist refuses such lists itself.
  bool open(const QByteArray& data) {
    p = reinterpret_cast<const uint8_t*>(data.constData());
    size = static_cast<uint64_t>(data.size());
    // Eight bytes of file header and the 32-byte trailer are the least a list can have. With 100
    // bytes of data the trailer starts at 68.
    if (size < 40) return false;
    trailer = size - 32;
    offsetSize = p[trailer + 6];
    refSize = p[trailer + 7];
    if (!readInt(trailer + 8, 8, &count) || !readInt(trailer + 16, 8, &top) || !readInt(trailer + 24, 8, &tableOffset))
      return false;
    // Dividing the room by the entry size avoids the product of count and offsetSize, which could
    // overflow for a made-up count. Later table lookups rely on this bound.
    return offsetSize != 0 && offsetSize <= 8 && tableOffset <= trailer &&
           count <= (trailer - tableOffset) / offsetSize;
  }

  // The big-endian unsigned integer of `width` bytes at `at`.
  bool readInt(uint64_t at, unsigned width, uint64_t* out) const {
    // Testing `at` before subtracting keeps size - at from wrapping around. On failure `out` is
    // left as it was.
    if (width == 0 || width > 8 || at > size || width > size - at) return false;
    uint64_t v = 0;
    // The highest byte comes first, so the bytes 01 02 give 1 * 256 + 2 = 258.
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[at + i];
    *out = v;
    return true;
  }

  // Object `object`'s type (its marker's high half), its length (the
  // marker's low half, or the integer after it) and where its contents
  // start.
  bool header(uint64_t object, unsigned* type, uint64_t* length, uint64_t* start) const {
    uint64_t offset = 0;
    if (!readInt(tableOffset + object * offsetSize, offsetSize, &offset) || offset >= trailer) return false;
    *type = p[offset] >> 4;
    *length = p[offset] & 0x0F;
    *start = offset + 1;
    // A low half of 15 means that the length follows as an integer object of its own. The bytes 5F
    // 10 14 describe a string of 20 characters: 10 announces a one-byte integer, 14 is the length,
    // and the contents start three bytes after the marker.
    if (*length == 0x0F) {
      if (*start >= trailer || (p[*start] >> 4) != 0x1) return false;
      const unsigned width = 1u << (p[*start] & 0x0F);
      if (!readInt(*start + 1, width, length)) return false;
      *start += 1 + width;
    }
    return true;
  }
};

// Whether a binary property list holds a string (or dictionary key) with a
// NUL character. libplist's getters assert (abort the process) on such
// strings, so these lists are refused as damaged before they are parsed.
bool binaryPropertyListHasNulInStrings(const QByteArray& data) {
  BinaryPlistReader plist;
  // Data whose layout cannot be read gives no finding here, and the parser is left to reject it.
  if (!plist.open(data)) return false;
  const uint64_t trailer = plist.trailer;
  for (uint64_t i = 0; i < plist.count; ++i) {
    unsigned type = 0;
    uint64_t length = 0, start = 0;
    if (!plist.header(i, &type, &length, &start)) continue;
    if (type != 0x5 && type != 0x6) continue;  // ASCII and UTF-16 strings
    const uint64_t bytes = type == 0x6 ? length * 2 : length;
    // Strings that would run past the trailer are skipped before their bytes are touched. The test
    // on `length` also covers the case where doubling it above has overflowed.
    if (length > trailer || start > trailer || bytes > trailer - start) continue;
    const uint8_t* p = plist.p + start;
    if (type == 0x5) {
      if (std::memchr(p, 0, bytes)) return true;
    } else {
      // Steps a whole UTF-16 unit at a time. In 41 00 00 41 the two zeros belong to different
      // characters, and a plain search for two zero bytes would report a NUL that is not there.
      for (uint64_t j = 0; j + 1 < bytes; j += 2) {
        if (p[j] == 0 && p[j + 1] == 0) return true;
      }
    }
  }
  return false;
}

// What libplist would make of a binary property list, found without
// recursion and each object once: the longest chain of containers (arrays,
// sets, dictionaries) from its top object, and the number of values it
// stands for when every reference becomes a value of its own. The reason
// to refuse it, or empty.
QString binaryPropertyListRefusal(const QByteArray& data) {
  BinaryPlistReader plist;
  if (!plist.open(data) || plist.refSize == 0 || plist.refSize > 8 || plist.top >= plist.count)
    return {};  // libplist refuses these itself
  const uint64_t count = plist.count, top = plist.top, trailer = plist.trailer;
  const unsigned refSize = plist.refSize;
  // Shared references can make a tiny list stand for a huge tree. An array with two references to
  // one leaf counts 3, one holding that array twice counts 7, and twenty such levels give 2097151.
  // The bound is the data's size or 1048576, whichever is larger.
  const uint64_t maximumValues = std::max<uint64_t>(plist.size, 1u << 20);
  // The references of a container object (none for any other object): where
  // they start and how many.
  auto references = [&](uint64_t object, uint64_t* start, uint64_t* n) {
    unsigned type = 0;
    uint64_t length = 0, at = 0;
    if (!plist.header(object, &type, &length, &at)) return false;
    if (type != 0xA && type != 0xC && type != 0xD) return false;
    if (type == 0xD) {
      // Checked before the doubling so that the product cannot overflow. A dictionary of two pairs
      // has four references.
      if (length > trailer) return false;
      length *= 2;  // keys, then values
    }
    if (length > trailer || at > trailer || length > (trailer - at) / refSize) return false;
    *start = at;
    *n = length;
    return true;
  };
  // Depth-first from the top object with a stack of its own. Of an object
  // done, its height (the levels of containers from it down) and the values
  // it stands for (at most one more than the bound) are kept.
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> state(count, Unseen);
  std::vector<uint16_t> height(count, 0);
  std::vector<uint64_t> values(count, 1);
  struct Step {
    uint64_t object, start, n, next;
  };
  std::vector<Step> path;
  const QString tooDeep = QStringLiteral("nests more than %1 levels deep").arg(kMaximumPlistDepth);
  // Credits a finished child to its parent. Capping the sum at one more than the bound keeps the
  // additions from overflowing while still showing that the bound was passed.
  const auto add = [&](uint64_t to, uint64_t from) {
    height[to] = std::max<uint16_t>(height[to], uint16_t(height[from] + 1));
    values[to] = std::min(values[to] + values[from], maximumValues + 1);
  };
  const auto enter = [&](uint64_t object) {
    uint64_t start = 0, n = 0;
    // A leaf is finished at once, with height 0 and one value. Only containers are marked as being
    // on the path and pushed.
    state[object] = Done;
    if (!references(object, &start, &n)) return;
    state[object] = OnPath;
    height[object] = 1;
    path.push_back({object, start, n, 0});
  };
  enter(top);
  while (!path.empty()) {
    if (int(path.size()) > kMaximumPlistDepth) return tooDeep;
    Step& step = path.back();
    if (step.next == step.n) {
      // The object number is copied first because `step` refers to the element that pop_back()
      // removes.
      const uint64_t object = step.object;
      state[object] = Done;
      path.pop_back();
      if (!path.empty()) add(path.back().object, object);
      continue;
    }
    uint64_t child = 0;
    // The result needs no test, since references() has already made sure that all n references lie
    // before the trailer.
    plist.readInt(step.start + step.next * refSize, refSize, &child);
    ++step.next;
    if (child >= count) continue;  // libplist refuses it
    // A child that is still on the path contains the current object, so following it would never
    // end.
    if (state[child] == OnPath) return QStringLiteral("refers to itself");
    if (state[child] == Done) {
      // A shared object is not walked again. Its stored height is added to the current path
      // length, which catches a deep part that was first reached from a shallower place.
      if (int(path.size()) + height[child] > kMaximumPlistDepth) return tooDeep;
      add(step.object, child);
      continue;
    }
    enter(child);  // may grow `path`: `step` is not used after it
  }
  if (values[top] > maximumValues)
    return QStringLiteral("expands to more than %1 values").arg(maximumValues);
  return {};
}

// Whether the elements of an XML property list nest deeper than `limit`
// (comments, processing instructions, declarations and CDATA sections
// skipped).
bool xmlPropertyListNestsDeeperThan(const QByteArray& data, int limit) {
  const QByteArrayView text(data);
  int depth = 0;
  qsizetype at = 0;
  while ((at = text.indexOf('<', at)) >= 0) {
    const QByteArrayView rest = text.sliced(at);
    // Gives the position just after the end marker, or the end of the text when the marker is
    // missing, so an unfinished construct stops the scan.
    const auto skipTo = [&](const char* end) {
      const qsizetype found = rest.indexOf(end);
      return found < 0 ? text.size() : at + found + qsizetype(std::strlen(end));
    };
    if (rest.startsWith("<!--")) {
      at = skipTo("-->");
    } else if (rest.startsWith("<![CDATA[")) {
      at = skipTo("]]>");
    } else if (rest.startsWith("<?")) {
      at = skipTo("?>");
    } else if (rest.startsWith("<!")) {
      at = skipTo(">");
    } else if (rest.startsWith("</")) {
      // Surplus closing tags must not push the depth below zero, or later nesting would be counted
      // too low.
      depth = std::max(0, depth - 1);
      at = skipTo(">");
    } else {
      const qsizetype end = skipTo(">");
      // `end` is just past ">", so end - 2 is the character before it. In "<true/>" that is "/",
      // and the element opens no level.
      if (end > at + 1 && text.at(end - 2) != '/' && ++depth > limit) return true;
      at = end;
    }
  }
  return false;
}

}  // namespace

// An empty string means that no reason to refuse was found, not that the data will parse. Data too
// long for libplist's 32-bit length also gives an empty answer, and plistValueFromData rejects it
// on its own.
QString propertyListRefusal(const QByteArray& data) {
  if (data.size() > std::numeric_limits<uint32_t>::max()) return {};
  if (plist_is_binary(data.constData(), static_cast<uint32_t>(data.size()))) return binaryPropertyListRefusal(data);
  // The elements of an XML list are its containers and the <plist> and
  // value elements around and inside them. (XML has no references.)
  if (xmlPropertyListNestsDeeperThan(data, kMaximumPlistDepth + 2))
    return QStringLiteral("nests more than %1 levels deep").arg(kMaximumPlistDepth);
  return {};
}

std::optional<PlistValue> plistValueFromData(const QByteArray& data) {
  if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // Must come before any parsing: the depth check in fromNode runs only on a tree that libplist
  // has already built in full.
  if (const QString refusal = propertyListRefusal(data); !refusal.isEmpty()) {
    logWarning(QStringLiteral("A property list that %1 is not read").arg(refusal));
    return std::nullopt;
  }
  plist_t root = nullptr;
  const auto length = static_cast<uint32_t>(data.size());
  if (plist_is_binary(data.constData(), length)) {
    // Has to precede plist_from_bin for the same reason. This refusal is not logged, unlike the
    // one above.
    if (binaryPropertyListHasNulInStrings(data)) return std::nullopt;
    plist_from_bin(data.constData(), length, &root);
  } else {
    plist_from_xml(data.constData(), length, &root);
  }
  if (!root) return std::nullopt;
  // Takes ownership before the conversion, so the tree is freed whether fromNode succeeds or not.
  // The result holds copies and does not depend on it.
  PlistPtr owner(root);
  return fromNode(root, 0);
}

// Returns empty data if toNode finds a part that cannot be written, so callers must treat an empty
// result as failure.
QByteArray binaryPlistData(const PlistValue& value) {
  plist_t root = toNode(value, 0);
  if (!root) return {};
  PlistPtr owner(root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  // QByteArray copies the bytes, so libplist's buffer can be released right after with the
  // matching free function.
  QByteArray out(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
  plist_to_bin_free(bytes);
  return out;
}

// Follows the same path as binaryPlistData, with the same empty result on failure, but the buffer
// must go back through the XML free function.
QByteArray xmlPlistData(const PlistValue& value) {
  plist_t root = toNode(value, 0);
  if (!root) return {};
  PlistPtr owner(root);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &bytes, &length);
  QByteArray out(bytes ? bytes : "", static_cast<qsizetype>(bytes ? length : 0));
  plist_to_xml_free(bytes);
  return out;
}

}  // namespace orvix::services
