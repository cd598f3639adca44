#include "plugin/job/release_fleet.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "command/release.h"

namespace quarn::plugin {
namespace {

std::string UtcStamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(when);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(ms);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y%m%dT%H%M%S", &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03dZ", date,
                static_cast<int>(ms.time_since_epoch().count() % 1000));
  return text;
}

// The time a release name begins with; false when it is no release name.
bool StampTime(std::string_view name, std::chrono::system_clock::time_point* when) {
  if (!command::IsReleaseName(name)) return false;
  auto number = [name](std::size_t at, std::size_t digits) {
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) n = n * 10 + (name[i] - '0');
    return n;
  };
  std::tm utc{};
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(4, 2) - 1;
  utc.tm_mday = number(6, 2);
  utc.tm_hour = number(9, 2);
  utc.tm_min = number(11, 2);
  utc.tm_sec = number(13, 2);
  *when = std::chrono::system_clock::from_time_t(timegm(&utc)) +
          std::chrono::milliseconds(number(16, 3));
  return true;
}

std::string_view Stem(std::string_view archive_name) {
  constexpr std::string_view kSuffix = ".tar.gz";
  if (archive_name.ends_with(kSuffix)) archive_name.remove_suffix(kSuffix.size());
  return archive_name;
}

}  // namespace

ReleaseFleet::ReleaseFleet(std::chrono::system_clock::time_point start,
                           std::string_view archive_name, std::int64_t keep)
    : start_(start),
      name_(UtcStamp(start) + "-" + std::string(Stem(archive_name))),
      original_name_(UtcStamp(start - std::chrono::milliseconds(1)) + "-original"),
      keep_(keep) {}

bool ReleaseFleet::IsStale(std::string_view holder) const {
  std::chrono::system_clock::time_point began;
  return StampTime(holder, &began) && start_ - began > kStaleLock;
}

ReleaseFleet::On ReleaseFleet::OnNow(const Target& target) {
  switch (target.switched_back) {
    case Step::kRan:
      return On::kPrevious;
    case Step::kSent:
      return On::kEither;
    case Step::kNone:
    case Step::kRefused:
      break;
  }
  switch (target.switched) {
    case Step::kRan:
      return On::kNew;
    case Step::kSent:
      return On::kEither;
    case Step::kNone:
    case Step::kRefused:
      break;
  }
  return On::kPrevious;
}

ReleaseFleet::Target& ReleaseFleet::At(const std::string& entry, std::size_t target) {
  return hosts_[entry].at(target);
}

void ReleaseFleet::Began(const std::string& entry) {
  sync::MutexLock lock(&mu_);
  ++working_;
  hosts_.try_emplace(entry);
}

void ReleaseFleet::Ended() {
  sync::MutexLock lock(&mu_);
  if (--working_ == 0) idle_.SignalAll();
}

void ReleaseFleet::AddTarget(const std::string& entry, Target target) {
  sync::MutexLock lock(&mu_);
  hosts_[entry].push_back(std::move(target));
}

void ReleaseFleet::SharedLinked(const std::string& entry, std::size_t target,
                                command::SharedLayout shared,
                                std::vector<command::SharedOutcome> outcomes) {
  sync::MutexLock lock(&mu_);
  Target& linked = At(entry, target);
  linked.shared = std::move(shared);
  linked.shared_outcomes = std::move(outcomes);
}

bool ReleaseFleet::SwitchBegins(const std::string& entry, std::size_t target) {
  sync::MutexLock lock(&mu_);
  if (stopped_) return false;
  At(entry, target).switched = Step::kSent;
  return true;
}

void ReleaseFleet::SwitchEnded(const std::string& entry, std::size_t target, Step outcome) {
  sync::MutexLock lock(&mu_);
  At(entry, target).switched = outcome;
}

void ReleaseFleet::Listed(const std::string& entry, std::size_t target,
                          command::ReleaseListing listing) {
  sync::MutexLock lock(&mu_);
  At(entry, target).listing = std::move(listing);
}

void ReleaseFleet::RollsBackTo(const std::string& entry, std::size_t target,
                               command::ReleaseLayout layout, std::string release) {
  sync::MutexLock lock(&mu_);
  Target& rolled = At(entry, target);
  rolled.layout = std::move(layout);
  rolled.rollback_to = std::move(release);
}

void ReleaseFleet::SwitchedBack(const std::string& entry, std::size_t target, Step step) {
  sync::MutexLock lock(&mu_);
  At(entry, target).switched_back = step;
}

void ReleaseFleet::Stop() {
  sync::MutexLock lock(&mu_);
  stopped_ = true;
}

void ReleaseFleet::Cancel() {
  sync::MutexLock lock(&mu_);
  stopped_ = true;
  cancelled_ = true;
}

bool ReleaseFleet::Settle() {
  sync::MutexLock lock(&mu_);
  if (cancelled_) return false;
  settled_ = true;
  return true;
}

bool ReleaseFleet::Settled() const {
  sync::MutexLock lock(&mu_);
  return settled_;
}

bool ReleaseFleet::Stopped() const {
  sync::MutexLock lock(&mu_);
  return stopped_;
}

bool ReleaseFleet::Cancelled() const {
  sync::MutexLock lock(&mu_);
  return cancelled_;
}

void ReleaseFleet::AwaitIdle(std::chrono::steady_clock::time_point until) const {
  sync::MutexLock lock(&mu_);
  while (working_ > 0) {
    if (!idle_.WaitUntil(until)) return;
  }
}

std::vector<std::pair<HostEntry, std::vector<ReleaseFleet::Target>>> ReleaseFleet::Hosts(
    const std::vector<HostEntry>& order) const {
  sync::MutexLock lock(&mu_);
  std::vector<std::pair<HostEntry, std::vector<Target>>> hosts;
  for (const HostEntry& host : order) {
    if (auto it = hosts_.find(host.entry); it != hosts_.end()) hosts.emplace_back(host, it->second);
  }
  return hosts;
}

}  // namespace quarn::plugin
