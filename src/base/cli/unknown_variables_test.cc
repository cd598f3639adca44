#include "cli/unknown_variables.h"

#include <gtest/gtest.h>

namespace quarn::cli {

void PrintTo(const UnknownVariable& v, std::ostream* os) { *os << v.name << " ~ " << v.nearest; }

namespace {

const std::vector<Option> kOptions = {
    {.names = {"host"}, .default_value = StringList{}, .env_vars = {"PLUGIN_HOST", "INPUT_HOST"}},
    {.names = {"strip.components"},
     .default_value = std::int64_t{0},
     .env_vars = {"PLUGIN_STRIP_COMPONENTS", "TAR_STRIP_COMPONENTS", "INPUT_STRIP_COMPONENTS"}},
    {.names = {"proxy.host"}, .default_value = std::string(), .env_vars = {"PLUGIN_PROXY_HOST"}},
    {.names = {"help"}, .default_value = false},
};

TEST(FindUnknownVariables, TyposOfTheWatchedPrefixesWithTheNearestOfTheirPrefix) {
  struct Case {
    std::string name;
    std::vector<UnknownVariable> want;
  } cases[] = {
      {"PLUGIN_STRIP_COMPONENT", {{"PLUGIN_STRIP_COMPONENT", "PLUGIN_STRIP_COMPONENTS"}}},
      {"INPUT_STRIP_COMPONENT", {{"INPUT_STRIP_COMPONENT", "INPUT_STRIP_COMPONENTS"}}},
      {"INPUT_HOSTS", {{"INPUT_HOSTS", "INPUT_HOST"}}},
      {"PLUGIN_PROXY_HOSTNAME", {{"PLUGIN_PROXY_HOSTNAME", "PLUGIN_PROXY_HOST"}}},
      {"INPUT_PROXY_HOST", {{"INPUT_PROXY_HOST", ""}}},  // only PLUGIN_ has it
      {"PLUGIN_HOT", {{"PLUGIN_HOT", "PLUGIN_HOST"}}},
      {"PLUGIN_FOO", {{"PLUGIN_FOO", ""}}},  // three bytes from HOST, of three
      {"PLUGIN_", {{"PLUGIN_", ""}}},
      // Silent: the options' variables, those read besides, other prefixes.
      {"PLUGIN_HOST", {}},
      {"INPUT_STRIP_COMPONENTS", {}},
      {"PLUGIN_ENV_FILE", {}},
      {"TAR_STRIP_COMPONENT", {}},
      {"plugin_host", {}},
      {"PATH", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindUnknownVariables(kOptions, {c.name}, {"PLUGIN_", "INPUT_"}, {"PLUGIN_ENV_FILE"}),
              c.want)
        << c.name;
  }
}

TEST(FindUnknownVariables, InTheOrderGiven) {
  EXPECT_EQ(FindUnknownVariables(kOptions, {"PLUGIN_Z", "PATH", "INPUT_A", "PLUGIN_HOST"},
                                 {"PLUGIN_", "INPUT_"}, {}),
            (std::vector<UnknownVariable>{{"PLUGIN_Z", ""}, {"INPUT_A", ""}}));
}

}  // namespace
}  // namespace quarn::cli
