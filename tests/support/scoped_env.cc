/*
 * Saves an environment variable on construction and restores it on destruction; an empty old_
 * means it was unset, unlike an empty value.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace quarn::support {

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str()); old != nullptr) old_ = old;
}

// Delegating saves the old value before Set replaces it.
ScopedEnv::ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name)) {
  Set(value);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    Set(*old_);
  } else {
    Unset();
  }
}

void ScopedEnv::Set(const std::string& value) const { setenv(name_.c_str(), value.c_str(), 1); }

void ScopedEnv::Unset() const { unsetenv(name_.c_str()); }

}  // namespace quarn::support
