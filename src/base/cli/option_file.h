#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "error/error.h"

namespace quarn::cli {

// The most an option's file may hold: a host list of 10,000 entries of 60
// characters takes some 600 KiB, and a fleet may be larger; a device that
// never ends still fails at once.
inline constexpr std::size_t kLargestOptionFile = 16 * 1024 * 1024;

// Reads the file an option falls back to (".host") as a regular file only,
// without following a symbolic link and without waiting for a FIFO's
// writer: a checkout may hold a link to a secret (/proc/self/environ, a
// private key) or to a device that never ends (/dev/zero). *content is
// nullopt when no such file exists. Any other failure leaves *content
// alone and says why, without the path: "it is a symbolic link, not a
// regular file" (a FIFO, a directory, a device, a socket), "it is larger
// than 16 MiB", or the system's reason ("permission denied").
Error ReadOptionFile(const std::string& path, std::optional<std::string>* content);

}  // namespace quarn::cli
