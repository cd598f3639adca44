#include "plugin/job/checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"
#include "command/release.h"
#include "plugin/job/shared_paths.h"
#include "plugin/job/trim.h"
#include "text/join.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

constexpr long kHighestPort = 65535;

Error BadPort(std::string_view port, const std::string& where) {
  return Error("Error: port " + text::Quote(port) + " of " + where +
               " is not a decimal number from 1 to " + std::to_string(kHighestPort));
}

// What a host entry may hold: a name's letters, digits, "-", "." and "_"; an
// IPv6 address's ":" and "%" (its zone); the brackets of "[ADDRESS]:PORT".
bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-_:[]%").find(c) != std::string_view::npos;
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

// With the key loaded by ssh-add in an earlier step, the job was refused for
// want of a key or password, and logged in through the agent once given a
// dummy password.
bool AgentSocketNamed() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  struct stat info;
  return path != nullptr && *path != '\0' && stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
}

Error CheckSettings(const Plugin& job, const std::vector<HostEntry>& hosts) {
  const Config& config = job.Config;
  if (config.Key.empty() && config.Password.empty() && config.KeyPath.empty() &&
      !AgentSocketNamed()) {
    return Missing("Error: can't connect without a private SSH key or password", job,
                   {"password", "ssh-key", "key-path"});
  }
  // A rollback packs nothing: a source given is not read.
  if ((config.Source.empty() && !config.ReleaseRollback) || config.Target.empty())
    return Error("missing source or target config");
  if (hosts.empty()) return Missing("Error: missing server host", job, {"host"});
  if (config.ReleaseKeep < 0) {
    return Error("release.keep must be 0 or more, not " + std::to_string(config.ReleaseKeep));
  }
  // A check the deployer counts on would silently never run in place.
  if (!config.CommandStage.empty() && config.ReleaseKeep == 0) {
    return Error("command.stage runs in a staged release: it needs release.keep above 0");
  }
  if (SharedPathsGiven(config) && config.ReleaseKeep == 0) {
    return Error("release.shared links into each staged release: it needs release.keep above 0");
  }
  // The keep count plays no part in a rollback, but requiring it keeps one
  // model: a rollback is a release job's, and its switch and locks are.
  if (config.ReleaseRollback && config.ReleaseKeep == 0) {
    return Error("release.rollback switches back between releases: it needs release.keep above 0");
  }
  // A dry run checks a deploy; a rollback checks its hosts itself.
  if (config.ReleaseRollback && config.DryRun) {
    return Error("release.rollback uploads nothing and switches back: it cannot be a dry run");
  }
  // A release's link cannot take such a target's place. Each host refused
  // it only once it had been dialled, after the packing; here it is refused
  // with the layout's own error, which the release's name plays no part in.
  if (config.ReleaseKeep > 0) {
    for (const std::string& target : config.Target) {
      if (command::WholeTargetRefusal(target).empty()) continue;
      command::ReleaseLayout layout;
      return Error("release.keep: " + command::MakeReleaseLayout(target, "", &layout).text());
    }
  }
  // rm -rf ~ emptied the login's home, its authorized_keys too. A release
  // never removes a target.
  if (config.Remove && config.ReleaseKeep == 0) {
    for (const std::string& target : config.Target) {
      if (std::string_view refusal = command::WholeTargetRefusal(target); !refusal.empty()) {
        return Error("Error: target " + text::Quote(target) + " " + std::string(refusal) +
                     ", which --rm never removes");
      }
    }
  }
  return {};
}

// A .host file that held a private key had each of its lines looked up as
// a host, and an error line showed the entry whole.
Error CheckHostNames(const Plugin& job) {
  const std::vector<std::string> entries = trimValues(job.Config.Host);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto bad = std::ranges::find_if(entries[i], [](char c) { return !IsHostNameChar(c); });
    if (bad == entries[i].end()) continue;
    return Error("Error: host entry " + std::to_string(i + 1) + " of " +
                 std::to_string(entries.size()) + " holds " + text::Quote({&*bad, 1}) +
                 ", which no host name or address has");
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
