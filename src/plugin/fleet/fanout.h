#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/step_gate.h"

namespace quarn::plugin {

// The work on one host, run on a thread of the fan-out. The caller's closure
// holds what the work needs (the job snapshot, the local archive).
using HostTask = std::function<Error(const HostEntry& host, StepGate& gate)>;

// How many of `hosts` hosts the job serves at once: all of them, unless the
// descriptors and threads the process may still have, or the most that one
// process serves well, allow fewer (see fanout.cc for the sums); a host
// reached through a jump host (`jumped`) holds more. Raises the soft
// descriptor limit to the hard one first. Called again for a clean-up, it
// counts what the running hosts hold already. When not even one host fits,
// *none_fits says which limit stops it, and the result is 1.
std::size_t HostsAtOnce(bool jumped, std::size_t hosts, Error* none_fits);

// Runs work, with the failures that reach it as exceptions (memory, or a
// thread the system refused) turned into its error: every task run on the
// threads of a HostPool goes through this, since a task must not throw.
Error CatchResourceFailure(const std::function<Error()>& work);

// Runs task once per host, at most `at_once` at a time, the hosts in list
// order as threads come free, and waits for the first error a task
// reports or for all to finish; empty when all succeeded. Once the gate is
// closed, no host not yet begun is begun. Returns without waiting for the
// other tasks: they keep the task (with what it holds) and the gate alive
// and are cut off when the process ends.
Error FanOut(const std::vector<HostEntry>& hosts, const HostTask& task,
             std::shared_ptr<StepGate> gate, std::size_t at_once);

}  // namespace quarn::plugin
