#pragma once

namespace quarn::sshsession {

// Initialises libssh once per process; every use of libssh calls it first.
void InitLibssh();

}  // namespace quarn::sshsession
