#pragma once

// What the program's standard error says of a remote step that failed on a
// host: its exit status and what the remote side wrote about it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::plugin {

// How much of what the remote side wrote a failure shows.
inline constexpr std::size_t kShownLines = 5;
inline constexpr std::size_t kShownBytes = 1024;

// The lines that say why `step` failed on `host`: "HOST: STEP failed:
// STATUS" (the first line of `status`), then the first non-empty lines of
// `remote_output`, each as "HOST: STEP: LINE": at most kShownLines of them
// and kShownBytes of their text, a line cut short ending in "…", and a last
// "HOST: STEP: … N more lines" when lines were left out. A line that holds a
// character that would not show is written quoted (text::Quote), so that
// what a host writes can neither drive the log's terminal nor forge a line.
std::vector<std::string> StepFailureLines(std::string_view host, std::string_view step,
                                          std::string_view status, std::string_view remote_output);

// Writes those lines to standard error, each a dated line of its own.
void LogStepFailure(std::string_view host, std::string_view step, std::string_view status,
                    std::string_view remote_output);

}  // namespace quarn::plugin
