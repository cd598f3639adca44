#include "command/command.h"

namespace quarn::command {

std::string_view OsTypeFromProbe(bool succeeded) { return succeeded ? kWindows : kUnix; }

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

// Windows hosts run the same tar command line as Unix-like ones.
std::vector<std::string> untarargs(std::string_view /*os_type*/, const UnTar& untar,
                                   std::string_view target) {
  std::vector<std::string> args = {untar.tar, "-zxf", untar.archive};
  if (untar.strip_components > 0) {
    args.insert(args.end(), {"--strip-components", std::to_string(untar.strip_components)});
  }
  if (untar.overwrite) args.push_back("--overwrite");
  if (untar.unlink_first) args.push_back("--unlink-first");
  args.insert(args.end(), {"-C", std::string(target)});
  return args;
}

std::string ScpSinkCommand(std::string_view remote_path) {
  std::string cmd = "scp -tr ";
  cmd += remote_path;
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
