#pragma once

#include <string_view>

namespace quarn::output {

// Writes text to standard output in one piece, so that lines written by
// different threads interleave but never mix. Text is written unbuffered,
// straight to the file descriptor, so nothing is lost when the process ends
// with _exit while other threads still run.
void Stdout(std::string_view text);

// The same for standard error.
void Stderr(std::string_view text);

}  // namespace quarn::output
