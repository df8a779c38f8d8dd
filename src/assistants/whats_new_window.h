// The what's-new window: the application icon, "What’s New in <name>", an
// optional subtitle, a list of feature rows cut to whole rows at the height
// limit (the rest scrolls) and a bar with Continue and an optional second
// button. Escape closes without running either callback.
#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

#include "assistants/welcome_deck.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvix::services {
class Defaults;
}

namespace orvix::assistants {

class VXFeatureRowView;

class VXWhatsNewWindowController : public QWidget {
  Q_OBJECT

 public:
  VXWhatsNewWindowController(const QString& headerTitle, const QList<WelcomeFeature>& features,
                             const QString& buttonTitle, QWidget* parent = nullptr);

  void setFeatures(const QList<WelcomeFeature>& features);
  void setHeaderTitle(const QString& title);  // null: "What’s New in <name>"
  void setHeaderSubtitle(const QString& subtitle);
  void setButtonTitle(const QString& title);  // null: "Continue"
  void setSecondaryButtonTitle(const QString& title);
  void setPreferredWidth(int width);
  void setMaximumHeight(int height);
  // The rows' symbols, the default button's bezel and the second button's
  // text (invalid: the accent colour).
  void setTintColor(const QColor& color);
  QColor tintColor() const { return tint_; }
  // The screen height the limit is taken from (0: the primary screen's).
  void setScreenHeightForTesting(double height) { screenHeight_ = height; sizeWindowToFit(); }

  std::function<void(QPushButton*)> completionHandler;
  std::function<void(QPushButton*)> secondaryButtonHandler;

  QPushButton* defaultButton() const { return button_; }
  QPushButton* secondaryButton() const { return secondary_; }
  QScrollArea* scrollArea() const { return scroll_; }
  int visibleRows() const { return visibleRows_; }
  int barHeight() const;

  // Shows the bundled features with "Version <v>"; false without features.
  static bool showBundled(const QString& resourceFolder, const QString& appVersion);
  // The version whose list was last offered ("VXWhatsNewShownVersion"),
  // and forgetting it, in the given defaults (the standard ones when null).
  static QString lastShownVersion(services::Defaults* defaults = nullptr);
  static void resetShownState(services::Defaults* defaults = nullptr);

  // Centres the window, brings it to the front with the default button
  // focused, and enters it in the process-wide set of open windows. The set
  // leaves it shortly after it closes (on the next turn of the event loop).
  void showWindow();
  // The same for a controller made with new and no parent: the set owns it
  // and deletes it once it has left.
  static void showOwned(VXWhatsNewWindowController* controller);
  // The controllers whose windows are open (in the set), in no order.
  static QList<VXWhatsNewWindowController*> openControllers();

  ~VXWhatsNewWindowController() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void sizeWindowToFit();
  void applyTintToButtons();
  QList<WelcomeFeature> features_;
  QString headerTitle_;
  int preferredWidth_ = 520;
  int maximumHeight_ = 720;
  double screenHeight_ = 0;
  int visibleRows_ = 0;
  QColor tint_;
  QLabel* icon_;
  QLabel* header_;
  QLabel* subtitle_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* rows_;
  QPushButton* button_;
  QPushButton* secondary_;
  bool ownedBySet_ = false;
};

}  // namespace orvix::assistants
