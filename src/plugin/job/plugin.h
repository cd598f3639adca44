#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/shared.h"
#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/kept_links.h"
#include "plugin/job/config.h"
#include "summary/record.h"
#include "version/version.h"

namespace quarn::plugin {

class ReleaseFleet;

// The program's version, shown by the version line and by the job.
inline constexpr const char* kVersion = QUARN_VERSION;

// One transfer job: the settings and the archive it deploys. Exec
// (host/exec.h) runs it; the steps it goes through take it as their first
// argument.
struct Plugin {
  plugin::Config Config;
  // Empty at start; the archive's file name once drawn; from the end of the
  // local packing on, the remote archive path. Read-only while workers run.
  std::string DestFile;
  // Empty at start; the host list (hostEntries) once the driver has begun,
  // built there once. Read-only while workers run.
  std::vector<HostEntry> Hosts = {};
  // How the run went on each host, for the job summary. Copies of the job
  // share it, so the workers' snapshot reports into the same record.
  std::shared_ptr<summary::Record> Summary = std::make_shared<summary::Record>();
  // The atomic release's state (release_fleet.h), shared the same way; null
  // unless Config.ReleaseKeep is above 0. Set by the driver with the archive.
  std::shared_ptr<ReleaseFleet> Releases = nullptr;
  // Config.ReleaseShared as read by the checks (command::ParseSharedPaths),
  // in its order; empty without it.
  std::vector<command::SharedPath> SharedPaths = {};
  // Each host's connection kept between the release's passes
  // (fleet/kept_links.h), shared the same way; null unless Releases is set.
  // Set with it; the driver turns keeping on where every host is served at
  // once.
  std::shared_ptr<KeptLinks> Links = nullptr;
  // The known_hosts files and known-hosts lines, read by the first
  // connection that judges a host key by them and shared by all the job's
  // connections (each reading them again cost 15 ms of CPU for 10,000
  // hashed lines). Set by Exec; null = each connection reads them itself.
  std::shared_ptr<sshsession::SharedKnownHosts> KnownHosts = nullptr;
  // For each option (by long name) whose value came from a variable set to
  // the empty string, what the settings checks' errors say of it:
  // "SSH_HOST is set but empty and hides INPUT_HOST".
  std::map<std::string, std::string> EmptyVariables = {};
  // The environment variables that hold secrets (those of the secret
  // options: passwords, keys, passphrases), which the local tar and its
  // compressor are not given.
  std::vector<std::string> SecretVariables = {};
};

// The remote archive path (DestFile) as a word for the shell of a host of
// the given OS type; an error when that shell cannot take it.
Error ArchiveWord(const Plugin& job, std::string_view os_type, command::Word* word);

}  // namespace quarn::plugin
