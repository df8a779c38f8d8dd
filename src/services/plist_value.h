// The property-list value type of the whole system, typed reads with
// fallbacks, and its property-list files.
//
// A `PlistValue` is null, a boolean, a signed or unsigned 64-bit integer, a
// real, a string, data, a date (a QDateTime in UTC), an array or a
// dictionary. Dictionary keys are integers or strings (`PlistKey`), so that
// values kept under four-character codes in number form and in string form
// live side by side. Arrays and dictionaries are shared until changed
// (copy on write), so values are cheap to copy.
//
// Typed reads answer the value's conversion when a value exists and answers
// it (numbers, booleans and strings do; "12" reads as 12 and "abc" as 0,
// and a string reads as a Boolean by bool_value.h: "on" is YES, "t" NO),
// and the fallback only when the key is absent or its value has no such
// conversion (a date, data, an array).
//
// Property-list files: XML and binary are read, binary or XML written
// (libplist). Integer dictionary keys are written as their decimal text.
//
//   PlistValue settings = plistValueFromData(bytes).value_or(PlistValue());
//   qint64 limit = integerForKey(settings, "MaxThreads", 16);
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace orvix::services {

class PlistValue;
using PlistKey = std::variant<qint64, QString>;  // integers order before strings
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<PlistKey, PlistValue>;

class PlistValue {
 public:
  enum class Type { Null, Boolean, Integer, Unsigned, Real, String, Data, Date, Array, Dictionary };

  PlistValue() = default;
  PlistValue(bool b) : data_(b) {}
  PlistValue(int v) : data_(static_cast<qint64>(v)) {}
  PlistValue(qint64 v) : data_(v) {}
  PlistValue(quint64 v) : data_(v) {}
  PlistValue(double v) : data_(v) {}
  PlistValue(const QString& s) : data_(s) {}
  PlistValue(const char* s) : data_(QString::fromUtf8(s)) {}
  PlistValue(const QByteArray& d) : data_(d) {}
  PlistValue(const QDateTime& d) : data_(d) {}
  PlistValue(PlistArray a) : data_(std::make_shared<PlistArray>(std::move(a))) {}
  PlistValue(PlistDictionary d) : data_(std::make_shared<PlistDictionary>(std::move(d))) {}
  static PlistValue dictionary() { return PlistValue(PlistDictionary()); }
  static PlistValue array() { return PlistValue(PlistArray()); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isString() const { return type() == Type::String; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isArray() const { return type() == Type::Array; }
  bool isDate() const { return type() == Type::Date; }
  bool isData() const { return type() == Type::Data; }
  // Booleans, integers, reals: the values a property list stores as numbers.
  bool isNumber() const;
  // Numbers and strings: the values that answer numeric conversions.
  bool answersNumericConversion() const { return isNumber() || isString(); }
  // "Null", "Boolean", …: used in log lines.
  const char* typeName() const;

  // Numeric conversions (0 / NO for values that have none). Strings read
  // as numbers the way the platform did: leading blanks, a sign, digits;
  // booleans from "Y", "y", "T", "t" or a non-zero digit.
  bool toBool() const;
  qint64 toInt64() const;
  quint64 toUInt64() const;
  double toDouble() const;
  // The string, else a null QString.
  QString toString() const;
  QByteArray toData() const;
  QDateTime toDate() const;
  const PlistArray& toArray() const;
  const PlistDictionary& toDictionary() const;

  // Dictionary access; reading a missing key (or a non-dictionary) gives null.
  PlistValue value(const PlistKey& key) const;
  bool contains(const PlistKey& key) const;
  // Makes this a dictionary when it is null.
  void insert(const PlistKey& key, PlistValue value);
  void remove(const PlistKey& key);
  // Array access.
  void append(PlistValue value);
  qsizetype size() const;

  // The value as Qt values: dictionaries become QVariantMap (integer keys as
  // decimal text), arrays QVariantList.
  QVariant toVariant() const;
  // From Qt values; an invalid variant or an unsupported type gives null
  // (and sets *ok to false when given).
  static PlistValue fromVariant(const QVariant& value, bool* ok = nullptr);

  friend bool operator==(const PlistValue& a, const PlistValue& b);

 private:
  PlistArray& mutableArray();
  PlistDictionary& mutableDictionary();

  std::variant<std::monostate, bool, qint64, quint64, double, QString, QByteArray, QDateTime,
               std::shared_ptr<PlistArray>, std::shared_ptr<PlistDictionary>>
      data_;
};

// Keys made from four-character codes, most significant byte first.
PlistKey codeNumberKey(uint32_t code);
PlistKey codeStringKey(uint32_t code);

// Typed reads (see the file comment).
bool boolForKey(const PlistValue& d, const PlistKey& key, bool fallback = false);
int32_t intForKey(const PlistValue& d, const PlistKey& key, int32_t fallback = 0);
int64_t integerForKey(const PlistValue& d, const PlistKey& key, int64_t fallback = 0);
uint32_t unsignedIntForKey(const PlistValue& d, const PlistKey& key, uint32_t fallback = 0);
uint64_t unsignedIntegerForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback = 0);
uint64_t unsignedLongForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback = 0);
int64_t longLongForKey(const PlistValue& d, const PlistKey& key, int64_t fallback = 0);
uint64_t unsignedLongLongForKey(const PlistValue& d, const PlistKey& key, uint64_t fallback = 0);
float floatForKey(const PlistValue& d, const PlistKey& key, float fallback = 0);
// The fallback is taken as a single-precision value and widened.
double doubleForKey(const PlistValue& d, const PlistKey& key, float fallback = 0);
// The value as it is (no kind check), or the fallback when absent.
PlistValue stringForKey(const PlistValue& d, const PlistKey& key, const PlistValue& fallback = PlistValue());
PlistValue objectForKey(const PlistValue& d, const PlistKey& key, const PlistValue& fallback);
// A date that is a valid content date; null otherwise.
QDateTime contentDateForKey(const PlistValue& d, const PlistKey& key);
// The value under the code's number form, else under its string form.
PlistValue objectForCode(const PlistValue& d, uint32_t code);
// The number form only, else the fallback.
PlistValue objectForCode(const PlistValue& d, uint32_t code, const PlistValue& fallback);
PlistValue objectForKeyOrCode(const PlistValue& d, const PlistKey& key, uint32_t code);

// Localised values: a string, or a dictionary of localisation name →
// string. `preferred` replaces the user's preferred localisations (tests).
QString localizedStringForKey(const PlistValue& d, const PlistKey& key, const QString& fallback = QString(),
                              const QStringList& preferred = QStringList());
void setLocalizedString(PlistValue& d, const PlistKey& key, const QString& string,
                        const QStringList& preferred = QStringList());
// The user's preferred localisation names, most preferred first ("de_CH",
// "de", …).
QStringList preferredLocalizations();

// A copy holding only property-list values: dictionaries and arrays are
// rebuilt without the entries whose converted value is nothing; without
// keepAll, strings, numbers, booleans and dates are kept and anything else
// (data included) is dropped with "WARNING: Invalid property list object: %@".
std::optional<PlistValue> makeSerializableDictionaryRepresentation(const PlistValue& value, bool keepAll);
inline std::optional<PlistValue> serializableDictionaryRepresentation(const PlistValue& d) {
  return makeSerializableDictionaryRepresentation(d, false);
}
// Every value under key in the tree: nested dictionaries (also inside
// arrays) first, in key order, then the receiver's own value.
PlistArray serializedValuesForKey(const PlistValue& d, const PlistKey& key);

// A dictionary shared between threads: reads and writes under one lock.
class SynchronizedDictionary {
 public:
  PlistValue synchronizedObjectForKey(const PlistKey& key) const;
  // A null value removes the key.
  void setSynchronizedObject(const PlistValue& value, const PlistKey& key);
  PlistValue snapshot() const;

 private:
  mutable std::recursive_mutex mutex_;
  PlistValue dictionary_ = PlistValue::dictionary();
};

// Property-list files. Lists that `propertyListRefusal` refuses give nothing.
std::optional<PlistValue> plistValueFromData(const QByteArray& data);
inline constexpr int kMaximumPlistDepth = 512;
// Why binary or XML property-list bytes are refused before libplist reads
// them, or empty: the list "nests more than 512 levels deep"
// (`kMaximumPlistDepth`), "refers to itself" (a binary list whose
// containers form a loop), or "expands to more than N values" (a binary
// list whose containers are shared so often that the values it stands for
// outnumber both its bytes and a million). libplist's readers take one
// level of the thread's stack per level of a list, and make a value of its
// own for every reference to a container, with no bound.
QString propertyListRefusal(const QByteArray& data);
// Empty when the value (or a value inside it) cannot be written (null, or
// a date outside the 32-bit second range).
QByteArray binaryPlistData(const PlistValue& value);
QByteArray xmlPlistData(const PlistValue& value);

}  // namespace orvix::services
