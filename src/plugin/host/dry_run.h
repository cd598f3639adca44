#pragma once

// The dry run on one host: what a deployment would meet there, found with
// read-only commands only.

#include <optional>
#include <string>
#include <vector>

#include "command/command.h"
#include "command/dry_run.h"
#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/archive_listing.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The dry run of one host: connects (the host key checked, the login
// made), probes the OS type, and on a Unix-like host runs one read-only
// check (command::DryRunCheckCmd) of tar.exec, scp, the upload's folder and
// the folders each target needs; then writes the host's lines in one piece:
// its OS type, a line for the upload and one for each target, each ending
// in "ok" or in "would fail: " and why. Returns the host's faults in one
// error, empty when the host would pass. A host it cannot reach fails with
// the connection's error; a Windows host fails with "dry run does not check
// Windows hosts", as the command interpreter has no read-only test of write
// access or free space. Nothing is sent once the gate is closed.
Error DryRunHost(const Plugin& job, const HostEntry& host, const PackedArchive& packed,
                 StepGate& gate);

// The paths the check looks at for one target.
struct TargetPaths {
  command::Word target;  // the target (with releases, the link)
  // With rm or releases: the folder that holds the target, where rm
  // removes it and a release makes its links.
  std::optional<command::Word> parent;
  // With releases: the folder of the target's releases, where it unpacks.
  std::optional<command::Word> releases;
};

// The paths of each target, as the deployment would use them; fails where
// the deployment would, before any command: on a value the host's shell
// cannot take, or a target a release cannot replace.
Error PathsToCheck(const Plugin& job, std::vector<TargetPaths>* targets);

// The check's paths in order: the remote archive, then each target's.
std::vector<command::Word> CheckedPaths(const command::Word& archive,
                                        const std::vector<TargetPaths>& targets);

// What a dry run found on one host.
struct HostPlan {
  std::string lines;                // progress lines of the host, each ended by a line feed
  std::vector<std::string> faults;  // none when the host would pass
};

// What the check of the paths says a deployment of `packed` would meet
// there. The room counted on a file system is all that would be put there:
// the archive, and the unpacked archive once for every target on it;
// nothing that the deployment would free (files it replaces, a target rm
// removes) is counted off.
HostPlan PlanHost(const Plugin& job, const std::string& host, const PackedArchive& packed,
                  const command::Word& archive, const std::vector<TargetPaths>& targets,
                  const command::CheckReport& report);

}  // namespace quarn::plugin
