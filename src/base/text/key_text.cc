#include "text/key_text.h"

namespace quarn::text {

bool IsKeyText(std::string_view path) {
  return path.find("-----BEGIN ") != std::string_view::npos ||
         path.find('\n') != std::string_view::npos;
}

}  // namespace quarn::text
