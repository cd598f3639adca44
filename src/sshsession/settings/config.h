#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarn::sshsession {

class SharedKnownHosts;

// The network used to reach a host: "tcp" (IPv4 or IPv6), "tcp4" or "tcp6".
// Empty stands for "tcp"; Connect writes that default back.
using Protocol = std::string;

// Signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Dead-peer detection on a logged-in connection, as OpenSSH's
// ServerAliveInterval and ServerAliveCountMax do it: after Interval in which
// nothing arrived from the server, a "keepalive@openssh.com" request goes out
// (the server answers it, if only with a refusal); once CountMax of them in a
// row went unanswered for an Interval each, the connection counts as lost. So
// a peer that stopped answering is noticed Interval * (CountMax + 1) after it
// last sent anything: 40 s by default. A slow but live link answers and is
// never cut. An Interval of 0 or less turns the detection off.
//
// A connection set up without a time limit of its own is watched from its
// handshake on too: no keepalive can go out before the login, so a server
// that sends nothing for LostAfter() while we wait on it counts as lost.
struct KeepAlive {
  Duration Interval = std::chrono::seconds(10);
  int CountMax = 3;

  // How long after the server last sent anything it counts as lost.
  Duration LostAfter() const { return Interval * (CountMax + 1); }

  bool operator==(const KeepAlive&) const = default;
};

// Where known_hosts lines (OpenSSH's format) that vouch for the host key of a
// host without a Fingerprint come from, for the target and the jump host
// alike: OpenSSH's two files, which no option names, and the lines of the
// known-hosts option, read after them.
struct KnownHostsSources {
  std::string User;  // empty = ~/.ssh/known_hosts (see UserKnownHostsPath)
  std::string Global = "/etc/ssh/ssh_known_hosts";
  std::string Lines;  // known_hosts lines, one per line
  // The one reading of these sources that the connections holding copies
  // of them share (known_hosts/known_hosts_table.h); null = each connection
  // reads them itself.
  std::shared_ptr<SharedKnownHosts> Shared = nullptr;

  bool operator==(const KnownHostsSources&) const = default;
};

// Settings of a jump host.
struct DefaultConfig {
  std::string User;
  std::string Server;   // an IPv6 address is given without brackets
  std::string Key;      // private key text; empty = none
  std::string KeyPath;  // private key file; empty = none
  std::string Port;
  sshsession::Protocol Protocol;
  std::string Passphrase;  // serves both the key text and the key file
  std::string Password;    // empty = no password authentication
  // Connect limit of the jump host's dial, handshake and login, and then of
  // the forwarded channel and the target's handshake and login through it;
  // 0 = none of our own.
  Duration Timeout{0};
  std::vector<std::string> Ciphers;
  std::vector<std::string> KeyExchanges;
  // "SHA256:..." of the host keys that may pass, any one of them; empty
  // entries count for none, and without any known_hosts vouches.
  std::vector<std::string> Fingerprint;
  bool UseInsecureCipher = false;

  bool operator==(const DefaultConfig&) const = default;
};

// Settings of one target host, optionally reached through the jump host Proxy
// (used only when Proxy.Server is non-empty).
struct MakeConfig {
  std::string User;
  std::string Server;
  std::string Key;
  std::string KeyPath;
  std::string Port;
  sshsession::Protocol Protocol;
  std::string Passphrase;
  std::string Password;
  // Connect limit of the direct dial, handshake and login; 0 = none of our
  // own. Through a jump host, Proxy.Timeout applies instead.
  Duration Timeout{0};
  // How many times a connection attempt that failed before the server took
  // part in it is made again (see Connect); 0 or less = never. Every attempt
  // has the connect limits to itself, and the pauses come on top.
  std::int64_t ConnectRetries = 0;
  DefaultConfig Proxy;
  std::vector<std::string> Ciphers;
  std::vector<std::string> KeyExchanges;
  std::vector<std::string> Fingerprint;
  bool UseInsecureCipher = false;
  bool RequestPty = false;
  // Kept up on the target connection and on the jump connection alike.
  sshsession::KeepAlive KeepAlive;
  // Read for the target and the jump host, each without its Fingerprint.
  KnownHostsSources KnownHosts;
  // Whether a target or jump host that no fingerprint pins and known_hosts
  // does not list is refused (else accepted with a warning).
  bool StrictHostKeys = false;

  bool operator==(const MakeConfig&) const = default;
};

}  // namespace quarn::sshsession
