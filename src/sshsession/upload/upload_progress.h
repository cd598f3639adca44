#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace quarn::sshsession {

// Where an UploadProgress takes the time from and where its lines go; tests
// give their own.
struct ProgressHooks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::string_view)> log = {};  // default: the dated log on standard error
};

// Watches one upload by what the server takes: the bytes the channel's window
// lets go, a window that the remote side reopens only as it reads them. What
// waits in our own buffers does not count, nor does a window the server
// keeps shut.
//
// While the upload runs longer than kProgressInterval it logs a progress line
// every kProgressInterval: "web-1: upload 212 MiB of 512 MiB (41%), 38 MiB/s",
// the bytes taken so far, of the total, and the rate since the line before;
// when nothing was taken since then, "..., nothing moved for 20s" in place of
// the rate. An upload that ends sooner logs nothing. Once the server has
// taken nothing for kStallLimit, Check fails the upload: a sink that accepts
// and never reads would otherwise hold the step for ever, as the server still
// answers keepalives. A slow link that keeps taking bytes is never cut.
class UploadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kProgressInterval = std::chrono::seconds(10);
  static constexpr Clock::duration kStallLimit = std::chrono::seconds(60);

  // The clock starts here.
  UploadProgress(std::string host, std::int64_t total, ProgressHooks hooks = {});

  // The server has taken `count` more bytes of the file.
  void Took(std::size_t count);
  // The server has shown that its side moved without taking file bytes: it
  // took part of the record around the file, or reopened the window.
  void Moved();

  // Logs the progress line that is due, if any. Fails with "ssh: upload
  // stalled: the server took no data for 60s" once it is kStallLimit since
  // the server last took a byte (or since the start).
  Error Check();

  // Whether Check has failed.
  bool stalled() const { return stalled_; }

  // Milliseconds until Check has something to do, for the caller's wait
  // (at least 1).
  int MillisUntilDue() const;

 private:
  void Report(Clock::time_point now);

  const std::string host_;
  const std::uint64_t total_;
  ProgressHooks hooks_;
  std::uint64_t taken_ = 0;
  std::uint64_t taken_at_last_line_ = 0;
  Clock::time_point last_line_;  // the start, or the last progress line
  Clock::time_point next_line_;
  Clock::time_point moved_;  // the start, or when the server last took a byte
  bool stalled_ = false;
};

}  // namespace quarn::sshsession
