// The fan-out's bound: no more hosts at once than it was given, every host
// begun once and in list order, none begun once the job is ending; and the
// bound found from a lowered descriptor limit.

#include "plugin/fleet/fanout.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::plugin {
namespace {

// What the stand-in workers saw, shared with threads that may outlive a test.
struct Seen {
  std::mutex mu;
  std::vector<std::string> begun;
  int running = 0, most_running = 0;
};

TEST(FanOutTest, ServesAtMostTheBoundAtOnceInListOrder) {
  struct Case {
    const char* name;
    std::size_t hosts, at_once;
    int failing;        // index of the host that fails at once, -1 for none
    std::size_t begun;  // hosts begun in all; at most, after a failure
  };
  const Case cases[] = {
      {"fewer hosts than the bound", 3, 8, -1, 3},
      {"hosts wait their turn past the bound", 24, 4, -1, 24},
      {"one at a time", 5, 1, -1, 5},
      {"a failure ends the job: no host begins after the close", 24, 2, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> entries;
    std::vector<HostEntry> hosts;
    for (std::size_t i = 0; i < c.hosts; ++i) {
      entries.push_back("h" + std::to_string(i));
      hosts.push_back({entries.back(), entries.back(), "22"});
    }
    auto seen = std::make_shared<Seen>();
    auto gate = std::make_shared<StepGate>();
    const std::string failing = c.failing < 0 ? "" : entries[c.failing];
    HostTask task = [seen, failing](const HostEntry& host, StepGate& host_gate) {
      const std::string& entry = host.entry;
      {
        std::lock_guard<std::mutex> guard(seen->mu);
        seen->begun.push_back(entry);
        seen->most_running = std::max(seen->most_running, ++seen->running);
      }
      // As the driver does once it has the report; the other hosts are busy.
      if (entry == failing) host_gate.Close(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> guard(seen->mu);
      --seen->running;
      return entry == failing ? Error("failed on " + entry) : Error();
    };
    Error err = FanOut(hosts, task, gate, c.at_once);
    EXPECT_EQ(err.text(), failing.empty() ? "" : "failed on " + failing) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a stray begin would show
    std::lock_guard<std::mutex> guard(seen->mu);
    EXPECT_LE(seen->most_running, static_cast<int>(c.at_once)) << c.name;
    // Taken in list order; those begun together may record in any order,
    // and a host whose turn came as the job failed may not begin.
    std::vector<std::string> begun = seen->begun;
    std::sort(begun.begin(), begun.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
    });
    if (!failing.empty()) {
      EXPECT_LE(begun.size(), c.begun) << c.name;
    }
    const std::size_t expected = failing.empty() ? c.begun : begun.size();
    EXPECT_EQ(begun, std::vector<std::string>(entries.begin(), entries.begin() + expected))
        << c.name;
  }
}

TEST(FanOutTest, TheBoundFollowsTheDescriptorLimit) {
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    rlim_t hard;
    bool jump_host;
    std::size_t hosts;
    bool fits;
  };
  // 32 descriptors are kept for the program; a host needs 5, or 9 through a
  // jump host.
  const Case cases[] = {{512, false, 10, true},
                        {512, false, 1000, true},
                        {512, true, 1000, true},
                        {40, false, 10, false}};
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.hard) + (c.jump_host ? " jump " : " direct ") + std::to_string(c.hosts);
    // Lowered in a child, since a hard limit cannot be raised again.
    testing::internal::CaptureStdout();
    pid_t child = fork();
    if (child == 0) {
      rlimit lowered{c.hard, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) _exit(90);
      Error none_fits;
      const std::size_t at_once = HostsAtOnce(c.jump_host, c.hosts, &none_fits);
      const std::size_t each = c.jump_host ? 9 : 5;
      if (!c.fits) _exit(none_fits.ok() || at_once != 1 ? 91 : 0);
      if (!none_fits.ok()) _exit(92);
      // Whatever the program holds open now, the hosts' share stays within
      // the limit, and is no smaller than the limit leaves room for.
      if (at_once != c.hosts && (at_once * each + 32 > c.hard || at_once * each + 96 < c.hard))
        _exit(93);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << ": status " << WEXITSTATUS(status);
  }
}

}  // namespace
}  // namespace quarn::plugin
