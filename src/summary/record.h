#pragma once

// The record of one run for its job summary: how each host's part ended, how
// long it ran, the archive's size and the run's time. The job driver, its
// workers and the rollback report into one Record from their own threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "sync/mutex.h"

namespace quarn::summary {

// How one host's part of the run ended.
enum class Result {
  kNotReached,  // its deployment had not finished when the run ended
  kDeployed,
  kFailed,      // its worker returned an error
  kRolledBack,  // unfinished, and the rollback removed the archive there
};

struct HostRow {
  std::string host = {};     // the host entry as given
  std::string os_type = {};  // empty until the host was probed
  Result result = Result::kNotReached;
  std::string error = {};              // kFailed only: the worker's error text
  std::optional<double> seconds = {};  // how long its deployment ran; none if it never began
};

// What the summary shows of one run.
struct RunReport {
  std::vector<HostRow> hosts = {};
  std::optional<std::uint64_t> archive_bytes = {};  // none before the archive was packed
  double seconds = 0;                               // the whole run
  std::string error = {};                           // the run's error text; empty on success
};

// Collects a run as it happens. Every method may be called from any thread.
// Reports for a host entry that SetHosts did not name are ignored; an entry
// named twice has one row.
class Record {
 public:
  // The run's clock starts here.
  Record() = default;

  void SetHosts(const std::vector<std::string>& entries);
  void SetArchiveSize(std::uint64_t bytes);
  void HostStarted(const std::string& entry);
  void HostOsType(const std::string& entry, std::string_view os_type);
  // Deployed when err is empty, else failed with it.
  void HostEnded(const std::string& entry, const Error& err);
  // Marks the host rolled back unless its deployment ended already.
  void HostRolledBack(const std::string& entry);

  // The run so far, ended with run_error; a host still running counts its
  // time up to now.
  RunReport Snapshot(const Error& run_error) const;

  // True for the first call only: the run's summary is written by the first
  // to ask, the job's end or a signal that cancels it, never twice.
  bool ClaimSummary() { return !summary_claimed_.exchange(true); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Host {
    HostRow row = {};
    std::optional<Clock::time_point> started = {};
    std::optional<Clock::time_point> ended = {};
  };
  Host* Find(const std::string& entry) REQUIRES(mutex_);

  const Clock::time_point start_ = Clock::now();
  std::atomic<bool> summary_claimed_{false};
  mutable sync::Mutex mutex_;
  std::vector<Host> hosts_ GUARDED_BY(mutex_);
  std::optional<std::uint64_t> archive_bytes_ GUARDED_BY(mutex_);
};

}  // namespace quarn::summary
