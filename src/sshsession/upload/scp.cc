#include "sshsession/upload/scp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "error/system_error.h"
#include "sshsession/channel/exit_report.h"
#include "sshsession/channel/exit_watch.h"
#include "sshsession/connect/connect.h"
#include "sshsession/connect/session_events.h"
#include "sshsession/upload/scp_record.h"
#include "sshsession/upload/scp_sink.h"
#include "sshsession/upload/upload_progress.h"
#include "text/quote.h"

namespace quarn::sshsession {
namespace {

// Content goes out in pieces this large: every ssh_channel_write call flushes,
// so small pieces cost throughput. 64 KiB uploads as fast as 1 MiB on loopback
// and keeps the memory of an upload to many hosts at once small.
constexpr std::size_t kPiece = 64 << 10;

// "open /x: no such file or directory": the operation, the path and the
// system's reason in lower case.
Error FileError(const char* operation, const std::string& path, int errnum) {
  return Error(std::string(operation) + " " + path + ": " + SystemErrorText(errnum));
}

class FileSource : public ByteSource {
 public:
  FileSource(int fd, const std::string& path) : fd_(fd), path_(path) {}

  Error Read(char* dest, std::size_t capacity, std::size_t* count) override {
    for (;;) {
      ssize_t n = read(fd_, dest, capacity);
      if (n >= 0) {
        *count = static_cast<std::size_t>(n);
        return Error();
      }
      if (errno != EINTR) return FileError("read", path_, errno);
    }
  }

 private:
  int fd_;
  const std::string& path_;
};

// What one file record goes through: the connection's poll set, the sink's
// channel, and the watch on how far the server has taken the record.
struct RecordChannel {
  SessionEvents& events;
  ssh_channel channel;
  UploadProgress& progress;
};

// Handles what arrives until something does or the next progress line is
// due. A window the server reopened shows that its side read what it had
// taken. False once the connection is gone.
bool PollSink(RecordChannel& to) {
  const uint32_t window = ssh_channel_window_size(to.channel);
  if (!to.events.Poll(to.progress.MillisUntilDue())) return false;
  if (ssh_channel_window_size(to.channel) > window) to.progress.Moved();
  return true;
}

// Writes all of `data`, counted as file bytes or not. A piece goes out once
// libssh has sent the one before, so at most one piece waits in its queue;
// meanwhile, and while the channel's window is shut, the connection is polled
// (and its server's silence noted). Fails once the upload has stalled.
Error WriteAll(RecordChannel& to, const char* data, std::size_t size, bool file_bytes) {
  ssh_session session = to.events.session();
  while (size > 0) {
    if (ssh_channel_is_closed(to.channel)) return Error("Remote channel is closed");
    int flushed = ssh_blocking_flush(session, 0);
    if (flushed == SSH_ERROR) return Error(ssh_get_error(session));
    if (flushed == SSH_AGAIN || ssh_channel_window_size(to.channel) == 0) {
      if (!PollSink(to)) {
        if (to.events.watch().lost()) return to.events.watch().LostError();
        return Error(ssh_get_error(session));
      }
    } else {
      uint32_t piece = static_cast<uint32_t>(std::min<std::size_t>(size, kPiece));
      int n = ssh_channel_write(to.channel, data, piece);
      if (n == SSH_ERROR) return Error(ssh_get_error(session));
      if (file_bytes) {
        to.progress.Took(static_cast<std::size_t>(n));
      } else if (n > 0) {
        to.progress.Moved();
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    if (Error err = to.progress.Check(); !err.ok()) return err;
  }
  return Error();
}

// The one file record: header line, content, closing zero byte. Returns the
// first error met.
Error WriteRecord(RecordChannel& to, ByteSource& source, std::int64_t size,
                  const std::string& name) {
  std::string header = ScpFileHeader(size, name);
  if (Error err = WriteAll(to, header.data(), header.size(), false); !err.ok()) return err;
  if (size > 0) {
    std::vector<char> piece(kPiece);
    for (;;) {
      std::size_t count = 0;
      if (Error err = source.Read(piece.data(), piece.size(), &count); !err.ok()) return err;
      if (count == 0) break;
      if (Error err = WriteAll(to, piece.data(), count, true); !err.ok()) return err;
    }
  }
  return WriteAll(to, "", 1, false);
}

// Polls until the server has closed the sink's channel, or the connection is
// gone (the exit texts then tell). The sink still has to read what the
// window took, so the stall bound goes on.
Error AwaitEnd(RecordChannel& to, const ExitWatch& watch) {
  while (!watch.closed() && PollSink(to)) {
    if (Error err = to.progress.Check(); !err.ok()) return err;
  }
  return Error();
}

// Whether the sink of a connection that ended had not begun on the file: it
// neither answered the record's header line (its first answer says it is
// ready, the second that it has opened the file) nor reported its end. Such
// a sink wrote nothing on the host, whatever we had handed to the
// connection; had its answer to the header been lost with the connection, a
// new upload would write the same file again from its start.
bool NotBegun(const ExitWatch& watch) {
  const ExitReport& end = watch.report();
  return watch.output_bytes() < 2 && !end.status && end.signal.empty();
}

// Writes the record, ends the input and waits for the sink's end. The
// command's own failure wins over a write error; a stall wins over both, and
// a sink that stalled is not waited for, since it would never end.
Error SendRecord(RecordChannel& to, const ExitWatch& watch, ByteSource& source, std::int64_t size,
                 const std::string& name) {
  Error write_err = WriteRecord(to, source, size, name);
  ssh_channel_send_eof(to.channel);
  if (to.progress.stalled()) return write_err;
  if (Error stalled = AwaitEnd(to, watch); !stalled.ok()) return stalled;
  Error exit_err = ExitError(watch.report());
  return exit_err.ok() ? write_err : exit_err;
}

// Opens the local file and hands it to `write` with its size.
template <typename Write>
Error WithLocalFile(const std::string& local_path, Write write) {
  int fd = open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileError("open", local_path, errno);
  struct stat info;
  Error result;
  if (fstat(fd, &info) != 0) {
    result = FileError("stat", local_path, errno);
  } else {
    FileSource file(fd, local_path);
    result = write(file, info.st_size);
  }
  close(fd);
  return result;
}

// The record's header is one line, so a line feed in the name would end it
// there and have the sink read the rest of the name as a record of its own.
Error CheckRecordName(const std::string& remote_path) {
  if (ScpBaseName(remote_path).find('\n') == std::string::npos) return Error();
  return Error("remote path " + text::Quote(remote_path) +
               ": a line feed cannot be part of the file name an upload announces");
}

// Starts the sink (or takes up the one started ahead), sends it the record
// and closes it. Only the sink's exit status counts; what it said of a
// failure comes with the error as its detail.
Error Upload(ScpSink& sink, ByteSource& source, std::int64_t size, const std::string& host) {
  Client& client = sink.client();
  Error result;
  {
    SessionEvents events(client.connection());
    result = sink.Start(events);
    if (result.ok()) {
      UploadProgress progress(host, size);
      RecordChannel to{events, client.channel(), progress};
      result = SendRecord(to, sink.watch(), source, size, ScpBaseName(sink.remote_path().value()));
      if (!result.ok() && !ssh_is_connected(client.session()) && NotBegun(sink.watch())) {
        result = Error::Unsent(result.text());
      }
    }
  }
  // A server that stopped answering (or a jump host) is named, whatever the
  // writes and the exit texts made of the end.
  if (Error lost = client.PeerLost(); !lost.ok()) result = lost;
  sink.Close();
  return result.WithDetail(sink.replies().Messages());
}

}  // namespace

Error SendFile(const ChannelSource& open_channel, const std::string& host,
               const std::string& local_path, const command::Word& remote_path) {
  return WithLocalFile(local_path, [&](ByteSource& file, std::int64_t size) {
    return WriteFile(open_channel, file, size, remote_path, host);
  });
}

Error SendFile(std::unique_ptr<ScpSink> started, const std::string& host,
               const std::string& local_path) {
  return WithLocalFile(local_path, [&](ByteSource& file, std::int64_t size) {
    if (Error err = CheckRecordName(started->remote_path().value()); !err.ok()) return err;
    return Upload(*started, file, size, host);
  });
}

Error Scp(MakeConfig& config, const std::string& local_path, const command::Word& remote_path) {
  // This first connection carries nothing; it stays open for the whole
  // transfer and is closed last.
  std::unique_ptr<Client> first;
  if (Error err = Connect(config, &first); !err.ok()) return err;
  Error result = SendFile(ConnectEachTime(config), config.Server, local_path, remote_path);
  first->CloseChannel();
  first->Close();
  return result;
}

Error WriteFile(MakeConfig& config, ByteSource& source, std::int64_t size,
                const command::Word& remote_path) {
  return WriteFile(ConnectEachTime(config), source, size, remote_path, config.Server);
}

Error WriteFile(const ChannelSource& open, ByteSource& source, std::int64_t size,
                const command::Word& remote_path, const std::string& host) {
  if (Error err = CheckRecordName(remote_path.value()); !err.ok()) return err;
  std::unique_ptr<Client> client;
  if (Error err = open(&client); !err.ok()) return err;
  ScpSink sink(std::move(client), remote_path);
  return Upload(sink, source, size, host);
}

}  // namespace quarn::sshsession
