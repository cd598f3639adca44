/*
 * Reduces a remote path to its last component and formats the header line that announces a file's
 * size and name.
 */
#include "sshsession/upload/scp_record.h"

namespace quarn::sshsession {

std::string ScpBaseName(const std::string& remote_path) {
  if (remote_path.empty()) return ".";
  std::size_t end = remote_path.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  // Searching back from end skips trailing slashes: "/a/b//" has end 3, slash 2 and begin 3,
  // giving "b".
  std::size_t slash = remote_path.rfind('/', end);
  std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return remote_path.substr(begin, end + 1 - begin);
}

std::string ScpFileHeader(std::int64_t size, const std::string& name) {
  return "C0644 " + std::to_string(size) + " " + name + "\n";
}

}  // namespace quarn::sshsession
