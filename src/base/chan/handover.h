#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "sync/mutex.h"

namespace quarn::chan {

// The lock and wake-up shared by queues that one consumer waits on together.
// Every offer and every close on a queue of the hub bumps its generation.
class Hub {
 public:
  std::uint64_t Generation() EXCLUDES(mu_) {
    sync::MutexLock lock(&mu_);
    return generation_;
  }
  // Blocks until the generation differs from `seen`; returns the new one.
  std::uint64_t WaitChange(std::uint64_t seen) EXCLUDES(mu_) {
    sync::MutexLock lock(&mu_);
    while (generation_ == seen) cv_.Wait();
    return generation_;
  }

 private:
  template <typename T>
  friend class HandOver;
  void ChangedLocked() REQUIRES(mu_) {
    ++generation_;
    cv_.SignalAll();
  }
  sync::Mutex mu_;  // guards the hub and every queue of it
  sync::CondVar cv_{&mu_};
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;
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
  bool Put(T item) EXCLUDES(hub_->mu_) {
    sync::MutexLock lock(&hub_->mu_);
    while (!closed_ && slot_) hub_->cv_.Wait();
    if (closed_) return false;
    slot_ = std::move(item);
    std::uint64_t ticket = ++offered_;
    hub_->ChangedLocked();
    while (!closed_ && taken_ < ticket) hub_->cv_.Wait();
    if (taken_ >= ticket) return true;
    slot_.reset();
    return false;
  }

  // Waits for an item; nullopt once the queue is closed.
  std::optional<T> Take() EXCLUDES(hub_->mu_) {
    sync::MutexLock lock(&hub_->mu_);
    while (!closed_ && !slot_) hub_->cv_.Wait();
    return TakeLocked();
  }

  // Takes an item if one is offered right now, without waiting.
  TakeResult TryTake(T* item) EXCLUDES(hub_->mu_) {
    sync::MutexLock lock(&hub_->mu_);
    if (std::optional<T> got = TakeLocked()) {
      *item = std::move(*got);
      return TakeResult::kTaken;
    }
    return closed_ ? TakeResult::kClosed : TakeResult::kEmpty;
  }

  // Wakes every waiter; later puts fail and takes return nullopt.
  void Close() EXCLUDES(hub_->mu_) {
    sync::MutexLock lock(&hub_->mu_);
    closed_ = true;
    hub_->ChangedLocked();
  }

 private:
  std::optional<T> TakeLocked() REQUIRES(hub_->mu_) {
    if (!slot_ || closed_) return std::nullopt;
    std::optional<T> item = std::move(slot_);
    slot_.reset();
    ++taken_;
    hub_->ChangedLocked();
    return item;
  }

  const std::shared_ptr<Hub> hub_;
  std::optional<T> slot_ GUARDED_BY(hub_->mu_);
  std::uint64_t offered_ GUARDED_BY(hub_->mu_) = 0;
  std::uint64_t taken_ GUARDED_BY(hub_->mu_) = 0;
  bool closed_ GUARDED_BY(hub_->mu_) = false;
};

}  // namespace quarn::chan
