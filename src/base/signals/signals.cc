#include "signals/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

namespace quarn::signals {
namespace {

sigset_t CancellingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// The first signal received; 0 before any.
std::atomic<int> first_signal{0};

int AwaitSignal(const sigset_t& set) {
  int sig = 0;
  sigwait(&set, &sig);  // fails only for a set of invalid signals
  return sig;
}

}  // namespace

void Watch(std::function<void(int signal)> cancel) {
  const sigset_t set = CancellingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The cancellation gets its thread now rather than when the signal comes:
  // by then a job to many hosts may have used up what the system allows.
  auto start = std::make_shared<std::binary_semaphore>(0);
  try {
    std::thread([start, cancel = std::move(cancel)] {
      start->acquire();
      const int sig = first_signal.load();
      cancel(sig);
      std::_Exit(128 + sig);
    }).detach();
    std::thread([start, set] {
      first_signal.store(AwaitSignal(set));
      start->release();
      std::_Exit(128 + AwaitSignal(set));
    }).detach();
  } catch (const std::system_error&) {
    // With no thread to wait for them, the signals end the process as they
    // would without this program's handling, rather than never.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void IgnoreBrokenPipe() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void AwaitCancellation() {
  if (first_signal.load() == 0) return;
  for (;;) pause();
}

}  // namespace quarn::signals
