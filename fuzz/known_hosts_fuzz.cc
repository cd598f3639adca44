// known_hosts text as a runner's file or the known-hosts setting gives it:
// read once, every line looked up for two names, a plain and a bracketed
// one, and the keys found judged as a presented key would be.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sshsession/known_hosts/known_hosts.h"
#include "sshsession/known_hosts/known_hosts_table.h"
#include "sshsession/settings/libssh_init.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::sshsession::InitLibssh();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quarn::sshsession;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const KnownHostsTable table = KnownHostsTable::Read({}, text);
  for (const char* name : {"web-1.example.com", "[127.0.0.1]:2222"}) {
    std::vector<KnownHostKey> keys;
    table.FindKeys(name, &keys);
    for (const KnownHostKey& key : keys) {
      // A key is listed with the type its encoding names, and judged by it.
      if (key.blob.empty() || BlobType(key.blob) != key.type) __builtin_trap();
      const KnownHostsVerdict verdict = JudgeHostKey(keys, key.blob);
      if (key.marker == KnownHostMarker::kRevoked && verdict != KnownHostsVerdict::kRevoked) {
        __builtin_trap();
      }
    }
    ListedAlgorithmsFirst(keys, {"ecdsa-sha2-nistp256", "rsa-sha2-256", "ssh-ed25519"});
  }
  return 0;
}
