#pragma once

// The job driver: Plugin::Exec's steps with the per-host worker, the rollback
// and the removal of one host's upload given, so that it runs without SSH.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// The worker run for one host entry. Exec passes the real one; tests pass
// stand-ins.
using HostWorker = std::function<Error(const Plugin& job, const std::string& host_entry,
                                       const std::string& local_archive, StepGate& gate)>;

// The rollback over all hosts, and the removal of the archive from one host
// whose upload had begun (no progress line). Exec passes the real ones; tests
// pass stand-ins.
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
};

struct JobSteps {
  HostWorker worker;
  Rollback rollback;
  UploadRemoval remove_upload;
  ReleaseSteps release = {};
};

// Exec's steps with the worker, rollback and removal given: checks, archive
// name, local packing, fan-out and outcome; then, whatever the outcome, the
// job summary from job.Summary (summary/step_summary.h). Sets job.DestFile.
// After any failure it closes the gate, so no host starts another step.
// After an upload failure it then removes the archive from every host whose
// upload had begun (see RemoveUploads); after any other failure it runs the
// rollback and then removes the archive once more from the hosts whose
// upload was still running when the job failed; then it returns the failure. Once a signal has
// cancelled the job (CancelJob) it prints no outcome and returns CancelledError.
// With releases (Config.ReleaseKeep above 0) the fan-out is the stage pass:
// after its success the switch pass runs, and a failed switch is switched
// back; after a failed stage, the failure's clean-up ends with the removal
// of the new releases.
Error RunJob(Plugin& job, const JobSteps& steps);

// RemoveUploads (fleet/cleanup.h) for the job snapshot `job`, with `remove`.
void RemoveJobUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                      const std::vector<BegunUpload>& uploads, const UploadRemoval& remove);

}  // namespace quarn::plugin
