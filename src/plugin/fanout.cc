// The fan-out: one worker thread per host, all started at once, reporting
// through one unbuffered error queue.

#include "plugin/fanout.h"

#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "chan/handover.h"

namespace quarn::plugin {
namespace {

// What the workers share with the driver. The threads hold it through a
// shared_ptr, so it outlives the driver's return while they still run or
// wait on the queue.
struct FanOutState {
  explicit FanOutState(std::size_t workers) : pending(static_cast<std::ptrdiff_t>(workers)) {}

  std::shared_ptr<chan::Hub> hub = std::make_shared<chan::Hub>();
  chan::HandOver<Error> errors{hub};   // a report waits until the driver takes it
  chan::HandOver<bool> finished{hub};  // closed once every worker has counted down
  std::latch pending;                  // counted down once by each worker, after any report
};

// Starts a detached thread; an error value when the system refuses one.
template <typename Body>
Error StartDetached(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("can't start worker thread: ") + e.what());
  }
  return {};
}

// Waits for the first reported error (returned) or for the end of all
// workers (success). Both cannot be pending at once: a worker with a report
// counts down only after the report was taken.
Error FirstErrorOrCompletion(FanOutState& state) {
  for (;;) {
    std::uint64_t seen = state.hub->Generation();
    Error err;
    if (state.errors.TryTake(&err) == chan::TakeResult::kTaken) return err;
    bool unused = false;
    if (state.finished.TryTake(&unused) == chan::TakeResult::kClosed) return {};
    state.hub->WaitChange(seen);
  }
}

}  // namespace

Error FanOut(std::shared_ptr<const Plugin> job, const std::vector<std::string>& host_entries,
             const std::string& local_archive, const HostWorker& worker,
             std::shared_ptr<StepGate> gate) {
  auto state = std::make_shared<FanOutState>(host_entries.size());
  for (const std::string& entry : host_entries) {
    Error started = StartDetached([state, job, worker, entry, local_archive, gate] {
      if (Error err = worker(*job, entry, local_archive, *gate); !err.ok()) {
        // The driver takes only the first report: workers may block for ever
        // in their hand-over, so the process must end with _Exit (app::End),
        // which neither waits for them nor destroys what they still use.
        state->errors.Put(std::move(err));
      }
      state->pending.count_down();
    });
    if (!started.ok()) return started;
  }
  Error started = StartDetached([state] {
    state->pending.wait();
    state->finished.Close();
  });
  if (!started.ok()) return started;
  return FirstErrorOrCompletion(*state);
}

}  // namespace quarn::plugin
