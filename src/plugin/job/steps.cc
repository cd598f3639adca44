#include "plugin/job/steps.h"

#include <utility>

#include "plugin/fleet/cleanup.h"

namespace quarn::plugin {

void RemoveJobUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                      const std::vector<BegunUpload>& uploads, const UploadRemoval& remove) {
  RemoveUploads(
      std::move(gate), uploads,
      // A host whose upload is removed has its work taken back (summary::Record
      // keeps what it says of a host that had finished or was cancelled).
      [job, remove](const BegunUpload& upload) {
        Error err = remove(*job, upload);
        if (err.ok()) job->Summary->HostRolledBack(upload.host.entry);
        return err;
      },
      ThroughJumpHost(job->Config), job->DestFile);
}

}  // namespace quarn::plugin
