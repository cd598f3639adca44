#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarn::e2e {

// What one run of the program left behind.
struct ProgramRun {
  int exit_status = -1;  // -1 when it had to be killed
  std::string out;       // standard output
  std::string err;       // standard error
};

// Runs the quarn-scp binary with `args` in the directory `cwd`, as a pipeline
// step would: no standard input, the test's environment without any variable
// that the program reads as a setting or GITHUB_STEP_SUMMARY, plus `env`
// ("NAME=value" entries).
// Kills it after two minutes, so a hang fails the test instead of stalling it.
ProgramRun RunQuarn(const std::string& cwd, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

// A fresh directory under the system's temporary directory, removed again with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// RunQuarn in two halves, so that a test can act on the program while it
// runs (signal it by its PID, say).
class StartedProgram {
 public:
  StartedProgram(const std::string& cwd, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
  pid_t pid() const { return pid_; }
  // Waits for the end, killing the program after two minutes, and collects
  // what it wrote. Call once.
  ProgramRun Wait();

 private:
  TempDir streams_;
  pid_t pid_ = -1;
};

}  // namespace quarn::e2e
