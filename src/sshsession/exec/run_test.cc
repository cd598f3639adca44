#include "sshsession/exec/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "fixture/session_test.h"
#include "fixture/sshd.h"
#include "sshsession/channel/start_command.h"
#include "sshsession/connect/connect.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/exec/stream.h"
#include "support/counts.h"
#include "support/files.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so every line taken in the
// memory checks below would count as growth; a small quarantine keeps them fair.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }
#endif

namespace quarn::sshsession {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Resident memory of this process in bytes.
long ResidentBytes() {
  std::string statm = support::ReadFile("/proc/self/statm");
  long pages = std::stol(statm.substr(statm.find(' ') + 1));
  return pages * sysconf(_SC_PAGESIZE);
}

class RunTest : public fixture::SessionTest {};

struct Outcome {
  const char* command;
  const char* out;
  const char* err;
  const char* error;
};

TEST_F(RunTest, CommandsEndWithTheirOutputAndExitText) {
  const Outcome cases[] = {
      {"true", "", "", ""},
      {"echo out; echo err >&2", "out\n", "err\n", ""},
      {"printf 'a\\r\\n\\r\\nb'", "a\nb\n", "", ""},
      {"echo partial >&2; exit 2", "", "partial\n", "Process exited with status 2"},
      {"kill -KILL $$", "", "", "Process exited with status 137 from signal KILL"},
      {"read line; echo \"got [$line] $?\"", "got [] 1\n", "", ""},  // stdin is at its end
  };
  for (const Outcome& c : cases) {
    RunResult result = sshsession::Run(config_, c.command, {30s});
    EXPECT_EQ(result.Stdout, c.out) << c.command;
    EXPECT_EQ(result.Stderr, c.err) << c.command;
    EXPECT_TRUE(result.Done) << c.command;
    EXPECT_EQ(result.Err.text(), c.error) << c.command;
  }
}

TEST_F(RunTest, LongLines) {
  // The longest line that fits is delivered whole.
  RunResult longest =
      sshsession::Run(config_, "head -c 65535 /dev/zero | tr '\\0' x; echo; echo after", {60s});
  EXPECT_EQ(longest.Stdout, std::string(65535, 'x') + "\nafter\n");
  EXPECT_TRUE(longest.Done);
  EXPECT_TRUE(longest.Err.ok()) << longest.Err.text();

  // A longer one ends delivery of its stream only. The 20 MB after it exceed
  // any SSH window: left unread, they would stall the command until the limit.
  RunResult too_long =
      sshsession::Run(config_,
                      "echo before; head -c 65536 /dev/zero | tr '\\0' y; echo; "
                      "echo after; head -c 20000000 /dev/zero; echo err >&2; exit 3",
                      {120s});
  EXPECT_EQ(too_long.Stdout, "before\n");
  EXPECT_EQ(too_long.Stderr, "err\n");
  EXPECT_TRUE(too_long.Done);
  EXPECT_EQ(too_long.Err.text(), "Process exited with status 3");
}

TEST_F(RunTest, TimeLimitKeepsOnlyTheLinesTakenBefore) {
  int threads_before = support::ThreadCount();
  const std::vector<Duration> limits[] = {{3s}, {3s, 1h}, {0s}, {-1s}};
  for (const std::vector<Duration>& limit : limits) {
    RunResult result = sshsession::Run(config_, "echo first >&2; sleep 30; echo never", limit);
    EXPECT_FALSE(result.Done);
    EXPECT_EQ(result.Err.text(), "Run Command Timeout");
    EXPECT_EQ(result.Stdout, "");
    // With a limit of zero or less the line may or may not have been taken.
    if (limit.front() > 0s) {
      EXPECT_EQ(result.Stderr, "first\n");
    }
  }
  // A command that never stops writing: its readers hold lines when the time
  // runs out and must let go of them.
  RunResult flood = sshsession::Run(config_, "yes", {3s});
  EXPECT_FALSE(flood.Done);
  EXPECT_EQ(flood.Err.text(), "Run Command Timeout");
  EXPECT_FALSE(flood.Stdout.empty());
  EXPECT_EQ(flood.Stdout.find_first_not_of("y\n"), std::string::npos);
  // Nothing of the calls is left running.
  EXPECT_EQ(support::ThreadCount(), threads_before);

  RunResult again = sshsession::Run(config_, "echo again", {30s});
  EXPECT_EQ(again.Stdout, "again\n");
  EXPECT_TRUE(again.Done);
  EXPECT_TRUE(again.Err.ok());
}

TEST_F(RunTest, TimeLimitCoversTheWaitForTheEndOfTheCommand) {
  // Both streams end at once; the command goes on for 30 s.
  auto start = std::chrono::steady_clock::now();
  RunResult result = sshsession::Run(config_, "echo out; exec >&- 2>&-; sleep 30", {2s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(result.Done);
  EXPECT_EQ(result.Err.text(), "Run Command Timeout");
  EXPECT_EQ(result.Stdout, "out\n");
}

TEST_F(RunTest, LostConnectionEndsWithoutExitStatus) {
  // The shell's parent is the sshd process serving this connection.
  RunResult result =
      sshsession::Run(config_, "echo bye; sleep 1; kill -KILL $PPID; sleep 30", {60s});
  EXPECT_EQ(result.Stdout, "bye\n");
  EXPECT_TRUE(result.Done);
  EXPECT_EQ(result.Err.text(), "wait: remote command exited without exit status or exit signal");
}

TEST_F(RunTest, ConnectFailureIsReturnedAtOnce) {
  config_.Port = "1";  // nothing listens there
  RunResult result = sshsession::Run(config_, "true");
  EXPECT_FALSE(result.Done);
  EXPECT_FALSE(result.Err.ok());
  EXPECT_EQ(result.Stdout + result.Stderr, "");
}

TEST_F(RunTest, RefusedRequestNamesTheCommand) {
  std::unique_ptr<Client> client;
  ASSERT_TRUE(Connect(config_, &client).ok());
  {
    SessionEvents events(client->connection());
    ASSERT_TRUE(StartCommand(events, client->channel(), "sleep 1").ok());
    // A session channel runs one command; the server refuses a second one.
    EXPECT_EQ(StartCommand(events, client->channel(), "echo two").text(),
              "ssh: command echo two failed");
  }
  client->Close();
}

// Dropping the streams while the command still runs gives the call up: its
// threads end and its connection closes at once, whether lines wait untaken
// or none came yet, and the command's own end is not waited for.
TEST_F(RunTest, DroppedStreamsLeaveNoThreadOrDescriptor) {
  // Warm up what libssh sets up once per process.
  ASSERT_TRUE(sshsession::Run(config_, "true", {30s}).Done);
  const int threads = support::ThreadCount();
  const int descriptors = support::DescriptorCount();
  struct Case {
    const char* name;
    const char* command;
    bool writes;  // a line is offered before the drop
  };
  const Case cases[] = {{"lines waiting", "yes", true}, {"no line yet", "sleep 60", false}};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    {
      CommandStreams streams;
      ASSERT_TRUE(Stream(config_, c.command, {120s}, &streams).ok()) << c.name;
      if (c.writes) {
        EXPECT_EQ(streams.Stdout.Take(), std::optional<std::string>("y")) << c.name;
      }
      EXPECT_GT(support::ThreadCount(), threads) << c.name << ": the call runs";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
    EXPECT_EQ(support::ThreadCount(), threads) << c.name;
    EXPECT_EQ(support::DescriptorCount(), descriptors) << c.name;
  }
}

// A consumer that stops taking lines of one stream stalls the command; our
// memory does not take up what the command would write meanwhile.
TEST_F(RunTest, UntakenLinesStallTheCommand) {
  struct Case {
    const char* name;
    bool take_stdout;  // stdout lines are taken meanwhile, stderr ones never
  };
  // 50 MB in 1000-byte lines on stdout, and with take_stdout on stderr too.
  const std::string lines = "yes \"$(printf %01000d 0)\" | head -n 50000";
  const Case cases[] = {{"nothing taken", false}, {"stderr untaken", true}};
  for (const Case& c : cases) {
    std::string mark = dir_ / "finished";
    std::string command = c.take_stdout ? "(" + lines + " >&2) & " + lines + "; wait; touch " + mark
                                        : lines + "; touch " + mark;
    long memory_before = ResidentBytes();
    CommandStreams streams;
    ASSERT_TRUE(Stream(config_, command, {120s}, &streams).ok());

    auto until = std::chrono::steady_clock::now() + 2s;
    std::string line;
    int stdout_lines = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (c.take_stdout && streams.Stdout.TryTake(&line) == chan::TakeResult::kTaken) {
        ++stdout_lines;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    EXPECT_FALSE(fs::exists(mark)) << c.name;
    EXPECT_LT(ResidentBytes() - memory_before, 20L << 20) << c.name;

    // Taking everything lets the command finish.
    int stderr_lines = 0;
    bool stdout_open = true, stderr_open = true;
    while (stdout_open || stderr_open) {
      std::uint64_t seen = streams.Events->Generation();
      chan::TakeResult out = streams.Stdout.TryTake(&line);
      stdout_lines += out == chan::TakeResult::kTaken;
      stdout_open = out != chan::TakeResult::kClosed;
      chan::TakeResult err = streams.Stderr.TryTake(&line);
      stderr_lines += err == chan::TakeResult::kTaken;
      stderr_open = err != chan::TakeResult::kClosed;
      if (out == chan::TakeResult::kEmpty && err == chan::TakeResult::kEmpty) {
        streams.Events->WaitChange(seen);
      }
    }
    std::optional<Error> err = streams.Err.Take();
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->ok()) << err->text();
    EXPECT_EQ(streams.Done.Take(), std::optional<bool>(true));
    EXPECT_EQ(stdout_lines, 50000) << c.name;
    EXPECT_EQ(stderr_lines, c.take_stdout ? 50000 : 0) << c.name;
    EXPECT_TRUE(fs::exists(mark)) << c.name;
    fs::remove(mark);
  }
}

}  // namespace
}  // namespace quarn::sshsession
