#include "plugin/host/progress.h"

#include <string>
#include <string_view>

#include "output/output.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

// The line: the host prefix, `body` and a line feed, written or held.
void Write(const Plugin& job, const std::string& host, std::string_view body, std::string* held) {
  std::string line;
  if (job.Config.Host.size() != 1) line.append(host).append(": ");
  line.append(body).append("\n");
  if (held != nullptr) {
    held->append(line);
  } else {
    output::Stdout(line);
  }
}

}  // namespace

void log(const Plugin& job, const std::string& host, std::initializer_list<std::string_view> parts,
         std::string* held) {
  std::string body;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) body += ' ';
    body += text::Shown(part);
    first = false;
  }
  Write(job, host, body, held);
}

void logOutput(const Plugin& job, const std::string& host, std::string_view label,
               std::string_view text, std::string* held) {
  Write(job, host, std::string(label) + " " + std::string(text), held);
}

}  // namespace quarn::plugin
