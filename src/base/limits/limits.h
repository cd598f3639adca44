#pragma once

// How many more descriptors and threads this process may have before the
// system refuses them: its resource limits and the pids cgroups it is in.
// The fan-out sizes the number of hosts it serves at once from these.

#include <cstdint>
#include <limits>
#include <string>

namespace quarn::limits {

inline constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Room left under the tightest of the limits looked at.
struct Room {
  std::uint64_t count = kUnlimited;  // how many more may be opened or started
  std::string limit;                 // that limit in words, e.g. "RLIMIT_NOFILE 1024"; empty when
                                     // nothing limits
};

// Raises the soft RLIMIT_NOFILE to the hard one: the default soft limit of
// 1,024 exists for programs that still use select(), and this one polls.
// Programs started afterwards inherit the raised limit.
void RaiseDescriptorLimit();

// Descriptors that can still be opened: the soft RLIMIT_NOFILE less the
// descriptors open now.
Room Descriptors();

// Threads that can still be started (a thread counts as a process for these
// limits): the least of RLIMIT_NPROC less the threads of this user (root is
// exempt from it), the kernel's threads-max and pid_max less the tasks
// running now, and CgroupPidsRoom for this process.
Room Threads();

// The least of pids.max less pids.current over the pids cgroup that
// proc_self_cgroup (the text of /proc/self/cgroup) names and every cgroup
// above it, cgroup v2 and v1 alike, found through mountinfo (the text of
// /proc/self/mountinfo). root is put in front of every path read, for tests;
// "" for the real system.
Room CgroupPidsRoom(const std::string& proc_self_cgroup, const std::string& mountinfo,
                    const std::string& root);

}  // namespace quarn::limits
