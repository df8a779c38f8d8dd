/*
 * Builds message boxes whose buttons carry fixed return codes, runs them and remembers answers.
 * alert() stores each code on its button, and runAlert() reads it back from the button that was
 * clicked. autoSuppressAlert() puts a lookup in the defaults before these two and a store after
 * them. The run hook and the replacement store are process-wide and affect later calls.
 */
#include "ui/menus/alert_factories.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QPushButton>

#include "services/defaults.h"
#include "ui/menus/strings_table.h"

namespace orvix::ui {

namespace {

// The dynamic property that ties a button to its return code, so the result depends neither on
// button order nor on titles.
constexpr char CodeProperty[] = "orvixAlertCode";

AlertRunHook& runHook() {
  static AlertRunHook hook;
  return hook;
}

// Returns a reference to the pointer, so that the setter can assign through it. The store is not
// owned here.
services::Defaults*& defaultsOverride() {
  static services::Defaults* defaults = nullptr;
  return defaults;
}

services::Defaults& alertDefaults() {
  return defaultsOverride() ? *defaultsOverride() : services::Defaults::standard();
}

// Empty text is never looked up and passes through unchanged.
QString maybeLocalized(bool localize, const QString& text) {
  return localize && !text.isEmpty() ? localizedString(text) : text;
}

// "%1" ... "%99" replaced by the arguments that exist; other placeholders
// and text stay as they are, "%%" is one "%". A translated format can
// therefore never make the formatting read what was not passed.
QString formatPositional(const QString& format, const QStringList& arguments) {
  QString out;
  out.reserve(format.size());
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c == u'%' && i + 1 < format.size()) {
      if (format[i + 1] == u'%') {
        out += u'%';
        ++i;
        continue;
      }
      qsizetype j = i + 1;
      int n = 0;
      // Takes at most two ASCII digits: "%100" is argument 10 followed by "0". With three
      // arguments "%12" stays as written; it is not read as "%1" and "2".
      while (j < format.size() && j < i + 3 && format[j].isDigit() && format[j].unicode() < 128)
        n = n * 10 + (format[j++].unicode() - u'0');
      if (j > i + 1 && n >= 1 && n <= arguments.size()) {
        // The argument goes straight to the output and is not scanned again, so a "%1" inside it
        // stays literal.
        out += arguments[n - 1];
        // The loop's own increment then moves on to the first character after the digits.
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void addButton(QMessageBox* box, const QString& title, QMessageBox::ButtonRole role, int code) {
  QPushButton* button = box->addButton(title, role);
  button->setProperty(CodeProperty, code);
}

}  // namespace

std::unique_ptr<QMessageBox> alert(const QString& message, const AlertContent& content) {
  // The names bind by position, so they must follow the order of the fields in AlertContent, and a
  // new field needs a name here too.
  const auto& [localize, defaultButton, alternateButton, otherButton, suppressionButton, informativeFormat, arguments] =
      content;
  if (message.isNull()) return nullptr;
  auto box = std::make_unique<QMessageBox>();
  if (!informativeFormat.isNull())
    box->setInformativeText(formatPositional(maybeLocalized(localize, informativeFormat), arguments));
  box->setText(maybeLocalized(localize, message));

  QString first = defaultButton;
  if (first.isEmpty() && alternateButton.isEmpty() && otherButton.isEmpty()) first = maybeLocalized(localize, u"OK"_qs);
  QAbstractButton* defaultOne = nullptr;
  if (!first.isEmpty()) {
    addButton(box.get(), maybeLocalized(localize, first), QMessageBox::AcceptRole, AlertDefaultReturn);
    // Read before another button joins the list, so the last entry is the one just added.
    defaultOne = box->buttons().constLast();
  }
  if (!alternateButton.isEmpty()) {
    addButton(box.get(), maybeLocalized(localize, alternateButton), QMessageBox::RejectRole, AlertAlternateReturn);
    // Escape or closing the window now counts as a click on this button and gives its code.
    box->setEscapeButton(box->buttons().constLast());
  }
  if (!otherButton.isEmpty())
    addButton(box.get(), maybeLocalized(localize, otherButton), QMessageBox::DestructiveRole, AlertOtherReturn);
  if (auto* push = qobject_cast<QPushButton*>(defaultOne)) box->setDefaultButton(push);

  if (suppressionButton) {
    auto* check = new QCheckBox(localizedString(u"Never ask me again"_qs));
    check->setChecked(false);
    // The box takes ownership of the check box.
    box->setCheckBox(check);
  }
  return box;
}

std::unique_ptr<QMessageBox> alert(bool localize, const QString& message, bool suppressionButton,
                                   const QString& informativeFormat, const QStringList& arguments) {
  return alert(message, {.localize = localize,
                         .defaultButton = u"OK"_qs,
                         .suppressionButton = suppressionButton,
                         .informativeFormat = informativeFormat,
                         .arguments = arguments});
}

int runAlert(QMessageBox* alert) {
  if (!alert) return AlertNotShownReturn;
  // Has to come before exec(), which blocks until the alert closes; a hook that wants to click
  // must schedule it.
  if (runHook()) runHook()(alert);
  alert->exec();
  QAbstractButton* clicked = alert->clickedButton();
  // Null when the alert was closed and no escape button was there to stand for it.
  if (!clicked) return AlertNotShownReturn;
  const QVariant code = clicked->property(CodeProperty);
  return code.isValid() ? code.toInt() : AlertNotShownReturn;
}

bool shouldSuppress(const QMessageBox* alert) {
  return alert && alert->checkBox() && alert->checkBox()->isChecked();
}

QString alertSuppressionKey(const QString& message, const QString& informativeFormat) {
  QString key = u"NSAlert AutoSuppress \""_qs + message + u'"';
  // Null and empty differ: an empty format still adds a pair of quotes and so makes another key.
  if (!informativeFormat.isNull()) key += u" \""_qs + informativeFormat + u'"';
  return key;
}

int autoSuppressAlert(const QString& message, const AlertContent& content) {
  services::Defaults& defaults = alertDefaults();
  const QString key = alertSuppressionKey(message, content.informativeFormat);
  // The fallback must be -2, because 0 is a real answer, the alternate button.
  const int64_t remembered = defaults.integerForKey(key, AlertNotShownReturn);
  if (remembered != AlertNotShownReturn) return int(remembered);
  AlertContent withCheckBox = content;
  withCheckBox.suppressionButton = true;
  auto box = alert(message, withCheckBox);
  if (!box) return AlertNotShownReturn;
  const int result = runAlert(box.get());
  // An alert closed without an answer is not remembered, even if the box was ticked; it would
  // otherwise store the value that means "nothing stored".
  if (result == AlertNotShownReturn) return result;
  if (shouldSuppress(box.get())) defaults.setInteger(result, key);
  return result;
}

int autoSuppressAlert(bool localize, const QString& message, const QString& informativeFormat,
                      const QStringList& arguments) {
  return autoSuppressAlert(message, {.localize = localize,
                                     .defaultButton = u"OK"_qs,
                                     .informativeFormat = informativeFormat,
                                     .arguments = arguments});
}

// Wider than the keys written here: it also matches other "do not ask" settings in the store, and
// resetAlerts() removes those as well.
bool isAlertAnswerKey(const QString& key) {
  return key.startsWith(u"NSAlert AutoSuppress") || key.startsWith(u"DontAsk") || key.startsWith(u"DontCheck") ||
         key.contains(u"NoAlert");
}

bool shouldResetAlerts(const services::Defaults& defaults) {
  const QVariantMap all = defaults.dictionaryRepresentation();
  for (auto it = all.cbegin(); it != all.cend(); ++it)
    if (isAlertAnswerKey(it.key())) return true;
  return false;
}

void resetAlerts(services::Defaults& defaults) {
  // Iterates over its own copy, so removing keys from the store does not disturb the loop.
  const QVariantMap all = defaults.dictionaryRepresentation();
  for (auto it = all.cbegin(); it != all.cend(); ++it)
    if (isAlertAnswerKey(it.key())) defaults.removeObjectForKey(it.key());
}

bool shouldResetAlerts() { return shouldResetAlerts(alertDefaults()); }
void resetAlerts() { resetAlerts(alertDefaults()); }

void setAlertRunHook(AlertRunHook hook) { runHook() = std::move(hook); }
// Keeps just the pointer: the caller must keep the store alive until it sets another one or null.
void setAlertDefaults(services::Defaults* defaults) { defaultsOverride() = defaults; }

}  // namespace orvix::ui
