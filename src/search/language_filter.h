// LanguageFilter: tells the language of a text from stop-word lists and, for
// scripts without a list, from the script of its letters.
//
// A filter reads one list per language from a folder of "StopWords<CODE>"
// files (UTF-8, words by the default word separation); the lists shipped with
// the programs are installed as share/orvixvesmor/StopWords. Words of a text
// are looked up in lower case (without diacritics when the filter ignores
// them); a language wins with the most hits over at least four distinct
// stop words, and a script (Cyrillic, Arabic, Hebrew, Greek, any other
// non-Latin script) wins when its words make up half of the letter words.
//
//   LanguageFilter filter(LanguageFilter::defaultStopWordsDirectory(), true);
//   filter.languageOfText(text);          // "DE", "RU", "**" … or null
//   filter.setLanguage(u"en"_s);
//   filter.filterText(text);              // true: another language dominates
//
// Thread-safety: the text operations only read the filter and may run on
// several threads at once; setLanguage and setMinWordLen must not run at the
// same time as them.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace orvix::search {

// Script codes: the language index used when a script, not a list, decides.
enum LanguageScript : uint64_t {
  CyrillicScript = 1000,  // "RU"
  ArabicScript = 1001,    // "AR"
  HebrewScript = 1002,    // "HE"
  GreekScript = 1003,     // "EL"
  OtherScript = 1004,     // "**": letters that do not fold to ASCII
};

class LanguageFilter {
 public:
  // The installed "StopWords" folder, diacritics ignored.
  LanguageFilter();
  // Reads every "StopWords*" file of the folder (a code "Gen" is skipped; an
  // unreadable file gives an empty list for its code).
  LanguageFilter(const QString& directory, bool ignoreUmlauts);
  // keys and stopWords must have equal counts (a programming error otherwise).
  LanguageFilter(const QStringList& keys, const std::vector<QStringList>& stopWords, bool ignoreUmlauts);

  // The folder of the installed lists: share/orvixvesmor/StopWords above the
  // running program (platform/install_layout.h), else under the install
  // prefix.
  static QString defaultStopWordsDirectory();

  // Writes "StopWords<CODE>" per language (sorted, one word a line, UTF-8,
  // atomically); true when every file was written.
  bool writeToDirectory(const QString& directory) const;

  const QStringList& languages() const { return keys_; }
  bool ignoreUmlauts() const { return ignoreUmlauts_; }
  QString language() const { return language_; }
  // A two-character code (any case) sets the expected language; anything
  // else clears it.
  void setLanguage(const QString& code);
  // Index of the expected language among languages(), a LanguageScript, or
  // NotFound.
  uint64_t languageIndex() const { return languageIndex_; }
  uint16_t ISOLanguageCode() const { return ISOCodeForLanguage(language_); }
  uint64_t minWordLen() const { return minWordLen_; }
  // Values below 4 store 3.
  void setMinWordLen(uint64_t length) { minWordLen_ = length < 4 ? 3 : length; }
  uint64_t maxWordLen() const { return maxWordLen_; }
  const QSet<QString>& stopWords(uint64_t index) const { return sets_[index]; }

  // True when the text should be left out: another language clearly
  // dominates the expected one.
  bool filterText(const QString& text) const;
  // Stop-word hits of the winning list per word, scaled to a list of 750.
  double stopWordRatioOfText(const QString& text) const;
  // A list's code, "RU", "AR", "HE", "EL", "**", or null.
  QString languageOfText(const QString& text) const;
  uint16_t ISOLanguageCodeOfText(const QString& text) const { return ISOCodeForLanguage(languageOfText(text)); }
  // (upper first << 8) | low byte of upper second; 0 unless two characters.
  static uint16_t ISOCodeForLanguage(const QString& code);

 private:
  struct Counts;
  void buildSets(const QStringList& keys, const std::vector<QStringList>& stopWords);
  void countWords(const QString& text, Counts& counts) const;

  QStringList keys_;
  std::vector<QSet<QString>> sets_;
  // Word -> bit i set when language i (< 64) lists it: one lookup per word.
  QHash<QString, uint64_t> membership_;
  QString language_;
  uint64_t languageIndex_;
  uint64_t minWordLen_ = 3;
  uint64_t maxWordLen_ = 0;
  bool ignoreUmlauts_ = true;
};

}  // namespace orvix::search
