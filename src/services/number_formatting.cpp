/*
 * Turns numbers, byte counts and durations into display text. Each formatter owns one ICU format
 * that its constructor configures and later calls only read; when ICU cannot create it, the
 * pointer stays null and conversions answer empty text. The free functions share formatters held
 * in function-local statics, while durations and counts below 1000 bytes are laid out by Qt alone.
 */
#include "services/number_formatting.h"

#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <cmath>

namespace orvix::services {

struct NumberFormatter::Impl {
  std::unique_ptr<icu::NumberFormat> format;
};

NumberFormatter::NumberFormatter(int maxFractionDigits, bool grouping) : d_(std::make_unique<Impl>()) {
  UErrorCode status = U_ZERO_ERROR;
  d_->format.reset(icu::NumberFormat::createInstance(icu::Locale::getDefault(), UNUM_DECIMAL, status));
  if (U_FAILURE(status)) {
    d_->format.reset();
    return;
  }
  d_->format->setMinimumFractionDigits(0);
  d_->format->setMaximumFractionDigits(maxFractionDigits);
  d_->format->setGroupingUsed(grouping);
  // The grouping size belongs to DecimalFormat, not to the NumberFormat base, hence the cast;
  // another kind of format keeps its own grouping.
  if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(d_->format.get())) decimal->setGroupingSize(3);
  // Ties go to the even digit: with one fraction digit, 1.25 becomes 1.2 and 1.75 becomes 1.8.
  d_->format->setRoundingMode(icu::NumberFormat::kRoundHalfEven);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
NumberFormatter::~NumberFormatter() = default;

namespace {
QString toQString(const icu::UnicodeString& text) {
  // Both sides hold UTF-16 units. The buffer need not be terminated, so the length is passed, and
  // QString copies the units before the ICU string dies.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
}  // namespace

QString NumberFormatter::stringForInteger(int64_t value) const {
  if (!d_->format) return QString::fromLatin1("", 0);
  icu::UnicodeString text;
  d_->format->format(static_cast<int64_t>(value), text);
  return toQString(text);
}

QString NumberFormatter::stringForDouble(double value) const {
  if (!d_->format) return QString::fromLatin1("", 0);
  icu::UnicodeString text;
  d_->format->format(value, text);
  return toQString(text);
}

QString NumberFormatter::stringForFloat(float value) const { return stringForDouble(double(value)); }

const NumberFormatter& integerFormatter() {
  static const NumberFormatter formatter(0);
  return formatter;
}

const NumberFormatter& floatFormatter() {
  static const NumberFormatter formatter(2);
  return formatter;
}

namespace {
const NumberFormatter& sizeFormatter() {
  static const NumberFormatter formatter(1);
  return formatter;
}
}  // namespace

QString stringForInteger(int64_t value) { return integerFormatter().stringForInteger(value); }
QString stringForFloat(float value) { return floatFormatter().stringForFloat(value); }

QString stringForSize(uint64_t n) {
  static const struct {
    uint64_t threshold;
    double divisor;
    const char* unit;
  } kUnits[] = {{1000000000000ull, 1e12, "TB"}, {1000000000ull, 1e9, "GB"}, {1000000ull, 1e6, "MB"}, {1000ull, 1e3, "KB"}};
  // Runs from the largest unit down, so the first threshold reached wins; in ascending order every
  // count from 1000 up would end as KB.
  for (const auto& u : kUnits) {
    if (n < u.threshold) continue;
    const float quotient = float(double(n) / u.divisor);
    return QStringLiteral("%1 %2").arg(sizeFormatter().stringForFloat(quotient), QLatin1String(u.unit));
  }
  return QStringLiteral("%1 bytes").arg(int(n));
}

QString stringForTime(double seconds) {
  // Negative and NaN durations read as 0; absurd ones are capped.
  const double rounded = seconds + 0.5;
  // The negated test also catches NaN, and the cap comes before the cast because converting an
  // out-of-range double to an integer is undefined.
  const int64_t whole = !(rounded >= 0) ? 0 : rounded > 1e15 ? int64_t(1e15) : static_cast<int64_t>(rounded);
  // Two is a minimum width, so 100 hours reads "100:00:00".
  auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  if (whole < 3600) return two(whole / 60) + u':' + two(whole % 60);
  return two(whole / 3600) + u':' + two(whole / 60 % 60) + u':' + two(whole % 60);
}

}  // namespace orvix::services
