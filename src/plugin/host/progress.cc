#include "plugin/host/progress.h"

#include "output/output.h"

namespace quarn::plugin {

void log(const Plugin& job, const std::string& host, std::initializer_list<std::string_view> parts,
         std::string* held) {
  std::string line;
  if (job.Config.Host.size() != 1) line.append(host).append(": ");
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) line += ' ';
    line += part;
    first = false;
  }
  line += '\n';
  if (held != nullptr) {
    held->append(line);
  } else {
    output::Stdout(line);
  }
}

}  // namespace quarn::plugin
