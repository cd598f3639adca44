#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace quarn::summary {

// Replaces the file at path with text, so that a reader finds the old file
// or the whole new one, never part of it: the text goes to a new file beside
// it (".NAME.XXXXXX", mode 0644), is synced to disk and renamed over path,
// and the folder is synced too. A link at path is replaced, not followed. On
// failure the new file is removed and the error names path and the cause.
Error ReplaceFile(const std::string& path, std::string_view text);

}  // namespace quarn::summary
