// The scripting definition writer, a developer tool: converts an
// application's scripting description in the older property-list form (a
// script suite and a script terminology per suite) into a scripting
// definition document (XML, one element per line, tab-indented), and reads
// such property lists and strings tables from a resources folder.
//
//   PlistArray suites{*scriptSuiteNamed(folder, u"Orvix"_s)};
//   PlistArray terms{*scriptTerminologyNamed(folder, u"Orvix"_s)};
//   writeSDEFToFile(u"/tmp/Orvix.sdef"_s, suites, terms, true);
//
// Names, codes and keys are written as they stand; suite names and
// descriptions are escaped for XML. Dictionary keys are visited in
// ascending literal order. The desktop this format comes from ships a
// standard suite and a text suite that are not present here: the Standard
// Suite element is written empty and the text suites are left out (both
// logged once per document). Unknown types, classes, relationships,
// supported commands and value types are logged as warnings and left out
// of the document, which is still written.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "services/plist_value.h"

namespace orvix::ui {

// The document, or null when the input is refused (no suites, or the two
// arrays differ in length).
QString sdefDocument(const services::PlistArray& scriptSuites, const services::PlistArray& scriptTerminologies);
// Writes the document in UTF-8 (through a temporary file when
// atomically). False without a path, for refused input (nothing is
// written), or when the file cannot be written.
bool writeSDEFToFile(const QString& path, const services::PlistArray& scriptSuites,
                     const services::PlistArray& scriptTerminologies, bool atomically);

// One script-suite type as an sdef type name, or null. `suiteClasses` and
// `terminologyClasses` are the suite's and terminology's "Classes"; the
// value and record types the type needs are added to `used`; `list` tells
// whether the type is a list of the answer.
QString sdefType(const services::PlistValue& suiteClasses, const services::PlistValue& terminologyClasses,
                 const QString& type, QSet<QString>* used, bool* list);

// The property-list dictionary "<folder>/<name>.<type>"; none when an
// argument is null, the file is missing or holds no dictionary.
std::optional<services::PlistValue> dictionaryResourceNamed(const QString& folder, const QString& name,
                                                            const QString& type);
std::optional<services::PlistValue> scriptSuiteNamed(const QString& folder, const QString& name);
std::optional<services::PlistValue> scriptTerminologyNamed(const QString& folder, const QString& name);
// The strings table "<folder>/<name>.strings" as a dictionary of strings.
std::optional<services::PlistValue> stringsResourceNamed(const QString& folder, const QString& name);
// The tables of all names merged in order: the first value of a key stays,
// and a later different one is logged as "Different values for key %1:
// %2!=%3". None when no table was found or the list is empty.
std::optional<services::PlistValue> stringsResourcesNamed(const QString& folder, const QStringList& names);

}  // namespace orvix::ui
