/*
 * Reads the robot's configuration lines into a RobotConfiguration. A static table pairs key names
 * with a form and a small function that stores the value; applyLine takes the first key that
 * yields a value, checks or expands that value according to its form, and calls the function.
 * Lines are applied in order, so for single values the last line wins while lists grow. The folder
 * settings are the exception: they go to storage functions and not into the object. Problems are
 * reported on stderr and the line is skipped.
 */
#include "robot/robot_configuration.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/types.h"
#include "services/tilde_paths.h"
#include "storage/vesmor.h"
#include "storage/vesmor_settings.h"
#include "text/config_lines.h"
#include "text/paths.h"
#include "web/urls/url_construction.h"

namespace orvix::robot {
namespace {

// The format uses QString's %1 and the finished bytes are written directly, so a percent sign in
// the user's text is never taken for a printf directive.
void warn(const char* format, const QString& text) {
  const QByteArray line = QString::fromUtf8(format).arg(text).toUtf8();
  fwrite(line.constData(), 1, size_t(line.size()), stderr);
  fflush(stderr);
}

// Only Url and Path change what applyLine does before it calls apply; values of the other forms
// are passed on unchanged.
enum class Form { String, Url, Path, Integer, Bool, Choice, Number };

struct Key {
  const char* name;
  Form form;
  // The whole line is passed for warnings that quote it; the program folder is needed by
  // BaseDirectory alone.
  std::function<void(RobotConfiguration&, const QString& value, const QString& line, const QString& programFolder)>
      apply;
};

using C = RobotConfiguration;

// Repeated lines add up in file order, and duplicates are kept.
Key listKey(const char* name, QStringList C::*list) {
  return {name, Form::String, [list](C& c, const QString& v, const QString&, const QString&) { (c.*list).append(v); }};
}

// The mode is the index into followLinks, where the address is stored as written. The host goes to
// startHosts once only, but to ignoreHosts each time. FollowLinksAndIgnoreHost thus shares mode 0
// with FollowLinks and differs in what happens to the host.
Key followKey(const char* name, int mode, bool startHost, bool ignoreHost) {
  return {name, Form::Url, [=](C& c, const QString& v, const QString&, const QString&) {
            c.followLinks[mode].append(v);
            const QString host = hostOfConfigurationURL(v);
            if (startHost && !host.isEmpty() && !c.startHosts.contains(host)) c.startHosts.append(host);
            if (ignoreHost && !host.isEmpty()) c.ignoreHosts.append(host);
          }};
}

Key pathListKey(const char* name, QStringList C::*list) {
  return {name, Form::Path, [list](C& c, const QString& v, const QString&, const QString&) {
            (c.*list).append(v);
            // Set by any of the three folder keys, even by ExcludeFolder on its own.
            c.folderModeLine = true;
          }};
}

// No range is checked here: a negative number is stored as given, and text without leading digits
// is stored as 0.
Key intKey(const char* name, int64_t C::*field) {
  return {name, Form::Integer,
          [field](C& c, const QString& v, const QString&, const QString&) { c.*field = configurationInteger(v); }};
}

Key boolKey(const char* name, bool C::*field) {
  return {name, Form::Bool,
          [field](C& c, const QString& v, const QString&, const QString&) { c.*field = configurationBool(v); }};
}

// Sets or clears all bits of the key at once, so the order of lines matters where keys overlap.
// IndexWebPages (0x41) contains the bit of IndexFeeds (0x40): "no" for web pages after "yes" for
// feeds switches the feeds off too. IndexDocuments (0x18E) likewise covers RTF, Word, OpenOffice
// and StarOffice, but not PDF (0x10).
Key typeKey(const char* name, uint64_t bits) {
  return {name, Form::Bool, [bits](C& c, const QString& v, const QString&, const QString&) {
            if (configurationBool(v))
              c.documentTypes |= bits;
            else
              c.documentTypes &= ~bits;
          }};
}

// Works like typeKey, but on indexTypes; the two masks number their bits independently, so 0x4
// means something different in each.
Key fieldKey(const char* name, uint64_t bit) {
  return {name, Form::Bool, [bit](C& c, const QString& v, const QString&, const QString&) {
            if (configurationBool(v))
              c.indexTypes |= bit;
            else
              c.indexTypes &= ~bit;
          }};
}

Key stringKey(const char* name, QString C::*field) {
  return {name, Form::String, [field](C& c, const QString& v, const QString&, const QString&) { c.*field = v; }};
}

// Stores the position of the word in the list, so the order of the words is part of the setting's
// meaning: for CrossLink, "Never" is 0 and "ToOtherHosts" is 2. An unknown word warns and leaves
// the earlier setting in place.
Key choiceKey(const char* name, QStringList words, std::function<void(C&, int32_t)> set) {
  return {name, Form::Choice, [words, set](C& c, const QString& v, const QString& line, const QString&) {
            const uint64_t i = text::typedValueForKeys(v, words);
            if (i == NotFound || i >= uint64_t(words.size()))
              warn("Warning: Invalid option: %1\n", line);
            else
              set(c, int32_t(i));
          }};
}

// The setter changes a setting held by storage, so it takes effect even if the configuration
// object is thrown away. The form is String, so applyLine does not expand a tilde here.
Key folderSettingKey(const char* name, void (*setter)(const QString&)) {
  return {name, Form::String, [setter](C&, const QString& v, const QString&, const QString&) { setter(v); }};
}

// Built once, at the first call. The order counts if a line yields a value for more than one key,
// since applyLine stops at the first.
const std::vector<Key>& keyTable() {
  static const std::vector<Key> table = {
      listKey("IgnoreHost", &C::ignoreHosts),
      listKey("IgnoreLink", &C::ignoreLinks),
      listKey("AllowLink", &C::allowLinks),
      listKey("IgnoreThumbnail", &C::ignoreThumbs),
      listKey("DontIndexHost", &C::dontIndexHosts),
      listKey("DontIndexLink", &C::dontIndexLinks),
      listKey("IndexLink", &C::indexLinks),
      followKey("FollowLinks", 0, true, false),
      followKey("FollowLinksAndIgnoreHost", 0, false, true),
      followKey("FollowLinksOnHost", 1, true, false),
      followKey("FollowLinksInDirectory", 2, true, false),
      followKey("FollowLinksToOtherHosts", 3, false, false),
      {"Query", Form::Url, [](C& c, const QString& v, const QString&, const QString&) { c.queryLinks.append(v); }},
      pathListKey("Folder", &C::folders),
      pathListKey("ChangedFolder", &C::changedFolders),
      pathListKey("ExcludeFolder", &C::excludedFolders),
      {"Language", Form::String,
       [](C& c, const QString& v, const QString&, const QString&) {
         c.language = v;
         // Records that a line was given, which the value alone would not show if it equals a
         // default.
         c.hasLanguage = true;
       }},
      stringKey("Match", &C::matchTerm),
      intKey("MinObjects", &C::minObjects),
      intKey("MinImages", &C::minImages),
      intKey("MaxThreads", &C::maxThreads),
      intKey("MaxDownloadSize", &C::maxDownloadSizeKB),
      intKey("MaxIndexSize", &C::maxIndexSizeKB),
      intKey("MaxIndexWords", &C::maxIndexWords),
      intKey("MinDuplicates", &C::minDuplicates),
      intKey("MinWords", &C::minWords),
      intKey("MaxWordsInIndex", &C::maxWordsInIndex),
      typeKey("IndexFeeds", 0x40),
      typeKey("IndexRTF", 0x4),
      typeKey("IndexWord", 0x8),
      typeKey("IndexOpenOffice", 0x80),
      typeKey("IndexStarOffice", 0x100),
      typeKey("IndexPDF", 0x10),
      typeKey("IndexPostScript", 0x20),
      typeKey("IndexDocuments", 0x18E),
      typeKey("IndexClippings", 0x20000),
      typeKey("IndexPreferences", 0x40000),
      typeKey("IndexArchives", 0x80000),
      typeKey("IndexWebPages", 0x41),
      typeKey("IndexSourceCodes", 0x1000),
      typeKey("IndexMessages", 0x200),
      typeKey("IndexContacts", 0x400),
      typeKey("IndexBookmarks", 0x800),
      typeKey("IndexHistory", 0x2000),
      typeKey("IndexImages", 0x4000),
      typeKey("IndexAudio", 0x8000),
      typeKey("IndexVideo", 0x10000),
      typeKey("IndexDirectories", 0x200000),
      fieldKey("IndexTitle", 0x1),
      fieldKey("IndexURL", 0x2),
      fieldKey("IndexDescription", 0x4),
      fieldKey("IndexKeywords", 0x8),
      fieldKey("IndexComments", 0x80),
      fieldKey("IndexMeta", 0x100),
      typeKey("SearchPellagon", 0x100000),
      choiceKey("ArchiveData", {QStringLiteral("Default"), QStringLiteral("Always"), QStringLiteral("Never")},
                [](C& c, int32_t i) { c.archiveMode = i; }),
      boolKey("CachedPages", &C::cachedPages),
      boolKey("IgnoreNoFollow", &C::ignoreNoFollow),
      boolKey("IgnoreNoIndex", &C::ignoreNoIndex),
      boolKey("IgnoreRobotsTxt", &C::ignoreRobotsTxt),
      intKey("NumThumbnails", &C::numberOfThumbnails),
      intKey("ThumbnailSize", &C::thumbnailSize),
      intKey("IconSize", &C::iconSize),
      boolKey("KindIcons", &C::kindIcons),
      {"BaseDirectory", Form::Path,
       [](C&, const QString& v, const QString&, const QString& program) { storage::setVesmorDirectory(v, program); }},
      folderSettingKey("SitesFolder", storage::setSitesFolder),
      folderSettingKey("ThumbnailsFolder", storage::setThumbnailsFolder),
      folderSettingKey("TemplatesFolder", storage::setTemplatesFolder),
      folderSettingKey("IndexFolder", storage::setIndexFolder),
      boolKey("Quiet", &C::quiet),
      intKey("Levels", &C::levels),
      {"Scanner", Form::String,
       [](C& c, const QString& v, const QString&, const QString&) {
         c.scanners.append(v);
         c.hasScanners = true;
       }},
      choiceKey("CrossLink", {QStringLiteral("Never"), QStringLiteral("Always"), QStringLiteral("ToOtherHosts")},
                [](C& c, int32_t i) { c.crossLinkMode = i; }),
      boolKey("IgnoreUmlauts", &C::ignoreUmlauts),
      boolKey("Verbose", &C::verbose),
      boolKey("TimeStamps", &C::timeStamps),
      {"Crawl-Delay", Form::Number,
       [](C& c, const QString& v, const QString&, const QString&) {
         // A value that does not begin with a number gives a delay of 0, without a warning.
         c.crawlDelay = std::strtof(v.toUtf8().constData(), nullptr);
       }},
      boolKey("Crawl-Patterns", &C::crawlPatterns),
      boolKey("HelpIndexerSupport", &C::helpIndexerSupport),
      boolKey("GoogleTagSupport", &C::googleTagSupport),
      boolKey("UseDateAdded", &C::useDateAdded),
      boolKey("IndexDatabases", &C::indexDatabases),
      stringKey("TextStart", &C::textStart),
      stringKey("TextEnd", &C::textEnd),
      listKey("TextTag", &C::textTags),
      listKey("StripTag", &C::stripTags),
      stringKey("DateStart", &C::dateStart),
      stringKey("DateEnd", &C::dateEnd),
      stringKey("TitleStart", &C::titleStart),
      stringKey("TitleEnd", &C::titleEnd),
  };
  return table;
}

// Keys shared with other programs: silently ignored when no key above took
// the line.
const char* const SharedKeys[] = {"Name",
                                  "Port",
                                  "Domain",
                                  "User",
                                  "Password",
                                  "CacheCapacity",
                                  "CacheMinTime",
                                  "PagesCapacity",
                                  "AbstractPriority",
                                  "MarkupStyle",
                                  "AddObjects2Thumbnails",
                                  "MaxObjects",
                                  "MaxSnippets",
                                  "FavIcons",
                                  "KindIcons",
                                  "ArchivedPages",
                                  "StrippedPages",
                                  "EllipsizeTitle",
                                  "EllipsizeAbstract",
                                  "EllipsizeDetails",
                                  "EllipsizeURL",
                                  "EllipsizeObject",
                                  "EllipsizeThumbnailObject",
                                  "EllipsizeSnippet",
                                  "MaxResults",
                                  "MinWildcardCharacters",
                                  "SearchEngines",
                                  "SearchWeb",
                                  "SearchPellagon"};

}  // namespace

// The default comes from storage, and an IgnoreUmlauts line overrides it.
RobotConfiguration::RobotConfiguration() : ignoreUmlauts(storage::DefaultIgnoreUmlauts) {}

// Reads an optional sign and the digits after it, and ignores the rest: "12 KB" gives 12, "-5"
// gives -5, and an empty value or a word gives 0.
int64_t configurationInteger(const QString& value) {
  const QByteArray b = value.trimmed().toUtf8();
  const char* p = b.constData();
  bool negative = false;
  // Reading the first byte is valid even for an empty value, because a QByteArray's data ends in a
  // NUL, which also stops the digit loop.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    // Stops before another digit could overflow. Twenty nines give the first eighteen of them, as
    // the nineteenth might no longer fit.
    if (n > (INT64_MAX - 9) / 10) break;
    n = n * 10 + (*p++ - '0');
  }
  return negative ? -n : n;
}

// Skips a sign and leading zeros, then decides by one character: "Yes", "true", "1" and "007" are
// true; "No", "0", "on" and an empty value are false.
bool configurationBool(const QString& value) {
  const QString v = value.trimmed();
  qsizetype i = 0;
  if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) ++i;
  while (i < v.size() && v[i] == u'0') ++i;
  if (i >= v.size()) return false;
  const char16_t c = v[i].unicode();
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool acceptsConfigurationURL(const QString& value) { return web::URLWithNormalizedStringURL(value).isValid(); }

// Lower case makes the case-sensitive search in startHosts find a host however the line spelled
// it. followKey skips an empty host.
QString hostOfConfigurationURL(const QString& value) { return web::URLWithNormalizedStringURL(value).host().toLower(); }

RobotConfiguration RobotConfiguration::fromLines(const QStringList& lines, const QString& programFolder) {
  RobotConfiguration c;
  for (const QString& line : lines) c.applyLine(line, programFolder);
  return c;
}

// Applies one line, using at most one key from the table.
void RobotConfiguration::applyLine(const QString& line, const QString& programFolder) {
  for (const Key& key : keyTable()) {
    QString value = text::configValueForKey(line, QString::fromLatin1(key.name));
    // A key written without a value counts as no match, so such a line goes on to the shared keys
    // and may end in the warning below.
    if (value.isEmpty()) continue;
    switch (key.form) {
      case Form::Url:
        if (!acceptsConfigurationURL(value)) {
          warn("Warning: Invalid URL: %1\n", value);
          // Leaves the method at once, so a bad address is reported once and no later key or
          // general warning sees the line.
          return;
        }
        break;
      case Form::Path:
        value = services::expandTildeInPath(value);
        break;
      default:
        break;
    }
    key.apply(*this, value, line, programFolder);
    return;
  }
  // Only the beginning of the line is compared, ignoring case, so "MaxResultsPerPage" is passed
  // over silently as well. Names that are also in the table, such as KindIcons, get here only
  // without a value.
  for (const char* shared : SharedKeys)
    if (line.startsWith(QLatin1StringView(shared), Qt::CaseInsensitive)) return;
  warn("Warning: Invalid option: %1\n", line);
}

}  // namespace orvix::robot
