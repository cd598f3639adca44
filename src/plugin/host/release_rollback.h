#pragma once

// A rollback on demand (release.rollback): every host's targets switched
// back to the release before the live one, in an atomic release's passes
// (release.h). Its check pass, here, runs in place of the stage: on every
// host the OS probe, then for each target its lock taken as the stage
// takes it, the release before the live one found in the releases folder,
// and the link to it prepared. Only once every host has passed does the
// release's switch pass run (SwitchReleases, with its failure handling,
// switch-back and cancellation); then the locks go, and no release is
// removed, so a later deploy rolls forward as any deploy does.

#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// One host's check, run by the fan-out on each host. A host that cannot be
// reached, a Windows host, a login shell that is no POSIX one, a lock that
// another job holds, and a target that is no link into its releases folder
// or has no release before its live one fail the host; the error begins
// with "release.rollback: " and names the host (and the target). Each line
// it writes, `roll back to release NAME for TARGET`, comes before the
// target's link is prepared.
Error CheckRollbackHost(const Plugin& job, const HostEntry& host, StepGate& gate);

}  // namespace quarn::plugin
