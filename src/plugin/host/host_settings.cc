#include "plugin/host/host_settings.h"

#include "plugin/job/trim.h"

namespace quarn::plugin {

sshsession::MakeConfig hostSettings(const Plugin& job, const HostEntry& host) {
  const Config& config = job.Config;
  sshsession::MakeConfig settings;
  settings.Server = host.host;
  settings.Port = host.port;
  SetTargetLogin(config, &settings);
  settings.Timeout = config.Timeout;
  settings.ConnectRetries = config.ConnectRetries;
  // Empty entries are cleaned out, so an empty value (as GitHub hands over an
  // input the step leaves out) keeps the default offer instead of emptying it.
  settings.Ciphers = trimValues(config.Ciphers);
  settings.Fingerprint = trimValues(config.Fingerprint);
  settings.KnownHosts.Lines = config.KnownHosts;
  settings.KnownHosts.Shared = job.KnownHosts;
  settings.StrictHostKeys = config.StrictHostKeys;
  settings.UseInsecureCipher = config.UseInsecureCipher;
  // The worker passes the networks on too, so the protocol options take
  // effect on every connection of the job, not only on the rollback's.
  settings.Protocol = config.Protocol;

  // The jump host's settings as the options gave them; its key exchanges
  // are never set, like the target's.
  settings.Proxy = config.Proxy;
  settings.Proxy.Ciphers = trimValues(config.Proxy.Ciphers);
  settings.Proxy.Fingerprint = trimValues(config.Proxy.Fingerprint);
  settings.Proxy.KeyExchanges.clear();
  return settings;
}

}  // namespace quarn::plugin
