#include "sshsession/exec/line_scanner.h"

#include <algorithm>

namespace quarn::sshsession {
namespace {

std::string WithoutTrailingCr(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void LineScanner::Feed(std::string_view bytes) {
  if (stopped_ || finished_) return;
  Compact();
  buffer_.append(bytes);
}

void LineScanner::Finish() { finished_ = true; }

LineScanner::Next LineScanner::Take(std::string* line) {
  if (stopped_) return Next::kEnd;
  // Only the first kMaxLine pending bytes may hold the line feed.
  std::size_t limit = std::min(buffer_.size(), start_ + kMaxLine);
  std::size_t from = std::max(scanned_, start_);
  std::size_t feed = from < limit ? buffer_.find('\n', from) : std::string::npos;
  if (feed != std::string::npos && feed < limit) {
    *line = WithoutTrailingCr(std::string_view(buffer_).substr(start_, feed - start_));
    start_ = feed + 1;
    scanned_ = start_;
    return Next::kLine;
  }
  if (pending() >= kMaxLine) {
    stopped_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    start_ = scanned_ = 0;
    return Next::kEnd;
  }
  scanned_ = buffer_.size();
  if (!finished_) return Next::kWait;
  if (pending() == 0) return Next::kEnd;
  *line = WithoutTrailingCr(std::string_view(buffer_).substr(start_));
  start_ = scanned_ = buffer_.size();
  return Next::kLine;
}

// Moves the pending bytes to the front once at least as many were delivered,
// so each byte is moved at most once on average.
void LineScanner::Compact() {
  if (start_ == 0 || start_ < pending()) return;
  buffer_.erase(0, start_);
  scanned_ -= start_;
  start_ = 0;
}

}  // namespace quarn::sshsession
