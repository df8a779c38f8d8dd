// The extraction helper `orvixbotd64` and its client.
//
// The helper hosts one extraction service (`MIMETypeHelper`) in a process of
// its own and serves it over the helper transport under the name
// "orvixbotd64", one request at a time on its main thread. It ends with
// status 0 on "terminate" (without answering it) and when the process that
// started it goes away (the transport's lifeline, and PR_SET_PDEATHSIG);
// it exits 3 when a live helper already serves the name and 4 when the
// runtime folder is unsafe. A helper that died is replaced by the next one.
//
//   int main() { return orvix::extraction_helper::extractionHelperMain(argc, argv); }
//
// The robot's side is `ExtractionHelperClient`: it starts the helper on
// demand through `HelperTask`, turns every call into a status (answered,
// failed, not supported, or unavailable: no helper, time-out, died), and
// stops a helper that did not answer so that the next call starts a new
// one (the helper never cancels work in progress). It talks only to the
// helper it started: a name served by another process is refused.
//
//   ExtractionHelperClient client(programFolder + "/orvixbotd64");
//   ExtractionHelperClient::Reply r = client.openFile(path);
//   if (r.status == ExtractionHelperClient::Status::Ok) store(r.content);
//
// Thread-safety: the server runs on one thread. A client object is used by
// one caller at a time (the robot holds its helper's lock around each call);
// each calling thread gets its own connection. Clients of different names
// are independent: the robot's extraction workers each use their own.
#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <sys/types.h>

#include "extraction/extracted_content.h"
#include "extraction/mime_type_helper.h"
#include "extraction-helper/extraction_helper_contract.h"
#include "platform/error.h"
#include "services/helper_task.h"
#include "services/helper_transport.h"

namespace orvix::extraction_helper {

// --- The helper's side ------------------------------------------------------

// The answer to one request, from `helper`. "terminate" stops serving
// without an answer; a request whose arguments are not what the contract
// says gets an error answer (the connection stays usable).
services::HelperReply answerExtractionRequest(const extraction::MIMETypeHelper& helper,
                                              const services::HelperRequest& request);

// The program: takes the name (the contract's, or a pool member's given as
// "-name <name>"; any other argument ends it with status 1), ties itself to
// its starter, serves until "terminate" or the starter goes away. Answers
// the exit code.
int extractionHelperMain(int argc, char** argv);

// The name of helper `slot` (0, 1, 2 …) of the pool of the robot whose
// process id is `robot`.
QString extractionHelperPoolName(qint64 robot, int slot);
// Whether `name` is such a name: the prefix, digits, "-", digits.
bool isExtractionHelperPoolName(const QString& name);

// --- Argument codec (both sides) ---------------------------------------------

QCborValue pathArguments(const QString& path);
QCborValue dataArguments(const QByteArray& data, const QString& url, const QString& mimeType);

// --- The robot's side ----------------------------------------------------------

class ExtractionHelperClient {
 public:
  enum class Status {
    Ok,            // answered
    Failed,        // answered with nothing (or an error) for this input
    NotSupported,  // the helper does not handle this file
    Unavailable,   // no answer: not started, given up, time-out, died mid-call
  };
  struct Reply {
    Status status = Status::Unavailable;
    extraction::ExtractedContent content;
    // Why nothing was read (Failed, Unavailable), for the file's "Failed:"
    // line: the limit that ran out, the helper that ended or could not
    // start, the helper's error. Empty when the helper answered nothing.
    QString reason;
    // Failed because reading this input took the helper its whole time
    // limit of processor time (not because the machine was busy).
    bool outOfTime = false;
    // Unavailable because no helper could be started for it.
    bool notStarted = false;
  };

  // `helperPath` is the program to start (no shell, no arguments). A
  // `poolName` (extractionHelperPoolName) starts a pool member under that
  // name instead of the contract's.
  explicit ExtractionHelperClient(const QString& helperPath, const QStringList& arguments = {},
                                  const QString& poolName = QString());
  ~ExtractionHelperClient();  // terminates a running helper
  ExtractionHelperClient(const ExtractionHelperClient&) = delete;
  ExtractionHelperClient& operator=(const ExtractionHelperClient&) = delete;

  // "supportsFile:", then "openFile:": NotSupported when the helper
  // declines, Failed when it answers an empty dictionary.
  Reply openFile(const QString& path);
  // "openFile:" without asking "supportsFile:" first: a plain file (text,
  // markup, contacts …) that the robot hands over for its size.
  Reply openPlainFile(const QString& path);
  Reply openDirectory(const QString& path);
  Reply openAttributes(const QString& path);
  // Failed for an empty answer; Failed without a call for data larger than
  // a request may carry.
  Reply openData(const QByteArray& data, const QString& url, const QString& mimeType);
  // Nothing when the helper did not answer.
  std::optional<bool> supportsFile(const QString& path);
  std::optional<bool> isPlainFile(const QString& path);
  bool ping();

  // Stops a running helper (SIGINT to the process this client started);
  // the next call starts a new one.
  void interrupt();
  // Asks a running helper to end ("terminate") and forgets it.
  void terminate();

  // The request and reply time-out of every call (the contract's 15 s
  // unless changed). The reply's limit is processor time: while the helper
  // (or a tool it runs) is at work but starved of the processor by a busy
  // machine, the wait goes on until it has had the limit's processor time,
  // at most platform::StarvedWaitFactor times the limit in all. A helper that
  // does nothing (stopped, waiting on a tool that sleeps) gets the limit.
  double timeout() const;
  void setTimeout(double seconds);
  // How much longer than timeout() the reply to a request for a file of
  // `bytes` may take: nothing for small files, more for large ones (a 7 MB
  // PDF takes about 15 s on its own), so that a large valid file is not
  // given up on at every crawl.
  static double extraReplySecondsForFileSize(int64_t bytes);
  // Two failed starts in a row: no helper is started any more.
  bool isGivenUp() const;
  // Failed starts in a row since the last start (2 when given up).
  uint64_t failedStarts() const;
  // The running helper's process, 0 when none.
  pid_t processIdentifier() const;
  services::HelperTask& task() { return *task_; }

 private:
  // How the last call that failed ended, for the reason of its reply.
  struct CallFailure {
    enum class Kind { None, NotStarted, Refused, Ended, TimedOut, OutOfTime } kind = Kind::None;
    double limit = 0;      // the call's time limit, seconds
    double waited = 0;     // seconds waited for the reply
    double processor = 0;  // processor seconds the helper spent on the call
  };
  // `extraSeconds`: added to the reply time-out for this call only.
  // `sameUse`: a further call of one use (reading a file asks whether the
  // helper supports it, then opens it): the helper's uses, after which it is
  // started afresh, count the use once.
  Result<QCborValue> call(const char* request, const QCborValue& args, double extraSeconds = 0, bool sameUse = false);
  Reply contentReply(const char* request, const QCborValue& args, double extraSeconds = 0, bool sameUse = false);
  Reply unansweredReply() const;

  std::unique_ptr<services::HelperTask> task_;
  CallFailure lastFailure_;
};

}  // namespace orvix::extraction_helper
