#pragma once

// What the driver, the workers and a cancellation of one job share: whether
// hosts may still start steps, and on which hosts the archive upload has
// begun. One lock guards both, so once Close has returned its list no host
// can begin an upload that the list misses.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/kept_host.h"
#include "sync/mutex.h"

namespace quarn::plugin {

// A host the upload has begun to, so that the archive may be on it, in whole
// or in part.
struct BegunUpload {
  HostEntry host;
  std::string os_type;  // as the worker's probe found it
  std::chrono::steady_clock::time_point began;
  std::size_t ticket = 0;  // filled in by BeginUpload
  bool ended = false;      // filled in by Close: the upload had ended by then
};

// Every call is thread-safe.
class StepGate {
 public:
  // Whether a host may start its next step; false once the gate is closed.
  bool Open() const EXCLUDES(mu_);
  // Waits `wait` long, or until the gate closes if that comes first; returns
  // whether it is still open. A host that waits to connect again stops so.
  bool StaysOpenFor(std::chrono::nanoseconds wait) const EXCLUDES(mu_);

  // Records that the upload to upload.host begins now (the time is
  // filled in) and sets *ticket for UploadEnded. False, recording nothing,
  // once the gate is closed.
  bool BeginUpload(BegunUpload upload, std::size_t* ticket) EXCLUDES(mu_);
  // The upload of that ticket has ended, in success or failure.
  void UploadEnded(std::size_t ticket) EXCLUDES(mu_);
  // Waits until the upload of that ticket has ended or `until` has come.
  void AwaitUploadEnd(std::size_t ticket, std::chrono::steady_clock::time_point until) const
      EXCLUDES(mu_);

  // Closes the gate for good: no host starts a step from now on. `signal` is
  // the signal that cancels the job, 0 for the job's own failure; the first
  // signal given is kept. Returns every upload begun so far, in the order
  // they began, each with its ticket and whether it had ended.
  std::vector<BegunUpload> Close(int signal) EXCLUDES(mu_);

  // Keeps the connection of a host whose worker stopped on a failure, for
  // the clean-up; one per host entry, the last one kept.
  void Keep(const std::string& host_entry, std::unique_ptr<KeptHost> host) EXCLUDES(mu_);
  // The kept connection of that host, handed over once; null when none.
  std::unique_ptr<KeptHost> TakeKept(const std::string& host_entry) EXCLUDES(mu_);

  // The signal that cancelled the job; 0 when none did.
  int cancelled_by() const EXCLUDES(mu_);

  // Runs `report` under the gate's lock unless a signal has cancelled the job;
  // returns whether it ran. The job's outcome lines go out this way, so they
  // never follow the cancellation's line.
  bool ReportUnlessCancelled(const std::function<void()>& report) EXCLUDES(mu_);

 private:
  mutable sync::Mutex mu_;
  mutable sync::CondVar upload_ended_{&mu_};
  mutable sync::CondVar closing_{&mu_};
  bool closed_ GUARDED_BY(mu_) = false;
  int signal_ GUARDED_BY(mu_) = 0;
  std::vector<BegunUpload> uploads_ GUARDED_BY(mu_);
  std::vector<bool> ended_ GUARDED_BY(mu_);  // one for each of uploads_
  std::map<std::string, std::unique_ptr<KeptHost>> kept_ GUARDED_BY(mu_);
};

}  // namespace quarn::plugin
