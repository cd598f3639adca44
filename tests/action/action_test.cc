// The action's face against the program's option table: action.yml declares
// one input per option under the option's INPUT_ variable, with defaults that
// mean what leaving the option out means; and the README's pipeline examples
// use only settings the program reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "action/action_file.h"
#include "action/readme_examples.h"
#include "app/options.h"
#include "cli/parser.h"
#include "fixture/sshd.h"
#include "support/files.h"

namespace quarn::action {
namespace {

using cli::Option;

std::vector<Input> ActionInputs() {
  return ReadInputs(support::ReadFile(std::string(QUARN_SOURCE_DIR) + "/action.yml"));
}

// The option's variable for GitHub's inputs; empty for help and version.
std::string InputVariable(const Option& option) {
  for (const std::string& name : option.env_vars) {
    if (name.starts_with("INPUT_")) return name;
  }
  return "";
}

// The options' values when the environment holds `env` and nothing else.
cli::Values Resolve(const std::map<std::string, std::string>& env) {
  cli::Sources sources{
      .variable = [&](const std::string& name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      .file = [](const std::string&, std::optional<std::string>*) { return Error(); },
  };
  cli::Values values;
  Error err = cli::Parse(app::Options(), {}, sources, &values);
  EXPECT_TRUE(err.ok()) << err.text();
  return values;
}

cli::Value ValueOf(const cli::Values& values, const Option& option) {
  const std::string& name = option.names.front();
  return std::visit(
      [&](const auto& kind) -> cli::Value {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, std::string>) return values.String(name);
        if constexpr (std::is_same_v<Kind, cli::StringList>) return values.List(name);
        if constexpr (std::is_same_v<Kind, std::int64_t>) return values.Int(name);
        if constexpr (std::is_same_v<Kind, bool>) return values.Bool(name);
        if constexpr (std::is_same_v<Kind, duration::Duration>) return values.Duration(name);
      },
      option.default_value);
}

bool IsEmptyOfItsKind(const cli::Value& value) {
  if (auto* text = std::get_if<std::string>(&value)) return text->empty();
  if (auto* list = std::get_if<cli::StringList>(&value)) return list->empty();
  return false;
}

const Input* Find(const std::vector<Input>& inputs, const std::string& variable) {
  for (const Input& input : inputs) {
    if (VariableOf(input.name) == variable) return &input;
  }
  return nullptr;
}

TEST(ActionTest, DeclaresOneInputPerOptionInTableOrder) {
  std::vector<std::string> expected, declared;
  for (const Option& option : app::Options()) {
    if (std::string variable = InputVariable(option); !variable.empty()) {
      expected.push_back(variable);
    }
  }
  for (const Input& input : ActionInputs()) declared.push_back(VariableOf(input.name));
  EXPECT_EQ(declared, expected);
}

// GitHub hands a left-out input over with its default, or empty without one.
// For every option but the lists that must resolve as if the variable were
// unset; a list has no default to declare, and its empty value (one empty
// entry) is cleaned out by the job.
TEST(ActionTest, LeftOutInputsResolveToTheOptionsDefaults) {
  const std::vector<Input> inputs = ActionInputs();
  const cli::Values unset = Resolve({});
  for (const Option& option : app::Options()) {
    const std::string variable = InputVariable(option);
    const Input* input = Find(inputs, variable);
    if (input == nullptr) continue;  // the test above reports it
    SCOPED_TRACE(variable);
    if (IsEmptyOfItsKind(option.default_value)) {
      EXPECT_EQ(input->default_value, std::nullopt) << "declares a default the option lacks";
    } else {
      EXPECT_NE(input->default_value, std::nullopt) << "leaves out the option's default";
    }
    if (option.IsList()) continue;
    const cli::Values handed = Resolve({{variable, input->default_value.value_or("")}});
    EXPECT_EQ(ValueOf(handed, option), ValueOf(unset, option));
  }
}

// The usage text up to the end of its first sentence, or all of it. The help
// screen keeps every usage text as it is; two go on cut short or mistyped after
// their first sentence ("If unspecified then a sensible"; "\"tcp\". \"tcp4\""),
// which a description says again in its own words.
std::string FirstSentence(const std::string& usage) {
  const size_t end = usage.find(". ");
  return end == std::string::npos ? usage : usage.substr(0, end + 1);
}

TEST(ActionTest, DescriptionsBeginWithTheUsageTextsAndNameTheSecrets) {
  const std::set<std::string> secrets = {"password",       "ssh-key",       "ssh-passphrase",
                                         "proxy.password", "proxy.ssh-key", "proxy.ssh-passphrase"};
  const std::vector<Input> inputs = ActionInputs();
  for (const Option& option : app::Options()) {
    const Input* input = Find(inputs, InputVariable(option));
    if (input == nullptr) continue;
    SCOPED_TRACE(input->name);
    EXPECT_TRUE(input->description.starts_with(FirstSentence(option.usage))) << input->description;
    EXPECT_EQ(input->description.find("Secret") != std::string::npos,
              secrets.count(option.names.front()) == 1)
        << input->description;
  }
}

// Every variable the program reads as a setting, and the environment file's.
std::set<std::string> KnownVariables() {
  std::set<std::string> known = {"PLUGIN_ENV_FILE"};
  for (const Option& option : app::Options())
    known.insert(option.env_vars.begin(), option.env_vars.end());
  return known;
}

TEST(ReadmeExamplesTest, UseOnlySettingsThatExist) {
  const std::set<std::string> known = KnownVariables();
  const std::vector<ExampleSetting> used =
      SettingsInExamples(support::ReadFile(std::string(QUARN_SOURCE_DIR) + "/README.md"));
  std::set<std::string> contexts;
  for (const ExampleSetting& setting : used) {
    contexts.insert(setting.context);
    EXPECT_EQ(known.count(setting.variable), 1u)
        << "README.md line " << setting.line << ": " << setting.context << " " << setting.written
        << " (" << setting.variable << ") is no setting of the program";
  }
  // The examples of every kind were found, so the check above was not vacuous.
  EXPECT_THAT(contexts, ::testing::ElementsAre("settings:", "variable", "with:"));
}

TEST(ReadmeExamplesTest, FindsSettingsUnderTheirMappingsOnly) {
  const std::string markdown =
      "PLUGIN_OUTSIDE in prose\n"
      "```yaml\n"
      "steps:\n"
      "  - name: deploy\n"
      "    uses: org/quarn-scp@v1\n"
      "    with:\n"
      "      host: a,b\n"
      "      command_timeout: 2m\n"
      "    env:\n"
      "      NOT_A_SETTING: x\n"
      "  deploy:\n"
      "    settings:\n"
      "      strip.components: 1\n"
      "      ssh-key:\n"
      "        from_secret: deploy_key\n"
      "      host:\n"
      "        - a\n"
      "      # a comment line\n"
      "    image: x\n"
      "```\n"
      "```sh\n"
      "export PLUGIN_HOST=a MY_PLUGIN_X=1 INPUT_RM=true\n"
      "settings:\n"
      "```\n"
      "  target: outside any block\n";
  std::vector<std::string> found;
  for (const ExampleSetting& s : SettingsInExamples(markdown)) {
    found.push_back(s.context + " " + s.written + " " + s.variable + " @" + std::to_string(s.line));
  }
  EXPECT_THAT(found,
              ::testing::ElementsAre(
                  "with: host INPUT_HOST @7", "with: command_timeout INPUT_COMMAND_TIMEOUT @8",
                  "settings: strip.components PLUGIN_STRIP_COMPONENTS @13",
                  "settings: ssh-key PLUGIN_SSH_KEY @14", "settings: host PLUGIN_HOST @16",
                  "variable PLUGIN_HOST PLUGIN_HOST @22", "variable INPUT_RM INPUT_RM @22"));
}

}  // namespace
}  // namespace quarn::action
