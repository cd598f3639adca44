#include "plugin/fleet/step_gate.h"

#include <utility>

namespace quarn::plugin {

bool StepGate::Open() const {
  sync::MutexLock lock(&mu_);
  return !closed_;
}

bool StepGate::StaysOpenFor(std::chrono::nanoseconds wait) const {
  const auto until = std::chrono::steady_clock::now() + wait;
  sync::MutexLock lock(&mu_);
  while (!closed_ && closing_.WaitUntil(until)) {
  }
  return !closed_;
}

bool StepGate::BeginUpload(BegunUpload upload, std::size_t* ticket) {
  sync::MutexLock lock(&mu_);
  if (closed_) return false;
  upload.began = std::chrono::steady_clock::now();
  *ticket = uploads_.size();
  upload.ticket = *ticket;
  uploads_.push_back(std::move(upload));
  ended_.push_back(false);
  return true;
}

void StepGate::UploadEnded(std::size_t ticket) {
  sync::MutexLock lock(&mu_);
  ended_.at(ticket) = true;
  upload_ended_.SignalAll();
}

void StepGate::AwaitUploadEnd(std::size_t ticket,
                              std::chrono::steady_clock::time_point until) const {
  sync::MutexLock lock(&mu_);
  while (!ended_.at(ticket) && upload_ended_.WaitUntil(until)) {
  }
}

std::vector<BegunUpload> StepGate::Close(int signal) {
  sync::MutexLock lock(&mu_);
  closed_ = true;
  closing_.SignalAll();
  if (signal_ == 0) signal_ = signal;
  std::vector<BegunUpload> uploads = uploads_;
  for (BegunUpload& upload : uploads) upload.ended = ended_[upload.ticket];
  return uploads;
}

void StepGate::Keep(const std::string& host_entry, std::unique_ptr<KeptHost> host) {
  std::unique_ptr<KeptHost> replaced;  // closed outside the lock
  sync::MutexLock lock(&mu_);
  replaced = std::exchange(kept_[host_entry], std::move(host));
}

std::unique_ptr<KeptHost> StepGate::TakeKept(const std::string& host_entry) {
  sync::MutexLock lock(&mu_);
  auto kept = kept_.find(host_entry);
  if (kept == kept_.end()) return nullptr;
  std::unique_ptr<KeptHost> host = std::move(kept->second);
  kept_.erase(kept);
  return host;
}

int StepGate::cancelled_by() const {
  sync::MutexLock lock(&mu_);
  return signal_;
}

bool StepGate::ReportUnlessCancelled(const std::function<void()>& report) {
  sync::MutexLock lock(&mu_);
  if (signal_ != 0) return false;
  report();
  return true;
}

}  // namespace quarn::plugin
