/*
 * Fits a Help menu to what the application has to offer and passes support requests on to the
 * delegate. initHelpMenu adds companions to existing items, while initWelcomeMenuItems adds the
 * welcome group, remembers the menu and starts observing the support feed. Each feed change then
 * runs updateSupportAssistantMenuItems on the remembered menu, which does nothing until one has
 * been set. Items are located by action name and not by title, so translated titles do not matter.
 * Actions from the welcome deck reach the delegate by method name, and usage events go to the
 * default Beacon.
 */
#include "app/support/help_menu.h"

#include <QMenu>
#include <QSet>

#include "app/support/beacon.h"
#include "app/support/user_notifications.h"
#include "services/system/bundles.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"

namespace orvix::app {

namespace {

QString orvixString(const char* text) {
  return ui::StringsBundle::mainBundle().localizedString(QString::fromUtf8(text), QStringLiteral("Orvix"));
}

// The menu of the tree that holds the item.
QMenu* menuHolding(QMenu* root, QAction* item) {
  // A null item is accepted, so removeItem can pass on the result of a search that found nothing.
  if (!root || !item) return nullptr;
  if (root->actions().contains(item)) return root;
  for (QAction* a : root->actions()) {
    if (QMenu* found = a->menu() ? menuHolding(a->menu(), item) : nullptr) return found;
  }
  return nullptr;
}

// "App 12" becomes "App": digits and spaces are taken off the end until another character is met.
// A name made only of digits ends up empty.
QString nameWithoutDigits(QString name) {
  while (!name.isEmpty() && (name.back().isDigit() || name.back().isSpace())) name.chop(1);
  return name;
}

// Removes the item with the action; a separator left next to another one
// there goes too.
void removeItem(QMenu* root, const QByteArray& action) {
  QAction* item = ui::itemWithAction(root, action);
  QMenu* menu = menuHolding(root, item);
  if (!menu) return;
  // The index is taken before the removal. Afterwards items[at] is the item that followed:
  // separator, item, separator with at = 1 leaves two separators at 0 and 1, and the second one
  // goes. The bounds leave out an item that was first or last.
  const int at = int(menu->actions().indexOf(item));
  menu->removeAction(item);
  // removeAction only detaches the item from the menu, so it has to be deleted separately.
  delete item;
  const QList<QAction*> items = menu->actions();
  if (at > 0 && at < items.size() && items[at - 1]->isSeparator() && items[at]->isSeparator()) {
    QAction* second = items[at];
    menu->removeAction(second);
    delete second;
  }
}

QAction* insertAt(QMenu* menu, const QString& title, const QByteArray& action, int index) {
  return ui::insertItem(menu, title, {.action = action}, index);
}

}  // namespace

HelpMenu::HelpMenu(QObject* delegate, SupportAssistantsPort* assistants, QObject* parent)
    : QObject(parent), delegate_(delegate), assistants_(assistants) {}

// Limits which delegate methods performWelcomeDeckAction may call by name. The comparison is
// exact, including case, and a new support action must be added here before the welcome deck can
// reach it.
bool HelpMenu::isSupportAction(const QByteArray& action) {
  static const QSet<QByteArray> actions{
      "welcome",  "tutorials", "website",  "support",           "feedback",         "frequentlyAskedQuestions",
      "bugreport", "yourAccount", "forum", "downloads",         "releaseNotes",     "bookmarklets",
      "hiddenPreferences", "welcomeAssistant", "installExtras", "whatsNew",         "academy"};
  return actions.contains(action);
}

void HelpMenu::initHelpMenu(QMenu* menu) {
  if (!menu) return;
  if (QAction* feedback = ui::itemWithAction(menu, "feedback")) {
    ui::setAction(feedback, "feedback", nullptr);
    // The item may sit in a submenu, so the companion is placed by its index in the menu that
    // really holds it, directly below it.
    QMenu* holder = menuHolding(menu, feedback);
    const int at = int(holder->actions().indexOf(feedback));
    insertAt(holder, orvixString("Report Bug"), "bugreport", at + 1);
  }
  if (QAction* forum = ui::itemWithAction(menu, "forum")) {
    ui::setAction(forum, "forum", nullptr);
    QMenu* holder = menuHolding(menu, forum);
    const int at = int(holder->actions().indexOf(forum));
    insertAt(holder, orvixString("Frequently Asked Questions"), "frequentlyAskedQuestions", at + 1);
  }
}

void HelpMenu::initWelcomeMenuItems(QMenu* helpMenu) {
  if (!helpMenu || !assistants_ || !assistants_->isEnabled()) return;
  // Must be set before updateSupportAssistantMenuItems is called below, which works on this menu.
  helpMenu_ = helpMenu;
  const bool deck = assistants_->hasWelcomeDeck();
  const bool features = assistants_->hasWhatsNewFeatures();
  if (deck || features) {
    const QString name = nameWithoutDigits(services::localizedBundleName());
    const int help = ui::indexOfItemWithAction(helpMenu, "showHelp");
    // Without a "showHelp" item the search gives a negative index and the group starts at the top
    // of the menu.
    const int position = help < 0 ? 0 : help + 1;
    // Everything goes in at the same position, so each insertion pushes the earlier ones down and
    // the code reads in reverse. With help at 0 the menu becomes help, Welcome, What's New,
    // separator.
    ui::insertSeparatorItem(helpMenu, position);
    if (features) insertAt(helpMenu, orvixString("What's New in %@").replace(QLatin1String("%@"), name), "whatsNew", position);
    if (deck) insertAt(helpMenu, orvixString("Welcome to %@").replace(QLatin1String("%@"), name), "welcomeAssistant", position);
  }
  removeItem(helpMenu, "tutorials");
  removeItem(helpMenu, "welcome");
  // Fills in the items for the feed as it stands now; the observer set up next only hears of later
  // changes.
  updateSupportAssistantMenuItems();
  feedObserver_ = ScopedObserver(NotificationCenter::defaultCenter(),
                                 QString::fromLatin1(SupportFeedItemsDidChangeNotification),
                                 [this](const Notification&) { updateSupportAssistantMenuItems(); });
}

void HelpMenu::updateSupportAssistantMenuItems() {
  QMenu* menu = helpMenu_;
  if (!menu || !assistants_ || !assistants_->isEnabled()) return;
  int position = 0;
  // The first action found decides. What's New is the lowest of the welcome group, so feed items
  // land below the whole group; without it they follow Welcome, then plain help, and otherwise go
  // to the top.
  for (const char* action : {"whatsNew", "welcomeAssistant", "showHelp"}) {
    const int at = ui::indexOfItemWithAction(menu, action);
    if (at >= 0) {
      position = at + 1;
      break;
    }
  }
  // Changes the menu only when the wanted and actual state differ, so repeated notifications
  // neither duplicate an item nor disturb one that is already there.
  const auto follow = [&](bool wanted, const QByteArray& action, const char* title) {
    const bool present = ui::indexOfItemWithAction(menu, action) >= 0;
    if (wanted && !present) insertAt(menu, orvixString(title), action, position);
    if (!wanted && present) ui::removeItemWithAction(menu, action);
  };
  follow(assistants_->hasArticles(), "academy", "Tips & Tutorials");
  // Uses the same position as the line above, so when both items are added in one pass the extras
  // end up over the tips.
  follow(assistants_->hasExtras(), "installExtras", "Install Extras");
}

void HelpMenu::updateMenu(QMenu* menu, const QString& oldTitle, const QString& newTitle) {
  if (!menu || oldTitle.isEmpty()) return;
  for (QAction* item : menu->actions()) {
    QString title = item->text();
    // The second test matters when the new title contains the old one: changing "App" to "App Pro"
    // twice would otherwise give "App Pro Pro". Every string contains the empty string, so an
    // empty new title changes nothing.
    if (title.contains(oldTitle) && !title.contains(newTitle)) item->setText(title.replace(oldTitle, newTitle));
    if (item->menu()) updateMenu(item->menu(), oldTitle, newTitle);
  }
}

// The delegate's own performWelcomeDeckAction is asked first. If it is absent or returns false,
// the action is tried as the name of a method without parameters, provided isSupportAction lists
// it. False means that neither way applied.
bool HelpMenu::performWelcomeDeckAction(const QString& action) {
  QObject* delegate = delegate_;
  if (!delegate) return false;
  bool handled = false;
  // The call has to be direct, since a queued one could not deliver the return value.
  if (delegate->metaObject()->indexOfMethod("performWelcomeDeckAction(QString)") >= 0 &&
      QMetaObject::invokeMethod(delegate, "performWelcomeDeckAction", Qt::DirectConnection,
                                Q_RETURN_ARG(bool, handled), Q_ARG(QString, action)) &&
      handled)
    return true;
  const QByteArray name = action.toLatin1();
  if (!isSupportAction(name)) return false;
  if (delegate->metaObject()->indexOfMethod((name + "()").constData()) < 0) return false;
  // These methods report nothing back, so true only says that the call was made.
  return QMetaObject::invokeMethod(delegate, name.constData(), Qt::DirectConnection);
}

void HelpMenu::addBeaconEvent(const QString& name) { addBeaconEvent(name, QString(), 1); }

void HelpMenu::addBeaconEvent(const QString& name, const QString& details, quint64 count) {
  // An event without a name is dropped here and does not reach the beacon.
  if (name.isEmpty()) return;
  Beacon::defaultBeacon().addEvent(name, details, count);
}

bool HelpMenu::notifyWithTitle(const QString& title, const QString& subtitle, const QString& informativeText,
                               const QImage& contentImage, const QString& actionButtonTitle,
                               const QVariantMap& userInfo) {
  return UserNotificationCenter::defaultCenter().notifyWithTitle(title, subtitle, informativeText, contentImage,
                                                                 actionButtonTitle, userInfo);
}

}  // namespace orvix::app
