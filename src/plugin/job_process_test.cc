// The job's behaviour as seen from outside a process: it ends while workers
// still wait, and colours the error line only on a terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Ending {
  std::string output;
  int status = -1;  // the exit status, or -1 when the probe did not end in time
};

// Runs the probe with the given environment changes ("NAME=value", or
// "NAME" to remove it), its output on a pipe or on a pseudo-terminal.
Ending RunProbe(const std::vector<std::string>& args, const std::vector<std::string>& env_changes,
                bool on_terminal) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool changed = false;
    for (const std::string& change : env_changes) {
      std::string name = change.substr(0, change.find('='));
      changed = changed || entry.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!changed) env.push_back(entry);
  }
  for (const std::string& change : env_changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> envp, argv = {const_cast<char*>(JOB_PROBE)};
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_copies = args;
  for (std::string& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fd = -1;
  pid_t pid;
  if (on_terminal) {
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
  } else {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
    }
    close(fds[1]);
    fd = fds[0];
  }
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  Ending ending;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // only against hangs
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // end of output; a terminal reports EIO once the probe is gone
    ending.output.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
      return ending;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return ending;
}

TEST(JobProcessTest, EndsWhileWorkersWaitOnTheQueue) {
  Ending ending = RunProbe({"blocked", "300"}, {}, false);
  EXPECT_EQ(ending.status, 0);
  EXPECT_TRUE(ending.output.rfind("taken: failed on h", 0) == 0) << ending.output;
  EXPECT_EQ(ending.output.back(), '\n');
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
      {"NO_COLOR set after start", {"error-line-late", "boom"}, {"TERM=xterm", "NO_COLOR"}, true, plain},
  };
  for (const Case& c : cases) {
    Ending ending = RunProbe(c.args, c.env, c.on_terminal);
    EXPECT_EQ(ending.status, 0) << c.name;
    // A terminal turns the line feed into a carriage return and a line feed.
    EXPECT_EQ(ending.output, c.line + (c.on_terminal ? "\r\n" : "\n")) << c.name;
  }
}

}  // namespace
