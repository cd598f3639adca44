#pragma once

// The clean-ups after a job ends early, each bounded in time: the removal of
// the archive from every host whose upload had begun, and a clean-up run on
// a thread of its own beside it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "sync/mutex.h"

namespace quarn::plugin {

// The longest a clean-up takes, counted from the start of its removals:
// CI runners kill a job about 10 s after they ask it to stop.
inline constexpr std::chrono::seconds kCleanupBound{5};

// The longest a release's clean-up waits for the hosts still at work (a
// switch command under way) before its own kCleanupBound begins: both fit
// in those 10 s. A switch still running then cannot switch after the
// switch-back, whose commands take its link first.
inline constexpr std::chrono::seconds kHostsWait{2};

// The removal of the archive from the host of one begun upload, over a
// connection of its own.
using RemoveOne = std::function<Error(const BegunUpload& upload)>;

// Removes the archive (`archive`, the remote path the log names) from the
// host of every upload, as many at once as the fan-out allows beside the
// hosts still running (HostsAtOnce, `jumped` as there), the uploads in the
// order they began, each over the connection that the host's worker left in
// the gate or else with `remove`, and waits until every removal is done or
// kCleanupBound has passed since its threads started; removals still
// running or waiting then are left to the end of the process. Each removal
// starts once its upload has ended, or has run long enough that the remote
// side surely holds the file. Failures, and removals not done in time, go
// to the dated log on standard error, in the order the uploads began.
void RemoveUploads(std::shared_ptr<StepGate> gate, const std::vector<BegunUpload>& uploads,
                   const RemoveOne& remove, bool jumped, const std::string& archive);

// A clean-up on a detached thread of its own; one still running when its
// wait ends is left to the end of the process.
class CleanupThread {
 public:
  // Starts work on its thread; the system's refusal of a thread is the
  // error, and then work does not run.
  static Error Start(std::function<void()> work, std::shared_ptr<CleanupThread>* started);

  // Waits until work has ended or `until` has come; whether it ended.
  bool AwaitEnd(std::chrono::steady_clock::time_point until) EXCLUDES(mu_);

 private:
  sync::Mutex mu_;
  sync::CondVar ended_{&mu_};
  bool done_ GUARDED_BY(mu_) = false;
};

}  // namespace quarn::plugin
