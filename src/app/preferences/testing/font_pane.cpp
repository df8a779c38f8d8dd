// A pane with one font field ("fontField", DejaVu Sans 12 at first) for the
// font chooser's tests. Its didChangeFontOfField counts the calls under
// "FontPane.changes" and stores the field's font under "FontPane.font"
// (settings outlive the pane object); the dynamic property
// "modes", when set, is its answer to validModesForFontPanel.
#include <QFont>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/pane_interface/preference_pane.h"

class FontPane : public QObject, public orvix::prefs::PreferencePane {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ORVIX_PREFERENCE_PANE_IID FILE "font_pane.json")
  Q_INTERFACES(orvix::prefs::PreferencePane)

 public:
  Q_INVOKABLE explicit FontPane(QObject* parent = nullptr) : QObject(parent) {}

  QWidget* loadMainView() override {
    auto* page = new QWidget;
    page->resize(600, 200);
    auto* layout = new QVBoxLayout(page);
    QWidget* field = host()->createField(QStringLiteral("OrvixPreferencesFontField"), page);
    if (!field) return page;
    field->setObjectName(QStringLiteral("fontField"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(12);
    field->setFont(font);
    layout->addWidget(field);
    layout->addStretch(1);
    return page;
  }
  std::optional<unsigned> validModesForFontPanel() const override {
    const QVariant modes = property("modes");
    if (!modes.isValid()) return std::nullopt;
    return modes.toUInt();
  }
  void didChangeFontOfField(QWidget* field) override {
    const QString count = QStringLiteral("FontPane.changes");
    host()->setObjectForKey(count, QVariant::fromValue<qint64>(host()->integerForKey(count, 0) + 1));
    host()->setObjectForKey(QStringLiteral("FontPane.font"), field->font().toString());
  }
};

#include "font_pane.moc"
