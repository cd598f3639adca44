// Plugin::Exec: the job driver wired to the real per-host worker and rollback.

#include <string>

#include "plugin/job.h"
#include "plugin/plugin.h"

namespace quarn::plugin {

Error Plugin::Exec() {
  return RunJob(
      *this,
      {
          .worker = [](const Plugin& job, const std::string& host_entry,
                       const std::string& local_archive,
                       StepGate& gate) { return job.copyToHost(host_entry, local_archive, gate); },
          .rollback = [](const Plugin& job) { return job.removeAllDestFile(); },
          .remove_upload =
              [](const Plugin& job, const BegunUpload& upload) {
                return job.removeUploadedArchive(upload);
              },
      });
}

}  // namespace quarn::plugin
