// The hosts of a job: the split of an entry into host and port, and the
// entries the job deploys to.

#include "plugin/job/host_list.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plugin/job/trim.h"

namespace quarn::plugin {

// An entry with a part after its port ("h:22:/srv", a target written into
// the host) used to be dialled on port 22 with the rest dropped; it is
// refused now, as a port that cannot be dialled.
HostEntry hostPort(const Plugin& job, const std::string& host_entry) {
  const Config& config = job.Config;
  const std::string option_port = std::to_string(config.Port);
  const std::size_t close = host_entry.find(']');
  if (host_entry.starts_with('[') && close != std::string::npos) {
    const std::string after = host_entry.substr(close + 1);
    if (after.empty()) return {host_entry, host_entry.substr(1, close - 1), option_port};
    if (after.starts_with(':'))
      return {host_entry, host_entry.substr(1, close - 1), after.substr(1)};
  }
  const std::size_t colon = host_entry.find(':');
  if (colon != std::string::npos && (config.Protocol == "tcp" || config.Protocol == "tcp4")) {
    return {host_entry, host_entry.substr(0, colon), host_entry.substr(colon + 1)};
  }
  return {host_entry, host_entry, option_port};
}

// Two workers for one host share its remote archive path, so one could remove
// the archive while the other still unpacked it (2 of 16 runs failed). "Same"
// is the host and port that are dialled, not the entry's text: "h" and "h:22"
// reach one server, and so do "H" and "h", since host names and IPv6 hex
// digits ignore case.
std::vector<HostEntry> hostEntries(const Plugin& job) {
  std::vector<HostEntry> entries;
  std::set<std::pair<std::string, std::string>> dialled;
  for (const std::string& entry : trimValues(job.Config.Host)) {
    HostEntry split = hostPort(job, entry);
    std::string host = split.host;
    std::ranges::transform(host, host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (dialled.emplace(std::move(host), split.port).second) entries.push_back(std::move(split));
  }
  return entries;
}

}  // namespace quarn::plugin
