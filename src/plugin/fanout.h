#pragma once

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

// Runs worker once per entry, each in a thread of its own, all at once, and
// waits for the first error a worker reports or for all to finish; empty when
// all succeeded. Returns without waiting for the other workers: they keep the
// job snapshot and the gate alive and are cut off when the process ends.
Error FanOut(std::shared_ptr<const Plugin> job, const std::vector<std::string>& host_entries,
             const std::string& local_archive, const HostWorker& worker,
             std::shared_ptr<StepGate> gate);

}  // namespace quarn::plugin
