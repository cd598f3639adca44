#pragma once

// What one job's hosts have done with its atomic release (see release.h),
// shared by the workers of both passes and the clean-ups.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/release.h"
#include "plugin/fleet/host_entry.h"
#include "sync/mutex.h"

namespace quarn::plugin {

// What the fleet's hosts have done with the release. Every method is
// thread-safe; the workers of both passes report into one object.
class ReleaseFleet {
 public:
  // The release is named after the job's UTC start time on the runner, to
  // the millisecond, and its archive's name without ".tar.gz"
  // ("20261225T221900.042Z-AbCdEfGhIj"), so that names sort by age on every
  // host whatever the host's clock says. A real folder found at a target
  // moves into the release "original" of a millisecond earlier, which sorts
  // just before it.
  ReleaseFleet(std::chrono::system_clock::time_point start, std::string_view archive_name,
               std::int64_t keep);

  const std::string& name() const { return name_; }
  const std::string& original_name() const { return original_name_; }
  std::int64_t keep() const { return keep_; }

  // One target as its host's stage found it.
  struct Target {
    command::ReleaseLayout layout;
    std::string previous;       // the link's content before the switch; empty if none
    std::string moved_folder;   // the release the real folder there moves into; empty if none
    bool switch_begun = false;  // its switch command was sent: it may have run
  };

  // A host's worker begins or ends work on the host (either pass).
  void Began(const std::string& entry) EXCLUDES(mu_);
  void Ended() EXCLUDES(mu_);
  void AddTarget(const std::string& entry, Target target) EXCLUDES(mu_);
  // Marks the target's switch as begun and returns true, unless the job has
  // been cancelled: then no switch begins any more, and it returns false.
  bool SwitchBegins(const std::string& entry, std::size_t target) EXCLUDES(mu_);
  // A signal cancels the job: no switch begins from now on.
  void Cancel() EXCLUDES(mu_);
  bool Cancelled() const EXCLUDES(mu_);
  // Waits until no worker is at work on any host, or until `until`.
  void AwaitIdle(std::chrono::steady_clock::time_point until) const EXCLUDES(mu_);
  // The hosts that began, in the order given, with their targets.
  std::vector<std::pair<HostEntry, std::vector<Target>>> Hosts(
      const std::vector<HostEntry>& order) const EXCLUDES(mu_);

 private:
  const std::string name_;
  const std::string original_name_;
  const std::int64_t keep_;
  mutable sync::Mutex mu_;
  mutable sync::CondVar idle_{&mu_};
  std::size_t working_ GUARDED_BY(mu_) = 0;
  bool cancelled_ GUARDED_BY(mu_) = false;
  std::map<std::string, std::vector<Target>> hosts_ GUARDED_BY(mu_);
};

}  // namespace quarn::plugin
