// The file-name pattern matcher, and the expansion over a small tree of
// files made at start-up in a new directory under $TMPDIR. The expansion
// runs in the tree; the fuzzer itself stays in the directory it was started
// in, where the paths it was given lead.
//
// The input is a pattern, optionally followed by a NUL and a name to match
// it against. Patterns that are absolute or contain ".." are only matched,
// not expanded, so the expansion stays inside the tree. A pattern that is
// already clean is also held to the matcher: every path it expands to
// matches it, and every path of the tree that matches it, outside the links
// and not inside another match, is among them.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "glob/glob.h"
#include "glob/path.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::path tree;
int tree_fd = -1;
int home_fd = -1;
std::vector<std::string> tree_paths;  // relative to the tree, not through links

void RemoveTree() {
  std::error_code ignored;
  fs::remove_all(tree, ignored);
}

// Files, nested directories (one name at two depths), names with wildcard
// and non-ASCII characters, symbolic links to a file and to a directory, and
// a dangling one. No link leads back up: the expansion of a loop grows with
// every "*/" of the pattern.
void MakeTree() {
  home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string dir = quarn::support::MakeTempDir("glob-fuzz");
  if (home_fd < 0 || dir.empty() ||
      (tree_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
      fchdir(tree_fd) != 0) {
    std::perror("glob_fuzz: cannot make its tree");
    std::abort();
  }
  tree = dir;
  std::atexit(RemoveTree);
  for (const char* sub : {"site", "site/css", "site/img", "site/img/icons", "site/.cache", "build",
                          "build/site", "build/site/css"}) {
    fs::create_directory(sub);
  }
  for (const char* file :
       {"site/index.html", "site/draft.md", "site/css/main.css", "site/img/logo.png",
        "site/img/icons/.x.png", "site/.cache/x", "build/app.tar.gz", "build/site/css/old.css",
        "README.md", "[a-z].txt", "star*name", "with space", "\xc3\xbc.txt", ".hidden"}) {
    std::FILE* out = std::fopen(file, "w");
    if (out != nullptr) std::fclose(out);
  }
  fs::create_symlink("site/index.html", "index-link");
  fs::create_symlink("css", "site/css-link");
  fs::create_symlink("missing", "dangling");
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    tree_paths.push_back(entry.path().lexically_relative(".").string());
  }
  if (fchdir(home_fd) != 0) std::abort();
}

bool Expandable(std::string_view pattern) {
  return !pattern.starts_with('/') && pattern.find("..") == std::string_view::npos;
}

bool Matches(std::string_view pattern, std::string_view path) {
  bool matched = false;
  return quarn::glob::Match(pattern, path, &matched).ok() && matched;
}

bool InsideAMatch(std::string_view pattern, std::string_view path) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (Matches(pattern, path.substr(0, slash))) return true;
  }
  return false;
}

// The expansion of a clean pattern against the matcher over the tree. A set
// is left out of the second half: the matcher lets one take a "/", which
// never stands in a name.
void CheckAgainstMatch(std::string_view pattern, const std::vector<std::string>& matches) {
  for (const std::string& path : matches) {
    if (!Matches(pattern, path)) __builtin_trap();
  }
  if (pattern.find('[') != std::string_view::npos) return;
  for (const std::string& path : tree_paths) {
    if (Matches(pattern, path) && !InsideAMatch(pattern, path) &&
        std::find(matches.begin(), matches.end(), path) == matches.end()) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeTree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view name = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  bool matched = false;
  quarn::Error match_error = quarn::glob::Match(pattern, name, &matched);
  if (!Expandable(pattern)) return 0;
  std::vector<std::string> matches;
  if (fchdir(tree_fd) != 0) std::abort();
  quarn::Error expand_error = quarn::glob::Expand(pattern, &matches);
  // The expansion reads the whole pattern first, so what the matcher refuses
  // it refuses too. (Not the other way round: "[/]" is split at its "/".)
  if (!match_error.ok() && expand_error.ok()) __builtin_trap();
  for (const std::string& path : matches) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) __builtin_trap();  // only what exists
  }
  if (expand_error.ok() && quarn::glob::Clean(pattern) == pattern) {
    CheckAgainstMatch(pattern, matches);
  }
  if (fchdir(home_fd) != 0) std::abort();
  return 0;
}
