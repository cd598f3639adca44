#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option.h"
#include "error/error.h"

namespace quarn::cli {

// Where option values come from besides the command line. `variable`
// returns nullopt when the variable is not present; `file` sets nullopt when
// there is no such file, and fails, saying why, on one that is there but
// cannot stand for the option (see ReadOptionFile).
struct Sources {
  std::function<std::optional<std::string>(const std::string& name)> variable;
  std::function<Error(const std::string& path, std::optional<std::string>* content)> file;
};

// The resolved options of one run, read by long name. Reading has no side
// effects. Reading a name that was not declared, or with the reader of another
// kind, is a programming error and aborts.
class Values {
 public:
  const std::string& String(std::string_view name) const;
  const StringList& List(std::string_view name) const;
  std::int64_t Int(std::string_view name) const;
  bool Bool(std::string_view name) const;
  duration::Duration Duration(std::string_view name) const;

  // The arguments after the end of option processing.
  const std::vector<std::string>& Args() const { return args_; }

  // Where the command line holds the value of a secret option: args[arg] from
  // byte offset on (0 for a value in an argument of its own, else just after
  // the "="). One spot per occurrence, empty values included.
  struct Spot {
    size_t arg;
    size_t offset;
    bool operator==(const Spot&) const = default;
  };
  const std::vector<Spot>& SecretSpots() const { return secret_spots_; }

  // A variable set to the empty string that gave an option its value: its
  // name, and the option's later variables that are set and not empty, whose
  // values it hid ("SSH_HOST" hiding "INPUT_HOST").
  struct EmptyVariable {
    std::string name;
    std::vector<std::string> hidden;
    bool operator==(const EmptyVariable&) const = default;
  };
  // By long name, the options whose value an empty variable gave and the
  // command line did not replace.
  const std::map<std::string, EmptyVariable, std::less<>>& EmptyVariables() const {
    return empty_variables_;
  }

 private:
  friend Error Parse(const std::vector<Option>&, const std::vector<std::string>&, const Sources&,
                     Values*);
  template <typename T>
  const T& Get(std::string_view name) const;

  std::map<std::string, Value, std::less<>> by_long_name_;
  std::vector<std::string> args_;
  std::vector<Spot> secret_spots_;
  std::map<std::string, EmptyVariable, std::less<>> empty_variables_;
};

// Splits a list value at every comma; each piece loses its surrounding white
// space, and empty pieces stay as empty entries.
StringList SplitList(std::string_view raw);

// Splits a list value from a variable or a file. A value of one line splits as
// SplitList does. A value that holds a line feed, as a pipeline writes a list
// one entry per line, splits at its line ends (LF or CRLF) as well as at its
// commas, and its blank entries are dropped, so that a final line end adds no
// entry.
StringList SplitListLines(std::string_view raw);

// Resolves every option. First, in declaration order, each option's
// variables (the first present one counts, even when empty) or else its file
// give the value over the default; a list's is split by SplitListLines. A
// file that fails to read is an error ("cannot read file \".host\" for flag
// host: it is a FIFO, not a regular file") unless the command line gives the
// option, its value then being of no use. Then
// args (without the program name) replace those values; a list option's first
// occurrence drops the list from the environment and every occurrence
// appends. A variable set empty that gave a value is kept for
// Values::EmptyVariables. On failure the error text is the usage message,
// and *out is left unchanged.
Error Parse(const std::vector<Option>& options, const std::vector<std::string>& args,
            const Sources& sources, Values* out);

}  // namespace quarn::cli
