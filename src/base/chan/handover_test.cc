#include "chan/handover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quarn::chan {
namespace {

using namespace std::chrono_literals;

TEST(HandOverTest, PutCompletesOnlyWhenTaken) {
  HandOver<int> queue;
  std::atomic<bool> put_done{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Put(7));
    put_done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(put_done);  // nobody has taken the item yet
  EXPECT_EQ(queue.Take(), 7);
  producer.join();
  EXPECT_TRUE(put_done);
}

TEST(HandOverTest, CloseReleasesWaitingPutAndTake) {
  HandOver<std::string> queue;
  std::thread producer([&] { EXPECT_FALSE(queue.Put("dropped")); });
  std::this_thread::sleep_for(20ms);
  queue.Close();
  producer.join();
  EXPECT_EQ(queue.Take(), std::nullopt);
  EXPECT_FALSE(queue.Put("late"));
  std::string item;
  EXPECT_EQ(queue.TryTake(&item), TakeResult::kClosed);
}

TEST(HandOverTest, ConsumerWaitsOnSeveralQueuesOfOneHub) {
  auto hub = std::make_shared<Hub>();
  HandOver<int> numbers(hub);
  HandOver<std::string> words(hub);
  std::thread producer([&] {
    numbers.Put(1);
    words.Put("two");
    numbers.Close();
    words.Close();
  });
  int number_sum = 0;
  std::string text;
  bool numbers_open = true, words_open = true;
  while (numbers_open || words_open) {
    std::uint64_t seen = hub->Generation();
    int n = 0;  // set only when taken; GCC 12 in Release cannot see that
    std::string w;
    TakeResult a = numbers_open ? numbers.TryTake(&n) : TakeResult::kClosed;
    TakeResult b = words_open ? words.TryTake(&w) : TakeResult::kClosed;
    if (a == TakeResult::kTaken) number_sum += n;
    if (b == TakeResult::kTaken) text += w;
    numbers_open = a != TakeResult::kClosed;
    words_open = b != TakeResult::kClosed;
    if (a == TakeResult::kEmpty && b == TakeResult::kEmpty) hub->WaitChange(seen);
  }
  producer.join();
  EXPECT_EQ(number_sum, 1);
  EXPECT_EQ(text, "two");
}

}  // namespace
}  // namespace quarn::chan
