#include "command/user_command.h"

namespace quarn::command {

// The line is appended piece by piece: g++ 12 at -O2 with _FORTIFY_SOURCE
// warns of an overlapping copy in the temporaries of " " + name + "=" + …,
// which fails the package's -Werror build.
std::string UserCommandLine(const Word& folder, const std::vector<CommandVariable>& variables,
                            std::string_view user) {
  std::string line;
  if (folder.os_type() == kWindows) {
    line.append("cd /d ").append(folder.text());
    for (const auto& [name, word] : variables) {
      line.append(" && set \"").append(name).append("=").append(word.value()).append("\"");
    }
    return line.append(" && ").append(user);
  }
  line.append("cd ").append(folder.text()).append(" || exit 1\n");
  if (!variables.empty()) {
    line.append("export");
    for (const auto& [name, word] : variables) {
      line.append(" ").append(name).append("=").append(word.text());
    }
    line.append("\n");
  }
  return line.append(user);
}

}  // namespace quarn::command
