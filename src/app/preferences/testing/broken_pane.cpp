// A plug-in that declares the pane interface's identifier but whose class
// is no pane: the window must refuse it as a broken bundle.
#include <QObject>
#include <QtPlugin>

#include "app/pane_interface/preference_pane.h"

class BrokenPane : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "broken_pane.json")

 public:
  Q_INVOKABLE explicit BrokenPane(QObject* parent = nullptr) : QObject(parent) {}
};

#include "broken_pane.moc"
