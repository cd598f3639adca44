// A small program around the fan-out and the error line, for the tests that
// need a process of their own: how it ends and what its terminal shows.
//
//   job_probe blocked N       N workers that all fail at once; returns from
//                             main while N-1 of them wait on the queue
//   job_probe error-line TEXT the error line for TEXT, coloured as decided
//   job_probe error-line-late TEXT
//                             the same after setting NO_COLOR at run time

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "output/output.h"
#include "plugin/fleet/fanout.h"
#include "plugin/job/outcome.h"

namespace {

using quarn::Error;

int Blocked(int workers) {
  std::vector<quarn::plugin::HostEntry> hosts;
  for (int i = 0; i < workers; ++i) {
    // Appended, not "h" + ...: GCC 12 reports a false -Wrestrict on that in Release.
    const std::string entry = std::string("h").append(std::to_string(i));
    hosts.push_back({entry, entry, "22"});
  }
  Error first = quarn::plugin::FanOut(
      hosts,
      [](const quarn::plugin::HostEntry& host, quarn::plugin::StepGate&) {
        return Error("failed on " + host.entry);
      },
      std::make_shared<quarn::plugin::StepGate>(), hosts.size());
  quarn::output::Stdout("taken: " + first.text() + "\n");
  return 0;
}

void PrintErrorLine(const std::string& text) {
  quarn::output::Stdout(quarn::plugin::ErrorLine(Error(text), quarn::plugin::ColourOn()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  if (mode == "blocked") return Blocked(std::atoi(argv[2]));
  if (mode == "error-line-late") setenv("NO_COLOR", "1", 1);
  if (mode == "error-line" || mode == "error-line-late") {
    PrintErrorLine(argv[2]);
    return 0;
  }
  return 2;
}
