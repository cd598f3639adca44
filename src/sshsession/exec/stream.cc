// Threads and ownership of one Stream call.
//
// The caller's thread gets the Client from the ChannelSource, constructs the
// CommandCall (its ExitWatch goes onto the channel at once) and starts the
// command. Until the supervisor exists, the callbacks of the channel (Output,
// OutputEnded) run on the caller's thread, inside the polls of StartCommand;
// what they feed waits in the line scanners. A start that fails is undone on
// that thread too (Abort), and no other thread ever existed. Then the caller
// starts the two reader threads, which only move lines from a Feed into
// their queue, and the supervisor; when the system refuses one of them, the
// readers are cancelled and joined and the call is undone the same way.
//
// Once started, CommandStreams owns the call and the supervisor thread. The
// supervisor plays `driver_`: it alone touches the Client, the ExitWatch and
// so the libssh session, and the callbacks run on it (those of the
// connection's other channels too, such as a sink started ahead). Through a jump
// host, the Tunnel's pump thread drives the jump connection beside it. The
// consumer, on any thread, only takes from the queues.
//
// Dropping CommandStreams gives the call up (nothing is lost once the flag
// was taken). That runs on the dropping thread and may touch only what is
// safe from any thread: the queues' Close, the Feeds under their mutex,
// `given_up_` and the Wakeup; never the Client or the session. The
// supervisor sees `given_up_` at its next turn (a put it waits in fails as
// its queue closes) and finishes without offering anything; the destructor joins it, and that join
// is how the owner learns that the session is no longer driven (the next step on a shared
// connection relies on it).
//
// Finish runs in this order because:
//  - Err is put before Done, and each put waits until it is taken, so the
//    consumer has the error value before the flag. After an end both readers
//    have stopped, so no line comes after Err; after a time-out they still
//    run, and lines may come until the flag is taken.
//  - Only then do the line queues close and the readers get cancelled: a
//    reader that still holds a line drops it, one that waits for bytes stops.
//  - The ExitWatch comes off before the channel closes: libssh calls the
//    callbacks of a closed channel until the server has closed it too.
//  - The readers are joined before the call can be destroyed, since they
//    use its Feeds, queues and Wakeup; once cancelled nothing holds them up.
//    Closing the connection and Err and Done in between needs no set order.

#include "sshsession/exec/stream.h"

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "sshsession/channel/exit_report.h"
#include "sshsession/channel/exit_watch.h"
#include "sshsession/channel/start_command.h"
#include "sshsession/connect/connect.h"
#include "sshsession/connect/deadline.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/connect/wakeup.h"
#include "sshsession/exec/line_scanner.h"
#include "sync/mutex.h"
#include "sync/thread_role.h"

namespace quarn::sshsession {
namespace {

constexpr Duration kDefaultLimit = std::chrono::seconds(60);

// libssh 0.10 cannot hold a stream back through the SSH window: every read
// from its buffer, and every packet while the buffer is short, tops the
// window up again, so a consumer that lags lets the buffer grow until libssh
// gives up on it at 256 MiB. Output is therefore taken from libssh as it
// arrives, and once this much of one stream waits for its lines to be taken,
// the socket is not read any more: TCP then stalls the server, and the server
// stalls the command.
constexpr std::size_t kBacklogLimit = 1 << 20;

}  // namespace

// One started command: the supervisor thread owns the connection from here on;
// it lets libssh read the socket, which hands the output to the line scanners,
// and watches the time limit. One reader thread per stream hands the lines over.
class CommandCall : public OutputSink {
 public:
  CommandCall(std::unique_ptr<Client> client, CommandStreams* queues, Duration limit)
      : client_(std::move(client)),
        queues_(queues),
        limit_(limit),
        watch_(client_->channel(), this) {}

  // Closes the connection of a command that could not be started. No
  // supervisor runs yet: the caller's thread drives the connection.
  void Abort() {
    sync::RolePlayed role(&driver_);
    watch_.Detach();
    client_->Close();
  }

  // Starts the two readers, then the supervisor into *supervisor. When the
  // system refuses a thread, the call is undone on the caller's thread (as
  // by Abort) and the error says so.
  Error Begin(std::thread* supervisor);
  // Runs on the supervisor thread until the connection is closed.
  void Supervise();
  // Abandons the call: closes the queues so nothing waits on a consumer.
  void GiveUp();

  void Output(int stream, std::string_view bytes) override;
  void OutputEnded() override;

 private:
  // One output stream between the supervisor, which feeds bytes in, and its
  // reader, which takes lines out.
  struct Feed {
    sync::Mutex mu;
    sync::CondVar cv{&mu};
    LineScanner scanner GUARDED_BY(mu);
    bool input_ended GUARDED_BY(mu) = false;  // the scanner has seen the end of the stream
    bool reader_gone GUARDED_BY(mu) = false;  // nobody takes lines: what arrives is dropped
    bool backlogged GUARDED_BY(mu) = false;   // the supervisor waits for lines to be taken
    bool cancelled GUARDED_BY(mu) = false;    // the call is over
  };

  chan::HandOver<std::string>& LineQueue(int stream) {
    return stream == 0 ? queues_->Stdout : queues_->Stderr;
  }
  void ReadLines(int stream);
  std::optional<std::string> NextLine(Feed& feed);
  void ReaderStopped(int stream);
  void CancelReaders();

  enum class Outcome { kEnded, kTimedOut, kGivenUp };
  Outcome PumpUntilEndOrDeadline(SessionEvents& events, const Deadline& deadline) REQUIRES(driver_);
  Outcome PumpUntilClosed(SessionEvents& events, const Deadline& deadline) REQUIRES(driver_);
  bool Backlogged();
  void EndInputs();
  void Finish(Outcome outcome) REQUIRES(driver_);

  // The thread that drives the connection, since a libssh session must not be
  // used by two: the supervisor from its start on.
  sync::ThreadRole driver_;
  std::unique_ptr<Client> client_ GUARDED_BY(driver_);
  CommandStreams* queues_;
  Duration limit_;
  ExitWatch watch_ GUARDED_BY(driver_);
  Wakeup wakeup_;
  Feed feeds_[2];  // standard output, standard error
  std::thread readers_[2];
  std::atomic<int> readers_left_{2};
  std::atomic<bool> given_up_{false};
};

Error CommandCall::Begin(std::thread* supervisor) {
  try {
    for (int stream = 0; stream < 2; ++stream) {
      readers_[stream] = std::thread([this, stream] { ReadLines(stream); });
    }
    *supervisor = std::thread([this] { Supervise(); });
    return Error();
  } catch (const std::system_error& e) {
    CancelReaders();
    for (std::thread& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
    Abort();
    return Error(std::string("can't start a thread: ") + e.what());
  }
}

void CommandCall::Supervise() {
  sync::RolePlayed role(&driver_);
  Deadline deadline = Deadline::After(limit_);
  Outcome outcome;
  {
    SessionEvents events(client_->connection(), &wakeup_);
    outcome = PumpUntilEndOrDeadline(events, deadline);
    // The time limit also covers the wait for the end of the command: one
    // that closed its output and went on running is timed out too.
    if (outcome == Outcome::kEnded) outcome = PumpUntilClosed(events, deadline);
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
                                                         const Deadline& deadline) {
  bool connected = true;
  for (;;) {
    if (given_up_) return Outcome::kGivenUp;
    if (readers_left_ == 0) return Outcome::kEnded;
    if (deadline.passed()) return Outcome::kTimedOut;
    int wait_ms = deadline.PollMillis();
    if (!connected || Backlogged()) {
      wakeup_.Wait(wait_ms);  // for a reader that caught up, or ended
    } else if (!events.Poll(wait_ms)) {
      connected = false;
      EndInputs();
    }
  }
}

// Both readers are done; what the command still writes (to a stream whose
// reader stopped at an over-long line) is dropped as it arrives, so the
// command can run to its end.
CommandCall::Outcome CommandCall::PumpUntilClosed(SessionEvents& events, const Deadline& deadline) {
  while (!given_up_ && !watch_.closed()) {
    if (deadline.passed()) return Outcome::kTimedOut;
    if (!events.Poll(deadline.PollMillis())) break;
  }
  return Outcome::kEnded;
}

// Whether a stream has so many bytes waiting for their lines to be taken that
// the socket must not be read for now. Its reader wakes us once it has caught
// up with half of them.
bool CommandCall::Backlogged() {
  for (Feed& feed : feeds_) {
    sync::MutexLock lock(&feed.mu);
    if (!feed.reader_gone && feed.scanner.pending() >= kBacklogLimit) {
      feed.backlogged = true;
      return true;
    }
  }
  return false;
}

void CommandCall::Output(int stream, std::string_view bytes) {
  Feed& feed = feeds_[stream];
  {
    sync::MutexLock lock(&feed.mu);
    if (feed.reader_gone || feed.input_ended) return;
    feed.scanner.Feed(bytes);
  }
  feed.cv.Signal();
}

void CommandCall::OutputEnded() { EndInputs(); }

void CommandCall::EndInputs() {
  for (Feed& feed : feeds_) {
    {
      sync::MutexLock lock(&feed.mu);
      feed.scanner.Finish();
      feed.input_ended = true;
    }
    feed.cv.Signal();
  }
}

void CommandCall::Finish(Outcome outcome) {
  if (outcome == Outcome::kEnded) {
    // A server that stopped answering is named; a connection lost otherwise
    // reads as the missing exit status. Each put waits until the consumer
    // took the item: the error value is always taken before the flag is
    // offered.
    Error lost = client_->PeerLost();
    if (queues_->Err.Put(lost.ok() ? ExitError(watch_.report()) : lost)) {
      queues_->Done.Put(true);
    }
  } else if (outcome == Outcome::kTimedOut) {
    if (queues_->Err.Put(Error("Run Command Timeout"))) queues_->Done.Put(false);
  }
  // The flag is taken: a reader still holding a line drops it.
  queues_->Stdout.Close();
  queues_->Stderr.Close();
  CancelReaders();
  watch_.Detach();
  client_->CloseChannel();
  client_->Close();
  queues_->Err.Close();
  queues_->Done.Close();
  for (std::thread& reader : readers_) reader.join();
}

void CommandCall::CancelReaders() {
  for (Feed& feed : feeds_) {
    {
      sync::MutexLock lock(&feed.mu);
      feed.cancelled = true;
    }
    feed.cv.Signal();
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
  sync::MutexLock lock(&feed.mu);
  std::string line;
  for (;;) {
    LineScanner::Next next = feed.cancelled ? LineScanner::Next::kEnd : feed.scanner.Take(&line);
    if (feed.backlogged && feed.scanner.pending() <= kBacklogLimit / 2) {
      feed.backlogged = false;
      wakeup_.Signal();
    }
    if (next == LineScanner::Next::kLine) return line;
    if (next == LineScanner::Next::kEnd) return std::nullopt;
    feed.cv.Wait();
  }
}

void CommandCall::ReaderStopped(int stream) {
  {
    sync::MutexLock lock(&feeds_[stream].mu);
    feeds_[stream].reader_gone = true;
    feeds_[stream].backlogged = false;
  }
  --readers_left_;
  wakeup_.Signal();
  LineQueue(stream).Close();
}

Duration TimeLimit(const std::vector<Duration>& limits) {
  return limits.empty() ? kDefaultLimit : limits.front();
}

CommandStreams::CommandStreams() = default;

CommandStreams::~CommandStreams() {
  if (!call_) return;
  call_->GiveUp();
  supervisor_.join();
}

Error Stream(MakeConfig& config, const std::string& command, const std::vector<Duration>& limits,
             CommandStreams* streams) {
  return Stream(ConnectEachTime(config), command, limits, streams);
}

Error Stream(const ChannelSource& open, const std::string& command,
             const std::vector<Duration>& limits, CommandStreams* streams) {
  std::unique_ptr<Client> client;
  if (Error err = open(&client); !err.ok()) return err;
  Client& started_on = *client;
  auto call = std::make_unique<CommandCall>(std::move(client), streams, TimeLimit(limits));
  Error started;
  {
    SessionEvents events(started_on.connection());
    started = StartCommand(events, started_on.channel(), command);
    if (started.ok()) ssh_channel_send_eof(started_on.channel());  // the command reads nothing
  }
  if (Error lost = started_on.PeerLost(); !lost.ok()) started = lost;
  if (!started.ok()) {
    call->Abort();
    return started;
  }
  if (Error refused = call->Begin(&streams->supervisor_); !refused.ok()) return refused;
  streams->call_ = std::move(call);
  return Error();
}

}  // namespace quarn::sshsession
