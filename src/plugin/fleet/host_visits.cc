#include "plugin/fleet/host_visits.h"

#include <memory>
#include <utility>
#include <vector>

#include "output/output.h"
#include "plugin/fleet/host_pool.h"

namespace quarn::plugin {

Error VisitHosts(std::size_t count, std::size_t at_once, HostVisitTask visit,
                 std::optional<std::chrono::steady_clock::time_point> until,
                 const std::function<std::string(std::size_t host)>& late) {
  // Shared with the pool's threads, which may outlive this call.
  auto held = std::make_shared<std::vector<std::string>>(count);
  std::shared_ptr<HostPool> pool;
  if (Error err = HostPool::Start(
          count, at_once,
          [held, visit = std::move(visit)](std::size_t i) { visit(i, &(*held)[i]); }, &pool);
      !err.ok()) {
    return err;
  }
  for (std::size_t i = 0; i < count; ++i) {
    bool in_time = true;
    if (until) {
      in_time = pool->AwaitTask(i, *until);
    } else {
      pool->AwaitTask(i);
    }
    // A visit still running writes to its own text; only a finished one's is read.
    const std::string text = in_time ? (*held)[i] : late(i);
    if (!text.empty()) output::Stdout(text);
  }
  return {};
}

}  // namespace quarn::plugin
