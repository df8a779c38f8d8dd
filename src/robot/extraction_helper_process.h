// The robot's path to the extraction helper program `orvixbotd64`: every
// file it does not read in process goes there (see extraction.h for the
// seam). The helper is started on first use from the robot's own folder,
// stopped when it does not answer, and started anew by the next call. Each
// extraction worker of the robot has one of these (`poolMember`).
#pragma once

#include <QString>
#include <memory>

#include "robot/extraction.h"

namespace orvix::extraction_helper {
class ExtractionHelperClient;
}

namespace orvix::robot {

class ExtractionHelperProcess : public ExtractionHelper {
 public:
  // Every slot's helper serves a name of this robot's own
  // (extractionHelperPoolName of this process and the slot), so that two
  // robots of one user never use each other's helpers.
  explicit ExtractionHelperProcess(const QString& helperPath, int slot = 0);
  ~ExtractionHelperProcess() override;
  Reply openFile(const QString& path) override;
  Reply openPlainFile(const QString& path) override;
  Reply openAttributes(const QString& path) override;
  Reply openData(const QByteArray& data, const QString& url, const QString& mimeType) override;
  void interrupt() override;
  bool ensureStarted() override;
  bool isGivenUp() const override;
  uint64_t failedStarts() const override;
  std::unique_ptr<ExtractionHelper> poolMember(int slot) const override;
  extraction_helper::ExtractionHelperClient& client() { return *client_; }

 private:
  QString path_;
  QString poolName_;  // this robot's own name for the slot's helper
  std::unique_ptr<extraction_helper::ExtractionHelperClient> client_;
};

// The helper path for a robot in `programFolder`: the process helper when
// the executable "orvixbotd64" lies there, else the in-process stand-in
// (with a warning), so that a robot run from a folder without its helper
// still indexes what the extraction library reads.
std::unique_ptr<ExtractionHelper> extractionHelperForProgramFolder(const QString& programFolder);

}  // namespace orvix::robot
