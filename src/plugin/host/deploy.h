#pragma once

// The deployment of one host: the per-host worker and the rollback's visit.

#include <string>
#include <vector>

#include "command/command.h"
#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The per-host worker for one host: deploys the local archive there and
// returns the first error it meets (empty when the host is done); the fan-out
// hands that error to Exec. It starts no step once the gate is closed, and
// records its upload there when its probe reached the host. When it fails
// (or is stopped), it leaves its connection in the gate for the clean-up.
Error copyToHost(const Plugin& job, const HostEntry& host, const std::string& local_archive,
                 StepGate& gate);

// The rollback's visit to a host whose worker left no connection: a probe of
// its own, then the archive's removal, its progress line held in *held.
// Where the host's shell cannot take the archive path, no upload can have
// begun, so there is nothing to remove.
Error cleanHost(const Plugin& job, const HostEntry& host, std::string* held);

// Argument list of the remote unpack command of the archive into the
// target with the tar program, each quoted for the host, program first
// (command::untarargs with the settings).
std::vector<std::string> buildUnTarArgs(const Plugin& job, const command::Word& tar,
                                        const command::Word& archive, const command::Word& target);

}  // namespace quarn::plugin
