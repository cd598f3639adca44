#include "sshsession/upload/upload_progress.h"

#include <utility>

#include "logger/logger.h"
#include "text/byte_size.h"

namespace quarn::sshsession {

ProgressSource::ProgressSource(ByteSource& inner, std::string host, std::int64_t total,
                               ProgressHooks hooks)
    : inner_(inner),
      host_(std::move(host)),
      total_(total > 0 ? static_cast<std::uint64_t>(total) : 0),
      hooks_(std::move(hooks)) {
  if (!hooks_.log) hooks_.log = [](std::string_view line) { logger::Log(line); };
  last_ = hooks_.now();
  next_ = last_ + kProgressInterval;
}

Error ProgressSource::Read(char* dest, std::size_t capacity, std::size_t* count) {
  Error err = inner_.Read(dest, capacity, count);
  if (!err.ok() || *count == 0) return err;
  sent_ += *count;
  if (Clock::time_point now = hooks_.now(); now >= next_) Report(now);
  return err;
}

void ProgressSource::Report(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - last_).count();
  const auto rate =
      static_cast<std::uint64_t>(static_cast<double>(sent_ - sent_at_last_) / seconds);
  const std::uint64_t percent = total_ > 0 ? sent_ * 100 / total_ : 100;
  hooks_.log(host_ + ": upload " + text::ByteSize(sent_) + " of " + text::ByteSize(total_) + " (" +
             std::to_string(percent) + "%), " + text::ByteSize(rate) + "/s");
  sent_at_last_ = sent_;
  last_ = now;
  next_ = now + kProgressInterval;
}

}  // namespace quarn::sshsession
