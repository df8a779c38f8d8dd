// Error values that callers must see: a domain, a code and a text.
//
// Functions that can fail in a way the caller must handle take an Error* out
// parameter (which may be null) or return Result<T>. Domains and codes are the
// system's own (for example "com.halvenor.bot" with codes 0 to 3 and 99);
// the text is meant for logs and users.
//
//   Error error;
//   if (!store.open(path, &error)) logError(error.description());
//
//   Result<QByteArray> data = readAll(path);
//   if (!data) return data.error();
//
// A default-constructed Error means "no error". Values are cheap to copy.
#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace orvix {

struct Error {
  QString domain;
  int64_t code = 0;
  QString text;

  Error() = default;
  Error(QString domain, int64_t code, QString text)
      : domain(std::move(domain)), code(code), text(std::move(text)) {}

  // True when this value holds an error (a domain is set).
  bool isError() const { return !domain.isEmpty(); }
  explicit operator bool() const { return isError(); }

  // "text (domain code)" for logs.
  QString description() const {
    return QStringLiteral("%1 (%2 %3)").arg(text, domain).arg(code);
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain == b.domain && a.code == b.code && a.text == b.text;
  }
};

// Stores error into *out when out is not null. Returns false so that callers
// can write `return setError(error, Error(...));`.
inline bool setError(Error* out, Error error) {
  if (out) *out = std::move(error);
  return false;
}

// Either a value or an Error.
template <typename T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}
  Result(Error error) : data_(std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; an empty Error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace orvix
