#include "platform/threads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvix {

bool isMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  return ::syscall(SYS_gettid) == ::getpid();
}

WorkerGroup::WorkerGroup(int maxThreads) : maxThreads_(std::max(1, maxThreads)) {}

WorkerGroup::~WorkerGroup() {
  waitForDone();
  std::unique_lock lock(mutex_);
  closing_ = true;
  work_.notify_all();
  std::list<Worker> workers = std::move(workers_);
  lock.unlock();
  // Nothing is queued: every worker ends now.
  for (Worker& worker : workers)
    if (worker.thread.joinable()) worker.thread.join();
}

void WorkerGroup::run(std::function<void()> task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  if (stopRequested()) return;
  joinEndedLocked();
  queue_.push_back(std::move(task));
  startWorkersLocked();
  work_.notify_one();
}

void WorkerGroup::startWorkersLocked() {
  // A worker for each queued task that no free worker will take.
  while (live_ < maxThreads_ && live_ - running_ < static_cast<int>(queue_.size())) {
    Worker& worker = workers_.emplace_back();
    ++live_;
    worker.thread = std::thread([this, w = &worker] { work(w); });
  }
}

void WorkerGroup::joinEndedLocked() {
  // An ended worker has left its loop; joining it waits at most for its return.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = workers_.erase(it);
  }
}

void WorkerGroup::work(Worker* self) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !queue_.empty() || closing_; };
  for (;;) {
    if (expiryMs_ < 0) work_.wait(lock, ready);
    else work_.wait_for(lock, std::chrono::milliseconds(expiryMs_), ready);
    // Idle past the expiry time, closing, or one too many since the maximum
    // was lowered: the worker ends (and leaves a queued task to another).
    if (queue_.empty() || live_ > maxThreads_) {
      --live_;
      self->ended = true;
      if (!queue_.empty()) work_.notify_one();
      return;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // its captures go before the group counts it done
    lock.lock();
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

void WorkerGroup::clear() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    if (running_ == 0) idle_.notify_all();
  }
  // The dropped tasks' captures are released outside the lock.
}

void WorkerGroup::cancel() {
  std::deque<std::function<void()>> dropped;
  {
    // The stop flag and the emptied queue are one step: a running task that
    // ends on the flag must not let its worker take a task queued before it.
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
    dropped.swap(queue_);
    if (running_ == 0) idle_.notify_all();
  }
  // The dropped tasks' captures are released outside the lock.
}

void WorkerGroup::waitForDone() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerGroup::setExpiryTimeout(int milliseconds) {
  std::lock_guard lock(mutex_);
  expiryMs_ = milliseconds;
}

int WorkerGroup::maxThreads() const {
  std::lock_guard lock(mutex_);
  return maxThreads_;
}

void WorkerGroup::setMaxThreads(int maxThreads) {
  std::lock_guard lock(mutex_);
  maxThreads_ = std::max(1, maxThreads);
  startWorkersLocked();
}

void WorkerGroup::deliver(QObject* context, std::function<void()> call) {
  if (!context || !call) return;
  QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

}  // namespace orvix
