#pragma once

// The settings checks, made before anything is packed or dialled; the first
// that fails is the job's error, and nothing is printed.

#include <string_view>
#include <vector>

#include "error/error.h"
#include "plugin/fleet/host_entry.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Whether SSH_AUTH_SOCK names a socket: the agent that every login offers
// (sshsession/settings/client_config.h), a credential of its own.
bool AgentSocketNamed();

// Checks the settings on the values as given (a value of blanks counts as
// set), with hosts the job's host list (blank entries do not count), in this
// order: a password, a key or an agent (AgentSocketNamed), sources (but for a
// rollback) and targets, a host, release.keep, command.stage and
// release.shared without it, release.rollback (with release.keep above 0 and
// no dry run), with release.keep above 0 no target that
// command::WholeTargetRefusal refuses, since no release's link can take its
// place ("release.keep: target ~ cannot be replaced by a link to a release",
// as command::MakeReleaseLayout says), and with --rm in place none either
// ("Error: target \"~\" is a home directory, which --rm never removes").
// Where an option was left empty by a variable set to the empty string
// (Plugin::EmptyVariables), the error says so after a ": ".
Error CheckSettings(const Plugin& job, const std::vector<HostEntry>& hosts);

// Checks that every host entry (Host cleaned by trimValues) holds only what
// a host name, an address or a port can: ASCII letters and digits and
// ". - _ : [ ] %". The first that holds anything else is named by its place,
// never by its text, which may be a secret (a .host file or a variable
// that was meant to hold one):
//   Error: host entry 2 of 3 holds "=", which no host name or address has
Error CheckHostNames(const Plugin& job);

// Whether text names a port that can be dialled: decimal digits only, with a
// value from 1 to 65535.
bool IsPort(std::string_view text);

// Checks every port the job would dial, before anything is dialled: the port
// option, the port part of each of hosts and, when a
// jump host is set, proxy.port. The first bad one gives an error that names
// it and where it came from, such as
//   Error: port "99999" of the host entry "h:99999" is not a decimal number from 1 to 65535
Error CheckPorts(const Plugin& job, const std::vector<HostEntry>& hosts);

}  // namespace quarn::plugin
