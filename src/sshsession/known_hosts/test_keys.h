#pragma once

// Public keys that ssh-keygen made, for the tests of known_hosts lines.

#include <string>

namespace quarn::sshsession::testing {

// One key: "ed25519", "ecdsa" (P-256), "ecdsa384", "rsa", "dsa", "other"
// (a second Ed25519 key), "cert" (an Ed25519 host certificate). Made once
// per test program.
struct TestKey {
  std::string type;    // the first field of its public line ("ssh-ed25519")
  std::string base64;  // the second
  std::string blob;    // the second, decoded
};
const TestKey& Key(const std::string& name);

}  // namespace quarn::sshsession::testing
