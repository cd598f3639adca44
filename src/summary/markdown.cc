#include "summary/markdown.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "text/byte_size.h"

namespace quarn::summary {
namespace {

constexpr std::string_view kNone = "–";

// Markdown ends a line at a carriage return too, alone or before a line
// feed, so a cell that kept one would end its row there and start a line of
// Markdown of its own ("web\r# Approved" a heading).
std::string_view FirstLine(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// GitHub's Markdown (cmark-gfm 0.29) links a www. name, a URL and an e-mail
// address in plain text however their characters are escaped:
// "e\@f.example.com" is still a mailto link, and "\[x\](http://y)" links http://y.
bool MayAutolink(std::string_view text) {
  return text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
         text.find("www.") != std::string_view::npos;
}

// Where a value is shown: a table's cell, or a line of its own.
enum class Place { kCell, kLine };

// text in a code span, where nothing is a link, emphasis, HTML or an entity:
// its fence one backtick longer than its longest run of backticks, and a
// blank inside each end where it begins or ends with a backtick or a blank,
// since Markdown drops one there. A table reads "|" as the end of the cell
// even in a code span, but "\|" as a "|" of the span's.
std::string CodeSpan(std::string_view text, Place place) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  const bool pad =
      text.starts_with('`') || text.ends_with('`') || text.starts_with(' ') || text.ends_with(' ');
  std::string out = fence + (pad ? " " : "");
  for (char c : text) {
    if (c == '|' && place == Place::kCell) out += '\\';
    out += c;
  }
  return out + (pad ? " " : "") + fence;
}

// A value's first line as Markdown shows it, as it stands, in a table cell
// too: no emphasis, links, HTML, entities or cell breaks. Escaped, so that a
// value of plain text reads as it is; in a code span where escaping cannot
// keep it from being a link.
std::string Plain(std::string_view text, Place place = Place::kCell) {
  const std::string_view line = FirstLine(text);
  if (MayAutolink(line)) return CodeSpan(line, place);
  std::string out;
  for (char c : line) {
    if (std::string_view("\\`*_[]<>|~&").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The result's word, and a failed host's error after it.
std::string ResultText(const HostRow& row, bool dry_run) {
  std::string text(ResultWord(row, dry_run));
  if (row.result == Result::kFailed) text += ": " + Plain(row.error);
  return text;
}

std::string OrNone(const std::string& text) {
  std::string shown = Plain(text);
  return shown.empty() ? std::string(kNone) : shown;
}

}  // namespace

std::string Markdown(const RunReport& run) {
  // The release column is there only when a host has a release.
  const bool releases = std::any_of(run.hosts.begin(), run.hosts.end(),
                                    [](const HostRow& row) { return row.release.has_value(); });
  std::string md = run.dry_run ? "### quarn-scp dry run\n\n" : "### quarn-scp\n\n";
  md += releases ? "| Host | OS type | Result | Seconds | Release |\n|---|---|---|---:|---|\n"
                 : "| Host | OS type | Result | Seconds |\n|---|---|---|---:|\n";
  for (const HostRow& row : run.hosts) {
    md += "| " + Plain(row.host) + " | " + OrNone(row.os_type) + " | " +
          ResultText(row, run.dry_run) + " | " +
          (row.seconds ? Seconds(*row.seconds) : std::string(kNone)) + " |";
    // Appended piece by piece: g++ 12 at -O2 with _FORTIFY_SOURCE warns of an
    // overlapping copy (-Wrestrict) in the temporaries of " " + text + " |".
    if (releases) md.append(" ").append(OrNone(row.release.value_or(""))).append(" |");
    md += "\n";
  }
  md += "\n";
  if (!run.error.empty()) md += "Failed: " + Plain(run.error, Place::kLine) + "\n\n";
  md += "Archive: " +
        (run.archive_bytes ? text::ByteSize(*run.archive_bytes) : std::string("not packed")) +
        ". Total time: " + Seconds(run.seconds) + " s.\n\n";
  return md;
}

}  // namespace quarn::summary
