#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "sshsession/upload/scp.h"

namespace quarn::sshsession {

// Where a ProgressSource takes the time from and where its lines go; tests
// give their own.
struct ProgressHooks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::string_view)> log = {};  // default: the dated log on standard error
};

// A ByteSource that hands on another source's bytes and, while the upload
// runs longer than kProgressInterval, logs a progress line every
// kProgressInterval or so: "web-1: upload 212 MiB of 512 MiB (41%), 38 MiB/s",
// the bytes handed on so far, of the total, and the rate since the line
// before. An upload that ends sooner logs nothing. The time is looked at on
// each read, so a line comes with the first piece after its interval.
class ProgressSource : public ByteSource {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kProgressInterval = std::chrono::seconds(10);

  // The clock starts here. `inner` must outlive this source.
  ProgressSource(ByteSource& inner, std::string host, std::int64_t total, ProgressHooks hooks = {});

  Error Read(char* dest, std::size_t capacity, std::size_t* count) override;

 private:
  void Report(Clock::time_point now);

  ByteSource& inner_;
  const std::string host_;
  const std::uint64_t total_;
  ProgressHooks hooks_;
  std::uint64_t sent_ = 0;
  std::uint64_t sent_at_last_ = 0;
  Clock::time_point last_;
  Clock::time_point next_;
};

}  // namespace quarn::sshsession
