// Plugin::Exec: the job driver wired to the real per-host worker and rollback.

#include <string>

#include "plugin/job.h"
#include "plugin/plugin.h"

namespace quarn::plugin {

Error Plugin::Exec() {
  return RunJob(
      *this,
      [](const Plugin& job, const std::string& host_entry, const std::string& local_archive) {
        return job.copyToHost(host_entry, local_archive);
      },
      [](const Plugin& job) { return job.removeAllDestFile(); });
}

}  // namespace quarn::plugin
