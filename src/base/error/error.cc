#include "error/error.h"

namespace quarn {

Error Error::Copy(std::string_view host, std::string_view message) {
  std::string text = "error copy file to dest: ";
  text.append(host).append(", error message: ").append(message).append("\n");
  return Error(Kind::kCopy, std::move(text), 0);
}

Error Error::Process(std::string text, int exit_status) {
  return Error(Kind::kProcess, std::move(text), exit_status);
}

Error Error::Transient(std::string text) { return Error(Kind::kTransient, std::move(text), 0); }
Error Error::Unsent(std::string text) { return Error(Kind::kUnsent, std::move(text), 0); }

Error Error::Wrap(std::string_view context) const {
  if (ok()) return *this;
  std::string text(context);
  text += text_;
  Error wrapped(kind_, std::move(text), exit_status_);
  wrapped.detail_ = detail_;
  return wrapped;
}

Error Error::WithDetail(std::string detail) const {
  Error err = *this;
  if (!err.ok()) err.detail_ = std::move(detail);
  return err;
}

}  // namespace quarn
