/*
 * Turns the PEM text of a private key, given directly or read from a path, into a libssh key. Both
 * parse functions decode the first PEM block, then judge its type and encryption themselves, so
 * that an unfit key gets a specific error before libssh is called. An OpenSSH block tells of its
 * encryption in a binary header, the other types in PEM header lines. What passes goes to one
 * shared import step, and the caller's key changes only if that succeeds.
 */
#include "sshsession/private_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "duration/quote.h"
#include "sshsession/pem.h"
#include "sshsession/system_error.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kOpenSshType = "OPENSSH PRIVATE KEY";
// The length is explicit because the zero byte belongs to the magic: 14 characters plus it make
// 15. Were it left out, the next length field would start one byte early.
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// The cipher and key derivation named in an OpenSSH private key's header.
struct OpenSshHeader {
  std::string cipher;
  std::string kdf;
};

// Takes one length-prefixed string off the front of *data: 00 00 00 0a, then the ten bytes of
// "aes256-ctr". On failure *data may already have lost its length bytes, so the caller must give
// up on it.
std::optional<std::string> ReadSshString(std::string_view* data) {
  if (data->size() < 4) return std::nullopt;
  uint32_t length = (uint32_t{static_cast<unsigned char>((*data)[0])} << 24) |
                    (uint32_t{static_cast<unsigned char>((*data)[1])} << 16) |
                    (uint32_t{static_cast<unsigned char>((*data)[2])} << 8) |
                    uint32_t{static_cast<unsigned char>((*data)[3])};
  data->remove_prefix(4);
  // Must come before the two calls below: substr would quietly shorten the string, and
  // remove_prefix past the end is undefined.
  if (data->size() < length) return std::nullopt;
  std::string text(data->substr(0, length));
  data->remove_prefix(length);
  return text;
}

std::optional<OpenSshHeader> ReadOpenSshHeader(std::string_view bytes) {
  if (!bytes.starts_with(kOpenSshMagic)) return std::nullopt;
  bytes.remove_prefix(kOpenSshMagic.size());
  std::optional<std::string> cipher = ReadSshString(&bytes);
  std::optional<std::string> kdf = ReadSshString(&bytes);
  if (!cipher || !kdf) return std::nullopt;
  return OpenSshHeader{*cipher, *kdf};
}

Error InvalidOpenSshKey() { return Error("ssh: invalid openssh private key format"); }

// A substring search, since the value carries a number in front, as in "4,ENCRYPTED".
bool IsEncryptedPem(const PemBlock& block) {
  return block.Header("Proc-Type").find("ENCRYPTED") != std::string::npos;
}

// OpenSSL would ask on the terminal for a passphrase it lacks; we never let it.
int RefusePassphrasePrompt(const char*, char*, size_t, int, int, void*) { return -1; }

// Hands the block in its canonical form to libssh, which does the cryptography.
bool Import(const PemBlock& block, const char* passphrase, Key* key) {
  ssh_key imported = nullptr;
  int rc = ssh_pki_import_privkey_base64(EncodePem(block).c_str(), passphrase,
                                         RefusePassphrasePrompt, nullptr, &imported);
  if (rc != SSH_OK) return false;
  key->reset(imported);
  return true;
}

Error ImportFailed(const PemBlock& block) {
  return Error("ssh: cannot parse private key of type " + Quote(block.type));
}

}  // namespace

Error ParsePrivateKey(std::string_view text, Key* key) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return Error("ssh: no key found");
  if (IsEncryptedPem(*block)) return Error("ssh: this private key is passphrase protected");
  if (block->type == kOpenSshType) {
    std::optional<OpenSshHeader> header = ReadOpenSshHeader(block->bytes);
    if (!header) return InvalidOpenSshKey();
    // Either field other than "none" counts as encrypted here, while the passphrase variant takes
    // either "none" as unencrypted; a mixed pair is therefore refused by both.
    if (header->cipher != "none" || header->kdf != "none") {
      return Error("ssh: this private key is passphrase protected");
    }
  } else if (block->type != "RSA PRIVATE KEY" && block->type != "PRIVATE KEY" &&
             block->type != "EC PRIVATE KEY" && block->type != "DSA PRIVATE KEY") {
    return Error("ssh: unsupported key type " + Quote(block->type));
  }
  if (!Import(*block, nullptr, key)) return ImportFailed(*block);
  return Error();
}

Error ParsePrivateKeyWithPassphrase(std::string_view text, const std::string& passphrase,
                                    Key* key) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return Error("ssh: no key found");
  if (block->type == kOpenSshType) {
    std::optional<OpenSshHeader> header = ReadOpenSshHeader(block->bytes);
    if (!header) return InvalidOpenSshKey();
    if (header->kdf == "none" || header->cipher == "none") {
      return Error("ssh: key is not password protected");
    }
    if (header->kdf != "bcrypt") {
      return Error("ssh: unknown KDF " + Quote(header->kdf) + ", only supports " +
                   Quote("bcrypt"));
    }
    // Other ciphers are refused before libssh sees them: some (the AEAD ones)
    // crash its key import.
    if (header->cipher != "aes256-ctr" && header->cipher != "aes256-cbc") {
      return Error("ssh: unknown cipher " + Quote(header->cipher) + ", only supports " +
                   Quote("aes256-ctr") + " or " + Quote("aes256-cbc"));
    }
  } else {
    // Checked before the type, so a plain "PRIVATE KEY" block without these headers reads as not
    // encrypted rather than as unsupported.
    if (!IsEncryptedPem(*block) || block->Header("DEK-Info").empty()) {
      return Error("ssh: not an encrypted key");
    }
    if (block->type != "RSA PRIVATE KEY" && block->type != "EC PRIVATE KEY" &&
        block->type != "DSA PRIVATE KEY") {
      return Error("ssh: unsupported key type " + Quote(block->type));
    }
  }
  if (!Import(*block, passphrase.c_str(), key)) {
    return Error("x509: decryption password incorrect");
  }
  return Error();
}

// An empty passphrase means that none was given, so an encrypted key then fails with the
// "passphrase protected" error.
Error getKeyFile(const std::string& path, const std::string& passphrase, Key* key) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + SystemErrorText(errno));
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    // A signal may interrupt the read before any byte arrives; that is no failure, and the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int error_number = errno;
      close(fd);
      return Error("read " + path + ": " + SystemErrorText(error_number));
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return passphrase.empty() ? ParsePrivateKey(text, key)
                            : ParsePrivateKeyWithPassphrase(text, passphrase, key);
}

}  // namespace quarn::sshsession
