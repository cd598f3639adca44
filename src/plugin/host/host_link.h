#pragma once

// A host's settings and its connection, in one piece that a release's
// stage hands to its later passes through the job's kept links.

#include <memory>

#include "plugin/fleet/host_entry.h"
#include "plugin/fleet/kept_links.h"
#include "plugin/job/plugin.h"
#include "sshsession/host_session.h"
#include "sshsession/settings/config.h"

namespace quarn::plugin {

struct HostLink : KeptLink {
  // The host's settings (hostSettings) and a session that connects at its
  // first step, pausing with `pause` between its attempts.
  HostLink(const Plugin& job, const HostEntry& host,
           sshsession::RetryPause pause = sshsession::SleepThrough);

  sshsession::MakeConfig settings;
  sshsession::HostSession session;  // uses `settings`
};

// The link the host's pass before kept for it, else a new one.
std::unique_ptr<HostLink> TakeLink(const Plugin& job, const HostEntry& host);

// Keeps the link for the host's next pass, where the job keeps links
// (Plugin::Links), with the channels of that pass's first two steps asked
// for; otherwise its connection closes here. From now on its attempts to
// connect pause as a new link's do.
void KeepLink(const Plugin& job, const HostEntry& host, std::unique_ptr<HostLink> link);

}  // namespace quarn::plugin
