#include "sshsession/exec/run.h"

#include "sshsession/exec/stream.h"

namespace quarn::sshsession {
namespace {

// Takes an item from `queue` if one is offered now. Returns whether the queue
// gave anything (an item, or the news that it is closed).
template <typename T, typename OnItem>
bool TakeOffered(chan::HandOver<T>& queue, bool* open, OnItem on_item) {
  if (!*open) return false;
  T item{};
  switch (queue.TryTake(&item)) {
    case chan::TakeResult::kTaken:
      on_item(std::move(item));
      return true;
    case chan::TakeResult::kClosed:
      *open = false;
      return true;
    case chan::TakeResult::kEmpty:
      return false;
  }
  return false;
}

void AppendLine(std::string* text, const std::string& line) {
  if (line.empty()) return;
  *text += line;
  *text += '\n';
}

}  // namespace

RunResult Run(MakeConfig& config, const std::string& command, const std::vector<Duration>& limits) {
  return Run(ConnectEachTime(config), command, limits);
}

RunResult Run(const ChannelSource& open, const std::string& command,
              const std::vector<Duration>& limits, const LineSink& on_line) {
  RunResult result;
  CommandStreams streams;
  if (Error err = Stream(open, command, limits, &streams); !err.ok()) {
    result.Err = err;
    return result;
  }
  bool stdout_open = true, stderr_open = true, err_open = true, done_open = true;
  bool have_flag = false;
  while (!have_flag && done_open) {
    std::uint64_t seen = streams.Events->Generation();
    bool moved = TakeOffered(streams.Stdout, &stdout_open, [&](std::string line) {
      if (on_line && !line.empty()) on_line(false, line);
      AppendLine(&result.Stdout, line);
    });
    moved |= TakeOffered(streams.Stderr, &stderr_open, [&](std::string line) {
      if (on_line && !line.empty()) on_line(true, line);
      AppendLine(&result.Stderr, line);
    });
    moved |= TakeOffered(streams.Err, &err_open, [&](Error err) { result.Err = std::move(err); });
    moved |= TakeOffered(streams.Done, &done_open, [&](bool done) {
      result.Done = done;
      have_flag = true;
    });
    if (!moved) streams.Events->WaitChange(seen);
  }
  return result;
}

}  // namespace quarn::sshsession
