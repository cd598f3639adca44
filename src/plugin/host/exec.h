#pragma once

#include "error/error.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Runs the whole job: the driver (RunJob) with the per-host worker, the
// rollback, the removal of a begun upload and the release passes over SSH.
// Empty on success.
Error Exec(Plugin& job);

}  // namespace quarn::plugin
