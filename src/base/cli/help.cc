#include "cli/help.h"

#include <algorithm>

#include "text/join.h"
#include "text/quote.h"
#include "text/space.h"

namespace quarn::cli {
namespace {

constexpr std::string_view kIndent = "   ";

size_t DisplayWidth(std::string_view text) {
  // Counts code points: every byte that does not continue a UTF-8 sequence.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string DefaultText(const Option& option) {
  if (!option.show_default) return "";
  const Value& value = option.default_value;
  if (auto* str = std::get_if<std::string>(&value)) return str->empty() ? "" : text::Quote(*str);
  if (auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (auto* span = std::get_if<duration::Duration>(&value)) return duration::Format(*span);
  return "";  // lists have no default to show
}

std::string OptionNames(const Option& option) {
  std::vector<std::string> entries;
  for (const std::string& name : option.names) {
    std::string entry = (name.size() == 1 ? "-" : "--") + name;
    if (!option.IsBool()) entry += " value";
    entries.push_back(std::move(entry));
  }
  std::string names = text::Join(entries, ", ");
  if (option.IsList()) names += " [ " + names + " ]";
  return names;
}

std::string OptionDescription(const Option& option) {
  std::string description = option.usage;
  if (std::string shown = DefaultText(option); !shown.empty()) {
    description += " (default: " + shown + ")";
  }
  description = std::string(text::TrimSpace(description));
  if (!option.env_vars.empty()) {
    std::vector<std::string> hints;
    for (const std::string& var : option.env_vars) hints.push_back("$" + var);
    description += " [" + text::Join(hints, ", ") + "]";
  }
  return description;
}

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }

  std::string out;
  for (size_t first = 0; first < lines.size();) {
    size_t last = first;
    size_t width = 0;
    while (last < lines.size() && lines[last].find('\t') != std::string_view::npos) {
      width = std::max(width, DisplayWidth(lines[last].substr(0, lines[last].find('\t'))));
      ++last;
    }
    if (last == first) {  // a line without a column break
      out += lines[first++];
      continue;
    }
    for (; first < last; ++first) {
      std::string_view line = lines[first];
      size_t tab = line.find('\t');
      std::string_view cell = line.substr(0, tab);
      out += cell;
      out.append(width + 2 - DisplayWidth(cell), ' ');
      out += line.substr(tab + 1);
    }
  }
  return out;
}

std::string HelpScreen(const App& app) {
  const std::string indent(kIndent);
  std::string s = "\n";
  for (const std::string& line : app.banner) s += line + "\n";
  s += std::string(60, ' ') + "version: " + app.version + "\n";

  s += "NAME:\n" + indent + app.name + " - " + app.usage + "\n\n";

  s += "USAGE:\n" + indent + app.name;
  if (!app.options.empty()) s += " [global options]";
  if (!app.commands.empty()) s += " command [command options]";
  s += " [arguments...]\n" + indent + "\n";

  if (!app.authors.empty()) {
    s += "AUTHOR:\n";
    for (const Author& author : app.authors) {
      s += indent + author.name;
      if (!author.email.empty()) s += " <" + author.email + ">";
      s += "\n";
    }
    s += indent + "\n";
  }

  if (!app.commands.empty()) {
    s += "COMMANDS:\n";
    for (const Command& command : app.commands) {
      s += indent + text::Join(command.names, ", ") + "\t" + command.usage + "\n";
    }
    s += "\n";
  }

  if (!app.options.empty()) {
    s += "GLOBAL OPTIONS:\n";
    for (const Option& option : app.options) {
      s += indent + OptionNames(option) + "\t" + OptionDescription(option) + "\n";
    }
    s += indent + "\n";
  }

  if (!app.copyright.empty()) s += "COPYRIGHT:\n" + indent + app.copyright + "\n" + indent + "\n";
  if (!app.version.empty()) s += "VERSION:\n" + indent + app.version + "\n" + indent + "\n";
  if (!app.repository_address.empty()) {
    s += "REPOSITORY:\n    " + app.repository_label + ": " + app.repository_address + "\n";
  }
  return AlignColumns(s);
}

std::string CommandHelp(const App& app, const Command& command) {
  const std::string indent(kIndent);
  const std::string full_name = app.name + " " + command.names.front();
  std::string s = "NAME:\n" + indent + full_name + " - " + command.usage + "\n\n";
  s += "USAGE:\n" + indent + full_name;
  if (!command.arguments.empty()) s += " " + command.arguments;
  return s + "\n";
}

}  // namespace quarn::cli
