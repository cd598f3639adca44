#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/plugin.h"
#include "plugin/step_gate.h"

namespace quarn::plugin {

// The worker run for one host entry. Exec passes the real one; tests pass
// stand-ins.
using HostWorker = std::function<Error(const Plugin& job, const std::string& host_entry,
                                       const std::string& local_archive, StepGate& gate)>;

// How many of `hosts` hosts the job serves at once: all of them, unless the
// descriptors and threads the process may still have, or the most that one
// process serves well, allow fewer (see fanout.cc for the sums). Raises the
// soft descriptor limit to the hard one first. Called again for a clean-up,
// it counts what the running hosts hold already. When not even one host
// fits, *none_fits says which limit stops it, and the result is 1.
std::size_t HostsAtOnce(const Plugin& job, std::size_t hosts, Error* none_fits);

// Runs worker once per entry, at most `at_once` at a time, the entries in
// list order as workers come free, and waits for the first error a worker
// reports or for all to finish; empty when all succeeded. Once the gate is
// closed, no entry not yet begun is begun. Returns without waiting for the
// other workers: they keep the job snapshot and the gate alive and are cut
// off when the process ends.
Error FanOut(std::shared_ptr<const Plugin> job, const std::vector<std::string>& host_entries,
             const std::string& local_archive, const HostWorker& worker,
             std::shared_ptr<StepGate> gate, std::size_t at_once);

}  // namespace quarn::plugin
