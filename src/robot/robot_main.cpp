#include "robot/robot_main.h"

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <QGuiApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "robot/bot_vesmor.h"
#include "robot/extraction_helper_process.h"
#include "extraction/installation/reader_installation.h"
#include "robot/desktop_sources.h"
#include "robot/robot_configuration.h"
#include "services/contracts/robot_contract.h"
#include "search/language_filter.h"
#include "storage/vesmor_settings.h"
#include "text/config_lines.h"
#include "text/fast_word_enumerator.h"
#include "web/transport/url_cache.h"

namespace orvix::robot {
namespace {

void writeOut(const QString& text) {
  const QByteArray b = text.toUtf8();
  fwrite(b.constData(), 1, size_t(b.size()), stdout);
  fflush(stdout);
}

void writeErr(const QString& text) {
  const QByteArray b = text.toUtf8();
  fwrite(b.constData(), 1, size_t(b.size()), stderr);
  fflush(stderr);
}

bool isInformationWord(const QString& w, bool* help) {
  for (const char* v : {"--version", "-version", "-v"})
    if (w.compare(QLatin1StringView(v), Qt::CaseInsensitive) == 0) {
      *help = false;
      return true;
    }
  for (const char* h : {"--help", "-help", "-h", "-?"})
    if (w.compare(QLatin1StringView(h), Qt::CaseInsensitive) == 0) {
      *help = true;
      return true;
    }
  return false;
}

bool isConfigurationWord(const QString& w) {
  return w.startsWith(u"-cfg=", Qt::CaseInsensitive) || w.startsWith(u"-config=", Qt::CaseInsensitive) ||
         w.startsWith(u"-configuration=", Qt::CaseInsensitive);
}

// The offscreen platform's font database destroys fontconfig's current
// configuration when the application object goes, and asking for that
// configuration loads it first: every configuration file and font cache,
// about 20 ms of a one-file update, in a run that drew no text. An empty
// configuration put in its place just before is what gets destroyed. A
// configuration that a PDF thumbnail loaded is released the same way; no
// font is looked up after this point.
struct FontConfigurationDrop {
  FontConfigurationDrop() = default;
  FontConfigurationDrop(const FontConfigurationDrop&) = delete;
  FontConfigurationDrop& operator=(const FontConfigurationDrop&) = delete;
  ~FontConfigurationDrop() {
    if (FcConfig* empty = FcConfigCreate()) {
      FcConfigSetCurrent(empty);
      FcConfigDestroy(empty);
    }
  }
};

bool equalNoCase(const QString& a, const char* b) { return a.compare(QLatin1StringView(b), Qt::CaseInsensitive) == 0; }

}  // namespace

QString bannerText() {
  return QStringLiteral("%1 %2\nIndexing robot of ORVIXvesmor Nollet. Runs as configured; see -help.\n")
      .arg(QLatin1StringView(contract::ProgramName), QLatin1StringView(contract::Version));
}

QString helpText() {
  QString s = QStringLiteral(
                  "Syntax: %1 [-apply|-backup|-check|-clean|-h|-help|-index|-index+clean|-optimize|-pages|"
                  "-pages+thumbs|-query{=levels}|-scan|-scan+text|-text|-thumbs|-update{=days}] "
                  "{-[cfg|config|configuration]=<path>} {-quiet}\n\n")
                  .arg(QLatin1StringView(contract::ProgramName));
  const struct {
    const char* word;
    int tabs;
    const char* text;
  } rows[] = {
      {"-apply", 2, "Apply configuration to downloaded pages again."},
      {"-backup", 2, "Verify & backup sites folder/storage.."},
      {"-check", 2, "Check integrity of downloaded pages."},
      {"-clean", 2, "Remove pages not going to be indexed."},
      {"-h|-help", 1, "Show this help."},
      {"-index", 2, "Build index."},
      {"-index+clean", 1, "Build index and remove not indexed pages."},
      {"-optimize", 1, "Optimize sites folder/storage."},
      {"-pages", 2, "Download missing pages."},
      {"-pages+thumbs", 1, "Download missing pages, fav icons and thumbnails."},
      {"-query", 2, "Download pages and follow links up to n levels."},
      {"-scan", 2, "Scan downloaded HTML pages again."},
      {"-scan+text", 1, "Scan and convert downloaded HTML pages again."},
      {"-text", 2, "Convert downloaded pages/documents to text again."},
      {"-thumbs", 2, "Download missing fav icons and thumbnails."},
      {"-update", 2, "Update downloaded pages (older than n days) and\n\t\t\tfollow links if modified."},
  };
  for (const auto& r : rows)
    s += u'\t' + QString::fromLatin1(r.word) + QString(r.tabs, u'\t') + QString::fromLatin1(r.text) + u'\n';
  s += u'\n';
  return s;
}

int robotMain(int argc, char** argv) {
#ifdef __GLIBC__
  // Extracted texts of several MB are made and dropped on the crawl's
  // worker threads. With the allocator's moving threshold every freed large
  // block raises the size served from the heaps, whose freed pages the
  // process then keeps (a crawl of /usr/share/doc held 240 MB where 80 MB
  // were in use): fixed thresholds give blocks of 1 MiB or more back at
  // once and trim a heap with 2 MiB free at its top. (A fixed mapping
  // threshold alone leaves the trim threshold at 128 KiB, and the heaps
  // were given back and taken again so often that the whole build ran a
  // quarter slower.)
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
  // The application object (no event loop runs): the session bus needs it,
  // and the icon theme of the kind icons a GUI application object. The
  // robot shows nothing: always the offscreen platform (no display needed,
  // also when run from cron).
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's own diagnostics (the platform plug-in, standard paths, Poppler's
  // debug lines) stay off standard error, whose lines the caller reads;
  // critical and fatal messages still get through.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  });
  QGuiApplication app(argc, argv);
  // Declared after the application object, so gone before it on every return.
  const FontConfigurationDrop dropFonts;
  // The same installation as the extraction helper's, so that a file reads
  // the same in process and in the helper.
  extraction::installExtractionReaders();
  // Chinese and Japanese words inside a sentence are words of the index
  // (ICU's dictionary word break), as the application divides its queries.
  text::FastWordEnumerator::setSplitAsianWords(true);
  QStringList args;
  for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  if (args.size() < 2) {
    writeOut(bannerText() + helpText());
    return contract::ExitSuccess;
  }
  bool allInformation = true;
  for (qsizetype i = 1; i < args.size(); ++i) {
    bool help = false;
    if (isInformationWord(args[i], &help))
      writeOut(help ? bannerText() + helpText() : bannerText());
    else
      allInformation = false;
  }
  if (allInformation) return contract::ExitSuccess;

  const QString programFolder =
      QFileInfo(QFileInfo(args[0]).isAbsolute() ? args[0] : QDir::current().absoluteFilePath(args[0])).absolutePath();
  // The helper and the scanner plug-ins are installed beside the running
  // executable: also when it was started by name through PATH (the first
  // argument then names no folder) or through a link to it.
  QString installationFolder = QCoreApplication::applicationDirPath();
  if (installationFolder.isEmpty()) installationFolder = programFolder;
  storage::setVesmorDirectory(programFolder, programFolder);
  const QString configuration = storage::configurationFileInBaseDirectory(
      programFolder, QString::fromLatin1(contract::DefaultConfigurationName), args.mid(1));
  if (configuration.isNull()) return contract::ExitFailure;
  // A configuration that cannot be read stops the run: the defaults would
  // crawl nothing and put an empty index into the program's own folder.
  const std::optional<QStringList> lines = storage::configurationWithContentsOfFile(configuration);
  if (!lines) {
    writeErr(QStringLiteral("Error: Configuration cannot be read at %1\n").arg(configuration));
    return contract::ExitFailure;
  }
  const RobotConfiguration config = RobotConfiguration::fromLines(*lines, programFolder);

  bool quiet = config.quiet, notify = false, compressed = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == u"-quiet")
      quiet = true;
    else if (args[i] == u"-notify")
      notify = true;
    else if (args[i] == u"-compressed")
      compressed = true;
  }

  // The robot's URL cache: 8 MiB in memory, nothing on disk.
  web::URLCache::setSharedURLCache(std::make_shared<web::URLCache>(0x800000, 0, QString()));

  int status = contract::ExitSuccess;
  // Set once a folder command left files unread for want of the helper: no
  // index is built from such a run.
  bool extractionFailed = false;
  {
    BotVesmor bot(installationFolder, nullptr, extractionHelperForProgramFolder(installationFolder));
    if (!bot.isValid()) {
      // Another robot holds the storage: its run covers the changes.
      const int error = bot.pageStorage()->openError();
      if (error == EWOULDBLOCK || error == 0) {
        writeErr(QLatin1String(contract::StorageInUseMessage) + u'\n');
        return contract::ExitFailure;
      }
      // The storage cannot be opened (an I/O error, a full disk, a file
      // system mounted read-only): a storing failure, so that the caller
      // keeps what this run was to cover and its next run crawls it again.
      writeErr(QStringLiteral("Error: Storage cannot be opened at %1: %2\n")
                   .arg(bot.pageStorage()->storagePath(), QString::fromLocal8Bit(std::strerror(error))));
      return contract::ExitStoringFailed;
    }
    bot.loadScannersNamed(config.hasScanners ? std::optional<QStringList>(config.scanners) : std::nullopt);
    storage::Vesmor::setSharedVesmor(&bot);
    bot.setDocumentTypes(config.documentTypes);
    bot.setIndexTypes(config.indexTypes);
    bot.setArchiveMode(config.archiveMode);
    bot.setIgnoreNoFollow(config.ignoreNoFollow);
    bot.setIgnoreNoIndex(config.ignoreNoIndex);
    bot.setIgnoreRobotsTxt(config.ignoreRobotsTxt);
    bot.setCrawlDelay(config.crawlDelay);
    if (config.crawlPatterns) bot.web().enableCrawlPatterns();
    bot.setCrossLinkMode(config.crossLinkMode);
    bot.setVerbose(config.verbose);
    bot.setTimeStampsEnabled(config.timeStamps);
    bot.setIgnoreUmlauts(config.ignoreUmlauts);
    bot.setKindIcons(config.kindIcons);
    if (!config.folderMode() && config.startHosts.size() <= 1 && config.queryLinks.isEmpty() &&
        config.followLinks[3].isEmpty() && config.ignoreHosts.isEmpty())
      bot.setIndexDomain(1);
    // The lists of the base folder's resources when it has them, else the
    // installed ones (nothing copies them into a base folder).
    const QString ownStopWords = storage::resourcesDirectory() + QStringLiteral("/StopWords");
    const QString stopWords =
        QFileInfo(ownStopWords).isDir() ? ownStopWords : search::LanguageFilter::defaultStopWordsDirectory();
    if (!QFileInfo(stopWords).isDir()) {
      if (config.hasLanguage) writeErr(QStringLiteral("Warning: No stopwords at %1\n").arg(ownStopWords));
    } else {
      auto filter = std::make_shared<search::LanguageFilter>(stopWords, true);
      if (config.hasLanguage) filter->setLanguage(config.language);
      bot.setLanguageFilter(filter);
    }
    bot.setMatchTerm(config.matchTerm);
    if (config.maxThreads != 0) bot.setMaxThreads(config.maxThreads);
    if (config.maxDownloadSizeKB != 0) bot.setMaxDownloadSize(uint64_t(config.maxDownloadSizeKB) * 1024);
    if (config.maxIndexSizeKB != 0) bot.setMaxIndexSize(uint64_t(config.maxIndexSizeKB) * 1024);
    if (config.maxIndexWords != 0) bot.setMaxIndexWords(uint64_t(config.maxIndexWords));
    bot.setLinkLists({.ignoreHosts = config.ignoreHosts,
                      .ignoreLinks = config.ignoreLinks,
                      .allowLinks = config.allowLinks,
                      .ignoreThumbs = config.ignoreThumbs,
                      .dontIndexHosts = config.dontIndexHosts,
                      .dontIndexLinks = config.dontIndexLinks,
                      .indexLinks = config.indexLinks});
    bot.setNumberOfThumbnails(uint64_t(config.numberOfThumbnails));
    bot.setThumbnailSize(config.thumbnailSize);
    bot.setIconSize(config.iconSize);
    bot.setMinObjects(uint64_t(config.minObjects));
    bot.setMinImages(uint64_t(config.minImages));
    bot.setMinDuplicates(config.minDuplicates);
    bot.setMinWords(uint64_t(config.minWords));
    bot.setMaxWordsInIndex(uint64_t(config.maxWordsInIndex));
    bot.setHelpIndexerSupport(config.helpIndexerSupport);
    bot.setGoogleTagSupport(config.googleTagSupport);
    bot.setUseDateAdded(config.useDateAdded);
    bot.setIndexDatabases(config.indexDatabases);
    bot.databases().setContactSource(
        std::make_unique<AddressBookContactSource>(bot.baseDirectory() + QStringLiteral("/GNOME address books.json")));
    bot.indexer().setKindIconRenderer(&themeKindIconPNG);
    bot.setTextStart(config.textStart, config.textEnd);
    bot.setTextTags(config.textTags);
    bot.setStripTags(config.stripTags);
    bot.setDateStart(config.dateStart, config.dateEnd);
    bot.setTitleStart(config.titleStart, config.titleEnd);
    QString logName = QFileInfo(configuration).completeBaseName();
    bot.enableLogNamed(logName.isEmpty() ? QString() : logName + QStringLiteral(".log"));
    if (!quiet) bot.enableConsole();
    bot.setNotify(notify);
    bot.setCompressed(compressed);
    // The number of extraction workers (each with its own helper) when the
    // processors' default is not wanted, e.g. one to compare with.
    if (const QByteArray workers = qgetenv(contract::ExtractionWorkersVariable); !workers.isEmpty()) {
      bool ok = false;
      const uint64_t n = workers.trimmed().toULongLong(&ok);
      if (ok && n > 0)
        bot.setExtractionWorkers(n);
      else
        writeErr(QStringLiteral("Warning: %1=%2 is not a number of workers; the processors' default is used\n")
                     .arg(QLatin1String(contract::ExtractionWorkersVariable), QString::fromLocal8Bit(workers)));
    }

    const auto checkExtraction = [&] {
      if (extractionFailed || !bot.extractionFailed()) return;
      extractionFailed = true;
      status = contract::ExitExtractionFailed;
      writeErr(QStringLiteral("Error: The extraction helper could not be started: %1 left unread; "
                              "the index is not rebuilt\n")
                   .arg(bot.nUnread() == 1 ? QStringLiteral("1 file was")
                                           : QStringLiteral("%1 files were").arg(bot.nUnread())));
    };
    // A record that could not be stored or removed (a full disk, an I/O
    // error): no index is built from the run, the old one stays, and the
    // status tells the caller to crawl the run's folders again.
    bool storingFailed = false;
    const auto checkStoring = [&] {
      if (storingFailed || !bot.storingFailed()) return;
      storingFailed = true;
      status = contract::ExitStoringFailed;
      writeErr(QStringLiteral("Error: The page storage could not be written: the index is not rebuilt, and the next "
                              "run crawls again\n"));
    };
    // A whole index ("-index" after the crawl) reads again the files whose
    // reading ran out of its time at an earlier run.
    for (qsizetype i = 1; i < args.size(); ++i)
      if (args[i].startsWith(u"-index", Qt::CaseInsensitive)) bot.folders().setReadingOutOfTimeFilesAgain(true);
    int64_t levels = config.levels;
    uint64_t days = 0;
    try {
      for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& w = args[i];
        bool help = false;
        if (w.startsWith(u"-index", Qt::CaseInsensitive)) {
          const bool clean = equalNoCase(w, "-index+clean");
          checkStoring();
          if (extractionFailed || storingFailed) continue;
          if (config.folderMode())
            bot.indexer().indexFilesAndCleanStorage(clean);
          else
            bot.indexer().indexAndCleanStorage(clean, config.cachedPages);
          // No new index (it could not be made, written or swapped in): the
          // old one stays, and the caller must not reload.
          checkStoring();
          if (bot.indexer().indexFailed() && !storingFailed) status = contract::ExitFailure;
        } else if (equalNoCase(w, "-apply")) {
          bot.applyConfigurationToStorage();
        } else if (equalNoCase(w, "-check")) {
          bot.checkStorage();
        } else if (equalNoCase(w, "-backup")) {
          bot.backupStorage();
        } else if (equalNoCase(w, "-clean")) {
          bot.cleanStorage();
        } else if (equalNoCase(w, "-optimize")) {
          bot.optimizeStorage();
        } else if (equalNoCase(w, "-text")) {
          bot.convertPagesOfStorage();
        } else if (equalNoCase(w, "-scan") || equalNoCase(w, "-scan+text")) {
          bot.commands().scanAndConvertPagesOfStorage(equalNoCase(w, "-scan+text"));
          bot.web().queryThumbnails();
        } else if (w.startsWith(u"-update", Qt::CaseInsensitive)) {
          if (config.folderMode()) {
            bot.folders().updateFilesInStorage(config.folders);
            checkExtraction();
          } else {
            if (w.startsWith(u"-update=", Qt::CaseInsensitive))
              days = uint64_t(std::max<int64_t>(0, configurationInteger(w.mid(8))));
            bot.setDays(days);
            bot.web().updatePagesOfStorage();
            bot.web().updatePages();
            bot.web().queryThumbnails();
          }
        } else if (equalNoCase(w, "-thumbs") || equalNoCase(w, "-thumbnails")) {
          bot.queryThumbnailsOfStorage();
          bot.web().queryThumbnails();
        } else if (equalNoCase(w, "-pages") || equalNoCase(w, "-pages+thumbs") || equalNoCase(w, "-pages+thumbnails")) {
          bot.commands().completePagesAndThumbnailsOfStorage(!equalNoCase(w, "-pages"));
          bot.web().completePages();
          bot.web().queryThumbnails();
        } else if (w.startsWith(u"-query", Qt::CaseInsensitive)) {
          if (config.folderMode()) {
            const uint64_t n =
                bot.folders().addFoldersToStorage(config.folders, config.changedFolders, config.excludedFolders);
            checkExtraction();
            checkStoring();
            if (equalNoCase(w, "-query+index") && !extractionFailed && !storingFailed) {
              // Nothing new found still builds when the index lags the page
              // storage: a run that ended early (killed, the machine
              // stopped) left changes stored but not indexed, and only the
              // next run brings them in.
              QString behind;
              if (!bot.killed() && n == 0) behind = bot.indexer().indexBehindPageStorage();
              if (!behind.isEmpty()) bot.logString(QStringLiteral("Indexing although nothing changed: %1\n").arg(behind));
              if ((n != 0 || !behind.isEmpty()) && !bot.killed())
                bot.indexer().indexFilesAndCleanStorage(false);
              else
                status = contract::ExitFailure;
              checkStoring();
              if (bot.indexer().indexFailed() && !storingFailed) status = contract::ExitFailure;
            }
          } else {
            if (w.startsWith(u"-query=", Qt::CaseInsensitive)) levels = configurationInteger(w.mid(7));
            bot.setFollowLevels(uint64_t(std::max<int64_t>(0, levels)));
            bot.web().addLinks(config.followLinks[0], 0, QStringLiteral("FollowLinks"));
            bot.web().addLinks(config.followLinks[1], 1, QStringLiteral("FollowLinksOnHost"));
            bot.web().addLinks(config.followLinks[2], 2, QStringLiteral("FollowLinksInDirectory"));
            bot.web().addLinks(config.followLinks[3], 3, QStringLiteral("FollowLinksToOtherHosts"));
            bot.web().queryLinks(config.queryLinks);
            bot.web().queryPages();
            bot.web().queryThumbnails();
          }
        } else if (w == u"-quiet" || w == u"-notify" || w == u"-compressed" || isInformationWord(w, &help) ||
                   isConfigurationWord(w)) {
          // flags, information and configuration words were read before
        } else {
          writeErr(QStringLiteral("Error: Unknown command/argument: %1\n").arg(w));
          status = contract::ExitFailure;
          break;
        }
        checkStoring();
      }
    } catch (const std::exception& e) {
      // A failure that escaped a command ends the run with status 1.
      writeErr(
          QStringLiteral("main: %1:\n%2\n").arg(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what())));
      status = contract::ExitFailure;
    }
    // The storage's last flush: what it could not write fails the run too.
    if (!bot.killed() && !bot.flushStorage()) checkStoring();
    if (bot.killed() && !storingFailed) status = contract::ExitFailure;
    bot.killHelper();
    storage::Vesmor::setSharedVesmor(nullptr);
  }
  return status;
}

}  // namespace orvix::robot
