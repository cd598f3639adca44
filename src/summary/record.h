#pragma once

// The record of one run for its job summary: how each host's part ended, how
// long it ran, the archive's size and the run's time. The job driver, its
// workers and the rollback report into one Record from their own threads.

#include <chrono>
#include <cstdint>
#include <functional>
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
  kFailed,      // its worker returned an error before the job had failed
  kRolledBack,  // unfinished or stopped, and the clean-up took its work back
  kStopped,     // another host's failure stopped it, and nothing needed taking back
  kCancelled,   // a signal cut its deployment short
};

struct HostRow {
  std::string host = {};     // the host entry as given
  std::string os_type = {};  // empty unless a probe reached the host
  Result result = Result::kNotReached;
  std::string error = {};              // kFailed only: the worker's error text
  std::optional<double> seconds = {};  // how long its deployment ran; none if it never began
  // With releases: the one the host's first target ends on (empty: none).
  std::optional<std::string> release = {};
};

// How the host's part ended, as the summary and the report write it:
// "deployed", "failed", "not reached" (a host never reached failed before it
// had an OS type; its error says why), "rolled back", "stopped" or
// "cancelled"; in a dry run (RunReport::dry_run) "would pass" for deployed
// and "would fail" for failed.
std::string_view ResultWord(const HostRow& row, bool dry_run);

// What the summary shows of one run.
struct RunReport {
  std::vector<HostRow> hosts = {};
  std::optional<std::uint64_t> archive_bytes = {};  // none before the archive was packed
  double seconds = 0;                               // the whole run
  std::string error = {};                           // the run's error text; empty on success
  // A dry run: a deployed host is one that would pass, a failed one one that
  // would fail.
  bool dry_run = false;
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
  // The run only checks the hosts (RunReport::dry_run).
  void SetDryRun();
  void HostStarted(const std::string& entry);
  void HostOsType(const std::string& entry, std::string_view os_type);
  // Deployed when err is empty, else failed with it; but a host that ends
  // with an error once the job has failed (JobFailed) was stopped by that
  // failure, or cut short once a signal cancelled the run (Cancelled), and
  // counts so whatever its error says (the rollback may have removed the
  // archive under its unpack).
  void HostEnded(const std::string& entry, const Error& err);
  // The job has failed on some host: every host still at work is stopped.
  void JobFailed();
  // Marks the host rolled back unless its deployment ended in success,
  // failure or cancellation.
  void HostRolledBack(const std::string& entry);
  // The release the host ends on.
  void HostRelease(const std::string& entry, const std::string& release);
  // A deployed or stopped host's release was taken back (a release's
  // clean-up): it counts as rolled back.
  void HostReverted(const std::string& entry);
  // A deployed host's part changed nothing before the job failed (a
  // rollback's check passed, but no switch followed): it counts as stopped.
  void HostUntouched(const std::string& entry);

  // The run was cancelled with err: from now on its report ends with err,
  // whatever error the job itself ends with (such as that of the tar the
  // cancellation ended).
  void Cancelled(const Error& err);

  // The run so far, ended with run_error (or the cancellation's error); a
  // host still running counts its time up to now, and once the run was
  // cancelled, a host that began and had not ended counts as cancelled.
  RunReport Snapshot(const Error& run_error) const;

  // Calls write with the run's Snapshot for the first caller only: the
  // job's end or a signal that cancels it, whichever comes first. A later
  // caller returns once that write is over, so a thread that ends the
  // process after its call never cuts the write short.
  void ReportOnce(const Error& run_error, const std::function<void(const RunReport&)>& write);

 private:
  using Clock = std::chrono::steady_clock;
  struct Host {
    HostRow row = {};
    std::optional<Clock::time_point> started = {};
    std::optional<Clock::time_point> ended = {};
  };
  Host* Find(const std::string& entry) REQUIRES(mutex_);

  const Clock::time_point start_ = Clock::now();
  mutable sync::Mutex mutex_;
  std::vector<Host> hosts_ GUARDED_BY(mutex_);
  std::optional<std::uint64_t> archive_bytes_ GUARDED_BY(mutex_);
  std::optional<Error> cancelled_ GUARDED_BY(mutex_);
  bool job_failed_ GUARDED_BY(mutex_) = false;
  bool dry_run_ GUARDED_BY(mutex_) = false;
  sync::Mutex report_mutex_;  // held for the whole write
  bool reported_ GUARDED_BY(report_mutex_) = false;
};

}  // namespace quarn::summary
