#include "plugin/job/release_fleet.h"

#include <cstdio>
#include <ctime>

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

std::string_view Stem(std::string_view archive_name) {
  constexpr std::string_view kSuffix = ".tar.gz";
  if (archive_name.ends_with(kSuffix)) archive_name.remove_suffix(kSuffix.size());
  return archive_name;
}

}  // namespace

ReleaseFleet::ReleaseFleet(std::chrono::system_clock::time_point start,
                           std::string_view archive_name, std::int64_t keep)
    : name_(UtcStamp(start) + "-" + std::string(Stem(archive_name))),
      original_name_(UtcStamp(start - std::chrono::milliseconds(1)) + "-original"),
      keep_(keep) {}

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

bool ReleaseFleet::SwitchBegins(const std::string& entry, std::size_t target) {
  sync::MutexLock lock(&mu_);
  if (cancelled_) return false;
  hosts_[entry].at(target).switch_begun = true;
  return true;
}

void ReleaseFleet::Cancel() {
  sync::MutexLock lock(&mu_);
  cancelled_ = true;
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
