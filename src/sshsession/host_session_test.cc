// One connection for all the steps on a host, the fresh connection that
// stands in for it when it refuses the step, and a connection per step once
// it is lost.

#include "sshsession/host_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture/session_config.h"
#include "fixture/sshd.h"
#include "sshsession/exec/run.h"
#include "sshsession/upload/scp.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace quarn::sshsession {
namespace {

namespace fs = std::filesystem;
using fixture::ConfigFor;
using fixture::PathWord;

std::unique_ptr<fixture::Sshd> StartSshd(std::vector<std::string> config_lines = {}) {
  fixture::SshdOptions options;
  options.config_lines = std::move(config_lines);
  std::string why;
  auto sshd = fixture::Sshd::Start(options, &why);
  EXPECT_NE(sshd, nullptr) << why;
  return sshd;
}

// A target and a jump host in front of it.
struct TargetAndJump {
  std::unique_ptr<fixture::Sshd> target = StartSshd();
  std::unique_ptr<fixture::Sshd> jump = StartSshd();

  bool started() const { return target != nullptr && jump != nullptr; }
  MakeConfig Direct() const { return ConfigFor(*target); }
  MakeConfig ThroughJump() const {
    MakeConfig config = ConfigFor(*target);
    config.Proxy = fixture::JumpConfigFor(*jump);
    return config;
  }
};

class HostSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    archive_ = dir_ / "local.tar.gz";
    ASSERT_TRUE(support::WriteFile(archive_, "archive bytes\n"));
  }

  // Runs `steps` on a session of its own for each of `files` and each way to
  // the target, directly and through the jump host, with the path of an
  // upload: the file in a folder named after the way. The target sees one
  // login a session.
  void OnEachWay(const std::vector<std::string>& files,
                 const std::function<void(HostSession&, const std::string& remote)>& steps) {
    TargetAndJump hosts;
    ASSERT_TRUE(hosts.started());
    struct Way {
      std::string name;
      MakeConfig config;
    } ways[] = {{"direct", hosts.Direct()}, {"jumped", hosts.ThroughJump()}};
    for (Way& way : ways) {
      fs::create_directory(dir_ / way.name);
      for (const std::string& file : files) {
        HostSession session(way.config);
        steps(session, dir_ / (way.name + "/" + file));
      }
    }
    EXPECT_EQ(hosts.target->Logins(), static_cast<int>(2 * files.size()));
  }

  // A deploy's steps: probe, upload, create, a command that reads the upload,
  // remove. Returns what the read printed; any other failure fails the test.
  std::string Deploy(HostSession& session, const std::string& name) {
    const std::string remote = dir_ / name;
    session.Run("ver");
    Error uploaded = session.Scp(archive_, PathWord(remote));
    EXPECT_TRUE(uploaded.ok()) << uploaded.text();
    RunResult made = session.Run("mkdir -p " + remote + ".d");
    EXPECT_TRUE(made.Err.ok()) << made.Err.text();
    RunResult read = session.Run("cat " + remote);
    EXPECT_TRUE(read.Err.ok()) << read.Err.text();
    RunResult removed = session.Run("rm -f " + remote);
    EXPECT_TRUE(removed.Err.ok()) << removed.Err.text();
    return read.Stdout;
  }

  support::TempDir dir_{"quarn-host-session"};
  std::string archive_;
};

TEST_F(HostSessionTest, AllStepsOfAHostShareOneLoginAndOneJumpLogin) {
  TargetAndJump hosts;
  ASSERT_TRUE(hosts.started());

  MakeConfig direct = hosts.Direct();
  {
    HostSession session(direct);
    EXPECT_EQ(Deploy(session, "direct"), "archive bytes\n");
  }
  EXPECT_EQ(hosts.target->Logins(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "direct"));

  MakeConfig through_jump = hosts.ThroughJump();
  {
    HostSession session(through_jump);
    EXPECT_EQ(Deploy(session, "jumped"), "archive bytes\n");
  }
  EXPECT_EQ(hosts.target->Logins(), 2);
  EXPECT_EQ(hosts.jump->Logins(), 1);
}

// A session has reached its host once a connection was made, whatever its
// commands then did; steps that all failed to connect leave it unreached.
TEST_F(HostSessionTest, ReachedOnceAConnectionIsMade) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig refused = ConfigFor(*sshd);
  refused.Port = std::to_string(fixture::FreePort(refused.Server));
  HostSession nowhere(refused);
  EXPECT_FALSE(nowhere.Run("ver").Err.ok());
  EXPECT_FALSE(nowhere.Scp(archive_, PathWord(dir_ / "never")).ok());
  EXPECT_FALSE(nowhere.reached());

  MakeConfig config = ConfigFor(*sshd);
  HostSession session(config);
  EXPECT_FALSE(session.reached());
  EXPECT_FALSE(session.Run("exit 3").Err.ok());
  EXPECT_TRUE(session.reached());
}

// Each step asks for the next one's channel while it runs; a server that
// allows one session at a time refuses that, and the next step still gets a
// channel (on the same connection, or on a fresh one while the server has
// not yet freed the session before).
TEST_F(HostSessionTest, AChannelRefusedAheadCostsNoStep) {
  auto sshd = StartSshd({"MaxSessions 1"});
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  HostSession session(config);
  EXPECT_EQ(Deploy(session, "one-at-a-time"), "archive bytes\n");
  EXPECT_GE(sshd->Logins(), 1);
  EXPECT_THAT(sshd->ReadLog(), testing::HasSubstr("no more sessions"));
}

// A lost connection, here found closed as the next step starts (with the
// upload's sink started ahead on it, found closed at the upload), gives way
// to a connection per step, as the calls with a connection of their own
// make: a server that ended one connection under us may end the next too.
TEST_F(HostSessionTest, ALostConnectionGivesWayToAConnectionPerStep) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  struct Case {
    const char* name;
    bool sink_ahead;  // the upload's sink was started on the lost connection
  };
  for (const Case& c : {Case{"command after the loss", false}, Case{"sink started ahead", true}}) {
    const int logins_before = sshd->Logins();
    const std::string remote = dir_ / "after-loss";
    HostSession session(config);
    if (c.sink_ahead) session.StartUploadAhead(PathWord(remote));
    EXPECT_EQ(session.Run("echo first").Stdout, "first\n") << c.name;
    for (pid_t pid : sshd->ConnectionProcesses()) kill(pid, SIGKILL);
    // The kill shows as a closed socket only once the kernel has delivered it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    if (!c.sink_ahead) {
      RunResult second = session.Run("echo second");
      EXPECT_TRUE(second.Err.ok()) << c.name << ": " << second.Err.text();
      EXPECT_EQ(second.Stdout, "second\n") << c.name;
    }
    Error uploaded = session.Scp(archive_, PathWord(remote));
    EXPECT_TRUE(uploaded.ok()) << c.name << ": " << uploaded.text();
    EXPECT_EQ(support::ReadFile(remote), "archive bytes\n") << c.name;
    EXPECT_TRUE(session.Run("rm " + remote).Err.ok()) << c.name;
    // The first connection; then one per command and two for the upload (its
    // first connection and the transfer's).
    EXPECT_EQ(sshd->Logins() - logins_before, c.sink_ahead ? 4 : 5) << c.name;
  }
}

// A command whose connection ends while it runs may have acted on the host:
// its failure stands, and it does not run again.
TEST_F(HostSessionTest, ACommandThatMayHaveRunIsNotRunAgain) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  HostSession session(config);
  EXPECT_TRUE(session.Run("true").Err.ok());
  const std::string log = dir_ / "ran";
  // Its parent is the sshd process that serves the connection.
  RunResult cut = session.Run("echo ran >> " + log + "; kill -9 $PPID; sleep 5");
  EXPECT_FALSE(cut.Err.ok());
  EXPECT_EQ(support::ReadFile(log), "ran\n");
  EXPECT_EQ(sshd->Logins(), 1);
}

// The upload's sink starts beside the step before it: that step here waits
// until the sink runs on the server, which it never would if the sink started
// only once the step had ended. ("[s]cp" keeps the shell that runs pgrep
// from matching itself.) It runs on the word it is handed, however quoted:
// the step before sees it, and the upload to the same word writes the
// literal path on the one connection.
TEST_F(HostSessionTest, TheSinkStartedAheadRunsBesideTheStepBeforeIt) {
  OnEachWay({"archive", "a b;c"}, [&](HostSession& session, const std::string& remote) {
    session.StartUploadAhead(PathWord(remote));
    RunResult waited = session.Run(
        "until pgrep -f '[s]cp -tr " + remote + "' >/dev/null; do sleep 0.01; done; echo running",
        {std::chrono::seconds(10)});
    EXPECT_TRUE(waited.Err.ok()) << remote << ": " << waited.Err.text();
    EXPECT_EQ(waited.Stdout, "running\n") << remote;
    Error uploaded = session.Scp(archive_, PathWord(remote));
    EXPECT_TRUE(uploaded.ok()) << remote << ": " << uploaded.text();
    EXPECT_EQ(support::ReadFile(remote), "archive bytes\n") << remote;
  });
}

// A sink started ahead that no upload takes writes nothing: not when the
// upload goes elsewhere, nor when none comes; and one whose connection was
// lost meanwhile gives way to a fresh connection.
TEST_F(HostSessionTest, ASinkStartedAheadLeavesNothingBehindWhenUnused) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  const std::string unused = dir_ / "unused";
  {
    HostSession session(config);
    session.StartUploadAhead(PathWord(unused));
    EXPECT_TRUE(session.Run("true").Err.ok());
    Error uploaded = session.Scp(archive_, PathWord(dir_ / "elsewhere"));
    EXPECT_TRUE(uploaded.ok()) << uploaded.text();
    EXPECT_EQ(support::ReadFile(dir_ / "elsewhere"), "archive bytes\n");
  }
  {
    HostSession session(config);
    session.StartUploadAhead(PathWord(unused));
    EXPECT_TRUE(session.Run("true").Err.ok());
  }
  {
    HostSession session(config);
    session.StartUploadAhead(PathWord(unused));
    EXPECT_TRUE(session.Run("true").Err.ok());
    for (pid_t pid : sshd->ConnectionProcesses()) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Error uploaded = session.Scp(archive_, PathWord(dir_ / "after-loss"));
    EXPECT_TRUE(uploaded.ok()) << uploaded.text();
    EXPECT_EQ(support::ReadFile(dir_ / "after-loss"), "archive bytes\n");
  }
  EXPECT_EQ(sshd->Logins(), 4);
  // The unused sinks end with their input once their connections close.
  RunResult left =
      sshsession::Run(config, "sleep 0.5; pgrep -f '[s]cp -tr " + unused + "' || true");
  EXPECT_EQ(left.Stdout, "");
  EXPECT_FALSE(fs::exists(unused));
}

// A command beside the upload runs while the sink writes: here the upload's
// path is a FIFO that the command reads, and the sink could not open it for
// writing before the command had opened it for reading.
TEST_F(HostSessionTest, ACommandBesideTheUploadRunsWhileTheSinkWrites) {
  OnEachWay({"fifo"}, [&](HostSession& session, const std::string& remote) {
    ASSERT_EQ(mkfifo(remote.c_str(), 0600), 0) << remote;
    session.StartUploadAhead(PathWord(remote));
    EXPECT_TRUE(session.Run("true").Err.ok()) << remote;
    RunResult beside;
    Error uploaded = session.ScpBeside(archive_, PathWord(remote), "cat " + remote,
                                       {std::chrono::seconds(10)}, &beside);
    EXPECT_TRUE(uploaded.ok()) << remote << ": " << uploaded.text();
    EXPECT_TRUE(beside.Err.ok()) << remote << ": " << beside.Err.text();
    EXPECT_EQ(beside.Stdout, "archive bytes\n") << remote;
  });
}

// Whether the command ran beside the upload, after it on the connection (the
// server refused its channel while the probe and the sink held theirs) or
// after it on a connection of its own (the shared one was lost), its result
// reads as Run's, and it runs once.
TEST_F(HostSessionTest, ACommandBesideTheUploadReadsAsRunWhereverItRuns) {
  auto plain = StartSshd();
  auto two_sessions = StartSshd({"MaxSessions 2"});
  ASSERT_TRUE(plain != nullptr && two_sessions != nullptr);
  const std::string ran = dir_ / "ran";
  const std::string mark = "echo ran >> " + ran + "; ";
  struct Command {
    std::string name, text;
    Duration limit;
  } commands[] = {
      {"succeeds", mark + "echo out; echo err >&2", std::chrono::seconds(10)},
      {"fails", mark + "echo out; echo err >&2; exit 3", std::chrono::seconds(10)},
      {"times out", mark + "echo started; sleep 5", std::chrono::milliseconds(500)},
  };
  struct Where {
    std::string name;
    fixture::Sshd* sshd;
    bool lose_connection;
  } places[] = {{"beside", plain.get(), false},
                {"after, on the connection", two_sessions.get(), false},
                {"after, on its own connection", plain.get(), true}};
  for (const Where& where : places) {
    for (const Command& command : commands) {
      const std::string name = where.name + ", " + command.name;
      MakeConfig own = ConfigFor(*where.sshd);
      RunResult expected = sshsession::Run(own, command.text, {command.limit});
      fs::remove(ran);

      const std::string remote = dir_ / "beside";
      MakeConfig config = ConfigFor(*where.sshd);
      HostSession session(config);
      session.StartUploadAhead(PathWord(remote));
      EXPECT_TRUE(session.Run("true").Err.ok()) << name;
      if (where.lose_connection) {
        for (pid_t pid : where.sshd->ConnectionProcesses()) kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      RunResult beside;
      Error uploaded =
          session.ScpBeside(archive_, PathWord(remote), command.text, {command.limit}, &beside);
      EXPECT_TRUE(uploaded.ok()) << name << ": " << uploaded.text();
      EXPECT_EQ(support::ReadFile(remote), "archive bytes\n") << name;
      EXPECT_EQ(beside.Err.text(), expected.Err.text()) << name;
      EXPECT_EQ(beside.Stdout, expected.Stdout) << name;
      EXPECT_EQ(beside.Stderr, expected.Stderr) << name;
      EXPECT_EQ(beside.Done, expected.Done) << name;
      EXPECT_EQ(support::ReadFile(ran), "ran\n") << name;
    }
  }
  EXPECT_THAT(two_sessions->ReadLog(), testing::HasSubstr("no more sessions"));
}

// A command beside another runs while it does, where two channels were asked
// for ahead: here the step reads a FIFO that only the command beside it
// writes. With one channel asked for, the command does not start, and the
// step runs on its own.
TEST_F(HostSessionTest, ACommandBesideAStepRunsWhileItDoesWhereTwoChannelsWereAskedFor) {
  auto sshd = StartSshd();
  ASSERT_NE(sshd, nullptr);
  MakeConfig config = ConfigFor(*sshd);
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HostSession session(config);
  EXPECT_TRUE(session.Run("true").Err.ok());
  session.PrepareSteps(2);
  std::optional<RunResult> beside;
  RunResult read = session.RunBeside("cat " + fifo, "echo written > " + fifo + "; echo done",
                                     {std::chrono::seconds(10)}, &beside);
  EXPECT_TRUE(read.Err.ok()) << read.Err.text();
  EXPECT_EQ(read.Stdout, "written\n");
  ASSERT_TRUE(beside.has_value());
  EXPECT_TRUE(beside->Err.ok()) << beside->Err.text();
  EXPECT_EQ(beside->Stdout, "done\n");

  RunResult alone = session.RunBeside("echo alone", "echo never >> " + dir_.path() + "/never",
                                      {std::chrono::seconds(10)}, &beside);
  EXPECT_EQ(alone.Stdout, "alone\n");
  EXPECT_FALSE(beside.has_value());
  EXPECT_FALSE(fs::exists(dir_ / "never"));
  EXPECT_EQ(sshd->Logins(), 1);
}

// Each step's failure reads as it does with a connection of its own.
TEST_F(HostSessionTest, FailuresReadAsWithAConnectionPerStep) {
  auto plain = StartSshd();
  auto no_sessions = StartSshd({"MaxSessions 0"});
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(no_sessions, nullptr);
  MakeConfig refused = ConfigFor(*plain);
  refused.Port = "1";  // nothing listens there
  struct Case {
    std::string name;
    MakeConfig config;
    std::string command;
    std::string upload_to;  // the sink there starts with the first command
  } cases[] = {
      {"no-server", refused, "true", dir_ / "no-server"},
      {"sessions-refused", ConfigFor(*no_sessions), "true", dir_ / "sessions-refused"},
      {"failing-command", ConfigFor(*plain), "echo out; echo err >&2; exit 3",
       dir_ / "failing-command"},
      {"failing-sink", ConfigFor(*plain), "exit 3", dir_ / "missing/failing-sink"},
  };
  for (Case& c : cases) {
    MakeConfig own = c.config;
    RunResult expected = sshsession::Run(own, c.command);
    Error expected_upload = sshsession::Scp(own, archive_, PathWord(c.upload_to));
    ASSERT_FALSE(expected.Err.ok()) << c.name;

    HostSession session(c.config);
    session.StartUploadAhead(PathWord(c.upload_to));
    RunResult first = session.Run(c.command);
    RunResult again = session.Run(c.command);
    Error upload = session.Scp(archive_, PathWord(c.upload_to));
    for (const RunResult* result : {&first, &again}) {
      EXPECT_EQ(result->Err.text(), expected.Err.text()) << c.name;
      EXPECT_EQ(result->Stdout, expected.Stdout) << c.name;
      EXPECT_EQ(result->Stderr, expected.Stderr) << c.name;
      EXPECT_EQ(result->Done, expected.Done) << c.name;
    }
    EXPECT_EQ(upload.text(), expected_upload.text()) << c.name;
  }
  // For each of its two cases: a command and an upload on connections of
  // their own (three logins), then the session's one.
  EXPECT_EQ(plain->Logins(), 8);
}

}  // namespace
}  // namespace quarn::sshsession
