#include "program.h"

#include "fixture/sshd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace quarn::e2e {
namespace {

constexpr auto kKillAfter = std::chrono::minutes(2);

// Settings reach the program through these prefixes, and a CI runner names
// its job summary file; the test's own environment (a runner's, say) must not
// leak any into the run.
bool IsSettingVariable(std::string_view entry) {
  for (std::string_view prefix :
       {"PLUGIN_", "SSH_", "SCP_", "TAR_", "PROXY_", "INPUT_", "GITHUB_STEP_SUMMARY="}) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsSettingVariable(*e)) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int WaitOrKill(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kKillAfter;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun RunQuarn(const std::string& cwd, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  return StartedProgram(cwd, args, env).Wait();
}

StartedProgram::StartedProgram(const std::string& cwd, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  const std::string out_path = streams_.path() + "/out";
  const std::string err_path = streams_.path() + "/err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> argv_strings = {QUARN_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = ProgramEnvironment(env);
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env_strings);

  const int spawned = posix_spawn(&pid_, QUARN_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " QUARN_BINARY);
}

ProgramRun StartedProgram::Wait() {
  ProgramRun run;
  run.exit_status = WaitOrKill(pid_);
  run.out = fixture::ReadFile(streams_.path() + "/out");
  run.err = fixture::ReadFile(streams_.path() + "/err");
  return run;
}

TempDir::TempDir() : path_(fixture::MakeTempDir("quarn-e2e")) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quarn::e2e
