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

// Text that Markdown shows as it stands, in a table cell too: no emphasis,
// links, HTML, entities or cell breaks.
std::string Plain(std::string_view text) {
  std::string out;
  for (char c : FirstLine(text)) {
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
  if (!run.error.empty()) md += "Failed: " + Plain(run.error) + "\n\n";
  md += "Archive: " +
        (run.archive_bytes ? text::ByteSize(*run.archive_bytes) : std::string("not packed")) +
        ". Total time: " + Seconds(run.seconds) + " s.\n\n";
  return md;
}

}  // namespace quarn::summary
