// The whole program against real OpenSSH servers, given values that must not
// change what it does: checked-out names that look like options.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/hosts.h"

namespace quarn::e2e {
namespace {

std::vector<std::string> Credentials(const Host& host) {
  return {"--username", host.user(), "--key-path", host.key_path()};
}

// Each checkout on its own: tar stops at the first name it cannot read as an
// option, before it would run what another asks for.
TEST(OptionLikeNamesTest, ArePackedAsFilesAndRunNothing) {
  TempDir root;
  auto host = Host::Start("127.0.0.131", root.path());
  const struct {
    std::string name;
    std::map<std::string, std::string> files;  // besides the sample tree; all arrive
    std::string excluded;                      // a file left out with "!" and its name
  } cases[] = {
      {"tar's options to run a command",
       {{"--checkpoint=1", "one\n"},
        {"--checkpoint-action=exec=sh pwn.sh", "two\n"},
        {"pwn.sh", "touch pwned\n"}},
       ""},
      {"names that begin with a dash, one of them excluded",
       {{"-leading.txt", "three\n"}},
       "-excluded.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host->Reset();
    Workspace ws;
    for (const auto& [name, content] : c.files) WriteFile(ws.dir() + "/" + name, content);
    Lines sources = {"--source", "*"};
    if (!c.excluded.empty()) {
      WriteFile(ws.dir() + "/" + c.excluded, "stays local\n");
      sources.insert(sources.end(), {"--source", "!" + c.excluded});
    }

    ProgramRun run = ws.Run(
        Concat(Concat(Credentials(*host), {"--host", host->entry(), "--target", "site"}), sources));
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(ws.dir() + "/pwned"));
    Lines expected;
    for (const auto& files : {kSampleFiles, c.files}) {
      for (const auto& [name, content] : files) {
        expected.push_back("site/" + name);
        EXPECT_EQ(ReadFile(host->work_dir() + "/site/" + name), content) << name;
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(host->work_dir()), expected);
  }
}

}  // namespace
}  // namespace quarn::e2e
