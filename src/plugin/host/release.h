#pragma once

// The atomic release: every target a link to a release folder beside it,
// moved in passes over the fleet. The stage pass (the fan-out's workers,
// through ReleaseStage) takes each target's lock, then uploads and unpacks
// into a new release folder on every host and leaves the live targets
// alone; only once every host has staged does the switch pass rename each
// target's prepared link over it, and only once every host has switched
// does the prune pass remove the old releases and release the locks. A
// failed stage removes the new release folders everywhere; a failed switch
// first points the switched targets back at their previous releases. The
// clean-ups run side by side over the hosts, their lines in host order.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/job/release_fleet.h"
#include "sshsession/exec/run.h"

namespace quarn::plugin {

struct Plugin;

// Runs one command on the host the stage is working on.
using CommandRunner = std::function<sshsession::RunResult(const std::string& command)>;

// Takes the lock of `layout`'s target on the host of `entry` for the job,
// as the stage does: a stale one taken over, with a line; one that another
// job holds fails the host, naming it; a login shell that is not a POSIX
// one fails the host before anything of the release runs there. The
// target goes into the fleet wherever the lock may be the job's, so that
// the clean-up releases it. Each error begins with `option` and ": ", and
// names `host`; *answer says what the target is once the lock is taken.
Error TakeReleaseLock(const Plugin& job, const std::string& entry, const std::string& host,
                      std::string_view option, const command::ReleaseLayout& layout,
                      const CommandRunner& run, command::LockAnswer* answer);
// The same from *result, what `cmd` gave when it ran once already (LockCmd's,
// or StageCmd's, which begins with it): after a stale lock's take-over
// `cmd` runs again, and *result is then its last result.
Error TakeReleaseLock(const Plugin& job, const std::string& entry, const std::string& host,
                      std::string_view option, const command::ReleaseLayout& layout,
                      const std::string& cmd, const CommandRunner& run,
                      sshsession::RunResult* result, command::LockAnswer* answer);

// One host's part of the stage pass, held by its worker for its whole run.
class ReleaseStage {
 public:
  ReleaseStage(const Plugin& job, const HostEntry& host);
  ~ReleaseStage();
  ReleaseStage(const ReleaseStage&) = delete;
  ReleaseStage& operator=(const ReleaseStage&) = delete;

  // Before the upload: refuses a Windows host, then runs each target's stage
  // command (command::StageCmd), in order: it takes the target's lock (a
  // stale one taken over, with a line; one that another job holds fails
  // the host, naming it), finds out what the target is, prepares its link
  // (which fails on a folder that takes no link or on a host whose mv
  // cannot rename onto a name) and makes its release folder. A login shell
  // that is not a POSIX one fails the host before anything of the release
  // runs there. Sets *folders to the new release folders, in the targets'
  // order, for the unpack. Where the last target's command may run beside
  // the upload (StageBesideUpload), it is not run but set in *beside, for
  // PrepareBeside; else *beside is empty.
  Error Prepare(std::string_view os_type, const CommandRunner& run,
                std::vector<command::Word>* folders, std::string* beside);

  // The last target's stage, as Prepare would have staged it (its lines
  // too), from the result of the command Prepare set in *beside, which
  // ran beside the upload or as a step of its own: nullopt where its end
  // was not reported, as it may have run.
  Error PrepareBeside(std::optional<sshsession::RunResult> ran, const CommandRunner& run);

  // The creation of target i's release folder, as its own command's result
  // would read; null before that target has staged.
  const sshsession::RunResult* Created(std::size_t i) const;

 private:
  // Target i's stage, from its stage command's first result.
  Error Stage(std::size_t i, sshsession::RunResult result, const CommandRunner& run);

  const Plugin& job_;
  const std::string entry_;
  const std::string host_;
  std::vector<command::ReleaseLayout> layouts_;                // the targets', in order
  std::vector<std::optional<sshsession::RunResult>> created_;  // see Created
};

// The switch pass over every host, once all have staged: renames each
// target's prepared link over it. Returns the first failure once no host is
// switching any more, or kHostsWait after it. Once every host has switched,
// the prune pass: each host's releases beyond the kept ones are removed
// (only those its manifest names, never the live, the previous or a newer
// one), the manifest is written anew, and the lock released; after a
// rollback's switch (Config.ReleaseRollback), only the locks go.
Error SwitchReleases(const Plugin& job);

// Once every host has switched: command.after, where it is set, on every
// host in each target (the live release), as many hosts at a time as the
// fan-out serves; each host runs it whatever another's gave. Returns the
// first failure in host order, and the hosts stay on the new release: a
// command cannot be taken back.
Error RunAfterCommands(const Plugin& job);

// The clean-up after a failed switch, within kCleanupBound: every target
// whose switch began goes back to what it was before, the new release and
// its links leave every target that is surely off it, and the locks go.
// Each host's lines say what its commands did, and its summary row the
// release it is on.
void SwitchBackReleases(const Plugin& job);

// When a signal cancels the job, in any pass: no lock is taken and no
// switch begins from now on; once the after commands have begun, nothing
// more; once the hosts at work have stopped, or at
// `until`, the same clean-up as after a failed switch, with its own
// kCleanupBound.
void CancelReleases(const Plugin& job, std::chrono::steady_clock::time_point until);

// After a failed stage: no lock is taken from now on; waits (until `until`)
// for the stage workers, then the same clean-up, which finds no switch to
// take back. A rollback's check made no release: its clean-up removes only
// the prepared links, and releases the locks.
void DiscardReleases(const Plugin& job, std::chrono::steady_clock::time_point until);

}  // namespace quarn::plugin
