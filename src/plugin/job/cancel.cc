#include "plugin/job/cancel.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "logger/logger.h"
#include "output/output.h"
#include "plugin/fleet/cleanup.h"
#include "plugin/job/outcome.h"
#include "process/process.h"
#include "sync/mutex.h"

namespace quarn::plugin {
namespace {

using Clock = std::chrono::steady_clock;

// How long the local packing gets to end on SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kPackingGrace{1000};

// The job RunJob runs now, as CancelJob finds it.
struct RunningJob {
  std::shared_ptr<StepGate> gate;
  std::shared_ptr<const Plugin> job;  // set when the fan-out is about to begin
  UploadRemoval remove;
  std::shared_ptr<summary::Record> summary;
  ReleaseCancel cancel_releases;  // set with the snapshot, for a job with releases
  // The local archive (and a dry run's listing of it) while they exist.
  std::vector<std::string> local_files;
  summary::ReportFiles reports;
};

// Runs the release clean-up on its own thread, beside the upload removals;
// one still running at `until` is left to the end of the process.
std::shared_ptr<CleanupThread> StartReleaseCleanup(const RunningJob& job, Clock::time_point until) {
  if (job.cancel_releases == nullptr || job.job == nullptr) return nullptr;
  std::shared_ptr<CleanupThread> cleanup;
  if (Error err =
          CleanupThread::Start([job, until] { job.cancel_releases(*job.job, until); }, &cleanup);
      !err.ok()) {
    logger::Log("could not clean up the new releases: " + err.text());
    return nullptr;
  }
  return cleanup;
}

sync::Mutex running_mu;
// Whether RunJob is packing; signalled when it stops.
sync::CondVar packing_ended(&running_mu);
bool packing GUARDED_BY(running_mu) = false;
// The signal that cancelled the job, for good: no archive is made after it.
int cancelled_by GUARDED_BY(running_mu) = 0;

RunningJob& running() REQUIRES(running_mu) {
  static RunningJob* job =
      new RunningJob;  // never destroyed: threads may use it as the process ends
  return *job;
}

// Removes the local archive and its listing, once: after that their names
// may be someone else's files.
void RemoveArchiveFile() REQUIRES(running_mu) {
  for (const std::string& path : running().local_files) unlink(path.c_str());
  running().local_files.clear();
}

}  // namespace

void TrackRunningJob(std::shared_ptr<StepGate> gate, UploadRemoval remove,
                     std::shared_ptr<summary::Record> summary, summary::ReportFiles reports) {
  sync::MutexLock lock(&running_mu);
  running() = {std::move(gate), nullptr, std::move(remove), std::move(summary),
               nullptr,         {},      std::move(reports)};
}

void TrackPacking(bool now) {
  sync::MutexLock lock(&running_mu);
  packing = now;
  packing_ended.SignalAll();
}

void TrackRunningSnapshot(std::shared_ptr<const Plugin> job, ReleaseCancel cancel_releases) {
  sync::MutexLock lock(&running_mu);
  running().job = std::move(job);
  running().cancel_releases = std::move(cancel_releases);
}

Error TrackLocalArchive(const std::string& path, const std::function<Error()>& create) {
  sync::MutexLock lock(&running_mu);
  if (cancelled_by != 0) return CancelledError(cancelled_by);
  if (Error err = create(); !err.ok()) return err;
  running().local_files.push_back(path);
  return {};
}

void RemoveLocalArchive() {
  sync::MutexLock lock(&running_mu);
  RemoveArchiveFile();
}

Error CancelledError(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return Error("cancelled by " + (abbrev != nullptr ? "SIG" + std::string(abbrev)
                                                    : "signal " + std::to_string(signal)));
}

void CancelJob(int signal) {
  RunningJob job;
  std::vector<BegunUpload> uploads;
  {
    // Closed under this lock, so an upload begun before the close comes with
    // the snapshot it needs.
    sync::MutexLock lock(&running_mu);
    job = running();
    if (job.gate != nullptr) uploads = job.gate->Close(signal);
    // First of all, since a second signal ends the process at once: the
    // archive holds the sources, and every run used to leave one behind.
    cancelled_by = signal;
    RemoveArchiveFile();
  }
  // Before tar is ended: the job's summary, whoever writes it, names the
  // signal rather than the failure of the tar it ended.
  if (job.summary != nullptr) job.summary->Cancelled(CancelledError(signal));
  process::EndAll(kPackingGrace);
  {
    // Once tar has ended, the packing step removes what it made for tar (the
    // directory that puts pigz first on tar's PATH) in a moment.
    const Clock::time_point until = Clock::now() + kPackingGrace;
    sync::MutexLock lock(&running_mu);
    while (packing && packing_ended.WaitUntil(until)) {
    }
  }
  output::Stdout(ErrorLine(CancelledError(signal), ColourOn()));
  // The releases' clean-up waits for the hosts at work, then has a bound
  // of its own.
  const Clock::time_point hosts_by = Clock::now() + kHostsWait;
  std::shared_ptr<CleanupThread> releases = StartReleaseCleanup(job, hosts_by);
  if (!uploads.empty()) RemoveJobUploads(job.job, job.gate, uploads, job.remove);
  if (releases != nullptr && !releases->AwaitEnd(hosts_by + kCleanupBound)) {
    logger::Log("the new releases were not cleaned up in time");
  }
  if (job.summary != nullptr) {
    summary::WriteReports(*job.summary, CancelledError(signal), job.reports);
  }
}

}  // namespace quarn::plugin
