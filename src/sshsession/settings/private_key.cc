#include "sshsession/settings/private_key.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "error/system_error.h"
#include "sshsession/settings/key_cache.h"
#include "sshsession/settings/pem.h"
#include "text/key_text.h"
#include "text/quote.h"

namespace quarn::sshsession {
namespace {

constexpr std::string_view kOpenSshType = "OPENSSH PRIVATE KEY";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

// The cipher and key derivation named in an OpenSSH private key's header.
struct OpenSshHeader {
  std::string cipher;
  std::string kdf;
};

std::optional<std::string> ReadSshString(std::string_view* data) {
  if (data->size() < 4) return std::nullopt;
  uint32_t length = (uint32_t{static_cast<unsigned char>((*data)[0])} << 24) |
                    (uint32_t{static_cast<unsigned char>((*data)[1])} << 16) |
                    (uint32_t{static_cast<unsigned char>((*data)[2])} << 8) |
                    uint32_t{static_cast<unsigned char>((*data)[3])};
  data->remove_prefix(4);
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

void AppendUint32(uint32_t value, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

void AppendSshString(std::string_view text, std::string* out) {
  AppendUint32(static_cast<uint32_t>(text.size()), out);
  out->append(text);
}

// libssh 0.10 imports an Ed25519 key in PKCS #8 form but cannot sign with it.
// OpenSSL takes the raw key out, and it goes to libssh in the unencrypted
// OpenSSH form instead, which libssh handles fully. Other keys: nullopt.
std::optional<PemBlock> Ed25519InOpenSshForm(const PemBlock& pkcs8) {
  const auto* der = reinterpret_cast<const unsigned char*>(pkcs8.bytes.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(pkcs8.bytes.size()));
  if (key == nullptr) return std::nullopt;
  unsigned char seed[32], public_key[32];
  size_t seed_size = sizeof seed, public_size = sizeof public_key;
  bool raw = EVP_PKEY_id(key) == EVP_PKEY_ED25519 &&
             EVP_PKEY_get_raw_private_key(key, seed, &seed_size) == 1 &&
             EVP_PKEY_get_raw_public_key(key, public_key, &public_size) == 1;
  EVP_PKEY_free(key);
  if (!raw) return std::nullopt;
  std::string_view seed_bytes(reinterpret_cast<char*>(seed), seed_size);
  std::string_view public_bytes(reinterpret_cast<char*>(public_key), public_size);

  std::string public_blob;
  AppendSshString("ssh-ed25519", &public_blob);
  AppendSshString(public_bytes, &public_blob);
  std::string secret;
  AppendUint32(0x51a12c4e, &secret);  // the two check words, equal when decrypted
  AppendUint32(0x51a12c4e, &secret);
  AppendSshString("ssh-ed25519", &secret);
  AppendSshString(public_bytes, &secret);
  AppendSshString(std::string(seed_bytes) + std::string(public_bytes), &secret);
  AppendSshString("", &secret);  // comment
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret.push_back(pad);

  PemBlock block;
  block.type = kOpenSshType;
  block.bytes = kOpenSshMagic;
  AppendSshString("none", &block.bytes);
  AppendSshString("none", &block.bytes);
  AppendSshString("", &block.bytes);
  AppendUint32(1, &block.bytes);
  AppendSshString(public_blob, &block.bytes);
  AppendSshString(secret, &block.bytes);
  OPENSSL_cleanse(seed, sizeof seed);
  OPENSSL_cleanse(secret.data(), secret.size());
  return block;
}

Error ImportFailed(const PemBlock& block) {
  return Error("ssh: cannot parse private key of type " + text::Quote(block.type));
}

// libssh 0.10 imports a DSA key but never offers it (ssh-dss is not among the
// key types it may use), so the login would count as attempted without a
// request going out. Such a key is refused here, named by its PEM block type,
// or by its key type when the block is in OpenSSH form.
Error RefuseUnusable(const PemBlock& block, Key* key) {
  const ssh_keytypes_e type = ssh_key_type(key->get());
  if (type != SSH_KEYTYPE_DSS) return Error();
  key->reset();
  return Error("ssh: unsupported key type " +
               text::Quote(block.type == kOpenSshType ? ssh_key_type_to_char(type) : block.type));
}

}  // namespace

Error ParsePrivateKey(std::string_view text, Key* key) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return Error("ssh: no key found");
  if (IsEncryptedPem(*block)) return Error(std::string(kPassphraseProtected));
  if (block->type == kOpenSshType) {
    std::optional<OpenSshHeader> header = ReadOpenSshHeader(block->bytes);
    if (!header) return InvalidOpenSshKey();
    if (header->cipher != "none" || header->kdf != "none") {
      return Error(std::string(kPassphraseProtected));
    }
  } else if (block->type != "RSA PRIVATE KEY" && block->type != "PRIVATE KEY" &&
             block->type != "EC PRIVATE KEY" && block->type != "DSA PRIVATE KEY") {
    return Error("ssh: unsupported key type " + text::Quote(block->type));
  }
  if (block->type == "PRIVATE KEY") {
    if (std::optional<PemBlock> ed25519 = Ed25519InOpenSshForm(*block)) block = std::move(ed25519);
  }
  if (!Import(*block, nullptr, key)) return ImportFailed(*block);
  return RefuseUnusable(*block, key);
}

Error ParsePrivateKeyWithPassphrase(std::string_view text, const std::string& passphrase,
                                    Key* key) {
  std::optional<PemBlock> block = DecodeFirstPemBlock(text);
  if (!block) return Error("ssh: no key found");
  if (block->type == kOpenSshType) {
    std::optional<OpenSshHeader> header = ReadOpenSshHeader(block->bytes);
    if (!header) return InvalidOpenSshKey();
    if (header->kdf == "none" || header->cipher == "none") {
      return Error(std::string(kNotPassphraseProtected));
    }
    if (header->kdf != "bcrypt") {
      return Error("ssh: unknown KDF " + text::Quote(header->kdf) + ", only supports " +
                   text::Quote("bcrypt"));
    }
    // Other ciphers are refused before libssh sees them: some (the AEAD ones)
    // crash its key import.
    if (header->cipher != "aes256-ctr" && header->cipher != "aes256-cbc") {
      return Error("ssh: unknown cipher " + text::Quote(header->cipher) + ", only supports " +
                   text::Quote("aes256-ctr") + " or " + text::Quote("aes256-cbc"));
    }
  } else {
    if (!IsEncryptedPem(*block) || block->Header("DEK-Info").empty()) {
      return Error(std::string(kNotEncrypted));
    }
    if (block->type != "RSA PRIVATE KEY" && block->type != "EC PRIVATE KEY" &&
        block->type != "DSA PRIVATE KEY") {
      return Error("ssh: unsupported key type " + text::Quote(block->type));
    }
  }
  if (!Import(*block, passphrase.c_str(), key)) {
    return Error(std::string(kWrongPassphrase));
  }
  return RefuseUnusable(*block, key);
}

namespace {

bool OutOfResources(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM;
}

// The key path as an error text names it. A key pasted into the key path
// option would otherwise be logged whole, on every host's connection.
std::string ShownKeyPath(const std::string& path) {
  return text::IsKeyText(path) ? "(key text withheld)" : path;
}

// The whole file, or the open or read failure in getKeyFile's words.
Error ReadKeyFile(const std::string& path, std::string* text, bool* refused_by_system = nullptr) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error_number = errno;
    if (refused_by_system != nullptr) *refused_by_system = OutOfResources(error_number);
    return Error("open " + ShownKeyPath(path) + ": " + SystemErrorText(error_number));
  }
  char buffer[4096];
  ssize_t n;
  Error error;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error_number = errno;
      if (refused_by_system != nullptr) *refused_by_system = OutOfResources(error_number);
      error = Error("read " + ShownKeyPath(path) + ": " + SystemErrorText(error_number));
      break;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return error;
}

}  // namespace

Error getKeyFile(const std::string& path, const std::string& passphrase, Key* key,
                 bool* refused_by_system) {
  if (refused_by_system != nullptr) *refused_by_system = false;
  std::string text;
  if (Error error = ReadKeyFile(path, &text, refused_by_system); !error.ok()) return error;
  return ParsePrivateKeyOnce(text, passphrase, key);
}

bool ReadRegularKeyFile(const std::string& path, std::string* text) {
  // Looked at before it is opened: opening a named pipe would already let
  // its writer go on.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ReadKeyFile(path, text).ok();
}

std::jthread ParseKeyFileAhead(const std::string& path, std::string passphrase) {
  std::string text;
  if (!ReadRegularKeyFile(path, &text)) return {};
  return ParsePrivateKeyAhead(std::move(text), std::move(passphrase));
}

}  // namespace quarn::sshsession
