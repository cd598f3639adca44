// The gate between a job's hosts and its end: no upload slips past a close,
// only a signal silences the job's outcome, and a close ends a host's wait.

#include "plugin/fleet/step_gate.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quarn::plugin {
namespace {

TEST(StepGateTest, NoUploadBeginsUnseenByTheClose) {
  StepGate gate;
  std::atomic<bool> closed{false};
  std::vector<std::vector<std::string>> begun(8);  // by each thread, while its BeginUpload said yes
  std::vector<std::thread> hosts;
  for (std::size_t t = 0; t < begun.size(); ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; !closed.load(); ++i) {
        const std::string entry = "h" + std::to_string(t) + "-" + std::to_string(i);
        std::size_t ticket = 0;
        if (gate.BeginUpload({{entry, entry, "22"}, "unix", {}}, &ticket))
          begun[t].push_back(entry);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<BegunUpload> listed = gate.Close(0);
  closed = true;
  for (std::thread& host : hosts) host.join();

  std::set<std::string> in_list;
  for (std::size_t i = 0; i < listed.size(); ++i) in_list.insert(listed[i].host.entry);
  std::size_t accepted = 0;
  for (const auto& entries : begun) {
    accepted += entries.size();
    for (const std::string& entry : entries) EXPECT_TRUE(in_list.count(entry)) << entry;
  }
  EXPECT_EQ(accepted, listed.size());
  EXPECT_FALSE(gate.Open());
}

TEST(StepGateTest, OnlyASignalSilencesTheOutcome) {
  struct Case {
    const char* name;
    std::vector<int> closes;  // the signal of each Close in turn; 0 for the job's own failure
    int cancelled_by;
  };
  const Case cases[] = {
      {"open", {}, 0},
      {"closed by an upload failure", {0}, 0},
      {"cancelled by a signal", {SIGTERM}, SIGTERM},
      {"a signal after an upload failure", {0, SIGINT}, SIGINT},
      {"the first signal is kept", {SIGHUP, SIGTERM}, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepGate gate;
    for (int signal : c.closes) gate.Close(signal);
    bool reported = false;
    EXPECT_EQ(gate.ReportUnlessCancelled([&] { reported = true; }), c.cancelled_by == 0);
    EXPECT_EQ(reported, c.cancelled_by == 0);
    EXPECT_EQ(gate.cancelled_by(), c.cancelled_by);
  }
}

// A host that waits to connect again goes on only while the job does: the
// close cuts its wait short, and a closed gate lets it wait no time.
TEST(StepGateTest, AWaitEndsWhenTheGateCloses) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  StepGate gate;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(gate.StaysOpenFor(milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(20));

  std::thread closer([&gate] {
    std::this_thread::sleep_for(milliseconds(50));
    gate.Close(SIGTERM);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.StaysOpenFor(seconds(30)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
  closer.join();
  EXPECT_FALSE(gate.StaysOpenFor(seconds(30)));
}

}  // namespace
}  // namespace quarn::plugin
