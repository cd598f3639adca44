// The whole program against servers that stall: a host that stops answering
// in the middle of the upload or of a command (its sshd processes stopped),
// one that takes the connection but never speaks SSH (with --timeout, and
// through a jump host with no limit at all), and a command that
// closes its output but goes on running. Each run ends within its bound with
// exit status 1, one fatal line that says what happened, and no archive left
// on the host. The keepalive bound is the program's own, 40 s, so these tests
// take a minute at most.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"
#include "support/log_lines.h"

namespace quarn::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> Args(const Host& host, const std::vector<std::string>& more) {
  return Concat({"--username", host.user(), "--key-path", host.key_path(), "--host", host.entry(),
                 "--source", "dist", "--target", "site"},
                more);
}

// The sshd processes serving the command, once it runs (for 30 s at most).
std::vector<pid_t> AwaitCommand(const Host& host, const std::string& command_text) {
  auto until = Clock::now() + 30s;
  std::vector<pid_t> pids;
  while ((pids = host.ConnectionProcesses(command_text)).empty() && Clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  return pids;
}

std::string Stopped(const Host& host) {
  return "ssh: " + host.entry() + " stopped answering: no reply to 3 keepalives sent 10s apart";
}

struct FrozenCase {
  const char* name;
  std::string rules;         // host.sh rules
  std::string command_text;  // in the command line whose connection is stopped
  bool upload;               // the upload's connection: its error is the host's upload error
};

void RunFrozen(const FrozenCase& c, const char* address) {
  TempDir root;
  auto host = Host::Start(address, root.path());
  host->SetRules(c.rules);
  Workspace ws;
  AddRandomFile(ws, 8 << 20);  // 8 s through the throttled sink

  Clock::time_point started = Clock::now();
  std::future<ProgramRun> run =
      std::async(std::launch::async, [&] { return ws.Run(Args(*host, {})); });
  std::vector<pid_t> serving = AwaitCommand(*host, c.command_text);
  ASSERT_FALSE(serving.empty()) << c.name;
  std::this_thread::sleep_for(1s);  // well into the transfer
  fixture::Frozen frozen(serving);
  Clock::time_point stopped_at = Clock::now();
  ASSERT_EQ(run.wait_for(90s), std::future_status::ready) << c.name;
  auto noticed_after = Clock::now() - stopped_at;
  ProgramRun result = run.get();

  EXPECT_EQ(result.exit_status, 1) << c.name << result.out << result.err;
  const std::string text = c.upload ? "error copy file to dest: " + host->address() +
                                          ", error message: " + Stopped(*host) + "\n"
                                    : Stopped(*host);
  // Before it, a long upload logs its progress every 10 s.
  std::string last_line = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
  EXPECT_TRUE(IsFatalLine(last_line, text)) << c.name << ": " << result.err;
  EXPECT_NE(result.out.find("quarn-scp error:  "), std::string::npos) << result.out;
  // 40 s after the host last sent anything; a little more on a loaded machine.
  EXPECT_GE(noticed_after, 35s) << c.name;
  EXPECT_LT(Clock::now() - started, 80s) << c.name;
  // Removed over a connection of its own, which a new sshd process serves.
  EXPECT_EQ(host->LeftArchives(), Lines{}) << c.name;
}

TEST(StallTest, HostFrozenDuringTheUpload) {
  RunFrozen(
      {"upload", "case $cmd in 'scp -tr '*) pv -q -L 1m | /bin/sh -c \"$cmd\"; exit $?;; esac",
       "scp -tr", true},
      "127.0.0.91");
}

TEST(StallTest, HostFrozenDuringACommand) {
  RunFrozen({"unpack",
             "case $cmd in 'tar '*) exec /bin/sh -c 'while echo unpacking; do sleep 0.2; done';;"
             " esac",
             "while echo unpacking", false},
            "127.0.0.92");
}

// A listener on `address` that completes TCP connections in its queue but
// never accepts one, so no SSH banner ever comes.
class SilentListener {
 public:
  explicit SilentListener(const char* address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = std::to_string(ntohs(addr.sin_port));
  }
  ~SilentListener() { close(fd_); }
  const std::string& port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string port_;
};

TEST(StallTest, ShortBoundsEndTheStepInTime) {
  TempDir root;
  auto host = Host::Start("127.0.0.93", root.path());
  SilentListener silent("127.0.0.94");
  const std::string silent_entry = "127.0.0.94:" + silent.port();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string rules;
    std::string fatal;
  };
  const Case cases[] = {
      {"no SSH banner within --timeout",
       {"--username", host->user(), "--key-path", host->key_path(), "--host", silent_entry,
        "--source", "dist", "--target", "site", "--timeout", "2s"},
       "",
       "error copy file to dest: 127.0.0.94, error message: ssh: handshake failed: " +
           silent_entry + " did not complete the handshake within 2s\n"},
      {"a command that closes its output and goes on running",
       Args(*host, {"--command.timeout", "3s"}),
       "case $cmd in 'tar '*) exec >&- 2>&-; sleep 30;; esac", "Run Command Timeout"},
  };
  for (const Case& c : cases) {
    host->Reset();
    host->SetRules(c.rules);
    Workspace ws;
    Clock::time_point started = Clock::now();
    ProgramRun run = ws.Run(c.args);
    EXPECT_LT(Clock::now() - started, 20s) << c.name;
    EXPECT_EQ(run.exit_status, 1) << c.name << run.out << run.err;
    EXPECT_TRUE(IsFatalLine(LastLine(run.err), c.fatal)) << c.name << ": " << run.err;
    EXPECT_EQ(host->LeftArchives(), Lines{}) << c.name;
  }
}

// A host that never answers is dialled once: its OS probe's connection
// fails it, with the error its upload would have given, and nothing more is
// tried, so it costs one connect limit (with a retry, two and the pause
// between them) where it cost the upload's once more. No step's line is
// printed for it.
TEST(StallTest, AHostThatNeverAnswersIsDialledForItsProbeAlone) {
  TempDir root;
  auto host = Host::Start("127.0.0.98", root.path());
  SilentListener silent("127.0.0.99");
  const std::string silent_entry = "127.0.0.99:" + silent.port();
  const std::string fatal =
      "error copy file to dest: 127.0.0.99, error message: ssh: handshake "
      "failed: " +
      silent_entry + " did not complete the handshake within 3s";
  const struct {
    const char* name;
    Lines more;
    Clock::duration bound;  // the connect limits and pauses
    Lines err;              // undated
  } cases[] = {
      {"no retry", {}, 3s, {fatal}},
      {"one retry",
       {"--connect.retries", "1"},
       7s,
       {silent_entry + ": connection attempt 1 of 2 failed: ssh: handshake failed: " +
            silent_entry + " did not complete the handshake within 3s; trying again in 1s",
        fatal}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    Clock::time_point started = Clock::now();
    ProgramRun run =
        ws.Run(Concat({"--username", host->user(), "--key-path", host->key_path(), "--host",
                       silent_entry, "--source", "dist", "--target", "site", "--timeout", "3s"},
                      c.more));
    const auto took = Clock::now() - started;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_GE(took, c.bound);
    EXPECT_LT(took, c.bound + 1500ms);
    EXPECT_EQ(support::Undated(run.err), Joined(c.err));
    EXPECT_EQ(run.out, Joined(Concat(JobStart(ws, ArchiveName(run.out)),
                                     {"quarn-scp error:  " + fatal, ""})));
  }
}

// A listener on `address` that closes every connection at once but the
// `mute`-th (from 1), which it holds and never speaks on.
class MuteOnOne {
 public:
  MuteOnOne(const char* address, int mute)
      : listener_(address), mute_(mute), server_([this] { Serve(); }) {}
  ~MuteOnOne() {
    stop_ = true;
    server_.join();
  }
  const std::string& port() const { return listener_.port(); }

 private:
  void Serve() {
    int held = -1;
    for (int taken = 0; !stop_;) {
      pollfd waiting{listener_.fd(), POLLIN, 0};
      if (poll(&waiting, 1, 100) <= 0) continue;
      int fd = accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) continue;
      if (++taken == mute_) {
        held = fd;
      } else {
        close(fd);
      }
    }
    if (held >= 0) close(held);
  }

  SilentListener listener_;
  const int mute_;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

// Through a jump host without --proxy.timeout the program sets no time limit
// of its own on the target's setup, yet a target that takes the forwarded
// connection and never speaks SSH fails its host once it has sent nothing
// for the keepalive's 40 s; the other host is deployed and cleaned up.
TEST(StallTest, SilentTargetBehindTheJumpHostWithoutALimit) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.95", "127.0.0.96"}, root.path());
  const Host& jump = *hosts[0];
  const Host& healthy = *hosts[1];
  // The first connection, the OS probe's, is left silent.
  MuteOnOne silent("127.0.0.97", 1);
  const std::string silent_entry = "127.0.0.97:" + silent.port();
  Workspace ws;
  Clock::time_point started = Clock::now();
  ProgramRun run = ws.Run({"--username", healthy.user(), "--key-path", jump.key_path(), "--host",
                           healthy.entry() + "," + silent_entry, "--source", "dist", "--target",
                           "site", "--proxy.host", jump.address(), "--proxy.port", jump.port(),
                           "--proxy.username", jump.user(), "--proxy.key-path", jump.key_path()});
  auto took = Clock::now() - started;
  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  EXPECT_TRUE(IsFatalLine(run.err,
                          "error copy file to dest: 127.0.0.97, error message: ssh: "
                          "handshake failed: " +
                              silent_entry + " sent nothing for 40s during the handshake\n"))
      << run.out << run.err;
  EXPECT_GE(took, 39s);
  EXPECT_LT(took, 80s);
  EXPECT_EQ(healthy.LeftArchives(), Lines{});
  EXPECT_EQ(FilesUnder(healthy.work_dir()).size(), kSampleFiles.size()) << run.out;
}

}  // namespace
}  // namespace quarn::e2e

namespace quarn::e2e {
namespace {

// The progress lines of host `address` on standard error that say nothing moved.
int StillLines(const std::string& err, const std::string& address) {
  int count = 0;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" " + address + ": upload ") != std::string::npos &&
        line.find(", nothing moved for ") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// A sink that accepts the upload and never reads it: the server takes what
// the channel's window holds and then nothing more, while it goes on
// answering keepalives. The upload fails after 60 s of that.
TEST(StallTest, SinkThatNeverReadsFailsTheUpload) {
  TempDir root;
  auto host = Host::Start("127.0.0.171", root.path());
  // It reads nothing and ends by itself once the test is over.
  host->SetRules("case $cmd in 'scp -tr '*) exec sleep 80;; esac");
  Workspace ws;
  AddRandomFile(ws, 8 << 20);  // more than the window and the socket buffers take
  Clock::time_point started = Clock::now();
  ProgramRun run = ws.Run(Args(*host, {}));
  auto took = Clock::now() - started;

  EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
  std::string last_line = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
  EXPECT_TRUE(IsFatalLine(last_line,
                          "error copy file to dest: 127.0.0.171, error message: ssh: upload "
                          "stalled: the server took no data for 1m0s\n"))
      << run.err;
  EXPECT_GE(StillLines(run.err, "127.0.0.171"), 4) << run.err;
  EXPECT_GE(took, 59s);
  EXPECT_LT(took, 90s);
  EXPECT_EQ(host->LeftArchives(), Lines{});
}

// A sink that reads nothing for 45 s, well within the bound, and then takes
// the archive at 2 MiB/s: the pause shows in the progress lines (after the
// first, which counts what the window took at once), and the upload is not
// cut.
TEST(StallTest, SinkThatPausesAndThenReadsSlowlyIsNotCut) {
  TempDir root;
  auto host = Host::Start("127.0.0.172", root.path());
  host->SetRules("case $cmd in 'scp -tr '*) sleep 45; exec sh -c \"pv -q -L 2m | $cmd\";; esac");
  Workspace ws;
  AddRandomFile(ws, 16 << 20);  // 8 s at 2 MiB/s
  Clock::time_point started = Clock::now();
  ProgramRun run = ws.Run(Args(*host, {}));
  auto took = Clock::now() - started;

  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, Joined(DeployedToOneHost(ws, ArchiveName(run.out), "site")));
  EXPECT_GE(StillLines(run.err, "127.0.0.172"), 3) << run.err;
  EXPECT_GE(took, 51s);
  EXPECT_EQ(ReadFile(host->work_dir() + "/site/dist/random.bin").size(), std::size_t{16 << 20});
}

}  // namespace
}  // namespace quarn::e2e
