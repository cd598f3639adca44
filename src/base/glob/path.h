#pragma once

#include <string>
#include <string_view>

namespace quarn::glob {

// The shortest lexically equal path: repeated separators and "." elements
// removed, ".." resolved against the element before it (and dropped at the
// root). An empty path becomes ".".
std::string Clean(std::string_view path);

// dir and name joined by one separator and cleaned; an empty side is left out.
std::string Join(std::string_view dir, std::string_view name);

}  // namespace quarn::glob
