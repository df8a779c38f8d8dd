/*
 * Works out the rules for a menu tree held as plain values: which entries stay, which shortcuts
 * are taken or free, and where a title sorts. cleanUpMenu changes the tree in place and goes down
 * into submenus by itself. The shortcut questions pass through usedKeys, which walks the tree anew
 * for each modifier mask. The only state kept between calls is one collator per thread for
 * comparing titles.
 */
#include "ui/menus/menu_model.h"

#include <unicode/coll.h>
#include <cstring>
#include <unicode/locid.h>
#include <algorithm>
#include <array>
#include <memory>

#include "text/character_classes.h"
#include "text/character_tables.h"
#include "ui/menus/key_equivalents.h"

namespace orvix::ui {

MenuItemModel MenuItemModel::item(const QString& title, const QString& key, uint32_t mask, bool enabled) {
  MenuItemModel m;
  m.title = title;
  m.keyEquivalent = key;
  m.modifierMask = mask;
  m.enabled = enabled;
  return m;
}

MenuItemModel MenuItemModel::separator() {
  MenuItemModel m;
  m.kind = Kind::Separator;
  return m;
}

MenuItemModel MenuItemModel::sectionHeader(const QString& title) {
  MenuItemModel m;
  m.kind = Kind::SectionHeader;
  m.title = title;
  // cleanUpMenu tests for headers before it tests enabled, so a header is not dropped as a
  // disabled item.
  m.enabled = false;
  return m;
}

// One forward pass that erases as it goes: i moves on only past an entry that stays, and item must
// not be used after an erase. The two flags describe what was last kept, not what was last seen.
void cleanUpMenu(MenuModel& menu, const CleanUpOptions& options, const std::function<void(MenuModel&)>& update) {
  if (options.update && update) update(menu);
  bool afterSeparator = false;
  bool afterHeader = false;
  auto& items = menu.items;
  for (size_t i = 0; i < items.size();) {
    MenuItemModel& item = items[i];
    if (options.clearKeyEquivalents) item.keyEquivalent.clear();
    if (item.isSeparator()) {
      // i is still 0 when everything above was removed, so a separator that has become the first
      // entry counts as leading.
      if (i != 0 && !afterSeparator && !afterHeader) {
        afterSeparator = true;
        afterHeader = false;
        ++i;
      } else {
        items.erase(items.begin() + i);
      }
    } else if (item.isSectionHeader()) {
      const bool keep = !afterHeader;
      afterHeader = true;
      if (keep)
        ++i;
      else
        items.erase(items.begin() + i);
    } else if (!options.keepDisabled && !item.enabled) {
      // The flags stay as they were. In A, separator, disabled item, separator, B, the second
      // separator is therefore still seen as following the first, and A, separator, B remains.
      items.erase(items.begin() + i);
    } else {
      // An empty menu that fills itself is skipped altogether, hook included. Any other empty one
      // is still entered, since the hook may add items to it before the test for emptiness.
      if (item.submenu && (!item.submenu->items.empty() || !item.submenu->fillsWhenShown)) {
        cleanUpMenu(*item.submenu, options, update);
        if (options.removeEmptySubmenus && item.submenu->items.empty()) {
          items.erase(items.begin() + i);
          continue;
        }
      }
      afterSeparator = false;
      afterHeader = false;
      ++i;
    }
  }
  // Whether anything follows a separator or header is known only after the pass, so the end is
  // checked here.
  if (!items.empty() && (items.back().isSeparator() || items.back().isSectionHeader())) items.pop_back();
}

void collectKeyEquivalents(const MenuModel& menu, QSet<QString>& used, uint32_t mask) {
  for (const MenuItemModel& item : menu.items) {
    if (!item.keyEquivalent.isEmpty()) {
      // The first character alone decides the case rule. B with Command counts as Command-Shift,
      // as typing a capital needs Shift.
      const char16_t first = item.keyEquivalent[0].unicode();
      uint32_t effective;
      if (text::characterIsMember(text::lowerCharacterSetRep(), first))
        effective = item.modifierMask & CommandOptionControlMask;
      else if (text::characterIsMember(text::upperCharacterSetRep(), first))
        effective = (item.modifierMask & CommandOptionControlMask) | ShiftKeyMask;
      else
        effective = item.modifierMask & DeviceIndependentModifierMask;
      // The masks must be equal, so a key with Command-Option does not block the same key with
      // Command. Disabled items count as well.
      if (effective == mask) used.insert(item.keyEquivalent.toLower());
    }
    if (item.submenu) collectKeyEquivalents(*item.submenu, used, mask);
  }
}

namespace {

// Suggestions and isKeyEquivalentUsed share this set, so they agree: "d" with Command-Control is
// reported as used even in an empty menu.
QSet<QString> usedKeys(const MenuModel& menu, uint32_t mask) {
  QSet<QString> used;
  if (mask == (CommandKeyMask | ControlKeyMask)) used.insert(u"d"_qs);
  collectKeyEquivalents(menu, used, mask);
  return used;
}

}  // namespace

QString suggestedKeyEquivalentForTitle(const MenuModel& menu, const QString& title, uint32_t mask) {
  if (title.isNull() || !(mask & DeviceIndependentModifierMask) || text::isWhiteString(title)) return QString();
  const QSet<QString> used = usedKeys(menu, mask);
  const uint8_t* white = text::whiteCharacterSetRep();
  for (const QChar c : title) {
    if (text::characterIsMember(white, c.unicode())) continue;
    const QString key(QChar(text::toLower(c.unicode())));
    if (!used.contains(key)) return shortcutDescription(key, mask);
  }
  return QString();
}

QString suggestedKeyEquivalentForTitle(const MenuModel& menu, const QString& title) {
  if (title.isNull() || text::isWhiteString(title)) return QString();
  // The order is the preference, and a mask is tried over the whole title before the next one. For
  // "ab" with only "a" taken by Command, the result is Cmd-B and not Cmd+Shift-A.
  static constexpr std::array<uint32_t, 6> Masks{0x100000, 0x120000, 0x180000, 0x140000, 0x1A0000, 0x1C0000};
  for (uint32_t mask : Masks) {
    QString s = suggestedKeyEquivalentForTitle(menu, title, mask);
    if (!s.isNull()) return s;
  }
  return QString();
}

QString suggestedKeyEquivalent(const MenuModel& menu) {
  return suggestedKeyEquivalentForTitle(menu, u"abcdefghijklmnopqrstuvwxyz01234567890"_qs);
}

bool isKeyEquivalentUsed(const MenuModel& menu, const QString& key, uint32_t mask) {
  if (key.isEmpty() || !(mask & DeviceIndependentModifierMask)) return false;
  // The set holds lower-cased keys, so the question has to be lower-cased too.
  return usedKeys(menu, mask).contains(key.toLower());
}

namespace {

// The user's locale for sorting; the C locale (ICU's "en_US_POSIX", which
// orders by code point) sorts by the common root rules instead.
icu::Locale collationLocale() {
  const icu::Locale locale = icu::Locale::getDefault();
  if (std::strcmp(locale.getVariant(), "POSIX") == 0 || *locale.getLanguage() == 0) return icu::Locale::getRoot();
  return locale;
}

}  // namespace

// The collator is made on a thread's first call and then kept, so a later change of the default
// locale does not reach that thread.
int localizedStandardCompare(const QString& a, const QString& b) {
  // ICU directly: numbers by value need its numeric collation, which Qt's
  // collator does not offer on every build.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(collationLocale(), status));
    if (U_FAILURE(status)) c.reset();
    if (c) {
      c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
      c->setStrength(icu::Collator::SECONDARY);  // case does not count, accents do
    }
    return c;
  }();
  const QString x = a.isNull() ? QString(u""_qs) : a;
  const QString y = b.isNull() ? QString(u""_qs) : b;
  // Without a collator, digits compare as characters, so "Item 10" sorts before "Item 9".
  if (!collator) return x.compare(y, Qt::CaseInsensitive) < 0 ? -1 : (x.compare(y, Qt::CaseInsensitive) > 0 ? 1 : 0);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      collator->compare(reinterpret_cast<const char16_t*>(x.utf16()), int32_t(x.size()),
                        reinterpret_cast<const char16_t*>(y.utf16()), int32_t(y.size()), status);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Entries before start are not looked at and need not be sorted. With Header, Item 1, Item 9 and
// start 1, "Item 5" passes Item 1, stops at Item 9 and gets 2.
int sortedInsertionIndex(const QStringList& titles, int start, const QString& title) {
  int i = std::clamp(start, 0, int(titles.size()));
  while (i < titles.size() && localizedStandardCompare(titles[i], title) <= 0) ++i;
  return i;
}

}  // namespace orvix::ui
