#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::sshsession {

// Cuts one output stream of a remote command into lines as its bytes arrive.
// A line ends at a line feed; the line feed and one carriage return right
// before it are removed. A line must fit, line feed included, in kMaxLine
// bytes: a longer one stops delivery of the stream for good, without an error.
class LineScanner {
 public:
  static constexpr std::size_t kMaxLine = 65536;

  enum class Next {
    kLine,  // *line holds the next line
    kWait,  // no complete line yet: feed more bytes or finish
    kEnd,   // no further line will come
  };

  // Bytes fed but not yet delivered; whoever feeds decides how many may wait.
  std::size_t pending() const { return buffer_.size() - start_; }
  // Appends bytes of the stream; dropped once delivery has stopped.
  void Feed(std::string_view bytes);
  // Marks the end of the stream (or a failed read): the bytes after the last
  // line feed become the last line.
  void Finish();
  Next Take(std::string* line);

  // True once an over-long line ended delivery; the rest of the stream is
  // then read only to be discarded.
  bool stopped() const { return stopped_; }

 private:
  void Compact();

  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet delivered
  std::size_t scanned_ = 0;  // bytes before this offset hold no line feed
  bool finished_ = false;
  bool stopped_ = false;
};

}  // namespace quarn::sshsession
