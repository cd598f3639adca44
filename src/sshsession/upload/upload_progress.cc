/*
 * Watches one upload with two deadlines: the next progress line and the stall limit, counted from
 * the last movement. Took and Moved push the second one back; Check acts on both, and
 * MillisUntilDue tells the caller how long it may wait before calling Check again. Nothing here
 * runs by itself, so without Check no line is logged and no stall is found.
 */
#include "sshsession/upload/upload_progress.h"

#include <algorithm>
#include <utility>

#include "duration/duration.h"
#include "logger/logger.h"
#include "text/byte_size.h"

namespace quarn::sshsession {

UploadProgress::UploadProgress(std::string host, std::int64_t total, ProgressHooks hooks)
    : host_(std::move(host)),
      total_(total > 0 ? static_cast<std::uint64_t>(total) : 0),
      hooks_(std::move(hooks)) {
  if (!hooks_.log) hooks_.log = [](std::string_view line) { logger::Log(line); };
  last_line_ = moved_ = hooks_.now();
  next_line_ = last_line_ + kProgressInterval;
}

void UploadProgress::Took(std::size_t count) {
  // An empty take is no sign of life: counting it would push the stall back.
  if (count == 0) return;
  taken_ += count;
  Moved();
}

void UploadProgress::Moved() { moved_ = hooks_.now(); }

Error UploadProgress::Check() {
  const Clock::time_point now = hooks_.now();
  if (now >= next_line_) Report(now);
  if (now - moved_ >= kStallLimit) {
    stalled_ = true;
    return Error("ssh: upload stalled: the server took no data for " +
                 duration::Format(std::chrono::duration_cast<duration::Duration>(kStallLimit)));
  }
  return Error();
}

int UploadProgress::MillisUntilDue() const {
  const Clock::time_point due = std::min(next_line_, moved_ + kStallLimit);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - hooks_.now()).count();
  return static_cast<int>(std::clamp<decltype(wait)>(
      wait, 1, std::chrono::duration_cast<std::chrono::milliseconds>(kProgressInterval).count()));
}

void UploadProgress::Report(Clock::time_point now) {
  std::string line = host_ + ": upload " + text::ByteSize(taken_) + " of " +
                     text::ByteSize(total_) + " (" +
                     std::to_string(total_ > 0 ? taken_ * 100 / total_ : 100) + "%), ";
  if (taken_ == taken_at_last_line_) {
    const auto still = std::chrono::duration_cast<std::chrono::seconds>(now - moved_);
    line += "nothing moved for " + duration::Format(still);
  } else {
    // Report runs only once next_line_ is reached, so this is at least kProgressInterval and never
    // a zero divisor.
    const double seconds = std::chrono::duration<double>(now - last_line_).count();
    line += text::ByteSize(static_cast<std::uint64_t>(
                static_cast<double>(taken_ - taken_at_last_line_) / seconds)) +
            "/s";
  }
  hooks_.log(line);
  taken_at_last_line_ = taken_;
  last_line_ = now;
  // Counted from now, not from the missed deadline, so a late Check delays later lines instead of
  // logging several in a burst.
  next_line_ = now + kProgressInterval;
}

}  // namespace quarn::sshsession
