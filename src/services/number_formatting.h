// Shared number formatters for integers, decimals, byte sizes and
// durations, in the user's locale (ICU's default locale).
//
//   stringForInteger(1234567) == u"1,234,567"      (English)
//   stringForSize(1500) == u"1.5 KB"   stringForSize(999999) == u"1,000 KB"
//   stringForTime(3599.6) == u"01:00:00"
//
// The shared formatters are made on first use (thread-safe) and only read
// afterwards, so every function here is safe on any thread.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace orvix::services {

// A decimal number formatter over ICU. Immutable after construction.
class NumberFormatter {
 public:
  // maxFractionDigits 0 formats integers; grouping in groups of 3.
  explicit NumberFormatter(int maxFractionDigits, bool grouping = true);
  ~NumberFormatter();
  NumberFormatter(const NumberFormatter&) = delete;
  NumberFormatter& operator=(const NumberFormatter&) = delete;

  // The text for the number; the empty string when there is none.
  QString stringForInteger(int64_t value) const;
  QString stringForFloat(float value) const;
  QString stringForDouble(double value) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// No fractions, grouping on.
const NumberFormatter& integerFormatter();
// Decimal style, at most 2 fraction digits, grouping on.
const NumberFormatter& floatFormatter();

QString stringForInteger(int64_t value);
QString stringForFloat(float value);
// A byte count in units of 1000: "%@ TB", "%@ GB", "%@ MB", "%@ KB" with the
// quotient (a 32-bit float) written with at most one fraction digit, or
// "%d bytes" below 1000.
QString stringForSize(uint64_t bytes);
// Seconds, rounded to whole ones, as "mm:ss" below an hour, else "hh:mm:ss".
QString stringForTime(double seconds);

}  // namespace orvix::services
