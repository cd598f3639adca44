// Visits side by side, their lines in host order whatever order they end
// in, and a bound that a visit which never ends does not hold up.

#include "plugin/fleet/host_visits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace quarn::plugin {
namespace {

using Clock = std::chrono::steady_clock;

TEST(VisitHostsTest, LinesComeInHostOrderAndALateHostGetsItsLineInstead) {
  // A thread for each host: each ends later than the next one, and the host
  // `late` not before the bound has passed.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const std::size_t late = 2;
  testing::internal::CaptureStdout();
  const Clock::time_point start = Clock::now();
  Error err = VisitHosts(
      5, 5,
      [release](std::size_t i, std::string* held) {
        if (i == late) {
          while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(40 * (5 - i)));
        }
        *held = "host " + std::to_string(i) + " done\n";
      },
      start + std::chrono::milliseconds(500),
      [](std::size_t i) { return "host " + std::to_string(i) + " late\n"; });
  const auto took = Clock::now() - start;
  const std::string out = testing::internal::GetCapturedStdout();
  *release = true;
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(out, "host 0 done\nhost 1 done\nhost 2 late\nhost 3 done\nhost 4 done\n");
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(VisitHostsTest, WithoutABoundEveryHostIsWaitedFor) {
  testing::internal::CaptureStdout();
  Error err = VisitHosts(
      3, 1,
      [](std::size_t i, std::string* held) {
        if (i != 1) *held = std::to_string(i) + "\n";
      },
      std::nullopt, [](std::size_t) { return std::string("never\n"); });
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0\n2\n");
}

}  // namespace
}  // namespace quarn::plugin
