#include "sshsession/stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "sshsession/connect.h"
#include "sshsession/line_scanner.h"
#include "sshsession/run_channel.h"

namespace quarn::sshsession {
namespace {

using Clock = std::chrono::steady_clock;

constexpr Duration kDefaultLimit = std::chrono::seconds(60);
// Bytes read from the channel in one go.
constexpr std::size_t kReadPiece = 64 * 1024;
// The two streams share one SSH window, and libssh widens it whenever one of
// them is read, however much of the other one waits unread. So once a stream
// whose lines are not taken holds this much in libssh's buffer, the other one
// is not read either: the window then runs dry and the remote command stalls
// instead of our memory growing.
constexpr int kHeldLimit = 1 << 20;

Clock::time_point DeadlineAfter(Duration limit) {
  Clock::time_point now = Clock::now();
  if (limit <= Duration::zero()) return now;
  if (limit >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(limit);
}

int MillisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

}  // namespace

// One started command: the supervisor thread owns the connection from here on,
// reads both output streams into their line scanners and watches the time
// limit; one reader thread per stream hands the lines over.
class CommandCall {
 public:
  CommandCall(std::unique_ptr<Client> client, CommandStreams* queues, Duration limit)
      : client_(std::move(client)),
        queues_(queues),
        limit_(limit),
        watch_(client_->channel(), /*discard_output=*/false) {}

  // Closes the connection of a command that could not be started.
  void Abort() { client_->Close(); }

  // Runs on the supervisor thread until the connection is closed.
  void Supervise();
  // Abandons the call: closes the queues so nothing waits on a consumer.
  void GiveUp();

 private:
  // One output stream between the supervisor, which feeds bytes in, and its
  // reader, which takes lines out.
  struct Feed {
    std::mutex mu;
    std::condition_variable cv;
    LineScanner scanner;
    bool input_ended = false;  // the scanner has seen the end of the stream
    bool reader_gone = false;  // nobody takes lines: read only to discard
    bool needs_room = false;   // the supervisor waits for lines to be taken
    bool cancelled = false;    // the call is over
  };

  chan::HandOver<std::string>& LineQueue(int stream) {
    return stream == 0 ? queues_->Stdout : queues_->Stderr;
  }
  void ReadLines(int stream);
  std::optional<std::string> NextLine(Feed& feed);
  void ReaderStopped(int stream);
  void CancelReaders();

  enum class Outcome { kEnded, kTimedOut, kGivenUp };
  Outcome PumpUntilEndOrDeadline(SessionEvents& events, Clock::time_point deadline);
  void PumpUntilClosed(SessionEvents& events);
  bool PumpStreams();
  bool ReadStream(int stream);
  bool Throttled(int stream);
  void EndInputs();
  void Finish(Outcome outcome);

  std::unique_ptr<Client> client_;
  CommandStreams* queues_;
  Duration limit_;
  ExitWatch watch_;
  Wakeup wakeup_;
  Feed feeds_[2];  // standard output, standard error
  std::thread readers_[2];
  char read_buffer_[kReadPiece];
  std::atomic<int> readers_left_{2};
  std::atomic<bool> given_up_{false};
};

void CommandCall::Supervise() {
  Clock::time_point deadline = DeadlineAfter(limit_);
  for (int stream = 0; stream < 2; ++stream) {
    readers_[stream] = std::thread([this, stream] { ReadLines(stream); });
  }
  Outcome outcome;
  {
    SessionEvents events(client_->session(), &wakeup_);
    outcome = PumpUntilEndOrDeadline(events, deadline);
    // The time limit does not cover the wait for the end of the command.
    if (outcome == Outcome::kEnded) PumpUntilClosed(events);
  }
  Finish(outcome);
}

void CommandCall::GiveUp() {
  given_up_ = true;
  queues_->Stdout.Close();
  queues_->Stderr.Close();
  queues_->Err.Close();
  queues_->Done.Close();
  CancelReaders();
  wakeup_.Signal();
}

CommandCall::Outcome CommandCall::PumpUntilEndOrDeadline(SessionEvents& events,
                                                         Clock::time_point deadline) {
  bool connected = true;
  for (;;) {
    if (given_up_) return Outcome::kGivenUp;
    if (readers_left_ == 0) return Outcome::kEnded;
    if (Clock::now() >= deadline) return Outcome::kTimedOut;
    if (connected && PumpStreams()) continue;
    int wait_ms = MillisecondsUntil(deadline);
    if (!connected) {
      wakeup_.Wait(wait_ms);
    } else if (!events.Poll(wait_ms)) {
      connected = false;
      EndInputs();
    }
  }
}

// Both readers are done; a stream whose reader stopped early is still read to
// its end (and dropped) so that the command is not stalled on a full window.
void CommandCall::PumpUntilClosed(SessionEvents& events) {
  while (!given_up_ && !watch_.closed()) {
    if (!PumpStreams() && !events.Poll(-1)) return;
  }
}

// Reads at most one piece of each stream. Returns whether anything moved.
bool CommandCall::PumpStreams() {
  bool moved = false;
  for (int stream = 0; stream < 2; ++stream) {
    if (!Throttled(stream)) moved |= ReadStream(stream);
  }
  return moved;
}

bool CommandCall::ReadStream(int stream) {
  Feed& feed = feeds_[stream];
  std::size_t want;
  {
    std::lock_guard<std::mutex> lock(feed.mu);
    if (feed.input_ended) return false;
    want = feed.reader_gone ? kReadPiece : std::min(kReadPiece, feed.scanner.Room());
    if (want == 0) {
      feed.needs_room = true;
      return false;
    }
  }
  int n = ssh_channel_read_nonblocking(client_->channel(), read_buffer_,
                                       static_cast<uint32_t>(want), stream);
  if (n == 0) return false;
  {
    std::lock_guard<std::mutex> lock(feed.mu);
    if (n < 0) {  // end of the stream, or the connection failed
      feed.scanner.Finish();
      feed.input_ended = true;
    } else if (!feed.reader_gone) {
      feed.scanner.Feed(std::string_view(read_buffer_, static_cast<std::size_t>(n)));
    }
  }
  feed.cv.notify_one();
  return true;
}

// A stream is not read while the other one lags: its consumer has let its
// scanner fill up and libssh holds more than kHeldLimit of it besides.
bool CommandCall::Throttled(int stream) {
  Feed& other = feeds_[1 - stream];
  {
    std::lock_guard<std::mutex> lock(other.mu);
    if (other.input_ended || other.reader_gone || other.scanner.stopped()) return false;
    if (other.scanner.Room() >= kReadPiece) return false;
    other.needs_room = true;  // its reader wakes us once it has caught up
  }
  return ssh_channel_poll(client_->channel(), 1 - stream) > kHeldLimit;
}

void CommandCall::EndInputs() {
  for (Feed& feed : feeds_) {
    {
      std::lock_guard<std::mutex> lock(feed.mu);
      feed.scanner.Finish();
      feed.input_ended = true;
    }
    feed.cv.notify_one();
  }
}

void CommandCall::Finish(Outcome outcome) {
  if (outcome == Outcome::kEnded) {
    // Each put waits until the consumer took the item: the error value is
    // always taken before the flag is offered.
    if (queues_->Err.Put(ExitError(watch_.report()))) queues_->Done.Put(true);
  } else if (outcome == Outcome::kTimedOut) {
    if (queues_->Err.Put(Error("Run Command Timeout"))) queues_->Done.Put(false);
  }
  // The flag is taken: a reader still holding a line drops it.
  queues_->Stdout.Close();
  queues_->Stderr.Close();
  CancelReaders();
  client_->CloseChannel();
  client_->Close();
  queues_->Err.Close();
  queues_->Done.Close();
  for (std::thread& reader : readers_) reader.join();
}

void CommandCall::CancelReaders() {
  for (Feed& feed : feeds_) {
    {
      std::lock_guard<std::mutex> lock(feed.mu);
      feed.cancelled = true;
    }
    feed.cv.notify_one();
  }
}

void CommandCall::ReadLines(int stream) {
  while (std::optional<std::string> line = NextLine(feeds_[stream])) {
    if (!LineQueue(stream).Put(std::move(*line))) break;
  }
  ReaderStopped(stream);
}

// Waits for the next complete line of the stream; nullopt when none follows.
std::optional<std::string> CommandCall::NextLine(Feed& feed) {
  std::unique_lock<std::mutex> lock(feed.mu);
  std::string line;
  for (;;) {
    LineScanner::Next next = feed.cancelled ? LineScanner::Next::kEnd : feed.scanner.Take(&line);
    // Taking lines makes room; the supervisor may be waiting for it.
    if (feed.needs_room && feed.scanner.Room() >= kReadPiece) {
      feed.needs_room = false;
      wakeup_.Signal();
    }
    if (next == LineScanner::Next::kLine) return line;
    if (next == LineScanner::Next::kEnd) return std::nullopt;
    feed.cv.wait(lock);
  }
}

void CommandCall::ReaderStopped(int stream) {
  {
    std::lock_guard<std::mutex> lock(feeds_[stream].mu);
    feeds_[stream].reader_gone = true;
  }
  --readers_left_;
  wakeup_.Signal();
  LineQueue(stream).Close();
}

CommandStreams::CommandStreams() = default;

CommandStreams::~CommandStreams() {
  if (!call_) return;
  call_->GiveUp();
  supervisor_.join();
}

Error Stream(MakeConfig& config, const std::string& command, const std::vector<Duration>& limits,
             CommandStreams* streams) {
  std::unique_ptr<Client> client;
  if (Error err = Connect(config, &client); !err.ok()) return err;
  ssh_session session = client->session();
  ssh_channel channel = client->channel();
  auto call = std::make_unique<CommandCall>(std::move(client), streams,
                                            limits.empty() ? kDefaultLimit : limits.front());
  if (Error err = StartCommand(session, channel, command); !err.ok()) {
    call->Abort();
    return err;
  }
  ssh_channel_send_eof(channel);  // the command reads nothing from us
  streams->call_ = std::move(call);
  streams->supervisor_ = std::thread([raw = streams->call_.get()] { raw->Supervise(); });
  return Error();
}

}  // namespace quarn::sshsession
