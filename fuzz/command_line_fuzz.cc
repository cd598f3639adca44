// The program's command line with environment values, through the real
// option table and parser, up to the action (with the debug dump when it is
// on) and a job that does nothing.
//
// The input is one entry per line: "NAME=value" with a NAME of capitals,
// digits and "_" sets an environment variable, ".host=value" gives the
// content of the ".host" file, and any other line is the next argument.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace {

using Table = std::map<std::string, std::string>;

constexpr std::string_view kHostFile = ".host";

bool IsVariableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

void ReadEntries(std::string_view input, Table* variables, Table* files,
                 std::vector<std::string>* args) {
  while (!input.empty()) {
    std::size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    std::size_t equals = line.find('=');
    std::string_view name = line.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? "" : line.substr(equals + 1);
    if (equals != std::string_view::npos && IsVariableName(name)) {
      (*variables)[std::string(name)] = value;
    } else if (equals != std::string_view::npos && name == kHostFile) {
      (*files)[std::string(name)] = value;
    } else {
      args->emplace_back(line);
    }
  }
}

std::optional<std::string> Find(const Table& table, const std::string& key) {
  auto found = table.find(key);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Table variables, files;
  std::vector<std::string> args;
  ReadEntries(std::string_view(reinterpret_cast<const char*>(data), size), &variables, &files,
              &args);
  quarn::app::Context context{
      .sources = {.variable = [&](const std::string& name) { return Find(variables, name); },
                  .file =
                      [&](const std::string& path, std::optional<std::string>* content) {
                        *content = Find(files, path);
                        return quarn::Error();
                      }},
      .out = [](std::string_view) {},
      .job = [](quarn::plugin::Plugin&) { return quarn::Error(); },
  };
  (void)quarn::app::HandleArguments(args, context);
  return 0;
}
