#include "cli/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cli/number.h"
#include "text/quote.h"
#include "text/space.h"

namespace quarn::cli {
namespace {

// A value from a variable or file: "environment variable \"X\"" or "file \".x\"".
struct Raw {
  std::string text;
  std::string source;
  std::optional<Values::EmptyVariable> empty;  // when text came from a variable set empty
};

// The reason a value is no plain decimal number up to max.
std::string NotDecimal(std::int64_t max) {
  return "not a decimal number from 0 to " + std::to_string(max);
}

// An integer value as the option takes it: any base, or plain decimal up to
// the option's bound.
NumberFault ParseIntOf(const Option& option, std::string_view text, std::int64_t* number) {
  if (!option.decimal_up_to) return ParseInt(text, number);
  return ParseDecimal(text, *option.decimal_up_to, number) ? NumberFault::kNone
                                                           : NumberFault::kSyntax;
}

// The option's variables after the one at `from` that are set and not empty.
std::vector<std::string> HiddenVariables(const Option& option, size_t from,
                                         const Sources& sources) {
  std::vector<std::string> hidden;
  for (size_t i = from + 1; i < option.env_vars.size(); ++i) {
    std::optional<std::string> value = sources.variable(option.env_vars[i]);
    if (value && !value->empty()) hidden.push_back(option.env_vars[i]);
  }
  return hidden;
}

// The option's raw value, if any; *file_error says why its file could not
// be read.
std::optional<Raw> FindRaw(const Option& option, const Sources& sources, Error* file_error) {
  for (size_t i = 0; i < option.env_vars.size(); ++i) {
    const std::string& name = option.env_vars[i];
    if (std::optional<std::string> value = sources.variable(name)) {
      Raw raw{std::move(*value), "environment variable " + text::Quote(name), std::nullopt};
      if (raw.text.empty()) {
        raw.empty = Values::EmptyVariable{name, HiddenVariables(option, i, sources)};
      }
      return raw;
    }
  }
  if (option.file.empty()) return std::nullopt;
  const std::string source = "file " + text::Quote(option.file);
  std::optional<std::string> content;
  if (Error err = sources.file(option.file, &content); !err.ok()) {
    *file_error = err.Wrap("cannot read " + source + " for flag " + option.names.front() + ": ");
    return std::nullopt;
  }
  if (!content) return std::nullopt;
  return Raw{std::move(*content), source, std::nullopt};
}

// Applies a value from the environment or the file. Scalars are taken as they
// are, untrimmed; an empty value keeps a number's default and makes a boolean false.
Error ApplyRaw(const Option& option, const Raw& raw, Value& value) {
  auto failure = [&](const char* kind, const std::string& reason) {
    return Error("could not parse " + text::Quote(raw.text) + " as " + kind + " value from " +
                 raw.source + " for flag " + option.names.front() + ": " + reason);
  };
  if (auto* text = std::get_if<std::string>(&value)) {
    *text = raw.text;
  } else if (auto* list = std::get_if<StringList>(&value)) {
    *list = SplitListLines(raw.text);
  } else if (auto* flag = std::get_if<bool>(&value)) {
    if (raw.text.empty()) {
      *flag = false;
    } else if (!ParseBool(raw.text, flag)) {
      return failure("bool", "parsing " + text::Quote(raw.text) + ": invalid syntax");
    }
  } else if (raw.text.empty()) {
    // numbers keep their default
  } else if (auto* number = std::get_if<std::int64_t>(&value)) {
    switch (ParseIntOf(option, raw.text, number)) {
      case NumberFault::kNone:
        break;
      case NumberFault::kSyntax:
        return failure("int", "parsing " + text::Quote(raw.text) + ": " +
                                  (option.decimal_up_to ? NotDecimal(*option.decimal_up_to)
                                                        : "invalid syntax"));
      case NumberFault::kRange:
        return failure("int", "parsing " + text::Quote(raw.text) + ": value out of range");
    }
  } else if (auto* span = std::get_if<duration::Duration>(&value)) {
    if (Error err = duration::Parse(raw.text, span); !err.ok()) {
      return failure("duration", err.text());
    }
  }
  return Error();
}

// Applies one command-line occurrence of a non-boolean option, named as the
// user wrote it.
Error ApplyArgument(const Option& option, std::string_view written, const std::string& text,
                    bool first_occurrence, Value& value) {
  auto invalid = [&](const std::string& reason) {
    return Error("invalid value " + text::Quote(text) + " for flag -" + std::string(written) +
                 ": " + reason);
  };
  if (auto* string = std::get_if<std::string>(&value)) {
    *string = text;
  } else if (auto* list = std::get_if<StringList>(&value)) {
    if (first_occurrence) list->clear();
    for (std::string& piece : SplitList(text)) list->push_back(std::move(piece));
  } else if (auto* number = std::get_if<std::int64_t>(&value)) {
    switch (ParseIntOf(option, text, number)) {
      case NumberFault::kNone:
        break;
      case NumberFault::kSyntax:
        if (option.decimal_up_to) return invalid(NotDecimal(*option.decimal_up_to));
        return invalid("parse error");
      case NumberFault::kRange:
        return invalid("value out of range");
    }
  } else if (auto* span = std::get_if<duration::Duration>(&value)) {
    if (!duration::Parse(text, span).ok()) return invalid("parse error");
  }
  return Error();
}

// The command line, read against the options and the values the environment gave.
class CommandLine {
 public:
  CommandLine(const std::vector<Option>& options, std::vector<Value>& values)
      : options_(options), values_(values) {
    for (size_t i = 0; i < options.size(); ++i) {
      for (const std::string& name : options[i].names) index_.emplace(name, i);
    }
  }

  // Reads options from args until option processing stops; the rest of the
  // arguments go to *rest.
  Error Read(const std::vector<std::string>& args, std::vector<std::string>* rest) {
    size_t next = 0;
    while (next < args.size()) {
      const std::string& arg = args[next];
      if (arg.size() < 2 || arg[0] != '-') break;  // a positional argument or a lone "-"
      ++next;
      if (arg == "--") break;
      if (Error err = ReadOne(args, next); !err.ok()) return err;
    }
    rest->assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    return CheckOneFormEach();
  }

  // Where Read found values of secret options.
  const std::vector<Values::Spot>& secret_spots() const { return secret_spots_; }

  // Whether Read found options[i] at least once.
  bool occurred(size_t i) const { return occurred_.count(i) != 0; }

 private:
  // Reads the option named by args[next - 1]; a value that follows as its own
  // argument is taken from args[next], which then moves on.
  Error ReadOne(const std::vector<std::string>& args, size_t& next) {
    const size_t at = next - 1;
    const std::string& arg = args[at];
    const size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Error("bad flag syntax: " + arg);

    std::optional<std::string> attached;
    Values::Spot spot{at, 0};
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      spot.offset = dashes + eq + 1;
    }
    auto found = index_.find(name);
    if (found == index_.end()) return Error("flag provided but not defined: -" + std::string(name));
    const size_t i = found->second;
    given_names_.insert(std::string(name));
    const bool first_occurrence = occurred_.insert(i).second;

    if (options_[i].IsBool()) {
      bool& flag = std::get<bool>(values_[i]);
      if (!attached) {
        flag = true;
      } else if (!ParseBool(*attached, &flag)) {
        return Error("invalid boolean value " + text::Quote(*attached) + " for -" +
                     std::string(name) + ": parse error");
      }
      return Error();
    }
    if (!attached) {
      if (next == args.size()) return Error("flag needs an argument: -" + std::string(name));
      spot = {next, 0};
      attached = args[next++];
    }
    if (options_[i].secret) secret_spots_.push_back(spot);
    return ApplyArgument(options_[i], name, *attached, first_occurrence, values_[i]);
  }

  // An option may be repeated under one name but not given under two; the
  // message names the later name of the option's list, then the earlier.
  Error CheckOneFormEach() const {
    for (const Option& option : options_) {
      const std::string* earlier = nullptr;
      for (const std::string& name : option.names) {
        if (!given_names_.count(name)) continue;
        if (earlier) {
          return Error("Cannot use two forms of the same flag: " + name + " " + *earlier);
        }
        earlier = &name;
      }
    }
    return Error();
  }

  const std::vector<Option>& options_;
  std::vector<Value>& values_;
  std::map<std::string, size_t, std::less<>> index_;
  std::set<std::string> given_names_;
  std::set<size_t> occurred_;
  std::vector<Values::Spot> secret_spots_;
};

[[noreturn]] void Misread(std::string_view name, const char* what) {
  std::fprintf(stderr, "option %.*s: %s\n", static_cast<int>(name.size()), name.data(), what);
  std::abort();
}

}  // namespace

StringList SplitList(std::string_view raw) {
  StringList pieces;
  while (true) {
    size_t comma = raw.find(',');
    pieces.emplace_back(text::TrimSpace(raw.substr(0, comma)));
    if (comma == std::string_view::npos) return pieces;
    raw.remove_prefix(comma + 1);
  }
}

StringList SplitListLines(std::string_view raw) {
  if (raw.find('\n') == std::string_view::npos) return SplitList(raw);
  StringList entries;
  while (!raw.empty()) {
    const size_t end = std::min(raw.find('\n'), raw.size());
    for (std::string& piece : SplitList(raw.substr(0, end))) {
      if (!piece.empty()) entries.push_back(std::move(piece));  // a CR went with the trimming
    }
    raw.remove_prefix(std::min(end + 1, raw.size()));
  }
  return entries;
}

Error Parse(const std::vector<Option>& options, const std::vector<std::string>& args,
            const Sources& sources, Values* out) {
  std::vector<Value> values;
  std::vector<std::optional<Values::EmptyVariable>> empty(options.size());
  std::vector<Error> file_errors(options.size());
  values.reserve(options.size());
  for (size_t i = 0; i < options.size(); ++i) {
    values.push_back(options[i].default_value);
    if (std::optional<Raw> raw = FindRaw(options[i], sources, &file_errors[i])) {
      if (Error err = ApplyRaw(options[i], *raw, values.back()); !err.ok()) return err;
      empty[i] = std::move(raw->empty);
    }
  }

  std::vector<std::string> rest;
  CommandLine command_line(options, values);
  if (Error err = command_line.Read(args, &rest); !err.ok()) return err;
  for (size_t i = 0; i < options.size(); ++i) {
    if (!file_errors[i].ok() && !command_line.occurred(i)) return file_errors[i];
  }

  Values resolved;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& name = options[i].names.front();
    resolved.by_long_name_.emplace(name, std::move(values[i]));
    if (empty[i] && !command_line.occurred(i)) {
      resolved.empty_variables_.emplace(name, std::move(*empty[i]));
    }
  }
  resolved.args_ = std::move(rest);
  resolved.secret_spots_ = command_line.secret_spots();
  *out = std::move(resolved);
  return Error();
}

template <typename T>
const T& Values::Get(std::string_view name) const {
  auto found = by_long_name_.find(name);
  if (found == by_long_name_.end()) Misread(name, "not declared");
  const T* value = std::get_if<T>(&found->second);
  if (!value) Misread(name, "read as the wrong kind");
  return *value;
}

const std::string& Values::String(std::string_view name) const { return Get<std::string>(name); }
const StringList& Values::List(std::string_view name) const { return Get<StringList>(name); }
std::int64_t Values::Int(std::string_view name) const { return Get<std::int64_t>(name); }
bool Values::Bool(std::string_view name) const { return Get<bool>(name); }
duration::Duration Values::Duration(std::string_view name) const {
  return Get<duration::Duration>(name);
}

}  // namespace quarn::cli
