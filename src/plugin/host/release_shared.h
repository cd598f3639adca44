#pragma once

// A release's shared paths on one host (release.shared, command/shared.h):
// linked into each new release in the stage, taken back by the clean-up
// where the target went back to its previous release, and pointed right
// once a real folder has moved into its release.

#include <cstddef>
#include <string>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/host/release.h"
#include "plugin/job/plugin.h"
#include "plugin/job/release_fleet.h"

namespace quarn::plugin {

// In the stage, once the host's target number `target` is unpacked into its
// new release: links every shared path into it (LinkSharedCmd), and records
// in the fleet what it did, for the clean-up. Each path that moved from the
// live site or was made gets a line, and every link one. A path the host
// cannot provide fails the host, naming it, the target, the path and where
// it was looked for:
//   release.shared: web1: target site: shared file .env is missing: put it
//   in ./.site.shared/.env (looked there and in site/.env)
Error LinkSharedPaths(const Plugin& job, const HostEntry& host, std::size_t target,
                      const CommandRunner& run);

// A command of the clean-up or the prune on the shared paths, with the lines
// it says once it has succeeded and what it does, for its error line.
struct SharedStep {
  std::string cmd;  // empty: nothing to do
  std::vector<std::string> lines = {};
  std::string what = {};
};

// For a target back on its previous release: the copies that moved go back
// to the live site, and the shared folders the stage made go where empty
// (RestoreSharedCmd), each copy with its line, "move shared SHARED back to
// LIVE".
SharedStep RestoreShared(const ReleaseFleet::Target& target);

// After a good switch of a target whose real folder moved into its release:
// the links left there point at the shared folder from their new place
// (RepointSharedCmd).
SharedStep RepointShared(const ReleaseFleet::Target& target);

}  // namespace quarn::plugin
