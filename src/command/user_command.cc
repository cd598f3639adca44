#include "command/user_command.h"

namespace quarn::command {

std::string UserCommandLine(const Word& folder, const std::vector<CommandVariable>& variables,
                            std::string_view user) {
  if (folder.os_type() == kWindows) {
    std::string line = "cd /d " + folder.text();
    for (const auto& [name, word] : variables) {
      line += " && set \"" + std::string(name) + "=" + word.value() + "\"";
    }
    return line + " && " + std::string(user);
  }
  std::string line = "cd " + folder.text() + " || exit 1\n";
  if (!variables.empty()) {
    line += "export";
    for (const auto& [name, word] : variables) line += " " + std::string(name) + "=" + word.text();
    line += "\n";
  }
  return line + std::string(user);
}

}  // namespace quarn::command
