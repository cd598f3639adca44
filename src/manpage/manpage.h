#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"

namespace quarn::manpage {

// Text safe to stand anywhere in a roff line: a backslash becomes "\e", a
// hyphen-minus "\-" (so that names and commands copy from the rendered page as
// typed), and a leading "." or "'" is shielded by "\&" from being read as a
// request.
std::string Escape(std::string_view text);

// The body of the OPTIONS section: one tagged paragraph per option in table
// order. The tag holds the names as on the help screen (long name first, then
// the aliases, each but a boolean's followed by "value"); the paragraph holds
// the usage text, a note for a list option, the built-in default the help
// screen shows, the environment variables in their order of precedence and the
// fallback file, each on a line of its own.
std::string OptionEntries(const std::vector<cli::Option>& options);

// What the page says of the release it documents.
struct Release {
  std::string_view version;  // "1.8.0"
  std::string_view date;     // "2026-12-24"
};

// The whole page: page_template with every line that is exactly "@OPTIONS@"
// replaced by OptionEntries(options), every "@VERSION@" by the release's
// version and every "@DATE@" by its date.
std::string Page(std::string_view page_template, const std::vector<cli::Option>& options,
                 const Release& release);

}  // namespace quarn::manpage
