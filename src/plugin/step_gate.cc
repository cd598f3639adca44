#include "plugin/step_gate.h"

#include <utility>

namespace quarn::plugin {

bool StepGate::Open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !closed_;
}

bool StepGate::BeginUpload(BegunUpload upload, std::size_t* ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  upload.began = std::chrono::steady_clock::now();
  *ticket = uploads_.size();
  uploads_.push_back(std::move(upload));
  ended_.push_back(false);
  return true;
}

void StepGate::UploadEnded(std::size_t ticket) {
  std::lock_guard<std::mutex> lock(mu_);
  ended_.at(ticket) = true;
  upload_ended_.notify_all();
}

void StepGate::AwaitUploadEnd(std::size_t ticket,
                              std::chrono::steady_clock::time_point until) const {
  std::unique_lock<std::mutex> lock(mu_);
  upload_ended_.wait_until(lock, until, [&] { return ended_.at(ticket); });
}

std::vector<BegunUpload> StepGate::Close(int signal) {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  if (signal_ == 0) signal_ = signal;
  return uploads_;
}

int StepGate::cancelled_by() const {
  std::lock_guard<std::mutex> lock(mu_);
  return signal_;
}

bool StepGate::ReportUnlessCancelled(const std::function<void()>& report) {
  std::lock_guard<std::mutex> lock(mu_);
  if (signal_ != 0) return false;
  report();
  return true;
}

}  // namespace quarn::plugin
