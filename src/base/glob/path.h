#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::glob {

// The shortest lexically equal path: repeated separators and "." elements
// removed, ".." resolved against the element before it (and dropped at the
// root). An empty path becomes ".".
std::string Clean(std::string_view path);

// dir and name joined by one separator and cleaned; an empty side is left out.
std::string Join(std::string_view dir, std::string_view name);

// The paths in their order, without repeats and without any path that lies
// inside another of them (begins with it and a separator), lexically.
std::vector<std::string> Outermost(const std::vector<std::string>& paths);

}  // namespace quarn::glob
