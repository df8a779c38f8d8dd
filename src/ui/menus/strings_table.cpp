/*
 * Turns .strings text into hash tables and back, and finds the translation of a key in a folder of
 * such files. A lookup runs from localizedString through table and pathForTable, which picks one
 * file by language, to readStringsTable and the Parser. Paths and loaded tables are kept in two
 * caches shared by the whole process; one mutex guards these and the overrides. It is not
 * recursive, so it is released before calls that lock it themselves and while a table is read.
 */
#include "ui/menus/strings_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include "platform/atomic_file.h"
#include <QStringDecoder>
#include <algorithm>

#include "platform/log.h"
#include "services/system/bundles.h"

namespace orvix::ui {

namespace {

// --- The parser ---------------------------------------------------------------------

class Parser {
 public:
  explicit Parser(const QString& text) : s_(text) {}

  // Each entry is a key, an optional "=" with a value, and a ";" that even the last entry needs.
  // So a = b; c; gives a the value b and c the value c. An error discards the entries read so far.
  std::optional<StringsTable> parse(StringsTableError* error) {
    StringsTable table;
    while (true) {
      if (!skipSpaceAndComments()) return fail(error);
      if (atEnd()) break;
      QString key;
      if (!readString(key)) return fail(error);
      if (!skipSpaceAndComments()) return fail(error);
      QString value;
      if (peek() == u'=') {
        ++i_;
        if (!skipSpaceAndComments()) return fail(error);
        if (!readString(value)) return fail(error);
        if (!skipSpaceAndComments()) return fail(error);
      } else {
        value = key;  // "key"; stands for "key" = "key";
      }
      if (peek() != u';') {
        message_ = atEnd() ? u"missing \";\" at the end"_qs : u"expected \";\""_qs;
        return fail(error);
      }
      ++i_;
      // A repeated key replaces the earlier value.
      table.insert(key, value);
    }
    return table;
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }
  QChar peek() const { return atEnd() ? QChar() : s_[i_]; }

  std::optional<StringsTable> fail(StringsTableError* error) {
    if (error) {
      // Newlines before the current position plus one. An unterminated comment is reported at its
      // start, since i_ has not moved, an unterminated string at the end of the text.
      error->line = int(std::count(s_.cbegin(), s_.cbegin() + std::min(i_, s_.size()), u'\n')) + 1;
      error->message = message_.isEmpty() ? u"syntax error"_qs : message_;
    }
    return std::nullopt;
  }

  // Runs between tokens only, so an unquoted a//b is read as one word and not cut at the slashes.
  // False just for a block comment without an end.
  bool skipSpaceAndComments() {
    while (!atEnd()) {
      const QChar c = s_[i_];
      if (c.isSpace() || c == QChar(0xFEFF)) {
        ++i_;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'*') {
        const qsizetype end = s_.indexOf(u"*/", i_ + 2);
        if (end < 0) {
          message_ = u"unterminated comment"_qs;
          return false;
        }
        i_ = end + 2;
      } else if (c == u'/' && i_ + 1 < s_.size() && s_[i_ + 1] == u'/') {
        while (!atEnd() && s_[i_] != u'\n') ++i_;
      } else {
        break;
      }
    }
    return true;
  }

  static bool isUnquotedCharacter(QChar c) {
    // Letters of other scripts count as letters for Qt too; the limit of 128 keeps unquoted words
    // to ASCII.
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'_' || c == u'.' || c == u'$' || c == u':' ||
           c == u'/' || c == u'-';
  }

  static int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
  }

  bool readString(QString& out) {
    out.clear();
    if (atEnd()) {
      message_ = u"unexpected end of the table"_qs;
      return false;
    }
    if (s_[i_] != u'"') {
      const qsizetype start = i_;
      while (!atEnd() && isUnquotedCharacter(s_[i_])) ++i_;
      if (i_ == start) {
        message_ = QStringLiteral("unexpected character \"%1\"").arg(s_[i_]);
        return false;
      }
      out = s_.mid(start, i_ - start);
      return true;
    }
    ++i_;
    out = QString(u""_qs);
    while (true) {
      if (atEnd()) {
        message_ = u"unterminated string"_qs;
        return false;
      }
      const QChar c = s_[i_++];
      if (c == u'"') return true;
      if (c != u'\\') {
        out += c;
        continue;
      }
      if (atEnd()) {
        message_ = u"unterminated string"_qs;
        return false;
      }
      const QChar e = s_[i_++];
      switch (e.unicode()) {
        case u'n': out += u'\n'; break;
        case u't': out += u'\t'; break;
        case u'r': out += u'\r'; break;
        case u'a': out += QChar(7); break;
        case u'b': out += QChar(8); break;
        case u'f': out += QChar(12); break;
        case u'v': out += QChar(11); break;
        case u'U':
        case u'u': {
          int value = 0, digits = 0;
          while (digits < 4 && !atEnd() && hexValue(s_[i_]) >= 0) {
            // At most four digits, ending early at any other character: \U41 before a space gives
            // 4, then 4 * 16 + 1 = 65, an "A". A character beyond 16 bits takes two escapes, one
            // for each surrogate.
            value = value * 16 + hexValue(s_[i_++]);
            ++digits;
          }
          if (digits == 0) {
            message_ = u"\\U without hexadecimal digits"_qs;
            return false;
          }
          out += QChar(char16_t(value));
          break;
        }
        default:
          if (e >= u'0' && e <= u'7') {
            // Up to three octal digits: \101 gives 1, then 8, then 8 * 8 + 1 = 65, an "A". Three
            // digits reach 511 at most, which fits one unit.
            int value = e.unicode() - u'0', digits = 1;
            while (digits < 3 && !atEnd() && s_[i_] >= u'0' && s_[i_] <= u'7') {
              value = value * 8 + (s_[i_++].unicode() - u'0');
              ++digits;
            }
            out += QChar(char16_t(value));
          } else {
            out += e;  // \" \' \\ and any other character stand for themselves
          }
      }
    }
  }

  // A reference, so the text must outlive the parser.
  const QString& s_;
  qsizetype i_ = 0;
  QString message_;
};

// --- Bundles --------------------------------------------------------------------------

QMutex& cacheMutex() {
  static QMutex m;
  return m;
}
// Keyed by file path. The shared pointers keep a table alive for callers still reading it after
// clearCaches.
QHash<QString, std::shared_ptr<const StringsTable>>& tableCache() {
  static QHash<QString, std::shared_ptr<const StringsTable>> cache;
  return cache;
}
QHash<QString, QString>& pathCache() {  // folder + '\n' + table -> path (null: none)
  static QHash<QString, QString> cache;
  return cache;
}
QStringList& languageOverride() {
  static QStringList languages;
  return languages;
}
QString& mainFolderOverride() {
  static QString folder;
  return folder;
}

std::shared_ptr<const StringsTable> emptyTable() {
  static const auto empty = std::make_shared<const StringsTable>();
  return empty;
}

}  // namespace

std::optional<StringsTable> parseStringsTable(const QByteArray& data, StringsTableError* error) {
  QString text;
  if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    QStringDecoder decoder(data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::Stateless);
    text = decoder(data.mid(2));
    if (data.size() % 2 != 0 || decoder.hasError()) {
      if (error) *error = {0, u"damaged UTF-16 text"_qs};
      return std::nullopt;
    }
  } else {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = decoder(data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data);
    if (decoder.hasError()) {
      if (error) *error = {0, u"the text is neither UTF-8 nor UTF-16 with a byte-order mark"_qs};
      return std::nullopt;
    }
  }
  return Parser(text).parse(error);
}

std::optional<StringsTable> readStringsTable(const QString& path, StringsTableError* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = {0, file.errorString()};
    return std::nullopt;
  }
  return parseStringsTable(file.readAll(), error);
}

QString quotedStringsTableString(const QString& text) {
  QString out(u"\""_qs);
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\\': out += u"\\\\"; break;
      case u'"': out += u"\\\""; break;
      case u'\n': out += u"\\n"; break;
      case u'\t': out += u"\\t"; break;
      case u'\r': out += u"\\r"; break;
      default:
        // Four digits are written each time, so that a following hexadecimal character is not read
        // as part of the escape: character 1 before an A becomes \U0001A and reads back as two
        // characters.
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\U%1").arg(int(c.unicode()), 4, 16, QChar(u'0'));
        else
          out += c;
    }
  }
  return out + u'"';
}

QByteArray stringsTableData(const StringsTable& table) {
  QStringList keys = table.keys();
  // The order of a QHash is not fixed; sorting makes equal tables give equal bytes.
  std::sort(keys.begin(), keys.end());
  QString out;
  for (const QString& key : keys)
    out += quotedStringsTableString(key) + u" = "_qs + quotedStringsTableString(table.value(key)) + u";\n"_qs;
  return out.toUtf8();
}

bool writeStringsToFile(const StringsTable& table, const QString& path, bool atomically) {
  if (path.isEmpty()) return false;
  const QByteArray data = stringsTableData(table);
  Error error;
  if (writeFileAtomicallyOrInPlace(path, data, atomically, &error)) return true;
  logError(QStringLiteral("Cannot write the strings table %1: %2").arg(path, error.text));
  return false;
}

// --- StringsBundle ------------------------------------------------------------------

StringsBundle::StringsBundle(const QString& folder) : folder_(folder) {}

const StringsBundle& StringsBundle::mainBundle() {
  static StringsBundle bundle;
  QMutexLocker lock(&cacheMutex());
  bundle.folder_ = mainFolderOverride().isEmpty() ? services::resourcePath() : mainFolderOverride();
  return bundle;
}

void StringsBundle::setMainBundleFolder(const QString& folder) {
  QMutexLocker lock(&cacheMutex());
  // The caches can stay, since their keys contain the folder.
  mainFolderOverride() = folder;
}

QStringList StringsBundle::preferredLanguages() {
  {
    QMutexLocker lock(&cacheMutex());
    if (!languageOverride().isEmpty()) return languageOverride();
  }
  QStringList result;
  for (QString language : QLocale().uiLanguages()) {
    // An entry pt-BR adds pt_BR and then pt; repeats keep their first, better place.
    language.replace(u'-', u'_');
    if (!result.contains(language)) result << language;
    const QString base = language.section(u'_', 0, 0);
    if (!result.contains(base)) result << base;
  }
  return result;
}

void StringsBundle::setPreferredLanguages(const QStringList& languages) {
  QMutexLocker lock(&cacheMutex());
  languageOverride() = languages;
  // The paths depend on the languages, the loaded tables only on their files.
  pathCache().clear();
}

void StringsBundle::clearCaches() {
  QMutexLocker lock(&cacheMutex());
  tableCache().clear();
  pathCache().clear();
}

QString StringsBundle::pathForTable(const QString& table) const {
  if (folder_.isEmpty()) return QString();
  const QString name = table.isEmpty() ? u"Localizable"_qs : table;
  const QString cacheKey = folder_ + u'\n' + name;
  {
    QMutexLocker lock(&cacheMutex());
    auto it = pathCache().constFind(cacheKey);
    if (it != pathCache().constEnd()) return *it;
  }
  // preferredLanguages takes the same mutex, so the lock above has to be gone by here.
  QStringList languages = preferredLanguages();
  languages << u"en"_qs << u"Base"_qs;
  QString found;
  // With de_AT and de preferred, the folders tried are those of de_AT, de, en and Base, then the
  // bundle folder itself. The first file found is the only one used: a key it lacks is not looked
  // up in the next language.
  for (const QString& language : languages) {
    const QString candidate = folder_ + u'/' + language + u".lproj/"_qs + name + u".strings"_qs;
    if (QFileInfo::exists(candidate)) {
      found = candidate;
      break;
    }
  }
  if (found.isNull()) {
    const QString candidate = folder_ + u'/' + name + u".strings"_qs;
    if (QFileInfo::exists(candidate)) found = candidate;
  }
  QMutexLocker lock(&cacheMutex());
  // A miss is stored as well, so a file added later is not seen until this cache is cleared.
  pathCache().insert(cacheKey, found);
  return found;
}

std::shared_ptr<const StringsTable> StringsBundle::table(const QString& name) const {
  const QString path = pathForTable(name);
  if (path.isNull()) return emptyTable();
  QMutexLocker lock(&cacheMutex());
  auto it = tableCache().constFind(path);
  if (it != tableCache().constEnd()) return *it;
  // Reading happens without the lock so that other lookups can go on. Two threads may then load
  // the same table; the later insert replaces the earlier, and both keep a valid pointer.
  lock.unlock();
  StringsTableError error;
  std::optional<StringsTable> table = readStringsTable(path, &error);
  if (!table) {
    // A damaged table translates nothing; say so once.
    logError(QStringLiteral("Strings table %1 is malformed (line %2: %3); its texts stay untranslated.")
                 .arg(path)
                 .arg(error.line)
                 .arg(error.message));
    // The empty table goes into the cache too, so a broken file is not read and logged at each
    // lookup.
    table.emplace();
  }
  auto shared = std::make_shared<const StringsTable>(std::move(*table));
  lock.relock();
  tableCache().insert(path, shared);
  return shared;
}

QString StringsBundle::localizedString(const QString& key, const QString& tableName, bool* found) const {
  // Holding the pointer keeps the table, and so the iterator, valid if the caches are cleared
  // meanwhile.
  const auto t = table(tableName);
  auto it = t->constFind(key);
  if (found) *found = it != t->constEnd();
  // An entry whose value is empty answers that empty text, not the key.
  return it != t->constEnd() ? *it : key;
}

QString toolkitLocalizedString(const QString& key) {
  return StringsBundle::mainBundle().localizedString(key, u"Orvix"_qs);
}

QString localizedString(const QString& key) { return StringsBundle::mainBundle().localizedString(key); }

}  // namespace orvix::ui
