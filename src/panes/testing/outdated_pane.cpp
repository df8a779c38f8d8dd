// A pane as a build against an earlier version of the pane interface left
// it: same shape, other interface identifier.
#include <QObject>
#include <QWidget>
#include <QtPlugin>

class OutdatedPaneInterface {
 public:
  virtual ~OutdatedPaneInterface() = default;
  virtual QWidget* loadMainView() = 0;
};
Q_DECLARE_INTERFACE(OutdatedPaneInterface, "org.orvix.vesmor.PreferencePane/0.9")

class OutdatedPane : public QObject, public OutdatedPaneInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.orvix.vesmor.PreferencePane/0.9")
  Q_INTERFACES(OutdatedPaneInterface)
 public:
  Q_INVOKABLE explicit OutdatedPane(QObject* parent = nullptr) : QObject(parent) {}
  QWidget* loadMainView() override { return new QWidget; }
};

#include "outdated_pane.moc"
