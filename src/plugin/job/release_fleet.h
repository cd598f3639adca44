#pragma once

// What one job's hosts have done with its atomic release (see release.h),
// shared by the workers of both passes and the clean-ups.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/release.h"
#include "command/shared.h"
#include "plugin/fleet/host_entry.h"
#include "sync/mutex.h"

namespace quarn::plugin {

// A lock whose job began this long before the next one is stale: that job
// has died (a runner that killed it, a host whose connection was gone at its
// end), and the next job takes the lock over. A release job's stage and
// switch take seconds to minutes, an hour of uploading is gigabytes even
// over a slow link, and a lock left behind blocks the target's deploys no
// longer than this.
inline constexpr std::chrono::hours kStaleLock{1};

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

  // Whether a lock that holds `holder` is stale: a release name whose time
  // is more than kStaleLock before this release's. Any other holder never is.
  bool IsStale(std::string_view holder) const;

  // How far a target's switch, or its switch back, has come.
  enum class Step {
    kNone,     // not sent
    kSent,     // sent, and no answer came: it may have run, or may run still
    kRan,      // it ran
    kRefused,  // it failed on the host, or never reached it: nothing changed
  };

  // One target as its host's stage found it, and what the passes did to it.
  struct Target {
    command::ReleaseLayout layout;
    std::string previous;          // the link's content before the switch; empty if none
    std::string moved_folder;      // the release the real folder there moves into; empty if none
    std::size_t made_parents = 0;  // how many of layout.parents the stage made
    // The shared paths' words and what the stage's linking did with each,
    // in order (release.shared); none until it has run.
    command::SharedLayout shared = {};
    std::vector<command::SharedOutcome> shared_outcomes = {};
    Step switched = Step::kNone;
    Step switched_back = Step::kNone;
    // Its releases as listed beside its switch, for the prune; none when
    // the prune lists them itself.
    std::optional<command::ReleaseListing> listing;
    // A rollback's: the release before the live one, which the switch moves
    // the target to (layout.content links to it); empty in a deploy.
    std::string rollback_to = {};
  };

  // The release the target's switch moves it to: the job's new one, or in
  // a rollback the one before the live one.
  const std::string& SwitchesTo(const Target& target) const {
    return target.rollback_to.empty() ? name_ : target.rollback_to;
  }

  // What a target is on.
  enum class On { kPrevious, kNew, kEither };
  static On OnNow(const Target& target);

  // A host's worker begins or ends work on the host (any pass).
  void Began(const std::string& entry) EXCLUDES(mu_);
  void Ended() EXCLUDES(mu_);
  void AddTarget(const std::string& entry, Target target) EXCLUDES(mu_);
  // What the linking of the shared paths did on the host's target number
  // `target`, for the clean-up to take back.
  void SharedLinked(const std::string& entry, std::size_t target, command::SharedLayout shared,
                    std::vector<command::SharedOutcome> outcomes) EXCLUDES(mu_);
  // Marks the target's switch as sent and returns true, unless the switch
  // pass has been stopped: then no switch begins any more, and it returns
  // false.
  bool SwitchBegins(const std::string& entry, std::size_t target) EXCLUDES(mu_);
  // A rollback's target, once the release before its live one is found:
  // `layout` links to `release` from now on (Target::rollback_to).
  void RollsBackTo(const std::string& entry, std::size_t target, command::ReleaseLayout layout,
                   std::string release) EXCLUDES(mu_);
  // The switch's outcome (kRan, kRefused, or kSent when no answer came).
  void SwitchEnded(const std::string& entry, std::size_t target, Step outcome) EXCLUDES(mu_);
  // The target's releases, listed beside its switch.
  void Listed(const std::string& entry, std::size_t target, command::ReleaseListing listing)
      EXCLUDES(mu_);
  // The switch back's: kSent when it begins, then its outcome.
  void SwitchedBack(const std::string& entry, std::size_t target, Step step) EXCLUDES(mu_);
  // The job's failure stops the passes: no host takes a lock or begins its
  // switch from now on.
  void Stop() EXCLUDES(mu_);
  // A signal cancels the job: the same, and no pass begins any more.
  void Cancel() EXCLUDES(mu_);
  // Every host has switched and the after commands begin: returns false
  // when a signal has cancelled the job first, else true, and from then on a
  // cancellation takes nothing back (a command cannot be undone).
  bool Settle() EXCLUDES(mu_);
  bool Settled() const EXCLUDES(mu_);
  bool Stopped() const EXCLUDES(mu_);
  bool Cancelled() const EXCLUDES(mu_);
  // Waits until no worker is at work on any host, or until `until`.
  void AwaitIdle(std::chrono::steady_clock::time_point until) const EXCLUDES(mu_);
  // The hosts that began, in the order given, with their targets.
  std::vector<std::pair<HostEntry, std::vector<Target>>> Hosts(
      const std::vector<HostEntry>& order) const EXCLUDES(mu_);

 private:
  Target& At(const std::string& entry, std::size_t target) REQUIRES(mu_);

  const std::chrono::system_clock::time_point start_;
  const std::string name_;
  const std::string original_name_;
  const std::int64_t keep_;
  mutable sync::Mutex mu_;
  mutable sync::CondVar idle_{&mu_};
  std::size_t working_ GUARDED_BY(mu_) = 0;
  bool stopped_ GUARDED_BY(mu_) = false;
  bool cancelled_ GUARDED_BY(mu_) = false;
  bool settled_ GUARDED_BY(mu_) = false;
  std::map<std::string, std::vector<Target>> hosts_ GUARDED_BY(mu_);
};

// A host's work in a pass, counted (Began, Ended) for as long as this
// lives, so that the clean-ups can wait for it.
class FleetWork {
 public:
  FleetWork(ReleaseFleet& fleet, const std::string& entry) : fleet_(fleet) { fleet_.Began(entry); }
  ~FleetWork() { fleet_.Ended(); }
  FleetWork(const FleetWork&) = delete;
  FleetWork& operator=(const FleetWork&) = delete;

 private:
  ReleaseFleet& fleet_;
};

}  // namespace quarn::plugin
