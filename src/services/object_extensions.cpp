#include "services/object_extensions.h"

#include <QStringList>

#include "platform/log.h"

namespace orvix::services {

DelayedCall::DelayedCall(std::function<void()> action) : action_(std::move(action)) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (action_) action_();
  });
}

void DelayedCall::cancelPreviousPerformRequestsAndPerform(double delay) {
  timer_.stop();
  if (delay > 0) {
    // Rounded up to whole milliseconds, so a tiny delay is still a delay.
    const double ms = delay * 1000.0;
    const int interval = ms >= 2147483647.0 ? 2147483647 : static_cast<int>(ms + 0.999999);
    timer_.start(interval);
  } else if (action_) {
    action_();
  }
}

void DelayedCall::cancel() { timer_.stop(); }

bool DelayedCall::isPending() const { return timer_.isActive(); }

namespace {

// The value for one key, without logging: dictionaries answer their entry,
// arrays map the key over their elements, anything else has no keys.
std::optional<PlistValue> valueForKey(const PlistValue& object, const QString& key) {
  switch (object.type()) {
    case PlistValue::Type::Null:
      return PlistValue();
    case PlistValue::Type::Dictionary:
      return object.value(key);
    case PlistValue::Type::Array: {
      PlistArray values;
      values.reserve(object.toArray().size());
      for (const PlistValue& element : object.toArray()) {
        std::optional<PlistValue> v = valueForKey(element, key);
        if (!v) return std::nullopt;
        values.push_back(std::move(*v));
      }
      return PlistValue(std::move(values));
    }
    default:
      return std::nullopt;
  }
}

// The integer at the start of text, read like the platform's integer value
// of a string: leading blanks, a sign, then digits up to the first other
// character ("2]" is 2, "x]" is 0).
qint64 leadingInteger(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  qint64 value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    if (value > (INT64_MAX - 9) / 10) break;  // saturate; such an index never fits anyway
    value = value * 10 + (text[i].unicode() - u'0');
  }
  return negative ? -value : value;
}

}  // namespace

PlistValue valueForKeyPath(const PlistValue& object, const QString& keyPath) {
  PlistValue current = object;
  for (const QString& key : keyPath.split(QLatin1Char('.'))) {
    std::optional<PlistValue> next = valueForKey(current, key);
    if (!next) return PlistValue();
    current = std::move(*next);
  }
  return current;
}

PlistValue valueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath) {
  if (!keyPath.contains(QLatin1Char('['))) return valueForKeyPath(object, keyPath);
  PlistValue current = object;
  for (const QString& component : keyPath.split(QLatin1Char('.'))) {
    const qsizetype bracket = component.indexOf(QLatin1Char('['));
    if (bracket < 0) {
      std::optional<PlistValue> next = valueForKey(current, component);
      if (!next || next->isNull()) return PlistValue();
      current = std::move(*next);
      continue;
    }
    std::optional<PlistValue> list = valueForKey(current, component.left(bracket));
    if (!list || !list->isArray()) return PlistValue();
    const qint64 index = leadingInteger(QStringView(component).mid(bracket + 1));
    if (index < 0 || index >= static_cast<qint64>(list->toArray().size())) return PlistValue();
    current = list->toArray()[static_cast<size_t>(index)];
  }
  return current;
}

QString stringValueForKeyPathWithIndexes(const PlistValue& object, const QString& keyPath) {
  const PlistValue value = valueForKeyPathWithIndexes(object, keyPath);
  if (value.isString()) return value.toString();
  if (value.isArray() && !value.toArray().empty() && value.toArray().front().isString()) {
    QStringList lines;
    for (const PlistValue& element : value.toArray()) lines.append(element.toString());
    return lines.join(QLatin1Char('\n'));
  }
  return QString();
}

PlistValue getSafeValueForKey(const PlistValue& object, const QString& key, OnceFlag* token) {
  if (std::optional<PlistValue> value = valueForKey(object, key)) return *value;
  if (!token || token->exchange(1) == 0) {
    logMessage(LogLevel::Plain, QStringLiteral("Class %1 is not key value coding-compliant for the key '%2'.")
                                    .arg(QString::fromLatin1(object.typeName()), key));
  }
  return PlistValue();
}

}  // namespace orvix::services
