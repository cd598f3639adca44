#include "manpage/manpage.h"

#include "cli/help.h"
#include "text/join.h"

namespace quarn::manpage {
namespace {

std::string Bold(std::string_view text) { return "\\fB" + Escape(text) + "\\fR"; }

std::string Names(const cli::Option& option) {
  std::vector<std::string> entries;
  for (const std::string& name : option.names) {
    std::string entry = Bold((name.size() == 1 ? "-" : "--") + name);
    if (!option.IsBool()) entry += " \\fIvalue\\fR";
    entries.push_back(std::move(entry));
  }
  return text::Join(entries, ", ");
}

std::string Entry(const cli::Option& option) {
  std::vector<std::string> lines = {".TP", Names(option), Escape(option.usage)};
  if (option.IsList()) {
    lines.push_back(".br");
    lines.push_back("A comma-separated list; every use on the command line adds to it.");
  }
  if (std::string shown = cli::DefaultText(option); !shown.empty()) {
    lines.push_back(".br");
    lines.push_back("Default: " + Bold(shown));
  }
  if (!option.env_vars.empty()) {
    std::vector<std::string> vars;
    for (const std::string& var : option.env_vars) vars.push_back(Bold(var));
    lines.push_back(".br");
    lines.push_back("Environment: " + text::Join(vars, ", "));
  }
  if (!option.file.empty()) {
    lines.push_back(".br");
    lines.push_back("File: " + Bold(option.file) + ", when none of the variables is set");
  }
  return text::Join(lines, "\n") + "\n";
}

}  // namespace

std::string Escape(std::string_view text) {
  std::string out;
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string OptionEntries(const std::vector<cli::Option>& options) {
  std::string out;
  for (const cli::Option& option : options) out += Entry(option);
  return out;
}

std::string Page(std::string_view page_template, const std::vector<cli::Option>& options,
                 const Release& release) {
  const std::pair<std::string_view, std::string_view> fields[] = {{"@VERSION@", release.version},
                                                                  {"@DATE@", release.date}};
  std::string out;
  while (!page_template.empty()) {
    const size_t end = page_template.find('\n');
    std::string line(page_template.substr(0, end));
    page_template.remove_prefix(end == std::string_view::npos ? page_template.size() : end + 1);
    if (line == "@OPTIONS@") {
      out += OptionEntries(options);
      continue;
    }
    for (const auto& [placeholder, value] : fields) {
      for (size_t at = 0; (at = line.find(placeholder, at)) != std::string::npos;) {
        line.replace(at, placeholder.size(), value);
        at += value.size();
      }
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace quarn::manpage
