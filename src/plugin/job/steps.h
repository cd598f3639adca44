#pragma once

// The steps a job is run with: the per-host worker, the rollback, the
// removal of a begun upload and the release passes. Exec passes the real
// ones, over SSH; tests pass stand-ins.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/archive_listing.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The worker run for one host entry.
using HostWorker = std::function<Error(const Plugin& job, const HostEntry& host,
                                       const std::string& local_archive, StepGate& gate)>;

// The dry run on one host, with what the archive holds: the host's faults
// in one error, empty when the host would pass.
using DryRunWorker = std::function<Error(const Plugin& job, const HostEntry& host,
                                         const PackedArchive& packed, StepGate& gate)>;

// The rollback over all hosts, and the removal of the archive from one host
// whose upload had begun (no progress line).
using Rollback = std::function<Error(const Plugin& job, StepGate& gate)>;
using UploadRemoval = std::function<Error(const Plugin& job, const BegunUpload& upload)>;
// The clean-up of a job's releases when a signal cancels it, done by `until`.
using ReleaseCancel =
    std::function<void(const Plugin& job, std::chrono::steady_clock::time_point until)>;

// The atomic release's passes after the stage (release.h), used when the
// job has releases.
struct ReleaseSteps {
  std::function<Error(const Plugin& job)> switch_all;
  std::function<void(const Plugin& job)> switch_back;
  std::function<void(const Plugin& job, std::chrono::steady_clock::time_point until)> discard;
  ReleaseCancel cancel;  // run by CancelJob
  // Once every host has switched: command.after on every host; none set
  // runs nothing.
  std::function<Error(const Plugin& job)> after = nullptr;
  // A rollback on demand's check on one host (Config.ReleaseRollback), run
  // by the fan-out in place of the worker; its switch is switch_all's.
  std::function<Error(const Plugin& job, const HostEntry& host, StepGate& gate)> check_rollback =
      nullptr;
};

// The check of the job's keys, the last of the settings checks; none when
// null.
using KeyCheck = std::function<Error(const Plugin& job)>;

struct JobSteps {
  HostWorker worker;
  Rollback rollback;
  UploadRemoval remove_upload;
  ReleaseSteps release = {};
  KeyCheck check_keys = nullptr;
  DryRunWorker dry_run = nullptr;  // run on every host instead of worker with Config.DryRun
};

// RemoveUploads (fleet/cleanup.h) for the job snapshot `job`, with `remove`.
void RemoveJobUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                      const std::vector<BegunUpload>& uploads, const UploadRemoval& remove);

}  // namespace quarn::plugin
