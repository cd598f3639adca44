#include "summary/record.h"

namespace quarn::summary {
namespace {

double SecondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string_view ResultWord(const HostRow& row, bool dry_run) {
  switch (row.result) {
    case Result::kDeployed:
      return dry_run ? "would pass" : "deployed";
    case Result::kFailed:
      if (row.os_type.empty()) return "not reached";
      return dry_run ? "would fail" : "failed";
    case Result::kRolledBack:
      return "rolled back";
    case Result::kStopped:
      return "stopped";
    case Result::kCancelled:
      return "cancelled";
    case Result::kNotReached:
      break;
  }
  return "not reached";
}

Record::Host* Record::Find(const std::string& entry) {
  for (Host& host : hosts_) {
    if (host.row.host == entry) return &host;
  }
  return nullptr;
}

void Record::SetHosts(const std::vector<std::string>& entries) {
  sync::MutexLock lock(&mutex_);
  hosts_.clear();
  for (const std::string& entry : entries) {
    if (Find(entry) == nullptr) hosts_.push_back(Host{.row = {.host = entry}});
  }
}

void Record::SetArchiveSize(std::uint64_t bytes) {
  sync::MutexLock lock(&mutex_);
  archive_bytes_ = bytes;
}

void Record::SetDryRun() {
  sync::MutexLock lock(&mutex_);
  dry_run_ = true;
}

void Record::HostStarted(const std::string& entry) {
  sync::MutexLock lock(&mutex_);
  if (Host* host = Find(entry)) host->started = Clock::now();
}

void Record::HostOsType(const std::string& entry, std::string_view os_type) {
  sync::MutexLock lock(&mutex_);
  if (Host* host = Find(entry)) host->row.os_type = os_type;
}

void Record::HostEnded(const std::string& entry, const Error& err) {
  sync::MutexLock lock(&mutex_);
  Host* host = Find(entry);
  if (host == nullptr) return;
  host->ended = Clock::now();
  if (err.ok()) {
    host->row.result = Result::kDeployed;
  } else if (cancelled_) {
    host->row.result = Result::kCancelled;
  } else if (job_failed_) {
    // The clean-up may have visited it first.
    if (host->row.result != Result::kRolledBack) host->row.result = Result::kStopped;
  } else {
    host->row.result = Result::kFailed;
    host->row.error = err.text();
  }
}

void Record::JobFailed() {
  sync::MutexLock lock(&mutex_);
  job_failed_ = true;
}

void Record::HostRolledBack(const std::string& entry) {
  sync::MutexLock lock(&mutex_);
  Host* host = Find(entry);
  if (host != nullptr &&
      (host->row.result == Result::kNotReached || host->row.result == Result::kStopped)) {
    host->row.result = Result::kRolledBack;
  }
}

void Record::HostRelease(const std::string& entry, const std::string& release) {
  sync::MutexLock lock(&mutex_);
  if (Host* host = Find(entry)) host->row.release = release;
}

void Record::HostReverted(const std::string& entry) {
  sync::MutexLock lock(&mutex_);
  Host* host = Find(entry);
  if (host != nullptr &&
      (host->row.result == Result::kDeployed || host->row.result == Result::kStopped)) {
    host->row.result = Result::kRolledBack;
  }
}

void Record::HostUntouched(const std::string& entry) {
  sync::MutexLock lock(&mutex_);
  Host* host = Find(entry);
  if (host != nullptr && host->row.result == Result::kDeployed) host->row.result = Result::kStopped;
}

void Record::Cancelled(const Error& err) {
  sync::MutexLock lock(&mutex_);
  cancelled_ = err;
}

RunReport Record::Snapshot(const Error& run_error) const {
  const Clock::time_point now = Clock::now();
  sync::MutexLock lock(&mutex_);
  RunReport run{.archive_bytes = archive_bytes_,
                .seconds = SecondsBetween(start_, now),
                .error = cancelled_.value_or(run_error).text(),
                .dry_run = dry_run_};
  for (const Host& host : hosts_) {
    HostRow row = host.row;
    if (host.started) row.seconds = SecondsBetween(*host.started, host.ended.value_or(now));
    const bool cut = row.result == Result::kNotReached || row.result == Result::kRolledBack;
    if (cancelled_ && host.started && !host.ended && cut) row.result = Result::kCancelled;
    run.hosts.push_back(std::move(row));
  }
  return run;
}

void Record::ReportOnce(const Error& run_error,
                        const std::function<void(const RunReport&)>& write) {
  sync::MutexLock lock(&report_mutex_);
  if (reported_) return;
  reported_ = true;
  write(Snapshot(run_error));
}

}  // namespace quarn::summary
