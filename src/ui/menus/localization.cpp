/*
 * Rewrites the texts of live widgets, menus and actions in place, by strings-table lookup or by
 * replacing one word. Both kinds of call build a Walker, whose visit overloads go down the tree
 * and call one another while convert decides each new text. Visited sets shared by the overloads
 * keep an object that several paths lead to from being changed twice. Key equivalents take a
 * separate recursion over menus, and the remaining functions give language and country names from
 * ICU. The old text is not kept, so a later call looks up whatever the first one left.
 */
#include "ui/menus/localization.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMutex>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include "text/string_transform.h"
#include "ui/menus/key_equivalents.h"
#include "ui/menus/menu_extensions.h"
#include "ui/menus/strings_table.h"
#include "ui/widgets/segmented.h"

namespace orvix::ui {

namespace {

// One pass over a tree of widgets, menus and actions: either translation
// from a table or the replacement of one word. Every widget, menu and
// action is visited once.
class Walker {
 public:
  Walker(const QString& table, const StringsBundle& bundle) : localizing_(true), table_(table), bundle_(&bundle) {}
  Walker(const QString& target, const QString& replacement)
      : localizing_(false), target_(target), replacement_(replacement) {}

  // The new text, or null to leave the text alone.
  QString convert(const QString& text) const {
    // Empty texts are neither looked up nor filled, which is what keeps an untitled group box
    // untitled.
    if (text.isEmpty()) return QString();
    if (!localizing_) return text::stringByReplacingString(text, target_, replacement_);
    bool found = false;
    QString translated = bundle_->localizedString(text, table_, &found);
    return found ? translated : QString();
  }

  template <typename Get, typename Set>
  void apply(Get get, Set set, bool onlyWhenDifferent = false) const {
    const QString old = get();
    const QString now = convert(old);
    // onlyWhenDifferent avoids setters with side effects: QLineEdit::setText(), for one, clears
    // the undo history and moves the cursor even if the text is the same.
    if (now.isNull() || (onlyWhenDifferent && now == old)) return;
    set(now);
  }

  void visit(QAction* action) {
    if (!action || visitedActions_.contains(action)) return;
    // Marked before going down, so an action shared by a menu and a toolbar is changed once.
    // Replacing "A" by "A B" twice would give "A B B".
    visitedActions_.insert(action);
    if (action->isSeparator() && !isSectionHeaderItem(action)) return;
    if (auto* widgetAction = qobject_cast<QWidgetAction*>(action); widgetAction && widgetAction->defaultWidget())
      visit(widgetAction->defaultWidget());
    // A tool tip never set shows the text (without "&"): it follows the
    // text and is not a text of its own.
    // The item of a submenu carries the submenu's title (Qt keeps one text
    // for both): the submenu translates it, unless it is not entered.
    QMenu* menu = action->menu();
    const bool entersMenu = menu && menu->objectName() != QLatin1String(ServicesMenuObjectName);
    // False only for the own action of a menu that is entered: its text is the title, which
    // visit(menu) converts last. The Services item does get its text converted here, since its
    // menu is skipped.
    if (!(entersMenu && menu->menuAction() == action)) {
      QString plainText = action->text();
      plainText.remove(u'&');
      // With the text "&Open" and no tool tip set, both sides are "Open" and nothing is stored.
      // Storing one would stop the tool tip from following later changes of the text.
      if (action->toolTip() != plainText)
        apply([&] { return action->toolTip(); }, [&](const QString& s) { action->setToolTip(s); });
      apply([&] { return action->text(); }, [&](const QString& s) { action->setText(s); });
    }
    if (entersMenu) visit(menu);
  }

  void visit(QMenu* menu) {
    if (!menu || visitedMenus_.contains(menu)) return;
    visitedMenus_.insert(menu);
    for (QAction* item : menu->actions()) {
      if (localizing_ && actionOf(item) == CharacterPaletteAction) {
        // Marked as visited so that no other path, such as a toolbar holding the same action,
        // translates it later in this pass.
        visitedActions_.insert(item);
        continue;
      }
      visit(item);
    }
    apply([&] { return menu->title(); }, [&](const QString& s) { menu->setTitle(s); });
  }

  void visit(QWidget* widget) {
    if (!widget || visitedWidgets_.contains(widget)) return;
    visitedWidgets_.insert(widget);
    if (widget->property(NoLocalizationProperty).toBool()) return;
    if (qobject_cast<QMenu*>(widget)) {
      // The cast selects the QMenu overload. Passing the QWidget pointer again would return at
      // once, as it is already in visitedWidgets_.
      visit(static_cast<QMenu*>(widget));
      return;
    }

    // Other widgets do not display their window title; a docked QDockWidget is no window but still
    // shows its own.
    if (widget->isWindow() || qobject_cast<QDockWidget*>(widget))
      apply([&] { return widget->windowTitle(); }, [&](const QString& s) { widget->setWindowTitle(s); });
    apply([&] { return widget->toolTip(); }, [&](const QString& s) { widget->setToolTip(s); });

    if (auto* segmented = qobject_cast<SegmentedControl*>(widget)) {
      // Segments only: nothing inside a segmented control is visited.
      for (int i = 0; i < segmented->segmentCount(); ++i) {
        apply([&] { return segmented->label(i); }, [&](const QString& s) { segmented->setLabel(s, i); });
        apply([&] { return segmented->segmentToolTip(i); }, [&](const QString& s) { segmented->setSegmentToolTip(s, i); });
      }
      return;
    }

    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      auto* toolButton = qobject_cast<QToolButton*>(widget);
      // A button with a default action takes its text from that action, which is converted with
      // the button's own actions further down.
      if (!toolButton || !toolButton->defaultAction())
        apply([&] { return button->text(); }, [&](const QString& s) { button->setText(s); });
      // Popup menus are reached from the button, because the loop over children passes over QMenu
      // objects.
      if (toolButton && toolButton->menu()) visit(toolButton->menu());
      if (auto* push = qobject_cast<QPushButton*>(widget); push && push->menu()) visit(push->menu());
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
      apply([&] { return box->title(); }, [&](const QString& s) { box->setTitle(s); });
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      apply([&] { return label->text(); }, [&](const QString& s) { label->setText(s); }, true);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      if (!qobject_cast<QComboBox*>(edit->parentWidget()))  // a combo box's field shows its item
        apply([&] { return edit->text(); }, [&](const QString& s) { edit->setText(s); }, true);
      apply([&] { return edit->placeholderText(); }, [&](const QString& s) { edit->setPlaceholderText(s); });
    } else if (auto* textEdit = qobject_cast<QTextEdit*>(widget)) {
      applyToText([&] { return textEdit->toPlainText(); }, [&](const QString& s) { textEdit->setPlainText(s); });
      apply([&] { return textEdit->placeholderText(); }, [&](const QString& s) { textEdit->setPlaceholderText(s); });
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
      applyToText([&] { return plain->toPlainText(); }, [&](const QString& s) { plain->setPlainText(s); });
      apply([&] { return plain->placeholderText(); }, [&](const QString& s) { plain->setPlaceholderText(s); });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i)
        apply([&] { return combo->itemText(i); }, [&](const QString& s) { combo->setItemText(i, s); });
      apply([&] { return combo->placeholderText(); }, [&](const QString& s) { combo->setPlaceholderText(s); });
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
      for (int i = 0; i < tabs->count(); ++i) {
        apply([&] { return tabs->tabText(i); }, [&](const QString& s) { tabs->setTabText(i, s); });
        apply([&] { return tabs->tabToolTip(i); }, [&](const QString& s) { tabs->setTabToolTip(i, s); });
        // Visits the page directly, shown or not; the walk over children meets it again inside the
        // tab widget and stops at visitedWidgets_.
        visit(tabs->widget(i));
      }
    } else if (auto* bar = qobject_cast<QTabBar*>(widget)) {
      // The bar inside a QTabWidget holds the labels already converted above, so only a
      // free-standing bar is handled.
      if (!qobject_cast<QTabWidget*>(bar->parentWidget()))
        for (int i = 0; i < bar->count(); ++i)
          apply([&] { return bar->tabText(i); }, [&](const QString& s) { bar->setTabText(i, s); });
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
      // A header view shares the model of its table or tree. Handling it too would replace the
      // word in each column title a second time.
      if (QAbstractItemModel* model = view->model(); model && !qobject_cast<QHeaderView*>(widget)) {
        for (int c = 0; c < model->columnCount(); ++c)
          apply([&] { return model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(); },
                [&](const QString& s) { model->setHeaderData(c, Qt::Horizontal, s, Qt::DisplayRole); });
      }
    }

    if (localizing_) {
      apply([&] { return widget->accessibleName(); }, [&](const QString& s) { widget->setAccessibleName(s); });
      apply([&] { return widget->accessibleDescription(); },
            [&](const QString& s) { widget->setAccessibleDescription(s); });
    }
    // The widget's own actions: menu bars, toolbars, context menus.
    for (QAction* action : widget->actions()) visit(action);
    for (QObject* child : widget->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (!w || qobject_cast<QMenu*>(w)) continue;  // menus come through their actions
      if (auto* tb = qobject_cast<QToolButton*>(w); tb && qobject_cast<QToolBar*>(widget) && tb->defaultAction()) {
        // The loop above has converted the action and the button follows it; the mark keeps the
        // button out of the rest of the pass.
        visitedWidgets_.insert(tb);  // a toolbar's button mirrors its action
        continue;
      }
      visit(w);
    }
  }

 private:
  template <typename Get, typename Set>
  void applyToText(Get get, Set set) const {
    const QString old = get();
    // The exact text "stringValue" stays even if the table has an entry for it, and in replacement
    // mode too.
    if (old.isEmpty() || old == u"stringValue") return;
    apply(get, set, true);
  }

  bool localizing_;
  QString table_;
  // Not owned, so the bundle has to outlive the walker; null in replacement mode, where convert
  // returns before using it.
  const StringsBundle* bundle_ = nullptr;
  QString target_;
  QString replacement_;
  QSet<QWidget*> visitedWidgets_;
  QSet<QMenu*> visitedMenus_;
  QSet<QAction*> visitedActions_;
};

}  // namespace

void localize(QWidget* widget, const QString& table) { localize(widget, table, StringsBundle::mainBundle()); }
void localize(QWidget* widget, const QString& table, const StringsBundle& bundle) {
  Walker walker(table, bundle);
  walker.visit(widget);
}
void localize(QMenu* menu, const QString& table) { localize(menu, table, StringsBundle::mainBundle()); }
void localize(QMenu* menu, const QString& table, const StringsBundle& bundle) {
  Walker walker(table, bundle);
  walker.visit(menu);
}
void localize(QAction* item, const QString& table, const StringsBundle& bundle) {
  Walker walker(table, bundle);
  walker.visit(item);
}
void localize(QToolBar* toolbar, const QString& table, const StringsBundle& bundle) {
  Walker walker(table, bundle);
  walker.visit(static_cast<QWidget*>(toolbar));
}

void localizeKeyEquivalent(QAction* item, const QString& table, const StringsBundle& bundle) {
  const QString key = keyEquivalentOf(item);
  if (key.isEmpty()) return;
  // Builds the lookup key from the current shortcut: "p" with Command and Option gives
  // "CMD_OPT_p". A value of "cmd shift x" then sets "x" with Command and Shift, replacing the old
  // modifiers entirely.
  const QString entry = localizationKeyForKeyEquivalent(key, modifierMaskOf(item));
  bool found = false;
  const QString value = bundle.localizedString(entry, table, &found);
  if (!found || value == entry) return;
  uint32_t mask = 0;
  const QString newKey = keyEquivalentAndModifierMask(value, &mask);
  setKeyEquivalent(item, newKey, mask);
}

void localizeKeyEquivalents(QMenu* menu, const QString& table) {
  localizeKeyEquivalents(menu, table, StringsBundle::mainBundle());
}
void localizeKeyEquivalents(QMenu* menu, const QString& table, const StringsBundle& bundle) {
  if (!menu) return;
  for (QAction* item : menu->actions()) localizeKeyEquivalent(item, table, bundle);
  for (QAction* item : menu->actions())
    if (QMenu* sub = item->menu(); sub && sub->objectName() != QLatin1String(ServicesMenuObjectName))
      localizeKeyEquivalents(sub, table, bundle);
}

void replaceString(QWidget* widget, const QString& target, const QString& replacement) {
  Walker walker(target, replacement);
  walker.visit(widget);
}
void replaceString(QMenu* menu, const QString& target, const QString& replacement) {
  Walker walker(target, replacement);
  walker.visit(menu);
}
void replaceString(QToolBar* toolbar, const QString& target, const QString& replacement) {
  Walker walker(target, replacement);
  walker.visit(static_cast<QWidget*>(toolbar));
}

QString currentLanguageCode() {
  // Worked out on the first call and kept for the life of the process, so a later change of locale
  // is not seen. C++ makes the initialisation of a local static thread-safe.
  static const QString code = [] {
    const char* language = uloc_getDefault();
    char buffer[ULOC_LANG_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(language, buffer, sizeof buffer, &status);
    QString result = U_SUCCESS(status) ? QString::fromLatin1(buffer).toLower() : QString();
    // Reached when ICU fails or its locale has no language part; a QLocale name such as "de_DE" is
    // cut to "de".
    if (result.isEmpty()) result = QLocale().name().section(u'_', 0, 0).toLower();
    return result;
  }();
  return code;
}

namespace {

QString fromUnicodeString(const icu::UnicodeString& s) {
  // Both classes hold UTF-16. The length is passed because the ICU buffer need not end in a zero,
  // and QString copies the characters, so the result outlives s.
  return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace

QMap<QString, QString> localizedISOCountryCodes() {
  QMap<QString, QString> result;
  const icu::Locale system = icu::Locale::getDefault();
  // ICU ends its list with a null pointer, which is what stops the loop.
  for (const char* const* code = uloc_getISOCountries(); *code; ++code) {
    icu::UnicodeString name;
    icu::Locale(nullptr, *code).getDisplayCountry(system, name);
    const QString key = QString::fromLatin1(*code);
    const QString value = fromUnicodeString(name);
    // ICU returns the code itself when it knows no name, so such codes are dropped together with
    // the empty ones.
    if (!value.isEmpty() && value != key) result.insert(key, value);
  }
  return result;
}

QMap<QString, QString> localizedISOLanguageCodes() {
  QMap<QString, QString> result;
  const icu::Locale system = icu::Locale::getDefault();
  for (const char* const* code = uloc_getISOLanguages(); *code; ++code) {
    icu::UnicodeString name;
    icu::Locale(*code).getDisplayLanguage(system, name);
    const QString key = QString::fromLatin1(*code);
    const QString value = fromUnicodeString(name);
    if (!value.isEmpty() && value != key) result.insert(key, value);
  }
  return result;
}

}  // namespace orvix::ui
