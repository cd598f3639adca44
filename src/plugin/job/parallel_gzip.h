#pragma once

#include <string>

namespace quarn::plugin {

// GNU tar's -z pipes through whichever "gzip" its PATH finds. When pigz is on
// PATH, this makes a private directory (mode 0700) under temp_dir whose
// "gzip" is a link to pigz; put first on tar's PATH, it makes the same
// standard gzip stream with every core. Without pigz, or when the directory
// cannot be made, dir() is empty and tar runs as before. The directory goes
// with the object.
class ParallelGzip {
 public:
  explicit ParallelGzip(const std::string& temp_dir);
  ~ParallelGzip();
  ParallelGzip(const ParallelGzip&) = delete;
  ParallelGzip& operator=(const ParallelGzip&) = delete;

  // The directory for the front of tar's PATH, or empty.
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace quarn::plugin
