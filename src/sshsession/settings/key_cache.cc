#include "sshsession/settings/key_cache.h"

#include <system_error>
#include <utility>

namespace quarn::sshsession {

Error KeyCache::Get(std::string_view text, const std::string& passphrase, Key* key) {
  std::shared_ptr<Entry> entry;
  {
    sync::MutexLock lock(&mutex_);
    std::shared_ptr<Entry>& slot = entries_[{std::string(text), passphrase}];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // Latecomers block here until the parse returns, and call_once makes its writes visible to them,
  // so the reads below need no lock.
  std::call_once(entry->parsed, [&] { entry->error = parse_(text, passphrase, &entry->key); });
  if (!entry->error.ok()) return entry->error;
  // Each connection frees its own key when it ends.
  key->reset(ssh_key_dup(entry->key.get()));
  if (!*key) return Error("ssh: cannot copy private key");
  return Error();
}

std::jthread KeyCache::ParseAhead(std::string text, std::string passphrase) {
  try {
    return std::jthread([this, text = std::move(text), passphrase = std::move(passphrase)] {
      Key unused;
      // The outcome stays in the cache entry: the caller's own Get returns
      // it, and is the one that reports it.
      (void)Get(text, passphrase, &unused);
    });
  } catch (const std::system_error&) {
    return std::jthread();  // the first Get parses, as without it
  }
}

namespace {

KeyCache& ProcessKeyCache() {
  static KeyCache cache([](std::string_view text, const std::string& passphrase, Key* key) {
    return passphrase.empty() ? ParsePrivateKey(text, key)
                              : ParsePrivateKeyWithPassphrase(text, passphrase, key);
  });
  return cache;
}

}  // namespace

Error ParsePrivateKeyOnce(std::string_view text, const std::string& passphrase, Key* key) {
  return ProcessKeyCache().Get(text, passphrase, key);
}

std::jthread ParsePrivateKeyAhead(std::string text, std::string passphrase) {
  return ProcessKeyCache().ParseAhead(std::move(text), std::move(passphrase));
}

}  // namespace quarn::sshsession
