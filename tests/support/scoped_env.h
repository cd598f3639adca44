#pragma once

#include <optional>
#include <string>

namespace quarn::support {

// One environment variable of this process, put back as it was (set to its
// old value, or unset) when the object goes.
class ScopedEnv {
 public:
  // Remembers the variable; changes nothing yet.
  explicit ScopedEnv(std::string name);
  // Remembers the variable and sets it to value.
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& value) const;
  void Unset() const;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quarn::support
