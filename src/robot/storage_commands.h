// StorageCommands: the commands that walk the page storage record by record
// (apply the configuration, back up, check, clean, scan, convert, count,
// optimize, the index build's and the folder crawl's walks). Each record
// goes to the routine of the running command; commands 4, 6, 9, 10 and 15
// share the records with handler threads, which are always joined before
// the command returns, also after a kill.
//
//   bot.commands().executeCommand(CmdCheck);
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "robot/robot_context.h"
#include "storage/url_storage.h"

namespace orvix::robot {

// Handler threads of a storage command on a machine with `processors`
// processors: 0 for the commands that run inline, else the processor count,
// halved from 4 on, and 3 instead of 2 for the thumbnail check.
uint64_t handlerSlotsForCommand(int32_t command, uint64_t processors);

// The share of content words indexed per record under a word budget
// (`MaxWordsInIndex`): 0 = all; never below 0.05.
double textFractionFor(uint64_t maxWords, uint64_t metaWords, uint64_t textWords);

class StorageCommands : public RobotJob, public storage::BlockStorageIteration {
 public:
  explicit StorageCommands(RobotContext& context) : RobotJob(context) {}

  uint64_t executeCommand(int32_t command);
  // The walks of the folder crawl (commands 12 and 13): on the calling
  // thread, logged as one line.
  uint64_t executeFolderCommand(int32_t command);
  // Command 0: every record tested again against the settings of the
  // crawl. robots.txt rules are read from their cache files only.
  uint64_t applyConfigurationToStorage();
  uint64_t scanAndConvertPagesOfStorage(bool convert);
  uint64_t completePagesAndThumbnailsOfStorage(bool thumbnails);
  // Counts the words of every record (command 14) and sets the text
  // fraction of the build from them.
  void countWords();
  // Per-record routines (true = remove the record).
  bool cmdApply(const QByteArray& record);
  bool cmdCheck(const QByteArray& record);
  bool cmdClean(const QByteArray& record);
  void cmdConvert(const QByteArray& record);
  void cmdScan(const QByteArray& record);
  void handleCommand(const QByteArray& record);
  // BlockStorageIteration
  bool storage(storage::IterableStorage* storage, const QByteArray& data, std::optional<uint64_t> key) override;
  bool shouldCancelIterationOfStorage(storage::IterableStorage* storage) override;

 private:
  void handleQueue();
  bool handleNextQueuedItem(bool wait);
  void queueForHandler(const QByteArray& data);
  uint64_t numberOfHandleThreads(int delta);
  void countRecord(const QByteArray& record);
  // False when the helper read nothing: the record is left as it was, and
  // a "Failed:" line says why.
  bool convertRecord(QByteArray& record, const QByteArray& data, const QString& source, uint32_t mask);
  // 'TEXT' = text (removed when empty) and 'LANG' its language, or no
  // 'LANG' without a language filter: as a crawl stores them.
  void setTextAndLanguage(QByteArray& record, const QString& text) const;

  // Storage queue of the handler threads: bounded, so that a slow handler
  // holds the walk back instead of piling records up in memory.
  std::mutex storageLock_;
  std::condition_variable storageQueueChanged_;
  std::deque<QByteArray> storageQueue_;
  uint64_t storageQueueLimit_ = 0;
  std::mutex threadsLock_;
  uint64_t nHandleThreads_ = 0;
  std::vector<std::thread> handlerThreads_;
  // Handler slots of the running command (0 or 1: inline).
  std::atomic<uint64_t> nCPUs_{0};
  bool convert_ = false;
  // The simplified URLs the clean command has kept in this run.
  QSet<QString> cleaned_;
};

}  // namespace orvix::robot
