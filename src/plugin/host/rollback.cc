#include "plugin/host/rollback.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "plugin/fleet/fanout.h"
#include "plugin/fleet/host_pool.h"
#include "plugin/host/deploy.h"
#include "plugin/job/at_once.h"

namespace quarn::plugin {

Error removeAllDestFile(const Plugin& job, StepGate& gate) {
  struct Visit {
    std::string held;  // its progress lines, written in host order
    Error err;
  };
  const std::vector<HostEntry>& hosts = job.Hosts;
  // Shared with the pool's threads, which may outlive this call (a visit
  // that hangs in the SSH library is waited for here, but its thread has
  // still to finish after it).
  auto snapshot = std::make_shared<const Plugin>(job);
  auto visits = std::make_shared<std::vector<Visit>>(hosts.size());
  auto visit = [snapshot, visits, &gate](std::size_t i) {
    const HostEntry& host = snapshot->Hosts[i];
    Visit& v = (*visits)[i];
    v.err = CatchResourceFailure([&] {
      std::unique_ptr<KeptHost> kept = gate.TakeKept(host.entry);
      return kept != nullptr ? kept->Clean(&v.held) : cleanHost(*snapshot, host, &v.held);
    });
  };
  Error none_fits;
  std::shared_ptr<HostPool> pool;
  if (Error err = HostPool::Start(hosts.size(), HostsServedAtOnce(job, &none_fits), visit, &pool);
      !err.ok()) {
    return err;
  }
  Error first;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    pool->AwaitTask(i);
    const Visit& v = (*visits)[i];
    if (!v.held.empty()) output::Stdout(v.held);
    if (v.err.ok()) {
      job.Summary->HostRolledBack(hosts[i].entry);
    } else if (first.ok()) {
      first = v.err;
    }
  }
  return first;
}

}  // namespace quarn::plugin
