#include "plugin/job/checks.h"

#include <initializer_list>
#include <string>

#include "text/join.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

constexpr long kHighestPort = 65535;

Error BadPort(std::string_view port, const std::string& where) {
  return Error("Error: port " + text::Quote(port) + " of " + where +
               " is not a decimal number from 1 to " + std::to_string(kHighestPort));
}

// A settings check's error, followed by what it says of each of the options
// that got their empty value from a variable, when any did.
Error Missing(std::string text, const Plugin& job, std::initializer_list<const char*> options) {
  std::vector<std::string> causes;
  for (const char* option : options) {
    if (auto found = job.EmptyVariables.find(option); found != job.EmptyVariables.end()) {
      causes.push_back(found->second);
    }
  }
  if (!causes.empty()) text += ": " + text::Join(causes, "; ");
  return Error(text);
}

}  // namespace

Error CheckSettings(const Plugin& job, const std::vector<HostEntry>& hosts) {
  const Config& config = job.Config;
  if (config.Key.empty() && config.Password.empty() && config.KeyPath.empty()) {
    return Missing("Error: can't connect without a private SSH key or password", job,
                   {"password", "ssh-key", "key-path"});
  }
  if (config.Source.empty() || config.Target.empty())
    return Error("missing source or target config");
  if (hosts.empty()) return Missing("Error: missing server host", job, {"host"});
  if (config.ReleaseKeep < 0) {
    return Error("release.keep must be 0 or more, not " + std::to_string(config.ReleaseKeep));
  }
  return {};
}

bool IsPort(std::string_view text) {
  if (text.empty()) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kHighestPort) return false;
  }
  return value > 0;
}

// The resolver reads a port number modulo 65536 (99999 dialled 34463) and a
// name as a service, so only what names exactly one port gets that far.
Error CheckPorts(const Plugin& job, const std::vector<HostEntry>& hosts) {
  const std::string option_port = std::to_string(job.Config.Port);
  if (!IsPort(option_port)) return BadPort(option_port, "the port option");
  for (const HostEntry& host : hosts) {
    if (!IsPort(host.port)) return BadPort(host.port, "the host entry " + text::Quote(host.entry));
  }
  if (!job.Config.Proxy.Server.empty() && !IsPort(job.Config.Proxy.Port)) {
    return BadPort(job.Config.Proxy.Port, "the proxy.port option");
  }
  return {};
}

}  // namespace quarn::plugin
