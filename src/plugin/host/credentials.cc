// The keys of the job's logins, checked before anything is packed.

#include "plugin/host/credentials.h"

#include <string>
#include <vector>

#include "logger/logger.h"
#include "plugin/host/host_settings.h"
#include "plugin/job/checks.h"
#include "sshsession/settings/key_check.h"
#include "text/key_text.h"
#include "text/quote.h"

namespace quarn::plugin {
namespace {

using sshsession::KeyCheck;
using sshsession::KeyFault;

// The options that give one login its credentials.
struct LoginOptions {
  const char* key_path;
  const char* key;
  const char* passphrase;
};

constexpr LoginOptions kTarget{"key-path", "ssh-key", "ssh-passphrase"};
constexpr LoginOptions kJumpHost{"proxy.key-path", "proxy.ssh-key", "proxy.ssh-passphrase"};

// What is wrong with one key option, named by `source` (the option, and a
// key file's path), in plain words.
std::string Described(const LoginOptions& names, const std::string& source, const KeyCheck& check) {
  switch (check.fault) {
    case KeyFault::kNone:
      break;
    case KeyFault::kMissing:
      return source + " does not exist";
    case KeyFault::kPublicKey:
      return source + " holds a public key, not a private key";
    case KeyFault::kWrongPassphrase:
      return std::string(names.passphrase) + " does not decrypt the key in " + source;
    case KeyFault::kNeedsPassphrase:
      return source + " holds a passphrase-protected key, and " + names.passphrase +
             " is not given";
    case KeyFault::kNotEncrypted:
      return source + " holds a key without a passphrase, and " + names.passphrase + " is given";
    case KeyFault::kUnusable:
      return source + " cannot be used: " + check.parser_text;
  }
  return "";
}

struct Fault {
  std::string text;
  KeyFault fault;
};

// A login fails on every host when none of its credentials can work, so such
// a login is the job's error. With another credential, each key that cannot
// work is one warning, but for a key file that is not there, which the
// connections report as they always did. A key path that holds key text, a
// secret, is never shown.
Error CheckLogin(const LoginOptions& names, const sshsession::DefaultConfig& login) {
  bool usable = !login.Password.empty() || AgentSocketNamed();
  std::vector<Fault> faults;
  if (!login.KeyPath.empty()) {
    KeyCheck check = sshsession::CheckKeyFile(login.KeyPath, login.Passphrase);
    if (check.fault == KeyFault::kNone) {
      usable = true;
    } else if (text::IsKeyText(login.KeyPath)) {
      faults.push_back({std::string(names.key_path) + " holds key text, not the path of a key file",
                        check.fault});
    } else {
      faults.push_back(
          {Described(names, std::string(names.key_path) + " " + text::Quote(login.KeyPath), check),
           check.fault});
    }
  }
  if (!login.Key.empty()) {
    KeyCheck check = sshsession::CheckKeyText(login.Key, login.Passphrase);
    if (check.fault == KeyFault::kNone) {
      usable = true;
    } else {
      faults.push_back({Described(names, names.key, check), check.fault});
    }
  }
  if (faults.empty()) return {};
  if (!usable) return Error("Error: " + faults.front().text);
  for (const Fault& fault : faults) {
    if (fault.fault != KeyFault::kMissing)
      logger::Log("warning: " + fault.text + "; logging in without it");
  }
  return {};
}

}  // namespace

Error CheckKeys(const Plugin& job) {
  const Config& config = job.Config;
  sshsession::DefaultConfig target;
  SetTargetLogin(config, &target);
  if (Error err = CheckLogin(kTarget, target); !err.ok()) return err;
  if (ThroughJumpHost(config)) return CheckLogin(kJumpHost, config.Proxy);
  return {};
}

}  // namespace quarn::plugin
