#include "plugin/host/rollback.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/host_pool.h"
#include "plugin/host/deploy.h"
#include "plugin/job/host_list.h"

namespace quarn::plugin {

Error removeAllDestFile(const Plugin& job, StepGate& gate) {
  struct Visit {
    std::string held;  // its progress lines, written in host order
    Error err;
  };
  const std::vector<std::string> entries = hostEntries(job);
  // Shared with the pool's threads, which may outlive this call (a visit
  // that hangs in the SSH library is waited for here, but its thread has
  // still to finish after it).
  auto snapshot = std::make_shared<const Plugin>(job);
  auto visits = std::make_shared<std::vector<Visit>>(entries.size());
  auto visit = [snapshot, visits, entries, &gate](std::size_t i) {
    Visit& v = (*visits)[i];
    v.err = CatchResourceFailure([&] {
      std::unique_ptr<KeptHost> kept = gate.TakeKept(entries[i]);
      return kept != nullptr ? kept->Clean(&v.held) : cleanHost(*snapshot, entries[i], &v.held);
    });
  };
  Error none_fits;
  std::shared_ptr<HostPool> pool;
  if (Error err = HostPool::Start(
          entries.size(), HostsAtOnce(ThroughJumpHost(job.Config), entries.size(), &none_fits),
          visit, &pool);
      !err.ok()) {
    return err;
  }
  Error first;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    pool->AwaitTask(i);
    const Visit& v = (*visits)[i];
    if (!v.held.empty()) output::Stdout(v.held);
    if (v.err.ok()) {
      job.Summary->HostRolledBack(entries[i]);
    } else if (first.ok()) {
      first = v.err;
    }
  }
  return first;
}

}  // namespace quarn::plugin
