#pragma once

#include <cstdint>
#include <string>

namespace quarn::sshsession {

// The name the file record carries for a remote path: trailing slashes are
// dropped, then the part after the last slash is taken. "" gives "." and a
// path of slashes only gives "/".
std::string ScpBaseName(const std::string& remote_path);

// The header line of the one file record an upload sends:
// "C0644 SIZE NAME\n", whatever the mode of the local file.
std::string ScpFileHeader(std::int64_t size, const std::string& name);

}  // namespace quarn::sshsession
