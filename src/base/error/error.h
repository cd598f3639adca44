#pragma once

#include <string>
#include <string_view>

namespace quarn {

// The one error value of the program. A default-constructed Error means success;
// a failed one carries its message text and a kind that callers may test.
// Operations return an Error instead of throwing, and callers test it at once:
// one dropped unread is a warning, so a caller that has reason to ignore it
// says so with (void) and a comment.
class [[nodiscard]] Error {
 public:
  enum class Kind {
    kNone,     // success
    kPlain,    // any failure that callers do not tell apart
    kCopy,     // a failed upload to one host: no rollback follows it
    kProcess,  // a local program that could not run or did not succeed
    // A connection that ended before the server took part in it (refused,
    // reset, unreachable, silent): the same attempt may succeed a moment later.
    kTransient,
    kUnsent,  // a remote step that ended before it sent anything of its own
  };

  Error() = default;
  explicit Error(std::string text) : kind_(Kind::kPlain), text_(std::move(text)) {}

  // The upload error of one host; its text ends with a line feed.
  static Error Copy(std::string_view host, std::string_view message);
  // The failure of a local program. exit_status is what the program should end
  // with for it: the program's own status, or 255 when a signal ended it.
  static Error Process(std::string text, int exit_status);
  // A connection that ended before the server took part in it (see kTransient).
  static Error Transient(std::string text);
  // The failure of a remote step whose connection ended (or whose request
  // could not go out) before the step had sent anything that could act on
  // the host, so nothing of it ran there and another connection may run it
  // again. Callers that do not run steps again treat it as any failure.
  static Error Unsent(std::string text);

  bool ok() const { return kind_ == Kind::kNone; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int exit_status() const { return exit_status_; }
  // What the remote program wrote about its failure (an SCP sink's error
  // replies, its standard error), for callers to show beside the text, of
  // which it is no part; empty when there is none.
  const std::string& detail() const { return detail_; }

  // The same error with context put in front of its text; the kind (and the
  // detail) is kept, so a wrapped upload error is still an upload error.
  Error Wrap(std::string_view context) const;
  // The same failure with `detail` as its detail.
  Error WithDetail(std::string detail) const;

 private:
  Error(Kind kind, std::string text, int exit_status)
      : kind_(kind), text_(std::move(text)), exit_status_(exit_status) {}

  Kind kind_ = Kind::kNone;
  std::string text_;
  int exit_status_ = 0;
  std::string detail_;
};

}  // namespace quarn
