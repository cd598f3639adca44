#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::text {

// The parts in order with the separator between each two of them.
std::string Join(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace quarn::text
