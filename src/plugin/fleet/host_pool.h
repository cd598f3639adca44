#pragma once

// A bounded pool of detached threads that runs one task per host, the hosts
// taken in list order as threads come free: the fan-out's workers, and the
// removals of the clean-ups and the rollback.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "error/error.h"
#include "sync/mutex.h"

namespace quarn::plugin {

class HostPool {
 public:
  // Runs task(0) to task(count - 1), at most `threads` at once, each on one
  // of at most `threads` detached threads (a task may hang in the SSH
  // library for ever; the pool then outlives its owner, to the process's
  // end). Fewer threads than asked serve when the system refuses more; none
  // at all is the returned error, and then no task runs. A task must not
  // throw.
  static Error Start(std::size_t count, std::size_t threads, std::function<void(std::size_t)> task,
                     std::shared_ptr<HostPool>* pool);

  // Waits until task(i) has run.
  void AwaitTask(std::size_t i) EXCLUDES(mu_);
  // The same, but no longer than until `until`; whether it had run by then.
  bool AwaitTask(std::size_t i, std::chrono::steady_clock::time_point until) EXCLUDES(mu_);
  // Waits until every task has run; false once `until` has come first.
  bool AwaitAll(std::chrono::steady_clock::time_point until) EXCLUDES(mu_);

  HostPool(std::size_t count, std::function<void(std::size_t)> task)
      : task_(std::move(task)), done_(count, false) {}

 private:
  // One thread's loop: takes the next task until none is left.
  void Serve() EXCLUDES(mu_);

  const std::function<void(std::size_t)> task_;
  sync::Mutex mu_;
  sync::CondVar changed_{&mu_};
  std::size_t next_ GUARDED_BY(mu_) = 0;
  std::size_t finished_ GUARDED_BY(mu_) = 0;
  std::vector<bool> done_ GUARDED_BY(mu_);
};

}  // namespace quarn::plugin
