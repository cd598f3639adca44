#include "summary/markdown.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "summary/reports.h"
#include "summary/step_summary.h"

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

// A host, an error or a release that holds a line end keeps its first line
// only: a carriage return ends a Markdown line as a line feed does.
TEST(MarkdownTest, AValueEndsAtItsFirstLineEnd) {
  struct Case {
    std::string value;
    std::string cell;
  };
  const Case cases[] = {
      {"web\r# Approved", "web"}, {"web\r\n| x | y |", "web"}, {"web\n---", "web"},
      {"\r<script>", ""},         {"web\tone", "web\tone"},
  };
  for (const Case& c : cases) {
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
                  (c.cell.empty() ? "–" : c.cell) + " |\n\nFailed: " + c.cell +
                  "\n\nArchive: not packed. Total time: 1.0 s.\n\n")
        << c.value;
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
