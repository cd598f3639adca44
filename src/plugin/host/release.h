#pragma once

// The atomic release: every target a link to a release folder beside it,
// moved in two passes over the fleet. The stage pass (the fan-out's workers,
// through ReleaseStage) uploads and unpacks into a new release folder on
// every host and leaves the live targets alone; only once every host has
// staged does the switch pass rename each target's prepared link over it.
// A failed stage removes the new release folders everywhere; a failed switch
// first points the switched targets back at their previous releases.

#include <chrono>
#include <functional>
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

// One host's part of the stage pass, held by its worker for its whole run.
class ReleaseStage {
 public:
  ReleaseStage(const Plugin& job, const HostEntry& host);
  ~ReleaseStage();
  ReleaseStage(const ReleaseStage&) = delete;
  ReleaseStage& operator=(const ReleaseStage&) = delete;

  // Before the upload: refuses a Windows host, finds out what each target is
  // and prepares its link (which fails on a folder that takes no link or on
  // a host whose mv cannot rename onto a name). Sets *folders to the new
  // release folders, in the targets' order, for the unpack.
  Error Prepare(std::string_view os_type, const CommandRunner& run,
                std::vector<command::Word>* folders);

 private:
  const Plugin& job_;
  const std::string entry_;
  const std::string host_;
};

// The switch pass over every host, once all have staged: renames each
// target's prepared link over it and prunes the host's old releases. Returns
// the first failure once no host is switching any more.
Error SwitchReleases(const Plugin& job);

// After a failed switch: points every switched target back at what it was
// before, then removes the new release and its links from every host.
void SwitchBackReleases(const Plugin& job);

// When a signal cancels the job, in either pass: no switch begins from now
// on; once the hosts at work have stopped (or at `until`), every switched
// target goes back as after a failed switch, and the new release leaves
// every host.
void CancelReleases(const Plugin& job, std::chrono::steady_clock::time_point until);

// After a failed stage: waits (until `until`) for the stage workers, then
// removes the new release and its links from every host that began.
void DiscardReleases(const Plugin& job, std::chrono::steady_clock::time_point until);

}  // namespace quarn::plugin
