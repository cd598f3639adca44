/*
 * Starts child programs and collects their output and exit status. A StartedProgram either forks
 * onto a pseudo-terminal, read while the program runs, or spawns with its output going to files in
 * a temporary directory, read after it ends. pid_ is the shared state: positive while there is a
 * child to reap, -1 otherwise, which tells Wait and the destructor whether to act. Spawn and Stop
 * use the same spawning code without an owning object, so their caller must reap the child.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace quarn::support {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of texts, which must outlive them and stay unchanged; the
// null at the end is what exec expects.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Standard input from /dev/null, out and err to the files (err empty: with
// out), nothing else of ours open; then argv[0] runs in cwd (empty: ours).
pid_t SpawnWithFiles(std::vector<std::string> argv, std::vector<std::string> env,
                     const std::string& cwd, const std::string& out, const std::string& err,
                     int out_flags) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | out_flags, 0600);
  if (err.empty()) {
    // Sharing one open file means one offset, so the two streams follow each other instead of
    // overwriting.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | out_flags,
                                     0600);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Actions run in the order added: the output paths are opened relative to our directory, before
  // the child changes to cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, CStrings(argv).data(),
                       CStrings(env).data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, and pid is meaningful only on success.
  return rc == 0 ? pid : -1;
}

// The child side of forkpty: only async-signal-safe calls from here on, since
// other threads of the test may hold locks.
[[noreturn]] void ExecOnTerminal(std::vector<char*>& argv, std::vector<char*>& envp,
                                 const std::string& cwd) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  close_range(3, ~0U, 0);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The exit status, or -1 with the program killed once deadline has passed.
int WaitOrKill(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // waitpid has no timeout, so this polls every 10 ms until the deadline.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatus(status);
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Everything the program writes to the terminal until it is gone (a terminal
// reports EIO then) or the deadline.
std::string ReadTerminal(int fd, Clock::time_point deadline) {
  std::string output;
  char buffer[4096];
  for (;;) {
    // Worked out anew each round, so a program that keeps writing cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  return output;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const std::string& change : changes) {
    // "A=b=c" gives the name "A" and is added back below; a bare "A" has no '=', so name is the
    // whole change and the entry is only removed.
    const std::string name = change.substr(0, change.find('='));
    // The "=" keeps a change to "PATH" from also removing "PATH_X".
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (change.size() > name.size()) env.push_back(change);
  }
  return env;
}

StartedProgram::StartedProgram(std::vector<std::string> argv, const ProgramOptions& options)
    : options_(options) {
  std::vector<std::string> env = EnvironmentWith(options.env);
  if (options.terminal) {
    // Built before the fork, because allocating memory in the child could wait on a lock held by
    // another thread.
    std::vector<char*> argv_pointers = CStrings(argv), envp = CStrings(env);
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) ExecOnTerminal(argv_pointers, envp, options.cwd);
    return;
  }
  streams_ = MakeTempDir("quarn-program");
  if (streams_.empty()) return;
  pid_ = SpawnWithFiles(std::move(argv), std::move(env), options.cwd, streams_ + "/out",
                        options.separate_err ? streams_ + "/err" : "", O_TRUNC);
}

StartedProgram::~StartedProgram() {
  // Wait resets pid_, so a PID that the system may have reused is not signalled here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) close(terminal_);
  if (!streams_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(streams_, ignored);
  }
}

ProgramRun StartedProgram::Wait() {
  ProgramRun run;
  if (pid_ <= 0) return run;
  const Clock::time_point deadline = Clock::now() + options_.limit;
  // Read before waiting: a program blocked on a full terminal would not end. Both steps share one
  // deadline.
  if (terminal_ >= 0) run.out = ReadTerminal(terminal_, deadline);
  run.exit_status = WaitOrKill(pid_, deadline);
  pid_ = -1;
  if (!streams_.empty()) {
    run.out = ReadFile(streams_ + "/out");
    if (options_.separate_err) run.err = ReadFile(streams_ + "/err");
  }
  return run;
}

ProgramRun RunProgram(std::vector<std::string> argv, const ProgramOptions& options) {
  return StartedProgram(std::move(argv), options).Wait();
}

pid_t Spawn(std::vector<std::string> argv, const std::string& output_path,
            const std::vector<std::string>& extra_env) {
  return SpawnWithFiles(std::move(argv), EnvironmentWith(extra_env), "",
                        output_path.empty() ? "/dev/null" : output_path, "", O_APPEND);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Tries again when a signal interrupts the wait. There is no time limit, so a program that
  // ignores SIGTERM blocks the caller.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quarn::support
