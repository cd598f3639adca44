// Servers that stop answering in the middle of an upload or a command, made
// real by stopping their sshd processes, and a slow sink that keeps answering.

#include "sshsession/connect/peer_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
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

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Small enough for quick tests: a server counts as lost after 4 s of silence.
constexpr KeepAlive kQuick{1s, 3};
// How long a loss may take to show, at most: generous for loaded machines.
constexpr auto kNoticeBound = 15s;

std::string LostText(const std::string& peer) {
  return "ssh: " + peer + " stopped answering: no reply to 3 keepalives sent 1s apart";
}

std::string Address(const fixture::Sshd& sshd) { return sshd.address() + ":" + sshd.port_text(); }

// The sshd processes of the connections that run a command line containing
// `command_text`, once there are any (for 20 s at most).
std::vector<pid_t> AwaitConnection(const fixture::Sshd& sshd, const std::string& command_text) {
  auto until = Clock::now() + 20s;
  std::vector<pid_t> pids;
  while ((pids = sshd.ConnectionProcesses(command_text)).empty() && Clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  return pids;
}

class PeerWatchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    plain_ = fixture::Sshd::Start({}, &why).release();
    ASSERT_NE(plain_, nullptr) << why;
    // Every session's standard input passes through pv at 2 MB/s: a sink
    // that reads slowly but whose server answers all along.
    fixture::SshdOptions throttled;
    throttled.forced_command = "pv -q -L 2m | $SSH_ORIGINAL_COMMAND";
    throttled_ = fixture::Sshd::Start(throttled, &why).release();
    ASSERT_NE(throttled_, nullptr) << why;
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete throttled_;
  }

  void SetUp() override {
    ASSERT_NE(plain_, nullptr);
    ASSERT_NE(throttled_, nullptr);
    local_ = dir_ / "archive";
    // 16 MB take 8 s through the throttled sink.
    ASSERT_TRUE(support::WriteFile(local_, std::string(16 << 20, 'x')));
  }

  static MakeConfig QuickConfig(const fixture::Sshd& sshd) {
    MakeConfig config = fixture::ConfigFor(sshd);
    config.KeepAlive = kQuick;
    return config;
  }

  static inline fixture::Sshd* plain_ = nullptr;
  static inline fixture::Sshd* throttled_ = nullptr;
  support::TempDir dir_{"quarn-peer-watch"};
  std::string local_;
};

TEST_F(PeerWatchTest, SlowSinkThatAnswersIsNeverCut) {
  MakeConfig config = QuickConfig(*throttled_);
  Error err = Scp(config, local_, fixture::PathWord(dir_ / "uploaded"));  // 8 s, over the 4 s bound
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(fs::file_size(dir_ / "uploaded"), 16u << 20);
}

TEST_F(PeerWatchTest, ServerThatStopsAnsweringFailsTheStepNamingIt) {
  struct Case {
    const char* name;
    bool through_jump;
    bool upload;       // else a command
    bool freeze_jump;  // else the target
  };
  const Case cases[] = {
      {"upload", false, true, false},
      {"command", false, false, false},
      {"jump host during an upload", true, true, true},
      // The jump host keeps answering. Its watch keeps the target's beat
      // (both last heard the same tick), so its keepalive goes out just as
      // the target's time runs out, and must not be taken for a lost one.
      {"target behind the jump host during a command", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::Sshd& target = c.upload ? *throttled_ : *plain_;
    MakeConfig config = QuickConfig(target);
    if (c.through_jump) config.Proxy = fixture::JumpConfigFor(*plain_);
    std::future<Error> step = std::async(std::launch::async, [&] {
      if (c.upload) return Scp(config, local_, fixture::PathWord(dir_ / "uploaded"));
      // Ends by itself once its output is cut off.
      return sshsession::Run(config, "while echo tick; do sleep 0.2; done", {120s}).Err;
    });
    std::vector<pid_t> serving = AwaitConnection(target, c.upload ? "scp -tr" : "echo tick");
    ASSERT_FALSE(serving.empty());
    if (c.freeze_jump) serving = plain_->ConnectionProcesses();
    std::this_thread::sleep_for(500ms);  // the upload is under way
    Clock::time_point stopped_at = Clock::now();
    fixture::Frozen frozen(serving);
    ASSERT_EQ(step.wait_for(kNoticeBound), std::future_status::ready);
    auto noticed_after = Clock::now() - stopped_at;
    std::string peer = c.freeze_jump ? "jump host " + Address(*plain_) : Address(target);
    EXPECT_EQ(step.get().text(), LostText(peer));
    EXPECT_GE(noticed_after, 3s);
  }
}

// A keepalive just sent is no sign of a lost server yet: the jump host's
// watch beats with its target's, so one is often just out when the target's
// time runs out. Only one left unanswered for half an interval counts.
TEST(PeerWatch, KeepAliveCountsAsOverdueOnlyAfterHalfAnInterval) {
  ssh_session session = ssh_new();  // never connected: the keepalive goes nowhere
  ASSERT_NE(session, nullptr);
  {
    PeerWatch watch(session, "127.0.0.1:22", KeepAlive{2s, 3});
    watch.LoggedIn();
    EXPECT_FALSE(watch.overdue());
    std::this_thread::sleep_for(2050ms);
    ASSERT_TRUE(watch.Check());  // sends the first keepalive
    EXPECT_FALSE(watch.overdue());
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(watch.overdue());
    EXPECT_FALSE(watch.lost());
  }
  ssh_free(session);
}

}  // namespace
}  // namespace quarn::sshsession
