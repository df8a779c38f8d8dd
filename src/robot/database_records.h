// DatabaseRecords: bookmarks, workspace tabs, history and contacts as
// records of the file index: read afresh at every build and handed straight
// to the index build's record routine.
//
//   bot.databases().setBrowserLocations(BrowserLocations::forHome());
//   bot.databases().cmdIndexDatabases();   // during a files build
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "robot/database_sources.h"
#include "robot/robot_context.h"

namespace orvix::robot {

class DatabaseRecords : public RobotJob {
 public:
  explicit DatabaseRecords(RobotContext& context) : RobotJob(context) {}

  void cmdIndexDatabases();
  // Makes a record of one bookmark, history item or contact and hands it to
  // the index build; false for an unusable URL.
  bool cmdIndexURL(const QString& url, const QString& title, std::optional<double> created,
                   std::optional<double> modified, const ContactRecord* metaData, uint32_t type);
  void setBrowserLocations(const BrowserLocations& locations) { browserLocations_ = locations; }
  const BrowserLocations& browserLocations() const { return browserLocations_; }
  void setContactSource(std::unique_ptr<ContactSource> source) { contactSource_ = std::move(source); }

 private:
  BrowserLocations browserLocations_ = BrowserLocations::forHome();
  std::unique_ptr<ContactSource> contactSource_;
};

}  // namespace orvix::robot
