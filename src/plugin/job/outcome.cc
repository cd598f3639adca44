// The error line and whether it is coloured.

#include "plugin/job/outcome.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quarn::plugin {
namespace {

constexpr char kRed[] = "\x1b[31m";
constexpr char kReset[] = "\x1b[0m";

// Decided once, when the program starts: later redirections of standard
// output or changes of TERM do not switch colour on or off.
bool TerminalWantsColour() {
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}
const bool kTerminalWantsColour = TerminalWantsColour();

}  // namespace

bool ColourOn() {
  // Looked up now: an environment file read at start may have set it.
  const char* no_color = std::getenv("NO_COLOR");
  return kTerminalWantsColour && (no_color == nullptr || *no_color == '\0');
}

std::string ErrorLine(const Error& err, bool colour) {
  std::string text = "quarn-scp error:  " + err.text();
  if (colour) text = kRed + text + kReset;
  return text + "\n";
}

}  // namespace quarn::plugin
