#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "error/error.h"
#include "sshsession/settings/private_key.h"
#include "sync/mutex.h"

namespace quarn::sshsession {

// Parsed private keys by their exact text and passphrase. A
// passphrase-protected key costs about 0.12 s of bcrypt per parse, and a job to
// N hosts builds its settings for every connection it makes: parsing once turns
// N×6 decryptions into one. Thread-safe; callers that ask for the same key at
// the same time wait for one parse instead of each doing their own.
class KeyCache {
 public:
  using Parser =
      std::function<Error(std::string_view text, const std::string& passphrase, Key* key)>;

  explicit KeyCache(Parser parse) : parse_(std::move(parse)) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;

  // The result of parse(text, passphrase), computed the first time this text
  // and passphrase are asked for: the same error, or a copy of the key that
  // the caller owns.
  Error Get(std::string_view text, const std::string& passphrase, Key* key);

  // Starts the parse of text and passphrase on a thread of its own, for a
  // caller that needs the key soon: a Get that comes while it runs waits for
  // it instead of parsing again, and gets its result. Nothing is logged or
  // returned here. The parse runs to its end before the returned thread is
  // joined (on its destruction); it is empty when no thread could be started.
  std::jthread ParseAhead(std::string text, std::string passphrase);

 private:
  struct Entry {
    std::once_flag parsed;
    Error error;
    Key key;
  };

  Parser parse_;
  sync::Mutex mutex_;
  // An entry's fields are written once, under its once_flag.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
};

// Parses key text with ParsePrivateKey or, when passphrase is not empty,
// ParsePrivateKeyWithPassphrase, through one process-wide KeyCache.
Error ParsePrivateKeyOnce(std::string_view text, const std::string& passphrase, Key* key);

// KeyCache::ParseAhead on the cache of ParsePrivateKeyOnce.
std::jthread ParsePrivateKeyAhead(std::string text, std::string passphrase);

}  // namespace quarn::sshsession
