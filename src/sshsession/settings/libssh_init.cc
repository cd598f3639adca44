/*
 * Runs ssh_init once, making threads that arrive together wait for it.
 */
#include "sshsession/settings/libssh_init.h"

#include <libssh/libssh.h>

#include <mutex>

namespace quarn::sshsession {

void InitLibssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace quarn::sshsession
