// The fan-out: the hosts served by a bounded pool of workers, reporting
// through one unbuffered error queue.

#include "plugin/fleet/fanout.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "chan/handover.h"
#include "limits/limits.h"
#include "plugin/fleet/host_pool.h"

namespace quarn::plugin {
namespace {

// What one host holds at once, summed over its steps (deploys of 4 KiB to
// 64 and 320 hosts, /proc sampled every 20 ms, peaked at 1.7 to 2.0
// descriptors and 2.2 to 2.3 threads per host; the sums are the upper
// bounds):
//  - descriptors: the connection's socket, the command's wakeup (an eventfd),
//    the local archive while it uploads, the key file while it is read and
//    the agent's socket while the login is built: 5. Through a jump host
//    also the jump connection's socket, the tunnel's socket pair and the
//    jump login's agent socket: 9.
//  - threads: the worker, a command's supervisor and its two line readers:
//    4. Through a jump host also the tunnel's pump: 5. (A passphrase key's
//    login, built on a thread of its own while the host is dialled, is built
//    on the worker's when no thread is left.)
struct HostCost {
  std::uint64_t descriptors, threads;
};
constexpr HostCost kDirectHost{5, 4};
constexpr HostCost kJumpedHost{9, 5};

// Kept for the rest of the process: the standard streams, the logger, the
// main and signal threads, the key decryptions started ahead, the summary
// file, and the allocator's and resolver's files.
constexpr HostCost kReserve{32, 16};

// Threads for hosts, whatever the limits allow: at 5,000 hosts at once (7,074
// threads, 8,510 descriptors, 486 MiB) a new thread waited seconds on glibc's
// stack-cache lock, and the clean-up's bound of 5 s was overrun by 8 to 15 s.
// 1,280 threads are 320 direct hosts at once. With them 5,000 hosts on
// loopback peaked at 967 threads, 642 descriptors and 47 MiB, and took 36.2 s
// against 38.6 s for `tar | ssh` to every host at once: the servers' CPU sets
// the pace there, not the bound.
constexpr std::uint64_t kThreadBudget = 1280;

// Threads are made with 512 KiB of stack instead of the 8 MiB of the main
// thread's limit: the deepest frame is the tunnel's pump with its two 64 KiB
// buffers, and glibc keeps up to 40 MiB of freed stacks for reuse, which are
// then 80 stacks instead of 5.
constexpr std::size_t kThreadStack = 512 << 10;

// GCC 12's ThreadSanitizer fails every thread start after it with EINVAL
// ("can't start a thread: Invalid argument"), and AddressSanitizer's frames
// are several times larger, so their builds keep glibc's stacks.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define QUARN_KEEP_DEFAULT_STACKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define QUARN_KEEP_DEFAULT_STACKS 1
#endif
#endif

void UseSmallStacks() {
#ifdef QUARN_KEEP_DEFAULT_STACKS
  return;
#endif
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, kThreadStack) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  });
}

// How many hosts fit into `room` of a resource that each needs `each` of.
std::uint64_t HostsIn(const limits::Room& room, std::uint64_t reserve, std::uint64_t each) {
  if (room.count == limits::kUnlimited) return limits::kUnlimited;
  return room.count > reserve ? (room.count - reserve) / each : 0;
}

Error NoneFits(const char* what, const limits::Room& room, std::uint64_t reserve,
               std::uint64_t each) {
  return Error("can't serve any host: " + std::to_string(room.count) + " " + what + " left under " +
               room.limit + ", and one host needs " + std::to_string(each) + " beside the " +
               std::to_string(reserve) + " kept for the program");
}

// What the workers share with the driver. The threads hold it through a
// shared_ptr, so it outlives the driver's return while they still run or
// wait on the queue.
struct FanOutState {
  explicit FanOutState(std::size_t hosts) : pending(hosts) {}

  std::shared_ptr<chan::Hub> hub = std::make_shared<chan::Hub>();
  chan::HandOver<Error> errors{hub};   // a report waits until the driver takes it
  chan::HandOver<bool> finished{hub};  // closed once every host has counted down
  std::atomic<std::size_t> pending;    // counted down once for each host, after any report
};

// Waits for the first reported error (returned) or for the end of all
// workers (success). Both cannot be pending at once: a worker with a report
// counts down only after the report was taken.
Error FirstErrorOrCompletion(FanOutState& state) {
  for (;;) {
    std::uint64_t seen = state.hub->Generation();
    Error err;
    if (state.errors.TryTake(&err) == chan::TakeResult::kTaken) return err;
    bool unused = false;
    if (state.finished.TryTake(&unused) == chan::TakeResult::kClosed) return {};
    state.hub->WaitChange(seen);
  }
}

}  // namespace

Error CatchResourceFailure(const std::function<Error()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
}

std::size_t HostsAtOnce(bool jumped, std::size_t hosts, Error* none_fits) {
  limits::RaiseDescriptorLimit();
  const HostCost& each = jumped ? kJumpedHost : kDirectHost;
  const limits::Room descriptors = limits::Descriptors();
  const limits::Room threads = limits::Threads();
  const std::uint64_t by_descriptors = HostsIn(descriptors, kReserve.descriptors, each.descriptors);
  const std::uint64_t by_threads = HostsIn(threads, kReserve.threads, each.threads);
  if (by_descriptors == 0) {
    *none_fits = NoneFits("descriptors", descriptors, kReserve.descriptors, each.descriptors);
  } else if (by_threads == 0) {
    *none_fits = NoneFits("threads", threads, kReserve.threads, each.threads);
  }
  const std::uint64_t at_once = std::min({by_descriptors, by_threads, kThreadBudget / each.threads,
                                          static_cast<std::uint64_t>(hosts)});
  return static_cast<std::size_t>(std::max<std::uint64_t>(at_once, 1));
}

Error FanOut(const std::vector<HostEntry>& hosts, const HostTask& task,
             std::shared_ptr<StepGate> gate, std::size_t at_once) {
  if (hosts.empty()) return {};
  UseSmallStacks();
  auto state = std::make_shared<FanOutState>(hosts.size());
  auto host_work = [state, task, hosts, gate](std::size_t i) {
    // Once the job is ending, a host not yet begun is never contacted.
    if (gate->Open()) {
      if (Error err = CatchResourceFailure([&] { return task(hosts[i], *gate); }); !err.ok()) {
        // The driver takes only the first report: workers may block for ever
        // in their hand-over, so the process must end with _Exit (app::End),
        // which neither waits for them nor destroys what they still use.
        state->errors.Put(std::move(err));
      }
    }
    if (--state->pending == 0) state->finished.Close();
  };
  std::shared_ptr<HostPool> pool;
  if (Error err = HostPool::Start(hosts.size(), at_once, host_work, &pool); !err.ok()) {
    return err;
  }
  return FirstErrorOrCompletion(*state);
}

}  // namespace quarn::plugin
