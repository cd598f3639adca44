#include "sshsession/upload/scp_replies.h"

namespace quarn::sshsession {
namespace {

void Keep(std::string* kept, std::string_view bytes) {
  if (kept->size() < ScpReplies::kKept) {
    kept->append(bytes.substr(0, ScpReplies::kKept - kept->size()));
  }
}

}  // namespace

void ScpReplies::Output(int stream, std::string_view bytes) {
  if (stream == 1) return Keep(&stderr_, bytes);
  for (char byte : bytes) {
    if (!in_reply_) {
      in_reply_ = byte == '\1' || byte == '\2';
    } else if (byte == '\n') {
      Keep(&replies_, "\n");
      in_reply_ = false;
    } else {
      Keep(&replies_, std::string_view(&byte, 1));
    }
  }
}

std::string ScpReplies::Messages() const {
  std::string messages = replies_;
  if (in_reply_) messages += '\n';  // one cut short by the sink's end
  if (!stderr_.empty()) messages += stderr_.ends_with('\n') ? stderr_ : stderr_ + '\n';
  return messages;
}

}  // namespace quarn::sshsession
