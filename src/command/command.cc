#include "command/command.h"

namespace quarn::command {

std::string rmcmd(std::string_view os_type, std::string_view path) {
  std::string cmd = os_type == kWindows ? "DEL /F /S " : "rm -rf ";
  cmd += path;
  return cmd;
}

std::string mkdircmd(std::string_view os_type, std::string_view path) {
  std::string cmd;
  if (os_type == kWindows) {
    cmd.append("if not exist ").append(path).append(" mkdir ").append(path);
  } else {
    cmd.append("mkdir -p ").append(path);
  }
  return cmd;
}

std::string EscapeBlanks(std::string_view path) {
  std::string escaped;
  escaped.reserve(path.size());
  for (char c : path) {
    if (c == ' ') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace quarn::command
