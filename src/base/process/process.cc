#include "process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error/system_error.h"
#include "sync/mutex.h"
#include "text/quote.h"

extern char** environ;

namespace quarn::process {
namespace {

// Signal names as the job has always printed them.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGSTKFLT:
      return "stack fault";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGPWR:
      return "power failure";
    case SIGSYS:
      return "bad system call";
    default:
      return "signal " + std::to_string(sig);
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

}  // namespace

Error LookPath(const std::string& name, std::string* path) {
  const char* dirs = std::getenv("PATH");
  std::string list = dirs == nullptr ? "" : dirs;
  std::size_t start = 0;
  while (!list.empty() && start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    start = end + 1;
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (!IsExecutableFile(candidate)) continue;
    if (candidate[0] != '/') {
      return Error("exec: " + text::Quote(name) +
                   ": cannot run executable found relative to current directory");
    }
    *path = candidate;
    return {};
  }
  return Error("exec: " + text::Quote(name) + ": executable file not found in $PATH");
}

namespace {

// Spawn settings: standard input from /dev/null, a process group of its own,
// no signal blocked (this process blocks the cancelling ones in every thread),
// and SIGPIPE back to its default action, which this process ignores
// (signals::IgnoreBrokenPipe); other dispositions are inherited from whoever
// started us.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_init(&attr_);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &pipe);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// The programs that Run has started and not yet reaped. A program leaves the
// set only as it is reaped, under the lock, so EndAll never signals a group
// whose number the system may already have given to someone else.
struct Children {
  sync::Mutex mu;
  sync::CondVar reaped{&mu};
  std::set<pid_t> running GUARDED_BY(mu);  // each also the number of its process group
  bool ending GUARDED_BY(mu) = false;      // set by EndAll: no program starts after it
};

Children& children() {
  static Children* all = new Children;  // never destroyed: threads may use it as the process ends
  return *all;
}

Error Spawn(const std::string& path, char* const argv[], char* const envp[], pid_t* pid) {
  Children& all = children();
  sync::MutexLock lock(&all.mu);
  if (all.ending) return Error("fork/exec " + path + ": the program is ending");
  SpawnSetup setup;
  int err = posix_spawn(pid, path.c_str(), setup.actions(), setup.attr(), argv, envp);
  if (err != 0) return Error("fork/exec " + path + ": " + SystemErrorText(err));
  all.running.insert(*pid);
  return {};
}

// Waits until the program has ended, then reaps it and drops it from the set.
Error Reap(pid_t pid, int* status) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return Error("wait: " + SystemErrorText(errno));
  }
  Children& all = children();
  sync::MutexLock lock(&all.mu);
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return Error("wait: " + SystemErrorText(errno));
  }
  all.running.erase(pid);
  all.reaped.SignalAll();
  return {};
}

Error WaitFor(pid_t pid) {
  int status = 0;
  if (Error err = Reap(pid, &status); !err.ok()) return err;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return Error::Process("exit status " + std::to_string(code), code);
  }
  std::string text = "signal: " + SignalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return Error::Process(text, 255);
}

// This process's environment as `env` says the child gets it. Unchanged, it
// is handed on as it is.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(const ChildEnvironment& env) {
    if (env.path_first.empty() && env.withheld.empty()) return;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      const std::string_view name = text.substr(0, text.find('='));
      if (std::ranges::find(env.withheld, name) != env.withheld.end()) continue;
      if (name == "PATH" && !env.path_first.empty()) {
        owned_.push_back("PATH=" + env.path_first + ":" + std::string(text.substr(5)));
      } else {
        owned_.emplace_back(text);
      }
    }
    for (std::string& entry : owned_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }

  char** get() { return pointers_.empty() ? environ : pointers_.data(); }

 private:
  std::vector<std::string> owned_;
  std::vector<char*> pointers_;
};

}  // namespace

Error Run(const std::string& program, const std::vector<std::string>& args,
          const ChildEnvironment& env) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    if (Error err = LookPath(program, &path); !err.ok()) return err;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  EnvironmentBlock block(env);
  pid_t pid = 0;
  if (Error err = Spawn(path, argv.data(), block.get(), &pid); !err.ok()) return err;
  return WaitFor(pid);
}

void EndAll(std::chrono::milliseconds grace) {
  Children& all = children();
  sync::MutexLock lock(&all.mu);
  all.ending = true;
  for (int sig : {SIGTERM, SIGKILL}) {
    for (pid_t pid : all.running) kill(-pid, sig);
    auto until = std::chrono::steady_clock::now() + grace;
    while (!all.running.empty() && all.reaped.WaitUntil(until)) {
    }
    if (all.running.empty()) return;
  }
}

}  // namespace quarn::process
