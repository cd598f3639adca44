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
  if (job.Links == nullptr || link == nullptr || !job.Links->Keeping()) return;
  link->session.PauseWith(sshsession::SleepThrough);
  // The next pass's first step, and one beside it, find their channels
  // ready: the switch and the prune's listing.
  link->session.PrepareSteps(2);
  job.Links->Keep(host.entry, std::move(link));
}

}  // namespace quarn::plugin
