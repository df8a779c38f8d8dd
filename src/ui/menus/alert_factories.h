// Modal alerts in the classic three-button form with fixed return codes,
// optional "Never ask me again" check box, and answers remembered in the
// defaults store.
//
// Return codes: 1 default button, 0 alternate, -1 other, -2 no alert shown
// (or the run failed). A remembered answer lives in the defaults under
// NSAlert AutoSuppress "<message>" "<format>" (the format part only when
// there is one), message and format as the caller gave them, before
// translation and arguments.
//
// Informative formats take positional arguments: "%1" ... "%99" are
// replaced by the arguments given, so a translation may reorder, repeat or
// add placeholders without harm (a placeholder with no argument stays as it
// is, "%%" is one "%").
//
//   int answer = autoSuppressAlert(true, tr("Delete the index?"), tr("Delete"),
//                                  tr("Cancel"), QString(), tr("%1 records"), {QString::number(n)});
//   if (answer == AlertDefaultReturn) ...
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace orvix::services {
class Defaults;
}

namespace orvix::ui {

inline constexpr int AlertDefaultReturn = 1;
inline constexpr int AlertAlternateReturn = 0;
inline constexpr int AlertOtherReturn = -1;
inline constexpr int AlertNotShownReturn = -2;

// What an alert shows besides its message.
struct AlertContent {
  bool localize = false;                  // look the texts up in the main bundle's default table
  QString defaultButton;                  // the default button's title (AlertDefaultReturn); empty: none
  QString alternateButton;                // the escape button's title (AlertAlternateReturn); empty: none
  QString otherButton;                    // the third button's title (AlertOtherReturn); empty: none
  bool suppressionButton = false;         // the unticked check box "Never ask me again" (autoSuppressAlert: always)
  QString informativeFormat = QString();  // the informative text, %1, %2… taking `arguments`; null: none
  QStringList arguments = {};             // the values of the informative format's placeholders
};

// Null for a null message. Empty button titles are left out (no buttons:
// one localized "OK").
std::unique_ptr<QMessageBox> alert(const QString& message, const AlertContent& content);
// Default "OK" only.
std::unique_ptr<QMessageBox> alert(bool localize, const QString& message, bool suppressionButton,
                                   const QString& informativeFormat = QString(),
                                   const QStringList& arguments = {});

// Runs the alert modally: the button's code, -2 for none (closed).
int runAlert(QMessageBox* alert);
// The check box is shown and ticked.
bool shouldSuppress(const QMessageBox* alert);

// NSAlert AutoSuppress "message" "format"
QString alertSuppressionKey(const QString& message, const QString& informativeFormat);

// The remembered answer, or the alert (with the check box) run now; the
// answer is stored when the box was ticked. -2 when no alert could be made.
int autoSuppressAlert(const QString& message, const AlertContent& content);
int autoSuppressAlert(bool localize, const QString& message, const QString& informativeFormat = QString(),
                      const QStringList& arguments = {});

// Keys counted as remembered answers: prefixes "NSAlert AutoSuppress",
// "DontAsk", "DontCheck", or "NoAlert" anywhere (case-sensitive).
bool isAlertAnswerKey(const QString& key);
bool shouldResetAlerts(const services::Defaults& defaults);
void resetAlerts(services::Defaults& defaults);
// The standard store.
bool shouldResetAlerts();
void resetAlerts();

// Tests and scripted runs: called with each alert just before it runs
// modally, e.g. to click a button later; null restores the plain run.
using AlertRunHook = std::function<void(QMessageBox*)>;
void setAlertRunHook(AlertRunHook hook);
// The defaults store the remembered answers use (null: the standard one).
void setAlertDefaults(services::Defaults* defaults);

}  // namespace orvix::ui
