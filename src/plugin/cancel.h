#pragma once

// Ending a job early without leaving archives behind: after a failed upload,
// and when a signal cancels the job.

#include <chrono>
#include <memory>
#include <vector>

#include "error/error.h"
#include "plugin/job.h"
#include "plugin/plugin.h"
#include "plugin/step_gate.h"

namespace quarn::plugin {

// The longest a clean-up takes, counted from the start of its removals:
// CI runners kill a job about 10 s after they ask it to stop.
inline constexpr std::chrono::seconds kCleanupBound{5};

// Removes the archive from the host of every upload, as many at once as the
// fan-out allows beside the hosts still running (HostsAtOnce), the uploads
// in the order they began, each over the connection that the host's worker
// left in the gate or else with `remove`, and waits until every removal is done or
// kCleanupBound has passed since its threads started; removals still
// running or waiting then are left to the end of the process. Each removal
// starts once its upload has ended, or has run long enough that the remote
// side surely holds the file. Failures, and removals not done in time, go
// to the dated log on standard error, in the order the uploads began.
void RemoveUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                   const std::vector<BegunUpload>& uploads, const UploadRemoval& remove);

// Makes the job that RunJob runs now the one CancelJob ends: its gate, its
// removal and its summary record at the start, whether it is packing (so
// that CancelJob can let the packing step clean up after the tar it ended),
// its snapshot once the fan-out is about to begin, with the clean-up of its
// releases when it has them.
void TrackRunningJob(std::shared_ptr<StepGate> gate, UploadRemoval remove,
                     std::shared_ptr<summary::Record> summary);
void TrackPacking(bool packing);
void TrackRunningSnapshot(std::shared_ptr<const Plugin> job, ReleaseCancel cancel_releases);

// The error of a job cancelled by `signal`: "cancelled by SIGTERM".
Error CancelledError(int signal);

// Cancels the job running in this process because of `signal`: closes its
// gate, so no host starts another step; ends the local packing (for good:
// no program starts after it); prints the error line of CancelledError; and
// removes the archive from every host whose upload had begun, within
// kCleanupBound of their start, while the job's releases are cleaned up
// (waited for until kCleanupBound after the clean-up began); then writes the job summary unless the
// job wrote it. The caller ends the process afterwards.
void CancelJob(int signal);

}  // namespace quarn::plugin
