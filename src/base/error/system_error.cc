#include "error/system_error.h"

#include <cctype>
#include <cstring>

namespace quarn {

std::string SystemErrorText(int error_number) {
  char buffer[256];
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace quarn
