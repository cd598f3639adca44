#include "plugin/job/parallel_gzip.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "glob/path.h"
#include "process/process.h"

namespace quarn::plugin {

ParallelGzip::ParallelGzip(const std::string& temp_dir) {
  std::string pigz;
  if (!process::LookPath("pigz", &pigz).ok()) return;
  std::string templ = glob::Join(temp_dir, "quarn-gzip-XXXXXX");
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return;  // made with mode 0700
  std::string dir = name.data();
  if (symlink(pigz.c_str(), (dir + "/gzip").c_str()) != 0) {
    rmdir(dir.c_str());
    return;
  }
  dir_ = std::move(dir);
}

ParallelGzip::~ParallelGzip() {
  if (dir_.empty()) return;
  unlink((dir_ + "/gzip").c_str());
  rmdir(dir_.c_str());
}

}  // namespace quarn::plugin
