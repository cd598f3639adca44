#include "glob/path.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quarn::glob {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
        continue;
      }
      if (rooted) continue;  // ".." of the root is the root
    }
    elements.push_back(element);
  }
  std::string cleaned = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned.append(elements[i]);
  }
  return cleaned.empty() ? "." : cleaned;
}

std::string Join(std::string_view dir, std::string_view name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return Clean(name);
  if (name.empty()) return Clean(dir);
  std::string joined(dir);
  joined += '/';
  joined.append(name);
  return Clean(joined);
}

namespace {

bool InsideAnyOf(std::string_view path, const std::unordered_set<std::string_view>& paths) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    std::string_view above = path.substr(0, slash == 0 ? 1 : slash);  // "/" for the root
    if (above != path && paths.contains(above)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> Outermost(const std::vector<std::string>& paths) {
  const std::unordered_set<std::string_view> all(paths.begin(), paths.end());
  std::unordered_set<std::string_view> kept_once;
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (!InsideAnyOf(path, all) && kept_once.insert(path).second) kept.push_back(path);
  }
  return kept;
}

}  // namespace quarn::glob
