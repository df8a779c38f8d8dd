#include "robot/bot_vesmor.h"

#include "storage/vesmor_settings.h"

namespace orvix::robot {

using storage::clearSignalReceiver;

BotVesmor::BotVesmor(const QString& programFolder, std::unique_ptr<ExtractionService> service,
                     std::unique_ptr<ExtractionHelper> helper)
    : RobotContext(programFolder, std::move(service), std::move(helper)),
      commands_(std::make_unique<StorageCommands>(*this)),
      folders_(std::make_unique<FolderCrawl>(*this)),
      web_(std::make_unique<WebCrawl>(*this)),
      indexer_(std::make_unique<Indexer>(*this)),
      databases_(std::make_unique<DatabaseRecords>(*this)) {
  jobs = Jobs{commands_.get(), folders_.get(), web_.get(), indexer_.get(), databases_.get()};
}

BotVesmor::~BotVesmor() {
  // No signal reaches the robot while its jobs end (the web crawl joins its
  // threads); the context then unloads the scanners and closes the storage.
  clearSignalReceiver(this);
  databases_.reset();
  indexer_.reset();
  web_.reset();
  folders_.reset();
  commands_.reset();
  jobs = Jobs{};
}

}  // namespace orvix::robot
