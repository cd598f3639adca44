#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quarn::chan {

// The lock and wake-up shared by queues that one consumer waits on together.
// Every offer and every close on a queue of the hub bumps its generation.
class Hub {
 public:
  std::uint64_t Generation() {
    std::lock_guard<std::mutex> guard(mu_);
    return generation_;
  }
  // Blocks until the generation differs from `seen`; returns the new one.
  std::uint64_t WaitChange(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return generation_ != seen; });
    return generation_;
  }

 private:
  template <typename T>
  friend class HandOver;
  void ChangedLocked() {
    ++generation_;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

enum class TakeResult { kTaken, kEmpty, kClosed };

// A queue without buffer: Put completes only when a consumer has taken the item
// (or the queue was closed), so at most one item is ever in flight.
template <typename T>
class HandOver {
 public:
  explicit HandOver(std::shared_ptr<Hub> hub = std::make_shared<Hub>()) : hub_(std::move(hub)) {}
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;

  // Offers the item and waits until it is taken. Returns false, dropping the
  // item, when the queue is or gets closed before that.
  bool Put(T item) {
    std::unique_lock<std::mutex> lock(hub_->mu_);
    hub_->cv_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_ = std::move(item);
    std::uint64_t ticket = ++offered_;
    hub_->ChangedLocked();
    hub_->cv_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    slot_.reset();
    return false;
  }

  // Waits for an item; nullopt once the queue is closed.
  std::optional<T> Take() {
    std::unique_lock<std::mutex> lock(hub_->mu_);
    hub_->cv_.wait(lock, [&] { return closed_ || slot_; });
    return TakeLocked();
  }

  // Takes an item if one is offered right now, without waiting.
  TakeResult TryTake(T* item) {
    std::lock_guard<std::mutex> guard(hub_->mu_);
    if (std::optional<T> got = TakeLocked()) {
      *item = std::move(*got);
      return TakeResult::kTaken;
    }
    return closed_ ? TakeResult::kClosed : TakeResult::kEmpty;
  }

  // Wakes every waiter; later puts fail and takes return nullopt.
  void Close() {
    std::lock_guard<std::mutex> guard(hub_->mu_);
    closed_ = true;
    hub_->ChangedLocked();
  }

 private:
  std::optional<T> TakeLocked() {
    if (!slot_ || closed_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    hub_->ChangedLocked();
    return item;
  }

  std::shared_ptr<Hub> hub_;
  std::optional<T> slot_;
  std::uint64_t offered_ = 0;
  std::uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace quarn::chan
