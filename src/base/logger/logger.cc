#include "logger/logger.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "output/output.h"

namespace quarn::logger {
namespace {

std::string LocalTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return buf;
}

}  // namespace

void Log(std::string_view text) {
  std::string line = LocalTimestamp();
  line.append(text);
  if (line.back() != '\n') line += '\n';
  output::Stderr(line);
}

void Fatal(std::string_view text) {
  Log(text);
  std::_Exit(1);  // other threads may still run; nothing of ours is buffered
}

}  // namespace quarn::logger
