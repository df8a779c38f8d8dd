// What the application's own preference panes share: each is a QObject and
// a pane, has its page translated with the panes' strings table, and names
// the application in its texts as "ORVIXvesmor Nollet" (the window puts the
// running application's name in its place). Header only: a pane links the
// pane interface and Qt and nothing of the application.
//
//   class VesmorUpdatePane : public PanePlugin {
//     Q_OBJECT
//     Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "update.json")
//     Q_INTERFACES(orvix::prefs::PreferencePane)
//    public:
//     Q_INVOKABLE explicit VesmorUpdatePane(QObject* parent = nullptr) : PanePlugin(parent) {}
//     ...
//   };
//
// The plug-in's macros stay in the pane's own class: moc reads them there.
#pragma once

#include <QObject>
#include <QWidget>

#include "app/pane_interface/preference_pane.h"

namespace orvix::panes {

class PanePlugin : public QObject, public prefs::PreferencePane {
 public:
  explicit PanePlugin(QObject* parent) : QObject(parent) {}

  bool shouldLocalize() const override { return true; }
  QString defaultApplicationName() const override { return QStringLiteral("ORVIXvesmor Nollet"); }

 protected:
  // Leaves every control of `page` out of the window's apply action: the
  // pane writes its values itself (when it is left, or as they change).
  static void keepOutOfApply(QWidget* page) {
    for (QWidget* control : page->findChildren<QWidget*>()) control->setProperty(prefs::kNoApplyProperty, true);
  }
};

}  // namespace orvix::panes
