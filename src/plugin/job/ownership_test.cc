#include "plugin/job/ownership.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::plugin {
namespace {

// Each value in each of the three options alone, with what the check says
// and what reaches tar.
TEST(OwnershipTest, ValuesTarTakesAsTheyAreMeantPassAsOneArgumentEach) {
  struct Case {
    std::string owner, group, mode;
    std::vector<std::string> args;  // empty with an error
    std::string error;
  };
  const std::string owner_rule = "\" is not a name, a number or name:number";
  const std::string mode_rule =
      "\" is not an octal mode up to 7777 or a symbolic one such as u=rwX,go=rX";
  const Case cases[] = {
      {"", "", "", {}, ""},
      {"www-data", "www-data", "", {"--owner=www-data", "--group=www-data"}, ""},
      {"deploy:1001", "33", "", {"--owner=deploy:1001", "--group=33"}, ""},
      // GNU tar 1.34 reads "+33" as a name, and stores uid 0 for it.
      {"+0", "+33", "", {"--owner=0", "--group=33"}, ""},
      {"svc.web_1@corp", "machine$", "", {"--owner=svc.web_1@corp", "--group=machine$"}, ""},
      {"4294967294", "", "", {"--owner=4294967294"}, ""},
      {"", "", "0644", {"--mode=0644"}, ""},
      {"", "", "07777", {"--mode=07777"}, ""},
      {"", "", "u=rwX,go=rX", {"--mode=u=rwX,go=rX"}, ""},
      {"", "", "go=u-w", {"--mode=go=u-w"}, ""},
      {"", "", "-w", {"--mode=-w"}, ""},
      {"", "", "a+t,g+s,o=", {"--mode=a+t,g+s,o="}, ""},
      {"-x", "", "", {}, "tar.owner \"-x" + owner_rule},
      {"--to-command=sh", "", "", {}, "tar.owner \"--to-command=sh" + owner_rule},
      {"a b", "", "", {}, "tar.owner \"a b" + owner_rule},
      {"www-data\n", "", "", {}, "tar.owner \"www-data\\n" + owner_rule},
      {"www-data:", "", "", {}, "tar.owner \"www-data:" + owner_rule},
      {":33", "", "", {}, "tar.owner \":33" + owner_rule},
      {"a:b", "", "", {}, "tar.owner \"a:b" + owner_rule},
      {"a:1:2", "", "", {}, "tar.owner \"a:1:2" + owner_rule},
      {"+www", "", "", {}, "tar.owner \"+www" + owner_rule},
      {"4294967295", "", "", {}, "tar.owner \"4294967295" + owner_rule},
      {"", "a/b", "", {}, "tar.group \"a/b" + owner_rule},
      {"", "", "8", {}, "tar.mode \"8" + mode_rule},
      {"", "", "010000", {}, "tar.mode \"010000" + mode_rule},
      {"", "", "rwxr-xr-x", {}, "tar.mode \"rwxr-xr-x" + mode_rule},
      {"", "", "u+w,", {}, "tar.mode \"u+w," + mode_rule},
      {"", "", ",u+w", {}, "tar.mode \",u+w" + mode_rule},
      {"", "", "u+wo", {}, "tar.mode \"u+wo" + mode_rule},
      {"", "", "u", {}, "tar.mode \"u" + mode_rule},
      {"", "", "u=rw --to-command=sh", {}, "tar.mode \"u=rw --to-command=sh" + mode_rule},
  };
  for (const Case& c : cases) {
    Config config;
    config.TarOwner = c.owner;
    config.TarGroup = c.group;
    config.TarMode = c.mode;
    const std::string trace = c.owner + "|" + c.group + "|" + c.mode;
    EXPECT_EQ(CheckOwnership(config).text(), c.error) << trace;
    if (c.error.empty()) {
      EXPECT_EQ(OwnershipArgs(config), c.args) << trace;
    }
  }
}

}  // namespace
}  // namespace quarn::plugin
