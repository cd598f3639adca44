#include "plugin/cancel.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "logger/logger.h"
#include "output/output.h"
#include "plugin/fanout.h"
#include "plugin/host_pool.h"
#include "plugin/outcome.h"
#include "process/process.h"
#include "summary/step_summary.h"
#include "sync/mutex.h"

namespace quarn::plugin {
namespace {

using Clock = std::chrono::steady_clock;

// The remote scp creates the archive only when the upload's connections are
// up and the file record has arrived: about 0.1 s after the upload begins on
// loopback, more over slow links or a jump host. A removal run before that
// would miss the file that then appears, so a removal waits at most this
// long after its upload began, unless the upload ends first.
constexpr std::chrono::seconds kUploadSettle{2};

// How long the local packing gets to end on SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kPackingGrace{1000};

// The outcome of each removal, filled in by the removal threads.
struct Removals {
  explicit Removals(std::size_t count) : results(count) {}
  sync::Mutex mu;
  std::vector<std::optional<Error>> results GUARDED_BY(mu);  // empty until done
};

void LogFailures(const Plugin& job, const std::vector<BegunUpload>& uploads, Removals& removals) {
  sync::MutexLock lock(&removals.mu);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const std::optional<Error>& result = removals.results[i];
    if (result && result->ok()) continue;
    const std::string why =
        result ? result->text() : "no answer within " + std::to_string(kCleanupBound.count()) + "s";
    logger::Log("could not remove " + job.DestFile + " from " + uploads[i].host_entry + ": " + why);
  }
}

// The job RunJob runs now, as CancelJob finds it.
struct RunningJob {
  std::shared_ptr<StepGate> gate;
  std::shared_ptr<const Plugin> job;  // set when the fan-out is about to begin
  UploadRemoval remove;
  std::shared_ptr<summary::Record> summary;
  ReleaseCancel cancel_releases;  // set with the snapshot, for a job with releases
};

// Whether the release clean-up that CancelJob started has ended.
struct ReleaseCleanup {
  sync::Mutex mu;
  sync::CondVar ended{&mu};
  bool done GUARDED_BY(mu) = false;
};

// Runs the release clean-up on its own thread, beside the upload removals;
// one still running at `until` is left to the end of the process.
std::shared_ptr<ReleaseCleanup> StartReleaseCleanup(const RunningJob& job,
                                                    Clock::time_point until) {
  if (job.cancel_releases == nullptr || job.job == nullptr) return nullptr;
  auto cleanup = std::make_shared<ReleaseCleanup>();
  try {
    std::thread([cleanup, job, until] {
      job.cancel_releases(*job.job, until);
      sync::MutexLock lock(&cleanup->mu);
      cleanup->done = true;
      cleanup->ended.SignalAll();
    }).detach();
  } catch (const std::system_error& e) {
    logger::Log(std::string("could not clean up the new releases: ") + e.what());
    return nullptr;
  }
  return cleanup;
}

void AwaitReleaseCleanup(ReleaseCleanup& cleanup, Clock::time_point until) {
  sync::MutexLock lock(&cleanup.mu);
  while (!cleanup.done && cleanup.ended.WaitUntil(until)) {
  }
  if (!cleanup.done) logger::Log("the new releases were not cleaned up in time");
}

sync::Mutex running_mu;
// Whether RunJob is packing; signalled when it stops.
sync::CondVar packing_ended(&running_mu);
bool packing GUARDED_BY(running_mu) = false;

RunningJob& running() REQUIRES(running_mu) {
  static RunningJob* job =
      new RunningJob;  // never destroyed: threads may use it as the process ends
  return *job;
}

}  // namespace

void RemoveUploads(std::shared_ptr<const Plugin> job, std::shared_ptr<StepGate> gate,
                   const std::vector<BegunUpload>& uploads, const UploadRemoval& remove) {
  auto removals = std::make_shared<Removals>(uploads.size());
  // A removal waits at most until then for its upload to settle; set before
  // the threads start, and their start counts against it.
  const Clock::time_point settled_by = Clock::now() + kCleanupBound;
  auto removal = [job, gate, removals, remove, uploads, settled_by](std::size_t i) {
    const BegunUpload& upload = uploads[i];
    gate->AwaitUploadEnd(upload.ticket, std::min(upload.began + kUploadSettle, settled_by));
    Error err;
    try {
      // Over the connection the host's worker left, where it did.
      std::unique_ptr<KeptHost> kept = gate->TakeKept(upload.host_entry);
      err = kept != nullptr ? kept->RemoveUpload() : remove(*job, upload);
    } catch (const std::bad_alloc&) {
      err = Error("out of memory");
    } catch (const std::system_error& e) {
      err = Error(e.what());
    }
    sync::MutexLock lock(&removals->mu);
    removals->results[i] = std::move(err);
  };
  Error none_fits;
  std::shared_ptr<HostPool> pool;
  Error started = HostPool::Start(uploads.size(), HostsAtOnce(*job, uploads.size(), &none_fits),
                                  removal, &pool);
  if (!started.ok()) {
    sync::MutexLock lock(&removals->mu);
    for (std::optional<Error>& result : removals->results) result = started;
  } else {
    // Taken once the pool's threads exist: at 5,000 hosts a thread each took
    // seconds to make, and the bound was overrun by 8 to 15 s.
    pool->AwaitAll(Clock::now() + kCleanupBound);
  }
  LogFailures(*job, uploads, *removals);
}

void TrackRunningJob(std::shared_ptr<StepGate> gate, UploadRemoval remove,
                     std::shared_ptr<summary::Record> summary) {
  sync::MutexLock lock(&running_mu);
  running() = {std::move(gate), nullptr, std::move(remove), std::move(summary), nullptr};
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
  const Clock::time_point cleaned_by = Clock::now() + kCleanupBound;
  std::shared_ptr<ReleaseCleanup> releases = StartReleaseCleanup(job, cleaned_by);
  if (!uploads.empty()) RemoveUploads(job.job, job.gate, uploads, job.remove);
  if (releases != nullptr) AwaitReleaseCleanup(*releases, cleaned_by);
  if (job.summary != nullptr) summary::WriteStepSummary(*job.summary, CancelledError(signal));
}

}  // namespace quarn::plugin
