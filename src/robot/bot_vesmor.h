// BotVesmor: the indexing robot. It is the robot's context (the index
// database with the page storage, the settings, the counters and the kill
// flag; see robot_context.h) and owns the jobs that work in it, one object
// each: the storage commands, the folder crawl, the web crawl, the index
// build and the database records. The robot's commands run through it.
//
//   BotVesmor bot(programFolder);
//   if (!bot.isValid()) ...                  // storage locked or cannot be opened
//   bot.setDocumentTypes(3);
//   bot.folders().addFoldersToStorage({u"/home/u/Documents"_s}, {}, {});   // "-query"
//   bot.folders().updateFilesInStorage({});                                  // "-update"
//
// Threads: commands run on the calling (main) thread; storage commands 4, 6,
// 9, 10 and 15 add handler threads, and the storing of a folder crawl or
// update adds extraction workers (each with its own helper); both are always
// joined before the command returns, also after a kill. Counters are relaxed
// atomics. The kill flag is set by the signal dispatcher thread and polled
// by every loop.
#pragma once

#include <memory>

#include "robot/database_records.h"
#include "robot/folder_crawl.h"
#include "robot/indexer.h"
#include "robot/robot_context.h"
#include "robot/storage_commands.h"
#include "robot/web_crawl.h"

namespace orvix::robot {

class BotVesmor : public RobotContext {
 public:
  explicit BotVesmor(const QString& programFolder, std::unique_ptr<ExtractionService> service = nullptr,
                     std::unique_ptr<ExtractionHelper> helper = nullptr);
  ~BotVesmor() override;

  // ---- the jobs ----
  StorageCommands& commands() { return *commands_; }
  FolderCrawl& folders() { return *folders_; }
  WebCrawl& web() { return *web_; }
  Indexer& indexer() { return *indexer_; }
  DatabaseRecords& databases() { return *databases_; }

  // ---- settings kept by the web crawl ----
  void setDocumentTypes(uint64_t mask) { web_->setDocumentTypes(mask); }
  void setIgnoreRobotsTxt(bool yes) { web_->setIgnoreRobotsTxt(yes); }
  void setCrawlDelay(float seconds) { web_->setCrawlDelay(seconds); }

  // ---- storage commands ----
  uint64_t executeCommand(int32_t command) { return commands_->executeCommand(command); }
  uint64_t applyConfigurationToStorage() { return commands_->applyConfigurationToStorage(); }
  uint64_t backupStorage() { return executeCommand(CmdBackup); }
  uint64_t checkStorage() { return executeCommand(CmdCheck); }
  uint64_t cleanStorage() { return executeCommand(CmdClean); }
  uint64_t queryThumbnailsOfStorage() { return executeCommand(CmdThumbs); }
  uint64_t convertPagesOfStorage() { return executeCommand(CmdConvert); }
  uint64_t optimizeStorage() { return executeCommand(CmdOptimize); }

 private:
  std::unique_ptr<StorageCommands> commands_;
  std::unique_ptr<FolderCrawl> folders_;
  std::unique_ptr<WebCrawl> web_;
  std::unique_ptr<Indexer> indexer_;
  std::unique_ptr<DatabaseRecords> databases_;
};

}  // namespace orvix::robot
