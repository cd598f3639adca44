#include "sshsession/connect/auth_ahead.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace quarn::sshsession {

AuthAhead::AuthAhead(std::vector<DefaultConfig> settings)
    : settings_(std::move(settings)), methods_(settings_.size()), agents_(settings_.size()) {
  // Only an encrypted key is worth a thread: a plain one parses in well under
  // a millisecond, less than a thread takes to start under load.
  const bool encrypted =
      std::any_of(settings_.begin(), settings_.end(), [](const DefaultConfig& c) {
        return !c.Passphrase.empty() && (!c.Key.empty() || !c.KeyPath.empty());
      });
  if (encrypted) {
    try {
      builder_ = std::thread([this] { Build(); });
      return;
    } catch (const std::system_error&) {
      // No thread to spare: built here, as without a key.
    }
  }
  Build();
}

AuthAhead::~AuthAhead() {
  if (builder_.joinable()) builder_.join();
}

void AuthAhead::Build() {
  for (std::size_t i = 0; i < settings_.size(); ++i) {
    methods_[i] = getSSHConfig(settings_[i], &agents_[i]).Auth;
  }
}

const std::vector<AuthMethod>& AuthAhead::Get(std::size_t i, Duration* waited) {
  const auto start = std::chrono::steady_clock::now();
  if (builder_.joinable()) builder_.join();
  *waited = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
  return methods_[i];
}

}  // namespace quarn::sshsession
