// The private-key classifier, with and without a passphrase.
//
// An input without a NUL is a key text for the parser of unencrypted keys;
// otherwise what comes before the first NUL is the passphrase and the rest
// the key text for the parser of protected keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sshsession/settings/libssh_init.h"
#include "sshsession/settings/pem.h"
#include "sshsession/settings/private_key.h"

namespace {

using quarn::sshsession::PemBlock;

// An OpenSSH key names its own cost: libssh runs bcrypt as many rounds as
// the key says; ssh-keygen's 16 take 90 ms under AddressSanitizer here. A
// mutated count of millions would be a hang that only says the key is costly.
constexpr uint32_t kMaxRounds = 16;

std::optional<std::string_view> ReadString(std::string_view* data) {
  if (data->size() < 4) return std::nullopt;
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>((*data)[i]);
  data->remove_prefix(4);
  if (data->size() < length) return std::nullopt;
  std::string_view text = data->substr(0, length);
  data->remove_prefix(length);
  return text;
}

// The bcrypt rounds of an OpenSSH key text; 0 when it names none.
uint32_t BcryptRounds(std::string_view text) {
  std::optional<PemBlock> block = quarn::sshsession::DecodeFirstPemBlock(text);
  constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (!block || !std::string_view(block->bytes).starts_with(kMagic)) return 0;
  std::string_view bytes = std::string_view(block->bytes).substr(kMagic.size());
  if (!ReadString(&bytes) || !ReadString(&bytes)) return 0;  // cipher and KDF names
  std::optional<std::string_view> options = ReadString(&bytes);
  if (!options || !ReadString(&*options) || options->size() < 4) return 0;
  uint32_t rounds = 0;
  for (int i = 0; i < 4; ++i) rounds = rounds << 8 | static_cast<unsigned char>((*options)[i]);
  return rounds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quarn::sshsession::InitLibssh();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  quarn::sshsession::Key key;
  quarn::Error error;
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) {
    error = quarn::sshsession::ParsePrivateKey(input, &key);
  } else {
    std::string passphrase(input.substr(0, nul));
    std::string_view text = input.substr(nul + 1);
    if (BcryptRounds(text) > kMaxRounds) return -1;
    error = quarn::sshsession::ParsePrivateKeyWithPassphrase(text, passphrase, &key);
  }
  // A key exactly on success: the one thing of ours that could leak is held.
  if (error.ok() != (key != nullptr)) __builtin_trap();
  return 0;
}
