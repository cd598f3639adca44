#pragma once

// Whether the keys given for a login can sign, found before any connection:
// a login whose only key cannot work fails on every host, each after its
// dial and handshake, with "unable to authenticate" and no word of why.

#include <string>
#include <string_view>

namespace quarn::sshsession {

// Why a key given for a login yields no key to sign with.
enum class KeyFault {
  kNone,             // it parses, or it is left to the connections (CheckKeyFile)
  kMissing,          // nothing is at the key file's path
  kPublicKey,        // the text is a public key (OpenSSH, RFC 4716 or PEM form)
  kWrongPassphrase,  // the passphrase does not decrypt it
  kNeedsPassphrase,  // it is passphrase-protected, and no passphrase is given
  kNotEncrypted,     // a passphrase is given for a key without one
  kUnusable,         // any other parse failure, which KeyCheck::parser_text gives
};

struct KeyCheck {
  KeyFault fault = KeyFault::kNone;
  std::string parser_text = "";  // kUnusable: the parser's error text

  bool operator==(const KeyCheck&) const = default;
};

// The key text as a connection parses it (the passphrase parser when
// passphrase is not empty), through the process-wide cache
// (ParsePrivateKeyOnce), so the connections find it parsed: a key whose
// parse was started ahead is waited for, not parsed again.
KeyCheck CheckKeyText(std::string_view text, const std::string& passphrase);

// The key file at path: kMissing when nothing is there (a dangling link
// included); a regular file is read and checked as key text. Anything else
// gives kNone and is left to the connections: a pipe or a device, whose text
// this read would take from them, and a file that cannot be read, whose
// error they report.
KeyCheck CheckKeyFile(const std::string& path, const std::string& passphrase);

}  // namespace quarn::sshsession
