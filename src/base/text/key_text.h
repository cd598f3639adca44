#pragma once

#include <string_view>

namespace quarn::text {

// Whether a value given as a key file's path is key text instead: it holds a
// PEM line ("-----BEGIN ") or a line feed, which no key file's name does. A
// key pasted into the key path option is such a value, and is a secret.
bool IsKeyText(std::string_view path);

}  // namespace quarn::text
