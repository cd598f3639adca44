#pragma once

// Finds the settings that the README's pipeline examples use, so a test can
// check that each is one the program reads.

#include <string>
#include <vector>

namespace quarn::action {

// One setting as an example writes it, with the variable it reaches the
// program as.
struct ExampleSetting {
  std::string variable;  // "PLUGIN_HOST"
  std::string written;   // as written: "PLUGIN_HOST", or the key "host"
  std::string context;   // "settings:", "with:" or "variable"
  int line = 0;          // in the Markdown text, from 1
};

// Inside fenced code blocks: every name that begins with PLUGIN_ or INPUT_,
// and every key of a "settings:" mapping (Woodpecker and Drone hand it over
// as PLUGIN_ and the key upper-cased, with dots and hyphens as underscores)
// or a "with:" mapping (GitHub: INPUT_ and the key upper-cased, blanks as
// underscores).
std::vector<ExampleSetting> SettingsInExamples(const std::string& markdown);

}  // namespace quarn::action
