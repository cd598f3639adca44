// The program as GitHub runs the action: every input of action.yml in the
// environment, the left-out ones with their defaults or empty.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "action/action_file.h"
#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

using Given = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> StepEnvironment(const Given& given) {
  return action::StepEnvironment(
      action::ReadInputs(ReadFile(std::string(QUARN_SOURCE_DIR) + "/action.yml")), given);
}

TEST(ActionStepTest, DeploysToTwoHostsWithTheOtherInputsLeftOut) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.141", "127.0.0.142"}, root.path());
  Workspace ws;
  ProgramRun run =
      ws.Run({}, StepEnvironment({{"host", hosts[0]->entry() + "," + hosts[1]->entry()},
                                  {"username", hosts[0]->user()},
                                  {"key", ReadFile(hosts[0]->key_path())},
                                  {"source", "dist"},
                                  {"target", "site"}}));
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (const auto& host : hosts) {
    SCOPED_TRACE(host->address());
    EXPECT_EQ(ReadFile(host->work_dir() + "/site/dist/index.html"),
              kSampleFiles.at("dist/index.html"));
    EXPECT_EQ(host->LeftArchives(), Lines{});
  }
}

// A list input left out reaches the program as one empty entry, which passes
// the check for a missing source or target: without a source the local tar
// refuses to pack nothing, without a target the first mkdir fails. Either way
// the step fails and leaves nothing behind.
TEST(ActionStepTest, LeftOutSourceOrTargetFailsTheStep) {
  TempDir root;
  auto host = Host::Start("127.0.0.143", root.path());
  Workspace ws;
  const Given base = {
      {"host", host->entry()}, {"username", host->user()}, {"key_path", host->key_path()}};
  for (const Given& rest : {Given{{"target", "site"}}, Given{{"source", "dist"}}}) {
    SCOPED_TRACE(rest[0].first);
    Given given = base;
    given.insert(given.end(), rest.begin(), rest.end());
    ProgramRun run = ws.Run({}, StepEnvironment(given));
    EXPECT_NE(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out.find(kBanner[1]), std::string::npos) << run.out;
    EXPECT_EQ(host->LeftArchives(), Lines{});
    host->Reset();
  }
}

// A `with:` value written as a YAML block holds one entry per line and ends
// with a line end: each line is an entry, and a one-host value stays one host,
// whose lines carry no prefix.
TEST(ActionStepTest, MultiLineInputsListOneEntryPerLine) {
  TempDir root;
  auto hosts = StartHosts({"127.0.0.144", "127.0.0.145"}, root.path());
  const Lines deployed = {"backup/dist/css/site.css", "backup/dist/index.html",
                          "backup/dist/read me.txt",  "site/dist/css/site.css",
                          "site/dist/index.html",     "site/dist/read me.txt"};
  struct Case {
    const char* name;
    std::string host;
    std::size_t given;  // the first hosts get the files, the others nothing
    std::string line;   // one line of the output
  } cases[] = {
      {"two hosts, CRLF", hosts[0]->entry() + "\r\n" + hosts[1]->entry() + "\r\n", 2,
       hosts[1]->address() + ": create folder backup"},
      {"one host and a line end", hosts[0]->entry() + "\n", 1, "create folder backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& host : hosts) host->Reset();
    Workspace ws;
    ProgramRun run = ws.Run({}, StepEnvironment({{"host", c.host},
                                                 {"username", hosts[0]->user()},
                                                 {"key_path", hosts[0]->key_path()},
                                                 {"source", "dist\n!dist/skip\n"},
                                                 {"target", "site\nbackup\n"}}));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\n" + c.line + "\n"), std::string::npos) << run.out;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      SCOPED_TRACE(hosts[i]->address());
      EXPECT_EQ(FilesUnder(hosts[i]->work_dir()), i < c.given ? deployed : Lines{});
    }
  }
}

}  // namespace
}  // namespace quarn::e2e
