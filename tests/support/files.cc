/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace quarn::support {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  // An explicit chmod, so neither the umask nor an existing file's mode decides the result.
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace quarn::support
