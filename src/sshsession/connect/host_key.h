#pragma once

// Whether the host key a server presents in the key exchange belongs to it:
// pinned by its fingerprint, or vouched for by the known_hosts files as
// OpenSSH reads them.

#include <libssh/libssh.h>

#include <string>

#include "error/error.h"
#include "sshsession/settings/client_config.h"

namespace quarn::sshsession {

// Sets up what the check of `host` (the name as given) on `port` reads,
// before the handshake. With config.Fingerprint it reads no file. Without
// one it points libssh at config.KnownHosts, where a host is found under its
// name, a hashed name ("|1|...") or, on a port other than 22, "[host]:port";
// libssh then also puts the key types listed for the host first in the
// host-key offer (in the offer's own order), so that the key it negotiates
// is one that can be checked.
Error PrepareHostKeyCheck(ssh_session session, const std::string& host, const std::string& port,
                          const SSHConfig& config);

// Checks the key that the server presented, once the key exchange is done.
// `peer` names the server in log lines ("127.0.0.1:22", "jump host ...").
//  - With config.Fingerprint: that must be the key's fingerprint.
//  - Without: a host that the known_hosts files list must have presented
//    one of the keys listed for it (one of another type counts as another
//    key), and no host may present a key that a "@revoked" line lists for
//    it. A host they do not list is accepted, and a log line says so,
//    with the key's type and fingerprint and the option that pins it
//    (config.PinOption).
// A key that fails the check gives "ssh: host key fingerprint mismatch" and
// a log line with the key's type and fingerprint. Each of these lines is
// said once per process, however often a peer connects.
Error CheckHostKey(ssh_session session, const std::string& peer, const SSHConfig& config);

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key blob.
std::string Fingerprint(ssh_key public_key);

// ~/.ssh/known_hosts, where ~ is $HOME when it is an absolute path, else
// the home directory of the user's password entry; empty when neither is
// known. HOME comes first because it is what a pipeline's earlier steps
// wrote to ("ssh-keyscan ... >> ~/.ssh/known_hosts" in a shell), and CI
// runners set it to a home other than the password entry's.
std::string UserKnownHostsPath();

}  // namespace quarn::sshsession
