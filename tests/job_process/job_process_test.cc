// The job's behaviour as seen from outside a process: it ends while workers
// still wait, and colours the error line only on a terminal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using quarn::support::ProgramRun;

// Runs the probe with the given environment changes ("NAME=value", or
// "NAME" to remove it), its output on a pipe or on a pseudo-terminal.
ProgramRun RunProbe(const std::vector<std::string>& args,
                    const std::vector<std::string>& env_changes, bool on_terminal) {
  std::vector<std::string> argv = {JOB_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return quarn::support::RunProgram(argv,
                                    {.env = env_changes,
                                     .terminal = on_terminal,
                                     .separate_err = !on_terminal,
                                     .limit = std::chrono::seconds(60)});  // only against hangs
}

TEST(JobProcessTest, EndsWhileWorkersWaitOnTheQueue) {
  ProgramRun ending = RunProbe({"blocked", "300"}, {}, false);
  EXPECT_EQ(ending.exit_status, 0);
  EXPECT_TRUE(ending.out.rfind("taken: failed on h", 0) == 0) << ending.out;
  EXPECT_EQ(ending.out.back(), '\n');
}

TEST(JobProcessTest, ErrorLineIsRedOnlyOnATerminalWithoutNoColorOrDumbTerm) {
  const std::string plain = "quarn-scp error:  boom";
  const std::string red = "\x1b[31m" + plain + "\x1b[0m";
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    bool on_terminal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"terminal", {"error-line", "boom"}, {"TERM=xterm", "NO_COLOR"}, true, red},
      {"pipe", {"error-line", "boom"}, {"TERM=xterm", "NO_COLOR"}, false, plain},
      {"dumb terminal", {"error-line", "boom"}, {"TERM=dumb", "NO_COLOR"}, true, plain},
      {"NO_COLOR", {"error-line", "boom"}, {"TERM=xterm", "NO_COLOR=1"}, true, plain},
      {"empty NO_COLOR", {"error-line", "boom"}, {"TERM=xterm", "NO_COLOR="}, true, red},
      {"NO_COLOR set after start",
       {"error-line-late", "boom"},
       {"TERM=xterm", "NO_COLOR"},
       true,
       plain},
  };
  for (const Case& c : cases) {
    ProgramRun ending = RunProbe(c.args, c.env, c.on_terminal);
    EXPECT_EQ(ending.exit_status, 0) << c.name;
    // A terminal turns the line feed into a carriage return and a line feed.
    EXPECT_EQ(ending.out, c.line + (c.on_terminal ? "\r\n" : "\n")) << c.name;
  }
}

}  // namespace
