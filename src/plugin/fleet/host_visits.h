#pragma once

// Visits of many hosts side by side on a HostPool, their progress lines
// written in host order: the rollback's and the release's clean-ups and
// prune.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "error/error.h"

namespace quarn::plugin {

// One host's visit, by its index: appends its progress lines to *held. Runs
// on a pool thread; it must not throw (see CatchResourceFailure).
using HostVisitTask = std::function<void(std::size_t host, std::string* held)>;

// Runs visit for the hosts 0 to count - 1, at most `at_once` at a time,
// and writes each host's held lines to standard output once it and every
// host before it are done. With `until`, it waits no longer than that:
// a host not done by then has late(host) written in its place (nothing when
// that is empty), and its visit is left to run to the end of the process.
// Fails when not one thread could start; then no visit ran.
Error VisitHosts(std::size_t count, std::size_t at_once, HostVisitTask visit,
                 std::optional<std::chrono::steady_clock::time_point> until,
                 const std::function<std::string(std::size_t host)>& late);

}  // namespace quarn::plugin
