#pragma once

#include <map>
#include <string>
#include <string_view>

#include "error/error.h"

namespace quarn::envfile {

using Variables = std::map<std::string, std::string>;

// Parses the text of an environment file: KEY=value statements (also
// "KEY: value" and "export KEY=value"), "#" comments, single-quoted values
// taken literally, double-quoted values with \n, \r and backslash escapes,
// unquoted values up to the end of the line or a " #" comment. $NAME and
// ${NAME} in double-quoted and unquoted values stand for the value NAME got
// earlier in the same text; "\$" keeps a dollar sign. A key given twice keeps
// its last value. A NUL byte anywhere is a syntax error, since no variable
// can hold one. On a syntax error *out is left unchanged and the error names
// the line ("line 3: unexpected character \"-\" in a variable name").
Error Parse(std::string_view text, Variables* out);

enum class Mode {
  kKeepExisting,  // set only variables the environment does not hold yet (even empty)
  kOverride,      // set every variable
};

// Reads and parses the file at path, then sets its variables in the process
// environment. Nothing is set when the file cannot be read or does not parse;
// the error, without the path, names the line (Parse) or the system's reason
// ("cannot open: no such file or directory").
Error Load(const std::string& path, Mode mode);

}  // namespace quarn::envfile
