#include "plugin/host/step_failure.h"

#include "logger/logger.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace quarn::plugin {
namespace {

std::string Shown(std::string_view line) {
  return text::HoldsNonPrintable(line) ? text::Quote(line) : std::string(line);
}

// The longest start of `text` of at most `bytes` bytes that ends between
// two characters.
std::string_view CutAt(std::string_view text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    char32_t rune;
    const std::size_t size = text::DecodeRune(text.substr(end), &rune);
    if (end + size > bytes) break;
    end += size;
  }
  return text.substr(0, end);
}

}  // namespace

std::vector<std::string> StepFailureLines(std::string_view host, std::string_view step,
                                          std::string_view status, std::string_view remote_output) {
  const std::string prefix = std::string(host) + ": " + std::string(step);
  std::vector<std::string> lines = {prefix +
                                    " failed: " + Shown(status.substr(0, status.find('\n')))};
  std::size_t budget = kShownBytes;
  std::size_t shown = 0, left_out = 0;
  while (!remote_output.empty()) {
    const std::size_t end = remote_output.find('\n');
    std::string_view line = remote_output.substr(0, end);
    remote_output.remove_prefix(end == std::string_view::npos ? remote_output.size() : end + 1);
    if (line.empty()) continue;
    if (shown == kShownLines || budget == 0) {
      ++left_out;
      continue;
    }
    const bool cut = line.size() > budget;
    if (cut) line = CutAt(line, budget);
    budget = cut ? 0 : budget - line.size();
    lines.push_back(prefix + ": " + Shown(line) + (cut ? "…" : ""));
    ++shown;
  }
  if (left_out > 0) {
    lines.push_back(prefix + ": … " + std::to_string(left_out) +
                    (left_out == 1 ? " more line" : " more lines"));
  }
  return lines;
}

void LogStepFailure(std::string_view host, std::string_view step, std::string_view status,
                    std::string_view remote_output) {
  for (const std::string& line : StepFailureLines(host, step, status, remote_output)) {
    logger::Log(line);
  }
}

}  // namespace quarn::plugin
