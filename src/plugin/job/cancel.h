#pragma once

// Ending a job early because a signal cancels it.

#include <functional>
#include <memory>
#include <string>

#include "error/error.h"
#include "plugin/fleet/step_gate.h"
#include "plugin/job/plugin.h"
#include "plugin/job/steps.h"
#include "summary/reports.h"

namespace quarn::plugin {

// Makes the job that RunJob runs now the one CancelJob ends: its gate, its
// removal, its summary record and the files of its reports at the start, whether it is packing (so
// that CancelJob can let the packing step clean up after the tar it ended),
// its snapshot once the fan-out is about to begin, with the clean-up of its
// releases when it has them.
void TrackRunningJob(std::shared_ptr<StepGate> gate, UploadRemoval remove,
                     std::shared_ptr<summary::Record> summary, summary::ReportFiles reports);
void TrackPacking(bool packing);
void TrackRunningSnapshot(std::shared_ptr<const Plugin> job, ReleaseCancel cancel_releases);

// Creates the local archive (or a dry run's listing of it) at path with
// `create` and makes it a file that CancelJob removes, under the lock
// CancelJob takes: the file is made before a cancellation, which then
// removes it, or not at all (once a signal has cancelled the job this
// returns CancelledError). RemoveLocalArchive removes them when the job
// ends.
Error TrackLocalArchive(const std::string& path, const std::function<Error()>& create);
// Removes the files that TrackLocalArchive made, unless CancelJob has.
void RemoveLocalArchive();

// The error of a job cancelled by `signal`: "cancelled by SIGTERM".
Error CancelledError(int signal);

// Cancels the job running in this process because of `signal`: closes its
// gate, so no host starts another step; removes the local archive (an upload
// still reading it keeps its open file); ends the local packing (for good:
// no program starts after it); prints the error line of CancelledError; and
// removes the archive from every host whose upload had begun, within
// kCleanupBound of their start, while the job's releases are cleaned up
// (their clean-up waits kHostsWait at most for the hosts at work and has
// kCleanupBound after that); then writes the job summary unless the job
// wrote it. The caller ends the process afterwards.
void CancelJob(int signal);

}  // namespace quarn::plugin
