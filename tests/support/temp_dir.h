#pragma once

#include <string>

namespace quarn::support {

// A new empty directory under $TMPDIR (or /tmp) named after prefix; empty on
// failure. The caller removes it.
std::string MakeTempDir(const std::string& prefix);

// A fresh directory under the system's temporary directory, removed again with
// everything in it when the object goes.
class TempDir {
 public:
  // Aborts the test (an exception) when no directory can be made.
  explicit TempDir(const std::string& prefix = "quarn-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of an entry in it.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quarn::support
