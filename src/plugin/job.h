#pragma once

// The job driver's parts that need no SSH: cleaning and expanding the source
// list, the fan-out over the hosts and the outcome lines. Plugin::Exec wires
// them to the per-host worker and the rollback.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "plugin/plugin.h"
#include "plugin/step_gate.h"

namespace quarn::plugin {

// The source list expanded against the local file system.
struct SourceLists {
  std::vector<std::string> Exclusions;  // from patterns written "!pattern"
  std::vector<std::string> Inclusions;
};

// Expands each pattern in order; a malformed one gets the glob error line on
// standard output and adds nothing. Expects entries cleaned by trimValues.
SourceLists globList(const std::vector<std::string>& patterns);

// The worker run for one host entry, the rollback over all hosts, and the
// removal of the archive from one host whose upload had begun (no progress
// line). Exec passes the real ones; tests pass stand-ins.
using HostWorker = std::function<Error(const Plugin& job, const std::string& host_entry,
                                       const std::string& local_archive, StepGate& gate)>;
using Rollback = std::function<Error(const Plugin& job)>;
using UploadRemoval = std::function<Error(const Plugin& job, const BegunUpload& upload)>;

struct JobSteps {
  HostWorker worker;
  Rollback rollback;
  UploadRemoval remove_upload;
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
Error RunJob(Plugin& job, const JobSteps& steps);

// Runs worker once per entry, each in a thread of its own, all at once, and
// waits for the first error a worker reports or for all to finish; empty when
// all succeeded. Returns without waiting for the other workers: they keep the
// job snapshot and the gate alive and are cut off when the process ends.
Error FanOut(std::shared_ptr<const Plugin> job, const std::vector<std::string>& host_entries,
             const std::string& local_archive, const HostWorker& worker,
             std::shared_ptr<StepGate> gate);

// The error line, line feed included; red when colour is true.
std::string ErrorLine(const Error& err, bool colour);

// Whether the error line is coloured now: standard output was a terminal and
// TERM was not "dumb" at program start, and NO_COLOR is unset or empty now.
bool ColourOn();

}  // namespace quarn::plugin
