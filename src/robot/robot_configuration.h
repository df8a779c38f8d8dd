// The robot's configuration: the key table of its configuration file, read
// line by line in file order.
//
//   RobotConfiguration c = RobotConfiguration::fromLines(lines, programFolder);
//   c.folderMode();            // a "Folder", "ChangedFolder" or "ExcludeFolder" line was accepted
//   c.documentTypes;           // starts at 3, each "Index…" boolean sets or clears its bits
//
// A line belongs to the first key (in table order) that is a case-insensitive
// prefix followed by white space and a non-empty value. Unknown lines give
// "Warning: Invalid option: %@\n" on standard error, except the keys the
// configuration shares with other programs; rejected URLs give
// "Warning: Invalid URL: %@\n". "BaseDirectory" and the four folder keys
// change the index database's directories at once.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orvix::robot {

struct RobotConfiguration {
  QStringList ignoreHosts, ignoreLinks, allowLinks, ignoreThumbs, dontIndexHosts, dontIndexLinks, indexLinks;
  QStringList followLinks[4];  // follow modes 0 to 3
  QStringList startHosts;      // hosts of the accepted "FollowLinks", "…OnHost", "…InDirectory" URLs
  QStringList queryLinks;
  QStringList folders, changedFolders, excludedFolders;
  QString language;
  bool hasLanguage = false;
  QString matchTerm;
  int64_t minObjects = 0, minImages = 0, maxThreads = 0, maxDownloadSizeKB = 0, maxIndexSizeKB = 0, maxIndexWords = 0,
          minDuplicates = 0, minWords = 0, maxWordsInIndex = 0;
  uint64_t documentTypes = 3;
  uint64_t indexTypes = 0x1FF;
  int32_t archiveMode = 0;
  bool cachedPages = true;
  bool ignoreNoFollow = false, ignoreNoIndex = false, ignoreRobotsTxt = false;
  int64_t numberOfThumbnails = 1, thumbnailSize = 80, iconSize = 16;
  bool kindIcons = true;
  bool quiet = false;
  int64_t levels = 0;
  QStringList scanners;
  bool hasScanners = false;
  int64_t crossLinkMode = 0;
  bool ignoreUmlauts;  // DefaultIgnoreUmlauts unless configured
  bool verbose = true, timeStamps = false;
  float crawlDelay = 0.0f;
  bool crawlPatterns = false, helpIndexerSupport = false, googleTagSupport = false, useDateAdded = false;
  bool indexDatabases = true;
  QString textStart, textEnd, dateStart, dateEnd, titleStart, titleEnd;
  QStringList textTags, stripTags;
  bool folderModeLine = false;

  RobotConfiguration();
  bool folderMode() const { return folderModeLine; }
  // Applies the lines in order. `programFolder` resolves "BaseDirectory".
  static RobotConfiguration fromLines(const QStringList& lines, const QString& programFolder);
  void applyLine(const QString& line, const QString& programFolder);
};

// A start or query URL is accepted when the URL construction accepts it
// (`URLWithNormalizedStringURL`); it is kept as written.
bool acceptsConfigurationURL(const QString& value);
// The host of an accepted URL (lower case).
QString hostOfConfigurationURL(const QString& value);

// The leading decimal integer (0 when there is none); the boolean rule of
// configuration values (true for a leading Y, y, T, t or digit 1 to 9).
int64_t configurationInteger(const QString& value);
bool configurationBool(const QString& value);

}  // namespace orvix::robot
