// A light, Qt-free model of a menu tree and the algorithms that every menu
// of the application is cleaned, searched and given shortcuts with. The Qt
// side (menu_extensions.h) takes a snapshot of a QMenu into this model, runs
// the algorithm and applies the result, so the rules are tested here as
// plain functions over plain values.
//
//   MenuModel menu;
//   menu.items.push_back(MenuItemModel::item(u"Copy"_s, u"c"_s, CommandKeyMask));
//   suggestedKeyEquivalent(menu);  // "Cmd-A"
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvix::ui {

struct MenuModel;

struct MenuItemModel {
  enum class Kind { Item, Separator, SectionHeader };
  Kind kind = Kind::Item;
  QString title;
  QString keyEquivalent;  // as stored (see key_equivalents.h)
  uint32_t modifierMask = 0;
  bool enabled = true;
  std::shared_ptr<MenuModel> submenu;  // null: no submenu
  const void* handle = nullptr;        // the object this entry mirrors (a QAction)

  static MenuItemModel item(const QString& title, const QString& key = QString(), uint32_t mask = 0,
                            bool enabled = true);
  static MenuItemModel separator();
  static MenuItemModel sectionHeader(const QString& title);
  bool isSeparator() const { return kind == Kind::Separator; }
  bool isSectionHeader() const { return kind == Kind::SectionHeader; }
};

struct MenuModel {
  std::vector<MenuItemModel> items;
  // The menu fills itself when it opens (a delegate): an empty one is left
  // alone by the clean-up.
  bool fillsWhenShown = false;
  const void* handle = nullptr;  // the QMenu this model mirrors
};

struct CleanUpOptions {
  bool update = false;         // validate before cleaning (the caller's hook)
  bool keepDisabled = true;
  bool removeEmptySubmenus = true;
  bool clearKeyEquivalents = false;
};
// The four standard sets.
inline constexpr CleanUpOptions UnnecessaryItemsCleanUp{false, true, true, false};
inline constexpr CleanUpOptions UnnecessarySeparatorsCleanUp{false, true, false, false};
inline constexpr CleanUpOptions ContextualMenuCleanUp{true, false, true, false};
inline constexpr CleanUpOptions ActionMenuCleanUp{false, true, true, true};

// Removes leading separators, a separator after another or after a section
// header, a second section header in a row, disabled items (unless kept),
// submenus left empty (when asked), and one trailing separator or header;
// clears key equivalents when asked (also of removed items). `update` is
// called on each menu before it is cleaned when options.update is set.
void cleanUpMenu(MenuModel& menu, const CleanUpOptions& options,
                 const std::function<void(MenuModel&)>& update = {});

// Adds to `used` the lower-cased key of every item of the tree whose
// effective mask equals `mask`: the mask limited to Command, Option and
// Control, plus Shift for an upper-case letter key, or all four bits for a
// key that is not a letter.
void collectKeyEquivalents(const MenuModel& menu, QSet<QString>& used, uint32_t mask);

// The first character of title (white space skipped, lower-cased) free with
// mask, as a shortcut text ("Cmd+Alt-X"); null when none is free, for a
// null or all-white title, or a mask without modifier bits. With exactly
// Command-Control, "d" is never suggested.
QString suggestedKeyEquivalentForTitle(const MenuModel& menu, const QString& title, uint32_t mask);
// The same over the masks Command, Command-Shift, Command-Option,
// Command-Control, Command-Option-Shift, Command-Option-Control in turn.
QString suggestedKeyEquivalentForTitle(const MenuModel& menu, const QString& title);
// The first free letter or digit.
QString suggestedKeyEquivalent(const MenuModel& menu);
bool isKeyEquivalentUsed(const MenuModel& menu, const QString& key, uint32_t mask);

// Finder order of titles: numbers by value, case ignored, by the user's
// locale (ICU collation, numeric mode); a null title counts as empty.
int localizedStandardCompare(const QString& a, const QString& b);
// Where a title goes among titles from index `start` on: after every title
// that does not compare greater, so equal titles keep their order; never
// before `start` nor beyond the end.
int sortedInsertionIndex(const QStringList& titles, int start, const QString& title);

}  // namespace orvix::ui
