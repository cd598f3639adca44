#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "error/error.h"

namespace quarn::sshsession {

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
// A private key that signs for public-key authentication.
using Key = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

// The parsers' errors for a key given with the wrong passphrase, or none, and
// their texts.
inline constexpr std::string_view kPassphraseProtected =
    "ssh: this private key is passphrase protected";
inline constexpr std::string_view kWrongPassphrase = "x509: decryption password incorrect";
inline constexpr std::string_view kNotPassphraseProtected = "ssh: key is not password protected";
inline constexpr std::string_view kNotEncrypted = "ssh: not an encrypted key";

// Parses an unencrypted private key: the first PEM block of text, of type
// "RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY" or
// "OPENSSH PRIVATE KEY". A DSA key, which libssh cannot log in with, gives
// `ssh: unsupported key type "DSA PRIVATE KEY"` (or "ssh-dss" for one in
// OpenSSH form) and no key.
Error ParsePrivateKey(std::string_view text, Key* key);

// Parses a passphrase-protected private key: an OpenSSH key under bcrypt with
// aes256-ctr or aes256-cbc, or a legacy PEM key with Proc-Type/DEK-Info. A
// DSA key is refused as by ParsePrivateKey.
Error ParsePrivateKeyWithPassphrase(std::string_view text, const std::string& passphrase, Key* key);

// Reads the whole file and parses it, with the passphrase parser when
// passphrase is not empty. The file is read on every call; its text is parsed
// once per process (see ParsePrivateKeyOnce). *refused_by_system, when given,
// says whether the file could not be opened or read because the process or
// the system ran out of descriptors or memory: the file itself may be fine.
// A path that holds key text (text::IsKeyText) is not named in an error: the
// text says "(key text withheld)" in its place.
Error getKeyFile(const std::string& path, const std::string& passphrase, Key* key,
                 bool* refused_by_system = nullptr);

// The whole text of the key file at path when it is a regular file that can
// be read; false for anything else: a pipe or a device, read not at all,
// whose text this read would take from its later readers (opening a named
// pipe would already let its writer go on), and a file that cannot be read,
// which getKeyFile reports.
bool ReadRegularKeyFile(const std::string& path, std::string* text);

// Reads a regular key file now and starts the parse of its text ahead
// (ParsePrivateKeyAhead), so that a later getKeyFile of the same text and
// passphrase finds it done or waits for it. Anything else gives an empty
// thread and is left to getKeyFile: a file that cannot be read (its callers
// report that), and a pipe or device, whose text this read would take away
// from theirs. Nothing is logged here.
std::jthread ParseKeyFileAhead(const std::string& path, std::string passphrase);

}  // namespace quarn::sshsession
