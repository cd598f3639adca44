#include "summary/markdown.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "summary/reports.h"
#include "summary/step_summary.h"
#include "support/program.h"

namespace quarn::summary {
namespace {

TEST(MarkdownTest, OneRowPerHostThenTheRunsFigures) {
  RunReport run{
      .hosts =
          {{.host = "web-1:22", .os_type = "unix", .result = Result::kDeployed, .seconds = 1.25},
           {.host = "web-2",
            .os_type = "windows",
            .result = Result::kFailed,
            .error = "error copy file to dest: web-2, error message: <b>a|b</b> *x*\n",
            .seconds = 0.04},
           {.host = "web-3", .os_type = "unix", .result = Result::kRolledBack, .seconds = 2},
           {.host = "web-4", .result = Result::kNotReached},
           {.host = "web-5",
            .result = Result::kFailed,
            .error = "error copy file to dest: web-5, error message: dial tcp web-5:22: "
                     "connect: connection refused\n",
            .seconds = 0.01},
           {.host = "web-6", .os_type = "unix", .result = Result::kStopped, .seconds = 0.5},
           {.host = "web-7", .os_type = "unix", .result = Result::kCancelled, .seconds = 3}},
      .archive_bytes = 3 * 1024 * 1024 / 2,
      .seconds = 4.56,
      .error = "Process exited with status 2\nsecond line"};
  EXPECT_EQ(Markdown(run),
            "### quarn-scp\n"
            "\n"
            "| Host | OS type | Result | Seconds |\n"
            "|---|---|---|---:|\n"
            "| web-1:22 | unix | deployed | 1.2 |\n"
            "| web-2 | windows | failed: error copy file to dest: web-2, error message: "
            "\\<b\\>a\\|b\\</b\\> \\*x\\* | 0.0 |\n"
            "| web-3 | unix | rolled back | 2.0 |\n"
            "| web-4 | – | not reached | – |\n"
            "| web-5 | – | not reached: error copy file to dest: web-5, error message: dial tcp "
            "web-5:22: connect: connection refused | 0.0 |\n"
            "| web-6 | unix | stopped | 0.5 |\n"
            "| web-7 | unix | cancelled | 3.0 |\n"
            "\n"
            "Failed: Process exited with status 2\n"
            "\n"
            "Archive: 1.5 MiB. Total time: 4.6 s.\n"
            "\n");
}

TEST(MarkdownTest, ReleasesAddAColumnWithTheReleaseEachHostEndsOn) {
  RunReport run{.hosts = {{.host = "web-1",
                           .os_type = "unix",
                           .result = Result::kDeployed,
                           .seconds = 1,
                           .release = "20261225T221900.042Z-AbCd"},
                          {.host = "web-2", .result = Result::kNotReached},
                          {.host = "web-3",
                           .os_type = "unix",
                           .result = Result::kFailed,
                           .error = "x",
                           .seconds = 1,
                           .release = ""}},
                .archive_bytes = 10,
                .seconds = 2};
  EXPECT_EQ(
      Markdown(run),
      "### quarn-scp\n\n| Host | OS type | Result | Seconds | Release |\n|---|---|---|---:|---|\n"
      "| web-1 | unix | deployed | 1.0 | 20261225T221900.042Z-AbCd |\n"
      "| web-2 | – | not reached | – | – |\n"
      "| web-3 | unix | failed: x | 1.0 | – |\n"
      "\nArchive: 10 B. Total time: 2.0 s.\n\n");
}

TEST(MarkdownTest, ADryRunSaysWhichHostsWouldPassOrFail) {
  RunReport run{
      .hosts = {{.host = "web-1", .os_type = "unix", .result = Result::kDeployed, .seconds = 0.5},
                {.host = "web-2",
                 .os_type = "unix",
                 .result = Result::kFailed,
                 .error = "target /srv: no room",
                 .seconds = 0.5},
                {.host = "web-3", .result = Result::kFailed, .error = "refused"}},
      .archive_bytes = 10,
      .seconds = 1,
      .error = "dry run: 2 of 3 hosts would fail: web-2, web-3",
      .dry_run = true};
  EXPECT_EQ(Markdown(run),
            "### quarn-scp dry run\n\n| Host | OS type | Result | Seconds |\n|---|---|---|---:|\n"
            "| web-1 | unix | would pass | 0.5 |\n"
            "| web-2 | unix | would fail: target /srv: no room | 0.5 |\n"
            "| web-3 | – | not reached: refused | – |\n"
            "\nFailed: dry run: 2 of 3 hosts would fail: web-2, web-3\n\n"
            "Archive: 10 B. Total time: 1.0 s.\n\n");
}

TEST(MarkdownTest, ARunThatEndedBeforePackingStillMakesATable) {
  EXPECT_EQ(Markdown(RunReport{.seconds = 0.01, .error = "Error: missing server host"}),
            "### quarn-scp\n\n| Host | OS type | Result | Seconds |\n|---|---|---|---:|\n\n"
            "Failed: Error: missing server host\n\nArchive: not packed. Total time: 0.0 s.\n\n");
}

// A value from outside (a refused host entry, a host's error text, a target
// in it) in a cell and in the run's error line, as written and as GitHub's
// renderer shows it.
struct HostileCase {
  std::string value;
  std::string cell;  // as written in a cell
  std::string line;  // as written after "Failed: "
};

const HostileCase kHostile[] = {
    {"web-1.example.com:22", "web-1.example.com:22", "web-1.example.com:22"},
    {"dial tcp web-5:22: connect: connection refused",
     "dial tcp web-5:22: connect: connection refused",
     "dial tcp web-5:22: connect: connection refused"},
    {"a|b", "a\\|b", "a\\|b"},
    {"x`y`z", "x\\`y\\`z", "x\\`y\\`z"},
    {"<img src=x onerror=alert(1)>", "\\<img src=x onerror=alert(1)\\>",
     "\\<img src=x onerror=alert(1)\\>"},
    {"**b** ~~s~~ &amp; _i_ \\", "\\*\\*b\\*\\* \\~\\~s\\~\\~ \\&amp; \\_i\\_ \\\\",
     "\\*\\*b\\*\\* \\~\\~s\\~\\~ \\&amp; \\_i\\_ \\\\"},
    {"[x](http://evil.example/)", "`[x](http://evil.example/)`", "`[x](http://evil.example/)`"},
    {"deploy@web.example.com", "`deploy@web.example.com`", "`deploy@web.example.com`"},
    {"see www.evil.example now", "`see www.evil.example now`", "`see www.evil.example now`"},
    {"a|b@c.example", "`a\\|b@c.example`", "`a|b@c.example`"},
    {"a\\|b@c.example", "`a\\\\|b@c.example`", "`a\\|b@c.example`"},
    {"`x`@y.example", "`` `x`@y.example ``", "`` `x`@y.example ``"},
    {"a``b@c.example", "```a``b@c.example```", "```a``b@c.example```"},
    // A line end ends the value: a carriage return ends a Markdown line as a
    // line feed does.
    {"web\r# Approved", "web", "web"},
    {"web\r\n| x | y |", "web", "web"},
    {"web\n---", "web", "web"},
    {"web\n[x](http://evil.example/)", "web", "web"},
    {"\r<script>", "", ""},
    {"web\tone", "web\tone", "web\tone"},
};

RunReport HostileRun() {
  RunReport run{.seconds = 1};
  for (const HostileCase& c : kHostile) {
    run.hosts.push_back({.host = c.value,
                         .os_type = "unix",
                         .result = Result::kFailed,
                         .error = c.value,
                         .seconds = 1,
                         .release = c.value});
  }
  return run;
}

// Each cell holds the value's first line as it stands: plain text as it is,
// the rest escaped or in a code span; a cell with nothing left shows the dash.
TEST(MarkdownTest, AValueFromOutsideIsWrittenAsLiteralTextOfItsFirstLine) {
  for (const HostileCase& c : kHostile) {
    RunReport run{.hosts = {{.host = c.value,
                             .os_type = "unix",
                             .result = Result::kFailed,
                             .error = c.value,
                             .seconds = 1,
                             .release = c.value}},
                  .seconds = 1,
                  .error = c.value};
    EXPECT_EQ(Markdown(run),
              "### quarn-scp\n\n| Host | OS type | Result | Seconds | Release |\n"
              "|---|---|---|---:|---|\n| " +
                  c.cell + " | unix | failed: " + c.cell + " | 1.0 | " +
                  (c.cell.empty() ? "–" : c.cell) + " |\n\nFailed: " + c.line +
                  "\n\nArchive: not packed. Total time: 1.0 s.\n\n")
        << c.value;
  }
}

// The HTML text of `text`: what a browser shows.
std::string HtmlText(const std::string& text) {
  std::string out = text;
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (std::size_t at = out.find(entity); at != std::string::npos;
         at = out.find(entity, at + character.size())) {
      out.replace(at, entity.size(), character);
    }
  }
  return out;
}

// GitHub's own renderer, cmark-gfm with its table and autolink extensions,
// shows one row per host with five cells, each the value's first line as
// text: no link, no HTML of the value's, no emphasis, nothing else.
TEST(MarkdownTest, GitHubsRendererShowsEachValueAsTextInItsOwnCell) {
  const std::string path = testing::TempDir() + "/hostile_summary.md";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  const std::string markdown = Markdown(HostileRun());
  std::fwrite(markdown.data(), 1, markdown.size(), file);
  std::fclose(file);
  const support::ProgramRun html = support::RunProgram(
      {"/usr/bin/cmark-gfm", "-e", "table", "-e", "autolink", "-e", "strikethrough", path},
      {.separate_err = true});
  std::remove(path.c_str());
  ASSERT_EQ(html.exit_status, 0) << html.err;

  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(html.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "<tr>") rows.emplace_back();
    const std::regex td(R"(<td(?: align="right")?>(.*)</td>)");
    std::smatch cell;
    if (!rows.empty() && std::regex_match(line, cell, td)) rows.back().push_back(cell[1]);
  }
  ASSERT_EQ(rows.size(), std::size(kHostile) + 1) << html.out;  // the header's row first
  for (std::size_t i = 0; i < std::size(kHostile); ++i) {
    const std::string value = kHostile[i].value.substr(0, kHostile[i].value.find_first_of("\r\n"));
    const std::vector<std::string>& cells = rows[i + 1];
    ASSERT_EQ(cells.size(), 5u) << kHostile[i].value << "\n" << html.out;
    for (const std::size_t column : {0, 2, 4}) {
      std::string text = cells[column];
      if (text.starts_with("<code>") && text.ends_with("</code>")) {
        text = text.substr(6, text.size() - 13);
      } else if (column == 2 && text.starts_with("failed: <code>") && text.ends_with("</code>")) {
        text = "failed: " + text.substr(14, text.size() - 21);
      }
      EXPECT_EQ(text.find('<'), std::string::npos) << cells[column];
      // A cell's own blanks at its ends are not part of what it shows.
      std::string shown = column == 2 ? "failed: " + value : value;
      while (shown.ends_with(' ')) shown.pop_back();
      if (column == 4 && shown.empty()) shown = "–";
      EXPECT_EQ(HtmlText(text), shown) << cells[column];
    }
  }
}

TEST(StepSummaryTest, AppendsToTheNamedFileOncePerRecordAndIgnoresAnUnwritableOne) {
  const std::string dir = testing::TempDir();
  const std::string path = dir + "/step_summary_test.md";
  std::remove(path.c_str());
  setenv("GITHUB_STEP_SUMMARY", path.c_str(), 1);
  AppendToStepSummary("one\n");
  AppendToStepSummary("two\n");
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char text[4096] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, n), "one\ntwo\n");

  // A record's summary goes out once, whoever asks again.
  std::remove(path.c_str());
  Record record;
  WriteReports(record, Error("cancelled by SIGTERM"), {});
  WriteReports(record, Error("cancelled by SIGTERM"), {});
  file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  EXPECT_EQ(std::string(text, n).rfind("### quarn-scp"), 0u) << std::string(text, n);

  setenv("GITHUB_STEP_SUMMARY", (dir + "/no/such/dir/summary.md").c_str(), 1);
  AppendToStepSummary("lost\n");  // no crash, no output
  unsetenv("GITHUB_STEP_SUMMARY");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quarn::summary
