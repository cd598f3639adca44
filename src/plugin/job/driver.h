#pragma once

// The job driver: Exec's steps with the per-host worker, the rollback
// and the removal of one host's upload given, so that it runs without SSH.

#include "error/error.h"
#include "plugin/job/plugin.h"
#include "plugin/job/steps.h"

namespace quarn::plugin {

// Exec's steps with the worker, rollback and removal given: checks, archive
// name, local packing, fan-out and outcome; then, whatever the outcome, the
// local archive's removal and the run's reports from job.Summary to the job
// summary and the report files (summary/reports.h). Sets job.DestFile.
// After any failure it closes the gate, so no host starts another step.
// After an upload failure it then removes the archive from every host whose
// upload had begun (see RemoveUploads); after any other failure it runs the
// rollback and then removes the archive once more from the hosts whose
// upload was still running when the job failed; then it returns the failure. Once a signal has
// cancelled the job (CancelJob) it prints no outcome and returns CancelledError.
// With releases (Config.ReleaseKeep above 0) the fan-out is the stage pass:
// after its success the switch pass runs, and a failed switch is switched
// back; after a failed stage, the failure's clean-up ends with the removal
// of the new releases. A rollback on demand (Config.ReleaseRollback) packs
// nothing and runs the release's check_rollback on every host in place of
// the worker, then the switch pass as a deploy's; a failed check removes
// no archive, and its clean-up only releases the locks.
Error RunJob(Plugin& job, const JobSteps& steps);

}  // namespace quarn::plugin
