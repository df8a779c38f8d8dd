// Background work and the main thread.
//
// A WorkerGroup runs tasks on joinable threads of its own and belongs to one
// owner, which declares it as its last member (or cancels it and waits for
// it first in its destructor): the group's destructor waits for every task,
// queued ones included, so no task outlives the state it uses.
//
//   class Lookups : public QObject {
//     ...
//     WorkerGroup workers_{4};  // last: joined before the other members go
//   };
//   workers_.run([this, term] {
//     const Answer answer = lookUp(term);
//     WorkerGroup::deliver(this, [this, answer] { emit found(answer); });
//   });
//
// Results go back through `deliver`, a queued call on a QObject context that
// outlives the group (the owner itself, typically): it runs on the context's
// thread, and never once the context is gone. A task that may take long
// polls `stopRequested()`; `cancel()` raises it and drops the queued tasks,
// so an owner that does not need its last answers ends quickly.
//
// Threads start as tasks arrive, at most `maxThreads` at once, and end after
// waiting idle for the expiry time (30 s; never when negative), so a burst of
// tasks reuses them and their thread-local caches; tasks start in the order
// they were queued. `run` may be called from any thread, tasks included.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace orvix {

// True on the main thread: the application's thread when an application
// object exists, else the process's first thread.
bool isMainThread();

class WorkerGroup {
 public:
  static constexpr int Unlimited = INT_MAX;

  // At most `maxThreads` tasks at once (the machine's processors by default).
  explicit WorkerGroup(int maxThreads = QThread::idealThreadCount());
  ~WorkerGroup();  // waits for the queued and running tasks
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Queues a task; nothing once the group is cancelled.
  void run(std::function<void()> task);
  // Drops the queued tasks that have not started.
  void clear();
  // Drops the queued tasks, raises the stop flag for the running ones and
  // refuses later tasks; for an owner that is going away.
  void cancel();
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // Waits until nothing is queued or running.
  void waitForDone();

  int maxThreads() const;
  void setMaxThreads(int maxThreads);  // at least one
  void setExpiryTimeout(int milliseconds);

  // Runs `call` on the context's thread through its event loop; dropped when
  // the context is deleted first. The context must outlive the group.
  static void deliver(QObject* context, std::function<void()> call);

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  void work(Worker* self);
  void startWorkersLocked();
  void joinEndedLocked();

  mutable std::mutex mutex_;
  std::condition_variable idle_;  // nothing queued or running
  std::condition_variable work_;  // a task queued, or the group closing
  std::deque<std::function<void()>> queue_;
  std::list<Worker> workers_;
  int maxThreads_;
  int expiryMs_ = 30000;
  int live_ = 0;     // workers that have not ended
  int running_ = 0;  // tasks under way
  bool closing_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace orvix
