#include "action/action_file.h"

#include <sstream>
#include <stdexcept>
#include <string_view>

#include "action/yaml_text.h"

namespace quarn::action {
namespace {

bool IsBlankOrComment(std::string_view line) {
  size_t at = IndentOf(line);
  return at == line.size() || line[at] == '#';
}

[[noreturn]] void Unreadable(int line_number, std::string_view why) {
  throw std::runtime_error("action.yml line " + std::to_string(line_number) + ": " +
                           std::string(why));
}

// One scalar that fills the rest of its line.
std::string Scalar(std::string_view text, int line_number) {
  if (text.empty()) return "";
  if (text.front() == '"') {
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] == '"') {
        if (i + 1 != text.size()) Unreadable(line_number, "text after a quoted scalar");
        return value;
      }
      if (text[i] == '\\' && i + 1 < text.size()) {
        char escaped = text[++i];
        if (escaped != '"' && escaped != '\\') Unreadable(line_number, "unknown escape");
        value += escaped;
      } else {
        value += text[i];
      }
    }
    Unreadable(line_number, "unterminated double quote");
  }
  if (text.front() == '\'') {
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') {
        value += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        value += text[++i];
      } else {
        if (i + 1 != text.size()) Unreadable(line_number, "text after a quoted scalar");
        return value;
      }
    }
    Unreadable(line_number, "unterminated single quote");
  }
  if (std::string_view("|>&*!{[@`").find(text.front()) != std::string_view::npos) {
    Unreadable(line_number, "only one-line scalars are read");
  }
  if (size_t comment = text.find(" #"); comment != std::string_view::npos) {
    text = text.substr(0, comment);
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.find(": ") != std::string_view::npos)
    Unreadable(line_number, "\": \" in a plain scalar");
  return std::string(text);
}

// Splits "key: value" (value possibly empty) after the indentation.
std::pair<std::string, std::string_view> KeyAndRest(std::string_view line, int line_number) {
  line.remove_prefix(IndentOf(line));
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) Unreadable(line_number, "no key");
  std::string_view rest = line.substr(colon + 1);
  if (!rest.empty() && rest.front() != ' ') Unreadable(line_number, "no blank after the colon");
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return {std::string(line.substr(0, colon)), rest};
}

}  // namespace

std::vector<Input> ReadInputs(const std::string& yaml_text) {
  std::vector<Input> inputs;
  std::istringstream lines(yaml_text);
  bool in_inputs = false;
  int line_number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++line_number;
    if (IsBlankOrComment(line)) continue;
    const size_t indent = IndentOf(line);
    if (indent == 0) {
      in_inputs = line == "inputs:";
      continue;
    }
    if (!in_inputs) continue;
    auto [key, rest] = KeyAndRest(line, line_number);
    if (indent == 2) {
      if (!rest.empty()) Unreadable(line_number, "an input with a value of its own");
      inputs.push_back(Input{.name = key});
    } else if (indent == 4 && !inputs.empty()) {
      std::string value = Scalar(rest, line_number);
      if (key == "description") {
        inputs.back().description = value;
      } else if (key == "default") {
        inputs.back().default_value = value;
      } else if (key == "required") {
        if (value != "true" && value != "false") Unreadable(line_number, "required is not a bool");
        inputs.back().required = value == "true";
      } else {
        Unreadable(line_number, "unknown input property " + key);
      }
    } else {
      Unreadable(line_number, "unexpected indentation");
    }
  }
  return inputs;
}

std::string VariableOf(const std::string& input_name) {
  return "INPUT_" + UpperName(input_name, " ");
}

std::vector<std::string> StepEnvironment(
    const std::vector<Input>& inputs,
    const std::vector<std::pair<std::string, std::string>>& given) {
  for (const auto& [name, text] : given) {
    bool declared = false;
    for (const Input& input : inputs) declared = declared || input.name == name;
    if (!declared) throw std::runtime_error("action.yml declares no input " + name);
  }
  std::vector<std::string> env;
  for (const Input& input : inputs) {
    std::string value = input.default_value.value_or("");
    for (const auto& [name, text] : given) {
      if (name == input.name) value = text;
    }
    env.push_back(VariableOf(input.name) + "=" + value);
  }
  return env;
}

}  // namespace quarn::action
