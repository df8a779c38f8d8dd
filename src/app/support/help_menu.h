// The Help menu of the application-delegate base and its support items:
// "Report Bug" after "Feedback…", "Frequently Asked Questions" after the
// forum item, the welcome and what's-new items, and "Tips & Tutorials" and
// "Install Extras" while the support feed offers articles and extras. Also
// the delegate's usage events (the beacon) and desktop notifications.
//
//   HelpMenu help(delegate, &assistants);   // delegate: the actions' target
//   help.initHelpMenu(helpMenu);
//   help.initWelcomeMenuItems(helpMenu);
//
// Items carry action names (ui/menus/menu_extensions.h); items without a
// target go to the first object that has the method. The assistants are
// reached through SupportAssistantsPort; without them (or while they are
// disabled) the menu keeps its own "tutorials" and "welcome" items.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "platform/notification_center.h"

class QMenu;

namespace orvix::app {

inline constexpr char SupportFeedItemsDidChangeNotification[] = "SupportFeedItemsDidChangeNotification";

// What the help menu needs of the assistants.
class SupportAssistantsPort {
 public:
  virtual ~SupportAssistantsPort() = default;
  virtual bool isEnabled() const = 0;
  virtual bool hasArticles() const = 0;
  virtual bool hasExtras() const = 0;
  virtual bool hasWelcomeDeck() const = 0;
  virtual bool hasWhatsNewFeatures() const = 0;
};

class HelpMenu : public QObject {
  Q_OBJECT
 public:
  HelpMenu(QObject* delegate, SupportAssistantsPort* assistants, QObject* parent = nullptr);

  // The support actions a welcome deck may trigger by name.
  static bool isSupportAction(const QByteArray& action);

  void initHelpMenu(QMenu* menu);
  void initWelcomeMenuItems(QMenu* helpMenu);
  void updateSupportAssistantMenuItems();
  // Replaces old by new text in every item title that has the old and not
  // the new text, through all submenus; nothing for an empty old text.
  static void updateMenu(QMenu* menu, const QString& oldTitle, const QString& newTitle);

  // A deck action: the delegate's performWelcomeDeckAction(QString) when it
  // answers true, else the support action of that name on the delegate.
  bool performWelcomeDeckAction(const QString& action);

  // The beacon's events: nothing for an empty name.
  static void addBeaconEvent(const QString& name);
  static void addBeaconEvent(const QString& name, const QString& details, quint64 count);
  // A desktop notification; false for an empty title or without a service.
  static bool notifyWithTitle(const QString& title, const QString& subtitle = QString(),
                              const QString& informativeText = QString(), const QImage& contentImage = QImage(),
                              const QString& actionButtonTitle = QString(),
                              const QVariantMap& userInfo = QVariantMap());

 private:
  QPointer<QObject> delegate_;
  SupportAssistantsPort* assistants_;
  QPointer<QMenu> helpMenu_;
  ScopedObserver feedObserver_;
};

}  // namespace orvix::app
