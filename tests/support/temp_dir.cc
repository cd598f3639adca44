/*
 * Makes uniquely named temporary directories and removes them with their owner.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quarn::support {

std::string MakeTempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp fills in the X's within pattern itself.
  return mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

TempDir::TempDir(const std::string& prefix) : path_(MakeTempDir(prefix)) {
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failures without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quarn::support
