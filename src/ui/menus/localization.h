// Localisation in place: windows, dialogs, menus and toolbars are built
// with development-language texts, and one call on the top widget (or menu,
// or toolbar) replaces every visible text by its translation from a strings
// table (strings_table.h). A text without an entry is left as it is.
//
// What is visited, per widget kind: the window title; tool tips; titles of
// buttons, group boxes (unless untitled), tab labels of every tab; labels;
// line edits' text (only set when it changes) and placeholders; plain and
// rich text edits unless empty or exactly "stringValue"; combo box items;
// table and tree headers (horizontal and vertical) of the view's model;
// accessible names and descriptions; the widget's own actions and context
// menu; then every child widget. Every widget is visited once (the current
// tab's page is not visited a second time as a child of the tab widget).
// Menus: every item's text and tool tip except the character-palette item
// (action name "orderFrontCharacterPalette") and the Services submenu
// (object name "ServicesMenu"), then every submenu, then the menu title.
// Toolbars: every action's text, icon text and tool tip, and widgets placed
// in the toolbar. A segmented bar gets its segments' labels and tool tips
// only.
//
//   localize(findPanel, u"FindPanel"_s);             // main bundle
//   localizeKeyEquivalents(mainMenu, u"Orvix"_s);     // "CMD_SHIFT_n" keys
//   replaceString(paneWidget, u"ORVIXvesmor"_s, appName);
#pragma once

#include <QMap>
#include <QString>

class QAction;
class QMenu;
class QToolBar;
class QWidget;

namespace orvix::ui {

class StringsBundle;

// Object names and actions the walk skips.
inline constexpr char ServicesMenuObjectName[] = "ServicesMenu";
inline constexpr char CharacterPaletteAction[] = "orderFrontCharacterPalette";
// A widget whose object name or dynamic property "orvixNoLocalization" is
// set is skipped with everything below it (a rule editor).
inline constexpr char NoLocalizationProperty[] = "orvixNoLocalization";

void localize(QWidget* widget, const QString& table = QString());
void localize(QWidget* widget, const QString& table, const StringsBundle& bundle);
void localize(QMenu* menu, const QString& table = QString());
void localize(QMenu* menu, const QString& table, const StringsBundle& bundle);
void localize(QAction* item, const QString& table, const StringsBundle& bundle);
void localize(QToolBar* toolbar, const QString& table, const StringsBundle& bundle);

// Key equivalents from "CMD_CTRL_OPT_SHIFT_<key>" entries whose value is a
// shortcut text; an entry equal to its key changes nothing. Every item,
// every submenu except the Services menu.
void localizeKeyEquivalents(QMenu* menu, const QString& table = QString());
void localizeKeyEquivalents(QMenu* menu, const QString& table, const StringsBundle& bundle);
void localizeKeyEquivalent(QAction* item, const QString& table, const StringsBundle& bundle);

// Replaces every literal occurrence of target in the same texts (no
// accessible texts; the character-palette item included).
void replaceString(QWidget* widget, const QString& target, const QString& replacement);
void replaceString(QMenu* menu, const QString& target, const QString& replacement);
void replaceString(QToolBar* toolbar, const QString& target, const QString& replacement);

// The current locale's language code, lower case; computed once.
QString currentLanguageCode();
// Every ISO 3166 country code and ISO 639 language code mapped to its name
// in the system locale (ICU); codes without a name are left out.
QMap<QString, QString> localizedISOCountryCodes();
QMap<QString, QString> localizedISOLanguageCodes();

}  // namespace orvix::ui
