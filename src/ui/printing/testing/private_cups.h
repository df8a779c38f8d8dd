// Test support: a CUPS scheduler of the test's own. cupsd runs on a socket
// in a private folder (its own ServerRoot, spool, logs and ServerBin) with
// queues whose backend, a small script, writes each job's document and its
// arguments to files; no printer hardware, no system scheduler. A queue's
// printer description runs no filter (a PDF reaches the file as sent) and
// offers Letter and A4 paper and two-sided printing.
//
//   PrivateCups cups;
//   ASSERT_TRUE(cups.start()) << cups.log();
//   ASSERT_TRUE(cups.addQueue(QStringLiteral("Paper"), /*makeDefault=*/true)) << cups.log();
//   … print to "Paper" …
//   ASSERT_TRUE(cups.waitForJobs(1)) << cups.log();
//   const PrivateCups::Job job = cups.jobs().first();   // job.document: the bytes the queue got
//
// While it runs, this thread's libcups (cupsSetServer) and the tools the
// process starts (CUPS_SERVER) talk to it. Its end stops cupsd and every
// process of its process group, puts the server setting back and removes
// the folder. Waits are on conditions (the scheduler answering, the queue
// accepting, a job's files complete), each up to 60 s.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvix::ui::testing {

class PrivateCups {
 public:
  struct Job {
    int id = 0;
    QString title;
    int copies = 0;
    QMap<QString, QString> options;  // the job's options as the backend got them
    QByteArray document;             // what the queue sent to the device
    QString path;                    // the file holding it
  };

  PrivateCups();
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Starts cupsd and waits until it answers; false (see log()) when it
  // does not.
  bool start();
  // A queue (no filter: a PDF reaches the backend as sent), enabled and
  // accepting jobs once this answers true; the default destination when
  // asked.
  bool addQueue(const QString& name, bool makeDefault);
  // The jobs whose files are complete, by job number.
  QList<Job> jobs() const;
  // Processes events until `count` jobs are complete.
  bool waitForJobs(int count);
  // The scheduler's error log and what the last tool printed.
  QString log() const;
  QString socketPath() const { return dir_.filePath(QStringLiteral("cups.sock")); }

 private:
  bool tool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr);
  void stop();

  QTemporaryDir dir_;
  QProcess daemon_;
  QByteArray previousServer_;
  bool hadServer_ = false;
  bool started_ = false;
  QString lastTool_;
};

}  // namespace orvix::ui::testing
