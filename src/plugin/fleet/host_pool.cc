#include "plugin/fleet/host_pool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quarn::plugin {

Error HostPool::Start(std::size_t count, std::size_t threads, std::function<void(std::size_t)> task,
                      std::shared_ptr<HostPool>* pool) {
  *pool = std::make_shared<HostPool>(count, std::move(task));
  const std::size_t wanted = std::min(count, std::max<std::size_t>(threads, 1));
  for (std::size_t started = 0; started < wanted; ++started) {
    try {
      std::thread([self = *pool] { self->Serve(); }).detach();
    } catch (const std::system_error& e) {
      // The threads started so far take every task between them.
      if (started > 0) return {};
      return Error(std::string("can't start a thread: ") + e.what());
    }
  }
  return {};
}

void HostPool::Serve() {
  for (;;) {
    std::size_t i = 0;
    {
      sync::MutexLock lock(&mu_);
      if (next_ == done_.size()) return;
      i = next_++;
    }
    task_(i);
    sync::MutexLock lock(&mu_);
    done_[i] = true;
    ++finished_;
    changed_.SignalAll();
  }
}

void HostPool::AwaitTask(std::size_t i) {
  sync::MutexLock lock(&mu_);
  while (!done_[i]) changed_.Wait();
}

bool HostPool::AwaitTask(std::size_t i, std::chrono::steady_clock::time_point until) {
  sync::MutexLock lock(&mu_);
  while (!done_[i]) {
    if (!changed_.WaitUntil(until)) return done_[i];
  }
  return true;
}

bool HostPool::AwaitAll(std::chrono::steady_clock::time_point until) {
  sync::MutexLock lock(&mu_);
  while (finished_ < done_.size()) {
    if (!changed_.WaitUntil(until)) return finished_ == done_.size();
  }
  return true;
}

}  // namespace quarn::plugin
