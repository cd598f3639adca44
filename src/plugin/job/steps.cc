#include "plugin/job/steps.h"

#include <utility>

#include "plugin/fleet/cleanup.h"

namespace quarn::plugin {

void RemoveJobUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                      const std::vector<BegunUpload>& uploads, const UploadRemoval& remove) {
  RemoveUploads(
      std::move(gate), uploads,
      [job, remove](const BegunUpload& upload) { return remove(*job, upload); },
      ThroughJumpHost(job->Config), job->DestFile);
}

}  // namespace quarn::plugin
