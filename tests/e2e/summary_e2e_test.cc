// The job summary that a run appends to the file GITHUB_STEP_SUMMARY names:
// its rows after runs that succeed, fail and are cancelled, and that it
// changes nothing the program prints.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hosts.h"
#include "support/program.h"
#include "text/byte_size.h"

namespace quarn::e2e {
namespace {

using ::testing::ElementsAreArray;

// What one table row says, its seconds cell checked for a number and left out:
// "host | os type | result".
struct Table {
  Lines rows;
  Lines seconds;      // each row's seconds cell
  std::string after;  // the lines after the table
};

// The text as Markdown shows it: without the backslashes that escape.
std::string Shown(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\\([[:punct:]]))"), "$1");
}

Table ReadTable(const std::string& markdown) {
  Table table;
  std::istringstream lines(markdown);
  const std::regex row(R"(\| (.*) \| (.*) \| (.*) \| ([0-9]+\.[0-9]|–) \|)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch cells;
    if (line.starts_with("| Host ") || line.starts_with("|---")) continue;
    if (std::regex_match(line, cells, row)) {
      table.rows.push_back(Shown(cells[1].str() + " | " + cells[2].str() + " | " + cells[3].str()));
      table.seconds.push_back(cells[4].str());
    } else if (!table.rows.empty() && !line.empty()) {
      table.after += Shown(line) + "\n";
    }
  }
  return table;
}

class SummaryTest : public ::testing::Test {
 protected:
  // Runs the job to `entries` with the summary file, which holds an earlier
  // step's text; returns the file's text afterwards.
  std::string RunWithSummary(const Lines& entries, ProgramRun* run) {
    WriteFile(summary_path_, "earlier step\n");
    *run = ws_.Run(Args(entries), {"GITHUB_STEP_SUMMARY=" + summary_path_});
    return ReadFile(summary_path_);
  }

  Lines Args(const Lines& entries) const {
    std::string list;
    for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
    return {"--host",  list,       "--username", fixture_user_, "--key-path",
            key_path_, "--source", "dist",       "--target",    "site"};
  }

  TempDir root_;
  TempDir summary_dir_;
  const std::string summary_path_ = summary_dir_.path() + "/step_summary.md";
  Workspace ws_;
  std::string fixture_user_;
  std::string key_path_;
};

TEST_F(SummaryTest, SuccessfulRunListsEveryHostDeployedWithItsOsType) {
  auto hosts = StartHosts({"127.0.0.151", "127.0.0.152"}, root_.path());
  auto windows = Host::Start("127.0.0.153", root_.path(), "windows");
  windows->Authorize(hosts[0]->key_path());
  fixture_user_ = hosts[0]->user();
  key_path_ = hosts[0]->key_path();
  const Lines entries = {hosts[0]->entry(), hosts[1]->entry(), windows->entry()};

  // The archive as the first host got it, kept aside: the local one goes
  // with the job.
  const std::string kept = hosts[0]->work_dir() + ".archive";
  hosts[0]->SetRules("case $cmd in 'rm -rf '*.tar.gz) cp \"${cmd#rm -rf }\" '" + kept +
                     "';; esac\n");
  ProgramRun run;
  const std::string summary = RunWithSummary(entries, &run);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  ASSERT_TRUE(summary.starts_with("earlier step\n### quarn-scp\n")) << summary;
  const Table table = ReadTable(summary);
  EXPECT_THAT(table.rows, ElementsAreArray({entries[0] + " | unix | deployed",
                                            entries[1] + " | unix | deployed",
                                            entries[2] + " | windows | deployed"}));
  EXPECT_THAT(table.after, ::testing::MatchesRegex(
                               "Archive: " + text::ByteSize(std::filesystem::file_size(kept)) +
                               "\\. Total time: [0-9]+\\.[0-9] s\\.\n"));

  // The same run without the summary prints the same, archive name aside.
  for (const auto& host : hosts) host->Reset();
  windows->Reset();
  ProgramRun plain = ws_.Run(Args(entries));
  const Lines addresses = {hosts[0]->address(), hosts[1]->address(), windows->address()};
  EXPECT_EQ(plain.err, run.err);
  EXPECT_EQ(LinesByHost(Fill(plain.out, {{ArchiveName(plain.out), "{a}"}}), addresses),
            LinesByHost(Fill(run.out, {{ArchiveName(run.out), "{a}"}}), addresses));
}

// Three hosts: the second fails; the first finishes before that, or stalls
// when the failure cannot wait for it; the third stalls until the run is over.
TEST_F(SummaryTest, FailedRunSaysWhatBecameOfEachHost) {
  auto hosts = StartHosts({"127.0.0.154", "127.0.0.155", "127.0.0.156"}, root_.path());
  auto stranger = Host::Start("127.0.0.157", root_.path());  // knows no key of ours
  fixture_user_ = hosts[0]->user();
  key_path_ = hosts[0]->key_path();
  const std::string stall_probe = "case $cmd in ver) sleep 4;; esac";
  const std::string stall_upload = "case $cmd in 'scp -tr '*) sleep 4; exit 1;; esac";
  const std::string first_done = "await_logged " + hosts[0]->log_path() + " 'rm -rf'; sleep 0.5;";
  const std::string refused =
      "error copy file to dest: " + stranger->address() +
      ", error message: ssh: handshake failed: ssh: unable to authenticate, attempted methods "
      "[none publickey], no supported methods remain";
  struct Case {
    std::string name;
    std::string second;                // the failing host's entry
    std::array<std::string, 3> rules;  // per host
    Lines rows;                        // with {2} for the second host's entry
    std::string error;
  } cases[] = {
      {"a host that refuses the login: its upload error, no rollback",
       stranger->entry(),
       {stall_probe, "", stall_probe},
       {hosts[0]->entry() + " | – | not reached", "{2} | – | not reached: " + refused,
        hosts[2]->entry() + " | – | not reached"},
       refused},
      {"an unpack that fails: the rollback visits every host",
       hosts[1]->entry(),
       {"", "case $cmd in 'tar '*) " + first_done + " echo 'tar: broken' >&2; exit 2;; esac",
        stall_upload},
       {hosts[0]->entry() + " | unix | deployed",
        "{2} | unix | failed: Process exited with status 2",
        hosts[2]->entry() + " | unix | rolled back"},
       "Process exited with status 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : hosts) host->Reset();
    for (size_t i = 0; i < hosts.size(); ++i) hosts[i]->SetRules(c.rules[i]);
    ProgramRun run;
    const std::string summary =
        RunWithSummary({hosts[0]->entry(), c.second, hosts[2]->entry()}, &run);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    const Table table = ReadTable(summary);
    EXPECT_THAT(table.rows, ElementsAreArray(Fill(c.rows, {{"{2}", c.second}}))) << summary;
    EXPECT_THAT(table.after, ::testing::StartsWith("Failed: " + c.error + "\n")) << summary;
  }
}

// A signal while the job packs and while it uploads: the summary names the
// signal, whichever of the job and the clean-up writes it.
TEST_F(SummaryTest, CancelledRunSaysSoAndWhereItStopped) {
  auto hosts = StartHosts({"127.0.0.158", "127.0.0.159"}, root_.path());
  fixture_user_ = hosts[0]->user();
  key_path_ = hosts[0]->key_path();
  const Lines entries = {hosts[0]->entry(), hosts[1]->entry()};
  // The archive is on its way to every host (the sinks start earlier).
  auto uploading = [&] {
    for (const auto& host : hosts) {
      if (host->LeftArchives().empty()) return false;
    }
    return true;
  };
  const struct {
    std::string name;
    std::function<void(const Workspace&)> prepare;
    std::function<bool()> phase_reached;
    Lines rows;
  } cases[] = {
      {"while it packs",
       [](const Workspace& ws) {
         // 20 GB of zeros in a sparse file: packing takes minutes, the disk stays empty.
         WriteFile(ws.dir() + "/dist/zeros", "");
         std::filesystem::resize_file(ws.dir() + "/dist/zeros", 20ull << 30);
       },
       [] {
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         return true;
       },
       {entries[0] + " | – | not reached", entries[1] + " | – | not reached"}},
      {"while it uploads",
       [](const Workspace& ws) { AddRandomFile(ws, 6 << 20); },
       uploading,
       {entries[0] + " | unix | cancelled", entries[1] + " | unix | cancelled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    for (const auto& host : hosts) {
      host->Reset();
      host->SetRules("case $cmd in 'scp -tr '*) pv -q -L 1m | /bin/sh -c \"$cmd\"; exit;; esac\n");
    }
    c.prepare(ws);
    WriteFile(summary_path_, "");
    StartedProgram started = ws.Start(Args(entries), {"GITHUB_STEP_SUMMARY=" + summary_path_});
    for (int i = 0; i < 600 && !c.phase_reached(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(kill(started.pid(), SIGTERM), 0);
    ProgramRun run = started.Wait();
    EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.out << run.err;
    const Table table = ReadTable(ReadFile(summary_path_));
    EXPECT_THAT(table.rows, ElementsAreArray(c.rows));
    EXPECT_THAT(table.after, ::testing::StartsWith("Failed: cancelled by SIGTERM\nArchive: "));
  }
}

// The JSON report as Python's json module reads it: a row for each host as
// the table shows it ("host | os type | result", the error's first line
// after a failed host's result), its seconds; the run's error, archive size
// and seconds. `parsed` is false when the file is no JSON.
struct JsonReport {
  bool parsed = false;
  Lines rows;
  Lines seconds;  // "" for null
  std::string error, archive_bytes, total_seconds;
};

JsonReport ReadJsonReport(const std::string& path) {
  const char* script = R"(import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
def first_line(text): return text.replace("\r", "\n").split("\n")[0]
for host in report["hosts"]:
    result = host["result"]
    if host["error"] is not None: result += ": " + first_line(host["error"])
    seconds = "" if host["seconds"] is None else repr(host["seconds"])
    print("row", host["host"] + " | " + (host["os_type"] or "\u2013") + " | " + result, seconds, sep="\t")
print("error", report["error"] or "", sep="\t")
print("archive_bytes", "" if report["archive_bytes"] is None else report["archive_bytes"], sep="\t")
print("seconds", report["seconds"], sep="\t")
)";
  support::ProgramRun run =
      support::RunProgram({"/usr/bin/python3", "-c", script, path},
                          {.env = {"PYTHONIOENCODING=utf-8"}, .separate_err = true});
  JsonReport report;
  report.parsed = run.exit_status == 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 2) fields.resize(2);
    if (fields[0] == "row") {
      report.rows.push_back(fields[1]);
      report.seconds.push_back(fields.size() > 2 ? fields[2] : "");
    } else if (fields[0] == "error") {
      report.error = fields[1];
    } else if (fields[0] == "archive_bytes") {
      report.archive_bytes = fields[1];
    } else if (fields[0] == "seconds") {
      report.total_seconds = fields[1];
    }
  }
  return report;
}

// A run that writes both report files, which hold an earlier run's text, after
// a success, a failure and a signal: the JSON report parses and says what the
// Markdown summary says, row for row; the Markdown file is the job summary's
// text; and neither file leaves a part-written copy beside it.
TEST_F(SummaryTest, ReportFilesSayWhatTheSummarySaysAfterASuccessAFailureAndASignal) {
  auto hosts = StartHosts({"127.0.4.21", "127.0.4.22"}, root_.path());
  fixture_user_ = hosts[0]->user();
  key_path_ = hosts[0]->key_path();
  const Lines entries = {hosts[0]->entry(), hosts[1]->entry()};
  TempDir reports;
  const std::string json_path = reports.path() + "/report.json";
  const std::string markdown_path = reports.path() + "/summary.md";
  const std::string slow_upload =
      "case $cmd in 'scp -tr '*) pv -q -L 1m | /bin/sh -c \"$cmd\"; exit;; esac\n";
  const struct {
    std::string name;
    std::string rules;  // both hosts'
    bool signal;        // SIGTERM once both uploads are under way
    int exit_status;
    std::string error;
  } cases[] = {
      {"success", "", false, 0, ""},
      {"failure", "case $cmd in 'tar '*) echo 'tar: broken' >&2; exit 2;; esac", false, 1,
       "Process exited with status 2"},
      {"signal", slow_upload, true, 128 + SIGTERM, "cancelled by SIGTERM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    if (c.signal) AddRandomFile(ws, 6 << 20);
    for (const auto& host : hosts) {
      host->Reset();
      host->SetRules(c.rules);
    }
    WriteFile(json_path, "{\"an earlier run\": ");
    WriteFile(markdown_path, "an earlier run\n");
    WriteFile(summary_path_, "");
    StartedProgram started = ws.Start(
        Concat(Args(entries), {"--report.json", json_path, "--report.markdown", markdown_path}),
        {"GITHUB_STEP_SUMMARY=" + summary_path_});
    if (c.signal) {
      for (int i = 0; i < 600; ++i) {
        if (!hosts[0]->LeftArchives().empty() && !hosts[1]->LeftArchives().empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_EQ(kill(started.pid(), SIGTERM), 0);
    }
    ProgramRun run = started.Wait();
    ASSERT_EQ(run.exit_status, c.exit_status) << run.out << run.err;

    const std::string markdown = ReadFile(markdown_path);
    EXPECT_EQ(markdown, ReadFile(summary_path_));
    const Table table = ReadTable(markdown);
    ASSERT_EQ(table.rows.size(), entries.size()) << markdown;
    const JsonReport json = ReadJsonReport(json_path);
    ASSERT_TRUE(json.parsed) << ReadFile(json_path);
    EXPECT_EQ(json.rows, table.rows) << ReadFile(json_path);
    ASSERT_EQ(json.seconds.size(), table.seconds.size());
    for (std::size_t i = 0; i < table.seconds.size(); ++i) {
      if (table.seconds[i] == "–") {
        EXPECT_EQ(json.seconds[i], "") << i;
      } else {
        // The table rounds to one decimal, the report to three.
        EXPECT_NEAR(std::stod(json.seconds[i]), std::stod(table.seconds[i]), 0.0501) << i;
      }
    }
    EXPECT_EQ(json.error, c.error);
    EXPECT_THAT(table.after,
                ::testing::StartsWith(c.error.empty() ? "Archive: " : "Failed: " + c.error + "\n"));
    ASSERT_FALSE(json.archive_bytes.empty()) << ReadFile(json_path);
    EXPECT_THAT(table.after,
                ::testing::HasSubstr("Archive: " + text::ByteSize(std::stoull(json.archive_bytes)) +
                                     ". Total time: "));
    EXPECT_EQ(FilesUnder(reports.path()), (Lines{"report.json", "summary.md"}));
  }
}

}  // namespace
}  // namespace quarn::e2e
