// Strings tables: the ".strings" files that translate every visible text,
// and the bundles they live in. Format: docs/formats/strings-table.md.
//
// A bundle is a resources folder. The table "<name>" of a bundle is the
// file "<folder>/<language>.lproj/<name>.strings" for the first of the
// user's languages that has one (the language code, then the code with its
// territory, "en" and "Base" last), else "<folder>/<name>.strings"; the
// default table is "Localizable". The main bundle is the program's
// resources folder (services::resourcePath()) unless a test sets another.
//
//   StringsBundle bundle(u"/usr/share/orvixvesmor"_s);
//   QString text = bundle.localizedString(u"Search..."_s, u"Orvix"_s);
//
// A key without an entry answers the key itself; a table that cannot be
// read, or is malformed, is logged once and answers every key unchanged.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvix::ui {

using StringsTable = QHash<QString, QString>;

struct StringsTableError {
  int line = 0;
  QString message;
};

// Parses a table: UTF-8, or UTF-16 with a byte-order mark (either end);
// "key" = "value"; pairs, a bare "key"; meaning key = key, /* */ and //
// comments, and the escapes \n \t \r \" \' \\ \a \b \f \v \0, \Unnnn and
// octal \nnn. Unquoted keys and values of letters, digits and
// "_.-:/$" are accepted. Null (and the error filled) for a malformed table.
std::optional<StringsTable> parseStringsTable(const QByteArray& data, StringsTableError* error = nullptr);
std::optional<StringsTable> readStringsTable(const QString& path, StringsTableError* error = nullptr);
// The text in double quotes with \ " and control characters escaped, so
// that parseStringsTable reads back the same text.
QString quotedStringsTableString(const QString& text);
// A whole table in that form, keys sorted, UTF-8.
QByteArray stringsTableData(const StringsTable& table);
// Writes stringsTableData to the file, through a temporary file renamed
// into place when atomically is set. False without a path or when the file
// cannot be written; an empty table writes an empty file.
bool writeStringsToFile(const StringsTable& table, const QString& path, bool atomically);

class StringsBundle {
 public:
  explicit StringsBundle(const QString& folder = QString());
  // The program's resources folder, or the folder set for tests.
  static const StringsBundle& mainBundle();
  static void setMainBundleFolder(const QString& folder);  // empty: back to the default

  QString folder() const { return folder_; }
  bool isValid() const { return !folder_.isEmpty(); }
  // The translation of key in table (null or empty: "Localizable"); key
  // itself when there is none. `found` tells whether an entry was there.
  QString localizedString(const QString& key, const QString& table = QString(), bool* found = nullptr) const;
  // The table's file that applies, or null.
  QString pathForTable(const QString& table) const;
  // The loaded table (empty when missing or malformed); never null.
  std::shared_ptr<const StringsTable> table(const QString& name) const;

  // Languages searched, best first (default: the user's UI languages).
  static QStringList preferredLanguages();
  static void setPreferredLanguages(const QStringList& languages);  // empty: back to the default
  // Forgets every loaded table (tests that rewrite files).
  static void clearCaches();

 private:
  QString folder_;
};

// The toolkit's own texts: table "Orvix" of the main bundle.
QString toolkitLocalizedString(const QString& key);
// Main bundle, default table.
QString localizedString(const QString& key);

}  // namespace orvix::ui
