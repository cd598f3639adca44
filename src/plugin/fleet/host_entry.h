#pragma once

#include <string>

namespace quarn::plugin {

// One host of the job, as its entry names it: split once into host and port
// by the host list (job/host_list.h), then handed on to every step that
// serves the host, none of which splits it again.
struct HostEntry {
  std::string entry;  // the entry's text, trimmed: the name of its summary row
  std::string host;   // the host part: dialled, and the prefix of its progress lines
  std::string port;   // the port part, in decimal; a port that can be dialled once the checks pass

  bool operator==(const HostEntry&) const = default;
};

}  // namespace quarn::plugin
