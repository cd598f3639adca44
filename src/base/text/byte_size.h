#pragma once

#include <cstdint>
#include <string>

namespace quarn::text {

// A byte count for people: "512 B", then the largest binary unit (KiB, MiB,
// GiB, TiB) that keeps the number at 1 or more, with one decimal below 10 and
// none from 10 on: "1.5 KiB", "9.9 MiB", "212 MiB".
std::string ByteSize(std::uint64_t bytes);

}  // namespace quarn::text
