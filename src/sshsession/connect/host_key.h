#pragma once

// Whether the host key a server presents in the key exchange belongs to it:
// pinned by a fingerprint, or vouched for by known_hosts as OpenSSH's ssh
// reads it (see sshsession/known_hosts).

#include <libssh/libssh.h>

#include <string>
#include <vector>

#include "error/error.h"
#include "sshsession/known_hosts/known_hosts.h"
#include "sshsession/settings/client_config.h"

namespace quarn::sshsession {

// What the check of one host knows before the handshake.
struct HostKeyCheck {
  std::string name;                  // the host as known_hosts lists it (see KnownHostsName)
  std::vector<KnownHostKey> listed;  // what known_hosts lists for it; nothing with fingerprints
};

// Reads what the check of `host` (the name as given) on `port` needs: with
// config.Fingerprints nothing, else the keys that config.KnownHosts lists
// for the host (the user's file, the system's, then the lines given), read
// here or, with config.KnownHosts.Shared, by the first connection that
// shares it. Fails, naming the file, when a known_hosts file cannot be read
// (see KnownHostsTable::Read), so that no host is taken for unlisted
// because of it. Reads before any byte goes to the server.
Error PrepareHostKeyCheck(const std::string& host, const std::string& port, const SSHConfig& config,
                          HostKeyCheck* check);

// The host key algorithms of `offer` in the order to offer them: the types
// the check's known_hosts keys have first, as ssh does it, so that the key
// negotiated is one those keys can judge.
std::vector<std::string> HostKeyOffer(const HostKeyCheck& check,
                                      const std::vector<std::string>& offer);

// Tells libssh to read no known_hosts of its own (it would put the key
// types its own reading finds first in the offer), and the host's name and
// port.
Error PrepareLibssh(ssh_session session, const std::string& host, const std::string& port);

// Checks the key that the server presented, once the key exchange is done.
// `peer` names the server in log lines ("127.0.0.1:22", "jump host ...").
//  - With config.Fingerprints: one of them must be the key's fingerprint.
//    A mismatch is not logged here: the caller may ask the server for its
//    other keys, and names each one presented (see LogUnpinnedKeys).
//  - Without: the key is judged by check.listed (see JudgeHostKey). A key
//    known_hosts marks revoked, a host that it lists with other keys only,
//    are refused, and a log line says why, with the key's type and
//    fingerprint. A host it does not list is accepted, and a log line says
//    so, with the key's type and fingerprint and the option that pins it
//    (config.PinOption); with config.StrictHostKeys it is refused with
//    "ssh: host key is unknown and strict-host-keys is set", and the log
//    line gives the known_hosts line that would vouch for the key.
// A key that fails the check otherwise gives "ssh: host key fingerprint
// mismatch".
// Each of the log lines is said once per process, however often a peer
// connects.
Error CheckHostKey(ssh_session session, const std::string& peer, const SSHConfig& config,
                   const HostKeyCheck& check);

// Whether one of config.Fingerprints is the key's.
bool IsPinned(ssh_key key, const SSHConfig& config);

// Logs, once each, that the keys a server presented (see DescribeKey) are
// not the config.PinOption value.
void LogUnpinnedKeys(const std::string& peer, const SSHConfig& config,
                     const std::vector<std::string>& keys);

// The host key offers to make one after the other when the key a server
// presented, of `presented_type` ("ssh-rsa"), passes no pin: one per other
// key type of `offer`, each with the algorithms of that type in `offer`'s
// order; Ed25519 first, the key admins pin most, then RSA, then ECDSA by
// curve. So a server that has the three types OpenSSH makes by default is
// asked twice at most.
std::vector<std::vector<std::string>> OtherKeyTypeOffers(const std::vector<std::string>& offer,
                                                         const std::string& presented_type);

// Whether `server_list` (comma-separated, as a server offers them) names
// one of `algorithms`.
bool OffersAnyOf(const std::string& server_list, const std::vector<std::string>& algorithms);

// "ssh-ed25519 SHA256:...": the key's type and fingerprint.
std::string DescribeKey(ssh_key key);

// "SHA256:" and the unpadded Base64 of the SHA-256 digest of the key blob.
std::string Fingerprint(ssh_key public_key);

// The key in its wire encoding; empty if libssh cannot write it.
std::string KeyBlob(ssh_key public_key);

// ~/.ssh/known_hosts, where ~ is $HOME when it is an absolute path, else
// the home directory of the user's password entry; empty when neither is
// known. HOME comes first because it is what a pipeline's earlier steps
// wrote to ("ssh-keyscan ... >> ~/.ssh/known_hosts" in a shell), and CI
// runners set it to a home other than the password entry's.
std::string UserKnownHostsPath();

}  // namespace quarn::sshsession
