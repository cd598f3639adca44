#pragma once

// The job's keys, checked through the SSH layer's key parsers before
// anything is packed or dialled.

#include "error/error.h"
#include "plugin/job/plugin.h"

namespace quarn::plugin {

// Checks the keys of the target's login and, through a jump host, of the
// jump host's (sshsession::CheckKeyText, CheckKeyFile). A login whose every
// credential fails (no password, no agent socket, no key that works) is the
// job's error, in plain words of the first key that cannot work:
//   Error: key-path "/home/ci/.ssh/id_ed25519.pub" holds a public key, not a private key
//   Error: ssh-passphrase does not decrypt the key in ssh-key
//   Error: key-path "/home/ci/.ssh/id" does not exist
// A key path that holds key text is not shown. With another credential,
// each key that cannot work, but for a key file that does not exist (the
// connections log it, as they always did), gets one dated warning line on
// standard error, and the login goes on without it.
Error CheckKeys(const Plugin& job);

}  // namespace quarn::plugin
