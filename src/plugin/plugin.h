#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "plugin/config.h"
#include "sshsession/config.h"

namespace quarn::plugin {

// The program's version, shown by the version line and by the job.
inline constexpr const char* kVersion = "1.8.0";

// One transfer job: the settings and the archive it deploys.
struct Plugin {
  plugin::Config Config;
  // Empty at start; the archive's file name once drawn; from the end of the
  // local packing on, the remote archive path.
  std::string DestFile;

  // Runs the whole job; empty on success.
  Error Exec();
};

}  // namespace quarn::plugin
