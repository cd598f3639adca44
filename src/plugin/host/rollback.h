#pragma once

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The rollback: removes the uploaded archive from every host of the job's
// host list (Plugin::Hosts), as many at once as the job serves
// (HostsServedAtOnce), over the connection that the host's worker left in
// the gate when it stopped on a failure, or else over one of its own. Their progress lines go out
// in host order, each host's once it and every host before it are done.
// Returns the failure of the first host in that order that failed.
Error removeAllDestFile(const Plugin& job, StepGate& gate);

}  // namespace quarn::plugin
