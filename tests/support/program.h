#pragma once

// Running other programs from a test: to the end with their output captured
// (on pipes-as-files or on a pseudo-terminal), or in the background (a server)
// until stopped. Every program gets /dev/null as standard input (the terminal
// itself on a pseudo-terminal) and no descriptor of ours beyond the three
// standard ones.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quarn::support {

// This process's environment with changes applied in order: "NAME=value" sets
// NAME, a bare "NAME" removes it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

struct ProgramOptions {
  std::vector<std::string> env{};  // changes to this process's environment, as for EnvironmentWith
  std::string cwd{};               // where it starts; empty: this process's directory
  bool terminal = false;           // all three standard streams on a new pseudo-terminal
  bool separate_err = false;       // standard error in ProgramRun::err instead of with out
  // Killed (SIGKILL) once this has passed, so a hang fails the test instead of stalling it.
  std::chrono::milliseconds limit = std::chrono::minutes(2);
};

// What one run of a program left behind.
struct ProgramRun {
  int exit_status = -1;  // -1 when it could not start, was killed or ended by a signal
  std::string out;       // standard output (and error, unless separate_err)
  std::string err;       // standard error with separate_err
};

// A program started by the constructor and waited for by Wait, so that a test
// can act on it while it runs (signal it by its PID, say).
class StartedProgram {
 public:
  // argv[0] is the program's path.
  StartedProgram(std::vector<std::string> argv, const ProgramOptions& options = {});
  ~StartedProgram();  // kills and waits for a program that Wait did not see end
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }  // -1 if it could not start
  // Waits for the end (killing the program at the limit) and collects what
  // it wrote. Call once.
  ProgramRun Wait();

 private:
  ProgramOptions options_;
  std::string streams_;  // the temporary directory of the output files, or empty
  int terminal_ = -1;    // the pseudo-terminal's controlling side
  pid_t pid_ = -1;
};

// Runs argv to its end (see StartedProgram).
ProgramRun RunProgram(std::vector<std::string> argv, const ProgramOptions& options = {});

// Starts argv in the background with extra "NAME=value" environment entries
// and standard output and error appended to output_path (or /dev/null); -1 on
// failure. End it with Stop.
pid_t Spawn(std::vector<std::string> argv, const std::string& output_path,
            const std::vector<std::string>& extra_env = {});

// Ends a process that Spawn started (SIGTERM) and waits for it.
void Stop(pid_t pid);

}  // namespace quarn::support
