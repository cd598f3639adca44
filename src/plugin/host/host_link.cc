#include "plugin/host/host_link.h"

#include <utility>

#include "plugin/host/host_settings.h"

namespace quarn::plugin {

HostLink::HostLink(const Plugin& job, const HostEntry& host, sshsession::RetryPause pause)
    : settings(hostSettings(job, host)), session(settings, std::move(pause)) {}

std::unique_ptr<HostLink> TakeLink(const Plugin& job, const HostEntry& host) {
  if (job.Links != nullptr) {
    // Only HostLinks are ever kept there.
    if (std::unique_ptr<KeptLink> kept = job.Links->Take(host.entry)) {
      return std::unique_ptr<HostLink>(static_cast<HostLink*>(kept.release()));
    }
  }
  return std::make_unique<HostLink>(job, host);
}

void KeepLink(const Plugin& job, const HostEntry& host, std::unique_ptr<HostLink> link) {
  if (job.Links == nullptr || link == nullptr) return;
  link->session.PauseWith(sshsession::SleepThrough);
  job.Links->Keep(host.entry, std::move(link));
}

}  // namespace quarn::plugin
