#include "action/readme_examples.h"

#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>

#include "action/action_file.h"
#include "action/yaml_text.h"

namespace quarn::action {
namespace {

bool IsNamePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Every PLUGIN_... and INPUT_... name that stands as a word of its own.
void VariablesIn(std::string_view line, int line_number, std::vector<ExampleSetting>* found) {
  for (std::string_view prefix : {"PLUGIN_", "INPUT_"}) {
    for (size_t at = line.find(prefix); at != std::string_view::npos;
         at = line.find(prefix, at + 1)) {
      if (at > 0 && IsNamePart(line[at - 1])) continue;
      size_t end = at;
      while (end < line.size() && IsNamePart(line[end])) ++end;
      std::string name(line.substr(at, end - at));
      found->push_back({name, name, "variable", line_number});
    }
  }
}

// A mapping whose keys the code block hands over as settings.
struct Mapping {
  std::string context;    // "settings:" or "with:"
  size_t parent_indent;   // indentation of the "settings:" line
  size_t key_indent = 0;  // of its keys, once the first is seen
};

}  // namespace

std::vector<ExampleSetting> SettingsInExamples(const std::string& markdown) {
  std::vector<ExampleSetting> found;
  std::istringstream lines(markdown);
  bool in_block = false;
  std::optional<Mapping> open;  // the mapping whose keys are read, if any
  int line_number = 0;
  for (std::string text; std::getline(lines, text);) {
    ++line_number;
    std::string_view line = text;
    if (line.substr(IndentOf(line)).starts_with("```")) {
      in_block = !in_block;
      open.reset();
      continue;
    }
    if (!in_block) continue;
    VariablesIn(line, line_number, &found);

    const size_t indent = IndentOf(line);
    std::string_view body = line.substr(indent);
    if (body.empty() || body.front() == '#') continue;
    if (body.starts_with("- ")) body.remove_prefix(2);  // "- with:" opens a mapping too
    if (open && indent <= open->parent_indent) open.reset();
    if (open) {
      Mapping& mapping = *open;
      if (mapping.key_indent == 0) mapping.key_indent = indent;
      if (indent == mapping.key_indent) {
        std::string_view key = body.substr(0, body.find(':'));
        const bool github = mapping.context == "with:";
        found.push_back({github ? VariableOf(std::string(key)) : "PLUGIN_" + UpperName(key, ".-"),
                         std::string(key), mapping.context, line_number});
      }
      continue;
    }
    for (std::string_view context : {"settings:", "with:"}) {
      if (body == context) open = Mapping{std::string(context), indent};
    }
  }
  return found;
}

}  // namespace quarn::action
