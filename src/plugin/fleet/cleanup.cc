#include "plugin/fleet/cleanup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "logger/logger.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/host_pool.h"

namespace quarn::plugin {
namespace {

using Clock = std::chrono::steady_clock;

// The remote scp creates the archive only when the upload's connections are
// up and the file record has arrived: about 0.1 s after the upload begins on
// loopback, more over slow links or a jump host. A removal run before that
// would miss the file that then appears, so a removal waits at most this
// long after its upload began, unless the upload ends first.
constexpr std::chrono::seconds kUploadSettle{2};

// The outcome of each removal, filled in by the removal threads.
struct Removals {
  explicit Removals(std::size_t count) : results(count) {}
  sync::Mutex mu;
  std::vector<std::optional<Error>> results GUARDED_BY(mu);  // empty until done
};

void LogFailures(const std::string& archive, const std::vector<BegunUpload>& uploads,
                 Removals& removals) {
  sync::MutexLock lock(&removals.mu);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const std::optional<Error>& result = removals.results[i];
    if (result && result->ok()) continue;
    const std::string why =
        result ? result->text() : "no answer within " + std::to_string(kCleanupBound.count()) + "s";
    logger::Log("could not remove " + archive + " from " + uploads[i].host.entry + ": " + why);
  }
}

}  // namespace

void RemoveUploads(std::shared_ptr<StepGate> gate, const std::vector<BegunUpload>& uploads,
                   const RemoveOne& remove, bool jumped, const std::string& archive) {
  auto removals = std::make_shared<Removals>(uploads.size());
  // A removal waits at most until then for its upload to settle; set before
  // the threads start, and their start counts against it.
  const Clock::time_point settled_by = Clock::now() + kCleanupBound;
  auto removal = [gate, removals, remove, uploads, settled_by](std::size_t i) {
    const BegunUpload& upload = uploads[i];
    gate->AwaitUploadEnd(upload.ticket, std::min(upload.began + kUploadSettle, settled_by));
    Error err = CatchResourceFailure([&] {
      // Over the connection the host's worker left, where it did.
      std::unique_ptr<KeptHost> kept = gate->TakeKept(upload.host.entry);
      return kept != nullptr ? kept->RemoveUpload() : remove(upload);
    });
    sync::MutexLock lock(&removals->mu);
    removals->results[i] = std::move(err);
  };
  Error none_fits;
  std::shared_ptr<HostPool> pool;
  Error started = HostPool::Start(uploads.size(), HostsAtOnce(jumped, uploads.size(), &none_fits),
                                  removal, &pool);
  if (!started.ok()) {
    sync::MutexLock lock(&removals->mu);
    for (std::optional<Error>& result : removals->results) result = started;
  } else {
    // Taken once the pool's threads exist: at 5,000 hosts a thread each took
    // seconds to make, and the bound was overrun by 8 to 15 s.
    pool->AwaitAll(Clock::now() + kCleanupBound);
  }
  LogFailures(archive, uploads, *removals);
}

Error CleanupThread::Start(std::function<void()> work, std::shared_ptr<CleanupThread>* started) {
  auto cleanup = std::make_shared<CleanupThread>();
  try {
    std::thread([cleanup, work = std::move(work)] {
      work();
      sync::MutexLock lock(&cleanup->mu_);
      cleanup->done_ = true;
      cleanup->ended_.SignalAll();
    }).detach();
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  *started = std::move(cleanup);
  return {};
}

bool CleanupThread::AwaitEnd(Clock::time_point until) {
  sync::MutexLock lock(&mu_);
  while (!done_ && ended_.WaitUntil(until)) {
  }
  return done_;
}

}  // namespace quarn::plugin
