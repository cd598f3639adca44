#pragma once

#include <sys/types.h>

#include <string>

namespace quarn::support {

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the file's content (creating it) and sets its mode; false on failure.
bool WriteFile(const std::string& path, const std::string& content, mode_t mode = 0600);

}  // namespace quarn::support
