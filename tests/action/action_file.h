#pragma once

// Reads the inputs that the repository's action.yml declares. The reader knows
// only the plain YAML that file is written in: one input per two-space-indented
// key under "inputs:", its properties four spaces in, each on one line as a
// plain, single-quoted or double-quoted scalar. Anything else in the inputs
// block is an error, so a change of form fails the tests instead of being misread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn::action {

struct Input {
  std::string name;
  std::string description = {};
  std::optional<std::string> default_value = {};  // nullopt: no "default:" line
  bool required = false;
};

// The inputs in file order. Throws std::runtime_error naming the line it
// cannot read.
std::vector<Input> ReadInputs(const std::string& yaml_text);

// The variable under which GitHub hands the input to the container: "INPUT_"
// and the name upper-cased, blanks turned into underscores.
std::string VariableOf(const std::string& input_name);

// The environment of a step that sets `given` ("name" -> value) and leaves the
// other inputs out: every input as "INPUT_X=value", a left-out one with its
// default or, without one, empty, as GitHub hands them over. Throws
// std::runtime_error for a name in `given` that is not declared.
std::vector<std::string> StepEnvironment(
    const std::vector<Input>& inputs,
    const std::vector<std::pair<std::string, std::string>>& given);

}  // namespace quarn::action
