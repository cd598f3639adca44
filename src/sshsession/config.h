#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quarn::sshsession {

// The network used to reach a host: "tcp" (IPv4 or IPv6), "tcp4" or "tcp6".
// Empty stands for "tcp"; Connect writes that default back.
using Protocol = std::string;

// Signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

// Settings of a jump host.
struct DefaultConfig {
  std::string User;
  std::string Server;  // an IPv6 address is given without brackets
  std::string Key;     // private key text; empty = none
  std::string KeyPath;  // private key file; empty = none
  std::string Port;
  sshsession::Protocol Protocol;
  std::string Passphrase;  // serves both the key text and the key file
  std::string Password;    // empty = no password authentication
  Duration Timeout{0};     // TCP connect limit; 0 = none of our own
  std::vector<std::string> Ciphers;
  std::vector<std::string> KeyExchanges;
  std::string Fingerprint;  // "SHA256:..."; empty = no host-key check
  bool UseInsecureCipher = false;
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
  Duration Timeout{0};
  DefaultConfig Proxy;
  std::vector<std::string> Ciphers;
  std::vector<std::string> KeyExchanges;
  std::string Fingerprint;
  bool UseInsecureCipher = false;
  bool RequestPty = false;
};

}  // namespace quarn::sshsession
